/*
 * Builds the dialogs a remote session shows for login, two-factor codes, elevation, restart,
 * user-session choice and switching sides. Typed values and choices live in shared forms or shared
 * state created outside the dialog builders, so widgets come and go while the state stays. Two
 * coroutines load their form before showing a dialog; the other dialogs are shown at once, most of
 * them through one helper that makes the frame and lets a callback fill it. Button handlers hold a
 * raw manager pointer and must test the manager's lifetime token before using it. Dialogs that
 * replace the current step call dismissAll first, while notices such as the block warning or the
 * restart question are added to what is open.
 */
#include "ui/views/session_credential_dialogs.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/session_dialog_forms.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/message_box.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCredentialDialogsLog{"ui::views"};
// Multiplied by the line spacing in credFieldTip to cap the height of a tip.
constexpr int kTipMaxLines = 3;

// Shows markup characters as typed: with QLabel's automatic format, a text such as "<b>x</b>"
// would be rendered as rich text instead.
QLabel* credPlainText(const QString& text, QWidget* parent) {
  auto* l = new KeptSizeLabel(text, parent);
  l->setTextFormat(Qt::PlainText);  // texts of the core and the peer
  l->setWordWrap(true);
  return l;
}

// A tip above a group of fields: wraps, at most three lines.
QLabel* credFieldTip(const QString& text, QWidget* parent) {
  QLabel* l = credPlainText(text, parent);
  l->setObjectName(QStringLiteral("credFieldTip"));
  QFont f = l->font();
  // Scales the inherited size instead of fixing one, so a 10-point font becomes 9 points and the
  // tip follows the application's font.
  f.setPointSizeF(f.pointSizeF() * 0.9);
  l->setFont(f);
  // Measured after the smaller font is set, because lineSpacing depends on it. With a line spacing
  // of 14 px the cap is 14 * 3 + 2 = 44 px; the extra 2 px leave a little room below the third
  // line.
  l->setMaximumHeight(l->fontMetrics().lineSpacing() * kTipMaxLines + 2);
  return l;
}

// Finds the colour the button's text is drawn in, so that an icon beside it can be painted to
// match. A DialogButton reports its own label colour; for another button the palette decides.
QColor credButtonLabelColour(QPushButton* b) {
  if (auto* d = dynamic_cast<DialogButton*>(b)) return d->labelColor();
  return b->palette().color(QPalette::ButtonText);
}

// The icon is coloured from the finished button, so the button has to be created with its outline
// option before the icon is made. A null `asset` leaves the button without an icon; `name` becomes
// the object name and must not be null.
QPushButton* credIconButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed, bool outline,
                        const char* asset, const char* name, QWidget* parent) {
  QPushButton* b = dialogButton(ctx, text, std::move(onPressed), {.isOutline = outline}, parent);
  b->setObjectName(QString::fromLatin1(name));
  if (asset != nullptr) b->setIcon(QIcon(fileManagerIcon(QString::fromLatin1(asset), 18, credButtonLabelColour(b))));
  return b;
}

// Passes a null asset, which makes credIconButton skip the icon step.
QPushButton* credButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed, bool outline,
                         const char* name, QWidget* parent) {
  return credIconButton(ctx, text, std::move(onPressed), outline, nullptr, name, parent);
}

// A 21-point title with an icon at its left, 8 px before the text. One
// label that paints the icon in its left margin: a row of two labels would
// be three widgets and a layout to build, polish and show for each dialog.
class CredIconTitle final : public KeptSizeLabel {
 public:
  static constexpr int kIconSide = 28;
  static constexpr int kGap = 8;

  CredIconTitle(const QPixmap& icon, const QString& text, QWidget* parent) : KeptSizeLabel(text, parent), icon_(icon) {
    setObjectName(QStringLiteral("sessionDialogTitle"));
    setTextFormat(Qt::PlainText);  // texts of the core and the peer
    // Reserves 28 + 8 = 36 px at the left. The base label lays its text out inside the margins, so
    // the text never runs under the icon.
    setContentsMargins(kIconSide + kGap, 0, 0, 0);
    // The row is never lower than its icon; the text sits in its middle.
    setMinimumHeight(kIconSide);
    QFont f = font();
    f.setPointSizeF(21);
    setFont(f);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class draws the text first and has finished with its own painter when it returns; a
    // second painter may not be active on the same widget at the same time.
    QLabel::paintEvent(event);
    QPainter p(this);
    // The rectangle spans the full label height, so centring works for wrapped titles too: in a
    // label 40 px high the 28 px icon starts at y = 6.
    style()->drawItemPixmap(&p, QRect(0, 0, kIconSide, height()), Qt::AlignLeft | Qt::AlignVCenter, icon_);
  }

