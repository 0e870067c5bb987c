#pragma once
// Puts the application's style back when the scope ends: a theme applier
// puts the whole process on the theme's style, and the tests after one in
// the same process keep the style they had.

#include <QApplication>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

namespace ui::test {

class RestoreAppStyle {
 public:
  RestoreAppStyle() = default;
  RestoreAppStyle(const RestoreAppStyle&) = delete;
  RestoreAppStyle& operator=(const RestoreAppStyle&) = delete;
  ~RestoreAppStyle() {
    if (QApplication::style() != style_) QApplication::setStyle(QStyleFactory::create(name_));
  }

 private:
  QString name_ = QApplication::style()->name();
  QStyle* style_ = QApplication::style();
};

}  // namespace ui::test
