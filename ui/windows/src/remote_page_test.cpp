// The remote page over the stand-in core, offscreen: start-up order, the
// layers by session stage, window events, dispose and hand-over, and the
// keyboard grab against a dialog that takes the focus.
#include "ui/windows/remote_page.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "app/first_frame.hpp"
#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_toolbar/kb_layout_type.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/fake_app_lifecycle.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

// A remote-desktop window (ID 1) over the stand-in core, on virtual time,
// with the fake window facility, wake lock and lifecycle.
struct RemotePageRig {
  const StandIn& standIn = StandIn::get();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<test::FakeWakeLock> wakeLock = std::make_shared<test::FakeWakeLock>();
  std::shared_ptr<test::FakeAppLifecycle> lifecycle = std::make_shared<test::FakeAppLifecycle>();
  test::FakeWindowManager wm;
  test::FakeMultiWindow facility;
  test::FakeScreens screens;
  test::FakeWindowHub hub;
  std::unique_ptr<WindowContext> ctx;
  const QString peer = QStringLiteral("123456789");
  std::vector<QString> selections;
  int toolbarsBuilt = 0;

  explicit RemotePageRig(std::shared_ptr<WakeLock> ownWakeLock = nullptr) {
    standIn.reset();
    standIn.setCallLog(true);
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::remote;
    o.windowId = 1;
    o.lookup = standIn.lookup();
    WindowContext::Services s{clock, clock, nullptr, ownWakeLock ? ownWakeLock : wakeLock, nullptr, nullptr};
    s.appLifecycle = lifecycle;
    ctx = std::make_unique<WindowContext>(std::move(o), std::move(s));
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("remote"))).ok());
    facility.windows[1].visible = true;
    setWindowHost(*ctx, WindowHost{&wm, &facility, &screens, &hub});
  }
  ~RemotePageRig() {
    ctx.reset();
    standIn.reset();
  }

  std::unique_ptr<RemotePage> makePage() {
    RemotePageOptions o;
    o.id = peer;
    RemotePageTabs tabs;
    tabs.isSelected = [](const QString&) { return true; };
    tabs.onSelected = [this](const QString& id) { selections.push_back(id); };
    auto page = std::make_unique<RemotePage>(*ctx, o, tabs, [this](RemotePage&, const RemoteToolbarHookup&, QWidget* parent) {
      ++toolbarsBuilt;
      auto* w = new QWidget(parent);
      w->setObjectName(QStringLiteral("remoteToolbar"));
      w->setFixedSize(200, 30);
      return w;
    });
    page->resize(800, 600);
    return page;
  }
  // Loads a stand-in scenario (before the page starts its session).
  void load(const std::string& scenario) const {
    auto loadScenario = reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"));
    char err[256] = {};
    ASSERT_EQ(loadScenario(scenario.c_str(), err, sizeof err), 0) << err;
  }
  // Steps the stand-in until the peer information and the first image are in.
  bool connect(FFI& ffi) {
    step(4);
    return bridge::test::waitUntil([&] {
      settle();
      return ffi.ffiModel->pi.isSet.get() && !ffi.ffiModel->awaitingFirstImage.get();
    });
  }
  // Runs the stand-in's peer script and the frames it sends.
  void step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
      settle();
    }
  }
  void settle() {
    bridge::test::settle();
    bridge::test::waitUntil([] { return false; }, 20);
  }
  // A paint, then the zero-delay call after it.
  void paint(RemotePage& page) {
    page.grab();
    clock->advance(1);
    settle();
  }
};