 private:
  QPixmap icon_;
};

// Translates the title here, so callers pass the untranslated key. The icon is made at kIconSide,
// the same size for which the label reserves its margin.
QWidget* credIconTitle(WindowContext& ctx, const char* asset, const QColor& colour, const QString& untranslated,
                   QWidget* parent) {
  return new CredIconTitle(fileManagerIcon(QString::fromLatin1(asset), CredIconTitle::kIconSide, colour),
                           translate(ctx, untranslated), parent);
}

// Hands back two things: the widget as the result and its layout through `layout`, which must not
// be null. The parent owns the widget and the widget owns the layout, so callers delete neither.
// Zero margins leave the outer spacing to the surrounding frame.
QWidget* credColumn(QWidget* parent, QVBoxLayout** layout) {
  auto* w = new QWidget(parent);
  *layout = new QVBoxLayout(w);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  return w;
}

// Runs `fn` while the manager lives (replies that arrive after it went run
// nothing).
std::function<void()> credWhileAlive(OverlayDialogManager& manager, std::function<void(OverlayDialogManager&)> fn) {
  // The raw pointer is valid only while the token has not expired, so the token is tested at each
  // call and not just when the function is made. Nothing locks the manager between the test and
  // the call, so both must run where the manager cannot be destroyed in between.
  OverlayDialogManager* m = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  return [m, alive, fn = std::move(fn)] {
    if (!alive.expired()) fn(*m);
  };
}

// Takes the manager instead of a context so that it fits the signature credWhileAlive expects.
void credEndSession(OverlayDialogManager& manager) { closeConnection(manager.windowContext()); }

// Follows a sent login or two-factor code. The callback given to showLoading closes the
// connection, and does nothing once the manager is gone.
void credShowLoggingIn(OverlayDialogManager& manager) {
  WindowContext& ctx = manager.windowContext();
  showLoading(manager, translate(ctx, QStringLiteral("Logging in...")), credWhileAlive(manager, credEndSession));
}

