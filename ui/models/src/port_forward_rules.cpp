/*
 * Reads stored peer records, port cells, the add row and window arguments into port-forward
 * values, and formats a window call for the log. JSON text goes through readJson with a size limit
 * and is then checked member by member; a failed check ends the read with an error, so the caller
 * gets a whole result or none. The cell and row helpers answer a refusal with an empty string or
 * an empty optional instead. decodeNewPortForward unwraps JSON text and hands the parsed value to
 * readPortForwardArgs. No state is kept between calls.
 */
#include "ui/models/port_forward_rules.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "ui/core/optional_member.hpp"
#include "ui/core/redact.hpp"

namespace ui {
namespace {

// A stored peer record and a window argument are small; larger text is
// refused before it is parsed.
constexpr std::size_t kPeerRecordLimit = 1 << 20;
constexpr std::size_t kArgumentLimit = 1 << 20;

zyk::Error portForwardError(const std::string& text) {
  return zyk::make_error(zyk::ErrorKind::InvalidInput, text);
}

// Accepts integers that fit an int, whatever port range they fall in. 8080.0 gives nullopt because
// the parser holds it as a real number, and 4294967296 because it is past the int maximum.
std::optional<int> int32Of(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values are checked apart: read as int64_t, one above the int64_t maximum would change
  // its value before the range test.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
  }
  const auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

// QChar::isDigit would also take digits of other scripts, so the bounds are the ASCII ones.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

zyk::Result<PortForwards> readPortForwards(std::string_view record) {
  auto parsed = readJson(record, kPeerRecordLimit);
  if (!parsed) return parsed.error();
  const Json& root = parsed.value();
  if (!root.is_object()) return portForwardError("the peer record is not an object");
  auto it = root.find("port_forwards");
  if (it == root.end()) return portForwardError("the peer record has no \"port_forwards\"");
  if (!it->is_array()) return portForwardError("\"port_forwards\" is not a list");
  PortForwards rules;
  rules.reserve(it->size());
  for (const Json& element : *it) {
    // The size test has to come before the indexing, since operator[] on a const array must stay
    // within its bounds.
    if (!element.is_array() || element.size() != 3 || !element[1].is_string()) {
      return portForwardError("a rule is not [integer, text, integer]");
    }
    const auto local = int32Of(element[0]);
    const auto remote = int32Of(element[2]);
    if (!local || !remote) return portForwardError("a rule's port is not an integer");
    rules.push_back(PortForward{*local, QString::fromStdString(element[1].get<std::string>()), *remote});
  }
  return rules;
}

bool isPortCellText(const QString& text) {
  // ^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$
  if (text.isEmpty() || text.size() > 5) return false;
  for (QChar c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  if (text.size() > 1 && text.front() == u'0') return false;
  // At most five ASCII digits get this far, so toInt cannot overflow; 65535 passes and 65536 does
  // not.
  return text.toInt() <= 65535;
}

// The text is kept whole or dropped whole: "65536" gives an empty string, not "6553".
QString filterPortCell(const QString& text) { return isPortCellText(text) ? text : QString(); }

std::optional<PortForward> readAddRow(const QString& localPort, const QString& remoteHost,
                                      const QString& remotePort) {
  bool localOk = false;
  bool remoteOk = false;
  const int local = localPort.toInt(&localOk);
  const int remote = remotePort.toInt(&remoteOk);
  // toInt also reports failure for empty text, so both ports are required. Their range is not
  // tested here, only that they read as int.
  if (!localOk || !remoteOk) return std::nullopt;
  const QString host = remoteHost.trimmed();
  // A host left empty becomes localhost below, while one made of blanks alone is refused.
  if (!remoteHost.isEmpty() && host.isEmpty()) return std::nullopt;
  return PortForward{local, host.isEmpty() ? QStringLiteral("localhost") : host, remote};
}

zyk::Result<PortForwardArgs> readPortForwardArgs(const Json& params) {
  if (!params.is_object()) return portForwardError("the arguments are not an object");
  auto idIt = params.find("id");
  if (idIt == params.end() || !idIt->is_string()) return portForwardError("\"id\" is missing or not text");
  PortForwardArgs args;
  args.id = QString::fromStdString(idIt->get<std::string>());
  // False means the member is there with another kind; a missing member passes and leaves its
  // field as it was.
  if (!readOptionalMember(params, "password", args.password))
    return portForwardError("\"password\" is not text");
  if (!readOptionalMember(params, "connToken", args.connToken))
    return portForwardError("\"connToken\" is not text");
  if (!readOptionalMember(params, "isSharedPassword", args.isSharedPassword)) {
    return portForwardError("\"isSharedPassword\" is not a boolean");
  }
  if (!readOptionalMember(params, "forceRelay", args.forceRelay))
    return portForwardError("\"forceRelay\" is not a boolean");
  std::optional<bool> rdp;
  if (!readOptionalMember(params, "isRDP", rdp)) return portForwardError("\"isRDP\" is not a boolean");
  // isRDP is a plain bool, so the member goes through an optional and a missing one becomes false.
  args.isRDP = rdp.value_or(false);
  return args;
}

// The argument is JSON text held in a JSON string, so an object passed directly is an error.
zyk::Result<PortForwardArgs> decodeNewPortForward(const Json& argument) {
  if (!argument.is_string()) return portForwardError("the argument is not text");
  auto parsed = readJson(argument.get_ref<const std::string&>(), kArgumentLimit);
  if (!parsed) return parsed.error();
  return readPortForwardArgs(parsed.value());
}

std::string portForwardCallLine(const std::string& method, const Json& arguments, int fromWindow) {
  std::string args;
  // Text is parsed first so that redactForLog gets the members to mask rather than one long
  // string; other values already have their structure.
  if (arguments.is_string()) {
    const auto& text = arguments.get_ref<const std::string&>();
    auto parsed = readJson(text, kArgumentLimit);
    // Text that does not read shows its length only: a secret in it could
    // not be found to be masked.
    args = parsed ? writeJson(redactForLog(parsed.value())) : "<" + std::to_string(text.size()) + " bytes>";
  } else {
    args = writeJson(redactForLog(arguments));
  }
  return "[Port Forward] call " + method + " with args " + args + " from window " +
         std::to_string(fromWindow);
}

}  // namespace ui
