#pragma once
// Raw pixel buffers (4 bytes a pixel, rows without gaps) made into images:
// remote frames in blue, green, red, alpha order and cursor pictures in
// red, green, blue, alpha order. Decoding is the size checks and one copy;
// the source buffer is not needed once it returns.

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace ui {

enum class PixelFormat { rgba8888, bgra8888 };

// Longest side accepted: frames, cursor pictures.
inline constexpr int64_t kMaxFrameSide = 16384;
inline constexpr int64_t kMaxCursorSide = 4096;

// The image format whose memory holds `format`'s bytes as they are
// (Format_ARGB32 is B, G, R, A in memory on little-endian machines).
QImage::Format imageFormatOf(PixelFormat format);

// Copies `pixels` into `into`, reusing its memory when it already has this
// size and format (an image shared with another holder is detached first).
// False, leaving `into` as it was, unless width and height lie in
// 1 … maxSide and the byte count is width × height × 4.
bool decodeImageFromPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height, PixelFormat format,
                           int64_t maxSide, QImage& into);

// The same into a new image; none when the pixels do not decode.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                                            PixelFormat format, int64_t maxSide);

}  // namespace ui
