#pragma once
// The Security tab: the lock card while locked, then the sections
// "Permissions", "Password" and "Security" in one scrolling column. Every
// redraw reads the options anew; the password settings come from the
// window-global `ServerModel`. On an installed program the tab starts
// locked and stays unlocked, once unlocked, while the settings page lives.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/core/observable.hpp"

class QScrollArea;
class QVBoxLayout;

namespace ui {

class ComboBox;
class PreventMouseKey;
class ServerModel;
class WindowContext;

namespace settings {

class LockCard;
class SafetyPasswordRows;

// The three access modes, in order; text form "_AccessMode.custom" …
enum class AccessMode { custom, full, view };
QString accessModeText(AccessMode mode);
// "full" and "view" are theirs; any other text is custom.
AccessMode accessModeOf(const QString& stored);

// What a drop-down that stays was last set to, and the row it then showed.
struct ComboSet {
  QString key;
  bool enabled = false;
  int row = -1;
};

class Safety final : public QWidget {
 public:
  explicit Safety(WindowContext& ctx, QWidget* parent = nullptr);
  ~Safety() override;

  bool locked() const { return locked_; }
  // The unlock action of the lock card: clears the flag and redraws.
  void unlock();
  // Draws the whole tab again from the stored options.
  void redraw();

  LockCard* lockCard() const { return lock_; }
  // The content below the lock card (blocked while locked).
  QWidget* content() const;

  // Builders of the "Security" card and its PIN row, drawn afresh on every
  // redraw.
  QWidget* more();
  QWidget* unlockPin();
  // Redraws the tab while it lives: the rows that show or hide a part ask for it.
  std::function<void()> redrawAction();

 private:
  bool enabled() const { return !locked_; }
  ServerModel* serverModel() const;
  // The cards that stay, made once.
  QWidget* permissionsCard();
  QWidget* passwordCard();
  void drawPermissions();
  // While locked, takes the focus of views drawn since blocking began.
  void reblock();

  WindowContext& ctx_;
  bool locked_;
  QScrollArea* scroll_ = nullptr;
  LockCard* lock_ = nullptr;
  PreventMouseKey* content_ = nullptr;
  ComboBox* accessCombo_ = nullptr;
  std::optional<ComboSet> accessSet_;
  QVBoxLayout* permissionColumn_ = nullptr;
  QWidget* permissionRows_ = nullptr;
  SafetyPasswordRows* passwordRows_ = nullptr;
  QVBoxLayout* restColumn_ = nullptr;
  QWidget* rest_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace settings
}  // namespace ui
