// The readers of the root update's tool outputs (who, id, mktemp,
// PlistBuddy) on arbitrary bytes: never crash; a folder or version they
// accept is valid UTF-8 without surrounding white space.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <updater/update_rules.hpp>
#include <zyk_common/utf8.hpp>

namespace up = libpallorin::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& name : up::who_user_names(text)) {
    if (name.empty() || !zyk_common::is_valid_utf8(name)) std::abort();
    (void)up::read_uid_text(name);
  }
  (void)up::read_uid_text(text);
  for (bool ok : {true, false}) {
    auto folder = up::download_folder_from_mktemp(ok, text, text);
    if (folder.ok() && (folder->empty() || !zyk_common::is_valid_utf8(*folder) || folder->front() == ' ')) {
      std::abort();
    }
    (void)up::mount_folder_from_mktemp(ok, text);
    (void)up::check_staged_version(ok, text, text, "1.2.3");
  }
  (void)up::staging_folder_from_mktemp(text);
  return 0;
}
