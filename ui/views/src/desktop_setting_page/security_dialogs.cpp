/*
 * Builds the dialogs and rows with which a settings page changes whitelists, numbers, the device
 * ID, two-factor login, the bot token and trusted devices. An entry function that takes a
 * WindowContext starts a coroutine where data must be fetched first, then looks up the dialog
 * manager and hands it to the matching show function. That function passes the manager a builder
 * lambda, which makes the widgets around a shared form or table. The form holds the state: widgets
 * push edits into it and listen to its values, and the subscriptions are dropped when the dialog
 * or row is destroyed. A submit that has to be awaited runs in a second coroutine, which on
 * success checks that the dialog still exists before it calls back and closes.
 */
#include "ui/views/desktop_setting_page/security_dialogs.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/dialog_text_controller.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/security_settings.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/theme_style.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kSecurityDialogLog{"ui::views"};
// Upper limit for the dialogs' content, in pixels. column() derives its lower limit from it, 500 -
// 100 = 400, so a change here moves both.
constexpr int kSecurityDialogWidth = 500;

// Makes a wrapping label that shows its text literally: with Qt::PlainText a "<b>" in a
// translation or a device name appears as typed and is not parsed as markup. With points at 0 the
// label keeps the font it inherits. Callers that need one line turn word wrap off afterwards.
QLabel* plainLabel(const QString& text, const char* name, QWidget* parent, qreal points = 0) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (points > 0) {
    QFont f = label->font();
    f.setPointSizeF(points);
    label->setFont(f);
  }
  return label;
}

// A 12 point label whose text can be marked and copied with the mouse, which matters for the
// two-factor secret that has to be carried over to another app.
QLabel* selectableLabel(const QString& text, const char* name, QWidget* parent) {
  QLabel* label = plainLabel(text, name, parent, 12);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Keeps an error text in the theme's error red, light or dark as the
// window it stands on; only the text colour is the label's own.
class ErrorRed final : public QObject {
 public:
  // The label is both parent and target, so the filter is deleted with it and needs no owner of
  // its own. The first apply() colours the label at once, without waiting for a palette event.
  explicit ErrorRed(QLabel* label) : QObject(label), label_(label) {
    label->installEventFilter(this);
    apply();
  }

  // Reacts to the label's own palette changes, which also arrive when a new theme is passed down
  // from the window. Returning false lets the label handle the event as usual. The applying_ test
  // is needed because setPalette() in apply() sends the same event again before it returns.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::PaletteChange && !applying_) apply();
    return false;
  }

 private:
  void apply() {
    // Lightness runs from 0 to 255, so 128 splits it in half: a window colour of lightness 30
    // picks the dark theme's red, one of 240 the light theme's. The label's actual background
    // decides, not a global theme setting.
    const bool dark = label_->palette().color(QPalette::Window).lightness() < 128;
    const QColor red = themePalette(dark ? ThemeMode::dark : ThemeMode::light).color(QPalette::BrightText);
    QPalette p = label_->palette();
    // Stops when the red is already in place, which saves a needless palette change. A resolve
    // mask of 0 means that the label has set no colour itself and merely inherits, so a match in
    // that state is not enough to stop.
    if (p.color(QPalette::Active, QPalette::WindowText) == red && p.resolveMask() != 0) return;
    applying_ = true;
    // The three groups are set alike so that the error keeps its colour when the window loses
    // focus or the label is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      p.setColor(group, QPalette::WindowText, red);
    label_->setPalette(p);
    applying_ = false;
  }

  QLabel* label_;
  // True only while apply() is inside setPalette(), to keep the event filter from calling apply()
  // again.
  bool applying_ = false;
};

// Echoes "•" in a password box; everything else is the application's
// style. (A style sheet would do it too, but a box with its own sheet
// keeps the palette it had when polished and misses a change of theme.)
class BulletEchoStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    // 0x2022 is the Unicode code point of the bullet. Other hints go to the base class, which with
    // no base style given forwards them to the application's style.
    if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// Starts empty and hidden, so it takes no room in the layout until showError() gives it a text.
// The ErrorRed needs no variable because the label owns it.
QLabel* errorLabel(const char* name, QWidget* parent) {
  QLabel* label = plainLabel(QString(), name, parent);
  new ErrorRed(label);
  label->setVisible(false);
  return label;
}

// Ties visibility to the text: an empty string hides the label, so a form clears its error on
// screen by setting it to an empty text.
void showError(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// The thin bar of a running request.
QProgressBar* thinProgress(const char* name, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(name));
  // Equal minimum and maximum make Qt show a moving busy indicator in place of a percentage, as
  // the length of the request is not known.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->setVisible(false);
  return bar;
}

// Makes the content widget of a dialog and hands back its vertical layout through the second
// parameter, which must not be null. The widget belongs to the parent and the layout to the
// widget.
QWidget* column(QWidget* parent, QVBoxLayout** layout) {
  auto* content = new QWidget(parent);
  content->setMinimumWidth(kSecurityDialogWidth - 100);
  content->setMaximumWidth(kSecurityDialogWidth);
  *layout = new QVBoxLayout(content);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(8);
  return content;
}

