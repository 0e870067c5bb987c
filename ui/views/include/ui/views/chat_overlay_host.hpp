#pragma once
// The floating chat window of a session page: a draggable chat window
// hosting a `ChatPage` of the session's chat model, put into the overlay
// the chat model names (the session page's blockable overlay), above the
// page and its blocking middle layer. One per window, registered at its
// start (empty tag).

#include <QPointer>

#include <unordered_map>

#include "ui/models/cm_window.hpp"

class QWidget;

namespace ui {

class WindowContext;

class WidgetChatOverlayHost final : public ChatOverlayHost {
 public:
  explicit WidgetChatOverlayHost(WindowContext& ctx) : ctx_(ctx) {}
  ~WidgetChatOverlayHost() override;

  bool insert(ChatModel& model, QPointF position, QSizeF size) override;
  void remove(ChatModel& model) override;
  // The chat window shown for `model`, if any.
  QWidget* windowOf(const ChatModel& model) const;

 private:
  WindowContext& ctx_;
  std::unordered_map<const ChatModel*, QPointer<QWidget>> windows_;
};

// Registers the widget form unless the window already has one (tests put
// a recording one first).
void attachChatOverlayHost(WindowContext& ctx);

}  // namespace ui
