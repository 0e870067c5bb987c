/*
 * Builds the General settings page from four sections: service button, theme rows, language list
 * and Wayland token card. The service section redraws itself when its flags change, while a theme
 * pick stores the choice and rebuilds the page. Languages and token arrive later through
 * coroutines, which check guarded pointers after waiting because a rebuild may have replaced the
 * widgets. Clearing the token runs through a confirmation, the core and a fresh read that hides
 * the card once the token is empty. The page's state object is made once, so it outlives rebuilds.
 */
#include "ui/views/desktop_setting_page/general_tab.hpp"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <utility>
#include <vector>

#include "bridge/bridge_api.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/general_display_rules.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/theme_style.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kGeneralTabLog{"ui::views::settings"};

// The layout gives up each item but not its widget, so both are released here. Widgets go through
// deleteLater because the redraw may have been set off by a press on one of them; hiding takes
// them off the screen until then.
void generalClearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QVBoxLayout* generalColumn(QWidget* w) {
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

// A failed query is logged and counts as not fixed, so the control stays changeable.
bool generalFixed(WindowContext& ctx, const QString& key) {
  auto r = isOptionFixed(ctx, key);
  if (!r)
    ZLOG_DEBUG(kGeneralTabLog, "main_is_option_fixed {}: {}", key.toStdString(),
               r.error().toString().toStdString());
  return r && r.value();
}

// May return null when the window has no such object; callers then open no dialog.
OverlayDialogManager* generalDialogs(WindowContext& ctx) {
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  if (global == nullptr) {
    ZLOG_DEBUG(kGeneralTabLog, "no window-global session object for the dialog");
    return nullptr;
  }
  return &global->dialogManager();
}

// The service section: follows the stopped and enabled flags, drawn again
// at each change of either.
class GeneralServiceSection final : public QWidget {
 public:
  GeneralServiceSection(WindowContext& ctx, std::shared_ptr<GeneralState> state, QWidget* parent)
      : QWidget(parent), ctx_(ctx), state_(std::move(state)), column_(generalColumn(this)) {
    setObjectName(QStringLiteral("serviceSection"));
    // Read when the section is built; the flags only redraw it.
    outgoingOnly_ = state_->outgoingOnly();
    hideStop_ = state_->hideStopService();
    // Either flag leads to a full redraw, so the button's label and enabled state come from the
    // same moment.
    stoppedSub_ = state_->serviceStopped().listen([this] { redraw(); });
    enabledSub_ = state_->serviceButtonEnabled().listen([this] { redraw(); });
    redraw();
  }

 private:
  void redraw() {
    generalClearLayout(column_);
    // Following the three inputs: a running service with the hide flag gives no button, a stopped
    // one gives "Start" even with that flag, and an outgoing-only build gives none.
    const ServiceButton which = serviceButtonFor(outgoingOnly_, hideStop_, state_->serviceStopped().get());
    setVisible(which != ServiceButton::none);
    if (which == ServiceButton::none) return;
    // The press handler holds the state itself and not the section, since the press can cause a
    // redraw that drops the button.
    std::shared_ptr<GeneralState> s = state_;
    auto* button = new Button(ctx_, serviceButtonLabel(which), [s] { s->pressService(); },
                              {.enabled = state_->serviceButtonEnabled().get(), .style = {}, .tip = {}});
    button->button()->setObjectName(QStringLiteral("serviceButton"));
    auto* card = new Card(ctx_, QStringLiteral("Service"), {button});
    card->setObjectName(QStringLiteral("serviceCard"));
    column_->addWidget(card);
  }

  WindowContext& ctx_;
  // Shared: a section waiting for its deferred deletion may outlive the page.
  std::shared_ptr<GeneralState> state_;
  QVBoxLayout* column_;
  bool outgoingOnly_ = false;
  bool hideStop_ = false;
  // Declared after the state, so both subscriptions are destroyed before the section lets go of
  // it.
  Subscription stoppedSub_;
  Subscription enabledSub_;
};

// Rebuilds after a failure too, so that the ticked row matches what is stored and not what was
// clicked.
Task<void> generalChooseTheme(WindowContext& ctx, QString choice, QPointer<General> page) {
  auto changed = co_await changeDarkMode(ctx, themeModeFromStored(choice));
  if (!changed) ZLOG_DEBUG(kGeneralTabLog, "changeDarkMode: {}", changed.error().toString().toStdString());
  if (page) page->rebuild();
}

// The language section: empty until the core's list arrives, and empty
// for good when the list does not read.
Task<void> generalFillLanguages(WindowContext& ctx, QPointer<QWidget> section, std::function<void()> reload) {
  auto answer = co_await ctx.bridge().mainGetLangs();
  // The section may have been replaced during the wait. Nothing below suspends again, so one check
  // is enough.
  if (!section) co_return;
  if (!answer) {
    ZLOG_DEBUG(kGeneralTabLog, "main_get_langs: {}", answer.error().toString().toStdString());
    co_return;
  }
  // Must stay alive while the list is read, because the view passed on points into this buffer.
  const QByteArray utf8 = answer.value().toUtf8();
  auto languages =
      readLanguageList(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (!languages) {
    ZLOG_DEBUG(kGeneralTabLog, "main_get_langs: {}", languages.error().text);
    co_return;
  }
  auto stored = ctx.bridge().mainGetLocalOption(QStringLiteral("lang"));
  if (!stored)
    ZLOG_DEBUG(kGeneralTabLog, "main_get_local_option lang: {}", stored.error().toString().toStdString());
  // When the stored code could not be read, an empty one is passed on. A code that is not in the
  // list, such as "xx", selects the default entry.
  const LanguageChoices choices =
      languageChoices(languages.value(), defaultOptionLang(ctx), translate(ctx, QStringLiteral("Default")),
                      stored ? stored.value() : QString());
  // The pick handler runs long after this coroutine has ended, so it keeps the context's address
  // and its own copy of the reload function.
  WindowContext* c = &ctx;
  const bool enabled = !generalFixed(ctx, QStringLiteral("lang"));
  auto* combo = new ComboBox(
      ctx, choices.keys, choices.values, choices.current,
      [c, reload](const QString& key) { spawn(*c, "pickLanguage", pickLanguage(*c, key, reload)); }, enabled);
  combo->setObjectName(QStringLiteral("languageCombo"));
  auto* card = new Card(ctx, QStringLiteral("Language"), {combo});
  card->setObjectName(QStringLiteral("languageCard"));
  section->layout()->addWidget(card);
}

// Drops stale answers by number: if the card asked as 1 and then as 2, answer 1 finds the counter
// at 2 and is ignored. The weak pointer keeps a waiting read from holding the counter alive.
Task<void> generalReadToken(WindowContext& ctx, QPointer<WaylandCard> card, std::weak_ptr<int> generation,
                            int asked, std::function<void(const QString&)> present) {
  const QString token = co_await waylandRestoreToken(ctx);
  auto g = generation.lock();
  // A later build asked again; only its answer counts.
  if (!card || !g || *g != asked) co_return;
  present(token);
}

Task<void> generalClearToken(WindowContext& ctx, QPointer<WaylandCard> card) {
  const QString error = co_await clearWaylandRestoreToken(ctx);
  OverlayDialogManager* manager = generalDialogs(ctx);
  if (manager == nullptr) co_return;
  // Closes the confirmation before anything else. Done after msgBox, it would close the error box
  // as well.
  manager->dismissAll();
  if (!error.isEmpty()) {
    msgBox(bridge::SessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), error, QString(),
           *manager);
    co_return;
  }
  if (card) card->rebuild();
}

}  // namespace

