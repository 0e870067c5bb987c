/*
 * Builds the security settings page: a lock card, then permissions, password, 2FA, ID and further
 * security cards under a blocker that stops input while the page is locked. The constructor makes
 * the lasting parts once, and redraw() fills in the rest from the stored options. The password
 * section also listens to the shared server model and rebuilds its rows on each notification,
 * without waiting for the tab. Since new views can appear under an active blocker, both paths end
 * by calling reblock(). Writes run as coroutines or futures that may outlive the page, so their
 * callbacks hold weak references and check them before use.
 */
#include "ui/views/desktop_setting_page/safety_tab.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/views/desktop_setting_page/security_rows.hpp"
#include "ui/views/desktop_setting_page/security_sections.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/desktop_setting_page/setting_page_view.hpp"
#include "ui/views/desktop_setting_page/unlock_pin_views.hpp"
#include "ui/views/password_dialog.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/shared_views.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kSafetyLog{"ui::views::settings"};

const QString kUsePermanent = QStringLiteral("use-permanent-password");
const QString kUseTemporary = QStringLiteral("use-temporary-password");
const QString kUseBoth = QStringLiteral("use-both-passwords");

// Logs a failed read under the name in `what` and counts it as false, which its callers take as
// "not installed" or "not fixed".
bool safetyFlag(const bridge::Outcome<bool>& r, const char* what) {
  if (!r) ZLOG_DEBUG(kSafetyLog, "{}: {}", what, r.error().toString().toStdString());
  return r && r.value();
}

bool safetyInstalled(WindowContext& ctx) {
  return safetyFlag(ctx.bridge().mainIsInstalled(), "main_is_installed");
}

// A fixed option cannot be changed by the user, so callers disable the control that belongs to it.
bool safetyFixed(WindowContext& ctx, const char* key) {
  return safetyFlag(isOptionFixed(ctx, QString::fromLatin1(key)), "main_is_option_fixed");
}

struct PermissionRow {
  const char* label;
  const char* key;
};
// Rows appear in this order. The size must follow the list: more entries than 9 do not compile,
// while fewer leave null pointers at the end, which would be drawn as rows without label or key.
constexpr std::array<PermissionRow, 9> kPermissionRows{{
    {"Enable keyboard/mouse", "enable-keyboard"},
    {"Enable clipboard", "enable-clipboard"},
    {"Enable file transfer", "enable-file-transfer"},
    {"Enable audio", "enable-audio"},
    {"Enable terminal", "enable-terminal"},
    {"Enable TCP tunneling", "enable-tunnel"},
    {"Enable remote restart", "enable-remote-restart"},
    {"Enable recording session", "enable-record-session"},
    {"Enable remote configuration modification", "allow-remote-config-modification"},
}};

// `key` is the access mode that was picked in the drop-down. It is taken by value, as a
// coroutine's reference parameters could dangle once it suspends.
Task<void> safetyWriteAccessMode(WindowContext& ctx, QString key, std::weak_ptr<bool> alive,
                                 QPointer<Safety> tab) {
  auto r = co_await ctx.bridge().mainSetOption(QStringLiteral("access-mode"), key);
  if (!r) ZLOG_DEBUG(kSafetyLog, "main_set_option access-mode: {}", r.error().toString().toStdString());
  // The tab may have been destroyed during the await. While it lives it is redrawn even after a
  // failed write, which puts the drop-down back to the stored mode.
  if (alive.expired() || !tab) co_return;
  tab->redraw();
}

// The shared_ptr is held by the coroutine, so the model stays alive across both awaits. The model
// is refreshed whether or not the change was stored.
Task<void> safetySetMethod(std::shared_ptr<ServerModel> model, QString method) {
  auto set = co_await model->setVerificationMethod(method);
  if (!set) ZLOG_DEBUG(kSafetyLog, "verification-method: {}", set.error().toString().toStdString());
  auto updated = co_await model->updatePasswordModel();
  static_cast<void>(updated);
}

