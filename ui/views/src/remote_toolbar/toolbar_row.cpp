/*
 * Builds the row of toolbar buttons for one session and keeps it in step with the session's state.
 * Listeners on the pin, displays, permissions, calls, recording, privacy mode and theme lead to
 * refresh(), which collects a snapshot of facts and rebuilds the buttons only if it differs from
 * the last one. Button handlers and menu getters hold the session weakly and do nothing, or show
 * less, once it has ended. Menu contents are not part of the snapshot: they are asked for when a
 * menu opens. Defaults for the menu callbacks are installed before the first build, which copies
 * them into the buttons.
 */
#include "ui/views/remote_toolbar/toolbar_row.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/audio_input_choices.hpp"
#include "ui/models/remote_toolbar/control_actions.hpp"
#include "ui/models/remote_toolbar/entries.hpp"
#include "ui/models/remote_toolbar/monitor_cycle.hpp"
#include "ui/models/remote_toolbar/toggle_lists.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar/session_menus.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kRowLog{"ui::views"};

// An option that cannot be read counts as off.
bool rowLocalOn(WindowContext& ctx, const char* key) {
  auto r = mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(key));
  return r && *r;
}

// Starts nothing and waits for nothing; it only logs a failure. `what` is kept as a bare pointer
// until the future completes, so it has to be a string literal or live as long.
void rowLogged(const char* what, bridge::Future<void> f) {
  f.then([what](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kRowLog, "{}: {}", what, r.error().toString().toStdString());
  });
}

// The display-switch test of the toolbar: privacy mode off, or allowing the
// switch.
bool rowDisplaySwitchPasses(WindowContext& ctx, const QString& peerId, const FFI& session) {
  auto* privacy = PrivacyModeState::tryFind(ctx, peerId);
  // No recorded state and an empty value both count as privacy mode being off.
  if (privacy == nullptr || privacy->get().isEmpty()) return true;
  return session.ffiModel && allowDisplaySwitchInPrivacyMode(ctx, session.ffiModel->pi, privacy->get());
}
}  // namespace

// Everything the items' presence and looks depend on: the row is built
// again only when one of these changed.
struct ToolbarRow::Facts {
  bool pinned = false;
  bool mainSwitch = false;
  QString switchLabel;
  QString switchTooltip;
  bool mobile = false;
  bool mobileVisible = false;
  bool monitor = false;
  bool keyboard = false;
  VoiceCallStatus voiceCall = VoiceCallStatus::notStarted;
  int record = 0;  // 0 hidden, 1 start, 2 stop
  ToolbarEdge edge = ToolbarEdge::top;
  bool dark = false;
  // The defaulted comparison takes in a newly added field by itself, so whatever rebuild() reads
  // from the snapshot can cause a rebuild.
  friend bool operator==(const Facts&, const Facts&) = default;
};

