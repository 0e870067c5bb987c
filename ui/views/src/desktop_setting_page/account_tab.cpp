/*
 * Shows a login or logout button and, for a signed-in user, a box with avatar, display name and
 * handle. The constructor keeps a weak reference to the user model of the window's `FFI` object
 * and listens to three of its values; a change in one of them leads to `redraw`. That builds a
 * complete new body from the model's current state and swaps it in, so pointers taken from the
 * page last only until the next redraw. Without a model the page looks signed out.
 */
#include "ui/views/desktop_setting_page/account_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/login_dialog.hpp"
#include "ui/views/shared_views.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kAccountTabLog{"ui::views::settings"};

constexpr int kAccountAvatarSize = 44;

// Null when the window has no such object; both callers test for it.
FFI* accountGlobal(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }

// One line of the user's box, cut with an ellipsis when too long.
class AccountLine final : public QLabel {
 public:
  AccountLine(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    // With the width ignored, the layout may make the label narrower than its text. Otherwise the
    // text's own width would count and a long name could push the box wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(QString());
    QLabel::setText(full_);
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cuts from `full_` and not from the text on show, so letters come back when the label grows
    // again.
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }

 private:
  QString full_;
};

// `signedIn` is the state the button was drawn with, so the dialog matches the text the user
// pressed.
void accountPressed(WindowContext& ctx, bool signedIn) {
  FFI* global = accountGlobal(ctx);
  if (global == nullptr) {
    ZLOG_DEBUG(kAccountTabLog, "no window-global session object for the account dialogs");
    return;
  }
  if (signedIn) {
    logOutConfirmDialog(ctx, *global);
  } else {
    static_cast<void>(loginDialog(ctx, *global));
  }
}

}  // namespace

Account::Account(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("settingPage_account"));
  scroll_ = addPageScrollArea(this);
  if (FFI* global = accountGlobal(ctx_)) user_ = global->userModel;
  if (auto user = user_.lock()) {
    // A notification may arrive after the page is gone; the guarded pointer turns it into a no-op.
    QPointer<Account> self(this);
    auto redrawLater = [self] {
      if (self) self->redraw();
    };
    nameSub_ = user->userName.listen(redrawLater);
    displaySub_ = user->displayName.listen(redrawLater);
    avatarSub_ = user->avatar.listen(redrawLater);
  }
  redraw();
}

// Listening stops before the other members and the base widget are torn down.
Account::~Account() {
  nameSub_.reset();
  displaySub_.reset();
  avatarSub_.reset();
}

void Account::redraw() {
  // The lock keeps the model alive throughout the redraw. A null model makes `signedIn` false, so
  // every later use of `user` sits behind that flag.
  auto user = user_.lock();
  const bool signedIn = user && user->isLogin();
  // Read before the old body is replaced and handed to `replacePageBody` with the new one.
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("accountBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);

  // The label passes `translate` once here and once more in the button.
  const QString label = signedIn ? translate(ctx_, QStringLiteral("Logout")) + QStringLiteral(" (") +
                                       user->accountLabelWithHandle() + QStringLiteral(")")
                                 : QStringLiteral("Login");
  WindowContext* c = &ctx_;
  // Captures the context and the flag instead of the page, so the callback does not depend on the
  // page. The context must outlive the button.
  auto* button = new Button(ctx_, label, [c, signedIn] { accountPressed(*c, signedIn); });
  button->setObjectName(QStringLiteral("accountAction"));
  action_ = button->button();
  std::vector<QWidget*> rows{button};
  // Cleared first, so a signed-out page does not keep a pointer into the old body.
  userBox_ = nullptr;
  if (signedIn) {
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("accountUser"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(15, 8, 0, 0);
    row->setSpacing(10);
    // A failed lookup is logged and treated like an empty address: the picture is left out and the
    // names are still shown.
    auto avatar = ctx_.bridge().mainResolveAvatarUrl(user->avatar.get());
    if (!avatar)
      ZLOG_DEBUG(kAccountTabLog, "main_resolve_avatar_url: {}", avatar.error().toString().toStdString());
    const QString resolved = avatar ? avatar.value() : QString();
    if (!resolved.isEmpty()) {
      QWidget* picture = buildAvatarWidget(resolved, kAccountAvatarSize);
      picture->setParent(box);
      row->addWidget(picture, 0, Qt::AlignVCenter);
    }
    auto* names = new QWidget(box);
    auto* nameColumn = new QVBoxLayout(names);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(2);
    auto* shown = new AccountLine(user->displayNameOrUserName(), names);
    shown->setObjectName(QStringLiteral("accountDisplayName"));
    QFont bigger = shown->font();
    bigger.setPixelSize(16);
    shown->setFont(bigger);
    nameColumn->addWidget(shown);
    auto* handle = new AccountLine(QStringLiteral("@") + user->userName.get(), names);
    handle->setObjectName(QStringLiteral("accountHandle"));
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    nameColumn->addWidget(handle);
    // The stretch gives the names all the width the avatar leaves, and `AccountLine` cuts its text
    // to that.
    row->addWidget(names, 1);
    userBox_ = box;
    rows.push_back(box);
  }
  auto* card = new Card(ctx_, QStringLiteral("Account"), rows);
  card->setObjectName(QStringLiteral("accountCard"));
  column->addWidget(card);
  column->addStretch(1);
  replacePageBody(scroll_, body, scrolled);
}

}  // namespace ui::settings