// The connection login dialog over `form`.
Task<void> credConnectDialog(OverlayDialogManager& manager, std::shared_ptr<SessionLoginForm> form) {
  // Taken before the wait: once co_await returns, `manager` may refer to a destroyed object until
  // this token says otherwise.
  std::weak_ptr<bool> alive = manager.lifetime();
  OverlayDialogManager* m = &manager;
  co_await form->loadRemember();
  if (alive.expired()) co_return;
  // Comes after the loading, so the previous dialog stays on screen until the new one can be
  // shown.
  m->dismissAll();
  WindowContext* c = &m->windowContext();
  DialogShowOptions options;
  // A fixed tag, where dialogs shown without one get a counter tag.
  options.tag = QString::fromLatin1(OverlayDialogManager::kTagQorInputPassword);
  // The result is dropped because the handlers below do the work themselves: `ok` submits the form
  // and `cancel` closes the connection.
  static_cast<void>(m->show<bool>(
      [c, m, alive, form](const DialogControl<bool>& d) -> QObject* {
        // Copied because the handlers run long after the builder has returned, when the reference
        // `d` can no longer be used.
        auto close = d.close;
        auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        frame->setObjectName(QStringLiteral("sessionLoginDialog"));
        QVBoxLayout* layout = nullptr;
        QWidget* content = credColumn(frame, &layout);
        // From here on osUsername and osPassword are dereferenced without a test, so a form that
        // shows the account section must have both set.
        if (form->showsOsAccount()) {
          if (form->osAccountDescTip()) layout->addWidget(credFieldTip(translate(*c, *form->osAccountDescTip()), content));
          DialogTextField::Options o;
          o.title = translate(*c, QStringLiteral("Username"));
          o.prefixIcon = QIcon(fileManagerIcon(QStringLiteral("assets/account.svg"), 18,
                                               content->palette().color(QPalette::WindowText)));
          auto* user = new DialogTextField(*form->osUsername, std::move(o), content);
          user->setObjectName(QStringLiteral("osUsername"));
          layout->addWidget(user);
          auto* osPass = new PasswordField(*c, *form->osPassword, {.autoFocus = false}, content);
          osPass->setObjectName(QStringLiteral("osPassword"));
          layout->addWidget(osPass);
          // The form can outlive the field, so the error listener must be able to notice that the
          // field has been deleted.
          const QPointer<DialogTextField> userField = user;
          auto showError = [form, userField] {
            if (!userField) return;
            // An empty error string means no error and is turned into nullopt, which clears the
            // message under the field.
            const QString& e = form->usernameError.get();
            userField->setErrorText(e.isEmpty() ? std::nullopt : std::optional<QString>(e));
          };
          // The listener reports later changes; this call shows an error that the form already
          // holds when the dialog is built.
          showError();
          auto sub = std::make_shared<Subscription>(form->usernameError.listen(showError));
          // This handler owns the shared subscription, which keeps it active for as long as the
          // field exists and ends it when the field is destroyed.
          QObject::connect(user, &QObject::destroyed, [sub] { sub->reset(); });
        }
        // Independent of the account section above: a form may have either section or both, in
        // which case the account fields come first.
        if (form->password) {
          layout->addWidget(credFieldTip(translate(*c, QStringLiteral("verify_pallorin_password_tip")), content));
          // Takes the focus only if there is no user name field above it; otherwise the user would
          // start typing in the middle of the form.
          auto* pass = new PasswordField(*c, *form->password, {.autoFocus = !form->osUsername}, content);
          pass->setObjectName(QStringLiteral("connectionPassword"));
          layout->addWidget(pass);
          auto* remember = new QCheckBox(translate(*c, QStringLiteral("Remember password")), content);
          remember->setObjectName(QStringLiteral("rememberPassword"));
          // Set before the signal is connected, so showing the stored choice does not write it
          // back to the form.
          remember->setChecked(form->remember.get());
          QObject::connect(remember, &QCheckBox::toggled, content, [form](bool on) { form->remember.set(on); });
          layout->addWidget(remember);
        }
        // Giving up the login ends the session as well, not just the dialog.
        auto cancel = [c, close] {
          close(false);
          closeConnection(*c);
        };
        // Any result of submit other than `sent` leaves the dialog open with its input, so the
        // user can correct it. After a successful send the dialog closes first and the loading
        // notice follows, provided the manager still exists.
        auto ok = [m, alive, form, close] {
          if (form->submit() != SessionLoginForm::Submit::sent) return;
          close(true);
          if (!alive.expired()) credShowLoggingIn(*m);
        };
        CustomAlertDialog::Options o;
        o.title = credIconTitle(*c, "assets/lock.svg", QColor::fromRgba(msgboxColor(QStringLiteral("input-password"))),
                            QStringLiteral("Password Required"), frame);
        o.content = content;
        o.actions = {credIconButton(*c, QStringLiteral("Cancel"), cancel, true, "assets/close.svg", "loginCancel", frame),
                     credIconButton(*c, QStringLiteral("OK"), ok, false, "assets/done.svg", "loginOk", frame)};
        // Enter runs the same handler as the OK button, so both go through the same check in
        // submit.
        o.onSubmit = ok;
        o.onCancel = cancel;
        o.maxContentWidth = 500;
        frame->build(std::move(o));
        return frame;
      },
      options));
}

// Returns before the dialog is visible: the form is created here, and the spawned coroutine loads
// and shows it later. `fields` decides which sections the form has.
void credOpenConnectDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager,
                       SessionLoginForm::Fields fields) {
  WindowContext& ctx = manager.windowContext();
  auto form = std::make_shared<SessionLoginForm>(ctx, sessionId, std::move(fields));
  spawn(ctx.tasks(), "session login dialog", credConnectDialog(manager, std::move(form)));
}

// A framed dialog, filled by `fill` at every build; `tag` or a counter tag.
using CredFillDialog = std::function<void(WindowContext&, const DialogControl<bool>&, QWidget* frame,
                                      CustomAlertDialog::Options&)>;
// `name` is kept as a plain pointer and read at each build, so it must stay valid as long as the
// dialog can be built; string literals meet this. The returned future delivers the value passed to
// close, which callers are free to ignore.
bridge::Future<std::optional<bool>> credShowFramed(OverlayDialogManager& manager, std::optional<QString> tag,
                                               const char* name, CredFillDialog fill) {
  WindowContext* c = &manager.windowContext();
  DialogShowOptions options;
  options.tag = std::move(tag);
  return manager.show<bool>(
      [c, name, fill = std::move(fill)](const DialogControl<bool>& d) -> QObject* {
        auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        frame->setObjectName(QString::fromLatin1(name));
        CustomAlertDialog::Options o;
        // `fill` must set title, content, actions and key handlers before it returns, because
        // build takes the options over right afterwards. The frame is passed along as the parent
        // for the widgets it creates.
        fill(*c, d, frame, o);
        frame->build(std::move(o));
        return frame;
      },
      options);
}

}  // namespace

// Asks for the connection password alone, so that field gets the focus.
void enterPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  credOpenConnectDialog(sessionId, manager, {.password = true});
}

// Asks for the account on the remote system alone, with a tip above the fields; the password
// section is not built.
void enterUserLoginDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  credOpenConnectDialog(sessionId, manager,
                    {.osAccount = true, .osAccountDescTip = QStringLiteral("terminal-admin-login-tip")});
}

