/*
 * Parses the reply, replaces the secret fields in its two records by a fixed string and writes the
 * JSON back indented, with its keys in their original order.
 */
#include "mask.hpp"

#include <nlohmann/json.hpp>

namespace ipcctl {

std::optional<std::string> masked_sync_config(std::string_view reply_json) {
  // With exceptions turned off, malformed text yields a discarded value.
  auto json = nlohmann::ordered_json::parse(reply_json, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.value("t", "") != "SyncConfig") return std::nullopt;
  auto& content = json["c"];
  if (content.is_array() && content.size() == 2) {
    auto mask = [](nlohmann::ordered_json& record, const char* key) {
      if (record.is_object() && record.contains(key)) record[key] = "***";
    };
    for (const char* key : {"password", "salt", "key_pair"}) mask(content[0], key);
    mask(content[1], "unlock_pin");
    if (content[1].is_object() && content[1].contains("socks")) mask(content[1]["socks"], "password");
  }
  return json.dump(2);
}

}  // namespace ipcctl
