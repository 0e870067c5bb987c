/*
 * Holds one cursor shape and produces its picture, hot spot and cache key at a requested scale.
 * Asking for a key first settles the scale, which resizes the pixels and encodes them as PNG again
 * if the raster size changes, and then builds the key from the scale really used. The original
 * size and hot spot are kept apart from the current ones, so each resize starts from the source.
 */
#include "ui/models/cursor_data.hpp"

#include <QBuffer>
#include <QImageWriter>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ui/core/json.hpp"

#include <nlohmann/json.hpp>

namespace ui {
namespace {

const zyk_common::log::Target kCursorDataLog{"ui::models"};

// Zlib level 1: cursors are small and encoded on the interface thread.
constexpr int kCursorPngQuality = 80;

std::string cursorNumberText(double v) { return writeJson(Json(v)); }

}  // namespace

// Keeps seven decimals as an integer, so that sizes can be part of a text key: 3.75 becomes
// 37500000.
int64_t cursorDoubleToInt(double v) { return std::llround(v * 10'000'000.0); }

QByteArray encodeCursorPng(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, "PNG");
  writer.setQuality(kCursorPngQuality);
  if (!writer.write(image)) return {};
  return bytes;
}

// Averages the block of source pixels behind each target pixel, weighting colour by alpha so that
// transparent pixels do not tint the edges. It is meant for shrinking: when enlarging, some blocks
// are empty and come out transparent.
QImage resizeWithAlpha(const QImage& source, int width, int height) {
  if (width < 1 || height < 1) return {};
  const QImage src =
      source.format() == QImage::Format_RGBA8888 ? source : source.convertToFormat(QImage::Format_RGBA8888);
  QImage out(width, height, QImage::Format_RGBA8888);
  if (out.isNull() || src.isNull()) return {};
  const int64_t w = src.width();
  const int64_t h = src.height();
  // Column bounds of every target column and the source rows, worked out once.
  std::vector<int> cols(static_cast<std::size_t>(width) + 1);
  // Rounding down makes neighbouring blocks meet without gaps or overlap: 5 columns into 2 give
  // the bounds 0, 2 and 5.
  for (int64_t i = 0; i <= width; ++i) cols[static_cast<std::size_t>(i)] = static_cast<int>(i * w / width);
  std::vector<const uchar*> rows(static_cast<std::size_t>(h));
  for (int64_t y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = src.constScanLine(static_cast<int>(y));
  uchar* const outBits = out.bits();
  const qsizetype outStride = out.bytesPerLine();
  for (int64_t j = 0; j < height; ++j) {
    const int y0 = static_cast<int>(j * h / height);
    const int y1 = static_cast<int>((j + 1) * h / height);
    uchar* dest = outBits + j * outStride;
    for (int i = 0; i < width; ++i) {
      const int x0 = cols[static_cast<std::size_t>(i)];
      const int x1 = cols[static_cast<std::size_t>(i) + 1];
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (int y = y0; y < y1; ++y) {
        const uchar* p = rows[static_cast<std::size_t>(y)] + static_cast<std::ptrdiff_t>(x0) * 4;
        const uchar* const end = p + static_cast<std::ptrdiff_t>(x1 - x0) * 4;
        for (; p != end; p += 4) {
          const uint32_t alpha = p[3];
          r += p[0] * alpha;
          g += p[1] * alpha;
          b += p[2] * alpha;
          a += alpha;
        }
      }
      uchar* d = dest + static_cast<std::ptrdiff_t>(i) * 4;
      const uint64_t count = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      if (a == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
      } else {
        d[0] = static_cast<uchar>(r / a);
        d[1] = static_cast<uchar>(g / a);
        d[2] = static_cast<uchar>(b / a);
        // Colour is divided by the alpha sum, but alpha by the pixel count: one pixel of alpha 100
        // in a block of four gives 25.
        d[3] = static_cast<uchar>(a / count);
      }
    }
  }
  return out;
}

double CursorData::checkUpdateScale(double requested) {
  const int longer = std::max({width, height, 1});
  const double maxScale = static_cast<double>(kCursorMaxRasterSide) / longer;
  double s = scale;
  bool accepted = false;
  if (std::isfinite(requested) && requested > 0) {
    // A usable request above the limit is cut to it, while an unusable one leaves the last scale
    // in place. Both count as rejected.
    s = std::min(requested, maxScale);
    accepted = s == requested;
  }
  if (accepted) {
    scaleRejectionLogged = false;
  } else if (!scaleRejectionLogged) {
    ZLOG_DEBUG(kCursorDataLog, "Cursor {}: rejected scale {} for {}x{}; using {} (maximum raster side {}).",
               id.toStdString(), cursorNumberText(requested), width, height, cursorNumberText(s),
               kCursorMaxRasterSide);
    scaleRejectionLogged = true;
  }
  // Keeps the longer side from shrinking too far: a 256x8 cursor at 0.01 is raised to 12/256 =
  // 0.046875, giving 12x1. Scale 1 is exempt, so small cursors keep their own size.
  if (s != 1) s = std::max(s, static_cast<double>(kCursorMinScaledSide) / longer);
  const int newWidth = static_cast<int>(std::ceil(width * s));
  const int newHeight = static_cast<int>(std::ceil(height * s));
  const bool resized = newWidth != currentWidth || newHeight != currentHeight;
  // Without pixels the new size cannot be made. The old PNG is dropped, so the caller sees that
  // data is missing, and the current size, scale and hot spot stay as they were.
  if (resized && image.isNull()) {
    data.reset();
    return s;
  }
  if (resized) {
    QImage prepared;
    if (s >= 1 || image.format() == QImage::Format_Indexed8) {
      prepared = image.scaled(newWidth, newHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
      prepared = resizeWithAlpha(image, newWidth, newHeight);
    }
    data = encodeCursorPng(prepared);
    currentWidth = newWidth;
    currentHeight = newHeight;
  }
  scale = s;
  // Worked out from the original hot spot each time, so rounding does not build up over repeated
  // resizes.
  hotx = width > 0 ? hotxOrigin * currentWidth / width : 0;
  hoty = height > 0 ? hotyOrigin * currentHeight / height : 0;
  return s;
}

QString CursorData::updateGetKey(double requested) {
  // The key uses the scale that was applied, so different requests beyond the limit share one key
  // and one cursor.
  const double s = checkUpdateScale(requested);
  const QChar sep(u'_');
  return peerId + sep + id + sep + QString::number(cursorDoubleToInt(width * s)) + sep +
         QString::number(cursorDoubleToInt(height * s)) + sep +
         QString::number(static_cast<int64_t>(std::ceil(width * s))) + sep +
         QString::number(static_cast<int64_t>(std::ceil(height * s)));
}

void CursorData::releasePixels() {
  image = QImage();
  data.reset();
}

}  // namespace ui