// Finds the dialog manager of the session object registered under the empty name. It returns null
// when there is no such object, and callers then show no dialog, so the action ends with just a
// debug line in the log.
OverlayDialogManager* globalDialogs(WindowContext& ctx) {
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  if (global == nullptr) {
    ZLOG_DEBUG(kSecurityDialogLog, "no window-global session object for the dialog");
    return nullptr;
  }
  return &global->dialogManager();
}

// ---- Whitelists ----

Task<void> whitelistOk(std::shared_ptr<WhitelistForm> form, QString text, std::function<void()> refresh,
                       std::function<void(std::optional<bool>)> close, QPointer<QWidget> alive) {
  const bool stored = co_await form->submit(std::move(text));
  // A failed store leaves the dialog open, so the user can correct the text. If the dialog went
  // away during the wait, neither refresh nor close is called, even though the list was stored.
  if (!stored || !alive) co_return;
  if (refresh) refresh();
  close(true);
}

// Unlike whitelistOk() this looks at no result: once clear() has finished, the dialog closes with
// true if it is still there.
Task<void> whitelistClear(std::shared_ptr<WhitelistForm> form, std::function<void()> refresh,
                          std::function<void(std::optional<bool>)> close, QPointer<QWidget> alive) {
  co_await form->clear();
  if (!alive) co_return;
  if (refresh) refresh();
  close(true);
}

// Loads the stored list before any dialog exists, so the field can be filled as it is built. The
// manager is looked up after the wait, not before, so that a session object that vanished
// meanwhile is noticed. The context is held by reference and has to outlive the task.
Task<void> loadWhitelist(WindowContext& ctx, WhitelistKind kind, std::function<void()> refresh) {
  std::shared_ptr<WhitelistForm> form = co_await WhitelistForm::load(ctx, kind);
  if (OverlayDialogManager* m = globalDialogs(ctx))
    showWhitelistDialog(*m, std::move(form), std::move(refresh));
}

// ---- Number rows ----

class NumberValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  // Never answers Intermediate: a text is either fine or refused, and QLineEdit drops a keystroke
  // that would make it Invalid. The empty text has to pass, or the user could not delete the last
  // digit to type a new number.
  State validate(QString& input, int&) const override {
    return input.isEmpty() || isPortNumberText(input) ? Acceptable : Invalid;
  }
};

// ---- Change ID ----

struct ChangeIdChips {
  std::vector<QPointer<QLabel>> chips;
};

// Colours one rule chip green when its rule is met and pink when not. The "met" property carries
// the same state in a form other code can read without parsing the style sheet.
void paintChip(QLabel* chip, bool met) {
  chip->setProperty("met", met);
  chip->setStyleSheet(
      met ? QStringLiteral("QLabel { color: #0A9471; background: #D0F7ED; border-radius: 4px; }")
          : QStringLiteral("QLabel { color: #C6569D; background: #F7CDE8; border-radius: 4px; }"));
}

// ---- Two-factor ----

Task<void> verifyTwoFactor(std::shared_ptr<TwoFactorEnableForm> form, QString code,
                           std::function<void()> callback, std::function<void(std::optional<bool>)> close,
                           QPointer<QWidget> alive) {
  const bool ok = co_await form->verify(std::move(code));
  if (!ok || !alive) co_return;
  if (callback) callback();
  close(true);
}

// The callback runs whenever the request has finished, with no look at its outcome, so the caller
// has to read the actual state again and must not take the call as proof that two-factor login is
// off.
Task<void> turnOff2fa(WindowContext& ctx, std::function<void()> callback) {
  co_await turnOffTwoFactor(ctx);
  if (callback) callback();
}

// The form with its secret is generated before the dialog is shown, because the QR image and the
// secret text are drawn from it while the dialog is built.
Task<void> generateAndShow2fa(WindowContext& ctx, std::function<void()> callback) {
  std::shared_ptr<TwoFactorEnableForm> form = co_await TwoFactorEnableForm::generate(ctx);
  if (OverlayDialogManager* m = globalDialogs(ctx))
    showEnable2faDialog(*m, std::move(form), std::move(callback));
}

// Works like turnOff2fa(): the callback means that the request is over, not that it succeeded.
Task<void> turnOffBotTask(WindowContext& ctx, std::function<void()> callback) {
  co_await turnOffBot(ctx);
  if (callback) callback();
}

// Here closeDialog takes no result, since the dialog passes in a wrapper that also empties the
// token field. Calling the manager's own close from here would skip that step.
Task<void> submitBot(std::shared_ptr<BotTokenForm> form, QString token, std::function<void()> callback,
                     std::function<void()> closeDialog, QPointer<QWidget> alive) {
  const bool ok = co_await form->submit(std::move(token));
  if (!ok || !alive) co_return;
  if (callback) callback();
  closeDialog();
}

// ---- Trusted devices ----

