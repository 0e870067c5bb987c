/*
 * Keeps two kinds of pictures: pixel buffers that are shown as textures, and cursors decoded from
 * PNG data. A pixel buffer is created, addressed and closed by the caller's key, but drawn by the
 * texture id handed out here. GPU textures are not offered, so those calls answer nullopt or do
 * nothing.
 */
#include "host/qt_render_services.hpp"

#include <QPixmap>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>

namespace host {
namespace {

const zyk_common::log::Target kQtRenderServicesLog{"host"};

}  // namespace

// Asking again for an open key gives the same texture id; after a close the key gets a new one.
// The answer comes before this returns.
void QtTextureRegistry::createPixelbuffer(int64_t key, Created done) {
  auto& slot = buffers_[key];
  if (!slot) {
    slot = std::make_unique<PixelBuffer>();
    slot->textureId = nextId_++;
  }
  done(slot->textureId);
}

// The buffer has its own heap block, so the address stays valid as other keys come and go, until
// its own key is closed. An unknown key gives 0.
uintptr_t QtTextureRegistry::pixelbufferAddress(int64_t key) {
  auto it = buffers_.find(key);
  return it == buffers_.end() ? 0 : reinterpret_cast<uintptr_t>(it->second.get());
}

void QtTextureRegistry::closePixelbuffer(int64_t key) { buffers_.erase(key); }

void QtTextureRegistry::registerGpu(Registered done) { done(std::nullopt); }

std::optional<uintptr_t> QtTextureRegistry::gpuOutputAddress(int64_t) { return std::nullopt; }

void QtTextureRegistry::unregisterGpu(int64_t) {}

// Searches by id because the table is ordered by key. An unknown id and a buffer without a picture
// both give null; the pointer is borrowed from the buffer.
const QImage* QtTextureRegistry::textureImage(int64_t textureId) const {
  for (const auto& [key, buffer] : buffers_) {
    if (buffer->textureId == textureId) return buffer->image.isNull() ? nullptr : &buffer->image;
  }
  return nullptr;
}

void QtCursorRegistry::registerCursor(const QString& key, const QByteArray& png, int width, int height,
                                      double hotX, double hotY) {
  QPixmap pixmap;
  if (!pixmap.loadFromData(png, "PNG")) {
    ZLOG_DEBUG(kQtRenderServicesLog, "cursor {}: the picture does not decode", key.toStdString());
    // A cursor registered earlier under this key stays in use.
    return;
  }
  // Without a positive width and height the picture keeps its own size.
  if (width > 0 && height > 0 && (pixmap.width() != width || pixmap.height() != height)) {
    pixmap = pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Keeps the hot spot inside the picture: at a width of 32, 40.2 rounds to 40 and becomes 31, and
  // -3 becomes 0.
  const int hx = static_cast<int>(std::clamp(std::round(hotX), 0.0, static_cast<double>(pixmap.width() - 1)));
  const int hy = static_cast<int>(std::clamp(std::round(hotY), 0.0, static_cast<double>(pixmap.height() - 1)));
  cursors_.insert_or_assign(key, QCursor(pixmap, hx, hy));
}

std::optional<QCursor> QtCursorRegistry::cursor(const QString& key) const {
  auto it = cursors_.find(key);
  if (it == cursors_.end()) return std::nullopt;
  return it->second;
}

void QtCursorRegistry::deleteCursor(const QString& key) { cursors_.erase(key); }

}  // namespace host
