#pragma once
// The unlock PIN's views: the Security tab's row, the dialog that sets or
// removes the PIN and the dialog that asks for it to unlock a tab. Both
// dialogs show on the dialog manager of the window-global `FFI`; nothing
// shows while the window has none.

#include <QWidget>

#include <functional>

#include "ui/core/observable.hpp"

class QCheckBox;
class QLabel;

namespace ui {

class WindowContext;

namespace settings {

// "Set PIN": both fields start with `currentPin` (obscured); a stored PIN
// runs `refresh`, then the dialog closes.
void changeUnlockPinDialog(WindowContext& ctx, const QString& currentPin, std::function<void()> refresh);

// The PIN check: each submission goes through the window's
// `UnlockPinCheck`; `success` runs once the right PIN was entered, then the
// dialog closes. OK and Enter are inert while the check refuses.
void checkUnlockPinDialog(WindowContext& ctx, std::function<void()> success);

// "Unlock with PIN": ticked while a PIN is set; while `enabled`, a change of
// the box or a click on the row opens the set dialog with the current PIN.
class UnlockPinRow final : public QWidget {
 public:
  UnlockPinRow(WindowContext& ctx, bool enabled, QWidget* parent = nullptr);
  QCheckBox* checkBox() const { return box_; }
  QLabel* label() const { return label_; }
  // Reads the PIN again into the box.
  void refresh();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void open();

  WindowContext& ctx_;
  bool enabled_;
  Observable<bool> pinSet_{false};
  QCheckBox* box_;
  QLabel* label_;
  Subscription sub_;
};

}  // namespace settings
}  // namespace ui