// Asks for both, in one dialog and with a single submit.
void enterUserLoginAndPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  credOpenConnectDialog(sessionId, manager,
                    {.osAccount = true, .password = true, .osAccountDescTip = QStringLiteral("terminal-admin-login-tip")});
}

// Needs nothing loaded beforehand, so unlike the password dialogs it replaces the open dialogs at
// once and without a task.
void enter2FaDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  WindowContext* c = &manager.windowContext();
  OverlayDialogManager* m = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  // Created outside the builder, so the code and the trust choice are not tied to the life of the
  // widgets.
  auto form = std::make_shared<SessionTwoFaForm>(*c, sessionId);
  manager.dismissAll();
  static_cast<void>(manager.show<bool>([c, m, alive, form](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    frame->setObjectName(QStringLiteral("session2FaDialog"));
    QVBoxLayout* layout = nullptr;
    QWidget* content = credColumn(frame, &layout);
    // Edits are reported to the form through codeChanged. The OK button does not look at the
    // field; it follows form->codeReady, set up further down.
    auto* field = new Dialog2FaField(*c, form->code, [form] { form->codeChanged(); },
                                     {.title = translate(*c, QStringLiteral("Verification code"))}, content);
    field->setObjectName(QStringLiteral("twoFaCode"));
    layout->addWidget(field);
    // When trust is not offered no box is built, and form->trust keeps the value it started with.
    if (form->trustOffered()) {
      auto* trust = new QCheckBox(translate(*c, QStringLiteral("Trust this device")), content);
      trust->setObjectName(QStringLiteral("trustThisDevice"));
      trust->setChecked(form->trust.get());
      QObject::connect(trust, &QCheckBox::toggled, content, [form](bool on) { form->trust.set(on); });
      layout->addWidget(trust);
    }
    // submit gives no result to test here, so the dialog closes each time and the loading notice
    // takes its place.
    auto submit = [m, alive, form, close] {
      form->submit();
      close(true);
      if (!alive.expired()) credShowLoggingIn(*m);
    };
    auto cancel = [c, close] {
      close(false);
      closeConnection(*c);
    };
    QPushButton* ok = credButton(*c, QStringLiteral("OK"), submit, false, "twoFaOk", frame);
    const QPointer<QPushButton> okPtr = ok;
    // The button may be deleted while the form still reports changes, hence the guarded pointer.
    auto refresh = [form, okPtr] {
      if (okPtr) okPtr->setEnabled(form->codeReady.get());
    };
    // Sets the first state of the button by hand, since the listener below runs for later changes.
    refresh();
    auto sub = std::make_shared<Subscription>(form->codeReady.listen(refresh));
    // Ties the subscription to the frame: the handler holds it, and the frame's destruction ends
    // it.
    QObject::connect(frame, &QObject::destroyed, [sub] { sub->reset(); });
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*c, QStringLiteral("enter-2fa-title"), frame);
    o.content = content;
    o.actions = {credButton(*c, QStringLiteral("Cancel"), cancel, true, "twoFaCancel", frame), ok};
    o.onSubmit = submit;  // Enter sends whatever the field holds
    o.onCancel = cancel;
    frame->build(std::move(o));
    return frame;
  }));
}

// Retry leads back to enterPasswordDialog, while Cancel ends the session.
void wrongPasswordDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager, const QString& type,
                         const QString& title, const QString& text) {
  manager.dismissAll();
  OverlayDialogManager* m = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  // The builder copies the session id and the texts, because the caller's references may be gone
  // when it runs. `manager` must not be named inside it, since [=] would try to copy the manager
  // itself; that is what `m` is for.
  static_cast<void>(credShowFramed(
      manager, std::nullopt, "wrongPasswordDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        WindowContext* ctx = &c;
        auto cancel = [ctx, close] {
          close(false);
          closeConnection(*ctx);
        };
        // The new password dialog removes this notice when it shows.
        auto retry = [m, alive, sessionId] {
          if (!alive.expired()) enterPasswordDialog(sessionId, *m);
        };
        o.content = msgboxContent(c, type, title, text, frame);
        o.actions = {credButton(c, QStringLiteral("Cancel"), cancel, true, "wrongPasswordCancel", frame),
                     credButton(c, QStringLiteral("Retry"), retry, false, "wrongPasswordRetry", frame)};
        o.onSubmit = retry;
        o.onCancel = cancel;
      }));
}