Task<void> loadTrustedDevices(WindowContext& ctx) {
  std::vector<TrustedDevice> devices = co_await getTrustedDevices(ctx);
  if (OverlayDialogManager* m = globalDialogs(ctx)) showTrustedDevicesDialog(*m, std::move(devices));
}

// A table cell on one line that gives up width when the table is wider
// than its dialog: the text is cut with an ellipsis, and the whole text is
// its tooltip while cut. `text()` stays the whole text.
class ElidedCell final : public QLabel {
 public:
  ElidedCell(const QString& text, const char* name, int leastWidth, QWidget* parent)
      : QLabel(text, parent), leastWidth_(leastWidth) {
    setObjectName(QString::fromLatin1(name));
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  // Lets the layout squeeze the cell, but never asks for more than the text needs. With leastWidth
  // 60, a text 240 pixels wide reports 60 and one 40 pixels wide reports 40. The preferred size
  // from QLabel is untouched, so the text is whole when there is room.
  QSize minimumSizeHint() const override {
    const QSize full = QLabel::minimumSizeHint();
    return {std::min(full.width(), leastWidth_), full.height()};
  }

 protected:
  // Draws the shortened text itself in place of calling setText(), which would lose the full text
  // and make the cell's size depend on its current width.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&p, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
  }
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Compares the full text with the room inside the margins after each resize. The text is set
    // once at construction and the table makes new cells for new data, so resizing is the moment
    // at which the answer can change.
    const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
    setToolTip(cut ? text() : QString());
  }

 private:
  int leastWidth_;
};

constexpr int kTrustedShortColumn = 120;

