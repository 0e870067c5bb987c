/*
 * Rewrites links into command lines and reads command lines into a `LinkCommand`.
 * `urlLinkToCmdArgs` checks the size, cuts the link up with `splitLink`, lets `commandOfForm`
 * choose the option and peer ID from authority and path, and appends what `readQuery` found.
 * `readCommand` works on the resulting list just as on arguments typed by a user, so an option
 * added to the rewriting needs a counterpart there.
 */
#include "ui/app/links.hpp"

#include <zyk_common/utf8.hpp>

#include "ui/core/link_text.hpp"

#include <array>
#include <string>

namespace ui {
namespace {

constexpr std::array<const char*, 8> kAuthorityOptions = {
    "connect", "play", "file-transfer", "view-camera", "port-forward", "rdp", "terminal", "terminal-admin"};

// Letters may stand anywhere in a scheme; digits, "+", "-" and "." only after the first character.
bool isSchemeChar(QChar c, bool first) {
  if (c.unicode() >= 0x80) return false;
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  if (first) return false;
  return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

struct QueryItems {
  std::optional<QString> key, password, switchUuid;
  bool relay = false;
};

// The first member of each name wins.
QueryItems readQuery(const QString& query) {
  QueryItems items;
  if (query.isEmpty()) return items;
  for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(u'=');
    const QString name = linkQueryName(eq < 0 ? part : part.left(eq));
    // Decoded only after the split, so an escaped "&" (%26) stays inside its value. Only the first
    // "=" separates, so "key=AB==" gives "AB==".
    const QString value = eq < 0 ? QString() : percentDecode(part.mid(eq + 1));
    if (name == u"key") {
      // Tests whether the member was seen, not whether it has text: an empty first value still
      // blocks a later one.
      if (!items.key) items.key = value;
    } else if (name == u"password") {
      if (!items.password) items.password = value;
    } else if (name == u"switch_uuid") {
      if (!items.switchUuid) items.switchUuid = value;
    } else if (name == u"relay") {
      items.relay = true;
    }
  }
  return items;
}

bool isAuthorityOption(const QString& authority) {
  for (const char* name : kAuthorityOptions) {
    if (authority == QLatin1String(name)) return true;
  }
  return false;
}

// Option and peer ID of the link form table; none when no row gives a command,
// an empty list for "bring the main window to the front".
std::optional<QStringList> commandOfForm(const SplitLink& link) {
  const QString& authority = link.authority;
  const QString& path = link.path;
  if (authority.isEmpty()) {
    bool slashesOnly = true;
    for (QChar c : path) slashesOnly = slashesOnly && c == u'/';
    // An empty authority with any other path matches no row below and ends as "not a command".
    if (slashesOnly) return QStringList{};
  }
  if (authority == u"connection" && path.startsWith(u"/new/")) {
    if (path.size() == 5) return std::nullopt;  // no peer ID
    return QStringList{QStringLiteral("--connect"), path.mid(5)};
  }
  // Ruled out here because the last row would otherwise take these words for peer IDs. The option
  // names above it return early without a path for the same reason.
  if (authority == u"config" || authority == u"password") return std::nullopt;
  if (isAuthorityOption(authority)) {
    if (path.size() > 1) return QStringList{QStringLiteral("--") + authority, path.mid(1)};
    return std::nullopt;
  }
  // A bare peer ID of at least three characters. A lone "/" is dropped, but "/r" and what follows
  // it stay part of the ID: authority 123456789 with path "/r" gives "--connect" and
  // "123456789/r".
  if (authority.size() >= 3 && (path.size() <= 1 || path == u"/r" || path.startsWith(u"/r@"))) {
    return QStringList{QStringLiteral("--connect"), path.size() > 1 ? authority + path : authority};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SplitLink> splitLink(const QString& link) {
  const qsizetype sep = link.indexOf(QStringLiteral("://"));
  // Covers both a missing "://" (-1) and an empty scheme (0).
  if (sep <= 0) return std::nullopt;
  for (qsizetype i = 0; i < sep; ++i) {
    if (!isSchemeChar(link[i], i == 0)) return std::nullopt;
  }
  SplitLink out;
  out.scheme = link.left(sep);
  QString rest = link.mid(sep + 3);
  // The fragment goes first, so a "?" behind the "#" can't start a query; the query goes next, so
  // a "/" inside it can't end the authority.
  const qsizetype hash = rest.indexOf(u'#');
  if (hash >= 0) rest.truncate(hash);
  const qsizetype question = rest.indexOf(u'?');
  if (question >= 0) {
    out.query = rest.mid(question + 1);
    rest.truncate(question);
  }
  const qsizetype slash = rest.indexOf(u'/');
  out.authority = slash < 0 ? rest : rest.left(slash);
  out.path = slash < 0 ? QString() : rest.mid(slash);
  return out;
}

std::optional<QStringList> urlLinkToCmdArgs(std::string_view link) {
  // Must come before the conversion: `fromUtf8` replaces malformed bytes instead of reporting
  // them.
  if (link.size() > kMaxLinkBytes || !zyk_common::is_valid_utf8(link)) return std::nullopt;
  return urlLinkToCmdArgs(QString::fromUtf8(link.data(), static_cast<qsizetype>(link.size())));
}

std::optional<QStringList> urlLinkToCmdArgs(const QString& link) {
  // The limit is on the link's UTF-8 bytes, as the link socket reads them.
  if (static_cast<std::size_t>(link.size()) > kMaxLinkBytes ||
      static_cast<std::size_t>(link.toUtf8().size()) > kMaxLinkBytes) {
    return std::nullopt;
  }
  const auto split = splitLink(link);
  if (!split) return std::nullopt;
  auto command = commandOfForm(*split);
  // Past this point the list holds exactly an option and a peer ID, which makes index 1 below
  // valid. An empty list is returned without looking at the query.
  if (!command || command->isEmpty()) return command;
  const QueryItems query = readQuery(split->query);
  // The key travels inside the peer ID argument: "connect/123456789?key=K&relay" after the "://"
  // becomes "--connect", "123456789?key=K", "--relay".
  if (query.key) (*command)[1] += QStringLiteral("?key=") + *query.key;
  if (query.password) *command << QStringLiteral("--password") << *query.password;
  if (query.switchUuid) *command << QStringLiteral("--switch_uuid") << *query.switchUuid;
  if (query.relay) *command << QStringLiteral("--relay");
  return command;
}

// Unlike in a link's query, the last of several equal options wins: "--connect 111 --rdp 222" asks
// for RDP to 222. Unknown arguments are skipped one at a time.
LinkCommand readCommand(const QStringList& args) {
  struct KindOption {
    const char* name;
    UriLinkType kind;
  };
  static constexpr KindOption kKinds[] = {
      {"--connect", UriLinkType::remoteDesktop},      {"--play", UriLinkType::remoteDesktop},
      {"--file-transfer", UriLinkType::fileTransfer}, {"--view-camera", UriLinkType::viewCamera},
      {"--port-forward", UriLinkType::portForward},   {"--rdp", UriLinkType::rdp},
      {"--terminal", UriLinkType::terminal},          {"--terminal-admin", UriLinkType::terminal},
  };
  LinkCommand command;
  qsizetype i = 0;
  while (i < args.size()) {
    const QString& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    bool taken = false;
    for (const KindOption& option : kKinds) {
      if (arg != QLatin1String(option.name)) continue;
      taken = true;
      if (hasValue) {
        command.kind = option.kind;
        command.peerId = args[i + 1];
        // Once set, the flag survives later kind options; `asTerminalAdmin` discards it if the
        // final kind isn't a terminal.
        command.terminalAdmin = command.terminalAdmin || arg == u"--terminal-admin";
      }
      break;
    }
    if (!taken && arg == u"--password") {
      taken = true;
      if (hasValue) command.password = args[i + 1];
    } else if (!taken && arg == u"--switch_uuid") {
      taken = true;
      if (hasValue) command.switchUuid = args[i + 1];
    }
    if (taken) {
      // Skips the value along with its option, so a password that reads "--relay" isn't taken for
      // an option. For an option standing last this steps past the end, which the loop condition
      // allows.
      i += 2;
      continue;
    }
    if (arg == u"--relay") command.forceRelay = true;
    ++i;
  }
  return command;
}

}  // namespace ui
