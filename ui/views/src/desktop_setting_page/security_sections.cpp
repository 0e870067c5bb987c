/*
 * Builds the Security tab's larger sections: switches with a number field beneath, the button for
 * changing the ID, and the two-factor group. Sections read their options through the bridge while
 * being built and do not re-read them, so after a change the caller's redraw has to build them
 * anew. The ID button is the exception: it follows the server model through a subscription that
 * ends with the button. Confirmations and the model are both reached through the FFI object
 * registered under the empty name, which may be absent.
 */
#include "ui/views/desktop_setting_page/security_sections.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/security_settings.hpp"
#include "ui/models/server_model.hpp"
#include "ui/views/desktop_setting_page/security_dialogs.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"

namespace ui::settings {
namespace {

// The two-factor rows show their tips after this rest of the pointer.
constexpr int64_t kRowTipDelayMs = 300;

// Returns the box and hands its layout back through `layout`. The layout belongs to the box, and
// the box to `parent` if there is one, otherwise to the caller.
QWidget* plainColumn(const char* name, QWidget* parent, QVBoxLayout** layout) {
  auto* box = new QWidget(parent);
  box->setObjectName(QString::fromLatin1(name));
  *layout = new QVBoxLayout(box);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(4);
  return box;
}

// Describes one switch and its number as two separate options: `switchKey` holds on or off,
// `numberKey` the value. `hint` is passed to the field as its hint and is not written to the
// option here.
struct SwitchWithNumber {
  const char* name;
  const char* label;
  const char* switchKey;
  const char* rowLabel;
  const char* numberKey;
  const char* hint;
};

// A switch and, below it while the switch reads on, its number row.
QWidget* switchWithNumber(WindowContext& ctx, bool enabled, std::function<void()> redraw,
                          const SwitchWithNumber& s, QWidget* parent) {
  QVBoxLayout* col = nullptr;
  QWidget* box = plainColumn(s.name, parent, &col);
  const QString switchKey = QString::fromLatin1(s.switchKey);
  const QString numberKey = QString::fromLatin1(s.numberKey);
  const bridge::Outcome<QString> stored = ctx.bridge().mainGetOptionSync(switchKey);
  // A failed read is treated as an empty value, and option2bool decides what that means for this
  // key.
  const bool on = option2bool(switchKey, stored.ok() ? stored.value() : QString());
  const bridge::Outcome<bool> fixed = isOptionFixed(ctx, numberKey);
  // The field needs the switch on, the tab unlocked and the number not fixed. With the switch on
  // and the tab locked, the row is visible but its field is disabled.
  const bool fieldEnabled = on && enabled && !(fixed.ok() && fixed.value());
  auto row = std::make_shared<NumberRow>(ctx, numberKey);
  auto* sub = new SubLabeledWidget(ctx, QString::fromLatin1(s.rowLabel),
                                   numberRowField(ctx, row, fieldEnabled, QString::fromLatin1(s.hint)),
                                   fieldEnabled, box);
  sub->setObjectName(QStringLiteral("numberSubRow"));
  sub->setVisible(on);
  QPointer<QWidget> subView(sub);
  OptionCheckParams params;
  // Only switching off is handled here. A row built while the switch was off has a disabled field,
  // so showing it would not be enough; switching on waits for the redraw to build an enabled one.
  params.update = [subView, redraw](bool now) {
    // Off hides the row at once; the redraw reads everything anew.
    if (subView && !now) subView->setVisible(false);
    if (redraw) redraw();
  };
  col->addWidget(
      new OptionCheckBox(ctx, QString::fromLatin1(s.label), switchKey, enabled, std::move(params), box));
  col->addWidget(sub);
  return box;
}

// Returns a borrowed pointer, or null when no FFI is registered, so callers must test it.
OverlayDialogManager* dialogsOf(WindowContext& ctx) {
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  return global == nullptr ? nullptr : &global->dialogManager();
}

// A check box row whose box and whole row ask for the opposite state.
class ToggleRow final : public QWidget {
 public:
  ToggleRow(WindowContext& ctx, const char* name, const char* label, bool value, bool enabled, int indent,
            std::function<void(bool)> onWanted, QWidget* parent)
      : QWidget(parent), value_(value), enabled_(enabled), onWanted_(std::move(onWanted)) {
    setObjectName(QString::fromLatin1(name));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(indent, 0, 0, 0);
    box_ = new QCheckBox(this);
    box_->setObjectName(QStringLiteral("toggleBox"));
    box_->setChecked(value);
    box_->setEnabled(enabled);
    line->addWidget(box_);
    label_ = new QLabel(translate(ctx, QString::fromLatin1(label)), this);
    label_->setTextFormat(Qt::PlainText);
    paintSettingsLabel(label_, enabled);
    line->addWidget(label_);
    line->addStretch();
    // The box has already flipped when clicked fires. With value_ true, the click unticks it, this
    // handler ticks it again, and want() then asks for false. setChecked does not emit clicked, so
    // the handler does not call itself.
    connect(box_, &QCheckBox::clicked, this, [this](bool) {
      box_->setChecked(value_);  // the state follows the outcome, not the click
      want();
    });
  }
  QCheckBox* checkBox() const { return box_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) want();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  void want() {
    // The row widget itself is not disabled when locked, so releases on it still arrive here and
    // enabled_ is what stops them.
    if (enabled_ && onWanted_) onWanted_(!value_);
  }