// The grid of trusted devices with a tick box per row and one for the whole table. It keeps no
// tick state of its own: a click goes to the shared table, whose change notice rebuilds the grid,
// so the boxes shown follow the table.
class TrustedDevicesTableView final : public QWidget {
 public:
  TrustedDevicesTableView(WindowContext& ctx, std::shared_ptr<TrustedDeviceTable> table, QWidget* parent)
      : QWidget(parent), ctx_(ctx), table_(std::move(table)) {
    setObjectName(QStringLiteral("trustedDevicesTable"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(6);
    // Any change of the devices, the selection or the select-all state redraws the whole grid.
    // Capturing this is possible because the subscriptions are members and end with the widget.
    auto redraw = [this] { rebuild(); };
    subs_.push_back(table_->devices.listen(redraw));
    subs_.push_back(table_->selection.listen(redraw));
    subs_.push_back(table_->selectAll.listen(redraw));
    rebuild();
  }

 private:
  // Empties the grid and fills it anew from the table. Row 0 holds the headings and devices start
  // at row 1; column 0 holds the tick boxes, so data column c lands in grid column c + 1.
  void rebuild() {
    // takeAt(0) shifts the remaining items down, so index 0 is taken until nothing is left. It
    // only detaches the item, which is why the item is deleted here and its widget separately.
    while (QLayoutItem* item = grid_->takeAt(0)) {
      if (QWidget* child = item->widget()) {
        child->hide();
        // A rebuild can start inside the clicked signal of one of these boxes, by way of the
        // table's listeners. Deleting the box at once would destroy the sender while it is still
        // emitting, so the deletion waits for the event loop and hide() removes it from view until
        // then.
        child->deleteLater();
      }
      delete item;
    }
    auto* all = new QCheckBox(this);
    all->setObjectName(QStringLiteral("trustedSelectAll"));
    all->setChecked(table_->selectAll.get());
    std::weak_ptr<TrustedDeviceTable> weak = table_;
    // clicked fires for the user's own action and not for setChecked(), so showing the table's
    // state cannot feed back into the table. The weak pointer keeps the click handler from holding
    // the table alive.
    connect(all, &QCheckBox::clicked, this, [weak](bool ticked) {
      if (auto t = weak.lock()) t->setAllTicked(ticked);
    });
    grid_->addWidget(all, 0, 0);
    const char* heads[] = {"Platform", "ID", "Username", "Days remaining"};
    for (int c = 0; c < 4; ++c) {
      QLabel* head = plainLabel(translate(ctx_, QString::fromLatin1(heads[c])), "trustedHead", this);
      head->setWordWrap(false);
      QFont bold = head->font();
      bold.setBold(true);
      head->setFont(bold);
      grid_->addWidget(head, 0, c + 1);
    }
    // Read once for the whole pass, so that the days remaining in all rows are counted from the
    // same moment.
    const int64_t now = ctx_.clock().wallMs();
    int row = 1;
    for (const TrustedDevice& d : table_->devices.get()) {
      auto* box = new QCheckBox(this);
      box->setObjectName(QStringLiteral("trustedRow"));
      box->setChecked(table_->isSelected(d.hwid));
      // The handler needs its own copy: d refers into the device list, which may have been
      // replaced by the time of the click. Using the device's hwid and not the row number also
      // keeps the click tied to the right device.
      const QByteArray hwid = d.hwid;
      connect(box, &QCheckBox::clicked, this, [weak, hwid](bool ticked) {
        if (auto t = weak.lock()) t->setRowTicked(hwid, ticked);
      });
      grid_->addWidget(box, row, 0);
      const QString cells[] = {d.platform, d.id, d.name, d.daysRemaining(now)};
      for (int c = 0; c < 4; ++c) {
        // The platform and the ID take at most a short column; the name
        // takes what is left; the days are never cut.
        // A ten-digit ID stays whole down to the narrowest table.
        const int least = c == 1 ? 100 : 60;
        QLabel* cell =
            c == 3 ? plainLabel(cells[c], "trustedCell", this) : new ElidedCell(cells[c], "trustedCell", least, this);
        if (c == 3) cell->setWordWrap(false);
        if (c < 2) cell->setMaximumWidth(kTrustedShortColumn);
        grid_->addWidget(cell, row, c + 1);
      }
      ++row;
    }
    grid_->setColumnStretch(4, 1);
  }

  WindowContext& ctx_;
  std::shared_ptr<TrustedDeviceTable> table_;
  QGridLayout* grid_ = nullptr;
  // Declared last, so it is destroyed before the table pointer above it, and no listener can run
  // on a half-destroyed view.
  std::vector<Subscription> subs_;
};

// Holds the table by shared pointer for the whole request, so it survives if the dialog that
// showed it is closed during the wait.
Task<void> deleteTrusted(WindowContext& ctx, std::shared_ptr<TrustedDeviceTable> table) {
  co_await table->deleteSelection(ctx);
}

}  // namespace

// ---- Whitelists ----

void changeWhiteList(WindowContext& ctx, std::function<void()> refresh) {
  // Only starts the work and returns at once. refresh is called later, and only after a list has
  // been stored or cleared with the dialog still open.
  spawn(ctx, "changeWhiteList", loadWhitelist(ctx, WhitelistKind::ip, std::move(refresh)));
}

void changeIdWhiteList(WindowContext& ctx, std::function<void()> refresh) {
  spawn(ctx, "changeIdWhiteList", loadWhitelist(ctx, WhitelistKind::id, std::move(refresh)));
}

// Shows one form for both kinds of list; the kind decides the title and the tips, two for IP
// addresses and three for IDs. The manager's result is dropped because refresh already tells the
// caller about a change.
void showWhitelistDialog(OverlayDialogManager& manager, std::shared_ptr<WhitelistForm> form,
                         std::function<void()> refresh) {
  WindowContext* ctx = &manager.windowContext();
  static_cast<void>(manager.show<bool>([ctx, form, refresh](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    const bool ip = form->kind() == WhitelistKind::ip;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("whitelistDialog"));
    QVBoxLayout* col = nullptr;
    QWidget* content = column(dialog, &col);
    std::vector<const char*> tips{"whitelist_sep"};
    if (ip) {
      tips.push_back("whitelist_cidr_tip");
    } else {
      tips.push_back("id_whitelist_wildcard_tip");
      tips.push_back("id_whitelist_caveat_tip");
    }
    for (const char* tip : tips)
      col->addWidget(plainLabel(translate(*ctx, QString::fromLatin1(tip)), "whitelistTip", content));
    auto* field = new QPlainTextEdit(content);
    field->setObjectName(QStringLiteral("whitelistField"));
    field->setPlainText(form->initialText());
    // A fixed list can be read but not edited. The same test below leaves out Clear and OK, so
    // Cancel is the only button.
    field->setEnabled(!form->fixed());
    field->setMinimumHeight(120);
    col->addWidget(field);
    QLabel* error = errorLabel("whitelistError", content);
    col->addWidget(error);
    QProgressBar* busy = thinProgress("whitelistProgress", content);
    col->addWidget(busy);

    QPointer<QWidget> alive(dialog);
    // Closing with no value stands for a dismissal, while true stands for a stored change. The
    // button and the dialog's cancel action share this handler, so both ways out look the same to
    // the manager.
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("whitelistCancel"));
    std::vector<QWidget*> actions{cancelButton};
    if (!form->fixed()) {
      QPushButton* clear = dialogButton(
          *ctx, QStringLiteral("Clear"),
          [ctx, form, refresh, close, alive] {
            spawn(*ctx, "whitelistClear", whitelistClear(form, refresh, close, alive));
          },
          {.isOutline = true}, dialog);
      clear->setObjectName(QStringLiteral("whitelistClear"));
      // Watches the field without owning it, so the OK handler can tell that the field is gone and
      // do nothing, where a plain pointer would dangle.
      QPointer<QPlainTextEdit> fieldView(field);
      QPushButton* ok = dialogButton(
          *ctx, QStringLiteral("OK"),
          [ctx, form, refresh, close, alive, fieldView] {
            if (!fieldView) return;
            spawn(*ctx, "whitelistOk", whitelistOk(form, fieldView->toPlainText(), refresh, close, alive));
          },
          {}, dialog);
      ok->setObjectName(QStringLiteral("whitelistOk"));
      actions.push_back(clear);
      actions.push_back(ok);
    }
    QPointer<QLabel> errorView(error);
    QPointer<QProgressBar> busyView(busy);
    // Kept in a shared vector so that the handler of the destroyed signal can own and clear it
    // after this builder has returned.
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(form->error.listen([form, errorView, ctx] {
      if (errorView) showError(errorView, translate(*ctx, form->error.get()));
    }));
    subs->push_back(form->inProgress.listen([form, busyView] {
      if (busyView) busyView->setVisible(form->inProgress.get());
    }));
    // The subscriptions go with the dialog.
    QObject::connect(dialog, &QObject::destroyed, [subs] { subs->clear(); });

    CustomAlertDialog::Options o;
    o.title =
        dialogTitle(*ctx, ip ? QStringLiteral("IP Whitelisting") : QStringLiteral("ID whitelisting"), dialog);
    o.content = content;
    o.actions = std::move(actions);
    o.onCancel = cancel;  // no submit key: Enter starts a new line
    o.maxContentWidth = kSecurityDialogWidth;
    dialog->build(std::move(o));
    field->setFocus();
    return dialog;
  }));
}

