/*
 * Defines the interface's colours as compile-time constants and collects nineteen of them in
 * `primaries`, which is built from the constants by name, so editing a value here also changes its
 * entry there.
 */
#pragma once
// The Material Design colours the interface names (shade 500 unless named),
// as 0xAARRGGBB values.

#include <cstdint>

namespace ui::palette {

// The top byte is alpha, and FF makes the colour fully opaque; the equal 9E channels give a
// neutral grey.
inline constexpr uint32_t grey = 0xFF9E9E9E;
inline constexpr uint32_t grey800 = 0xFF424242;
// Splits into alpha 255, red 76, green 175 and blue 80.
inline constexpr uint32_t green = 0xFF4CAF50;
// Like `grey800` and `pink200`, not an entry of `primaries`.
inline constexpr uint32_t greenAccent = 0xFF69F0AE;
inline constexpr uint32_t red = 0xFFF44336;
inline constexpr uint32_t blue = 0xFF2196F3;
inline constexpr uint32_t orange = 0xFFFF9800;
inline constexpr uint32_t purple = 0xFF9C27B0;
inline constexpr uint32_t cyan = 0xFF00BCD4;
inline constexpr uint32_t lime = 0xFFCDDC39;
inline constexpr uint32_t teal = 0xFF009688;
inline constexpr uint32_t pink200 = 0xFFF48FB1;
inline constexpr uint32_t indigo = 0xFF3F51B5;
inline constexpr uint32_t brown = 0xFF795548;
inline constexpr uint32_t yellow = 0xFFFFEB3B;
inline constexpr uint32_t pink = 0xFFE91E63;
inline constexpr uint32_t deepPurple = 0xFF673AB7;
inline constexpr uint32_t lightBlue = 0xFF03A9F4;
inline constexpr uint32_t lightGreen = 0xFF8BC34A;
inline constexpr uint32_t amber = 0xFFFFC107;
inline constexpr uint32_t deepOrange = 0xFFFF5722;
// Must stay declared above `primaries`, whose initialiser reads it.
inline constexpr uint32_t blueGrey = 0xFF607D8B;

// The primary colours in their usual order, as a colour picker offers them.
inline constexpr uint32_t primaries[] = {red,   pink,  purple, deepPurple, indigo, blue,       lightBlue,
                                         cyan,  teal,  green,  lightGreen, lime,   yellow,     amber,
                                         orange, deepOrange, brown, grey,  blueGrey};

}  // namespace ui::palette
