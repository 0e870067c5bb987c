#pragma once
// The maker's privacy statement, shown from the installer page and the
// About tab. Its title and text are fixed and not translated.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "bridge/future.hpp"

namespace ui {

class WindowContext;

inline constexpr const char* kPrivacyStatementTitle = "Gizlilik Beyanı";
// The seven paragraphs, separated by one empty line.
QString privacyStatementText();

// The dialog's frame: the title, the scrolling selectable text and the
// "Kapat" button; Escape and the button run `close`, Enter does nothing.
QWidget* buildPrivacyStatement(WindowContext& ctx, std::function<void()> close, QWidget* parent = nullptr);

// Shows the statement in the window-global session object's dialog manager
// (an untagged dialog); the future settles when it is closed.
bridge::Future<std::optional<bool>> qorGizlilikGoster(WindowContext& ctx);

}  // namespace ui