// ---- Number rows ----

QWidget* numberRowField(WindowContext& ctx, std::shared_ptr<NumberRow> row, bool enabled, const QString& hint,
                        QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("numberRow"));
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(10);
  auto* field = new QLineEdit(box);
  field->setObjectName(QStringLiteral("numberField"));
  field->setText(row->text());
  field->setPlaceholderText(hint);
  field->setValidator(new NumberValidator(field));
  field->setEnabled(enabled);
  field->setFixedWidth(100);
  line->addWidget(field);
  QPushButton* apply = dialogButton(
      ctx, QStringLiteral("Apply"),
      [row] {
        // The result arrives later and nothing on screen depends on it. A failure is only written
        // to the debug log, so the user sees no message.
        row->apply().then([](const bridge::Outcome<void>& r) {
          if (!r) ZLOG_DEBUG(kSecurityDialogLog, "storing the number failed");
        });
      },
      {}, box);
  apply->setObjectName(QStringLiteral("numberApply"));
  line->addWidget(apply);
  line->addStretch();
  QPointer<QPushButton> applyView(apply);
  // Asks the row whether Apply makes sense now. The enabled flag is fixed when the row is built,
  // so a page that changes it has to build the row again.
  auto sync = [row, applyView, enabled] {
    if (applyView) applyView->setEnabled(row->canApply(enabled));
  };
  auto sub = std::make_shared<Subscription>(row->edited.listen(sync));
  QObject::connect(box, &QObject::destroyed, [sub] { sub->reset(); });
  // textEdited reports the user's typing but not setText(), so filling in the stored number does
  // not count as an edit.
  QObject::connect(field, &QLineEdit::textEdited, box, [row](const QString& text) { row->edit(text); });
  // The listener reports later changes only, so the button's first state has to be set by hand.
  sync();
  return box;
}

// ---- Change ID ----

void changeIdDialog(WindowContext& ctx) {
  if (OverlayDialogManager* m = globalDialogs(ctx)) showChangeIdDialog(*m);
}