TEST(RemotePageTest, StartUpRunsInOrderAndTheFirstPaintShowsConnecting) {
  RemotePageRig r;
  auto page = r.makePage();
  FFI& ffi = page->ffi();
  // Started once, registered under the peer ID, the wake lock taken, the
  // window's events heard.
  EXPECT_EQ(r.standIn.calls("session_start").size(), 1u);
  EXPECT_EQ(r.ctx->registry().tryFind<FFI>(r.peer), &ffi);
  EXPECT_TRUE(r.wakeLock->enabled);
  EXPECT_EQ(r.facility.windows[1].listeners.size(), 1u);
  EXPECT_EQ(r.lifecycle->observerCount(), 1u);
  // The session's first event is handled on a later turn: nothing yet.
  EXPECT_FALSE(ffi.ffiModel->pi.isSet.get());
  // Before the first paint: no "Connecting...", no selection callback.
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
  EXPECT_TRUE(r.selections.empty());
  r.paint(*page);
  EXPECT_EQ(ffi.dialogManager().tags().size(), 1u);
  EXPECT_EQ(r.selections, std::vector<QString>{r.peer});
  EXPECT_EQ(r.standIn.calls("session_get_toggle_option_sync").size() >= 2, true);
  // A second paint runs none of it again.
  r.paint(*page);
  EXPECT_EQ(r.selections.size(), 1u);

  // Its Cancel closes the selected tab.
  struct RecordingConnectionTabs final : ConnectionTabs {
    bool isTerminal() const override { return false; }
    std::function<bridge::Future<void>()> onCloseWindow() const override { return {}; }
    void closeBy(const std::optional<QString>& key) override { closed.push_back(key.value_or(QStringLiteral("<selected>"))); }
    std::vector<QString> closed;
  };
  auto tabs = std::make_shared<RecordingConnectionTabs>();
  r.ctx->registry().put<ConnectionTabs>(QString(), tabs);
  QPushButton* cancel = nullptr;
  for (auto* b : page->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Cancel")) cancel = b;
  }
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  r.settle();
  EXPECT_EQ(tabs->closed, std::vector<QString>{QStringLiteral("<selected>")});
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
}

// The maker's connection-password dialog keeps "Connecting..." away.
TEST(RemotePageTest, NoConnectingDialogWhileThePasswordDialogIsOpen) {
  RemotePageRig r;
  auto page = r.makePage();
  auto& dm = page->ffi().dialogManager();
  DialogShowOptions o;
  o.tag = QString::fromLatin1(OverlayDialogManager::kTagQorInputPassword);
  static_cast<void>(dm.show<bool>([](const DialogControl<bool>&) -> QObject* { return new QWidget(); }, o));
  ASSERT_TRUE(dm.qorVar());
  r.paint(*page);
  EXPECT_EQ(dm.tags(), std::vector<QString>{o.tag.value()});
  EXPECT_EQ(r.selections.size(), 1u);  // the rest of the step ran
}

TEST(RemotePageTest, LayersFollowTheSessionsStages) {
  RemotePageRig r;
  auto page = r.makePage();
  r.paint(*page);
  FFI& ffi = page->ffi();
  // Started: the connecting overlay, no image, the toolbar placed.
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("connectingOverlay")), nullptr);
  EXPECT_EQ(page->imagePaint(), nullptr);
  EXPECT_TRUE(page->property(app::kFirstFramePendingProperty).toBool());
  ASSERT_NE(page->toolbarLayer(), nullptr);
  EXPECT_EQ(page->bodyOverlay(), nullptr);
  // The quality monitor sits 10 from the top and the right, and covers
  // nothing while hidden.
  EXPECT_TRUE(page->qualityMonitorLayer()->geometry().isEmpty());
  ffi.qualityMonitorModel->show.set(true);
  const QRect q = page->qualityMonitorLayer()->geometry();
  EXPECT_FALSE(q.isEmpty());
  EXPECT_EQ(q.top(), 10);
  EXPECT_EQ(page->qualityMonitorLayer()->parentWidget()->width() - q.right() - 1, 10);

  r.step(4);
  ASSERT_TRUE(bridge::test::waitUntil([&] {
    r.settle();
    return ffi.ffiModel->pi.isSet.get() && !ffi.ffiModel->awaitingFirstImage.get();
  }));
  r.settle();
  EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("connectingOverlay")), nullptr);
  EXPECT_NE(page->imagePaint(), nullptr);
  EXPECT_FALSE(page->property(app::kFirstFramePendingProperty).toBool());
  r.clock->advance(1);
  r.settle();
  QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
  const QImage shot = page->grab().toImage();
  shot.save(QStringLiteral(FRAME_SCREENSHOT_DIR "/remote_page_first_image.png"));
  // The frame pattern shows: not a single colour.
  EXPECT_NE(shot.pixel(100, 100), shot.pixel(700, 500));
  // After the first image the body sits in the blockable overlay.
  EXPECT_NE(page->bodyOverlay(), nullptr);
  EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("dialogLayer")), nullptr);
  // A Linux peer: no mobile actions.
  EXPECT_EQ(page->mobileActionsLayer(), nullptr);
  // The remote cursor only draws: pointer input goes through it.
  if (page->cursorLayer() != nullptr) {
    EXPECT_TRUE(page->cursorLayer()->testAttribute(Qt::WA_TransparentForMouseEvents));
  }

  // Relative mouse mode: no toolbar at all; back off, a new one.
  ffi.inputModel->relativeMouseMode.set(true);
  EXPECT_EQ(page->toolbarLayer(), nullptr);
  ffi.inputModel->relativeMouseMode.set(false);
  EXPECT_NE(page->toolbarLayer(), nullptr);
  EXPECT_EQ(r.toolbarsBuilt, 2);
}

