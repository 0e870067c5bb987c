// The session toolbar's widgets offscreen: the button row by its
// conditions, the one toolbar menu with pointer refresh, the five session
// buttons, the handle bar and a QTest drag with its preview.
#include "ui/views/remote_toolbar.hpp"
#include "ui/models/cm_window.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/models/cm_window.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/toolbar_docking.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar/handle_bar.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"
#include "ui/views/remote_toolbar/toolbar_row.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// One id serves as the FFI's id, the key of the shared states, the toolbar's peer, and the
// expected chat key and tab key, so these checks also show that the right peer was passed through.
const QString kToolbarPeer = QStringLiteral("123456789");
using ToolbarOpts = std::map<std::string, std::string>;

// A remote page's area with a toolbar over a fake core whose option stores
// are maps.
struct ToolbarWidgetRig {
  // Declared first and so destroyed last: ffi and state are built from its context and must not
  // outlive it.
  test::TestWindow w{bridge::DesktopType::remote};
  // Backs the main_get_local_option and main_set_local_option handlers. A test may also write to
  // it directly, but then has to refresh the row itself.
  std::map<std::string, std::string> local;
  // Options kept per peer. A key that is missing here is answered with null, while a missing local
  // option is answered with an empty string.
  std::map<std::string, std::string> peer;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<ToolbarState> state;
  std::unique_ptr<QWidget> page;
  // Not owned here: the toolbar is a descendant of page and goes with it, so this pointer dangles
  // once page is reset. It is null until build() has run.
  RemoteToolbar* toolbar = nullptr;
  // The enter/leave callback that the toolbar hands to the image. build() stores it here so that a
  // test can play the pointer entering the image by calling it.
  std::function<void(bool)> listener;
  std::vector<std::string> recorded;