// The form is made outside the builder so that the handler at the end can reach it too. OK only
// starts the request; success comes back through onChanged, which closes the dialog, and until
// then progress and messages are shown by the listeners.
void showChangeIdDialog(OverlayDialogManager& manager) {
  WindowContext* ctx = &manager.windowContext();
  std::shared_ptr<ChangeIdForm> form = ChangeIdForm::create(*ctx);
  auto closed = manager.show<bool>([ctx, form](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    // The form now holds the dialog's close function. The handler at the end resets it, so a late
    // success cannot call into a dialog that is gone.
    form->onChanged = [close] { close(true); };
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("changeIdDialog"));
    QVBoxLayout* col = nullptr;
    QWidget* content = column(dialog, &col);
    col->addWidget(plainLabel(translate(*ctx, QStringLiteral("id_change_tip")), "changeIdTip", content));
    col->addWidget(plainLabel(translate(*ctx, QStringLiteral("Your new ID")), "changeIdLabel", content));
    auto* fieldRow = new QHBoxLayout;
    auto* field = new QLineEdit(content);
    field->setObjectName(QStringLiteral("changeIdField"));
    field->setMaxLength(kNewIdMaxLength);
    field->setMinimumHeight(32);
    fieldRow->addWidget(field, 1);
    QLabel* counter = plainLabel(form->counterText(), "changeIdCounter", content, 12);
    counter->setWordWrap(false);
    QPalette grey = counter->palette();
    grey.setColor(QPalette::WindowText, QColor(0x9E, 0x9E, 0x9E));
    counter->setPalette(grey);
    fieldRow->addWidget(counter);
    col->addLayout(fieldRow);
    QLabel* message = errorLabel("changeIdMessage", content);
    col->addWidget(message);
    auto* chipBox = new QWidget(content);
    chipBox->setObjectName(QStringLiteral("changeIdRules"));
    auto* chipRow = new QHBoxLayout(chipBox);
    chipRow->setContentsMargins(0, 4, 0, 0);
    chipRow->setSpacing(6);
    std::vector<QPointer<QLabel>> chips;
    // One chip per rule, in the order of form->rules(). paint() matches chips to ruleStates() by
    // index alone, so the two lists must keep the same order.
    for (const auto& rule : form->rules()) {
      QLabel* chip = plainLabel(rule->name(), "changeIdRule", chipBox);
      chip->setWordWrap(false);
      chip->setContentsMargins(8, 2, 8, 2);
      chipRow->addWidget(chip);
      chips.emplace_back(chip);
    }
    chipRow->addStretch();
    col->addWidget(chipBox);
    QProgressBar* busy = thinProgress("changeIdProgress", content);
    col->addWidget(busy);

    QPointer<QLabel> counterView(counter);
    QPointer<QLabel> messageView(message);
    QPointer<QProgressBar> busyView(busy);
    auto paint = [form, counterView, chips] {
      if (counterView) counterView->setText(form->counterText());
      const std::vector<bool> states = form->ruleStates();
      // Stops at the shorter of the two lists: with four chips and three states, the fourth chip
      // keeps its look and nothing is read past the end.
      for (std::size_t i = 0; i < chips.size() && i < states.size(); ++i) {
        if (chips[i]) paintChip(chips[i], states[i]);
      }
    };
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(form->newId.listen(paint));
    subs->push_back(form->message.listen([ctx, form, messageView] {
      if (messageView) showError(messageView, translate(*ctx, form->message.get()));
    }));
    subs->push_back(form->inProgress.listen([form, busyView] {
      if (busyView) busyView->setVisible(form->inProgress.get());
    }));
    QObject::connect(dialog, &QObject::destroyed, [subs] { subs->clear(); });
    // Colours the chips once for the still empty ID, as the listener on newId speaks up only on a
    // change.
    paint();
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [form](const QString& text) { form->edit(text); });

    QPointer<QLineEdit> fieldView(field);
    // Reads the field at the moment of submitting. The OK button and the dialog's submit action
    // share it, so Enter and a click do the same.
    auto submit = [form, fieldView] {
      if (fieldView) form->submit(fieldView->text());
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("changeIdCancel"));
    QPushButton* ok = dialogButton(*ctx, QStringLiteral("OK"), submit, {}, dialog);
    ok->setObjectName(QStringLiteral("changeIdOk"));

    CustomAlertDialog::Options o;
    o.title = dialogTitle(*ctx, QStringLiteral("Change ID"), dialog);
    o.content = content;
    o.actions = {cancelButton, ok};
    o.onSubmit = submit;
    o.onCancel = cancel;
    o.maxContentWidth = kSecurityDialogWidth;
    dialog->build(std::move(o));
    field->setFocus();
    return dialog;
  });
  // However the dialog goes, its poll stops.
  closed.then([form](const bridge::Outcome<std::optional<bool>>&) {
    form->close();
    form->onChanged = nullptr;
  });
}

// ---- Confirmation ----

void commonConfirmDialog(OverlayDialogManager& manager, const QString& content,
                         std::function<void()> onConfirm) {
  WindowContext* ctx = &manager.windowContext();
  static_cast<void>(manager.show<bool>([ctx, content, onConfirm](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("commonConfirmDialog"));
    QLabel* text = plainLabel(content, "confirmText", dialog, 15);
    text->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    text->setMinimumWidth(360);
    auto cancel = [close] { close(std::nullopt); };
    auto ok = [close, onConfirm] {
      // The dialog is closed before the action runs, so a dialog or a long request started by
      // onConfirm does not sit behind the question.
      close(true);
      if (onConfirm) onConfirm();
    };
    QPushButton* cancelButton =
        dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("confirmCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
    okButton->setObjectName(QStringLiteral("confirmOk"));
    CustomAlertDialog::Options o;
    o.content = text;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    o.maxContentWidth = kSecurityDialogWidth;
    dialog->build(std::move(o));
    return dialog;
  }));
}

// ---- Two-factor ----

void change2fa(WindowContext& ctx, std::function<void()> callback) {
  // The outcome is tested before its value is read. A failed query is treated like "not enabled"
  // and leads to the enabling dialog, so a failure never turns two-factor login off.
  const bridge::Outcome<bool> on = ctx.bridge().mainHasValid2FaSync();
  if (on.ok() && on.value()) {
    spawn(ctx, "change2fa", turnOff2fa(ctx, std::move(callback)));
    return;
  }
  spawn(ctx, "change2fa", generateAndShow2fa(ctx, std::move(callback)));
}

