/*
 * Builds a window's account dialogs: sign-in, the verification code that may follow it, and the
 * log-out confirmation. A sign-in call queues a promise in a slot kept per window, and only the
 * call that finds no dialog open starts the coroutine, which shows the dialog, shuts down the
 * provider logic and then settles the queued promises with one result. The dialog's widgets hold
 * little state of their own: they listen to the controllers' values and redraw from them, while
 * edits and clicks go back to the controllers. Provider icons pass a filter first and are then
 * drawn once per window.
 */
#include "ui/views/login_dialog.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/login.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kLoginDialogLog{"ui::views"};
// 65536 bytes, counted in UTF-8. A larger icon from the server is passed over for the built-in
// one, and a built-in file is read no further than this.
constexpr int kLoginIconMaxBytes = 64 * 1024;
constexpr int kLoginFocusAgainMs = 100;

// The window's open login dialog: who waits for its result.
struct LoginDialogSlot {
  // Set by the call that starts the dialog and cleared just before the waiters are settled, so it
  // also covers the time after the dialog has closed but its coroutine is still finishing.
  bool open = false;
  // One promise for each loginDialog call since the last settling, in call order.
  std::vector<bridge::Promise<std::optional<bool>>> waiters;
};

// Creates the slot at its first use under a fixed tag, so calls with the same context share one
// slot and therefore one dialog.
LoginDialogSlot& loginDialogSlot(WindowContext& ctx) {
  const QString tag = QStringLiteral("login_dialog_slot");
  if (auto* s = ctx.registry().tryFind<LoginDialogSlot>(tag)) return *s;
  return ctx.registry().putPermanent(tag, std::make_shared<LoginDialogSlot>());
}

// QLabel guesses the format of its text by default; with PlainText, tags inside an error or a
// status are shown as typed instead of being rendered.
QLabel* loginPlainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// The text can be selected so that a user can copy the error. The size is set on a copy of the
// font, which only takes effect once it is handed back to the label.
QLabel* loginErrorLabel(const QString& text, QWidget* parent, int pointSize) {
  QLabel* l = loginPlainLabel(text, parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont f = l->font();
  f.setPointSize(pointSize);
  l->setFont(f);
  keepThemeErrorRed(l);
  return l;
}

QProgressBar* loginThinProgress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  // An equal minimum and maximum of 0 turns the bar into a busy indicator, as no amount of
  // progress is known.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  return bar;
}

// Whether an SVG document refers only to itself: every href and url() names
// a fragment ("#...") or inline data ("data:"); no document type (entities).
bool loginSvgSelfContained(const QByteArray& svg) {
  // The search runs on a lowercase copy, so HREF and URL( are found as well; the caller keeps the
  // document as it came.
  const QByteArray lower = svg.toLower();
  // An entity could spell out a reference that the text search below would not recognise, so a
  // document declaring one is refused whole.
  if (lower.contains("<!doctype") || lower.contains("<!entity")) return false;
  // Takes the position just after "=" or "url(" and skips blanks and one opening quote. For
  // href="#a" it lands on "#" and accepts; for href="file:x" it lands on "f" and refuses.
  const auto valueAllowed = [&](qsizetype at) {
    while (at < lower.size() && (lower[at] == ' ' || lower[at] == '\t' || lower[at] == '\n' || lower[at] == '\r')) ++at;
    if (at < lower.size() && (lower[at] == '"' || lower[at] == '\'')) ++at;
    while (at < lower.size() && lower[at] == ' ') ++at;
    // mid() past the end gives an empty array, which equals neither form, so a value cut off by
    // the end of the text is refused.
    return lower.mid(at, 1) == "#" || lower.mid(at, 5) == "data:";
  };
  // The bare word also matches inside xlink:href, so both spellings of the attribute are checked.
  for (qsizetype i = lower.indexOf("href"); i >= 0; i = lower.indexOf("href", i + 4)) {
    qsizetype at = i + 4;
    while (at < lower.size() && lower[at] == ' ') ++at;
    if (at >= lower.size() || lower[at] != '=') continue;  // the word elsewhere
    if (!valueAllowed(at + 1)) return false;
  }
  // Covers references in style text and in attributes: fill="url(#g)" passes, url(file:x) does
  // not.
  for (qsizetype i = lower.indexOf("url("); i >= 0; i = lower.indexOf("url(", i + 4)) {
    if (!valueAllowed(i + 4)) return false;
  }
  return true;
}