TEST(RemotePageTest, WindowEventsTakeAndReleaseTheWakeLockAndDebounceThePointerLockCentre) {
  RemotePageRig r;
  auto page = r.makePage();
  using E = app::WindowEvent;
  EXPECT_TRUE(r.wakeLock->enabled);
  r.facility.emitEvent(1, E::minimize);
  EXPECT_FALSE(r.wakeLock->enabled);
  r.facility.emitEvent(1, E::restore);
  EXPECT_TRUE(r.wakeLock->enabled);
  r.facility.emitEvent(1, E::minimize);
  r.facility.emitEvent(1, E::maximize);
  EXPECT_TRUE(r.wakeLock->enabled);

  // In relative mouse mode five resizes within 100 ms give one centre
  // update, 100 ms after the last.
  auto& mode = page->ffi().inputModel->relativeMouseMode;
  r.facility.emitEvent(1, E::resized);
  r.clock->advance(200);
  EXPECT_EQ(page->pointerLockCenterUpdates(), 0);  // not in relative mode
  mode.set(true);
  for (int i = 0; i < 5; ++i) {
    r.facility.emitEvent(1, E::resized);
    r.clock->advance(20);
  }
  r.clock->advance(79);
  EXPECT_EQ(page->pointerLockCenterUpdates(), 0);
  r.clock->advance(1);
  EXPECT_EQ(page->pointerLockCenterUpdates(), 1);
  r.clock->advance(500);
  EXPECT_EQ(page->pointerLockCenterUpdates(), 1);
}

TEST(RemotePageTest, TheDesktopBodyStopsSystemKeysWhileThePointerIsOverIt) {
  RemotePageRig r;
  auto page = r.makePage();
  QWidget* region = page->keyRegion();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(region, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(region, &leave);
  r.settle();
  const auto calls = r.standIn.calls("host_stop_system_key_propagate");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].dump().find("false") != std::string::npos, true);
  EXPECT_EQ(calls[1].dump().find("true") != std::string::npos, true);
}

TEST(RemotePageTest, DisposeEndsTheSessionUnlessHandedOver) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close);
    RemotePageRig r;
    test_support::LogCapture log;
    auto page = r.makePage();
    const QString uuid = page->ffi().sessionId.toText();
    std::shared_ptr<FFI> ffi = page->sharedFfi();
    auto done = page->dispose(close);
    page.reset();
    EXPECT_TRUE(bridge::test::await(std::move(done)).ok());
    EXPECT_EQ(log.count_containing("REMOTE PAGE dispose session " + uuid.toStdString() + " " + r.peer.toStdString()),
              1u);
    EXPECT_EQ(r.standIn.calls("session_close").size(), close ? 1u : 0u);
    EXPECT_FALSE(r.wakeLock->enabled);
    EXPECT_EQ(r.ctx->registry().tryFind<FFI>(r.peer), nullptr);
    EXPECT_EQ(ShowRemoteCursorState::tryFind(*r.ctx, r.peer), nullptr);
    EXPECT_TRUE(r.facility.windows[1].listeners.empty());
    EXPECT_EQ(r.lifecycle->observerCount(), 0u);
    const auto keys = r.standIn.calls("host_stop_system_key_propagate");
    ASSERT_FALSE(keys.empty());
    EXPECT_NE(keys.back().dump().find("true"), std::string::npos);
  }
}

