/*
 * Puts a chat window over the OverlayHost that a ChatModel's overlay state refers to, and takes it
 * down again. windows_ maps a model's address to its window. Replacing, removing and destroying
 * the host all go through dispose(), which cuts the page from its model before the delayed
 * deletion.
 */
#include "ui/views/chat_overlay_host.hpp"

#include <QEvent>
#include <QWidget>

#include "ui/core/window_context.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/overlay.hpp"
#include "ui/views/chat_page.hpp"
#include "ui/views/draggable_view.hpp"
#include "ui/views/overlay_host.hpp"

namespace ui {
namespace {

// Keeps the chat window over the whole overlay (it masks itself to its
// panel, so input beside the panel reaches the page below).
class FillParent final : public QObject {
 public:
  // The child owns this filter, so the filter goes with the window and does not outlive child_.
  FillParent(QWidget* child, QWidget* parent) : QObject(child), child_(child) {
    parent->installEventFilter(this);
    child_->setGeometry(parent->rect());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      if (auto* w = qobject_cast<QWidget*>(watched)) child_->setGeometry(w->rect());
    }
    // False lets the overlay handle its own resize as well.
    return false;
  }

 private:
  QWidget* child_;
};

void dispose(QWidget* window) {
  if (window == nullptr) return;
  // The deletion comes later, when the model may be gone, so the page must let go of it now.
  if (auto* page = findChatPage(window)) page->detach();
  window->hide();
  // Later: the close button that asked for it may still be on the stack.
  window->deleteLater();
}

}  // namespace

WidgetChatOverlayHost::~WidgetChatOverlayHost() {
  for (auto& [model, window] : windows_) dispose(window.data());
}

bool WidgetChatOverlayHost::insert(ChatModel& model, QPointF position, QSizeF) {
  auto* overlay = model.overlayState ? dynamic_cast<OverlayHost*>(model.overlayState->state()) : nullptr;
  // Leaving before remove() means a refused insert keeps the model's existing window.
  if (overlay == nullptr) return false;
  remove(model);
  DraggableChatWindow::ChatParts parts;
  parts.chatPage = new ChatPage(ctx_, model, std::nullopt);
  parts.focused = &model.chatWindowFocused;
  // Both callbacks hold the model by reference, so remove() has to run before the model dies.
  parts.hideChatWindowOverlay = [&model] { model.hideChatWindowOverlay(); };
  parts.setChatWindowPosition = [&model](QPointF p) { model.setChatWindowPosition(p); };
  auto* window = new DraggableChatWindow(ctx_, position, std::move(parts), overlay);
  new FillParent(window, overlay);
  window->raise();
  window->show();
  windows_[&model] = window;
  return true;
}

void WidgetChatOverlayHost::remove(ChatModel& model) {
  auto it = windows_.find(&model);
  if (it == windows_.end()) return;
  dispose(it->second.data());
  windows_.erase(it);
}

QWidget* WidgetChatOverlayHost::windowOf(const ChatModel& model) const {
  auto it = windows_.find(&model);
  return it == windows_.end() ? nullptr : it->second.data();
}

void attachChatOverlayHost(WindowContext& ctx) {
  // A second call for the same context changes nothing.
  if (ctx.registry().tryFind<ChatOverlayHost>(QString()) != nullptr) return;
  ctx.registry().putPermanent<ChatOverlayHost>(QString(), std::make_shared<WidgetChatOverlayHost>(ctx));
}

}  // namespace ui