// Draws at twice the asked size and marks the pixmap with a ratio of 2: for size 20 it has 40 by
// 40 pixels and is laid out as 20 by 20, which stays sharp on dense screens. An invalid document
// gives a transparent pixmap, not a null one.
QPixmap loginSvgPixmap(const QByteArray& svg, int size) {
  QSvgRenderer renderer(svg);
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  if (!renderer.isValid()) return pm;
  QPainter p(&pm);
  renderer.render(&p);
  pm.setDevicePixelRatio(2);
  return pm;
}

// The provider icons a window has drawn, by the digest of their document.
// Each dialog shows the same pixmap: Qt keeps an index entry for each pixmap
// an icon was ever scaled from and never drops it, so drawing the icons
// afresh for every dialog would grow that index for as long as the program
// runs.
struct LoginProviderIconSet {
  std::map<QByteArray, QIcon> drawn;
};
constexpr std::size_t kLoginProviderIconsMax = 32;  // the built-in marks and a server's own

QIcon loginProviderIcon(WindowContext& ctx, const QByteArray& svg) {
  const QString tag = QStringLiteral("login_provider_icons");
  auto* icons = ctx.registry().tryFind<LoginProviderIconSet>(tag);
  if (icons == nullptr) icons = &ctx.registry().putPermanent(tag, std::make_shared<LoginProviderIconSet>());
  // The key depends on the content alone, so two providers with the same document share one icon,
  // and a provider whose icon changes gets a new entry.
  const QByteArray key = QCryptographicHash::hash(svg, QCryptographicHash::Sha256);
  if (auto it = icons->drawn.find(key); it != icons->drawn.end()) return it->second;
  // The 33rd different document empties the set before it is added. Buttons already on screen are
  // unaffected, because QIcon is implicitly shared and each button holds its own copy.
  if (icons->drawn.size() >= kLoginProviderIconsMax) icons->drawn.clear();
  return icons->drawn.emplace(key, QIcon(loginSvgPixmap(svg, 20))).first->second;
}

