/*
 * Builds a session that tests shape by hand and whose outward effects end up in plain lists.
 * ToolbarSession answers core calls from its toggle map, registers the recording objects with the
 * window, and only then creates the FFI object. A test sets permissions, displays and peer fields,
 * builds a list, and compares its labels or the recorded calls as texts. The free functions turn
 * versions into numbers, entries into labels and futures into values.
 */
#pragma once
// A remote-control session for the toolbar's list tests: a window over the
// fake core whose translation answers the key itself and whose version
// numbers order "a.b.c" texts, a session object of peer "p" that is never
// started (its peer information and permissions are set by the test), and
// recording dialogs, message-box views and window operations.

#include <QRectF>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "bridge/fake_bridge.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/remote_toolbar/entries.hpp"
#include "ui/models/session_messages.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui::test {

// Keeps the message box requests for later checks. Choice dialogs and loading views are accepted
// without a trace.
class ToolbarRecordingViews final : public SessionMessageViews {
 public:
  void msgBox(OverlayDialogManager&, const SessionMsgBoxRequest& r) override { boxes.push_back(r); }
  void choiceDialog(OverlayDialogManager&, const SessionChoiceDialog&) override {}
  QString showLoading(OverlayDialogManager&, const QString&, std::function<void()>) override { return {}; }
  std::vector<SessionMsgBoxRequest> boxes;
};

// Writes a call as one line of text, so order and arguments are checked together. The futures are
// ready at once, and the screen query and the move to a screen leave no record.
class ToolbarRecordingWindowOps final : public SessionWindowOps {
 public:
  bridge::Future<void> openMonitorInTheSameTab(int display, const bridge::SessionId&, const QString& peerId,
                                               const PeerDisplays&, SessionDisplayHooks&,
                                               SameTabOptions options) override {
    // Display 1 of peer "p" with updateCursorPos on gives "sameTab 1 p cursor".
    calls.push_back("sameTab " + std::to_string(display) + " " + peerId.toStdString() +
                    (options.updateCursorPos ? " cursor" : " no-cursor"));
    return bridge::Future<void>::ready({});
  }
  void openMonitorInNewTabOrWindow(int display, const QString& peerId, const PeerDisplays&,
                                   std::optional<QRectF>) override {
    calls.push_back("newWindow " + std::to_string(display) + " " + peerId.toStdString());
  }
  bridge::Future<std::vector<QRectF>> screenRects() override {
    return bridge::Future<std::vector<QRectF>>::ready(screens);
  }
  bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> sessionRefreshVideo(const bridge::SessionId&, const PeerDisplays&) override {
    calls.push_back("sessionRefreshVideo");
    return bridge::Future<void>::ready({});
  }
  bridge::Future<Json> invokeWindowMethod(int windowId, const std::string& method, const Json& arg) override {
    calls.push_back("call " + std::to_string(windowId) + " " + method + " " + arg.dump());
    return bridge::Future<Json>::ready(Json());
  }
  std::vector<std::string> calls;
  // One screen by default; a test can replace the list before the query.
  std::vector<QRectF> screens{QRectF(0, 0, 1920, 1080)};
};

// "1.2.4" -> 1002004; anything else 0.
inline int64_t toolbarVersionNumber(const std::string& v) {
  int64_t out = 0;
  int parts = 0;
  std::size_t i = 0;
  // Stops after three parts, so a fourth one is ignored.
  while (i < v.size() && parts < 3) {
    std::size_t end = v.find('.', i);
    if (end == std::string::npos) end = v.size();
    try {
      // Each part moves the earlier ones up by three digits: 1.2.4 goes through 1 and 1002 to
      // 1002004. stoll throws when a part does not start with a number, so "1.x" gives 0 as a
      // whole and not 1000000.
      out = out * 1000 + std::stoll(v.substr(i, end - i));
    } catch (...) {
      return 0;
    }
    ++parts;
    // Steps over the dot. After the last part this lies past the end, which ends the loop.
    i = end + 1;
  }
  while (parts++ < 3) out *= 1000;
  // Missing parts have been filled with zeros by now: "1.3" goes from 1003 to 1003000, the same as
  // "1.3.0".
  return out;
}

