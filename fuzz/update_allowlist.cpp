// validated_download_path on arbitrary text: never crashes, and whatever it
// accepts is an https address on the download host with six path segments,
// no port, user, query or fragment, and a plain file name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <updater/update_rules.hpp>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view address(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view host = "releases.test";
  auto path = libpallorin::updater::validated_download_path(address, host, "/tmp");
  if (!path) return 0;
  const std::string prefix = "https://releases.test/";
  require(address.starts_with(prefix));
  std::string_view rest = address.substr(prefix.size());
  require(rest.find_first_of("?#") == std::string_view::npos);
  size_t segments = 1;
  for (char c : rest) segments += c == '/';
  require(segments == 6);
  std::string_view name = address.substr(address.rfind('/') + 1);
  require(libpallorin::updater::is_safe_file_name(name));
  require(*path == "/tmp/" + std::string(name));
  return 0;
}
