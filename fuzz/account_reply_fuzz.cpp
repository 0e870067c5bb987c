// Account-server replies and the core's sign-on reports: the first byte
// picks the reader (user, login reply, "error" member, login options,
// sign-on status), the rest is the text. Any bytes give a result or a clear
// error; a user that reads writes and reads back the same fields.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/core/json.hpp"
#include "ui/models/oidc_auth.hpp"
#include "ui/models/zyks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int reader = data[0] % 5;
  if (reader == 3) {
    auto options = ui::parseLoginOptions(text);
    if (options.ok()) {
      for (const auto& o : *options) {
        if (!ui::ConfigOP::fromJson(o).ok()) std::abort();
      }
    }
    return 0;
  }
  auto parsed = ui::readJson(text, std::size_t{1} << 20);
  if (!parsed.ok()) return 0;
  switch (reader) {
    case 0: {
      auto user = ui::UserPayload::fromJson(*parsed);
      if (!user.ok()) break;
      auto back = ui::UserPayload::fromJson(user->toJson());
      if (!back.ok() || back->name != user->name || back->displayName != user->displayName ||
          back->avatar != user->avatar || back->status != user->status) {
        std::abort();
      }
      break;
    }
    case 1:
      static_cast<void>(ui::LoginResponse::fromJson(*parsed));
      break;
    case 2: {
      auto error = ui::replyErrorText(*parsed);
      if (error && !(*parsed)["error"].is_string() && error->size() > 256) std::abort();
      break;
    }
    default:
      static_cast<void>(ui::readOidcStatus(*parsed));
      break;
  }
  return 0;
}