// Offers no OK, as the user can only wait or give up. Cancel closes the connection along with the
// notice.
void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& manager) {
  manager.dismissAll();
  static_cast<void>(credShowFramed(
      manager, std::nullopt, "waitAcceptDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        WindowContext* ctx = &c;
        auto cancel = [ctx, close] {
          close(false);
          closeConnection(*ctx);
        };
        o.content = msgboxContent(c, type, title, text, frame);
        o.actions = {credButton(c, QStringLiteral("Cancel"), cancel, true, "waitAcceptCancel", frame)};
        o.onCancel = cancel;  // no submit: Enter does nothing
      }));
}

void showOnBlockDialog(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& manager) {
  // While the elevation form or its waiting notice is open for this session, a block notice is
  // dropped so that it does not cover a step already under way.
  if (manager.existing(elevationWaitTag(sessionId)) || manager.existing(elevationRequestTag(sessionId))) return;
  OverlayDialogManager* m = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  // Nothing is dismissed first, so dialogs that are already open remain. The tag is made from the
  // session and the type, which sets notices of different types apart.
  static_cast<void>(credShowFramed(
      manager, elevationTypeTag(sessionId, type), "onBlockDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        // Closes the notice and leaves the session running, unlike Cancel in the login dialogs.
        auto wait = [close] { close(false); };
        // Closes this notice before opening the request form, which needs the manager and
        // therefore the lifetime test.
        auto request = [m, alive, sessionId, close] {
          close(true);
          if (!alive.expired()) showRequestElevationDialog(sessionId, *m);
        };
        o.content = msgboxContent(c, type, title, onBlockMessage(c, type, text), frame);
        o.actions = {credButton(c, QStringLiteral("Wait"), wait, true, "onBlockWait", frame),
                     credButton(c, QStringLiteral("Request Elevation"), request, false, "onBlockRequest", frame)};
        o.onSubmit = request;
        o.onCancel = wait;
      }));
}

