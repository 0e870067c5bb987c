#pragma once
// Message boxes of a session (or of the window): a type word, a title and a
// text become a dialog of the dialog manager, with the type's buttons, icon
// and colour (rules in ui/models/message_box.hpp). Also the common dialog
// with a caller's content, the count-down button and the window's notices.

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <vector>

#include "bridge/types.hpp"
#include "ui/platform/host_services.hpp"

namespace ui {

class WindowContext;
class OverlayDialogManager;
class CountDown;

struct MsgBoxOptions {
  std::function<void()> onSubmit{};
  std::function<void(OverlayDialogManager&, const bridge::SessionId&, bool forceRelay)> reconnect{};
  std::optional<int> reconnectTimeout{};
  std::optional<int> submitTimeout{};
};

// Shows the standard message box (after closing every open dialog of the
// manager); returns once it is shown.
void msgBox(const bridge::SessionId& sessionId, const QString& type, const QString& title, const QString& text,
            const QString& link, OverlayDialogManager& manager, MsgBoxOptions options = {});

// The body of a message box: the type's icon beside the translated title
// and the text (translated by `translateText`) with its links.
QWidget* msgboxContent(WindowContext& ctx, const QString& type, const QString& title, const QString& text,
                       QWidget* parent = nullptr);
// Selectable text in 15-point type; web addresses are links that open
// through the window's URL launcher (http and https only).
QWidget* createDialogContent(WindowContext& ctx, const QString& text, QWidget* parent = nullptr);
// The type's icon, 50 points, in its colour; null for no icon.
QWidget* msgboxIconView(const QString& type, QWidget* parent = nullptr);

// A dialog with the translated title, the caller's content and buttons, no
// tag; Escape closes it.
void msgBoxCommon(OverlayDialogManager& manager, const QString& title, QWidget* content,
                  std::vector<QWidget*> buttons);

// "label (Ns)", an outlined dialog button counting down once a second from
// when it is first shown; with `submitOnTimeout` it presses itself one
// period after 0.
QPushButton* countDownButton(WindowContext& ctx, const QString& label, std::function<void()> onPressed, int seconds,
                             bool submitOnTimeout, QWidget* parent = nullptr);

// The window's notices as layers of its root overlay (none without one):
// pointer input passes through; a notice goes after its duration, at a
// click when asked, or when another with its tag replaces it.
class OverlayToastSink final : public ToastSink {
 public:
  OverlayToastSink() = default;
  explicit OverlayToastSink(WindowContext& ctx) : ctx_(&ctx) {}
  // The window whose root overlay shows the notices (made after the sink).
  void attach(WindowContext& ctx) { ctx_ = &ctx; }
  void showToast(const QString& text) override { showNotice(text, ToastOptions{}); }
  void showNotice(const QString& text, const ToastOptions& options) override;
  void dismissNotice(const QString& tag) override;

 private:
  struct Shown;
  WindowContext* ctx_ = nullptr;
  std::vector<std::shared_ptr<Shown>> shown_;
};

// Shows a 3-second notice at (0, 0.8) (or `alignment`) on the window's
// root overlay.
void showToast(WindowContext& ctx, const QString& text, std::optional<std::pair<double, double>> alignment = {});

}  // namespace ui