  // The state at build time. It is not updated afterwards, so showing a new state takes a new row.
  bool value_;
  bool enabled_;
  std::function<void(bool)> onWanted_;
  QCheckBox* box_ = nullptr;
  QLabel* label_ = nullptr;
};

// A failed call counts as false, so a feature whose state cannot be read is shown as off.
bool syncFlag(const bridge::Outcome<bool>& r) { return r.ok() && r.value(); }

}  // namespace

QWidget* directIp(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent) {
  static constexpr SwitchWithNumber spec{"directIp", "Enable direct IP access", "direct-server",
                                         "Port",     "direct-access-port",      "21118"};
  return switchWithNumber(ctx, enabled, std::move(redraw), spec, parent);
}

QWidget* autoDisconnect(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent) {
  static constexpr SwitchWithNumber spec{"autoDisconnect",          "auto_disconnect_option_tip",
                                         "allow-auto-disconnect",   "Timeout in minutes",
                                         "auto-disconnect-timeout", "10"};
  return switchWithNumber(ctx, enabled, std::move(redraw), spec, parent);
}

QWidget* changeId(WindowContext& ctx, bool enabled, QWidget* parent) {
  WindowContext* c = &ctx;
  auto* button = new Button(
      ctx, QStringLiteral("Change ID"), [c] { changeIdDialog(*c); }, {}, parent);
  button->setObjectName(QStringLiteral("changeIdButton"));
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  std::shared_ptr<ServerModel> model = global != nullptr ? global->serverModel : nullptr;
  QPointer<QPushButton> pushView(button->button());
  // The listener is stored in the model's own notifier; a shared pointer in it would make the
  // model keep itself alive.
  std::weak_ptr<ServerModel> weak = model;
  auto sync = [pushView, weak, enabled] {
    auto m = weak.lock();
    // A status of zero or below keeps the button disabled, as does a locked tab or a model that no
    // longer exists.
    if (pushView) pushView->setEnabled(enabled && m && m->connectStatus > 0);
  };
  // Sets the first state, since the listener runs only on later notifications. Without a model the
  // button stays disabled.
  sync();
  if (model) {
    // The subscription has to outlive this function. The destroyed handler holds it and resets it,
    // so the model stops calling `sync` once the button is gone.
    auto sub = std::make_shared<Subscription>(model->notifier.listen(sync));
    QObject::connect(button, &QObject::destroyed, [sub] { sub->reset(); });
  }
  return button;
}

QWidget* tfa(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent) {
  QVBoxLayout* col = nullptr;
  QWidget* box = plainColumn("tfaSection", parent, &col);
  WindowContext* c = &ctx;
  const bool twoFactorOn = syncFlag(ctx.bridge().mainHasValid2FaSync());
  col->addWidget(new ToggleRow(
      ctx, "tfaRow", "enable-2fa-title", twoFactorOn, enabled, 10,
      [c, redraw](bool wanted) {
        // The same call serves both directions. Turning on runs it at once, while turning off runs
        // it only after the confirmation; with no dialog manager, turning off does nothing.
        auto change = [c, redraw] { change2fa(*c, redraw); };
        if (wanted) {
          change();
        } else if (OverlayDialogManager* m = dialogsOf(*c)) {
          commonConfirmDialog(*m, translate(*c, QStringLiteral("cancel-2fa-confirm-tip")), change);
        }
      },
      box));
  // The bot and trusted-device rows exist only while two-factor is on, so a change to it shows
  // here only after a redraw.
  if (!twoFactorOn) return box;

  const bool botOn = syncFlag(ctx.bridge().mainHasValidBotSync());
  // Indented 30 against the 10 of the two-factor row, which places it visually beneath that row.
  auto* bot = new ToggleRow(
      ctx, "botRow", "Telegram bot", botOn, enabled, 30,
      [c, redraw](bool wanted) {
        auto change = [c, redraw] { changeBot(*c, redraw); };
        if (wanted) {
          change();
        } else if (OverlayDialogManager* m = dialogsOf(*c)) {
          commonConfirmDialog(*m, translate(*c, QStringLiteral("cancel-bot-confirm-tip")), change);
        }
      },
      box);
  setHoverTip(ctx, bot, translate(ctx, QStringLiteral("enable-bot-tip")), kRowTipDelayMs);
  col->addWidget(bot);

  auto* trusted = new QWidget(box);
  trusted->setObjectName(QStringLiteral("trustedRow"));
  auto* line = new QHBoxLayout(trusted);
  line->setContentsMargins(0, 0, 0, 0);
  OptionCheckParams params;
  // The manage button below is created or left out at build time, so toggling the option needs a
  // full redraw to add or remove it.
  params.update = [redraw](bool) {
    if (redraw) redraw();
  };
  auto* option =
      new OptionCheckBox(ctx, QStringLiteral("Enable trusted devices"),
                         QStringLiteral("enable-trusted-devices"), enabled, std::move(params), trusted);
  setHoverTip(ctx, option, translate(ctx, QStringLiteral("enable-trusted-devices-tip")), kRowTipDelayMs);
  line->addWidget(option);
  const bridge::Outcome<QString> stored =
      ctx.bridge().mainGetOptionSync(QStringLiteral("enable-trusted-devices"));
  if (option2bool(QStringLiteral("enable-trusted-devices"), stored.ok() ? stored.value() : QString())) {
    auto* manage = new Button(
        ctx, QStringLiteral("Manage trusted devices"), [c] { manageTrustedDeviceDialog(*c); },
        ButtonOptions{.enabled = enabled}, trusted);
    manage->setObjectName(QStringLiteral("manageTrustedDevices"));
    line->addWidget(manage);
  }
  line->addStretch();
  col->addWidget(trusted);
  return box;
}

}  // namespace ui::settings
