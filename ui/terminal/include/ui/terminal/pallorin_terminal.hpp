#pragma once
// The emulator every terminal tab uses: OSC 52 clipboard writes under the
// user's consent and the peer's clipboard permission, and CSI 3 J (erase the
// saved lines). Also the permission rule, the platform clipboard writer and
// the bookkeeping of the consent notice, which the terminal window shows.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "ui/terminal/terminal_emulator.hpp"

namespace ui {

class Clipboard;

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

// First match wins: the peer withdrew the clipboard → denied; "Y" →
// allowed; empty with someone to ask → unconfigured; else denied.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk,
                                                                  bool peerAllowsClipboard);
// True when the user may configure the permission, else only for "Y".
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option);
// Puts `text` on the clipboard as plain text; a failure is logged as
// "[Terminal] Failed to write clipboard: " + error and answers false.
bool writeTerminalClipboardPlatform(Clipboard& clipboard, const QString& text);
// Finishes a held write after the user's answer: nothing unless `canWrite`;
// `onAllowed` runs after a successful write (it may throw: the caller logs).
bool completeTerminalClipboardWrite(Clipboard& clipboard, const std::function<bool()>& canWrite,
                                    const QString& payload, const std::function<void()>& onAllowed);

class PallorinTerminal : public TerminalEmulator {
 public:
  struct Hooks {
    std::function<TerminalClipboardWritePermission()> clipboardWritePermission;
    // Writes to the system clipboard; answers true on success.
    std::function<bool(const QString&)> clipboardWriter;
    std::function<void(const QString&)> onClipboardWriteBlocked;
    std::function<void(const QString&)> onClipboardWriteSucceeded;
  };
  explicit PallorinTerminal(Hooks hooks);

  // The hooks are dropped when the owner goes away (`dispose`).
  void clearHooks() { hooks_ = Hooks{}; }

  // Decodes an OSC 52 payload: Base64 of strict UTF-8, at most 16 MiB;
  // none after a rejection line.
  static std::optional<QString> decodeClipboardPayload(const QByteArray& base64);

 protected:
  void handlePrivateOsc(const QByteArray& code, const QList<QByteArray>& args, bool oversized) override;

 private:
  void writeClipboard(const QString& payload);
  Hooks hooks_;
};

// One held write: where it came from, the decoded text, and whether the
// notice may store the answer ("Decline" / "Enable").
template <typename Source>
struct TerminalClipboardNoticeRequest {
  Source source;
  QString payload;
  bool canDecline = false;
};

// The bookkeeping of the consent notice: at most one held write (a newer one
// replaces it), whether the notice is shown, and whether an answer runs.
// idle → shown (recordBlocked) → acting (claimCurrentAction) → shown
// (releaseAction); shown/acting → closing (beginClose) → idle (clear).
template <typename Source>
class TerminalClipboardNoticeCoordinator {
 public:
  using Request = TerminalClipboardNoticeRequest<Source>;

  // Told when an answer starts or ends and when the notice starts closing.
  std::function<void()> onChanged;

  // The request to show, or none (dropped, or the shown notice now stands
  // for it).
  std::optional<Request> recordBlocked(const std::function<bool(const Source&)>& canWrite,
                                       const QString& option, const Source& source, const QString& payload) {
    if (!canWrite(source)) return std::nullopt;
    if (!option.isEmpty() && option != QStringLiteral("Y")) return std::nullopt;
    if (visible_ && actionInProgress_) return std::nullopt;
    bool canDecline = option.isEmpty();
    if (visible_ && request_) canDecline = request_->canDecline;
    request_ = Request{source, payload, canDecline};
    if (visible_) return std::nullopt;
    visible_ = true;
    return request_;
  }
  std::optional<Request> currentForSource(const Source& source) const {
    if (request_ && request_->source == source) return request_;
    return std::nullopt;
  }
  std::optional<Request> claimCurrentAction() {
    if (!visible_ || actionInProgress_ || !request_) return std::nullopt;
    actionInProgress_ = true;
    notify();
    return request_;
  }
  void releaseAction() {
    if (!actionInProgress_) return;
    actionInProgress_ = false;
    notify();
  }
  bool beginClose() {
    if (!visible_) return false;
    actionInProgress_ = true;
    notify();
    return true;
  }
  void clear() {
    request_.reset();
    visible_ = false;
    actionInProgress_ = false;
  }

  const std::optional<Request>& request() const { return request_; }
  bool visible() const { return visible_; }
  bool actionInProgress() const { return actionInProgress_; }

 private:
  void notify() {
    if (onChanged) onChanged();
  }
  std::optional<Request> request_;
  bool visible_ = false;
  bool actionInProgress_ = false;
};

}  // namespace ui