// Falls back to empty hooks, which the page's constructor replaces with actions that log.
GeneralTabHooks generalTabHooks(WindowContext& ctx) {
  if (const auto* hooks = ctx.registry().tryFind<GeneralTabHooks>(QString())) return *hooks;
  return {};
}

General::General(WindowContext& ctx, GeneralTabHooks hooks, QWidget* parent)
    : QWidget(parent), ctx_(ctx), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("settingPage_general"));
  GeneralState::StartService start = hooks_.startService;
  if (!start) {
    // Returns a future that is already complete, so a caller waiting for it does not hang.
    start = [](bool) {
      ZLOG_DEBUG(kGeneralTabLog, "no way to start the service in this window");
      return bridge::Future<void>::ready(bridge::Outcome<void>());
    };
  }
  if (!hooks_.reloadAllWindows) {
    hooks_.reloadAllWindows = [] { ZLOG_DEBUG(kGeneralTabLog, "no way to rebuild the windows from here"); };
  }
  // Made here and not in rebuild, so that a running pause of the service button is not lost when
  // the page is built again.
  state_ = std::make_shared<GeneralState>(ctx, std::move(start));
  scroll_ = addPageScrollArea(this);
  rebuild();
}

General::~General() = default;

void General::rebuild() {
  // Taken before the body is replaced, so that picking a theme does not throw the page back to the
  // top.
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("generalBody"));
  auto* column = generalColumn(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->addWidget(service());
  column->addWidget(theme());
  column->addWidget(language());
  column->addWidget(wayland());
  column->addStretch(1);
  replacePageBody(scroll_, body, scrolled);
}

QWidget* General::service() { return new GeneralServiceSection(ctx_, state_, nullptr); }