// Lets the user pick one of two ways: an empty form->way asks the remote user, kLogon sends the
// user name and password typed here. OK goes on to the UAC waiting notice and Cancel merely closes
// the form.
void showRequestElevationDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager) {
  WindowContext& ctx = manager.windowContext();
  auto form = std::make_shared<ElevationRequestForm>(ctx, sessionId);
  manager.dismissAll();
  OverlayDialogManager* m = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  static_cast<void>(credShowFramed(
      manager, elevationRequestTag(sessionId), "requestElevationDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        QVBoxLayout* layout = nullptr;
        QWidget* content = credColumn(frame, &layout);
        // Both radio buttons have `content` as their parent. Qt makes such siblings exclusive, so
        // no button group is needed; moving one to another parent would break that.
        auto* ask = new QRadioButton(translate(c, QStringLiteral("Ask the remote user for authentication")), content);
        ask->setObjectName(QStringLiteral("elevationAsk"));
        layout->addWidget(ask);
        QLabel* note = credPlainText(translate(c, QStringLiteral("Choose this if the remote account is administrator")),
                                 content);
        QFont small = note->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        note->setFont(small);
        // Indents the note by 24 px so that it reads as belonging to the radio button above it.
        note->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(note);
        auto* logon =
            new QRadioButton(translate(c, QStringLiteral("Transmit the username and password of administrator")), content);
        logon->setObjectName(QStringLiteral("elevationLogon"));
        layout->addWidget(logon);
        (form->logon() ? logon : ask)->setChecked(true);

        QVBoxLayout* fieldsLayout = nullptr;
        QWidget* fields = credColumn(content, &fieldsLayout);
        fields->setObjectName(QStringLiteral("elevationFields"));
        auto* hint = new QWidget(fields);
        auto* hintRow = new QHBoxLayout(hint);
        hintRow->setContentsMargins(8, 8, 8, 8);
        auto* info = new QLabel(hint);
        info->setPixmap(fileManagerIcon(QStringLiteral("assets/info.svg"), 18, QColor(0x02, 0x88, 0xD1)));
        hintRow->addWidget(info, 0, Qt::AlignTop);
        hintRow->addWidget(credPlainText(translate(c, QStringLiteral("still_click_uac_tip")), hint), 1);
        // The label rule is needed because a QLabel is also a QWidget: without it the icon and the
        // text would each get a border of their own inside the box.
        hint->setStyleSheet(QStringLiteral("QWidget{border:1px solid #0288D1;border-radius:4px}QLabel{border:none}"));
        fieldsLayout->addWidget(hint);
        DialogTextField::Options uo;
        uo.title = translate(c, QStringLiteral("Username"));
        uo.hintText = translate(c, QStringLiteral("elevation_username_tip"));
        uo.prefixIcon = QIcon(fileManagerIcon(QStringLiteral("assets/account.svg"), 18,
                                              content->palette().color(QPalette::WindowText)));
        auto* user = new DialogTextField(form->username, std::move(uo), fields);
        user->setObjectName(QStringLiteral("elevationUsername"));
        fieldsLayout->addWidget(user);
        auto* pass = new PasswordField(c, form->password, {.autoFocus = false}, fields);
        pass->setObjectName(QStringLiteral("elevationPassword"));
        fieldsLayout->addWidget(pass);
        layout->addWidget(fields);

        const QPointer<QWidget> fieldsPtr = fields;
        const QPointer<DialogTextField> userPtr = user;
        const QPointer<PasswordField> passPtr = pass;
        // One function updates everything that depends on the form, so it can serve all three
        // listeners. The credentials are visible only for the logon way, and an empty error string
        // clears the message of its field.
        auto refresh = [form, fieldsPtr, userPtr, passPtr] {
          if (!fieldsPtr || !userPtr || !passPtr) return;
          fieldsPtr->setVisible(form->logon());
          const auto errorOf = [](const QString& e) { return e.isEmpty() ? std::nullopt : std::optional<QString>(e); };
          userPtr->setErrorText(errorOf(form->usernameError.get()));
          passPtr->setErrorText(errorOf(form->passwordError.get()));
        };
        refresh();
        // Keeps the three subscriptions together so that destroying the frame ends them in one
        // step.
        auto subs = std::make_shared<std::vector<Subscription>>();
        subs->push_back(form->way.listen(refresh));
        subs->push_back(form->usernameError.listen(refresh));
        subs->push_back(form->passwordError.listen(refresh));
        QObject::connect(frame, &QObject::destroyed, [subs] { subs->clear(); });
        // A switch toggles both buttons, one off and one on, and just the "on" signal writes.
        // Choosing logon gives ask(false), which is ignored, then or before it logon(true), which
        // sets `way` once and makes refresh run. The signals are connected after the initial
        // setChecked, so that does not write to the form.
        QObject::connect(ask, &QRadioButton::toggled, content, [form](bool on) {
          if (on) form->way.set(QString());
        });
        QObject::connect(logon, &QRadioButton::toggled, content, [form](bool on) {
          if (on) form->way.set(QString::fromLatin1(ElevationRequestForm::kLogon));
        });

        auto cancel = [close] { close(false); };
        // A refused submit keeps the form open, and refresh shows the errors the form has set.
        // Otherwise the form closes and the waiting notice opens under its own tag.
        auto ok = [m, alive, form, sessionId, close] {
          if (!form->submit()) return;
          close(true);
          if (!alive.expired()) showWaitUacDialog(sessionId, *m, QStringLiteral("wait-uac"));
        };
        o.title = dialogTitle(c, QStringLiteral("Request Elevation"), frame);
        o.content = content;
        o.actions = {credIconButton(c, QStringLiteral("Cancel"), cancel, true, "assets/close.svg", "elevationCancel", frame),
                     credIconButton(c, QStringLiteral("OK"), ok, false, "assets/done.svg", "elevationOk", frame)};
        o.onSubmit = ok;
        o.onCancel = cancel;
      }));
}

// The wait tag is what showOnBlockDialog looks for, so block notices for this session are held
// back while this one is open.
void showWaitUacDialog(const bridge::SessionId& sessionId, OverlayDialogManager& manager, const QString& type) {
  manager.dismissAll();
  static_cast<void>(credShowFramed(
      manager, elevationWaitTag(sessionId), "waitUacDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        o.content = msgboxContent(c, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"), frame);
        o.actions = {credIconButton(c, QStringLiteral("OK"), [close] { close(true); }, false, "assets/done.svg",
                                "waitUacOk", frame)};
        // Neither Enter nor Escape: only OK closes it.
      }));
}

// Adds the error to the open dialogs without dismissing them. Its tag follows the same
// session-and-type scheme as the block notice.
void showElevationError(const bridge::SessionId& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& manager) {
  OverlayDialogManager* m = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  static_cast<void>(credShowFramed(
      manager, elevationTypeTag(sessionId, type), "elevationErrorDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        auto cancel = [close] { close(false); };
        // Starts over with a fresh request form, so the values typed before are not carried along.
        auto retry = [m, alive, sessionId, close] {
          close(true);
          if (!alive.expired()) showRequestElevationDialog(sessionId, *m);
        };
        o.content = msgboxContent(c, type, title, text, frame);
        o.actions = {credButton(c, QStringLiteral("Cancel"), cancel, true, "elevationErrorCancel", frame)};
        // Compared with the exact untranslated text, so `text` must arrive here before any
        // translation. With it the dialog shows Cancel alone.
        if (text != QStringLiteral("No permission")) {
          o.actions.push_back(credButton(c, QStringLiteral("Retry"), retry, false, "elevationErrorRetry", frame));
        }
        o.onSubmit = retry;  // also without the button
        o.onCancel = cancel;
      }));
}

