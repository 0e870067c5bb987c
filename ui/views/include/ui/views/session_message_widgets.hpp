#pragma once
// The widgets of a session's message dialogs: the standard message box, the
// dialogs with a message body and a row of buttons (relay hint, waiting for
// image) and the loading dialog. Start-up registers one per window as its
// `SessionMessageViews`.

#include <QString>

#include <functional>

#include "ui/models/session_messages.hpp"

namespace ui {

class SessionMessageWidgets final : public SessionMessageViews {
 public:
  void msgBox(OverlayDialogManager& manager, const SessionMsgBoxRequest& request) override;
  void choiceDialog(OverlayDialogManager& manager, const SessionChoiceDialog& dialog) override;
  QString showLoading(OverlayDialogManager& manager, const QString& text, std::function<void()> onCancel) override;
};

}  // namespace ui
