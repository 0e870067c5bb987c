// Frame and cursor pixels from the core: sizes, counts and hot spots taken
// from the input. The first byte picks the reader: the frame decoder
// (BGRA, frame limits), the cursor model's intake of a stream cursor (RGBA,
// cursor limits, hot spots from the input, then prepared at a scale from the
// input), or the alpha-weighted shrink of a decoded cursor picture.

#include <QCoreApplication>
#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/cursor_data.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/pixel_decode.hpp"

namespace {

void pixelFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

struct PixelFuzzWindow {
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  ui::WindowContext ctx{bridge::WindowContext::Options{bridge::DesktopType::remote, 1, {},
                                                       std::make_shared<bridge::FakeHostChannel>(), fake},
                        ui::WindowContext::Services{}};
  ui::FFI ffi{ctx};
};

PixelFuzzWindow& pixelFuzzWindow() {
  static int argc = 1;
  static char name[] = "pixel_decode_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static PixelFuzzWindow window;
  return window;
}

// Reads a little-endian value of T from the front of the input.
template <class T>
T pixelFuzzTake(std::span<const uint8_t>& in) {
  T v{};
  const std::size_t n = std::min(sizeof(T), in.size());
  std::memcpy(&v, in.data(), n);
  in = in.subspan(n);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PixelFuzzWindow& w = pixelFuzzWindow();
  std::span<const uint8_t> in(data, size);
  const uint8_t mode = pixelFuzzTake<uint8_t>(in);
  // Sides as 16-bit signed values (negative and zero included), or 32-bit
  // when the mode's high bit is set (huge sides).
  int64_t width = 0;
  int64_t height = 0;
  if (mode & 0x80) {
    width = pixelFuzzTake<int32_t>(in);
    height = pixelFuzzTake<int32_t>(in);
  } else {
    width = pixelFuzzTake<int16_t>(in);
    height = pixelFuzzTake<int16_t>(in);
  }
  switch (mode % 3) {
    case 0: {
      auto image = ui::decodeImageFromPixels(in, width, height, ui::PixelFormat::bgra8888, ui::kMaxFrameSide);
      if (image) {
        pixelFuzzCheck(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 == in.size());
        pixelFuzzCheck(image->width() == width && image->height() == height);
        pixelFuzzCheck(std::memcmp(image->constBits(), in.data(), in.size()) == 0);
      }
      break;
    }
    case 1: {
      const auto hotx = pixelFuzzTake<int16_t>(in);
      const auto hoty = pixelFuzzTake<int16_t>(in);
      const auto scale = pixelFuzzTake<double>(in);
      ui::CursorModel& cursor = *w.ffi.cursorModel;
      cursor.id = QStringLiteral("f");
      static_cast<void>(cursor.updateCursorData(QStringLiteral("f"), hotx, hoty, static_cast<int32_t>(width),
                                                static_cast<int32_t>(height), in));
      if (const auto& current = cursor.currentData()) {
        pixelFuzzCheck(current->width == width && current->height == height);
        const QString key = cursor.nativeKey(*current, scale);
        pixelFuzzCheck(!key.isEmpty());
        pixelFuzzCheck(current->currentWidth <= ui::kCursorMaxRasterSide * 2 + 1);
      } else {
        pixelFuzzCheck(cursor.unavailableId() == QStringLiteral("f"));
      }
      cursor.clear();
      break;
    }
    case 2: {
      const int side = static_cast<int>(std::abs(width) % 17);
      auto image = ui::decodeImageFromPixels(in.first(std::min<std::size_t>(in.size(), std::size_t(side) * side * 4)),
                                             side, side, ui::PixelFormat::rgba8888, ui::kMaxCursorSide);
      if (image) {
        const int target = static_cast<int>(std::abs(height) % 33);
        const QImage out = ui::resizeWithAlpha(*image, target, target);
        pixelFuzzCheck(target == 0 ? out.isNull() : out.size() == QSize(target, target));
      }
      break;
    }
  }
  return 0;
}
