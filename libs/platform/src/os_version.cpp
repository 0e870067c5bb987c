/*
 * Gets a distribution's version out of an os-release text: the file is loaded under a size bound
 * and scanned line by line for one key. An unreadable file, an absent key and a value that is not
 * UTF-8 all end as an empty string, so callers cannot tell them apart.
 */
#include <platform/os_version.hpp>

#include <string_view>

#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

namespace platform {

namespace {
// os-release is a few hundred bytes; anything far larger is not it.
constexpr size_t kMaxOsReleaseBytes = 64 * 1024;
}  // namespace

std::string os_release_version_id(std::string_view text) {
  constexpr std::string_view kKey = "VERSION_ID=";
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(kKey)) {
      std::string_view value = line.substr(kKey.size());
      // The size check keeps a lone quote from counting as both ends; "12" with its quotes is four
      // characters and is cut to two.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!zyk_common::is_valid_utf8(value)) return "";
      return std::string(value);
    }
    pos = end + 1;
  }
  return "";
}

std::string LinuxOsVersion::product_version() {
  auto text = zyk_common::read_file_bounded(path_, kMaxOsReleaseBytes);
  if (!text.ok()) return "";
  return os_release_version_id(*text);
}

}  // namespace platform
