#pragma once
// Screenshots of views for the reviewers: `grab()` offscreen, written under
// build/screenshots, and the check that a picture is not blank.

#include <QDir>
#include <QImage>
#include <QPalette>
#include <QSet>
#include <QString>
#include <QWidget>

namespace ui::test {

// More than one colour and not all transparent.
inline bool viewsPictureHasContent(const QImage& image) {
  if (image.isNull()) return false;
  QSet<QRgb> colours;
  bool opaque = false;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); y += 2) {
    for (int x = 0; x < argb.width(); x += 2) {
      const QRgb p = argb.pixel(x, y);
      if (qAlpha(p) != 0) opaque = true;
      colours.insert(p);
    }
  }
  return opaque && colours.size() > 1;
}

// The palettes the window applies in light and dark mode, for pictures of
// views taken outside a themed window.
inline QPalette viewsScreenshotPalette(bool dark) {
  QPalette p;
  if (!dark) {
    p.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::ButtonText, QColor(0x33, 0x33, 0x33));
  } else {
    p.setColor(QPalette::Window, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
  }
  p.setColor(QPalette::Highlight, QColor(0x02, 0x4E, 0xFF));
  return p;
}

// Writes `SCREENSHOT_DIR/name.png`; answers the picture.
inline QImage viewsScreenshot(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage();
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  image.save(QStringLiteral(SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
  return image;
}

}  // namespace ui::test
