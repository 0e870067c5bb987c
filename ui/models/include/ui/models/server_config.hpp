#pragma once
// The four values that point the product at self-hosted servers, their
// short text form for copying between installations, and storing them in
// the core after checking them.

#include <QString>

#include <array>
#include <optional>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/text_field.hpp"

namespace ui {

class WindowContext;

// A text over this size is refused before decoding.
inline constexpr qsizetype kMaxServerConfigText = 64 * 1024;

struct ServerConfig {
  QString idServer;
  QString relayServer;
  QString apiServer;
  QString key;

  ServerConfig() = default;
  // Each value trimmed.
  ServerConfig(const QString& id, const QString& relay, const QString& api, const QString& k);
  // "custom-rendezvous-server", "relay-server", "api-server", "key"; a
  // missing member is empty, a non-text member an error. Not trimmed.
  static zyk::Result<ServerConfig> fromOptions(const Json& options);
  // A JSON object, else the text form. Not trimmed.
  static zyk::Result<ServerConfig> decode(const QString& text);
  // Reversed URL-safe Base64 of {"host","relay","api","key"} (trimmed),
  // the JSON written as UTF-8.
  QString encode() const;

  friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// The dialog's four fields (ID, relay, API server, key) and three error
// texts (ID, relay, API server).
using ServerConfigFields = std::array<TextFieldModel*, 4>;
using ServerConfigErrors = std::array<Observable<QString>*, 3>;

// Decodes clipboard text and, when it names an ID server, checks and stores
// it; every outcome is a toast.
std::optional<ServerConfig> importConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                         ServerConfigErrors errors, const std::optional<QString>& text);

// Normalises, checks and stores `config`; true when stored.
bridge::Future<bool> setServerConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                     ServerConfigErrors errors, ServerConfig config);

}  // namespace ui
