#pragma once
// Writes a widget's picture under the build's screenshots folder and tells
// whether it shows something: more than one colour, not all transparent.

#include <QDir>
#include <QImage>
#include <QPalette>
#include <QSet>
#include <QWidget>

namespace ui::test {

inline bool imageShowsSomething(const QImage& image) {
  if (image.isNull()) return false;
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      if (qAlpha(p) != 0) opaque = true;
      colours.insert(p);
    }
  }
  return opaque && colours.size() > 1;
}

// Saves `widget`'s grab as "<name>.png"; answers whether it is non-blank.
inline bool saveScreenshot(QWidget& widget, const QString& name) {
  const QString dir = QStringLiteral(SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QImage image = widget.grab().toImage();
  image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  return imageShowsSomething(image);
}

// A plain light or dark palette for pictures of views on their own.
inline QPalette screenshotPalette(bool dark) {
  QPalette p;
  const QColor window = dark ? QColor(0x24, 0x24, 0x24) : QColor(0xee, 0xee, 0xee);
  const QColor text = dark ? QColor(0xee, 0xee, 0xee) : QColor(0x1f, 0x1f, 0x1f);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, dark ? QColor(0x33, 0x33, 0x33) : QColor(Qt::white));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xf5, 0xf5, 0xf5));
  p.setColor(QPalette::ButtonText, text);
  return p;
}

}  // namespace ui::test
