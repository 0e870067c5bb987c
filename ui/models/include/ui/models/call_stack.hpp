#pragma once
// The calling thread's stack as text for a debug line: one line per frame,
// "#<n> " and the symbol as the C library names it (module, function when
// exported, offset, address), the caller of callStackText first. At most
// `maxFrames` frames and 200 characters a line.

#include <string>

namespace ui {

std::string callStackText(int maxFrames = 24);

}  // namespace ui
