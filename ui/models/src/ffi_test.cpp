// The session object over the fake core: registration and streams, the
// cached data of a moved tab, the stream's items, close and terminals.
#include "ui/models/ffi.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include <algorithm>

#include "bridge/fake_bridge.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/fake_relative_mouse.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/terminal_model.hpp"

namespace ui {
namespace {

using bridge::EventToUI;
using bridge::FakeJson;

// The window side as a recording: calls and scripted answers.
class FfiTestWindowOps final : public SessionWindowOps {
 public:
  bridge::Future<void> openMonitorInTheSameTab(int display, const bridge::SessionId&, const QString&,
                                               const PeerDisplays&, SessionDisplayHooks&,
                                               SameTabOptions options) override {
    calls.push_back("openMonitorInTheSameTab " + std::to_string(display) +
                    (options.recordSelection ? " record" : "") + (options.updateCursorPos ? " cursor" : ""));
    return bridge::Future<void>::ready({});
  }
  void openMonitorInNewTabOrWindow(int display, const QString&, const PeerDisplays&,
                                   std::optional<QRectF> screen) override {
    calls.push_back("openMonitorInNewTabOrWindow " + std::to_string(display) +
                    (screen ? " " + std::to_string(static_cast<int>(screen->left())) : ""));
  }
  bridge::Future<std::vector<QRectF>> screenRects() override {
    calls.push_back("screenRects");
    return bridge::Future<std::vector<QRectF>>::ready(screens);
  }
  bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF& screen) override {
    calls.push_back("tryMoveToScreenAndSetFullscreen " + std::to_string(static_cast<int>(screen.left())));
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> sessionRefreshVideo(const bridge::SessionId&, const PeerDisplays& peer) override {
    calls.push_back("sessionRefreshVideo " + std::to_string(peer.displayCount) + " " +
                    std::to_string(peer.currentDisplay));
    return bridge::Future<void>::ready({});
  }
  bridge::Future<Json> invokeWindowMethod(int windowId, const std::string& method, const Json& arg) override {
    calls.push_back("invoke " + std::to_string(windowId) + " " + method + " " + arg.dump());
    return bridge::Future<Json>::ready(answer);
  }

  std::vector<std::string> calls;
  std::vector<QRectF> screens;
  Json answer;
};

std::string ffiTestPeerInfoText(int current = 0) {
  Json displays = Json::array();
  displays.push_back({{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}});
  displays.push_back({{"x", 1280}, {"y", 0}, {"width", 1920}, {"height", 1080}});
  Json evt = {{"name", "peer_info"},
              {"version", "1.3.0"},
              {"username", "ann"},
              {"hostname", "box"},
              {"platform", "Windows"},
              {"sas_enabled", "false"},
              {"current_display", std::to_string(current)},
              {"displays", displays.dump()},
              {"features", R"({"privacy_mode": true})"},
              {"resolutions", "[]"}};
  return evt.dump();
}

class FfiSessionTest : public ::testing::Test {
 protected:
  FfiSessionTest() {
    w.ctx->platformFFI().init(QStringLiteral("remote")).then([](bridge::Outcome<void>) {});
    test::drain();
    w.ctx->registry().putPermanent<SessionWindowOps>(QString(), ops);
  }
  void push(const std::string& op, EventToUI item) {
    w.fake->pushStream(op, item);
    test::drain();
  }
  void pushEvent(const std::string& text, const std::string& op = "session_start") {
    push(op, EventToUI{EventToUI::Event{QString::fromStdString(text)}});
  }
  void after(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }
  void closeIt(bool closeSession) {
    bool done = false;
    ffi->close(closeSession).then([&](bridge::Outcome<void>) { done = true; });
    test::drain();
    ASSERT_TRUE(done);
  }

