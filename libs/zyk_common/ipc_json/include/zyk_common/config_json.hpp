#pragma once

// The JSON form of the configuration records inside IPC messages: Config,
// Config2, Socks5Server and the (Config, Config2) pair of SyncConfig.
//
// Writing: compact, members in declared order; Config leaves "id" out when it
// is empty; an absent proxy is null.
//
// Reading is lenient, unlike the rest of the message set: a record may be an
// object (members by exact name, others skipped, a repeated member fails) or
// an array (members by position, shorter leaves defaults, longer fails); a
// member whose value does not fit takes its default, except `socks`, whose
// wrong kind fails the record. One difference between the two sources: read
// from the message text, a misfitting array or object cannot be passed over
// and fails; read from a buffered tree, it takes its default as well.
//
// These records hold secrets (password storage, salt, key pair, unlock PIN,
// proxy password): error texts name kinds of values, never their content.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <result/result.hpp>
#include <zyk_common/config/records.hpp>
#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/reader.hpp>
#include <zyk_common/ipc_json/writer.hpp>

namespace zyk_common::config {

using ConfigPair = std::pair<Config, Config2>;

// ---- Writing ----

void write_config(ipc_json::Writer& w, const Config& config);
void write_config2(ipc_json::Writer& w, const Config2& config);
// null, or [Config, Config2].
void write_config_pair(ipc_json::Writer& w, const std::optional<ConfigPair>& pair);
// The content member of a SyncConfig message: "," unless first, "c", ":",
// then null or the pair.
void serialize_sync_config(ipc_json::Writer& w, const std::optional<ConfigPair>& pair);
// null, or the object with "proxy", "username" and "password" in this order.
void serialize_socks5_server(ipc_json::Writer& w, const std::optional<Socks5Server>& socks);

// ---- Reading ----

enum class Socks5Field { Proxy, Username, Password, Ignored };
Socks5Field socks5_field_from_name(std::string_view name);

// The value at the reader's position / a buffered value.
zyk::Result<Config> read_config(ipc_json::Reader& r);
zyk::Result<Config> read_config(const ipc_json::BufferedContent& n);
zyk::Result<Config2> read_config2(ipc_json::Reader& r);
zyk::Result<Config2> read_config2(const ipc_json::BufferedContent& n);
// null gives no record; an object or array a record; anything else fails.
zyk::Result<std::optional<Socks5Server>> read_socks5_server(ipc_json::Reader& r);
zyk::Result<std::optional<Socks5Server>> read_socks5_server(const ipc_json::BufferedContent& n);
// An array of exactly two elements: Config, then Config2.
zyk::Result<ConfigPair> read_config_pair(ipc_json::Reader& r);
zyk::Result<ConfigPair> read_config_pair(const ipc_json::BufferedContent& n);
// The content of SyncConfig: null gives no pair.
zyk::Result<std::optional<ConfigPair>> read_sync_config(ipc_json::Reader& r);
zyk::Result<std::optional<ConfigPair>> read_sync_config(const ipc_json::BufferedContent& n);

}  // namespace zyk_common::config