// Picking the permanent password asks for one first when none is stored; the other methods are set
// straight away. For example, "use-both-passwords" skips the whole check and goes to the last
// line.
Task<void> safetyChooseMethod(WindowContext& ctx, std::shared_ptr<ServerModel> model, QString method) {
  if (method == kUsePermanent) {
    auto set = co_await ctx.bridge().mainGetCommon(QStringLiteral("permanent-password-set"));
    // A failed read counts as "not stored" and so opens the dialog. Where changing the password is
    // disabled the dialog is skipped and the method is set as it is.
    const bool stored = set && set.value() == QStringLiteral("true");
    if (!stored && !isChangePermanentPasswordDisabled(ctx)) {
      // The method changes only once a non-empty password was stored.
      WindowContext* c = &ctx;
      // The dialog can stay open longer than the model lives, so its callback holds the model
      // weakly and does nothing once it is gone.
      std::weak_ptr<ServerModel> weak = model;
      setPasswordDialog(ctx, [c, weak, method] {
        if (auto m = weak.lock()) spawn(*c, "setVerificationMethod", safetySetMethod(m, method));
      });
      co_return;
    }
  }
  co_await safetySetMethod(std::move(model), std::move(method));
}

// Works like safetySetMethod: a failed write is only logged, and the refresh afterwards runs in
// both cases.
Task<void> safetySetLength(std::shared_ptr<ServerModel> model, QString length) {
  auto set = co_await model->setTemporaryPasswordLength(length);
  if (!set) ZLOG_DEBUG(kSafetyLog, "temporary-password-length: {}", set.error().toString().toStdString());
  auto updated = co_await model->updatePasswordModel();
  static_cast<void>(updated);
}

