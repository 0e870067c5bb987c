#pragma once
// Links of the product's scheme and command lines: both end in one command
// table. A link is first rewritten into command-line form
// (`urlLinkToCmdArgs`), then `readCommand` reads the options left to right.
//
// Links are split by hand: the authority holds the peer ID and stays as
// written (QUrl would lower-case it). Query names are compared in lower case;
// query values are percent-decoded, a malformed escape kept as written.

#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace ui {

// A link or a link line longer than this is not a command.
inline constexpr std::size_t kMaxLinkBytes = 8 * 1024;

// The parts of a link "scheme://authority/path?query#fragment". None when
// the text has no "://" after a valid scheme.
struct SplitLink {
  QString scheme;
  QString authority;
  QString path;   // from the "/" after the authority on, without the query
  QString query;  // after "?", without the fragment
};
std::optional<SplitLink> splitLink(const QString& link);

// The link as a command line: an empty list means "only bring the main
// window to the front"; none means "not a command" (also for bytes that are
// not UTF-8 or longer than kMaxLinkBytes).
std::optional<QStringList> urlLinkToCmdArgs(std::string_view link);
std::optional<QStringList> urlLinkToCmdArgs(const QString& link);

enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

// What a command line asks for. `kind` and `peerId` are both set when the
// command can be run.
struct LinkCommand {
  std::optional<UriLinkType> kind;
  std::optional<QString> peerId;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  bool forceRelay = false;
  // "--terminal-admin" was given with its value. It counts only for a
  // runnable terminal command (`asTerminalAdmin`).
  bool terminalAdmin = false;

  bool runnable() const { return kind.has_value() && peerId.has_value() && !peerId->isEmpty(); }
  bool asTerminalAdmin() const { return terminalAdmin && runnable() && kind == UriLinkType::terminal; }
};

// Reads the options of the command table; a value option standing last has
// no value and is ignored.
LinkCommand readCommand(const QStringList& args);

}  // namespace ui