// The dialog just delivers an answer; the restart itself is requested in the continuation, after
// the dialog has closed.
void showRestartRemoteDevice(const PeerInfo& pi, const QString& id, const bridge::SessionId& sessionId,
                             OverlayDialogManager& manager) {
  WindowContext& ctx = manager.windowContext();
  const QString question = restartQuestion(ctx, pi.username, pi.hostname, id);
  bridge::Bridge* bridge = &ctx.bridge();
  std::weak_ptr<bool> alive = manager.lifetime();
  credShowFramed(manager, std::nullopt, "restartDialog",
             [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
               auto close = d.close;
               auto ok = [close] { close(true); };
               // Closes without a value. The continuation acts on true alone, so this counts as a
               // refusal.
               auto cancel = [close] { close(std::nullopt); };
               o.title = credIconTitle(c, "assets/warning.svg", QColor(0xE2, 0x3A, 0x40),
                                   QStringLiteral("Restart remote device"), frame);
               QLabel* text = credPlainText(question, frame);
               text->setObjectName(QStringLiteral("restartQuestion"));
               o.content = text;
               o.actions = {credButton(c, QStringLiteral("Cancel"), cancel, true, "restartCancel", frame),
                            credButton(c, QStringLiteral("OK"), ok, false, "restartOk", frame)};
               o.onSubmit = ok;
               o.onCancel = cancel;
             })
      .then([bridge, alive, sessionId](bridge::Outcome<std::optional<bool>> r) {
        // Stops if the manager is gone, if the dialog failed, or if the answer is anything but
        // true. The lifetime test comes first because `bridge` was taken from the manager's window
        // context.
        if (alive.expired() || !r || r.value() != std::optional<bool>(true)) return;
        // The reply is used for logging a failure; the user is not told.
        bridge->sessionRestartRemoteDevice(sessionId).then([](bridge::Outcome<void> done) {
          if (!done) ZLOG_DEBUG(kCredentialDialogsLog, "session_restart_remote_device failed");
        });
      });
}

void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager& manager,
                               const bridge::SessionId& sessionId, const QString& sessions) {
  QString why;
  // Parsed before anything is dismissed, so an unusable list leaves the open dialogs as they are
  // and `why` goes to the log.
  const auto list = parseUserSessions(sessions, &why);
  if (!list) {
    ZLOG_DEBUG(kCredentialDialogsLog, "no user-session dialog: {}", why.toStdString());
    return;
  }
  // Starts with the first entry, so pressing Connect at once sends a valid choice. A parsed list
  // must therefore hold at least one entry. Being shared, the choice is seen by both the combo box
  // handler and the Connect button.
  auto selection = std::make_shared<QString>(list->front().sid);
  manager.dismissAll();
  bridge::Bridge* bridge = &manager.windowContext().bridge();
  static_cast<void>(credShowFramed(
      manager, std::nullopt, "windowsSessionsDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        QVBoxLayout* layout = nullptr;
        QWidget* content = credColumn(frame, &layout);
        layout->addWidget(msgboxContent(c, QString(), title, text, content));
        auto* combo = new QComboBox(content);
        combo->setObjectName(QStringLiteral("windowsSessions"));
        // The name is what the user sees, the sid is kept as item data and is what gets sent.
        for (const UserSessionEntry& e : *list) combo->addItem(e.name, e.sid);
        const int at = combo->findData(*selection);
        // findData returns -1 if no item has that sid; the first entry is then selected.
        combo->setCurrentIndex(at < 0 ? 0 : at);
        QObject::connect(combo, &QComboBox::currentIndexChanged, content, [combo, selection](int i) {
          // Qt reports index -1 when nothing is selected, which must not overwrite the choice with
          // an empty string.
          if (i >= 0) *selection = combo->itemData(i).toString();
        });
        layout->addWidget(combo);
        // Sends the choice and closes without waiting for the reply; a failure is logged later.
        auto connect = [bridge, sessionId, selection, close] {
          bridge->sessionSendSelectedSessionId(sessionId, *selection).then([](bridge::Outcome<void> r) {
            if (!r) ZLOG_DEBUG(kCredentialDialogsLog, "session_send_selected_session_id failed");
          });
          close(true);
        };
        o.content = content;
        o.actions = {credButton(c, QStringLiteral("Connect"), connect, false, "windowsSessionsConnect", frame)};
        // Neither Enter nor Escape: a choice has to be made.
      }));
}