// A Linux peer on Wayland gets the "map" keyboard mode once its peer
// information is complete.
TEST(RemotePageTest, WaylandKeyboardModeIsNormalisedOnce) {
  struct WaylandCase {
    const char* name;
    bool supported;
    const char* mode;
    bool normalised;
    size_t sets;
  };
  for (const WaylandCase& c : {WaylandCase{"already map: marked without a set", true, "map", true, 0},
                               WaylandCase{"another mode: set, then the input model updated", true, "legacy", true, 1},
                               WaylandCase{"map unsupported: kept as it is", false, "legacy", false, 0}}) {
    SCOPED_TRACE(c.name);
    RemotePageRig r;
    auto load = reinterpret_cast<decltype(&standin_load_scenario)>(r.standIn.symbol("standin_load_scenario"));
    char err[256] = {};
    ASSERT_EQ(load(R"({"peer": {"id": "123456789", "info": {"platform_additions": "{\"is_wayland\": true}"}}})", err,
                   sizeof err),
              0)
        << err;
    r.standIn.setReply("session_is_keyboard_mode_supported", c.supported);
    r.standIn.setReply("session_get_keyboard_mode", c.mode);
    auto page = r.makePage();
    FFI& ffi = page->ffi();
    r.step(4);
    ASSERT_TRUE(bridge::test::waitUntil([&] {
      r.settle();
      return ffi.ffiModel->pi.isSet.get();
    }));
    bridge::test::waitUntil([&] {
      r.settle();
      return page->waylandNormalized();
    }, 300);
    EXPECT_EQ(page->waylandNormalized(), c.normalised);
    EXPECT_EQ(r.standIn.calls("session_set_keyboard_mode").size(), c.sets);
    // The next complete peer information checks again unless normalised:
    // now supported, a kept mode is set then.
    r.standIn.setReply("session_is_keyboard_mode_supported", true);
    ffi.ffiModel->pi.isSet.set(false);
    ffi.ffiModel->pi.isSet.set(true);
    bridge::test::waitUntil([&] {
      r.settle();
      return page->waylandNormalized();
    }, 300);
    EXPECT_TRUE(page->waylandNormalized());
    EXPECT_EQ(r.standIn.calls("session_set_keyboard_mode").size(), c.normalised ? c.sets : 1u);
  }
}

// An Android peer gets the mobile-actions layer after its first image,
// hidden while the dialog manager's flag is off.
TEST(RemotePageTest, AndroidPeersGetTheMobileActionsAfterTheFirstImage) {
  RemotePageRig r;
  auto load = reinterpret_cast<decltype(&standin_load_scenario)>(r.standIn.symbol("standin_load_scenario"));
  char err[256] = {};
  ASSERT_EQ(load(R"({"peer": {"id": "123456789", "info": {"platform": "Android"}}})", err, sizeof err), 0) << err;
  auto page = r.makePage();
  FFI& ffi = page->ffi();
  EXPECT_EQ(page->mobileActionsLayer(), nullptr);
  r.step(4);
  bridge::test::waitUntil([&] {
    r.settle();
    return ffi.ffiModel->pi.isSet.get() && !ffi.ffiModel->awaitingFirstImage.get();
  });
  ASSERT_TRUE(ffi.ffiModel->pi.isSet.get());
  ASSERT_FALSE(ffi.ffiModel->awaitingFirstImage.get());
  ASSERT_NE(page->mobileActionsLayer(), nullptr);
  EXPECT_FALSE(page->mobileActionsLayer()->isHidden());
  ffi.dialogManager().setMobileActionsOverlayVisible(false, false);
  EXPECT_TRUE(page->mobileActionsLayer()->isHidden());
  ffi.dialogManager().setMobileActionsOverlayVisible(true, false);
  EXPECT_FALSE(page->mobileActionsLayer()->isHidden());
}

// Records the chooser's openings instead of showing a dialog.
struct RecordingKbChooser final : KbLayoutChooserDialog {
  std::vector<QString> titles;
  void open(WindowContext&, const QString& title, OverlayDialogManager&,
            std::function<bridge::Future<bool>(const QString&)>) override {
    titles.push_back(title);
  }
};