// ctx is held by reference here and in the handlers, so it has to outlive the row and the tasks it
// starts.
ToolbarRow::ToolbarRow(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
                       std::shared_ptr<ToolbarState> state, RemoteToolbarEntries entries, QString assetRoot,
                       QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      peerId_(std::move(peerId)),
      session_(std::move(session)),
      state_(std::move(state)),
      entries_(std::move(entries)),
      assetRoot_(std::move(assetRoot)) {
  setObjectName(QStringLiteral("toolbarRow"));
  // Has to come before refresh() below, because rebuild() copies these callbacks into the buttons.
  installDefaultEntries();
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(4, 0, 4, 0);
  layout_->setSpacing(0);
  // One listener serves all sources, as refresh() works out for itself whether something visible
  // changed. It captures `this`, so the subscriptions are kept in a member of the row.
  auto later = [this] { refresh(); };
  subscriptions_.push_back(state_->pinned.listen(later));
  if (auto f = session_.lock()) {
    subscriptions_.push_back(f->ffiModel->pi.displays.listen(later));
    subscriptions_.push_back(f->ffiModel->pi.isSet.listen(later));
    subscriptions_.push_back(f->chatModel.voiceCallStatus.listen(later));
    subscriptions_.push_back(f->dialogManager().mobileActionsOverlayVisible().listen(later));
    if (f->recordingModel) subscriptions_.push_back(f->recordingModel->changed.listen(later));
    // Permissions change with the session's notices; the facts keep the row
    // from being rebuilt when nothing it shows changed.
    subscriptions_.push_back(f->ffiModel->changed.listen(later));
  }
  if (auto* display = CurrentDisplayState::tryFind(ctx_, peerId_))
    subscriptions_.push_back(display->listen(later));
  if (auto* privacy = PrivacyModeState::tryFind(ctx_, peerId_))
    subscriptions_.push_back(privacy->listen(later));
  subscriptions_.push_back(onThemeChanged(ctx_, later));
  // There is no earlier snapshot yet, so this call builds the row whatever the facts are.
  refresh();
}

// Fills in only the callbacks the caller left empty. The lambdas capture the context, a weak
// session and the peer id instead of the row, so a menu does not prolong the session's life.
void ToolbarRow::installDefaultEntries() {
  WindowContext& ctx = ctx_;
  const std::weak_ptr<FFI> weak = session_;
  const QString peerId = peerId_;
  if (!entries_.controls) {
    entries_.controls = [&ctx, weak, peerId] {
      std::vector<ToolbarMenuEntry> out;
      auto f = weak.lock();
      if (!f) return out;
      std::vector<TTextMenu> list = toolbarControls(ctx, peerId, *f);
      for (std::size_t i = 0; i < list.size(); ++i) {
        TTextMenu& t = list[i];
        if (t.divider) {
          // Dividers have no label, so the index makes their keys unique: a divider in third place
          // gets "divider 2".
          out.push_back(ToolbarMenuEntry::divider(QStringLiteral("divider %1").arg(i)));
          continue;
        }
        ToolbarMenuEntry e;
        // The label doubles as the key by which the menu matches rows between openings, so labels
        // in this list have to differ.
        e.key = t.label;
        e.text = t.label;
        e.action = std::move(t.onPressed);
        if (t.trailingAction) {
          // A non-empty icon name is what makes the menu build a row with a second button, so it
          // is set only when there is something to run.
          e.trailingIcon = QStringLiteral("assets/edit.svg");
          e.trailingAction = std::move(t.trailingAction);
        }
        out.push_back(std::move(e));
      }
      return out;
    };
  }
  if (!entries_.voiceCallDevices) {
    // The controlling side's input devices, asked at each opening; the open
    // menu is rebuilt when they come.
    struct DeviceChoice {
      std::unique_ptr<AudioInputChoices> choices;
      // Declared after choices and therefore destroyed before it, so the subscription ends while
      // the object it listens to still exists.
      Subscription changed;
      bool building = false;
    };
    entries_.voiceCallDevices = [&ctx,
                                 shared = std::make_shared<DeviceChoice>()](ToolbarSubmenuButton& button) {
      DeviceChoice& d = *shared;
      std::vector<ToolbarMenuEntry> out;
      // load() may report a change at once, which would come back here through rebuild(). The flag
      // cuts that short with an empty list.
      if (d.building) return out;
      // openMenu() fills the menu before showing it, so a hidden menu means an opening. When the
      // devices arrive later the menu is visible, and the list already loaded is used instead of
      // being asked for again.
      const bool opening = button.menu() == nullptr || !button.menu()->isVisible();
      if (opening) {
        // A fresh read at each opening: nothing shows until it answers.
        d.building = true;
        // The old subscription ends before the object it belongs to is replaced in the next step.
        d.changed.reset();
        d.choices = std::make_unique<AudioInputChoices>(ctx);
        // The shared state lives in entries_ and outlasts a button, which is deleted whenever the
        // row is rebuilt.
        QPointer<ToolbarSubmenuButton> where(&button);
        d.changed = d.choices->changed.listen([where] {
          if (where) where->rebuild();
        });
        d.choices->load();
        d.building = false;
      }
      if (!d.choices || !d.choices->visible()) return out;
      const QFontMetrics metrics(button.font());
      AudioInputChoices* choices = d.choices.get();
      for (const QString& name : choices->devices()) {
        ToolbarMenuEntry e;
        e.kind = ToolbarMenuEntry::Kind::radio;
        // The prefix keeps device names apart from the menu's other keys: a device named
        // "end-call" becomes "device end-call" and does not clash with the row that ends the call.
        e.key = QStringLiteral("device ") + name;
        // Only the shown text is cut, at 250 pixels. The key, the check mark and the action use
        // the full name.
        e.text = metrics.elidedText(name, Qt::ElideRight, 250);
        e.checked = name == choices->current();
        e.closeOnActivate = true;
        // Weak, so an entry left in a menu does not keep the device list alive.
        std::weak_ptr<DeviceChoice> weakChoice = shared;
        e.action = [weakChoice, name] {
          if (auto c = weakChoice.lock(); c && c->choices) c->choices->choose(name);
        };
        out.push_back(std::move(e));
      }
      return out;
    };
  }
  if (!entries_.textChat) {
    entries_.textChat = [weak](std::optional<QPoint> start) {
      auto f = weak.lock();
      if (!f) return;
      // The chat is pointed at this session's conversation before the overlay is toggled, as
      // another one may be current.
      f->chatModel.changeCurrentKey(MessageKey{f->id, ChatModel::clientModeID});
      f->chatModel.toggleChatOverlay(start ? std::optional<QPointF>(QPointF(*start)) : std::nullopt);
    };
  }
}

void ToolbarRow::setEdge(ToolbarEdge edge) {
  // The second condition lets a call with the unchanged edge through while the row has no items.
  if (edge_ == edge && !items_.empty()) return;
  edge_ = edge;
  const bool horizontal = isHorizontalEdge(edge);
  layout_->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // A gap of 4 before the first and after the last item.
  layout_->setContentsMargins(horizontal ? 4 : 0, horizontal ? 0 : 4, horizontal ? 4 : 0, horizontal ? 0 : 4);
  // The edge is one of the facts, so changing it rebuilds the items, among them the monitor item,
  // which is given the edge when it is made.
  refresh();
}

// Without a session only the pin, edge and theme are filled in. The remaining defaults hide the
// optional items, which leaves pin, control, display, chat and close.
ToolbarRow::Facts ToolbarRow::facts() const {
  Facts x;
  x.pinned = state_->pin();
  x.edge = edge_;
  x.dark = isDarkTheme(ctx_);
  auto f = session_.lock();
  if (!f) return x;
  const PeerInfo& pi = f->ffiModel->pi;
  const int displays = static_cast<int>(pi.displays.get().size());
  const bool switchOk = rowDisplaySwitchPasses(ctx_, peerId_, *f);
  MonitorCycle cycle(ctx_, peerId_, *f);
  x.mainSwitch = switchOk && displays > 1 && rowLocalOn(ctx_, "allow-monitor-switch-main-toolbar");
  // Label and tooltip are read only when the button is shown; otherwise a change of display would
  // rebuild the row for nothing visible.
  if (x.mainSwitch) {
    x.switchLabel = cycle.label();
    x.switchTooltip = cycle.tooltip();
  }
  x.mobile = pi.platform == QStringLiteral("Android");
  x.mobileVisible = f->dialogManager().mobileActionsOverlayVisible().get();
  x.monitor = switchOk && displays >= 2;
  x.keyboard = f->connType == bridge::ConnType::defaultConn && f->ffiModel->keyboard();
  x.voiceCall = f->chatModel.voiceCallStatus.get();
  const bool recording = f->recordingModel && f->recordingModel->recording();
  // An option that cannot be read leaves the button visible.
  bool hiddenByOption = false;
  if (auto r = ctx_.bridge().mainGetLocalOption(QStringLiteral("hide-recording-button"))) {
    hiddenByOption = *r == QStringLiteral("Y");
  }
  const auto perm = f->ffiModel->permissions->find(QStringLiteral("recording"));
  // A permission that is not listed counts as granted; only an explicit refusal hides the start
  // button.
  const bool permitted = perm == f->ffiModel->permissions->end() || perm->second;
  // A running recording can be stopped even after the permission is withdrawn: recording with no
  // permission gives 2, while not recording with no permission gives 0. The hiding option gives 0
  // in both cases.
  x.record = hiddenByOption || (!recording && !permitted) ? 0 : (recording ? 2 : 1);
  return x;
}

// Rebuilding deletes the buttons, and with them any open menu, so a notice that changes nothing
// visible must stop here. The snapshot is stored before rebuild(), which reads it from lastFacts_.
void ToolbarRow::refresh() {
  auto next = std::make_shared<Facts>(facts());
  if (lastFacts_ && *std::static_pointer_cast<Facts>(lastFacts_) == *next) return;
  lastFacts_ = next;
  rebuild();
}

// Returns null both for a name that is not in the row and for an item whose widget is already
// gone.
ToolbarIconButton* ToolbarRow::item(const QString& name) const {
  for (const auto& [n, w] : items_)
    if (n == name) return w.data();
  return nullptr;
}

std::vector<QString> ToolbarRow::itemNames() const {
  std::vector<QString> out;
  for (const auto& [n, w] : items_) out.push_back(n);
  return out;
}

// Replaces all items, in the fixed order numbered below. Pointers from item() taken earlier are
// invalid afterwards, which is why callbacks that outlive this call hold buttons through QPointer.
void ToolbarRow::rebuild() {
  ++rebuilds_;
  for (auto& [name, w] : items_) delete w.data();
  items_.clear();
  const Facts& x = *std::static_pointer_cast<Facts>(lastFacts_);
  const std::weak_ptr<FFI> weak = session_;
  // A local reference lets the lambdas below capture the context itself rather than `this`. It
  // refers to the window context and not to something local, so it stays good after this method
  // returns.
  WindowContext& ctx = ctx_;
  auto tr = [&ctx](const char* text) { return translate(ctx, QString::fromLatin1(text)); };

  // The name is what item() searches for; the widget's object name gets a prefix, as in
  // "toolbar_pin".
  auto add = [this](const QString& name, ToolbarIconButton* w) {
    w->setObjectName(QStringLiteral("toolbar_") + name);
    layout_->addWidget(w);
    // Shown now, not at the next turn of the event loop, so that the row
    // measures its items below and is never drawn empty in between.
    w->show();
    items_.emplace_back(name, w);
  };
  auto iconButton = [this](QString svg, QString tooltip, QColor colour, QColor hover) {
    ToolbarIconButton::Look look;
    look.svg = std::move(svg);
    look.color = std::move(colour);
    look.hoverColor = std::move(hover);
    return new ToolbarIconButton(assetRoot_, look, std::move(tooltip), this);
  };
  // The getter is only stored here. It runs when the menu is opened or refreshed, so menu contents
  // may change without a rebuild of the row.
  auto submenu = [this](QString svg, QString tooltip, ToolbarSubmenuButton::Getter getter) {
    return new ToolbarSubmenuButton(session_, assetRoot_, std::move(svg), std::move(tooltip),
                                    std::move(getter), this);
  };
  using namespace toolbar_theme;

  // 1. Pin.
  {
    auto* b = x.pinned ? iconButton(QStringLiteral("assets/pinned.svg"), tr("Unpin Toolbar"), activeColor,
                                    activeHoverColor)
                       : iconButton(QStringLiteral("assets/unpinned.svg"), tr("Pin Toolbar"), inactiveColor,
                                    hoverInactiveColor);
    std::shared_ptr<ToolbarState> state = state_;
    connect(b, &QAbstractButton::clicked, this,
            [&ctx, state] { spawn(ctx, "switchPin", state->switchPin()); });
    add(QStringLiteral("pin"), b);
  }
  // 2. Main display switch.
  if (x.mainSwitch) {
    ToolbarIconButton::Look look;
    look.svg = QStringLiteral("assets/display_switcher.svg");
    look.overlayText = x.switchLabel;
    auto* b = new ToolbarIconButton(assetRoot_, look, x.switchTooltip, this);
    const QString peerId = peerId_;
    // The cycle is made at the click, so it starts from the display state of that moment and not
    // from that of the last build.
    connect(b, &QAbstractButton::clicked, this, [&ctx, peerId, weak] {
      if (auto f = weak.lock()) MonitorCycle(ctx, peerId, *f).next();
    });
    add(QStringLiteral("mainMonitorSwitch"), b);
  }
  // 3. Mobile actions.
  if (x.mobile) {
    // The icon is the same in both states; only the colours tell whether the overlay is visible.
    auto* b = x.mobileVisible ? iconButton(QStringLiteral("assets/actions_mobile.svg"), tr("Mobile Actions"),
                                           activeColor, activeHoverColor)
                              : iconButton(QStringLiteral("assets/actions_mobile.svg"), tr("Mobile Actions"),
                                           inactiveColor, hoverInactiveColor);
    connect(b, &QAbstractButton::clicked, this, [weak] {
      if (auto f = weak.lock()) {
        auto& dm = f->dialogManager();
        // The row does not recolour the button here. It listens to this same value, so the change
        // comes back through refresh().
        dm.setMobileActionsOverlayVisible(!dm.mobileActionsOverlayVisible().get());
      }
    });
    add(QStringLiteral("mobileActions"), b);
  }
  // 4. Monitor menu.
  if (x.monitor) add(QStringLiteral("monitor"), new MonitorMenuItem(ctx, peerId_, weak, x.edge, assetRoot_, this));
  // 5. Control actions.
  {
    auto controls = entries_.controls;
    add(QStringLiteral("control"), submenu(QStringLiteral("assets/actions.svg"), tr("Control Actions"),
                                           [controls](ToolbarSubmenuButton&) {
                                             return controls ? controls() : std::vector<ToolbarMenuEntry>{};
                                           }));
  }
  // 6. Display settings.
  add(QStringLiteral("display"),
      submenu(QStringLiteral("assets/display.svg"), tr("Display Settings"),
              displayMenuGetter(
                  ctx, peerId_, weak, [&ctx](bool on) { stateGlobal(ctx).setFullscreen(on); }, assetRoot_)));
  // 7. Keyboard settings, not in a camera view.
  if (x.keyboard) {
    add(QStringLiteral("keyboard"),
        submenu(QStringLiteral("assets/keyboard_mouse.svg"), tr("Keyboard Settings"),
                keyboardMenuGetter(ctx, peerId_, weak, assetRoot_)));
  }
  // 8. Chat.
  {
    auto textChat = entries_.textChat;
    add(QStringLiteral("chat"), submenu(QStringLiteral("assets/chat.svg"), tr("Chat"),
                                        [&ctx, weak, textChat, tr](ToolbarSubmenuButton& button) {
                                          std::vector<ToolbarMenuEntry> list;
                                          ToolbarMenuEntry text;
                                          text.key = QStringLiteral("text-chat");
                                          text.text = tr("Text chat");
                                          // The entry stays in the menu and may run its action
                                          // when the button no longer exists.
                                          QPointer<ToolbarSubmenuButton> where(&button);
                                          text.action = [where, textChat] {
                                            // The chat starts 12 below the button's top left
                                            // corner, in window coordinates: a button at (200, 4)
                                            // gives (200, 16). If the button is gone, no start
                                            // point is passed.
                                            std::optional<QPoint> start;
                                            if (where)
                                              start =
                                                  where->mapTo(where->window(), QPoint(0, 0)) + QPoint(0, 12);
                                            if (textChat) textChat(start);
                                          };
                                          list.push_back(std::move(text));
                                          ToolbarMenuEntry voice;
                                          voice.key = QStringLiteral("voice-call");
                                          voice.text = tr("Voice call");
                                          // Only sends the request. The waiting or connected item
                                          // appears once voiceCallStatus changes and the row is
                                          // refreshed.
                                          voice.action = [&ctx, weak] {
                                            if (auto f = weak.lock())
                                              rowLogged("session_request_voice_call",
                                                        ctx.bridge().sessionRequestVoiceCall(f->sessionId));
                                          };
                                          list.push_back(std::move(voice));
                                          return list;
                                        }));
  }
  // 9. Voice call.
  if (x.voiceCall == VoiceCallStatus::waitingForResponse) {
    // While the call is waiting for an answer, a click withdraws it through the same bridge call
    // that ends a connected one.
    auto* b = iconButton(QStringLiteral("assets/call_wait.svg"), tr("Waiting"), alertColor, alertHoverColor);
    connect(b, &QAbstractButton::clicked, this, [&ctx, weak] {
      if (auto f = weak.lock())
        rowLogged("session_close_voice_call", ctx.bridge().sessionCloseVoiceCall(f->sessionId));
    });
    add(QStringLiteral("voiceCall"), b);
  } else if (x.voiceCall == VoiceCallStatus::connected) {
    auto devices = entries_.voiceCallDevices;
    add(QStringLiteral("voiceCall"),
        submenu(QStringLiteral("assets/voice_call.svg"), tr("Voice call"),
                [&ctx, weak, devices, tr](ToolbarSubmenuButton& button) {
                  // Runs on refreshes as well as openings. While the device list is still empty
                  // the menu already offers the divider and "End call", so the call can be ended
                  // without waiting for the devices.
                  std::vector<ToolbarMenuEntry> list =
                      devices ? devices(button) : std::vector<ToolbarMenuEntry>{};
                  list.push_back(ToolbarMenuEntry::divider(QStringLiteral("voice-call-divider")));
                  ToolbarMenuEntry end;
                  end.key = QStringLiteral("end-call");
                  end.text = tr("End call");
                  end.action = [&ctx, weak] {
                    if (auto f = weak.lock())
                      rowLogged("session_close_voice_call", ctx.bridge().sessionCloseVoiceCall(f->sessionId));
                  };
                  list.push_back(std::move(end));
                  return list;
                }));
  }
  // 10. Recording.
  if (x.record != 0) {
    // As with the mobile item, the icon stays the same and the colours and tooltip tell starting
    // from stopping.
    auto* b = x.record == 2 ? iconButton(QStringLiteral("assets/rec.svg"), tr("Stop session recording"),
                                         alertColor, alertHoverColor)
                            : iconButton(QStringLiteral("assets/rec.svg"), tr("Start session recording"),
                                         activeColor, activeHoverColor);
    connect(b, &QAbstractButton::clicked, this, [&ctx, weak] {
      // The model is checked again at the click, since the session may have ended after the row
      // was built.
      if (auto f = weak.lock(); f && f->recordingModel)
        spawn(ctx, "recording toggle", f->recordingModel->toggle());
    });
    add(QStringLiteral("record"), b);
  }
  // 11. Close.
  {
    auto* b = iconButton(QStringLiteral("assets/close.svg"), tr("Close"), alertColor, alertHoverColor);
    const QString peerId = peerId_;
    connect(b, &QAbstractButton::clicked, this, [&ctx, weak, peerId] {
      // The coroutine gets what it needs as parameters, because they are copied into its frame.
      // Captures would live in the closure, which is gone once the click handler returns, while
      // the coroutine may still be waiting for the dialog. The context is passed by reference and
      // is not copied.
      auto close = [](WindowContext& c, std::weak_ptr<FFI> w, QString id) -> Task<void> {
        auto f = w.lock();
        if (!f) co_return;
        auto asked =
            f->settingsDialogs().showConnEndAuditDialogCloseCanceled(*f, QString(), QString(), QString());
        // The strong reference is dropped before waiting, so a dialog left open does not keep the
        // session alive.
        f.reset();
        auto canceled = co_await std::move(asked);
        // An error is not taken as consent: it is logged and the session stays open.
        if (!canceled) {
          ZLOG_DEBUG(kRowLog, "end-of-connection note: {}", canceled.error().toString().toStdString());
          co_return;
        }
        if (*canceled) co_return;  // the user kept the session
        // The session may have ended while the dialog was open, and then there is nothing left to
        // close.
        if (w.expired()) co_return;
        closeConnection(c, id);
      };
      spawn(ctx, "toolbar close", close(ctx, weak, peerId));
    });
    add(QStringLiteral("close"), b);
  }
  // The items were shown as they were added, so the row can take its new size at once.
  updateGeometry();
  adjustSize();
}

// The background is drawn once and reused, as the row is repainted often. The key holds the theme
// and the border colour; size and pixel ratio are compared by the cache.
void ToolbarRow::paintEvent(QPaintEvent*) {
  const bool dark = isDarkTheme(ctx_);
  const QColor border = themeColors(ctx_).toolbarBorder;
  const QString key = QStringLiteral("%1|%2").arg(dark).arg(border.rgba(), 0, 16);
  const QPixmap& pm = picture_.get(key, size(), devicePixelRatioF(), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel puts the 1 pixel border on pixel centres: a line at 0.5 covers
    // exactly the first pixel, where one at 0 would be half cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, toolbar_theme::surfaceColor(dark));
    p.setPen(QPen(border, 1));
    p.drawPath(path);
  });
  QPainter(this).drawPixmap(0, 0, pm);
}

}  // namespace ui
