#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ipcctl {

// The JSON text of a SyncConfig reply with every secret shown as "***":
// the password, salt, key pair, unlock PIN and the proxy password. None for
// a text that is not a SyncConfig reply.
std::optional<std::string> masked_sync_config(std::string_view reply_json);

}  // namespace ipcctl