  test::TestWindow w{bridge::DesktopType::remote};
  std::shared_ptr<FfiTestWindowOps> ops = std::make_shared<FfiTestWindowOps>();
  test::FakeRelativeMice relativeMice = test::installFakeRelativeMouse(*w.ctx);
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
};

TEST_F(FfiSessionTest, ModelsExistAndTheHubCopiesTheSessionId) {
  const auto given = bridge::SessionId::createV4();
  FFI moved(*w.ctx, given);
  EXPECT_EQ(moved.sessionId, given);
  EXPECT_EQ(moved.ffiModel->sessionId, given);
  EXPECT_NE(ffi->sessionId, given);
  EXPECT_EQ(ffi->ffiModel->sessionId, ffi->sessionId);
  EXPECT_EQ(ffi->ffiModel->permissions, ffi->ffiModel->cachedPeerData.permissions);
  EXPECT_TRUE(ffi->imageModel && ffi->cursorModel && ffi->canvasModel && ffi->recordingModel &&
              ffi->inputModel && ffi->elevationModel && ffi->textureModel);
  EXPECT_EQ(toString(bridge::ConnType::viewCamera), QStringLiteral("ConnType.viewCamera"));
  // The models' reference expires with the object, never keeping it.
  std::weak_ptr<FFI> weak = ffi->weak();
  ffi.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(FfiSessionTest, StartingTheServiceMakesTheSessionModelTheReceiverOfUnhandledEvents) {
  const QString elevation = QStringLiteral(R"({"name": "show_elevation", "show": "true"})");
  w.ctx->platformFFI().handleEventText(elevation).then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_FALSE(ffi->serverModel->showElevation);

  bool started = false;
  ffi->serverModel->startService().then([&](bridge::Outcome<void> r) { started = r.ok(); });
  test::drain();
  EXPECT_TRUE(started);
  EXPECT_TRUE(ffi->serverModel->serviceStarted);
  EXPECT_EQ(w.fake->countOf("main_start_service"), 1u);
  w.ctx->platformFFI().handleEventText(elevation).then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_TRUE(ffi->serverModel->showElevation);

  // Held past its session object, the model attaches nothing.
  auto server = ffi->serverModel;
  ffi.reset();
  server->startService().then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_TRUE(server->serviceStarted);
}

TEST_F(FfiSessionTest, NewSessionRegistersAndOpensItsStream) {
  const auto gpuAsked = w.fake->callsOf("main_has_gpu_texture_render").size();
  SessionStartOptions o;
  o.password = QStringLiteral("pw");
  o.connToken = QStringLiteral("tok");
  o.forceRelay = true;
  const MessageKey outKey{QStringLiteral("123"), ChatModel::clientModeID};
  ffi->chatModel.insertMessage(outKey, ChatMessage{QStringLiteral("earlier"), {}, 0, QStringLiteral("none")});
  ffi->start(QStringLiteral("123"), o);
  const auto added = w.fake->callsOf("session_add_sync");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["id"], "123");
  EXPECT_EQ(added[0]["forceRelay"], true);
  EXPECT_EQ(added[0]["connToken"], "tok");
  EXPECT_EQ(w.fake->callsOf("session_start").size(), 1u);
  EXPECT_TRUE(w.fake->callsOf("session_start_with_displays").empty());
  EXPECT_EQ(ffi->id, QStringLiteral("123"));
  EXPECT_EQ(ffi->connType, bridge::ConnType::defaultConn);
  EXPECT_EQ(ffi->canvasModel->id, QStringLiteral("123"));
  EXPECT_EQ(ffi->cursorModel->peerId, QStringLiteral("123"));
  // A new session starts its chat with the peer empty.
  ASSERT_NE(ffi->chatModel.chatOf(outKey), nullptr);
  EXPECT_TRUE(ffi->chatModel.chatOf(outKey)->chatMessages.empty());
  EXPECT_EQ(w.fake->countOf("session_get_trackpad_speed"), 1u);
  EXPECT_GT(w.fake->callsOf("main_has_gpu_texture_render").size(), gpuAsked);
  EXPECT_FALSE(ffi->hasGpuTextureRender());
}

TEST_F(FfiSessionTest, KindsComeFromTheFirstFlagThatIsSet) {
  struct KindCase {
    const char* name;
    SessionStartOptions options;
    bridge::ConnType expected;
  };
  SessionStartOptions ft;
  ft.isFileTransfer = true;
  ft.isTerminal = true;
  SessionStartOptions rdp;
  rdp.isPortForward = true;
  rdp.isRdp = true;
  SessionStartOptions term;
  term.isTerminal = true;
  SessionStartOptions cam;
  cam.isViewCamera = true;
  const KindCase cases[] = {{"file transfer wins", ft, bridge::ConnType::fileTransfer},
                            {"rdp is a port forward", rdp, bridge::ConnType::portForward},
                            {"terminal", term, bridge::ConnType::terminal},
                            {"camera", cam, bridge::ConnType::viewCamera}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FFI f(*w.ctx);
    const MessageKey outKey{QStringLiteral("9"), ChatModel::clientModeID};
    f.chatModel.insertMessage(outKey, ChatMessage{QStringLiteral("kept"), {}, 0, QStringLiteral("none")});
    f.start(QStringLiteral("9"), c.options);
    EXPECT_EQ(f.connType, c.expected);
    EXPECT_EQ(f.chatModel.chatOf(outKey)->chatMessages.size(), 1u);
  }
}

TEST_F(FfiSessionTest, MovedTabRegistrationCases) {
  test_support::LogCapture capture;
  {
    SCOPED_TRACE("display without displays: nothing at all");
    SessionStartOptions o;
    o.tabWindowId = 4;
    o.display = 1;
    FFI f(*w.ctx);
    f.start(QStringLiteral("55"), o);
    EXPECT_EQ(
        capture.count_containing(
            "Unreachable, failed to add existed session to 55, the displays is null while display is 1"),
        1u);
    EXPECT_TRUE(w.fake->callsOf("session_add_existed_sync").empty());
    EXPECT_TRUE(w.fake->callsOf("session_start").empty());
    EXPECT_TRUE(f.id.isEmpty());
  }
  {
    SCOPED_TRACE("the core refuses the existing session");
    w.fake->push("session_add_existed_sync", FakeJson("no such session"));
    SessionStartOptions o;
    o.tabWindowId = 4;
    o.display = 1;
    o.displays = std::vector<int>{1};
    FFI f(*w.ctx);
    f.start(QStringLiteral("56"), o);
    EXPECT_EQ(capture.count_containing("Unreachable, failed to add existed session to 56, no such session"),
              1u);
    EXPECT_TRUE(w.fake->callsOf("session_start_with_displays").empty());
  }
  {
    SCOPED_TRACE("attached: its displays' stream, the shown display set");
    SessionStartOptions o;
    o.tabWindowId = 4;
    o.display = 1;
    o.displays = std::vector<int>{1};
    FFI f(*w.ctx);
    f.start(QStringLiteral("57"), o);
    ASSERT_EQ(w.fake->callsOf("session_add_existed_sync").size(), 2u);
    EXPECT_EQ(w.fake->callsOf("session_add_existed_sync")[1]["displays"], FakeJson::array({1}));
    ASSERT_EQ(w.fake->callsOf("session_start_with_displays").size(), 1u);
    EXPECT_EQ(f.ffiModel->pi.currentDisplay, 1);
    EXPECT_TRUE(w.fake->callsOf("session_add_sync").empty());
  }
  {
    SCOPED_TRACE("moved without a display: no registration, the plain stream");
    SessionStartOptions o;
    o.tabWindowId = 4;
    FFI f(*w.ctx);
    f.start(QStringLiteral("58"), o);
    EXPECT_EQ(w.fake->callsOf("session_add_existed_sync").size(), 2u);
    EXPECT_TRUE(w.fake->callsOf("session_add_sync").empty());
    EXPECT_EQ(w.fake->callsOf("session_start").size(), 1u);
    EXPECT_EQ(f.id, QStringLiteral("58"));
  }
}

TEST_F(FfiSessionTest, MovedTabAsksForCachedDataOnceAndReplaysIt) {
  // The source window's cache: permissions, a peer, a cursor id.
  CachedPeerData source;
  (*source.permissions)[QStringLiteral("keyboard")] = false;
  source.peerInfo = nlohmann::ordered_json::parse(ffiTestPeerInfoText(1));
  source.peerInfo.erase("resolutions");
  source.lastCursorId = {{"name", "cursor_id"}, {"id", "7"}};
  source.secure = true;
  source.streamType = QStringLiteral("video");
  ops->answer = Json(source.toString().toStdString());

  SessionStartOptions o;
  o.tabWindowId = 2;
  ffi->start(QStringLiteral("123"), o);
  pushEvent(R"({"name": "selected_files"})");
  push("session_start", EventToUI{EventToUI::Rgba{0}});
  pushEvent(R"({"name": "selected_files"})");
  after(0);
  const auto asked = std::count_if(ops->calls.begin(), ops->calls.end(),
                                   [](const std::string& c) { return c.rfind("invoke", 0) == 0; });
  ASSERT_EQ(asked, 1);
  EXPECT_EQ(ops->calls[0], R"(invoke 2 get_cached_session_data "{\"id\":\"123\",\"close\":true}")");
  EXPECT_FALSE(ffi->ffiModel->keyboard());
  EXPECT_EQ(ffi->ffiModel->pi.hostname, QStringLiteral("box"));
  EXPECT_EQ(ffi->cursorModel->id, QStringLiteral("7"));
  EXPECT_EQ(ffi->ffiModel->cachedPeerData.lastCursorId["id"], "7");
  EXPECT_TRUE(ffi->ffiModel->secure.value_or(false));
  EXPECT_NE(std::find(ops->calls.begin(), ops->calls.end(), "sessionRefreshVideo 2 1"), ops->calls.end());
  ASSERT_EQ(w.fake->callsOf("session_request_new_display_init_msgs").size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_request_new_display_init_msgs")[0]["display"], 1);
}

TEST_F(FfiSessionTest, CachedDataFailuresAreLogged) {
  test_support::LogCapture capture;
  SessionStartOptions o;
  o.tabWindowId = 2;
  o.display = 0;
  o.displays = std::vector<int>{0};
  ffi->start(QStringLiteral("1"), o);
  pushEvent(R"({"name": "selected_files"})", "session_start_with_displays");
  after(0);
  EXPECT_EQ(capture.count_containing("Unreachable, the cached data is empty."), 1u);
  EXPECT_EQ(ops->calls[0], R"(invoke 2 get_cached_session_data "{\"id\":\"1\",\"close\":false}")");

  ops->answer = Json("{not json");
  FFI other(*w.ctx);
  o.tabWindowId = 3;
  other.start(QStringLiteral("1"), o);
  pushEvent(R"({"name": "selected_files"})", "session_start_with_displays");
  after(0);
  EXPECT_EQ(capture.count_containing("Unreachable, the cached data cannot be decoded."), 1u);
}

TEST_F(FfiSessionTest, CloseEventDropsEverythingAfterIt) {
  test_support::LogCapture capture;
  ffi->start(QStringLiteral("1"));
  pushEvent("close");
  EXPECT_TRUE(ffi->closed);
  EXPECT_EQ(capture.count_containing("Exit session event loop"), 1u);
  pushEvent(R"({"name": "no_such_event"})");
  EXPECT_EQ(capture.count_containing("Event is not handled in the fixed branch"), 0u);
}

TEST_F(FfiSessionTest, BadEventTextIsDroppedAndTheLoopGoesOn) {
  test_support::LogCapture capture;
  ffi->start(QStringLiteral("1"));
  pushEvent("{oops");
  EXPECT_EQ(capture.count_containing("json.decode fail1(): "), 1u);
  EXPECT_EQ(capture.count_containing(", {oops"), 1u);
  pushEvent(R"({"name": "no_such_event"})");
  EXPECT_EQ(capture.count_containing("Event is not handled in the fixed branch: no_such_event"), 1u);
}

TEST_F(FfiSessionTest, TextureNoticesFollowTheHostsGpuSupport) {
  test_support::LogCapture capture;
  ffi->start(QStringLiteral("1"));
  push("session_start", EventToUI{EventToUI::Texture{1, true}});
  EXPECT_EQ(capture.count_containing("EventToUI_Texture display:1, gpuTexture:true"), 1u);
  EXPECT_EQ(capture.count_containing("the gpuTexture is not supported."), 1u);
  EXPECT_TRUE(ffi->ffiModel->awaitingFirstImage.get());
  push("session_start", EventToUI{EventToUI::Texture{0, false}});
  EXPECT_EQ(capture.count_containing("the gpuTexture is not supported."), 1u);
  // The pixel-buffer notice ran the first-frame steps.
  EXPECT_FALSE(ffi->ffiModel->awaitingFirstImage.get());
  EXPECT_FALSE(ffi->ffiModel->waitingDialogShown.get());
}

TEST_F(FfiSessionTest, EveryFrameNoticeIsHandedBackOnceUntilClose) {
  ffi->start(QStringLiteral("1"));
  for (int i = 0; i < 3; ++i) push("session_start", EventToUI{EventToUI::Rgba{0}});
  EXPECT_EQ(w.fake->callsOf("session_next_rgba").size(), 3u);
  pushEvent("close");
  push("session_start", EventToUI{EventToUI::Rgba{0}});
  EXPECT_EQ(w.fake->callsOf("session_next_rgba").size(), 3u);
}

TEST_F(FfiSessionTest, FirstFrameAppliesTheKeptMonitorOnce) {
  ffi->start(QStringLiteral("1"));
  ffi->ffiModel->lastSelectedMonitor = 1;
  pushEvent(ffiTestPeerInfoText(0));
  ASSERT_EQ(ffi->ffiModel->pendingMonitorRestore, 1);
  int firstImages = 0;
  ffi->imageModel->callbacksOnFirstImage.push_back([&](const QString& peer) {
    EXPECT_EQ(peer, QStringLiteral("1"));
    ++firstImages;
    return bridge::Future<void>::ready({});
  });
  push("session_start", EventToUI{EventToUI::Texture{0, false}});
  push("session_start", EventToUI{EventToUI::Texture{0, false}});
  EXPECT_EQ(firstImages, 1);
  EXPECT_EQ(std::count(ops->calls.begin(), ops->calls.end(), "openMonitorInTheSameTab 1"), 1);
  EXPECT_FALSE(ffi->ffiModel->pendingMonitorRestore.has_value());
  after(1500);
  EXPECT_EQ(std::count(ops->calls.begin(), ops->calls.end(), "openMonitorInTheSameTab 1"), 1);
}

TEST_F(FfiSessionTest, KeptMonitorIsRestoredAfter1500Ms) {
  ffi->start(QStringLiteral("1"));
  ffi->ffiModel->lastSelectedMonitor = -1;
  pushEvent(ffiTestPeerInfoText(0));
  after(1499);
  EXPECT_TRUE(ops->calls.empty() || ops->calls.back() != "openMonitorInTheSameTab -1");
  after(1);
  EXPECT_EQ(ops->calls.back(), "openMonitorInTheSameTab -1");
}

TEST_F(FfiSessionTest, CloseClearsTheModelsAndEndsTheSessionOrNot) {
  ffi->start(QStringLiteral("77"));
  TerminalModel terminal(*ffi, 0);
  ffi->registerTerminalModel(0, terminal);
  pushEvent(R"({"name": "permission", "keyboard": "false"})");
  ASSERT_FALSE(ffi->ffiModel->permissions->empty());
  ffi->inputModel->shift = true;
  test_support::LogCapture capture;
  closeIt(false);
  EXPECT_TRUE(ffi->closed);
  EXPECT_TRUE(w.fake->callsOf("session_close").empty());
  EXPECT_TRUE(ffi->ffiModel->permissions->empty());
  EXPECT_TRUE(ffi->terminalModels.empty());
  EXPECT_TRUE(terminal.disposed());
  EXPECT_FALSE(ffi->inputModel->shift);
  EXPECT_EQ(relativeMice->back()->calls.back(), "dispose");
  EXPECT_EQ(capture.count_containing("model 77 closed"), 1u);
  EXPECT_TRUE(ffi->id.isEmpty());

  FFI other(*w.ctx);
  other.start(QStringLiteral("78"));
  bool done = false;
  other.close().then([&](bridge::Outcome<void>) { done = true; });
  test::drain();
  EXPECT_TRUE(done);
  ASSERT_EQ(w.fake->callsOf("session_close").size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_close")[0]["sessionId"], other.sessionId.toText().toStdString());
}

TEST_F(FfiSessionTest, TerminalRepliesGoToTheirModel) {
  test_support::LogCapture capture;
  TerminalModel zero(*ffi, 0);
  TerminalModel five(*ffi, 5);
  ffi->registerTerminalModel(0, zero);
  ffi->registerTerminalModel(5, five);
  EXPECT_EQ(capture.count_containing("[FFI] Registering terminal model for terminal 5"), 1u);
  const Json opened = {{"name", "terminal_response"}, {"type", "opened"}, {"success", true}};
  ffi->routeTerminalResponse(opened);  // no ID: terminal 0
  EXPECT_TRUE(zero.terminalOpened());
  EXPECT_FALSE(five.terminalOpened());
  Json openedFive = opened;
  openedFive["terminal_id"] = "5";
  ffi->routeTerminalResponse(openedFive);
  EXPECT_TRUE(five.terminalOpened());
  ffi->unregisterTerminalModel(5);
  EXPECT_EQ(capture.count_containing("[FFI] Unregistering terminal model for terminal 5"), 1u);
  ffi->routeTerminalResponse(Json{{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", 5}});
  EXPECT_TRUE(five.terminalOpened());
  test::drain();
}

TEST_F(FfiSessionTest, LoginAnd2FaGoToTheCore) {
  const auto session = bridge::SessionId::createV4();
  ffi->login(QStringLiteral("u"), QStringLiteral("os"), session, QStringLiteral("pw"), true);
  ffi->send2FA(session, QStringLiteral("123456"), false);
  test::drain();
  ASSERT_EQ(w.fake->callsOf("session_login").size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_login")[0]["sessionId"], session.toText().toStdString());
  ASSERT_EQ(w.fake->callsOf("session_send2fa").size(), 1u);
  bool answered = true;
  ffi->invokeMethod(QStringLiteral("x"), Json()).then([&](bridge::Outcome<bool> r) {
    answered = r && r.value();
  });
  test::drain();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace ui
