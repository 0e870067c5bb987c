#pragma once
// The dialog manager of a session object (or of the window's global one):
// shows each dialog as a layer of an overlay, keeps the open dialogs in a
// table by tag, and answers every `show` with a future that settles once,
// when its dialog closes (with the close result, or with none when it was
// dismissed). No nested event loop: a dialog is a layer, never `exec()`.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/overlay.hpp"

namespace ui {

class WindowContext;

// What a dialog's builder receives at every build.
template <class T>
struct DialogControl {
  std::function<void()> rebuild;                  // builds the dialog again
  std::function<void(std::optional<T>)> close;    // closes it with a result
  QObject* context = nullptr;                     // the overlay's context
  QObject* parent = nullptr;                      // parent of the built view
};

// Makes the dialog's view (a widget, seen here as a QObject).
template <class T>
using DialogBuilder = std::function<QObject*(const DialogControl<T>&)>;

struct DialogShowOptions {
  std::optional<QString> tag{};
  bool clickMaskDismiss = false;
  bool backDismiss = false;
  bool forceGlobal = false;
};

// The stored "showMobileActions" text: only "N" hides the bar.
bool mobileActionsVisibleFromStored(const QString& stored);

class OverlayDialogManager {
 public:
  static constexpr const char* kNoOverlayError =
      "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first";
  static constexpr const char* kTagQorInputPassword = "qor-input-password";

  explicit OverlayDialogManager(WindowContext& ctx);
  // Open dialogs go without completing (their futures are abandoned).
  ~OverlayDialogManager();
  OverlayDialogManager(const OverlayDialogManager&) = delete;
  OverlayDialogManager& operator=(const OverlayDialogManager&) = delete;

  template <class T>
  bridge::Future<std::optional<T>> show(DialogBuilder<T> builder, DialogShowOptions options = {});

  void dismissByTag(const QString& tag);
  void dismissAll();
  bool existing(const QString& tag) const;
  // Open tags in table order.
  std::vector<QString> tags() const;
  // True while the connection-password dialog is open.
  bool qorVar() const { return existing(QString::fromLatin1(kTagQorInputPassword)); }

  // The counter tag ("0", "1", ...); the counter then grows by one. The
  // loading dialog takes its tag this way before it shows.
  QString takeCounterTag();
  int64_t tagCounter() const { return counter_; }

  void setOverlayState(std::shared_ptr<OverlayKeyState> holder);
  const std::shared_ptr<OverlayKeyState>& overlayState() const { return overlayState_; }

  // The mobile-actions bar's visibility ("showMobileActions": only "N"
  // hides it).
  const Observable<bool>& mobileActionsOverlayVisible() const { return mobileActionsVisible_; }
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  void hideMobileActionsOverlay(bool store = true);
  void setMobileActionsOverlayEntry(std::shared_ptr<OverlayEntry> entry) { mobileActionsEntry_ = std::move(entry); }

  WindowContext& windowContext() const { return ctx_; }
  // Expires with this manager: replies that arrive later check it first.
  std::weak_ptr<bool> lifetime() const { return alive_; }

 private:
  struct DialogBase {
    virtual ~DialogBase() = default;
    virtual void completeEmpty() = 0;
    std::shared_ptr<OverlayEntry> entry;
  };
  template <class T>
  struct Dialog final : DialogBase {
    bridge::Promise<std::optional<T>> completer;
    bool completed = false;
    void complete(std::optional<T> result) {
      if (!completed) {
        completed = true;
        settleGuarded([&] { completer.settle(std::move(result)); });
      }
      if (entry) entry->remove();
    }
    void completeEmpty() override { complete(std::nullopt); }
  };

  static void settleGuarded(const std::function<void()>& fn);
  Overlay* pickOverlay(bool forceGlobal) const;
  void store(const QString& tag, std::shared_ptr<DialogBase> dialog);
  void eraseTag(const QString& tag);
  void addBackInterceptor(const QString& tag, std::function<void()> dismiss);
  void removeBackInterceptors(const QString& tag);

  WindowContext& ctx_;
  std::vector<std::pair<QString, std::shared_ptr<DialogBase>>> dialogs_;  // insertion order
  std::shared_ptr<OverlayKeyState> overlayState_;
  int64_t counter_ = 0;
  std::shared_ptr<OverlayEntry> mobileActionsEntry_;
  Observable<bool> mobileActionsVisible_{true};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <class T>
bridge::Future<std::optional<T>> OverlayDialogManager::show(DialogBuilder<T> builder, DialogShowOptions options) {
  Overlay* overlay = pickOverlay(options.forceGlobal);
  if (overlay == nullptr) {
    return bridge::Future<std::optional<T>>::failed(bridge::BridgeError::exception(QString::fromLatin1(kNoOverlayError)));
  }
  const QString tag = options.tag ? *options.tag : takeCounterTag();
  auto dialog = std::make_shared<Dialog<T>>();
  std::weak_ptr<Dialog<T>> weak = dialog;
  std::weak_ptr<bool> alive = alive_;
  // The layer holds the dialog through its close function: a dialog whose
  // tag was taken over stays reachable by its own close while it is shown.
  auto close = [this, alive, d = dialog, tag](std::optional<T> result) {
    if (alive.expired()) return;
    eraseTag(tag);
    d->complete(std::move(result));
    removeBackInterceptors(tag);
  };
  store(tag, dialog);
  LayerSpec spec;
  spec.modal = true;
  QObject* context = overlay->context();
  spec.builder = [builder = std::move(builder), weak, close, context](QObject* parent) -> QObject* {
    DialogControl<T> control;
    control.rebuild = [weak] {
      if (auto d = weak.lock(); d && d->entry) d->entry->markNeedsBuild();
    };
    control.close = close;
    control.context = context;
    control.parent = parent;
    return builder ? builder(control) : nullptr;
  };
  if (options.clickMaskDismiss) spec.onShadeReleased = [close] { close(std::nullopt); };
  dialog->entry = overlay->insert(std::move(spec));
  const bool backDismiss = options.backDismiss;
  addBackInterceptor(tag, [close, backDismiss] {
    if (backDismiss) close(std::nullopt);
  });
  return dialog->completer.future();
}

}  // namespace ui
