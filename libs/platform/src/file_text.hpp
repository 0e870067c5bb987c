#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace platform::detail {

// The whole content of a small system file; none when it cannot be read.
// /proc and /sys files report no size, so they are read to their end.
inline std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace platform::detail
