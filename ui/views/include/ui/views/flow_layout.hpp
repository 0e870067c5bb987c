#pragma once
// A layout that places its items left to right and wraps them into rows
// when the width runs out; its height follows the width.

#include <QLayout>
#include <QList>

namespace ui {

class FlowLayout final : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 6, int vSpacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // The row of each item after the last layout (for tests).
  int rowsForWidth(int width) const;

 private:
  int doLayout(const QRect& rect, bool apply, int* rows = nullptr) const;

  QList<QLayoutItem*> items_;
  int hSpacing_;
  int vSpacing_;
};

}  // namespace ui