// The first image asks the keyboard-layout chooser with the peer's
// platform: never shown with this system's local platform, shown at each
// first image while the type matters and none is stored.
TEST(RemotePageTest, TheFirstImageAsksTheKeyboardLayoutChooser) {
  struct Case {
    bool injected;
    const char* stored;
    bool opens;
  } const cases[] = {{false, "", false}, {true, "", true}, {true, "ISO", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.injected ? "injected " : "product ") + c.stored);
    RemotePageRig r;
    r.load(std::string(R"({"peer": {"id": "123456789", "info": {"platform": "Mac OS"}}})") + "\n" +
           R"({"fact": {"key": "kb_layout", "value": ")" + c.stored + R"("}})");
    auto chooser = std::make_shared<RecordingKbChooser>();
    r.ctx->registry().put<KbLayoutChooserDialog>(QString(), chooser);
    std::vector<QString> asked;
    if (c.injected) {
      r.ctx->registry().put(QString(), std::make_shared<KbLayoutLocalPlatform>(KbLayoutLocalPlatform{
                                           [&asked](const QString& peer) {
                                             asked.push_back(peer);
                                             return QStringLiteral("Linux");
                                           }}));
    }
    auto page = r.makePage();
    FFI& ffi = page->ffi();
    EXPECT_TRUE(chooser->titles.empty()) << "nothing before the first image";
    ASSERT_TRUE(r.connect(ffi));
    r.step(3);
    // Each first image of the session (the peer information and a switch
    // of the render path each wait for one) asks the recording state once.
    const std::size_t firstImages = r.standIn.calls("session_get_is_recording").size();
    ASSERT_GE(firstImages, 1u);
    ASSERT_EQ(chooser->titles.size(), c.opens ? firstImages : 0u);
    if (c.opens) {
      EXPECT_EQ(chooser->titles[0], QStringLiteral("Select local keyboard type (Linux)"));
    }
    if (c.injected) {
      EXPECT_EQ(asked, std::vector<QString>(firstImages, QStringLiteral("Mac OS")));
    }
  }
}

// The toolbar's enter/leave listener: called in order with the grab rules,
// its errors ignored, replaced by key and removed only by its own key.
TEST(RemotePageTest, EnterAndLeaveTellTheToolbarAndIgnoreItsErrors) {
  RemotePageRig r;
  RemoteToolbarHookup hookup;
  RemotePageOptions o;
  o.id = r.peer;
  RemotePage page(*r.ctx, o, std::nullopt, [&](RemotePage&, const RemoteToolbarHookup& h, QWidget* parent) {
    hookup = h;
    return new QWidget(parent);
  });
  std::vector<bool> heard;
  hookup.onEnterOrLeaveImageSetter(QStringLiteral("old"), [&](bool) { heard.push_back(false); });
  hookup.onEnterOrLeaveImageSetter(QStringLiteral("bar"), [&](bool entered) {
    heard.push_back(entered);
    throw std::runtime_error("toolbar gone");
  });
  page.enterView(QPointF(1, 1));
  EXPECT_TRUE(page.pointerInView().get());
  page.leaveView(QPointF(1, 1));
  EXPECT_FALSE(page.pointerInView().get());
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  hookup.onEnterOrLeaveImageCleaner(QStringLiteral("old"));
  page.enterView(QPointF(1, 1));
  hookup.onEnterOrLeaveImageCleaner(QStringLiteral("bar"));
  page.leaveView(QPointF(1, 1));
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
}

// Offscreen: a dialog that takes the keyboard focus suspends the grab; its
// closing does not bring it back, an enter on the image does.
TEST(RemotePageTest, ADialogTakingTheFocusSuspendsTheGrab) {
  RemotePageRig r;
  QWidget window;
  window.resize(800, 600);
  auto* pagePtr = r.makePage().release();
  pagePtr->setParent(&window);
  RemotePage& page = *pagePtr;
  page.setGeometry(0, 0, 800, 600);
  auto* dialogField = new QLineEdit(&window);
  dialogField->setGeometry(10, 10, 100, 20);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  r.settle();
  r.facility.emitEvent(1, app::WindowEvent::focus);

  page.enterView(QPointF(100, 100));
  EXPECT_TRUE(page.focusNode()->hasFocus());
  EXPECT_TRUE(page.keyboardGrab().grabActive());

  dialogField->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(page.keyboardGrab().grabActive());
  EXPECT_TRUE(page.keyboardGrab().grabSuspended());
  dialogField->hide();  // the dialog closes
  r.settle();
  page.keyboardGrab().syncMacOSKeyboardGrab(true, true);
  EXPECT_FALSE(page.keyboardGrab().grabActive());

  page.enterView(QPointF(100, 100));
  EXPECT_TRUE(page.keyboardGrab().grabActive());
  EXPECT_TRUE(page.focusNode()->hasFocus());
  delete pagePtr;
}