// The numeric one-time password row: a box and its label, indented to the
// radios' text; a click anywhere on it switches the option.
class SafetyNumericRow final : public QWidget {
 public:
  // An empty `onSwitch` means the row cannot be changed: the box is disabled and the label is
  // painted that way too.
  SafetyNumericRow(WindowContext& ctx, bool value, std::function<void()> onSwitch, QWidget* parent)
      : QWidget(parent), onSwitch_(std::move(onSwitch)) {
    setObjectName(QStringLiteral("numericOneTimePassword"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(38, 0, 0, 0);
    row->setSpacing(4);
    box_ = new QCheckBox(this);
    box_->setChecked(value);
    box_->setEnabled(static_cast<bool>(onSwitch_));
    row->addWidget(box_);
    auto* label = new QLabel(translate(ctx, QStringLiteral("Numeric one-time password")), this);
    label->setTextFormat(Qt::PlainText);
    paintSettingsLabel(label, static_cast<bool>(onSwitch_));
    row->addWidget(label, 1);
    QObject::connect(box_, &QCheckBox::clicked, this, [this] {
      {
        // By the time clicked arrives, Qt has already toggled the box. An unticked box is ticked
        // by the click and set back to unticked here, so that it never shows a value the model has
        // not taken. The blocker keeps this correction from sending toggled signals.
        const QSignalBlocker quiet(box_);
        box_->setChecked(!box_->isChecked());  // follows the model's next refresh
      }
      if (onSwitch_) onSwitch_();
    });
  }

 protected:
  // QWidget ignores presses by default, which would pass them on to the parent. Accepting the
  // press is what brings the matching release to this row.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Counts as a click only if the left button is let go inside the row, so dragging off it
    // cancels.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSwitch_)
      onSwitch_();
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onSwitch_;
  QCheckBox* box_;
};

// Sets a drop-down that stays to `key` and `enabled`, unless it was set
// to them last and still shows that (a choice the store refused does not
// count): setting it restyles it and its list.
void setCombo(ComboBox* combo, std::optional<ComboSet>& last, const QString& key, bool enabled) {
  // All four parts must match. If the user picks another row and the store refuses it, key and
  // enabled are as before but shownRow() differs, so the list is rebuilt and goes back.
  if (last && last->key == key && last->enabled == enabled && last->row == combo->model().shownRow()) return;
  combo->rebuild(key, enabled);
  // The row is read after the rebuild, since the rebuild decides which one is shown.
  last = ComboSet{key, enabled, combo->model().shownRow()};
}

}  // namespace

// The "Password" section: the approve drop-down, which stays and is set
// afresh, and the rows below it, drawn again on every notification of the
// server model and on every redraw of the tab.
class SafetyPasswordRows final : public QWidget {
 public:
  SafetyPasswordRows(WindowContext& ctx, std::shared_ptr<ServerModel> model, bool enabled, QWidget* parent)
      : QWidget(parent), ctx_(ctx), model_(std::move(model)), enabled_(enabled) {
    setObjectName(QStringLiteral("passwordRows"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    const bool custom = ctx.isCustomClient();
    // Keys and approveValues below are matched by position, so both lists must keep the same order
    // and length.
    approveKeys_ = QStringList{QStringLiteral("password"), QStringLiteral("click"),
                               custom ? QStringLiteral("password-click") : QString()};
    const QStringList approveValues{translate(ctx, QStringLiteral("Accept sessions via password")),
                                    translate(ctx, QStringLiteral("Accept sessions via click")),
                                    translate(ctx, QStringLiteral("Accept sessions via both"))};
    std::weak_ptr<ServerModel> weak = model_;
    WindowContext* c = &ctx;
    // Created disabled; the first build() finds approveSet_ empty and therefore sets both the key
    // and the enabled state.
    combo_ = new ComboBox(
        ctx, approveKeys_, approveValues, approveShown(),
        [c, weak](const QString& key) {
          if (auto m = weak.lock()) {
            // The reply is only logged. The rows below change when the model notifies, not from
            // here.
            m->setApproveMode(key).then(&c->tasks(), [](const bridge::Outcome<void>& r) {
              if (!r) ZLOG_DEBUG(kSafetyLog, "approve-mode: {}", r.error().toString().toStdString());
            });
          }
        },
        false, this);
    combo_->setObjectName(QStringLiteral("approveMode"));
    column_->addWidget(combo_);
    // The owner draws the rows first (`redraw`).
    sub_ = model_->notifier.listen([this] { build(); });
  }

  // The tab's lock changed or the tab is redrawn: everything is read anew.
  void redraw(bool enabled) {
    enabled_ = enabled;
    build();
  }
  // Runs after each drawing of the rows.
  void setOnBuilt(std::function<void()> fn) { onBuilt_ = std::move(fn); }

 private:
  // A stored mode that is not among the keys is shown as the default one, so the drop-down is not
  // asked for a key it does not have.
  QString approveShown() const {
    return approveKeys_.contains(model_->approveMode) ? model_->approveMode : defaultOptionApproveMode(ctx_);
  }

  void build() {
    WindowContext& ctx = ctx_;
    // The drop-down is set in place and not recreated, as the choice that led to this drawing may
    // have come from it.
    setCombo(combo_, approveSet_, approveShown(), enabled_ && !safetyFixed(ctx, "approve-mode"));
    if (rows_ != nullptr) {
      column_->removeWidget(rows_);
      // Deletion waits for the event loop because a click on one of these rows may have led here.
      // Until then the old rows would still be visible, so they are hidden at once.
      rows_->hide();
      rows_->deleteLater();
      rows_ = nullptr;
    }
    // Accepting by click alone needs no password, so in that mode the section ends at the
    // drop-down and rows_ stays null.
    if (model_->approveMode != QStringLiteral("click")) {
      rows_ = new QWidget();
      rows_->setObjectName(QStringLiteral("passwordMethodRows"));
      auto* rowsColumn = new QVBoxLayout(rows_);
      rowsColumn->setContentsMargins(0, 0, 0, 0);
      rowsColumn->setSpacing(0);
      buildRows(rows_, rowsColumn);
      column_->addWidget(rows_);
      // A child added to a parent that is already visible starts hidden in Qt, so it has to be
      // shown explicitly.
      rows_->show();
    }
    // Needed here and not just in the tab's redraw, because a model notification also creates new
    // rows while the tab may be locked.
    if (onBuilt_) onBuilt_();
  }

  void buildRows(QWidget* host, QVBoxLayout* column) {
    WindowContext& ctx = ctx_;
    const QString method = model_->verificationMethod();
    // Each half is switched off only by the opposite method: "use-temporary-password" gives true
    // and false, "use-permanent-password" false and true, and "use-both-passwords" leaves both
    // true.
    const bool tmpEnabled = method != kUsePermanent;
    const bool permEnabled = method != kUseTemporary;
    std::weak_ptr<ServerModel> weak = model_;
    WindowContext* c = &ctx;

    // Stays empty while the tab is locked, which leaves the radios with nothing to call.
    std::function<void(QString)> choose;
    if (enabled_) {
      choose = [c, weak](QString m) {
        if (auto model = weak.lock()) spawn(*c, "chooseVerificationMethod", safetyChooseMethod(*c, model, m));
      };
    }
    auto methodRadio = [&](const QString& key, const char* label) {
      Radio* r = radio<QString>(ctx, key, method, QString::fromLatin1(label), choose, host);
      r->setObjectName(key);
      column->addWidget(r);
    };
    methodRadio(kUseTemporary, "Use one-time password");

    auto* lengths = new QWidget();
    auto* lengthRow = new QHBoxLayout(lengths);
    lengthRow->setContentsMargins(0, 0, 0, 0);
    // The length matters only when one-time passwords are in use, so it needs both the method and
    // an unlocked tab.
    const bool lengthEnabled = tmpEnabled && enabled_;
    std::function<void(QString)> setLength;
    if (lengthEnabled) {
      setLength = [c, weak](QString digits) {
        if (auto model = weak.lock()) spawn(*c, "setTemporaryPasswordLength", safetySetLength(model, digits));
      };
    }
    // The same text is the stored value and the label, and it ends the object name, giving
    // length6, length8 and length10.
    for (const char* digits : {"6", "8", "10"}) {
      const QString d = QString::fromLatin1(digits);
      Radio* r = radio<QString>(ctx, d, model_->temporaryPasswordLength(), d, setLength, lengths);
      r->setObjectName(QStringLiteral("length") + d);
      lengthRow->addWidget(r);
    }
    auto* lengthSub =
        new SubLabeledWidget(ctx, QStringLiteral("One-time password length"), lengths, lengthEnabled, host);
    lengthSub->setObjectName(QStringLiteral("passwordLength"));
    column->addWidget(lengthSub);

    std::function<void()> switchNumeric;
    // Three conditions must hold: the option is not fixed, one-time passwords are in use and the
    // tab is unlocked. Otherwise the function stays empty and SafetyNumericRow draws itself
    // disabled.
    if (!safetyFixed(ctx, "allow-numeric-one-time-password") && tmpEnabled && enabled_) {
      switchNumeric = [c, weak] {
        if (auto m = weak.lock()) {
          m->switchAllowNumericOneTimePassword().then(&c->tasks(), [](const bridge::Outcome<void>& r) {
            if (!r)
              ZLOG_DEBUG(kSafetyLog, "allow-numeric-one-time-password: {}",
                         r.error().toString().toStdString());
          });
        }
      };
    }
    column->addWidget(new SafetyNumericRow(ctx, model_->allowNumericOneTimePassword, switchNumeric, host));

    methodRadio(kUsePermanent, "Use permanent password");
    // The button is left out where changing the password is disabled, and greyed while the method
    // is one-time only or the tab is locked.
    if (!isChangePermanentPasswordDisabled(ctx))
      column->addWidget(new SubButton(ctx, permEnabled && enabled_, host));
    methodRadio(kUseBoth, "Use both passwords");
  }

  WindowContext& ctx_;
  std::shared_ptr<ServerModel> model_;
  bool enabled_;
  QStringList approveKeys_;
  QVBoxLayout* column_;
  ComboBox* combo_;
  std::optional<ComboSet> approveSet_;
  QWidget* rows_ = nullptr;
  std::function<void()> onBuilt_;
  // Declared last so that it is destroyed first, before the members that build() uses.
  Subscription sub_;
};

namespace {

// Puts `next` in `current`'s place in `column` (at the end when there is
// none); the old view goes with its views once the event that asked for
// the drawing is over (it may be the sender).
void safetyReplace(QVBoxLayout* column, QWidget*& current, QWidget* next) {
  // A negative index makes insertWidget append, which covers the first drawing.
  int at = -1;
  if (current != nullptr) {
    // The place has to be read before the removal, after which indexOf would return -1 and the new
    // view would move to the end.
    at = column->indexOf(current);
    column->removeWidget(current);
    current->hide();
    current->deleteLater();
  }
  next->setParent(column->parentWidget());
  column->insertWidget(at, next);
  next->show();
  current = next;
}

}  // namespace

// The final return is reached only by a value outside the enum.
QString accessModeText(AccessMode mode) {
  switch (mode) {
    case AccessMode::custom:
      return QStringLiteral("_AccessMode.custom");
    case AccessMode::full:
      return QStringLiteral("_AccessMode.full");
    case AccessMode::view:
      return QStringLiteral("_AccessMode.view");
  }
  return QString();
}

// Anything but "full" and "view" is custom, including an empty text, which is also what
// drawPermissions() passes when the read fails.
AccessMode accessModeOf(const QString& stored) {
  if (stored == QStringLiteral("full")) return AccessMode::full;
  if (stored == QStringLiteral("view")) return AccessMode::view;
  return AccessMode::custom;
}

// An installed copy starts locked, any other starts unlocked.
Safety::Safety(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), locked_(safetyInstalled(ctx)) {
  setObjectName(QStringLiteral("settingPage_safety"));
  scroll_ = addPageScrollArea(this);
  // What a redraw does not change stays: the lock card, the cards of the
  // two drop-downs and the drop-downs themselves, which are set afresh.
  // Only the rows are drawn again: every view made, moved into the scroll
  // area or deleted costs its share of styling, layout and painting.
  auto* frame = new QWidget();
  frame->setObjectName(QStringLiteral("safetyBody"));
  auto* frameColumn = new QVBoxLayout(frame);
  frameColumn->setContentsMargins(0, 0, 0, 24);
  frameColumn->setSpacing(0);
  QPointer<Safety> self(this);
  lock_ = new LockCard(
      ctx_, QStringLiteral("Unlock Security Settings"),
      [self] {
        if (self) self->unlock();
      },
      frame);
  frameColumn->addWidget(lock_);

  auto* inner = new QWidget();
  auto* sections = new QVBoxLayout(inner);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(0);
  sections->addWidget(permissionsCard());
  // There is no password card when no server model is found; passwordRows_ then stays null and
  // redraw() skips it.
  if (QWidget* p = passwordCard()) sections->addWidget(p);
  // A lasting holder for the cards that are recreated. It keeps their place in the column while
  // redraw() swaps what is inside.
  auto* rest = new QWidget(inner);
  rest->setObjectName(QStringLiteral("safetyRest"));
  restColumn_ = new QVBoxLayout(rest);
  restColumn_->setContentsMargins(0, 0, 0, 0);
  restColumn_->setSpacing(0);
  sections->addWidget(rest);
  content_ = preventMouseKeyBuilder(locked_, inner);
  // The blocker sizes to its content inside the scrolling column.
  auto* fit = new QVBoxLayout(content_);
  fit->setContentsMargins(0, 0, 0, 0);
  fit->addWidget(inner);
  content_->setObjectName(QStringLiteral("safetyContent"));
  frameColumn->addWidget(content_);
  frameColumn->addStretch(1);
  scroll_->setWidget(frame);
  // The first drawing gives the drop-downs their real keys and enabled state; up to here they are
  // disabled. It must come last, since it uses the scroll area, the lock card, the blocker and the
  // columns made above.
  redraw();
}

Safety::~Safety() { *alive_ = false; }

QWidget* Safety::content() const { return content_; }

// Null when no FFI object is registered or it has no server model. The pointer does not own the
// model.
ServerModel* Safety::serverModel() const {
  FFI* global = ctx_.registry().tryFind<FFI>(QString());
  return global == nullptr ? nullptr : global->serverModel.get();
}

// Changes this page object alone and stores nothing, so a page created later on an installed copy
// starts locked again.
void Safety::unlock() {
  locked_ = false;
  redraw();
}

// Draws from top to bottom: lock card, permissions, password rows, then a new set of the remaining
// cards. These are built completely before they replace the old ones.
void Safety::redraw() {
  const int scrolled = scroll_->verticalScrollBar()->value();
  lock_->setVisible(locked_);
  drawPermissions();
  // This ends in reblock() through the built callback, but the cards made below do not exist yet
  // at that point, so the blocking is renewed at the end.
  if (passwordRows_ != nullptr) passwordRows_->redraw(enabled());
  auto* rest = new QWidget();
  auto* column = new QVBoxLayout(rest);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Rows that get redrawAction() can ask for a full redraw themselves when their change affects
  // what else is shown.
  auto* twoFactor = new Card(ctx_, QStringLiteral("2FA"), {tfa(ctx_, enabled(), redrawAction())});
  twoFactor->setObjectName(QStringLiteral("tfaCard"));
  column->addWidget(twoFactor);
  if (!isChangeIdDisabled(ctx_)) {
    auto* id = new Card(ctx_, QStringLiteral("ID"), {changeId(ctx_, enabled())});
    id->setObjectName(QStringLiteral("idCard"));
    column->addWidget(id);
  }
  column->addWidget(more());
  safetyReplace(restColumn_, rest_, rest);
  // When locked, a plain setBlocked(true) would not be enough, as the blocker is already on and
  // has not seen the new cards.
  if (locked_) {
    reblock();
  } else {
    content_->setBlocked(false);
  }
  // Qt limits the value to the scroll bar's current range, so a page that became shorter ends up
  // at its new bottom.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Called at the end of a locked redraw and after each build of the password rows. It does nothing
// when unlocked, or before the constructor has made the blocker.
void Safety::reblock() {
  // The blocker takes the focus of the views there when it starts
  // blocking; views drawn since are taken again.
  if (!locked_ || content_ == nullptr) return;
  content_->setBlocked(false);
  content_->setBlocked(true);
}

// Runs once, from the constructor. It makes the card, the drop-down and an empty column;
// drawPermissions() later sets the drop-down and puts the rows into the column.
QWidget* Safety::permissionsCard() {
  const QStringList keys{defaultOptionAccessMode(ctx_), QStringLiteral("full"), QStringLiteral("view")};
  const QStringList values{translate(ctx_, QStringLiteral("Custom")),
                           translate(ctx_, QStringLiteral("Full Access")),
                           translate(ctx_, QStringLiteral("Screen Share"))};
  WindowContext* c = &ctx_;
  std::weak_ptr<bool> alive = alive_;
  QPointer<Safety> self(this);
  // The key is left empty and the control disabled because the stored mode has not been read yet.
  accessCombo_ = new ComboBox(
      ctx_, keys, values, QString(),
      [c, alive, self](const QString& key) {
        spawn(*c, "accessMode", safetyWriteAccessMode(*c, key, alive, self));
      },
      false);
  accessCombo_->setObjectName(QStringLiteral("accessMode"));
  auto* rows = new QWidget();
  rows->setObjectName(QStringLiteral("permissionRows"));
  permissionColumn_ = new QVBoxLayout(rows);
  permissionColumn_->setContentsMargins(0, 0, 0, 0);
  permissionColumn_->setSpacing(0);
  auto* card = new Card(ctx_, QStringLiteral("Permissions"), {accessCombo_, rows});
  card->setObjectName(QStringLiteral("permissionsCard"));
  return card;
}

void Safety::drawPermissions() {
  auto stored = ctx_.bridge().mainGetOptionSync(QStringLiteral("access-mode"));
  if (!stored)
    ZLOG_DEBUG(kSafetyLog, "main_get_option_sync access-mode: {}", stored.error().toString().toStdString());
  const AccessMode mode = accessModeOf(stored ? stored.value() : QString());
  const QString initial = mode == AccessMode::full   ? QStringLiteral("full")
                          : mode == AccessMode::view ? QStringLiteral("view")
                                                     : QString();
  // The first call always sets the drop-down, later ones only when something differs. A fixed
  // access mode keeps it disabled even after unlocking.
  setCombo(accessCombo_, accessSet_, initial, enabled() && !safetyFixed(ctx_, "access-mode"));
  // Full access hands true to all rows and view hands false, in place of their own stored values.
  // Custom leaves it unset, so each row goes by its own option.
  std::optional<bool> fake;
  if (mode == AccessMode::full) fake = true;
  if (mode == AccessMode::view) fake = false;
  auto* rows = new QWidget();
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  for (const auto& row : kPermissionRows) {
    OptionCheckParams p;
    p.fakeValue = fake;
    column->addWidget(
        new OptionCheckBox(ctx_, QString::fromLatin1(row.label), QString::fromLatin1(row.key), enabled(), p, rows));
  }
  // The column holds one widget with all the rows, so a redraw replaces them together and the card
  // around them stays.
  safetyReplace(permissionColumn_, permissionRows_, rows);
}

// Runs once, from the constructor. A null result tells it to leave the section out.
QWidget* Safety::passwordCard() {
  ServerModel* model = serverModel();
  if (model == nullptr) {
    ZLOG_DEBUG(kSafetyLog, "no server model for the password section");
    return nullptr;
  }
  // Looked up again because serverModel() gives a raw pointer, while the rows need the shared_ptr
  // to keep the model alive. The check above has already shown that the object is there.
  FFI* global = ctx_.registry().tryFind<FFI>(QString());
  passwordRows_ = new SafetyPasswordRows(ctx_, global->serverModel, enabled(), nullptr);
  QPointer<Safety> self(this);
  // The rows can rebuild on a model notification that the tab knows nothing about; this callback
  // lets a locked tab block the new views too.
  passwordRows_->setOnBuilt([self] {
    if (self) self->reblock();
  });
  auto* card = new Card(ctx_, QStringLiteral("Password"), {passwordRows_});
  card->setObjectName(QStringLiteral("passwordCard"));
  return card;
}

// Called on each redraw, so the whole card is new every time and the conditions below are checked
// again.
QWidget* Safety::more() {
  std::vector<QWidget*> rows;
  rows.push_back(shareRdp(ctx_, enabled(), redrawAction()));
  OptionCheckParams reverse;
  // The label denies what the option enables, so the box has to show the opposite of the stored
  // value.
  reverse.reverse = true;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("Deny LAN discovery"),
                                    QStringLiteral("enable-lan-discovery"), enabled(), reverse));
  rows.push_back(directIp(ctx_, enabled(), redrawAction()));
  rows.push_back(whitelist(ctx_, enabled()));
  rows.push_back(idWhitelist(ctx_, enabled()));
  rows.push_back(autoDisconnect(ctx_, enabled(), redrawAction()));
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("keep-awake-during-incoming-sessions-label"),
                                    QStringLiteral("keep-awake-during-incoming-sessions"), enabled()));
  // Read once and used for both rows below. If the read fails, both are left out.
  const bool installed = safetyInstalled(ctx_);
  if (installed) {
    rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("allow-only-conn-window-open-tip"),
                                      QStringLiteral("allow-only-conn-window-open"), enabled()));
  }
  // The PIN belongs to the lock, and only an installed copy starts locked, so the row is offered
  // just there.
  if (installed && !isUnlockPinDisabled(ctx_)) rows.push_back(unlockPin());
  auto* card = new Card(ctx_, QStringLiteral("Security"), rows);
  card->setObjectName(QStringLiteral("securityCard"));
  return card;
}

QWidget* Safety::unlockPin() { return new UnlockPinRow(ctx_, enabled()); }

// The returned function may be kept by a row or dialog that finishes after the tab is gone; the
// QPointer then turns the call into a no-op.
std::function<void()> Safety::redrawAction() {
  QPointer<Safety> self(this);
  return [self] {
    if (self) self->redraw();
  };
}

}  // namespace ui::settings