  // The handlers go in before FFI and ToolbarState are made, so option reads during their
  // construction are already answered from the maps. They capture this, which stays valid because
  // the declared destructor and the unique_ptr member leave the rig neither copyable nor movable.
  explicit ToolbarWidgetRig(std::map<std::string, std::string> localOptions = {})
      : local(std::move(localOptions)) {
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) {
      auto it = local.find(a["key"].get<std::string>());
      return FakeJson(it == local.end() ? std::string() : it->second);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    // Translation returns the key itself, which is why the tests can compare tooltips and menu
    // texts with plain English.
    w.fake->setHandler("translate", [](const FakeJson& a) { return a["name"]; });
    w.fake->setHandler("get_local_ui_option", [](const FakeJson&) { return FakeJson(std::string()); });
    // The reader names its key "arg" and the writer below names it "name"; both go to the same
    // map, so what the toolbar saves can be read back.
    w.fake->setHandler("session_get_option", [this](const FakeJson& a) {
      auto it = peer.find(a["arg"].get<std::string>());
      return it == peer.end() ? FakeJson() : FakeJson(it->second);
    });
    w.fake->setHandler("session_peer_option", [this](const FakeJson& a) {
      peer[a["name"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("session_get_toggle_option", [](const FakeJson&) { return FakeJson(false); });
    ffi = std::make_shared<FFI>(*w.ctx);
    ffi->id = kToolbarPeer;
    // Registers the peer's shared states, among them the privacy mode state that a test looks up
    // later. The destructor removes them under the same key.
    initSharedStates(*w.ctx, kToolbarPeer);
    ffi->ffiModel->pi.platform = QStringLiteral("Windows");
    // The default peer is Windows with one display. Tests that need another platform or more
    // displays change these fields before build().
    ffi->ffiModel->pi.displays.set({Display{}});
    ffi->ffiModel->pi.isSet.set(true);
    state = std::make_shared<ToolbarState>(*w.ctx);
  }
  // The page goes first, so the toolbar is torn down while the shared states, ffi, state and the
  // hooks' captured rig are still alive. Reversing the order would let widgets outlive what they
  // refer to.
  ~ToolbarWidgetRig() {
    page.reset();
    removeSharedStates(*w.ctx, kToolbarPeer);
    ffi->closed = true;
  }

  // Kept apart from the constructor so that a test can set peer options, displays, permissions or
  // the theme first and have the toolbar start with them.
  void build(RemoteToolbarEntries entries = {}) {
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    RemoteToolbarHooks hooks;
    hooks.onEnterOrLeaveImageSetter = [this](const QString&, std::function<void(bool)> l) {
      listener = std::move(l);
    };
    // Called back through this, possibly while the page is being destroyed, so listener has to be
    // alive at that time; it is, since page is reset in the destructor's body.
    hooks.onEnterOrLeaveImageCleaner = [this](const QString&) { listener = nullptr; };
    toolbar = new RemoteToolbar(*w.ctx, kToolbarPeer, ffi->weak(), state, hooks, page.get(),
                                std::move(entries), QStringLiteral(VIEWS_ASSET_ROOT));
    // The page is 1000 by 600, and the expected edges in the tests follow from that: the last
    // pixel column is 999 and the last row 599.
    toolbar->placeIn(page->rect());
    page->show();
    settle();
  }
  void settle() {
    // Work done in one round may queue more for the next, so a few rounds are run. Advancing by 0
    // lets due timers run without moving the time, so delays such as the five second collapse do
    // not fire here.
    for (int i = 0; i < 3; ++i) {
      test::drain();
      w.clock->advance(0);
    }
    QApplication::processEvents();
  }
  ToolbarRow& row() const { return *toolbar->row(); }
  // Gives the item names in row order, so comparing the whole list checks both which buttons are
  // there and where they stand.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& n : row().itemNames()) out.push_back(n.toStdString());
    return out;
  }
  // Grabs the whole page unless a widget is given, as for a menu that is a window of its own. The
  // result of save is not checked, so a picture that cannot be written fails no test.
  void screenshot(const QString& name, QWidget* what = nullptr) const {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    (what != nullptr ? what : page.get())->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name);
  }
};

TEST(RemoteToolbarTest, RowItemsFollowTheirConditions) {
  using Names = std::vector<std::string>;
  {
    // A peer with one display and no options gives the plain row. Each block has its own rig, so
    // the shared states of one are removed before the next registers them under the same id.
    ToolbarWidgetRig rig;
    rig.build();
    EXPECT_TRUE(rig.toolbar->isVisible());
    EXPECT_EQ(rig.names(), (Names{"pin", "control", "display", "keyboard", "chat", "record", "close"}));
    rig.screenshot(QStringLiteral("remote_toolbar_top.png"));
  }
  {
    // Camera view, Android, two displays with both switch options, a
    // recording permission withdrawn.
    ToolbarWidgetRig rig(ToolbarOpts{{"allow-monitor-switch-main-toolbar", "Y"}});
    rig.ffi->connType = bridge::ConnType::viewCamera;
    rig.ffi->ffiModel->pi.platform = QStringLiteral("Android");
    rig.ffi->ffiModel->pi.displays.set({Display{}, Display{}});
    // A permission that is not in the map counts as granted, as the block above shows with its
    // record button; an explicit false is needed to take the button away.
    rig.ffi->ffiModel->permissions->emplace(QStringLiteral("recording"), false);
    rig.build();
    EXPECT_EQ(rig.names(), (Names{"pin", "mainMonitorSwitch", "mobileActions", "monitor", "control",
                                  "display", "chat", "close"}));
    // The tooltip counts displays from one, so the first of two reads 1/2.
    EXPECT_EQ(rig.row().item(QStringLiteral("mainMonitorSwitch"))->toolTip(),
              QStringLiteral("Switch display (1/2)"));
    // A privacy mode that does not allow switching hides items 2 and 4,
    // re-evaluated at once.
    PrivacyModeState::find(*rig.w.ctx, kToolbarPeer).set(QStringLiteral("privacy_mode_impl_virtual_display"));
    EXPECT_EQ(rig.names(), (Names{"pin", "mobileActions", "control", "display", "chat", "close"}));
    PrivacyModeState::find(*rig.w.ctx, kToolbarPeer).set(QString());
    // With privacy mode off again, a single display is by itself enough to keep both switch items
    // out.
    rig.ffi->ffiModel->pi.displays.set({Display{}});
    EXPECT_EQ(rig.names(), (Names{"pin", "mobileActions", "control", "display", "chat", "close"}));
    // Mobile actions follow the overlay flag.
    const bool shown = rig.ffi->dialogManager().mobileActionsOverlayVisible().get();
    auto* mobile = rig.row().item(QStringLiteral("mobileActions"));
    EXPECT_EQ(mobile->look().color, shown ? toolbar_theme::activeColor : toolbar_theme::inactiveColor);
    mobile->click();
    EXPECT_EQ(rig.ffi->dialogManager().mobileActionsOverlayVisible().get(), !shown);
    // Looked up by name again instead of through the old pointer, so the check holds even if the
    // click made the row replace its buttons.
    EXPECT_EQ(rig.row().item(QStringLiteral("mobileActions"))->look().color,
              shown ? toolbar_theme::inactiveColor : toolbar_theme::activeColor);
  }
  {
    // Only the min-toolbar option: no display switch anywhere.
    ToolbarWidgetRig rig(ToolbarOpts{{"allow-monitor-switch-min-toolbar", "Y"}});
    rig.ffi->ffiModel->pi.displays.set({Display{}, Display{}});
    rig.build();
    // Two displays are not enough: without the main toolbar option the row has no switch, and the
    // handle bar's switch stays hidden even when collapsed. CollapsedWithTheMinimizedSwitch sets
    // both options and gets it.
    EXPECT_EQ(rig.row().item(QStringLiteral("mainMonitorSwitch")), nullptr);
    rig.state->collapse.set(true);
    EXPECT_TRUE(rig.toolbar->handleBar()->minimizedSwitch()->isHidden());
  }
}

TEST(RemoteToolbarTest, PinButtonFollowsThePin) {
  ToolbarWidgetRig rig;
  rig.build();
  auto* pin = rig.row().item(QStringLiteral("pin"));
  EXPECT_EQ(pin->look().svg, QStringLiteral("assets/unpinned.svg"));
  EXPECT_EQ(pin->toolTip(), QStringLiteral("Pin Toolbar"));
  EXPECT_EQ(pin->look().color, toolbar_theme::inactiveColor);
  EXPECT_EQ(pin->look().hoverColor, toolbar_theme::hoverInactiveColor);
  pin->click();
  rig.settle();
  // Fetched again after settling, because the pin change may have rebuilt the row and left the old
  // pointer behind.
  pin = rig.row().item(QStringLiteral("pin"));
  EXPECT_EQ(pin->look().svg, QStringLiteral("assets/pinned.svg"));
  EXPECT_EQ(pin->toolTip(), QStringLiteral("Unpin Toolbar"));
  EXPECT_EQ(pin->look().color, toolbar_theme::activeColor);
  // The pin is stored as JSON text inside a local UI option, so the comparison is with the exact
  // string and not with parsed values.
  EXPECT_EQ(rig.w.fake->callsOf("set_local_ui_option").back()["v"], R"({"pin":true})");
}

TEST(RemoteToolbarTest, EdgesJoinRowAndHandleBarTowardsTheMiddle) {
  struct Case {
    const char* edge;
    // True when the items are stacked downwards, as on the left and right edges.
    bool column;
    // True when the handle bar has the smaller coordinate. The row lies against the edge and the
    // handle on the inner side, so at the bottom the handle is above the row and at the right it
    // is to the left of it.
    bool handleFirst;
  };
  for (const Case& c : {Case{"top", false, false}, Case{"bottom", false, true}, Case{"left", true, false},
                        Case{"right", true, true}}) {
    SCOPED_TRACE(c.edge);
    ToolbarWidgetRig rig(ToolbarOpts{{"allow-multi-edge-toolbar-dock", "Y"}});
    // Stored before build() so the toolbar starts docked there. The fraction 0.5 puts it in the
    // middle of its edge.
    rig.peer = {{"remote-menubar-edge", c.edge}, {"remote-menubar-frac", "0.5"}};
    rig.build();
    ASSERT_TRUE(rig.toolbar->isVisible());
    const QRect row = rig.row().geometry();
    const QRect handle = rig.toolbar->handleBar()->geometry();
    if (c.column) {
      EXPECT_GT(row.height(), row.width());
      EXPECT_EQ(handle.width(), 20);
      // The two checks together fix the order and exclude an overlap. QRect::right() is the last
      // pixel inside, so parts that touch still pass: a row ending at 39 and a handle starting at
      // 40 give 39 < 40.
      EXPECT_EQ(c.handleFirst, handle.right() < row.left());
      EXPECT_EQ(!c.handleFirst, row.right() < handle.left());
    } else {
      EXPECT_GT(row.width(), row.height());
      EXPECT_EQ(handle.height(), 20);
      EXPECT_EQ(c.handleFirst, handle.bottom() < row.top());
      EXPECT_EQ(!c.handleFirst, row.bottom() < handle.top());
    }
    // The gap of 4 before the first item.
    const QRect first = rig.row().item(QStringLiteral("pin"))->geometry();
    EXPECT_EQ(c.column ? first.top() : first.left(), 4);
    // Docked on its edge, centred along it.
    const QRect g = rig.toolbar->geometry();
    const QString edge = QString::fromLatin1(c.edge);
    if (edge == QStringLiteral("top")) {
      EXPECT_EQ(g.top(), 0);
    }
    if (edge == QStringLiteral("bottom")) {
      // QRect::bottom() is top + height - 1, so touching the lower side of a page 600 high means
      // 599. The right edge gives 999 in the same way.
      EXPECT_EQ(g.bottom(), 599);
    }
    if (edge == QStringLiteral("left")) {
      EXPECT_EQ(g.left(), 0);
    }
    if (edge == QStringLiteral("right")) {
      EXPECT_EQ(g.right(), 999);
    }
    rig.screenshot(QStringLiteral("remote_toolbar_%1.png").arg(edge));
  }
}

TEST(RemoteToolbarTest, ChoosingAnEntryRefreshesThePointerFirstAndKeepOpenRadiosDoNot) {
  ToolbarWidgetRig rig;
  std::vector<std::string> order;
  // The entry calls this function by reference, so the test can swap in another body later without
  // rebuilding the menu.
  std::function<void()> onA = [&order] { order.push_back("a"); };
  RemoteToolbarEntries entries;
  // A factory and not a fixed list: it is called again when the menu is rebuilt, and it returns
  // the same keys in the same order each time.
  entries.controls = [&order, &onA] {
    std::vector<ToolbarMenuEntry> list;
    list.push_back(ToolbarMenuEntry::divider(QStringLiteral("d0")));
    ToolbarMenuEntry a;
    a.key = QStringLiteral("a");
    a.text = QStringLiteral("Insert Lock & Wait");
    a.action = [&onA] { onA(); };
    list.push_back(a);
    // No action is set, and that alone makes the row disabled.
    ToolbarMenuEntry disabled;
    disabled.key = QStringLiteral("b");
    disabled.text = QStringLiteral("Disabled");
    list.push_back(disabled);
    ToolbarMenuEntry radio;
    radio.kind = ToolbarMenuEntry::Kind::radio;
    radio.key = QStringLiteral("r");
    radio.text = QStringLiteral("Radio");
    radio.action = [&order] { order.push_back("r"); };
    list.push_back(radio);
    list.push_back(ToolbarMenuEntry::divider(QStringLiteral("d1")));
    return list;
  };
  rig.build(entries);
  // Mouse control and a display rectangle are in place before the menu is used, because choosing
  // an entry is expected to send a pointer move to the peer.
  rig.ffi->cursorModel->gotMouseControl = true;
  rig.ffi->ffiModel->rect = DisplayRect{0, 0, 1920, 1080};
  auto* control = static_cast<ToolbarSubmenuButton*>(rig.row().item(QStringLiteral("control")));
  control->click();
  ToolbarMenu* menu = control->menu();
  ASSERT_NE(menu, nullptr);
  // The menu has to be on screen before positions are taken from actionGeometry and mouse events
  // are sent to it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  const QList<QAction*> actions = menu->actions();
  // Three entries and both dividers: a divider at the start or end of the list is kept.
  ASSERT_EQ(actions.size(), 5);
  EXPECT_TRUE(actions.front()->isSeparator());
  EXPECT_TRUE(actions.back()->isSeparator());
  // Qt reads a single & in an action's text as a mnemonic mark, so the menu doubles it to have it
  // shown.
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Insert Lock && Wait"));
  EXPECT_FALSE(actions[2]->isEnabled());
  rig.screenshot(QStringLiteral("remote_toolbar_control_menu.png"), menu);

  // From here on the counts cover just what the menu causes, without the calls made while building
  // and opening.
  rig.w.fake->clearCalls();
  // Hover the disabled row, then the radio: the last position is kept.
  const QPoint overDisabled = menu->actionGeometry(actions[2]).center();
  const QPoint overRadio = menu->actionGeometry(actions[3]).center();
  QTest::mouseMove(menu, overDisabled);
  QTest::mouseMove(menu, overRadio);
  // The menu is a separate window, so the point goes from menu to global to the page's window, the
  // coordinates in which lastMousePos is kept.
  const QPointF expected = rig.page->window()->mapFromGlobal(QPointF(menu->mapToGlobal(overRadio)));
  EXPECT_EQ(rig.ffi->inputModel->lastMousePos, expected);
  // The radio keeps the menu open and sends no pointer move.
  QTest::mouseClick(menu, Qt::LeftButton, {}, overRadio);
  rig.settle();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(order, (std::vector<std::string>{"r"}));
  // Zero also covers the two hovers above: moving over the menu stores the position but sends
  // nothing to the peer.
  EXPECT_EQ(rig.w.fake->countOf("session_send_mouse"), 0u);
  // Rebuilt while open: the rows stay the same actions.
  control->rebuild();
  // The lists hold pointers, so equality means the very same QAction objects. A rebuild updates
  // them in place, and the open menu keeps its rows under the pointer.
  EXPECT_EQ(menu->actions(), actions);

  // A plain entry closes the menu: one move at the tracked place, then
  // the action.
  const QPoint overA = menu->actionGeometry(actions[1]).center();
  QTest::mouseMove(menu, overA);
  // Set after the hover, which would overwrite it with its own position.
  rig.ffi->inputModel->lastMousePos = QPointF(40, 50);
  // A value the real count will not reach: if the action never ran, 99 would differ from the final
  // count and the check below would fail.
  std::size_t movesBeforeAction = 99;
  order.clear();
  // Notes how many moves had been sent when the action ran. With one move in total, 1 means that
  // the move came first; a move sent after the action would leave 0 here against a final count of
  // 1.
  onA = [&] {
    movesBeforeAction = rig.w.fake->countOf("session_send_mouse");
    order.push_back("a");
  };
  QTest::mouseClick(menu, Qt::LeftButton, {}, overA);
  rig.settle();
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(movesBeforeAction, rig.w.fake->countOf("session_send_mouse"));
  const auto moves = rig.w.fake->callsOf("session_send_mouse");
  ASSERT_EQ(moves.size(), 1u);
  // The message is JSON text inside the call's own JSON, so it is parsed a second time. It must
  // carry a position and no event type, which marks it as a plain move and not a press or release.
  const auto sent = nlohmann::json::parse(moves[0]["msg"].get<std::string>());
  EXPECT_TRUE(sent.contains("x") && sent.contains("y"));
  EXPECT_EQ(sent.value("type", std::string()), "");
}

// Sound inputs of the voice call, answered when the test says.
class ToolbarFakeAudioInput final : public AudioInput {
 public:
  // One promise for each read, in order of request. A read stays unanswered until the test settles
  // its promise by index, which makes the state before the answer visible.
  std::vector<bridge::Promise<AudioDevicesInfo>> pending;
  std::vector<std::string> calls;
  bridge::Future<AudioDevicesInfo> getDevicesInfo(bool isCm) override {
    calls.push_back(isCm ? "getDevicesInfo(cm)" : "getDevicesInfo");
    pending.emplace_back();
    return pending.back().future();
  }
  // Completes at once; the recorded text shows which name was sent and whether the call was for
  // the cm side.
  bridge::Future<void> setDevice(const QString& name, bool isCm) override {
    calls.push_back("setDevice " + name.toStdString() + (isCm ? " cm" : ""));
    return bridge::Future<void>::ready({});
  }
};

// The session page's overlay as the chat window goes into it.
class ToolbarChatOverlay final : public ChatOverlayHost {
 public:
  // Accepts the chat window without placing it, so the test can follow the overlay through the
  // chat model's own flag.
  bool insert(ChatModel&, QPointF, QSizeF) override { return true; }
  void remove(ChatModel&) override {}
};

TEST(RemoteToolbarTest, ChatVoiceCallRecordingAndClose) {
  ToolbarWidgetRig rig;
  auto audio = std::make_shared<ToolbarFakeAudioInput>();
  rig.w.ctx->registry().put<AudioInput>(QString(), audio);
  rig.w.ctx->registry().put<ChatOverlayHost>(QString(), std::make_shared<ToolbarChatOverlay>());
  RemoteToolbarEntries entries;
  rig.build(entries);
  using Names = std::vector<std::string>;
  auto* chat = static_cast<ToolbarSubmenuButton*>(rig.row().item(QStringLiteral("chat")));
  chat->click();
  ASSERT_EQ(chat->menu()->entries().size(), 2u);
  EXPECT_EQ(chat->menu()->entries()[0].text, QStringLiteral("Text chat"));
  chat->menu()->entries()[0].action();
  EXPECT_TRUE(rig.ffi->chatModel.chatOverlayShown);
  // The chat window starts at the button's top left corner in window coordinates, moved down by
  // 12.
  EXPECT_EQ(rig.ffi->chatModel.lastChatInitPos,
            QPointF(chat->mapTo(chat->window(), QPoint(0, 0)) + QPoint(0, 12)));
  EXPECT_EQ(rig.ffi->chatModel.currentKey, (MessageKey{kToolbarPeer, -1}));
  // The same entry toggles: a second call hides the overlay again.
  chat->menu()->entries()[0].action();
  EXPECT_FALSE(rig.ffi->chatModel.chatOverlayShown);
  chat->menu()->entries()[1].action();
  rig.settle();
  EXPECT_EQ(rig.w.fake->countOf("session_request_voice_call"), 1u);
  chat->menu()->close();

  // Waiting: a button after the chat menu that cancels.
  rig.ffi->chatModel.voiceCallStatus.set(VoiceCallStatus::waitingForResponse);
  // No settling is needed before this check: the row follows the call status at once, with the new
  // item between chat and record.
  EXPECT_EQ(rig.names(),
            (Names{"pin", "control", "display", "keyboard", "chat", "voiceCall", "record", "close"}));
  auto* waiting = rig.row().item(QStringLiteral("voiceCall"));
  EXPECT_EQ(waiting->toolTip(), QStringLiteral("Waiting"));
  EXPECT_EQ(waiting->look().color, toolbar_theme::alertColor);
  rig.screenshot(QStringLiteral("remote_toolbar_waiting.png"));
  waiting->click();
  rig.settle();
  EXPECT_EQ(rig.w.fake->countOf("session_close_voice_call"), 1u);
  // Connected: devices, a divider and "End call".
  rig.ffi->chatModel.voiceCallStatus.set(VoiceCallStatus::connected);
  // Looked up again because the item has changed its kind: while waiting it was a button that
  // cancels, now it opens a menu. The pointer from the waiting state is not used any more.
  auto* call = static_cast<ToolbarSubmenuButton*>(rig.row().item(QStringLiteral("voiceCall")));
  call->click();
  // Nothing but the divider and "End call" until the devices come.
  ASSERT_EQ(call->menu()->entries().size(), 2u);
  EXPECT_EQ(call->menu()->entries()[0].kind, ToolbarMenuEntry::Kind::divider);
  EXPECT_EQ(call->menu()->entries()[1].text, QStringLiteral("End call"));
  // Opening the menu is what starts the read of the devices, exactly one here.
  ASSERT_EQ(audio->pending.size(), 1u);
  // 91 characters, far wider than the 250 pixels a device text may take, so it has to be
  // shortened.
  const QString longName = QStringLiteral("Microphone ") + QString(80, QLatin1Char('x'));
  audio->pending[0].settle(
      AudioDevicesInfo{{QStringLiteral("Headset"), longName}, QStringLiteral("Headset")});
  rig.settle();
  const auto& rows = call->menu()->entries();
  // Two devices, the divider and "End call" make four rows; the current device is the checked one.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].text, QStringLiteral("Headset"));
  EXPECT_TRUE(rows[0].checked);
  EXPECT_FALSE(rows[1].checked);
  // The shortened text ends in the ellipsis character U+2026.
  EXPECT_TRUE(rows[1].text.endsWith(QChar(0x2026)));
  EXPECT_LE(QFontMetrics(call->font()).horizontalAdvance(rows[1].text), 250);
  EXPECT_EQ(rows[2].kind, ToolbarMenuEntry::Kind::divider);
  EXPECT_EQ(rows[3].text, QStringLiteral("End call"));
  rows[1].action();
  // The entry sends the full device name, not the shortened text it shows, and without the cm
  // mark.
  EXPECT_EQ(audio->calls.back(), "setDevice " + longName.toStdString());
  call->menu()->close();
  // A failed read shows no devices.
  call->click();
  // The devices are read anew each time the menu is opened here, so a second promise is waiting.
  // When it fails, the names from the first read are not shown again.
  ASSERT_EQ(audio->pending.size(), 2u);
  audio->pending[1].settle(bridge::BridgeError::type(QStringLiteral("no sound")));
  rig.settle();
  EXPECT_EQ(call->menu()->entries().size(), 2u);
  call->menu()->close();
  rig.ffi->chatModel.voiceCallStatus.set(VoiceCallStatus::incoming);
  // An incoming call that is not yet answered has no button in the row.
  EXPECT_EQ(rig.row().item(QStringLiteral("voiceCall")), nullptr);

  // Recording: kept while recording after the permission went.
  rig.ffi->ffiModel->permissions->emplace(QStringLiteral("recording"), false);
  // The row is refreshed by hand after the permission map is edited. The recording status below
  // needs no such call, as the row follows it by itself.
  rig.row().refresh();
  EXPECT_EQ(rig.row().item(QStringLiteral("record")), nullptr);
  rig.ffi->ffiModel->permissions->clear();
  // With the map cleared the permission counts as granted again, and recording starts from there.
  rig.ffi->recordingModel->updateStatus(true);
  ASSERT_NE(rig.row().item(QStringLiteral("record")), nullptr);
  EXPECT_EQ(rig.row().item(QStringLiteral("record"))->toolTip(), QStringLiteral("Stop session recording"));
  rig.screenshot(QStringLiteral("remote_toolbar_recording.png"));
  rig.ffi->ffiModel->permissions->emplace(QStringLiteral("recording"), false);
  rig.row().refresh();
  ASSERT_NE(rig.row().item(QStringLiteral("record")), nullptr);
  // Stopping takes away the last reason to show the button, so it goes at once while the
  // permission is still false.
  rig.ffi->recordingModel->updateStatus(false);
  EXPECT_EQ(rig.row().item(QStringLiteral("record")), nullptr);
  // The local option wins over a granted permission. It is written straight into the map, hence
  // the refresh below.
  rig.local["hide-recording-button"] = "Y";
  rig.ffi->ffiModel->permissions->clear();
  rig.row().refresh();
  EXPECT_EQ(rig.row().item(QStringLiteral("record")), nullptr);
}

// The audit note's answer: the user cancelled the close, or not.
class ToolbarAuditDialogs final : public SettingsDialogs {
 public:
  // The answer that the dialog gives: true means that the user called off the close.
  bool cancel = true;
  bridge::Future<bool> showConnEndAuditDialogCloseCanceled(FFI&, const QString&, const QString&,
                                                           const QString&) override {
    record("audit");
    // Already settled when returned, but what follows it may still be queued, so the test settles
    // after each click.
    return bridge::Future<bool>::ready(cancel);
  }
};

class ToolbarRecordingTabs final : public ConnectionTabs {
 public:
  std::vector<QString> closed;
  bool isTerminal() const override { return false; }
  std::function<bridge::Future<void>()> onCloseWindow() const override { return {}; }
  // Keeps the key it was asked to close; a call without a key is stored as an empty string.
  void closeBy(const std::optional<QString>& key) override { closed.push_back(key.value_or(QString())); }
};

TEST(RemoteToolbarTest, CloseKeepsTheTabWhenTheAuditNoteIsCancelled) {
  ToolbarWidgetRig rig;
  auto dialogs = std::make_shared<ToolbarAuditDialogs>();
  auto tabs = std::make_shared<ToolbarRecordingTabs>();
  rig.w.ctx->registry().put<SettingsDialogs>(QString(), dialogs);
  rig.w.ctx->registry().put<ConnectionTabs>(QString(), tabs);
  rig.build();
  auto* close = rig.row().item(QStringLiteral("close"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
  close->click();
  rig.settle();
  EXPECT_EQ(dialogs->calls, (std::vector<std::string>{"audit"}));
  // The dialog was asked and answered with a cancel, so no tab may have been closed.
  EXPECT_TRUE(tabs->closed.empty());
  dialogs->cancel = false;
  close->click();
  rig.settle();
  // One entry after two clicks: just the second one closed, and it used the peer id as the tab's
  // key.
  EXPECT_EQ(tabs->closed, (std::vector<QString>{kToolbarPeer}));
}

TEST(RemoteToolbarTest, HandleBarArrowsTooltipsFullscreenAndCollapse) {
  // While expanded the arrow points at the docked edge, the way the row will vanish; once
  // collapsed it points to the opposite side, where the row will come out.
  struct Case {
    const char* edge;
    const char* expanded;
    const char* collapsed;
  };
  for (const Case& c : {Case{"top", "up", "down"}, Case{"right", "right", "left"},
                        Case{"bottom", "down", "up"}, Case{"left", "left", "right"}}) {
    SCOPED_TRACE(c.edge);
    ToolbarWidgetRig rig(ToolbarOpts{{"allow-multi-edge-toolbar-dock", "Y"}});
    rig.peer = {{"remote-menubar-edge", c.edge}};
    rig.build();
    ToolbarHandleBar* bar = rig.toolbar->handleBar();
    EXPECT_EQ(bar->collapseArrow(), QString::fromLatin1(c.expanded));
    EXPECT_EQ(bar->collapseButton()->toolTip(), QStringLiteral("Hide Toolbar"));
    bar->collapseButton()->click();
    EXPECT_TRUE(rig.state->collapse.get());
    EXPECT_EQ(bar->collapseArrow(), QString::fromLatin1(c.collapsed));
    EXPECT_EQ(bar->collapseButton()->toolTip(), QStringLiteral("Show Toolbar"));
    EXPECT_FALSE(rig.row().isVisible());
    // Collapsing is also passed on to the session as a toggled option, so it is more than a state
    // of the widget.
    EXPECT_EQ(rig.w.fake->callsOf("session_toggle_option").back()["value"], "collapse_toolbar");
  }
  ToolbarWidgetRig rig;
  rig.build();
  ToolbarFlatButton* full = rig.toolbar->handleBar()->fullscreenButton();
  EXPECT_EQ(full->toolTip(), QStringLiteral("Fullscreen"));
  // The button flips the window's global state, and its tooltip follows that state without
  // settling.
  full->click();
  EXPECT_TRUE(stateGlobal(*rig.w.ctx).fullscreen.get());
  EXPECT_EQ(full->toolTip(), QStringLiteral("Exit Fullscreen"));
  full->click();
  EXPECT_FALSE(stateGlobal(*rig.w.ctx).fullscreen.get());
}

TEST(RemoteToolbarTest, CollapsedWithTheMinimizedSwitch) {
  // Both options are needed: the handle bar's switch stays hidden with the min-toolbar one alone.
  ToolbarWidgetRig rig(
      ToolbarOpts{{"allow-monitor-switch-main-toolbar", "Y"}, {"allow-monitor-switch-min-toolbar", "Y"}});
  rig.ffi->ffiModel->pi.displays.set({Display{}, Display{}, Display{}});
  rig.build();
  rig.state->collapse.set(true);
  ToolbarFlatButton* sw = rig.toolbar->handleBar()->minimizedSwitch();
  EXPECT_FALSE(sw->isHidden());
  EXPECT_EQ(sw->toolTip(), QStringLiteral("Switch display (1/3)"));
  // With the row gone the handle bar's thickness of 20 is all that is left of the toolbar.
  EXPECT_EQ(rig.toolbar->height(), 20);
  rig.screenshot(QStringLiteral("remote_toolbar_collapsed.png"));
}

// Drives the handle with QTest press/release and explicit moves (with the
// left button held) in page coordinates.
void dragToolbarHandle(ToolbarWidgetRig& rig, QPoint from, std::vector<QPoint> path, bool release = true) {
  QWidget* handle = rig.toolbar->handleBar()->dragHandle();
  QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFrom(rig.page.get(), from));
  // Each point is mapped with the handle's position at that moment, while the global position
  // comes from the page. The steps therefore stay right even if the handle has moved since the
  // press.
  for (const QPoint& p : path) {
    QMouseEvent move(QEvent::MouseMove, QPointF(handle->mapFrom(rig.page.get(), p)),
                     QPointF(rig.page->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
  }
  // Releases at the last point, so path must not be empty then. Without the release the drag stays
  // open and its preview can be inspected.
  if (release) QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(rig.page.get(), path.back()));
}

TEST(RemoteToolbarTest, DraggingTheHandleMovesThePreviewAndCommits) {
  {
    ToolbarWidgetRig rig;
    rig.build();
    const QRect before = rig.toolbar->geometry();
    // The handle bar's geometry is relative to the toolbar, so its centre is mapped to the page,
    // the coordinates that dragToolbarHandle expects.
    const QPoint grip = rig.toolbar->mapTo(rig.page.get(), rig.toolbar->handleBar()->geometry().center());
    dragToolbarHandle(rig, grip, {grip + QPoint(20, 0), grip + QPoint(-200, 300)}, false);
    ASSERT_TRUE(rig.toolbar->docking().dragging.get());
    EXPECT_TRUE(rig.toolbar->dragCopy()->isVisible());
    // Single-edge: the copy moves only sideways.
    EXPECT_EQ(rig.toolbar->dragCopy()->y(),
              rig.toolbar->mapTo(rig.page.get(), rig.toolbar->handleBar()->pos()).y());
    // The pointer went 300 down, yet the preview stays at the top: without the multi-edge option
    // no other edge can be chosen.
    EXPECT_EQ(rig.toolbar->docking().previewEdge.get(), ToolbarEdge::top);
    // Preview pixels: 10 % primary inside, 55 % on the border.
    rig.screenshot(QStringLiteral("remote_toolbar_drag.png"));
    const double f = *rig.toolbar->docking().previewFraction.get();
    // The fraction applies to the free length, not to the whole page. A toolbar 400 wide at 0.5
    // would start at (1000 - 400) * 0.5 = 300.
    const int left = static_cast<int>((1000 - before.width()) * f);
    QImage preview(1000, 600, QImage::Format_ARGB32_Premultiplied);
    preview.fill(Qt::white);
    // Drawn alone on white, so the blended colours can be worked out without the page or the
    // toolbar behind them.
    rig.toolbar->preview()->render(&preview);
    // Over white: the primary (215, 25, 32) at 10 % inside, 55 % on the
    // border's outer row.
    const QColor fill = preview.pixelColor(left + 20, before.height() / 2);
    const QColor border = preview.pixelColor(left + 20, 0);
    // Mixes a component with white. For green 25 at 10 % this is 255 * 0.9 + 2.5 = 232; for blue
    // 32 at 55 % it is 114.75 + 17.6, rounded to 132. The checks allow a small rounding
    // difference.
    auto over = [](int component, double alpha) { return qRound(255 * (1 - alpha) + component * alpha); };
    EXPECT_NEAR(fill.red(), over(215, 0.10), 2);
    EXPECT_NEAR(fill.green(), over(25, 0.10), 2);
    EXPECT_NEAR(border.green(), over(25, 0.55), 3);
    EXPECT_NEAR(border.blue(), over(32, 0.55), 3);
    // Outside the preview: untouched.
    EXPECT_EQ(preview.pixelColor(left + 20, before.height() + 5), QColor(Qt::white));
    QTest::mouseRelease(rig.toolbar->handleBar()->dragHandle(), Qt::LeftButton);
    EXPECT_FALSE(rig.toolbar->docking().dragging.get());
    EXPECT_FALSE(rig.toolbar->dragCopy()->isVisible());
    // The release takes over the previewed fraction unchanged, so the toolbar lands where the
    // preview was drawn.
    EXPECT_DOUBLE_EQ(rig.toolbar->docking().fraction.get(), f);
    EXPECT_EQ(rig.toolbar->geometry().x(), left);
    EXPECT_EQ(rig.peer["remote-menubar-edge"], "top");
    // A single-edge drop stores the fraction under both keys with the same text. The multi-edge
    // drop below leaves the drag-x key alone.
    EXPECT_EQ(rig.peer["remote-menubar-frac"], rig.peer["remote-menubar-drag-x"]);
  }
  {
    // Multi-edge: towards the right edge, past the 50 of hysteresis.
    ToolbarWidgetRig rig(ToolbarOpts{{"allow-multi-edge-toolbar-dock", "Y"}});
    rig.build();
    const QPoint grip = rig.toolbar->mapTo(rig.page.get(), rig.toolbar->handleBar()->geometry().center());
    dragToolbarHandle(rig, grip, {grip + QPoint(20, 0), QPoint(900, 140)}, false);
    EXPECT_EQ(rig.toolbar->docking().previewEdge.get(), ToolbarEdge::top);  // 100 vs 140 - 50
    // Pressed again from the last point and moved on. Now the right edge is 1000 - 960 = 40 away,
    // less than 140 - 50 = 90, so the edge changes; at 900 the distance of 100 was still too much.
    dragToolbarHandle(rig, QPoint(900, 140), {QPoint(960, 140)});
    EXPECT_EQ(rig.toolbar->docking().edge.get(), ToolbarEdge::right);
    EXPECT_EQ(rig.toolbar->geometry().right(), 999);
    EXPECT_EQ(rig.peer["remote-menubar-edge"], "right");
    // Uses count, because reading with [] would create the missing key.
    EXPECT_EQ(rig.peer.count("remote-menubar-drag-x"), 0u);
  }
}

TEST(RemoteToolbarTest, HideToolbarHidesEverythingAndFramesDoNotRebuild) {
  ToolbarWidgetRig rig;
  rig.build();
  ASSERT_TRUE(rig.toolbar->isVisible());
  const int rebuilds = rig.row().rebuildCount();
  const int relayouts = rig.toolbar->relayoutCount();
  // Stands for the model's notifications while frames arrive. Neither counter may rise, or the
  // toolbar would be rebuilt and laid out again for each picture.
  for (int i = 0; i < 50; ++i) rig.ffi->ffiModel->notifyListeners();
  EXPECT_EQ(rig.row().rebuildCount(), rebuilds);
  EXPECT_EQ(rig.toolbar->relayoutCount(), relayouts);
  rig.state->switchHide(rig.ffi->sessionId);
  EXPECT_FALSE(rig.toolbar->isVisible());
  EXPECT_FALSE(rig.toolbar->handleBar()->isVisible());
}

TEST(RemoteToolbarTest, DarkTheme) {
  ToolbarWidgetRig rig;
  // Set before build(), so the first painting is already dark. The Android platform adds the
  // mobile actions button to the picture.
  themeMode(*rig.w.ctx).set(ThemeMode::dark);
  rig.ffi->ffiModel->pi.platform = QStringLiteral("Android");
  rig.build();
  rig.page->setStyleSheet(QStringLiteral("background: #202020"));
  rig.screenshot(QStringLiteral("remote_toolbar_dark.png"));
  EXPECT_TRUE(rig.toolbar->isVisible());
}

// An item appearing (a voice call waiting) widens the row: the toolbar
// keeps its fraction along the edge (centred here) and drags with its new
// size.
TEST(RemoteToolbarTest, AGrowingRowKeepsTheToolbarInPlace) {
  ToolbarWidgetRig rig;
  rig.build();
  const int before = rig.toolbar->width();
  // Compares the middle pixels. A toolbar 400 wide at 300 covers 300 to 699, whose centre 499 is
  // also that of a page covering 0 to 999.
  EXPECT_EQ(rig.toolbar->geometry().center().x(), rig.page->rect().center().x());
  rig.ffi->chatModel.voiceCallStatus.set(VoiceCallStatus::waitingForResponse);
  // At once: the row holds its new items and has their size.
  EXPECT_TRUE(rig.row().item(QStringLiteral("voiceCall"))->isVisible());
  // The row has its new size before anything is settled; the toolbar around it is checked after
  // settling.
  EXPECT_EQ(rig.row().size(), rig.row().sizeHint());
  rig.settle();
  EXPECT_GT(rig.toolbar->width(), before);
  EXPECT_EQ(rig.toolbar->geometry().center().x(), rig.page->rect().center().x());
  // Docking works with its own copy of the toolbar's size. If that stayed at the old width, a drag
  // would compute its free length from the wrong number.
  EXPECT_EQ(rig.toolbar->docking().toolbarSize.get(), std::optional<QSizeF>(QSizeF(rig.toolbar->size())));
  rig.ffi->chatModel.voiceCallStatus.set(VoiceCallStatus::notStarted);
  rig.settle();
  // Removing the item must undo the change fully, with the old width and the same centre.
  EXPECT_EQ(rig.toolbar->width(), before);
  EXPECT_EQ(rig.toolbar->geometry().center().x(), rig.page->rect().center().x());
}

// Each part keeps its painted picture from one frame to the next; a
// changed look (theme, hover) is painted anew, not the kept one again.
TEST(RemoteToolbarTest, KeptPicturesFollowThemeAndHover) {
  ToolbarWidgetRig rig;
  rig.build();
  // Inside the row's surface, left of the first item; inside the handle
  // bar's surface, right of its last button; inside the pin's rounded box,
  // left of its icon.
  const auto rowSurface = [&] {
    const QImage row = rig.row().grab().toImage();
    // Column 2 lies within the gap of 4 before the first item, so the row's own surface is sampled
    // and not a button.
    return row.pixelColor(2, row.height() / 2);
  };
  const auto barSurface = [&] {
    const QImage bar = rig.toolbar->handleBar()->grab().toImage();
    return bar.pixelColor(bar.width() - 2, bar.height() / 2);
  };
  const auto pinBox = [&] {
    return rig.row().item(QStringLiteral("pin"))->grab().toImage().pixelColor(5, 18);
  };
  EXPECT_EQ(rowSurface(), toolbar_theme::surfaceColor(false));
  EXPECT_EQ(barSurface(), toolbar_theme::surfaceColor(false));
  EXPECT_EQ(pinBox(), toolbar_theme::inactiveColor);
  // The same picture again for a frame's repaint.
  EXPECT_EQ(rowSurface(), toolbar_theme::surfaceColor(false));

  themeMode(*rig.w.ctx).set(ThemeMode::dark);
  // The surfaces are grabbed again after the theme change; a picture kept from the light theme
  // would still give the light colour here.
  rig.settle();
  EXPECT_EQ(rowSurface(), toolbar_theme::surfaceColor(true));
  EXPECT_EQ(barSurface(), toolbar_theme::surfaceColor(true));

  auto* pin = rig.row().item(QStringLiteral("pin"));
  QTest::mouseMove(pin, pin->rect().center());
  QApplication::processEvents();
  // Makes sure the hover has really arrived, so a wrong colour below points to the painting and
  // not to a lost mouse event.
  ASSERT_TRUE(pin->underMouse());
  EXPECT_EQ(pinBox(), toolbar_theme::hoverInactiveColor);
  // A point on the page far below the toolbar, so the pointer leaves the pin and its box must
  // return to the normal colour.
  QTest::mouseMove(rig.page.get(), QPoint(500, 500));
  QApplication::processEvents();
  EXPECT_EQ(pinBox(), toolbar_theme::inactiveColor);
}

TEST(RemoteToolbarTest, PointerOverTheImageCollapsesAfterFiveSeconds) {
  ToolbarWidgetRig rig;
  rig.build();
  // Calling an empty std::function throws, so the test stops here if the toolbar never registered
  // its callback.
  ASSERT_TRUE(rig.listener);
  rig.listener(true);
  // The rig's clock is moved by hand, so the five seconds pass at once and the collapse is due
  // exactly at 5000.
  rig.w.clock->advance(5000);
  EXPECT_TRUE(rig.state->collapse.get());
  EXPECT_EQ(rig.toolbar->height(), 20);
}

}  // namespace
}  // namespace ui