// The sign-in address, collapsed to one underlined line; a click expands it
// and copies it.
class LoginFallbackView final : public QWidget {
 public:
  LoginFallbackView(WindowContext& ctx, QString url, std::function<void()> copy, QWidget* parent)
      : QWidget(parent), url_(std::move(url)), copy_(std::move(copy)) {
    setObjectName(QStringLiteral("oidcFallback"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* hint = loginPlainLabel(translate(ctx, QStringLiteral("Browser didn't open? Use the url below to sign in.")), this);
    QFont small = hint->font();
    small.setPointSize(9);
    hint->setFont(small);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    address_ = loginPlainLabel(QString(), this);
    address_->setObjectName(QStringLiteral("oidcFallbackAddress"));
    address_->setMinimumHeight(28);
    address_->setToolTip(translate(ctx, QStringLiteral("Copy to clipboard")));
    layout->addWidget(address_);
    // Comes last because it measures and styles the address label, which must exist by then; the
    // label has no text until this call.
    showCollapsed();
  }
  bool expanded() const { return expanded_; }
  // Works one way: nothing here collapses the address again, and only a newly built view starts
  // collapsed. The flag is set first so that later clicks are not taken for the expanding one. The
  // underline and link colour stay.
  void press() {
    expanded_ = true;
    address_->setWordWrap(true);
    address_->setText(url_);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address_->setCursor(Qt::IBeamCursor);
    if (copy_) copy_();
  }

 protected:
  // While collapsed the label has no selectable text and ignores the press, so it arrives here, in
  // the same coordinates as the label's geometry. Once expanded, the label handles the mouse
  // itself for selecting.
  void mousePressEvent(QMouseEvent* event) override {
    if (!expanded_ && address_->geometry().contains(event->position().toPoint())) {
      press();
      return;
    }
    QWidget::mousePressEvent(event);
  }

 private:
  void showCollapsed() {
    address_->setWordWrap(false);
    QFont f = address_->font();
    f.setUnderline(true);
    address_->setFont(f);
    QPalette p = address_->palette();
    // QLabel paints plain text with WindowText, so the link colour has to be copied into that role
    // to show.
    p.setColor(QPalette::WindowText, p.color(QPalette::Link));
    address_->setPalette(p);
    // Shortened to 200 pixels by the metrics of the label's current font, so the font must be set
    // before this line. The full address stays in url_ for press().
    address_->setText(address_->fontMetrics().elidedText(url_, Qt::ElideRight, 200));
    address_->setCursor(Qt::PointingHandCursor);
  }

  QString url_;
  std::function<void()> copy_;
  QLabel* address_ = nullptr;
  bool expanded_ = false;
};

// The providers' column: as high as its content up to 260, scrolled beyond;
// a change of the content's height (an attempt's status shown or gone)
// reaches the dialog's layouts, which place the dialog again.
class LoginProviderScroll final : public QScrollArea {
 public:
  explicit LoginProviderScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFixedWidth(220);
    // With a Fixed policy the layout takes sizeHint() as the exact size, so the height follows the
    // content only through that method.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void setColumn(QWidget* column) {
    setWidget(column);
    // The filter lets this area see the column's layout requests; the scroll area takes ownership
    // of the column in the line before.
    column->installEventFilter(this);
    updateGeometry();
  }
  // Adds 4 to the content's height and caps the sum: content of 100 gives 104, content of 300
  // gives 260 and a scroll bar. Without a column the height is 0.
  QSize sizeHint() const override {
    const int h = widget() != nullptr ? widget()->sizeHint().height() + 4 : 0;
    return {220, std::min(h, kLoginProvidersMaxHeight)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A LayoutRequest reaches the column when something inside it changes size. updateGeometry()
    // then makes the outer layout ask for sizeHint() again; without it the old height would stay.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  static constexpr int kLoginProvidersMaxHeight = 260;
};

// One provider: its button and, below, the attempt's status.
class LoginProviderView final : public QWidget {
 public:
  LoginProviderView(WindowContext& ctx, std::shared_ptr<OidcEntryState> entry, const ConfigOP& op, QWidget* parent)
      : QWidget(parent), ctx_(ctx), entry_(std::move(entry)) {
    setObjectName(QStringLiteral("oidcProvider_") + op.name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const OidcProviderBranding brand = oidcProviderBranding(op.name);
    button_ = new QPushButton(translate(ctx, QStringLiteral("Continue with {") + brand.label + QStringLiteral("}")), this);
    button_->setObjectName(QStringLiteral("oidcButton"));
    button_->setFixedSize(200, 36);
    // The server's own icon is used if oidcIconSvg accepts it, otherwise the built-in one under
    // the brand's key. The drawn size of 20 matches the icon size set next.
    button_->setIcon(loginProviderIcon(ctx, oidcIconSvg(op.icon, brand.iconKey, loginAssetRoot())));
    button_->setIconSize(QSize(20, 20));
    const QColor bg = str2color(op.name, 0x7F);
    // The colour is written with HexArgb because the default form of name() leaves out the alpha
    // part.
    button_->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:4px;text-align:left;"
                                          "padding-left:8px;}QPushButton:disabled{color:gray;}")
                               .arg(bg.name(QColor::HexArgb)));
    QObject::connect(button_, &QPushButton::clicked, this, [this] { entry_->press(); });
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    status_ = new QWidget(this);
    new QVBoxLayout(status_);
    status_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(status_);
    // The state object outlives a single redraw and may change at any time while the provider is
    // shown, so the view repaints from it on each change and once now for its present state.
    listener_ = entry_->changed().listen([this] { refresh(); });
    refresh();
  }
  QPushButton* button() const { return button_; }
  OidcEntryState& entry() const { return *entry_; }

 private:
  // Brings the button and the status in line with the entry. The button is updated each time; the
  // status is rebuilt only if its key differs. The attempt's number is part of the key, so a new
  // attempt with the same texts still replaces the old widgets.
  void refresh() {
    button_->setEnabled(entry_->buttonEnabled());
    // Rebuilt only when what it shows changed: a shown address keeps its state.
    const QString key = entry_->statusVisible()
                            ? entry_->failedMsg() + QLatin1Char('\n') + entry_->stateMsg() + QLatin1Char('\n') +
                                  entry_->authUrl() + QLatin1Char('\n') + QString::number(entry_->attemptId())
                            : QString();
    if (key == shownKey_) return;
    shownKey_ = key;
    // takeAt() hands over the layout item but not the widget inside it, so the two are disposed of
    // separately. The widget is hidden at once because deleteLater() removes it only in a later
    // pass of the event loop.
    QLayoutItem* item = nullptr;
    while ((item = status_->layout()->takeAt(0)) != nullptr) {
      if (QWidget* gone = item->widget()) {
        gone->hide();
        gone->deleteLater();
      }
      delete item;
    }
    status_->setVisible(!key.isEmpty());
    if (key.isEmpty()) return;
    // A failure takes precedence: the state text and the address are not shown beside it.
    if (!entry_->failedMsg().isEmpty()) {
      QLabel* error = loginErrorLabel(QStringLiteral("\u26A0 ") + translate(ctx_, entry_->failedMsg()), status_, 10);
      error->setObjectName(QStringLiteral("oidcFailed"));
      status_->layout()->addWidget(error);
      return;
    }
    if (entry_->stateMsg().isEmpty()) return;
    QLabel* state = loginPlainLabel(translate(ctx_, entry_->stateMsg()), status_);
    state->setObjectName(QStringLiteral("oidcState"));
    state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    state->setAlignment(Qt::AlignCenter);
    status_->layout()->addWidget(state);
    if (!entry_->authUrl().isEmpty()) {
      // The copy callback holds the entry weakly, so the view does not prolong its life, and
      // carries the attempt and address it was built for, not whatever the entry holds at the time
      // of the click.
      std::weak_ptr<OidcEntryState> weak = entry_;
      const int64_t attempt = entry_->attemptId();
      const QString url = entry_->authUrl();
      status_->layout()->addWidget(new LoginFallbackView(ctx_, url, [weak, attempt, url] {
        if (auto e = weak.lock()) e->copyUrl(attempt, url);
      }, status_));
    }
  }

  WindowContext& ctx_;
  std::shared_ptr<OidcEntryState> entry_;
  QPushButton* button_ = nullptr;
  QWidget* status_ = nullptr;
  // Keys are either empty or contain line breaks, so this start value equals none of them and the
  // first refresh() runs to its end, hiding an empty status.
  QString shownKey_ = QStringLiteral("-");
  // Declared last and so destroyed first, before the entry it listens to is released.
  Subscription listener_;
};

// The content of the login dialog.
class LoginDialogView final : public QWidget {
 public:
  LoginDialogView(WindowContext& ctx, std::shared_ptr<LoginController> login, QWidget* parent)
      : QWidget(parent), ctx_(ctx), login_(std::move(login)) {
    setObjectName(QStringLiteral("loginDialogView"));
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DialogTextField::Options userOptions;
    userOptions.title = translate(ctx, QStringLiteral("Username"));
    // The field works directly on the controller's text, so no copying is needed at submit. From
    // here on login_ must be used, as the parameter login has been moved from.
    userName_ = new DialogTextField(login_->userNameText, std::move(userOptions), this);
    userName_->setObjectName(QStringLiteral("loginUserName"));
    layout->addWidget(userName_);
    password_ = new PasswordField(ctx, login_->passwordText, PasswordField::Options{}, this);
    password_->setObjectName(QStringLiteral("loginPassword"));
    layout->addWidget(password_);
    progress_ = loginThinProgress(this);
    layout->addWidget(progress_);
    loginButton_ = dialogButton(ctx, QStringLiteral("Login"), [this] { login_->onLogin(); }, {}, this);
    loginButton_->setObjectName(QStringLiteral("loginButton"));
    loginButton_->setFixedSize(200, 38);
    layout->addWidget(loginButton_, 0, Qt::AlignHCenter);
    sso_ = new QWidget(this);
    sso_->setObjectName(QStringLiteral("loginSso"));
    new QVBoxLayout(sso_);
    sso_->layout()->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(sso_);

    // Listeners are attached only after the widgets they touch exist. Edits are reported to the
    // controller, whose message values then trigger the redraw.
    subs_.push_back(login_->userNameText.changed().listen([this] { login_->userNameEdited(); }));
    subs_.push_back(login_->passwordText.changed().listen([this] { login_->passwordEdited(); }));
    const auto redraw = [this] { refresh(); };
    subs_.push_back(login_->usernameMsg.listen(redraw));
    subs_.push_back(login_->passwordMsg.listen(redraw));
    subs_.push_back(login_->isInProgress.listen(redraw));
    // A provider attempt affects the Login button too, so its start, its end and its cancelling
    // must redraw the form.
    subs_.push_back(login_->oidc()->activeLogin.listen(redraw));
    subs_.push_back(login_->oidc()->cancelling.listen(redraw));
    const auto rebuild = [this] { buildSso(); };
    subs_.push_back(login_->loginOptions.listen(rebuild));
    subs_.push_back(login_->loginOptionsError.listen(rebuild));
    subs_.push_back(login_->loadingLoginOptions.listen(rebuild));
    // Listeners report later changes only, so both parts are drawn once here from the values the
    // controller already has.
    refresh();
    buildSso();
  }
  QLineEdit* userNameEdit() const { return userName_->edit(); }

 private:
  void refresh() {
    userName_->setErrorText(login_->usernameMsg.get());
    password_->setErrorText(login_->passwordMsg.get());
    progress_->setVisible(login_->isInProgress.get());
    loginButton_->setEnabled(login_->loginEnabled());
  }

  // Rebuilds the area below the Login button from three values. An error comes first and shows
  // Retry, even if options are present; without an error an empty list hides the area; otherwise
  // the providers are listed.
  void buildSso() {
    QLayoutItem* item = nullptr;
    // Removed later: the Retry button may be the one being pressed.
    while ((item = sso_->layout()->takeAt(0)) != nullptr) {
      if (QWidget* gone = item->widget()) {
        gone->hide();
        gone->deleteLater();
      }
      delete item;
    }
    // Drops this view's hold on the old entries; provider views still waiting for deletion keep
    // theirs until they go.
    entries_.clear();
    auto* box = static_cast<QVBoxLayout*>(sso_->layout());
    const auto& error = login_->loginOptionsError.get();
    const bool loading = login_->loadingLoginOptions.get();
    // While a retry is loading, the old error is still set: a busy bar and a disabled Retry are
    // shown, and the tip and error text are left out until the outcome is known.
    if (error) {
      sso_->setVisible(true);
      if (loading) box->addWidget(loginThinProgress(sso_));
      if (!loading && !error->isRequestException) {
        QLabel* tip = loginPlainLabel(translate(ctx_, QStringLiteral("network_error_tip")), sso_);
        tip->setAlignment(Qt::AlignCenter);
        box->addWidget(tip);
      }
      QPushButton* retry = dialogButton(ctx_, QStringLiteral("Retry"), [this] { login_->fetchLoginOptions(); }, {}, sso_);
      retry->setObjectName(QStringLiteral("loginRetry"));
      retry->setEnabled(!loading);
      box->addWidget(retry, 0, Qt::AlignHCenter);
      if (!loading) {
        QLabel* text = loginErrorLabel(error->text, sso_, 9);
        text->setObjectName(QStringLiteral("loginOptionsError"));
        box->addWidget(text);
      }
      return;
    }
    const auto& options = login_->loginOptions.get();
    sso_->setVisible(!options.empty());
    if (options.empty()) return;
    QLabel* orLabel = loginPlainLabel(translate(ctx_, QStringLiteral("or")), sso_);
    orLabel->setAlignment(Qt::AlignCenter);
    box->addSpacing(8);
    box->addWidget(orLabel);
    box->addSpacing(8);
    auto* scroll = new LoginProviderScroll(sso_);
    auto* column = new QWidget(scroll);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    // The entries report through a weak pointer, so an entry that outlives the dialog does not
    // keep the controller alive.
    std::weak_ptr<LoginController> weak = login_;
    // Cleared only after an option has been accepted, so lines stand just between shown providers:
    // for a rejected option followed by two good ones, a single line is drawn.
    bool first = true;
    for (const Json& map : options) {
      auto op = ConfigOP::fromJson(map);
      if (!op.ok()) continue;
      if (!first) {
        auto* line = new QFrame(column);
        line->setFrameShape(QFrame::HLine);
        line->setFixedWidth(200);
        columnLayout->addWidget(line, 0, Qt::AlignHCenter);
      }
      first = false;
      auto entry = std::make_shared<OidcEntryState>(ctx_, login_->oidc(), op->name, [weak](const Json& body) {
        if (auto l = weak.lock()) l->onAuthBody(body);
      });
      entries_.push_back(entry);
      columnLayout->addWidget(new LoginProviderView(ctx_, entry, *op, column));
    }
    scroll->setColumn(column);
    box->addWidget(scroll, 0, Qt::AlignHCenter);
  }

  WindowContext& ctx_;
  std::shared_ptr<LoginController> login_;
  DialogTextField* userName_ = nullptr;
  PasswordField* password_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* loginButton_ = nullptr;
  QWidget* sso_ = nullptr;
  std::vector<std::shared_ptr<OidcEntryState>> entries_;
  // Declared last and so destroyed first: the listeners end before login_, whose values they
  // listen to, is released.
  std::vector<Subscription> subs_;
};

// The title has a stretch of 1 and takes the spare width, which keeps the close button at the
// right edge.
QWidget* loginTitleRow(WindowContext& ctx, const QString& title, std::function<void()> onClose, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dialogTitle(ctx, title, row), 1);
  auto* close = new QToolButton(row);
  close->setObjectName(QStringLiteral("loginClose"));
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  close->setStyleSheet(QStringLiteral("QToolButton:hover{color:#ffffff;background:#d71920;border-radius:4px;}"));
  QObject::connect(close, &QToolButton::clicked, row, [onClose] {
    if (onClose) onClose();
  });
  layout->addWidget(close);
  return row;
}

// Runs one sign-in from showing the dialog to its result: true or false from the controller,
// nothing if the dialog was dismissed, an exception if showing it failed. Both references are used
// after suspension, so they must outlive the coroutine.
Task<std::optional<bool>> openLoginDialog(WindowContext& ctx, FFI& global) {
  auto login = std::make_shared<LoginController>(ctx, *global.userModel);
  WindowContext* c = &ctx;
  FFI* g = &global;
  // Lets the controller ask for a code while the login dialog stays open beneath; cancelling the
  // code returns the user to it with the typed text intact.
  login->verificationCodeDialog = [c, g](std::optional<UserPayload> user, std::optional<QString> secret, bool email) {
    return verificationCodeDialog(*c, *g, std::move(user), std::move(secret), email);
  };
  std::weak_ptr<LoginController> weak = login;
  // The options are fetched from a timer, not inside this call. The weak pointer and the cancel
  // after the dialog cover the case where it closes before the timer fires.
  const TimerId fetch = ctx.timers().singleShot(0, [weak] {
    if (auto l = weak.lock()) l->fetchLoginOptions();
  });
  auto shown = global.dialogManager().show<bool>([c, login](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    login->close = [close](bool r) { close(r); };
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    frame->setObjectName(QStringLiteral("loginDialog"));
    CustomAlertDialog::Options o;
    o.title = loginTitleRow(*c, QStringLiteral("Login"), [login] { login->onDialogCancel(); }, frame);
    auto* view = new LoginDialogView(*c, login, frame);
    o.content = view;
    // Submitting from the keyboard takes the same path as the Login button, and cancelling the
    // same path as the close button, so the controller decides the result in both cases.
    o.onSubmit = [login] { login->onLogin(); };
    o.onCancel = [login] { login->onDialogCancel(); };
    o.maxContentWidth = 440;
    frame->build(std::move(o));
    // The user name takes the focus at once and again a little later.
    QPointer<QLineEdit> edit = view->userNameEdit();
    edit->setFocus();
    const TimerId again = c->timers().singleShot(kLoginFocusAgainMs, [edit] {
      if (edit) edit->setFocus();
    });
    QObject::connect(frame, &QObject::destroyed, [c, again] { c->timers().cancel(again); });
    return frame;
  });
  auto result = co_await std::move(shown);
  ctx.timers().cancel(fetch);
  // Waits for the provider logic to shut down before anyone hears the result. It stands ahead of
  // the throw so that a failed dialog shuts it down as well.
  co_await login->oidc()->close();
  if (!result) throw std::runtime_error(result.error().message.toStdString());
  // Tests whether there is a value, not whether it is true: a cancelled sign-in (false) still
  // updates the other models, a dismissed dialog does not.
  if (result.value()) co_await global.userModel->updateOtherModels();
  co_return result.value();
}

Task<void> openLoginDialogOnce(WindowContext& ctx, FFI& global) {
  // The outer optional tells whether the dialog finished without an exception, the inner one is
  // the dialog's own answer, which may itself be empty.
  std::optional<std::optional<bool>> result;
  std::optional<QString> failure;
  try {
    result = co_await openLoginDialog(ctx, global);
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  LoginDialogSlot& slot = loginDialogSlot(ctx);
  // The flag is cleared and the list moved out before anything is settled, so a waiter that calls
  // loginDialog again starts a new dialog and does not add to the list being walked.
  slot.open = false;
  auto waiters = std::move(slot.waiters);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  slot.waiters.clear();
  for (auto& w : waiters) {
    if (result) {
      w.settle(*result);
    } else {
      w.settle(bridge::BridgeError::exception(*failure));
    }
  }
}

}  // namespace

QString loginAssetRoot() { return QCoreApplication::applicationDirPath(); }

// Prefers the server's icon if it passes the checks, cheapest first: size, references, then
// parsing. Any failure falls through to the built-in file, and a file that cannot be opened gives
// an empty array.
QByteArray oidcIconSvg(const std::optional<QString>& serverIcon, const QString& iconKey, const QString& assetRoot) {
  if (serverIcon) {
    const QByteArray svg = serverIcon->toUtf8();
    if (svg.size() <= kLoginIconMaxBytes && loginSvgSelfContained(svg) && QSvgRenderer(svg).isValid()) return svg;
  }
  QFile file(assetRoot + QLatin1Char('/') + oidcIconAsset(iconKey));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(kLoginIconMaxBytes);
}

bridge::Future<std::optional<bool>> loginDialog(WindowContext& ctx, FFI& global) {
  LoginDialogSlot& slot = loginDialogSlot(ctx);
  bridge::Promise<std::optional<bool>> waiter;
  // The future is taken before the promise moves into the slot. The waiter and the flag are both
  // in place before the spawn, so even a run that ended at once would find its waiter.
  auto result = waiter.future();
  slot.waiters.push_back(std::move(waiter));
  if (!slot.open) {
    slot.open = true;
    spawn(ctx.tasks(), "loginDialog", openLoginDialogOnce(ctx, global));
  }
  return result;
}

bridge::Future<std::optional<bool>> verificationCodeDialog(WindowContext& ctx, FFI& global,
                                                           std::optional<UserPayload> user,
                                                           std::optional<QString> secret, bool isEmailCode) {
  auto verify = std::make_shared<VerificationController>(ctx, *global.userModel, std::move(user), std::move(secret),
                                                         isEmailCode);
  WindowContext* c = &ctx;
  return global.dialogManager().show<bool>([c, verify](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    verify->close = [close](std::optional<bool> r) { close(r); };
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    frame->setObjectName(QStringLiteral("verificationDialog"));
    auto* content = new QWidget(frame);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    // The address line needs both an e-mail code and a user in the reply. The text controller is
    // owned by the empty handler below, which Qt drops together with the field's connection.
    if (verify->isEmailCode() && verify->replyUser()) {
      auto email = std::make_shared<DialogTextController>();
      email->setText(verify->replyUser()->email);
      DialogTextField::Options o;
      o.title = QStringLiteral("Email");
      auto* field = new DialogTextField(*email, std::move(o), content);
      field->edit()->setReadOnly(true);
      // The field's text lives as long as the field.
      QObject::connect(field, &QObject::destroyed, [email] {});
      layout->addWidget(field);
      layout->addSpacing(8);
    }
    ValidationField* codeField = nullptr;
    // The field's callbacks refer to the controller weakly; the buttons' handlers hold it
    // strongly, so it is there for as long as the dialog can be used.
    std::weak_ptr<VerificationController> weak = verify;
    // Typing removes the previous error at once, and changing that value also runs the redraw
    // below.
    auto onChanged = [weak] {
      if (auto v = weak.lock()) v->error.set(std::nullopt);
    };
    auto onReady = [weak] {
      if (auto v = weak.lock()) v->onVerify();
    };
    if (verify->isEmailCode()) {
      codeField = new DialogEmailCodeField(*c, verify->code, verify->error.get(), onChanged, onReady, content);
    } else {
      codeField = new Dialog2FaField(*c, verify->code, onChanged, Dialog2FaField::Options{.readyCallback = onReady},
                                     content);
    }
    codeField->setObjectName(QStringLiteral("verificationCode"));
    layout->addWidget(codeField);
    QProgressBar* progress = loginThinProgress(content);
    layout->addWidget(progress);
    QPushButton* cancel = dialogButton(*c, QStringLiteral("Cancel"), [verify] {
      // Closes with no value instead of false, so the caller can tell that no answer was given.
      if (verify->close) verify->close(std::nullopt);
    }, {.isOutline = true}, frame);
    cancel->setObjectName(QStringLiteral("verificationCancel"));
    QPushButton* ok = dialogButton(*c, QStringLiteral("Verify"), [verify] { verify->onVerify(); }, {}, frame);
    ok->setObjectName(QStringLiteral("verificationVerify"));
    // Captures plain pointers to widgets of this dialog, so it must not run once they are gone.
    const auto refresh = [verify, codeField, progress, ok] {
      codeField->setDialogError(verify->error.get());
      progress->setVisible(verify->isInProgress.get());
      ok->setEnabled(verify->codeComplete());
    };
    refresh();
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(verify->error.listen(refresh));
    subs->push_back(verify->isInProgress.listen(refresh));
    subs->push_back(verify->code.changed().listen(refresh));
    // The redraw holds the controller and is registered on the controller's own values, so the
    // subscriptions are cleared with the frame and not left to the controller's end.
    QObject::connect(frame, &QObject::destroyed, [subs] { subs->clear(); });
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*c, QStringLiteral("Verification code"), frame);
    o.content = content;
    o.actions = {cancel, ok};
    o.onSubmit = [verify] {
      // The disabled Verify button does not stop a submit from the keyboard, so completeness is
      // tested here too.
      if (verify->codeComplete()) verify->onVerify();
    };
    o.onCancel = [verify] {
      if (verify->close) verify->close(std::nullopt);
    };
    o.maxContentWidth = 300;
    frame->build(std::move(o));
    return frame;
  });
}