QWidget* General::theme() {
  const QString group = toShortString(getThemeModePreference(ctx_));
  std::function<void(QString)> choose;
  // For a fixed theme the callback stays empty, which makes the rows inert while they still show
  // the choice.
  if (!generalFixed(ctx_, QStringLiteral("theme"))) {
    WindowContext* c = &ctx_;
    QPointer<General> self(this);
    choose = [c, self](QString v) { spawn(*c, "changeTheme", generalChooseTheme(*c, std::move(v), self)); };
  }
  std::vector<QWidget*> rows;
  for (const auto& [value, label] :
       {std::pair{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}}) {
    // A row is ticked when its value equals the group value, so a stored "dark" ticks the second
    // one.
    Radio* r = radio<QString>(ctx_, QString::fromLatin1(value), group, QString::fromLatin1(label), choose);
    r->setObjectName(QStringLiteral("theme_") + QString::fromLatin1(value));
    rows.push_back(r);
  }
  auto* card = new Card(ctx_, QStringLiteral("Theme"), rows);
  card->setObjectName(QStringLiteral("themeCard"));
  return card;
}

QWidget* General::language() {
  auto* section = new QWidget();
  section->setObjectName(QStringLiteral("languageSection"));
  // The returned layout is not needed here, but it must be installed now: the coroutine later adds
  // the card through the section's layout.
  generalColumn(section);
  spawn(ctx_, "main_get_langs", generalFillLanguages(ctx_, section, hooks_.reloadAllWindows));
  return section;
}

QWidget* General::wayland() { return new WaylandCard(ctx_); }

WaylandCard::WaylandCard(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), column_(generalColumn(this)) {
  setObjectName(QStringLiteral("waylandCard"));
  // A card without a button has nothing to recolour, so it skips the extra read of the token.
  themeSub_ = onThemeChanged(ctx, [this] {
    // The button's colour is the theme's; the card asks again to redraw it.
    if (column_->count() > 0) rebuild();
  });
  rebuild();
}

WaylandCard::~WaylandCard() = default;

void WaylandCard::rebuild() {
  // Raising the shared counter makes answers to earlier requests out of date.
  const int asked = ++*generation_;
  QPointer<WaylandCard> self(this);
  spawn(ctx_, "wayland restore token",
        generalReadToken(ctx_, self, generation_, asked, [self](const QString& token) {
          if (self) self->present(token);
        }));
}

void WaylandCard::present(const QString& token) {
  // The old button goes first, so repeated answers do not stack up cards and an empty token leaves
  // nothing behind.
  generalClearLayout(column_);
  setVisible(!token.isEmpty());
  if (token.isEmpty()) return;
  QColor error = themePalette(shownThemeMode(ctx_)).color(QPalette::BrightText);
  error = withOpacity(error, 75);
  const QString style =
      QStringLiteral(
          "QPushButton { background-color: rgba(%1, %2, %3, %4); color: white; border: none; "
          "border-radius: 4px; padding: 4px 15px; }")
          .arg(error.red())
          .arg(error.green())
          .arg(error.blue())
          .arg(error.alpha());
  QPointer<WaylandCard> self(this);
  auto* button = new Button(
      ctx_, QStringLiteral("Clear Wayland screen selection"),
      [self] {
        if (self) self->confirmClear();
      },
      {.enabled = true, .style = style, .tip = QStringLiteral("clear_Wayland_screen_selection_tip")});
  button->button()->setObjectName(QStringLiteral("clearWayland"));
  auto* card = new Card(ctx_, QStringLiteral("Wayland"), {button});
  card->setObjectName(QStringLiteral("waylandSection"));
  column_->addWidget(card);
}

void WaylandCard::confirmClear() {
  OverlayDialogManager* manager = generalDialogs(ctx_);
  if (manager == nullptr) return;
  WindowContext* c = &ctx_;
  QPointer<WaylandCard> self(this);
  auto* text = new QLabel(translate(ctx_, QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
  text->setObjectName(QStringLiteral("waylandConfirmText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QPushButton* cancel = dialogButton(ctx_, QStringLiteral("Cancel"), [manager] { manager->dismissAll(); },
                                     {.isOutline = true, .icon = {}});
  cancel->setObjectName(QStringLiteral("waylandCancel"));
  // This button does not close the dialog itself; the coroutine does so once the core has
  // answered. The guarded pointer covers a card that is rebuilt away while the dialog is open.
  QPushButton* ok = dialogButton(ctx_, QStringLiteral("OK"), [c, self] {
    spawn(*c, "clear wayland token", generalClearToken(*c, self));
  });
  ok->setObjectName(QStringLiteral("waylandOk"));
  msgBoxCommon(*manager, QStringLiteral("Confirmation"), text, {cancel, ok});
}

}  // namespace ui::settings