void showEnable2faDialog(OverlayDialogManager& manager, std::shared_ptr<TwoFactorEnableForm> form,
                         std::function<void()> callback) {
  WindowContext* ctx = &manager.windowContext();
  // Shared because the text must stay readable for the verify handler after this function has
  // returned; the field itself only gets a reference.
  auto controller = std::make_shared<DialogTextController>();
  static_cast<void>(
      manager.show<bool>([ctx, form, callback, controller](const DialogControl<bool>& d) -> QObject* {
        auto close = d.close;
        auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        dialog->setObjectName(QStringLiteral("enable2faDialog"));
        QVBoxLayout* col = nullptr;
        QWidget* content = column(dialog, &col);
        col->addWidget(
            selectableLabel(translate(*ctx, QStringLiteral("enable-2fa-desc")), "twoFactorDesc", content));
        auto* qr = new QLabel(content);
        qr->setObjectName(QStringLiteral("twoFactorQr"));
        qr->setPixmap(QPixmap::fromImage(twoFactorQrImage(form->setupText())));
        qr->setFixedSize(kQrImageSize, kQrImageSize);
        col->addWidget(qr, 0, Qt::AlignLeft);
        col->addWidget(selectableLabel(form->secret(), "twoFactorSecret", content));

        QPointer<QWidget> alive(dialog);
        // Takes the code from the controller when it runs, not when it is created. It serves both
        // the OK button and the field's readyCallback, so a complete code is sent without a click.
        auto verify = [ctx, form, callback, close, alive, controller] {
          spawn(*ctx, "verify2fa", verifyTwoFactor(form, controller->text(), callback, close, alive));
        };
        auto* code = new Dialog2FaField(
            *ctx, *controller, [form] { form->codeChanged(); },
            Dialog2FaField::Options{.title = translate(*ctx, QStringLiteral("Verification code")),
                                    .errorText = form->error.get(),
                                    .readyCallback = verify},
            content);
        col->addWidget(code);

        auto cancel = [close] { close(std::nullopt); };
        QPushButton* cancelButton =
            dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
        cancelButton->setObjectName(QStringLiteral("twoFactorCancel"));
        QPushButton* ok = dialogButton(*ctx, QStringLiteral("OK"), verify, {}, dialog);
        ok->setObjectName(QStringLiteral("twoFactorOk"));

        QPointer<Dialog2FaField> codeView(code);
        QPointer<QPushButton> okView(ok);
        // One handler for two sources, the form's error and the typed text: it puts the current
        // error on the field and lets OK be pressed only when the field reports a ready code. It
        // runs once below to set the state at opening.
        auto sync = [form, codeView, okView] {
          if (codeView) codeView->setDialogError(form->error.get());
          if (okView && codeView) okView->setEnabled(codeView->isReady());
        };
        auto subs = std::make_shared<std::vector<Subscription>>();
        subs->push_back(form->error.listen(sync));
        subs->push_back(controller->changed().listen(sync));
        QObject::connect(dialog, &QObject::destroyed, [subs] { subs->clear(); });
        sync();

        CustomAlertDialog::Options o;
        o.title = dialogTitle(*ctx, QStringLiteral("enable-2fa-title"), dialog);
        o.content = content;
        o.actions = {cancelButton, ok};
        o.onCancel = cancel;  // Enter does nothing: the code field submits by itself
        o.maxContentWidth = kSecurityDialogWidth;
        dialog->build(std::move(o));
        return dialog;
      }));
}

// Two ways in one call: with a valid bot on record it is turned off without a dialog, otherwise
// the token is asked for. A failed query takes the second way, as in change2fa().
void changeBot(WindowContext& ctx, std::function<void()> callback) {
  const bridge::Outcome<bool> on = ctx.bridge().mainHasValidBotSync();
  if (on.ok() && on.value()) {
    spawn(ctx, "changeBot", turnOffBotTask(ctx, std::move(callback)));
    return;
  }
  if (OverlayDialogManager* m = globalDialogs(ctx)) showBotTokenDialog(*m, std::move(callback));
}

