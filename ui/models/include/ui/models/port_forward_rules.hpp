#pragma once
// The rules of a port-forward page: the forwarding rules the core keeps in
// a peer's stored record, the filter of the port cells, the add row's
// reading, and the window argument of a port-forward tab.

#include <QString>

#include <result/result.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/json.hpp"

namespace ui {

// One rule: a local port forwarded to a host and port reached through the
// peer.
struct PortForward {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  friend bool operator==(const PortForward&, const PortForward&) = default;
};
using PortForwards = std::vector<PortForward>;

// The rules of a peer's stored record (its JSON text): the member
// "port_forwards", a list of [local port, remote host, remote port]
// (integers in the 32-bit range, text). An error for text that is not a
// JSON object, a missing member or any element of another form; the caller
// then keeps the list it had.
zyk::Result<PortForwards> readPortForwards(std::string_view record);

// A port cell's whole text is a port: 0 to 65535, no leading zeros.
bool isPortCellText(const QString& text);
// The cell's text after an edit: the text itself when it is a port, else
// the empty text.
QString filterPortCell(const QString& text);

// The add row's cells read as a rule, or none when the row adds nothing: a
// port cell that is not a number, or a host of white space only. An empty
// host reads as "localhost"; the host loses its outer white space.
std::optional<PortForward> readAddRow(const QString& localPort, const QString& remoteHost,
                                      const QString& remotePort);

// The members of a port-forward tab, from the window argument map or the
// argument of "new_port_forward".
struct PortForwardArgs {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  // A missing "isRDP" reads as false.
  bool isRDP = false;
};
// An error for a map without a text "id", "password" or "connToken" not
// text, or "isRDP", "isSharedPassword" or "forceRelay" not a boolean.
zyk::Result<PortForwardArgs> readPortForwardArgs(const Json& params);
// "new_port_forward"'s argument: the JSON text of such a map.
zyk::Result<PortForwardArgs> decodeNewPortForward(const Json& argument);
// The method handler's debug line, secrets masked.
std::string portForwardCallLine(const std::string& method, const Json& arguments, int fromWindow);

}  // namespace ui