// The canvas is the page itself, wherever the page sits in its window: the
// model's window arithmetic (tab bar and borders removed) must come out at
// the page's own size.
TEST(RemotePageTest, TheCanvasIsThePagesOwnSize) {
  RemotePageRig r;
  QWidget window;
  window.resize(1300, 740);
  auto* pagePtr = r.makePage().release();
  pagePtr->setParent(&window);
  pagePtr->setGeometry(1, 29, 1298, 710);
  CanvasModel& canvas = *pagePtr->ffi().canvasModel;
  canvas.updateSize();
  EXPECT_EQ(canvas.size(), QSizeF(1298, 710));
  pagePtr->resize(800, 600);
  canvas.updateSize();
  EXPECT_EQ(canvas.size(), QSizeF(800, 600));
  delete pagePtr;
}

// A display that draws the cursor into its frames gets no remote-cursor
// layer; one that does not gets it.
TEST(RemotePageTest, NoRemoteCursorLayerWhenTheDisplayEmbedsTheCursor) {
  for (const int embedded : {0, 1}) {
    SCOPED_TRACE(embedded);
    RemotePageRig r;
    const Json displays = Json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720},
                                        {"cursor_embedded", embedded}},
                                       {{"x", 1280}, {"y", 0}, {"width", 1920}, {"height", 1080},
                                        {"cursor_embedded", 0}}});
    r.load(Json{{"peer", {{"id", "123456789"}, {"info", {{"displays", displays.dump()}}}}}}.dump());
    auto page = r.makePage();
    r.paint(*page);
    ASSERT_TRUE(r.connect(page->ffi()));
    EXPECT_EQ(page->ffi().canvasModel->cursorEmbedded(), embedded == 1);
    EXPECT_EQ(page->cursorLayer() != nullptr, embedded == 0);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("remoteCursorLayer")) != nullptr, embedded == 0);
  }
}

// Leaving the image sends the pointer to the nearest edge of the remote
// display, and only while the peer lets us use its keyboard.
TEST(RemotePageTest, LeavingTheViewMovesThePointerToTheEdgeOnlyWithKeyboardPermission) {
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard);
    RemotePageRig r;
    auto page = r.makePage();
    r.paint(*page);
    FFI& ffi = page->ffi();
    ASSERT_TRUE(r.connect(ffi));
    ffi.ffiModel->setPermissions({{QStringLiteral("keyboard"), keyboard}});
    const std::size_t before = r.standIn.calls("session_send_mouse").size();
    page->leaveView(QPointF(400, 300));
    r.settle();
    const auto sent = r.standIn.calls("session_send_mouse");
    ASSERT_EQ(sent.size(), before + (keyboard ? 1u : 0u));
    EXPECT_FALSE(page->pointerInView().get());
  }
}

// Dispose's steps in order, as far as they show outside: the system keys
// go back to the host before the session closes, and the session closes
// before the wake lock is given up, which comes before the page's session
// object leaves the window's registry.
class RemotePageDisposeOrderWakeLock final : public WakeLock {
 public:
  std::function<void(bool)> onChange;
  void setEnabled(bool on) override {
    if (onChange) onChange(on);
  }
};

TEST(RemotePageTest, DisposeRunsItsStepsInOrder) {
  auto lock = std::make_shared<RemotePageDisposeOrderWakeLock>();
  RemotePageRig r(lock);
  auto page = r.makePage();
  r.paint(*page);
  ASSERT_TRUE(r.connect(page->ffi()));
  std::vector<std::string> seen;
  lock->onChange = [&](bool on) {
    if (on) return;
    seen.push_back("wake lock off");
    seen.push_back(r.standIn.calls("session_close").empty() ? "session open" : "session closed");
    seen.push_back(r.ctx->registry().tryFind<FFI>(r.peer) != nullptr ? "registered" : "unregistered");
  };
  std::shared_ptr<FFI> ffi = page->sharedFfi();
  auto done = page->dispose(true);
  page.reset();
  EXPECT_TRUE(bridge::test::await(std::move(done)).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"wake lock off", "session closed", "registered"}));
  std::vector<std::string> order;
  for (const std::string& call : r.standIn.callOrder()) {
    if (call == "host_stop_system_key_propagate" || call == "session_close") order.push_back(call);
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], "host_stop_system_key_propagate");
  EXPECT_EQ(order.back(), "session_close");
  EXPECT_EQ(r.ctx->registry().tryFind<FFI>(r.peer), nullptr);
  EXPECT_EQ(ffi->imageModel->image(), nullptr);
}

}  // namespace
}  // namespace ui