void showBotTokenDialog(OverlayDialogManager& manager, std::function<void()> callback) {
  WindowContext* ctx = &manager.windowContext();
  auto form = std::make_shared<BotTokenForm>(*ctx);
  static_cast<void>(manager.show<bool>([ctx, form, callback](const DialogControl<bool>& d) -> QObject* {
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("botTokenDialog"));
    QVBoxLayout* col = nullptr;
    QWidget* content = column(dialog, &col);
    col->addWidget(selectableLabel(translate(*ctx, QStringLiteral("enable-bot-desc")), "botDesc", content));
    auto* token = new QLineEdit(content);
    token->setObjectName(QStringLiteral("botToken"));
    token->setPlaceholderText(translate(*ctx, QStringLiteral("Token")));
    token->setEchoMode(QLineEdit::Password);
    // Asks on-screen keyboards and input methods to hide the token and to keep it out of their
    // predictions and word lists; the echo mode alone governs only what the field itself draws.
    token->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    auto* echo = new BulletEchoStyle();
    // setStyle() does not take ownership, so the style is made a child of the field and is deleted
    // with it.
    echo->setParent(token);
    token->setStyle(echo);
    token->setMinimumHeight(32);
    col->addWidget(token);
    QLabel* error = errorLabel("botError", content);
    col->addWidget(error);

    QPointer<QLineEdit> tokenView(token);
    // The token is emptied whenever the dialog goes.
    auto close = [closeDialog = d.close, tokenView] {
      if (tokenView) tokenView->clear();
      closeDialog(std::nullopt);
    };
    QPointer<QWidget> alive(dialog);
    auto submit = [ctx, form, callback, close, alive, tokenView] {
      if (!tokenView) return;
      spawn(*ctx, "verifyBot", submitBot(form, tokenView->text(), callback, close, alive));
    };
    QPushButton* cancelButton =
        dialogButton(*ctx, QStringLiteral("Cancel"), close, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("botCancel"));
    QPushButton* ok = dialogButton(*ctx, QStringLiteral("OK"), submit, {}, dialog);
    ok->setObjectName(QStringLiteral("botOk"));
    QProgressBar* spinner = thinProgress("botBusy", dialog);
    // Replaces the height of 4 set by thinProgress() and fixes the width as well, since this bar
    // sits among the buttons and not across the content.
    spinner->setFixedSize(48, 6);

    QPointer<QLabel> errorView(error);
    QPointer<QPushButton> okView(ok);
    QPointer<QProgressBar> spinnerView(spinner);
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(form->error.listen([form, errorView] {
      // The error is shown as the form delivers it, without translate(), unlike in the whitelist
      // and ID dialogs.
      if (errorView) showError(errorView, form->error.get());
    }));
    // While the token is checked the spinner stands in for OK, which also prevents a second
    // submit. Cancel stays usable, and submitBot() copes with a dialog that was closed meanwhile.
    subs->push_back(form->busy.listen([form, okView, spinnerView] {
      if (okView) okView->setVisible(!form->busy.get());
      if (spinnerView) spinnerView->setVisible(form->busy.get());
    }));
    QObject::connect(dialog, &QObject::destroyed, [subs] { subs->clear(); });

    CustomAlertDialog::Options o;
    o.title = dialogTitle(*ctx, QStringLiteral("Telegram bot"), dialog);
    o.content = content;
    o.actions = {cancelButton, spinner, ok};
    o.onCancel = close;  // Enter does nothing
    o.maxContentWidth = kSecurityDialogWidth;
    dialog->build(std::move(o));
    token->setFocus();
    return dialog;
  }));
}

// ---- Trusted devices ----

void manageTrustedDeviceDialog(WindowContext& ctx) {
  spawn(ctx, "manageTrustedDevices", loadTrustedDevices(ctx));
}

QWidget* trustedDevicesTable(WindowContext& ctx, std::shared_ptr<TrustedDeviceTable> table, QWidget* parent) {
  return new TrustedDevicesTableView(ctx, std::move(table), parent);
}

void showTrustedDevicesDialog(OverlayDialogManager& manager, std::vector<TrustedDevice> devices) {
  WindowContext* ctx = &manager.windowContext();
  auto table = std::make_shared<TrustedDeviceTable>(std::move(devices));
  OverlayDialogManager* m = &manager;
  // Delete does not close this dialog: it opens the confirmation through the same manager, hence
  // the captured pointer. The list and the confirmation share one table, so ticks and deletions
  // work on the same data.
  static_cast<void>(manager.show<bool>([ctx, table, m](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("trustedDevicesDialog"));
    QWidget* grid = trustedDevicesTable(*ctx, table, dialog);
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* remove = dialogButton(
        *ctx, QStringLiteral("Delete"), [m, table] { confirmDeleteTrustedDevicesDialog(*m, table); }, {},
        dialog);
    remove->setObjectName(QStringLiteral("trustedDelete"));
    QPushButton* closeButton =
        dialogButton(*ctx, QStringLiteral("Close"), cancel, {.isOutline = true}, dialog);
    closeButton->setObjectName(QStringLiteral("trustedClose"));
    QPointer<QPushButton> removeView(remove);
    // Delete can be pressed only while at least one device is selected. The first call below
    // covers the opening state, before any change has been reported.
    auto sync = [table, removeView] {
      if (removeView) removeView->setEnabled(!table->selection.get().empty());
    };
    auto sub = std::make_shared<Subscription>(table->selection.listen(sync));
    QObject::connect(dialog, &QObject::destroyed, [sub] { sub->reset(); });
    sync();
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*ctx, QStringLiteral("Manage trusted devices"), dialog);
    o.content = grid;
    o.actions = {remove, closeButton};
    o.onCancel = cancel;
    o.maxContentWidth = kSecurityDialogWidth;
    dialog->build(std::move(o));
    return dialog;
  }));
}

void confirmDeleteTrustedDevicesDialog(OverlayDialogManager& manager,
                                       std::shared_ptr<TrustedDeviceTable> table) {
  WindowContext* ctx = &manager.windowContext();
  // The question mark is added here because the translated text is a plain heading. The task
  // starts only after OK, and it works on the selection the table has then, as no copy of the
  // selection is passed along.
  commonConfirmDialog(manager, translate(*ctx, QStringLiteral("Confirm Delete")) + QLatin1Char('?'),
                      [ctx, table] { spawn(*ctx, "deleteTrustedDevices", deleteTrusted(*ctx, table)); });
}

}  // namespace ui::settings