// The handlers capture this, so a session must not be copied or moved.
struct ToolbarSession {
  static inline const QString kPeer = QStringLiteral("p");

  explicit ToolbarSession(bridge::ConnType type = bridge::ConnType::defaultConn)
      : w(bridge::DesktopType::remote) {
    w.fake->setHandler("translate",
                       [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("version_to_number", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(toolbarVersionNumber(a["v"].get<std::string>()));
    });
    w.fake->setHandler("session_get_toggle_option_sync",
                       [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
                         // A toggle that was not set answers false. The count test comes first
                         // because at throws on a missing key.
                         return bridge::FakeJson(toggles.count(a["arg"].get<std::string>()) != 0 &&
                                                 toggles.at(a["arg"].get<std::string>()));
                       });
    w.fake->setHandler("session_get_toggle_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(toggles.count(a["arg"].get<std::string>()) != 0 &&
                              toggles.at(a["arg"].get<std::string>()));
    });
    w.fake->setHandler("session_toggle_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      const std::string name = a["value"].get<std::string>();
      // A missing toggle counts as off, so the first call stores true and the second false.
      toggles[name] = !(toggles.count(name) != 0 && toggles.at(name));
      return bridge::FakeJson();
    });
    // The member initialisers have already run, so the three objects exist. Registering them
    // before the FFI object is built means lookups from then on find the recording ones.
    w.ctx->registry().put<SettingsDialogs>(QString(), dialogs);
    w.ctx->registry().put<SessionMessageViews>(QString(), views);
    w.ctx->registry().put<SessionWindowOps>(QString(), ops);
    // Paired with the removal in the destructor; both must use the same peer id.
    initSharedStates(*w.ctx, kPeer);
    ffi = std::make_shared<FFI>(*w.ctx);
    ffi->id = kPeer;
    ffi->connType = type;
    // The starting point is a Windows peer whose version the handler above turns into 1003000.
    // Tests change these before they build a list.
    pi().platform = QStringLiteral("Windows");
    pi().version = QStringLiteral("1.3.0");
  }
  // The context is still valid here, because members are destroyed after the destructor's body.
  ~ToolbarSession() { removeSharedStates(*w.ctx, kPeer); }

  PeerInfo& pi() { return ffi->ffiModel->pi; }
  FfiModel& model() { return *ffi->ffiModel; }
  void setPermission(const char* key, bool on) { (*model().permissions)[QString::fromLatin1(key)] = on; }
  // Only the number of displays is chosen; each is a default Display. The count must not be
  // negative, as it is cast to an unsigned size.
  void setDisplays(int count) { pi().displays.set(std::vector<Display>(static_cast<std::size_t>(count))); }
  std::string sessionText() const { return ffi->sessionId.toText().toStdString(); }

  // Declared first, so it is built before the other members and destroyed after them.
  TestWindow w;
  std::map<std::string, bool> toggles;
  std::shared_ptr<SettingsDialogs> dialogs = std::make_shared<SettingsDialogs>();
  std::shared_ptr<ToolbarRecordingViews> views = std::make_shared<ToolbarRecordingViews>();
  std::shared_ptr<ToolbarRecordingWindowOps> ops = std::make_shared<ToolbarRecordingWindowOps>();
  std::shared_ptr<FFI> ffi;
};

// The labels of a list ("--" for a divider), as UTF-8 texts.
inline std::vector<std::string> toolbarLabels(const std::vector<TTextMenu>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.divider ? std::string("--") : e.label.toStdString());
  return out;
}
// For entry types without dividers. A list of TTextMenu goes to the function above, because a
// non-template match is preferred.
template <class Entry>
std::vector<std::string> toolbarLabels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.label.toStdString());
  return out;
}

// Waits for a list future on virtual time.
template <class T>
T settle(bridge::Future<T> future) {
  std::optional<bridge::Outcome<T>> out;
  future.then([&](bridge::Outcome<T> r) { out.emplace(std::move(r)); });
  // Drains up to 50 times and stops as soon as the outcome is there.
  for (int i = 0; i < 50 && !out; ++i) drain();
  // A future that failed or did not finish gives a default value, such as an empty list, so the
  // test sees missing entries and not an error.
  if (!out || !*out) return T{};
  return std::move(*out).value();
}

}  // namespace ui::test
