/*
 * Turns OSC 52 strings from the terminal's output into clipboard writes and ignores other OSC
 * codes. A request passes checks of its shape, query form, permission, selection, size and
 * encoding in that order, and the first one it fails logs a debug line and ends it. A decoded
 * payload goes to the clipboardWriter hook when writing is allowed, and to onClipboardWriteBlocked
 * when the user has not decided yet or the writer fails. The free functions derive the permission
 * from an option and the peer's capability, and perform a write on a Clipboard after asking for
 * permission again.
 */
#include "ui/terminal/pallorin_terminal.hpp"

#include <QStringDecoder>

#include <exception>

#include "ui/platform/host_services.hpp"
#include "zyk_common/log.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kTerminalLog{"ui::terminal"};
// Needed beside the base64 bound: 22,369,624 characters without padding decode to 16,777,218
// bytes, two more than this.
constexpr qsizetype kMaxDecodedPayload = 16 * 1024 * 1024;

// Letters and digits may be combined, so "pc" passes and "x" does not. An empty selection passes
// too and later counts as the clipboard.
bool validSelection(const QByteArray& selection) {
  for (char c : selection) {
    const bool ok = c == 'c' || c == 'p' || c == 'q' || c == 's' || (c >= '0' && c <= '7');
    if (!ok) return false;
  }
  return true;
}

void logLine(const char* line) { ZLOG_DEBUG(kTerminalLog, "{}", line); }

}  // namespace

TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk,
                                                                  bool peerAllowsClipboard) {
  // The peer's refusal is tested first, so even "Y" cannot override it. An empty option is
  // unconfigured only when the user can be asked; another value such as "N" is denied.
  if (!peerAllowsClipboard) return TerminalClipboardWritePermission::denied;
  if (option == QStringLiteral("Y")) return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty() && canAsk) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option) {
  return canConfigure || option == QStringLiteral("Y");
}

// An exception from the clipboard becomes a false result, so the caller sees a failed write and no
// throw.
bool writeTerminalClipboardPlatform(Clipboard& clipboard, const QString& text) {
  try {
    clipboard.setText(text);
    return true;
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kTerminalLog, "[Terminal] Failed to write clipboard: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kTerminalLog, "[Terminal] Failed to write clipboard: unknown error");
  }
  return false;
}

bool completeTerminalClipboardWrite(Clipboard& clipboard, const std::function<bool()>& canWrite,
                                    const QString& payload, const std::function<void()>& onAllowed) {
  // An unset canWrite counts as a refusal. The question is asked right before the write, and
  // onAllowed runs only once the text is set.
  if (!canWrite || !canWrite()) return false;
  if (!writeTerminalClipboardPlatform(clipboard, payload)) return false;
  if (onAllowed) onAllowed();
  return true;
}

PallorinTerminal::PallorinTerminal(Hooks hooks) : hooks_(std::move(hooks)) {}

std::optional<QString> PallorinTerminal::decodeClipboardPayload(const QByteArray& base64) {
  if (base64.size() > kMaxOsc52Payload) {
    logLine("[PallorinTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Without the abort option Qt skips characters outside the base64 alphabet and would return
  // altered data.
  auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    logLine("[PallorinTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  if (decoded.decoded.size() > kMaxDecodedPayload) {
    logLine("[PallorinTerminal] Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(decoded.decoded);
  // Invalid UTF-8 rejects the whole payload, so no replacement characters reach the clipboard.
  if (utf8.hasError()) {
    logLine("[PallorinTerminal] Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  return text;
}

void PallorinTerminal::handlePrivateOsc(const QByteArray& code, const QList<QByteArray>& args,
                                        bool oversized) {
  if (code != "52") return;
  // A ";" inside the payload gives a third argument, as in "c;AAAA;x", and fails here.
  if (args.size() != 2 || !validSelection(args[0])) {
    logLine("[PallorinTerminal] Rejected malformed OSC 52 command");
    return;
  }
  // A query asks for the clipboard's content to be sent to the peer; it is refused whatever the
  // permission.
  if (!oversized && args[1] == "?") {
    logLine("[PallorinTerminal] Rejected OSC 52 clipboard query");
    return;
  }
  const TerminalClipboardWritePermission permission = hooks_.clipboardWritePermission
                                                          ? hooks_.clipboardWritePermission()
                                                          : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    logLine("[PallorinTerminal] Rejected unauthorized OSC 52 write");
    return;
  }
  const QByteArray& selection = args[0];
  if (!selection.isEmpty() && !selection.contains('c')) {
    logLine("[PallorinTerminal] Ignored unsupported OSC 52 selection");
    return;
  }
  // For "pc" the size 2 exceeds the one "c": the other target is logged and the write to the
  // clipboard goes on.
  if (selection.size() > selection.count('c'))
    logLine("[PallorinTerminal] Ignored unsupported OSC 52 selections");
  // The payload argument is empty here. Decoding it would succeed and write an empty text, so the
  // request must end first.
  if (oversized) {
    logLine("[PallorinTerminal] Rejected oversized OSC 52 payload");
    return;
  }
  const std::optional<QString> payload = decodeClipboardPayload(args[1]);
  if (!payload) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    logLine("[PallorinTerminal] Blocked OSC 52 write pending consent");
    if (hooks_.onClipboardWriteBlocked) hooks_.onClipboardWriteBlocked(*payload);
    return;
  }
  writeClipboard(*payload);
}

void PallorinTerminal::writeClipboard(const QString& payload) {
  // An unset writer and one that answers false are handled alike: the payload goes to the same
  // hook as a write waiting for consent.
  const bool written = hooks_.clipboardWriter && hooks_.clipboardWriter(payload);
  if (written) {
    if (hooks_.onClipboardWriteSucceeded) hooks_.onClipboardWriteSucceeded(payload);
    return;
  }
  logLine("[PallorinTerminal] OSC 52 clipboard write requires interaction");
  if (hooks_.onClipboardWriteBlocked) hooks_.onClipboardWriteBlocked(payload);
}

}  // namespace ui