// Cancel leaves the session as it is, while OK asks the bridge to switch sides and then closes the
// connection for `id`. Other open dialogs are not dismissed.
void showConfirmSwitchSidesDialog(const bridge::SessionId& sessionId, const QString& id, OverlayDialogManager& manager) {
  // Shared by the OK button and Enter, so a second press while the call is running sends nothing.
  // It is not set back, since the connection is closed after the reply in either case.
  auto busy = std::make_shared<bool>(false);
  static_cast<void>(credShowFramed(
      manager, std::nullopt, "switchSidesDialog",
      [=](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        WindowContext* ctx = &c;
        QObject* context = d.context;
        auto cancel = [close] { close(false); };
        auto ok = [ctx, context, busy, sessionId, id] {
          if (*busy) return;
          *busy = true;
          // The tab's close removes this dialog with the session.
          ctx->bridge().sessionSwitchSides(sessionId).then(context, [ctx, id](bridge::Outcome<void> r) {
            // A failure is logged but does not stop the closing below.
            if (!r) ZLOG_DEBUG(kCredentialDialogsLog, "session_switch_sides failed");
            closeConnection(*ctx, id);
          });
        };
        o.content = msgboxContent(c, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                  QStringLiteral("Please confirm if you want to share your desktop?"), frame);
        o.actions = {credButton(c, QStringLiteral("Cancel"), cancel, true, "switchSidesCancel", frame),
                     credButton(c, QStringLiteral("OK"), ok, false, "switchSidesOk", frame)};
        o.onSubmit = ok;
        o.onCancel = cancel;
      }));
}

namespace {

// Waits twice: for the form to load and for the dialog to close. `onClose` runs after either
// button, but not if the manager is gone when the loading ends.
Task<void> credOsPasswordDialog(OverlayDialogManager& manager, std::shared_ptr<OsPasswordForm> form,
                            std::optional<QString> given, std::function<void()> onClose) {
  std::weak_ptr<bool> alive = manager.lifetime();
  OverlayDialogManager* m = &manager;
  co_await form->load(std::move(given));
  if (alive.expired()) co_return;
  auto shown = credShowFramed(
      *m, std::nullopt, "credOsPasswordDialog",
      [form](WindowContext& c, const DialogControl<bool>& d, QWidget* frame, CustomAlertDialog::Options& o) {
        auto close = d.close;
        QVBoxLayout* layout = nullptr;
        QWidget* content = credColumn(frame, &layout);
        auto* pass = new PasswordField(c, form->password, {.autoFocus = true}, content);
        pass->setObjectName(QStringLiteral("osPasswordField"));
        layout->addWidget(pass);
        auto* autoLogin = new QCheckBox(translate(c, QStringLiteral("Auto Login")), content);
        autoLogin->setObjectName(QStringLiteral("autoLogin"));
        autoLogin->setChecked(form->autoLogin.get());
        QObject::connect(autoLogin, &QCheckBox::toggled, content, [form](bool on) { form->autoLogin.set(on); });
        layout->addWidget(autoLogin);
        auto cancel = [close] { close(false); };
        // submit gives no result to test, so OK closes the dialog each time.
        auto ok = [form, close] {
          form->submit();
          close(true);
        };
        o.title = credIconTitle(c, "assets/lock.svg", QColor::fromRgba(msgboxColor(QStringLiteral("custom-os-password"))),
                            QStringLiteral("OS Password"), frame);
        o.content = content;
        o.actions = {credButton(c, QStringLiteral("Cancel"), cancel, true, "osPasswordCancel", frame),
                     credButton(c, QStringLiteral("OK"), ok, false, "osPasswordOk", frame)};
        o.onSubmit = ok;
        o.onCancel = cancel;
      });
  // Resumes when the dialog has closed. Its answer is dropped because `ok` has already submitted
  // the form, and nothing after this point touches the manager, so the token is not tested again.
  static_cast<void>(co_await std::move(shown));
  // Calling an empty std::function throws, so a caller that passes none must be skipped here.
  if (onClose) onClose();
}

}  // namespace

// Returns at once; the dialog appears when the spawned task has loaded the form. `osPassword` is
// copied into the coroutine's own parameter, so the caller's value need not outlive this call.
void showSetOSPassword(const bridge::SessionId& sessionId, bool login, OverlayDialogManager& manager,
                       const std::optional<QString>& osPassword, std::function<void()> onClose) {
  WindowContext& ctx = manager.windowContext();
  auto form = std::make_shared<OsPasswordForm>(ctx, sessionId, login);
  spawn(ctx.tasks(), "os password dialog", credOsPasswordDialog(manager, std::move(form), osPassword, std::move(onClose)));
}

}  // namespace ui
