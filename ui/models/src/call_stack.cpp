/*
 * Turns the current call stack into text, one numbered line per frame, with caps on the frames and
 * on each symbol's length.
 */
#include "ui/models/call_stack.hpp"

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace ui {

std::string callStackText(int maxFrames) {
  constexpr int kCallStackFrameCap = 64;
  constexpr std::size_t kCallStackLineCap = 200;
  const int wanted = std::clamp(maxFrames, 0, kCallStackFrameCap);
  if (wanted == 0) return {};
  // One more frame than wanted: this function's own is left out.
  std::vector<void*> frames(static_cast<std::size_t>(wanted) + 1);
  const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
  if (n <= 1) return {};
  // backtrace_symbols() returns one malloc'd block, so a single free() releases all its strings.
  // It returns null on failure, and each frame then shows "?".
  const std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames.data(), n), &std::free);
  std::string text;
  for (int i = 1; i < n; ++i) {
    if (!text.empty()) text += '\n';
    text += '#';
    text += std::to_string(i - 1);
    text += ' ';
    const std::string_view symbol = symbols ? std::string_view(symbols.get()[i]) : std::string_view("?");
    text += symbol.substr(0, kCallStackLineCap);
  }
  return text;
}

}  // namespace ui