void logOutConfirmDialog(WindowContext& ctx, FFI& global) {
  WindowContext* c = &ctx;
  FFI* g = &global;
  // Nobody waits for the answer: the log-out is started from inside the dialog, so the future is
  // dropped on purpose.
  static_cast<void>(global.dialogManager().show<bool>([c, g](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    frame->setObjectName(QStringLiteral("logoutConfirmDialog"));
    // Shared by the OK button and the keyboard submit. The dialog closes first and the log-out
    // runs on by itself, so a slow server does not hold the dialog open.
    const auto ok = [close, g] {
      close(true);
      static_cast<void>(g->userModel->logOut());
    };
    QPushButton* cancel = dialogButton(*c, QStringLiteral("Cancel"), [close] { close(false); }, {.isOutline = true}, frame);
    cancel->setObjectName(QStringLiteral("logoutCancel"));
    QPushButton* okButton = dialogButton(*c, QStringLiteral("OK"), ok, {}, frame);
    okButton->setObjectName(QStringLiteral("logoutOk"));
    CustomAlertDialog::Options o;
    o.content = loginPlainLabel(translate(*c, QStringLiteral("logout_tip")), frame);
    o.actions = {cancel, okButton};
    o.onSubmit = ok;
    o.onCancel = [close] { close(false); };
    o.maxContentWidth = 500;
    frame->build(std::move(o));
    return frame;
  }));
}

}  // namespace ui
