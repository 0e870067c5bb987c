#pragma once
// One remote cursor picture prepared for the host's custom pointers at a
// scale: its pixels (an editable RGBA image), the PNG at the prepared size,
// and the hot spot at scale 1 and at that size. Both can be released once
// the host holds the pointer; the cursor model fetches them again on demand.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace ui {

// The longest side of a prepared picture, and the shortest longer side a
// scaled one is prepared at.
inline constexpr int kCursorMaxRasterSide = 512;
inline constexpr int kCursorMinScaledSide = 12;

struct CursorData {
  QString peerId;
  QString id;
  QImage image;  // RGBA8888 (or a palette image); null once released
  double scale = 1;
  std::optional<QByteArray> data;  // PNG at the current size; none once released
  double hotxOrigin = 0;
  double hotyOrigin = 0;
  double hotx = 0;
  double hoty = 0;
  int width = 0;
  int height = 0;
  int currentWidth = 0;
  int currentHeight = 0;
  bool scaleRejectionLogged = false;

  // Prepares the picture for `scale` and answers its key: peer id, id,
  // width × s and height × s as v × 10^7 rounded, and the prepared sides,
  // joined with "_" (s being the scale applied).
  QString updateGetKey(double scale);
  // Limits `scale`, resizes and re-encodes when the prepared size changes,
  // and answers the scale applied.
  double checkUpdateScale(double scale);
  void releasePixels();
};

// v × 10^7 rounded to the nearest integer.
int64_t cursorDoubleToInt(double v);

// An alpha-weighted box filter of an RGBA8888 image to W × H: each target
// pixel averages its block of source pixels weighted by their alpha; a block
// without alpha gives (0, 0, 0, 0).
QImage resizeWithAlpha(const QImage& rgba, int width, int height);

// The PNG bytes of `image` at a fast compression level; empty on failure.
QByteArray encodeCursorPng(const QImage& image);

}  // namespace ui
