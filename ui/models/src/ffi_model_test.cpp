// The session model hub over the fake core: its event table, the peer's
// description and displays, permissions and states, the audit GUID query.
#include "ui/models/ffi_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include <functional>

#include "bridge/fake_bridge.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/fake_relative_mouse.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The fixture registers the per-peer shared states under this id and starts its session with it.
// The tests look the states up by the same id, so the two must stay equal.
const QString kHubPeer = QStringLiteral("123");

// Settings dialogs that record, registered as the window's.
class HubTestDialogs final : public SettingsDialogs {};

// Returns text, not an array: the peer_info event carries its nested lists as JSON strings inside
// the outer JSON object.
std::string hubDisplays(std::initializer_list<FakeJson> displays) { return FakeJson(displays).dump(); }

// Field values are text even for numbers and flags, so current becomes "0" or "-1" through
// std::to_string. Tests change or erase single fields of the returned object before sending it.
FakeJson hubPeerInfo(const std::string& displays, int current = 0) {
  return FakeJson{{"name", "peer_info"},
                  {"version", "1.3.0"},
                  {"username", "ann"},
                  {"hostname", "box"},
                  {"platform", "Windows"},
                  {"sas_enabled", "false"},
                  {"current_display", std::to_string(current)},
                  {"displays", displays},
                  {"features", R"({"privacy_mode": true})"},
                  {"resolutions", "[]"}};
}

// Runs a session hub against the fake core. An event goes in through send() as JSON text on the
// session's stream, and its effects are read from the hub, its sibling models, the shared states,
// the captured log or the calls the fake recorded. Subclasses pick another window type through the
// constructor.
class FfiHubTest : public ::testing::Test {
 public:
  // The order matters. The platform layer is initialised and drained first, then the dialogs, the
  // peer's shared states and the window-global FFI are registered, and the session starts last.
  // The hub's event handlers look those states up by peer id, so they have to exist before an
  // event arrives.
  explicit FfiHubTest(bridge::DesktopType type = bridge::DesktopType::remote) : w(type) {
    w.ctx->platformFFI().init(QStringLiteral("remote")).then([](bridge::Outcome<void>) {});
    test::drain();
    w.ctx->registry().putPermanent<SettingsDialogs>(QString(), dialogs);
    initSharedStates(*w.ctx, kHubPeer);
    ConnectionTypeState::init(*w.ctx, kHubPeer);
    w.ctx->registry().putPermanent<FFI>(QString(), global);
    relativeMice = test::installFakeRelativeMouse(*w.ctx);
    ffi = std::make_shared<FFI>(*w.ctx);
    ffi->start(kHubPeer);
  }
  FfiModel& hub() { return *ffi->ffiModel; }
  // Pushes the event on the stream named after the session_start call and drains the queued work,
  // so a test can check the effects on the line after send() without waiting.
  void send(const FakeJson& evt) {
    w.fake->pushStream("session_start",
                       bridge::EventToUI{bridge::EventToUI::Event{QString::fromStdString(evt.dump())}});
    test::drain();
  }
  // Moves the fake clock by ms and then drains, so work that fell due in that time runs before the
  // call returns. No real time passes.
  void after(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }

  // Must stay the first member: the initialisers of global and the constructor body use w.ctx.
  // Members are built in declaration order and destroyed in reverse, so the window also outlasts
  // the members below it.
  test::TestWindow w;
  std::shared_ptr<HubTestDialogs> dialogs = std::make_shared<HubTestDialogs>();
  // The FFI object registered for the whole window, separate from the session's own ffi below.
  // Keeping two lets a test see which of them an event reached.
  std::shared_ptr<FFI> global = std::make_shared<FFI>(*w.ctx);
  test::FakeRelativeMice relativeMice;
  std::shared_ptr<FFI> ffi;
};

// The rows share one session and run from top to bottom, so later rows rest on earlier ones. The
// voice call goes from waiting to connected, stays connected on an incoming offer and ends as
// notStarted. Moving a row can break the ones after it.
TEST_F(FfiHubTest, EveryTableRowReachesItsModel) {
  struct RowCase {
    FakeJson evt;
    // Called once, right after the row's event was sent and drained. It returns whether the
    // expected effect is visible.
    std::function<bool(FfiHubTest&)> observed;
  };
  // Compares whole entries, so the arguments written into an entry are checked along with the
  // dialog's name.
  auto recorded = [](const std::vector<std::string>& calls, const std::string& name) {
    return std::find(calls.begin(), calls.end(), name) != calls.end();
  };
  // Lives for the whole table, so log counts add up across rows: file_dir expects one
  // "tryCompleteJob err: " and empty_dirs, which logs the same label, expects two. Calls on the
  // fake are counted afresh for each row instead.
  test_support::LogCapture capture;
  const RowCase rows[] = {
      {{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}, {"stream_type", "v"}},
       [](FfiHubTest& t) {
         // The text flags "true" and "false" arrive as booleans in the hub, while the shared state
         // holds the words "secure" and "_relay". The stream type goes to the cached peer data.
         auto* c = ConnectionTypeState::tryFind(*t.w.ctx, kHubPeer);
         return t.hub().secure == true && t.hub().direct == false &&
                c->secure.get() == QStringLiteral("secure") && c->direct.get() == QStringLiteral("_relay") &&
                t.hub().cachedPeerData.streamType == QStringLiteral("v");
       }},
      {{{"name", "cursor_id"}, {"id", "42"}},
       [](FfiHubTest& t) {
         // The id is stored twice: in the cursor model for use now and in the cached peer data.
         return t.ffi->cursorModel->id == QStringLiteral("42") &&
                t.hub().cachedPeerData.lastCursorId["id"] == "42";
       }},
      {{{"name", "clipboard"}, {"content", "copied"}},
       [](FfiHubTest& t) { return t.w.clipboard->text() == QStringLiteral("copied"); }},
      {{{"name", "permission"}, {"audio", "true"}},
       [](FfiHubTest& t) { return t.hub().permissions->at(QStringLiteral("audio")); }},
      {{{"name", "chat_client_mode"}, {"text", "hello"}},
       [&](FfiHubTest& t) {
         // The conversation is keyed by the session's id together with clientModeID, so the lookup
         // needs both. A null result means that no conversation exists under that key.
         const MessageBody* chat = t.ffi->chatModel.chatOf(MessageKey{t.ffi->id, ChatModel::clientModeID});
         return chat != nullptr && chat->chatMessages.size() == 1;
       }},
      // Connection 3 is no client of this session.
      {{{"name", "chat_server_mode"}, {"id", "3"}, {"text", "hi"}},
       [&](FfiHubTest&) { return capture.count_containing("Failed to receive msg, peerId is null") == 1; }},
      // The file model's answers: a listing that is not JSON is logged.
      {{{"name", "file_dir"}, {"value", "{"}, {"is_local", "false"}},
       [&](FfiHubTest&) { return capture.count_containing("tryCompleteJob err: ") == 1; }},
      {{{"name", "empty_dirs"}, {"value", "{"}, {"is_local", "false"}},
       [&](FfiHubTest&) { return capture.count_containing("tryCompleteJob err: ") == 2; }},
      // The job controller's rows: a malformed progress is logged, a stored
      // job comes back paused, folder counts are logged.
      {{{"name", "job_progress"}},
       [&](FfiHubTest&) { return capture.count_containing("Failed to tryUpdateJobProgress, evt: ") == 1; }},
      // A finished job without a row: both sides are read again.
      {{{"name", "job_done"}},
       [&](FfiHubTest& t) { return t.w.fake->countOf("session_read_local_dir_sync") == 1; }},
      {{{"name", "job_error"}, {"id", "3"}, {"err", "e"}},
       [&](FfiHubTest&) { return capture.count_containing("jobError ") == 1; }},
      {{{"name", "override_file_confirm"}, {"id", "5"}},
       [&](FfiHubTest&) { return capture.count_containing("Ignore stale override confirm event: ") == 1; }},
      {{{"name", "load_last_job"},
        {"value", R"({"remote":"/r","to":"/l","show_hidden":false,"file_num":0,"is_remote":true})"}},
       [&](FfiHubTest& t) {
         // The size is tested before the first row is read, so an empty job table fails the check
         // without an access out of range.
         const auto& jobRows = t.ffi->fileModel.jobController.jobTable.rows();
         return jobRows.size() == 1 && jobRows[0].state == JobState::paused;
       }},
      {{{"name", "update_folder_files"}, {"info", R"({"id":9,"num_entries":1,"total_size":1.0})"}},
       [&](FfiHubTest&) { return capture.count_containing("update folder files: ") == 1; }},
      {{{"name", "add_connection"}},
       [&](FfiHubTest&) { return capture.count_containing("Failed to call loginRequest,error:") == 1; }},
      {{{"name", "on_client_remove"}},
       [&](FfiHubTest&) { return capture.count_containing("onClientRemove failed,error:") == 1; }},
      {{{"name", "update_block_input_state"}, {"input_state", "on"}},
       [](FfiHubTest& t) { return BlockInputState::find(*t.w.ctx, kHubPeer).get(); }},
      {{{"name", "show_elevation"}, {"show", true}},
       [](FfiHubTest& t) { return t.ffi->serverModel->showElevation; }},
      {{{"name", "portable_service_running"}, {"running", "true"}},
       [](FfiHubTest& t) { return t.ffi->elevationModel->running; }},
      {{{"name", "on_voice_call_waiting"}},
       [](FfiHubTest& t) {
         return t.ffi->chatModel.voiceCallStatus.get() == VoiceCallStatus::waitingForResponse;
       }},
      {{{"name", "on_voice_call_started"}},
       [](FfiHubTest& t) { return t.ffi->chatModel.voiceCallStatus.get() == VoiceCallStatus::connected; }},
      // Offers are the connection manager's only: a session keeps its state.
      {{{"name", "on_voice_call_incoming"}},
       [](FfiHubTest& t) { return t.ffi->chatModel.voiceCallStatus.get() == VoiceCallStatus::connected; }},
      {{{"name", "on_voice_call_closed"}},
       [](FfiHubTest& t) { return t.ffi->chatModel.voiceCallStatus.get() == VoiceCallStatus::notStarted; }},
      {{{"name", "update_voice_call_state"}},
       [&](FfiHubTest&) { return capture.count_containing("updateVoiceCallState failed: ") == 1; }},
      {{{"name", "fingerprint"}, {"fingerprint", "ab:cd"}},
       [](FfiHubTest& t) {
         return FingerprintState::find(*t.w.ctx, kHubPeer).get() == QStringLiteral("ab:cd");
       }},
      {{{"name", "record_status"}, {"start", "true"}},
       [](FfiHubTest& t) { return t.ffi->recordingModel->recording(); }},
      {{{"name", "printer_request"}, {"id", "4"}, {"path", "/tmp/job.pdf"}},
       [&](FfiHubTest& t) {
         // The expected entry is built from the dialog's name, the session id, the request id and
         // the path, parted by single spaces.
         return recorded(t.dialogs->calls,
                         "showPrintJobDialog " + t.ffi->sessionId.toText().toStdString() + " 4 /tmp/job.pdf");
       }},
      {{{"name", "screenshot"}, {"msg", "denied"}},
       [&](FfiHubTest& t) {
         return recorded(t.dialogs->calls,
                         "showScreenshotResult " + t.ffi->sessionId.toText().toStdString() + " denied");
       }},
      // With the mode on, leaving it releases the modifier keys on the peer.
      {{{"name", "exit_relative_mouse_mode"}},
       [&](FfiHubTest& t) { return t.w.fake->countOf("session_input_key") == 8u; }},
      {{{"name", "sync_peer_option"}, {"k", "keyboard_mode"}},
       [&](FfiHubTest& t) { return t.w.fake->countOf("session_get_keyboard_mode") > 0u; }},
      // The window-global object's log takes it.
      {{{"name", "cm_file_transfer_log"}, {"transfer", "{"}},
       [&](FfiHubTest&) { return capture.count_containing("onFileTransferLog:") == 1; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.evt.dump());
    // Switched on for this one row and before clearCalls(), so calls made while entering the mode
    // are not among the eight key events counted for leaving it.
    if (row.evt["name"] == "exit_relative_mouse_mode") ffi->inputModel->setRelativeMouseMode(true);
    w.fake->clearCalls();
    send(row.evt);
    EXPECT_TRUE(row.observed(*this));
  }
}

// Two kinds of unused event are told apart. The first two names are known and dropped without a
// single log message, while an unknown name is logged once with the name in the text.
TEST_F(FfiHubTest, UnknownAndIgnoredNames) {
  test_support::LogCapture capture;
  send({{"name", "selected_files"}});
  send({{"name", "send_emptry_dirs"}});
  EXPECT_TRUE(capture.messages().empty());
  send({{"name", "no_such_thing"}});
  EXPECT_EQ(capture.count_containing("Event is not handled in the fixed branch: no_such_thing"), 1u);
}

// The id "x1" is not a number, so the chat event fails and stores no message. The clipboard event
// after it still arrives, which shows that one failing event does not stop the stream.
TEST_F(FfiHubTest, BadChatIdEndsOnlyItsEvent) {
  send({{"name", "chat_server_mode"}, {"id", "x1"}, {"text", "hi"}});
  EXPECT_TRUE(ffi->chatModel.messages().empty());
  send({{"name", "clipboard"}, {"content", "next"}});
  EXPECT_EQ(w.clipboard->text(), QStringLiteral("next"));
}

// Takes away the states the fixture registered, so the handler finds no fingerprint state for the
// peer. The event must then end with one log message and without an exception reaching the test.
TEST_F(FfiHubTest, FingerprintOfAnUnregisteredPeerEndsTheEvent) {
  removeSharedStates(*w.ctx, kHubPeer);
  test_support::LogCapture capture;
  send({{"name", "fingerprint"}, {"fingerprint", "ab"}});
  EXPECT_EQ(capture.count_containing("fingerprint"), 1u);
}

// The event names peer 999, which is not this session's peer. The call to swap sides must still
// carry this session's own id.
TEST_F(FfiHubTest, SwitchBackSwapsSidesThenClosesThatConnection) {
  send({{"name", "switch_back"}, {"peer_id", "999"}});
  ASSERT_EQ(w.fake->callsOf("session_switch_sides").size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_switch_sides")[0]["sessionId"], ffi->sessionId.toText().toStdString());
}

// The first event caches id 5, then a cursor image with id 9 arrives as its own event type. The
// cached value is compared as a whole object, so nothing of the earlier one may remain beside the
// new id.
TEST_F(FfiHubTest, CursorImageReplacesTheCachedCursorId) {
  send({{"name", "cursor_id"}, {"id", "5"}});
  w.fake->pushStream("session_start",
                     bridge::EventToUI{bridge::EventToUI::Cursor{QStringLiteral("9"), 1, 1, 1, 1, {}}});
  test::drain();
  EXPECT_EQ(hub().cachedPeerData.lastCursorId, (FakeJson{{"id", "9"}}));
  EXPECT_EQ(ffi->cursorModel->id, QStringLiteral("9"));
}

// The handler must drop the timer whether or not the event brings a message. The clock is never
// advanced here, so the 30 second timer cannot end by running out.
TEST_F(FfiHubTest, ScreenshotClearsItsTimerEitherWay) {
  for (const char* msg : {"", "failed"}) {
    SCOPED_TRACE(msg);
    hub().screenshotTimer = w.clock->singleShot(30000, [] {});
    // Copied before the event because the handler empties the optional. With the copy the test can
    // also ask the clock whether the timer was really cancelled and not merely forgotten.
    const TimerId timer = *hub().screenshotTimer;
    send({{"name", "screenshot"}, {"msg", msg}});
    EXPECT_FALSE(hub().screenshotTimer.has_value());
    EXPECT_FALSE(w.clock->isActive(timer));
  }
}

// The same session in a file transfer window, where events meant for other window types must have
// no effect.
class FfiHubOtherWindowTest : public FfiHubTest {
 public:
  FfiHubOtherWindowTest() : FfiHubTest(bridge::DesktopType::fileTransfer) {}
};

TEST_F(FfiHubOtherWindowTest, RecordStatusAndHashPasswordNeedTheirWindows) {
  send({{"name", "record_status"}, {"start", "true"}});
  EXPECT_FALSE(ffi->recordingModel->recording());
  send({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}, {"hash", "h"}});
  // The empty() test comes first because back() on an empty vector is undefined. No recorded call
  // at all is as good a result as a different last call.
  EXPECT_TRUE(global->abModel.calls.empty() || global->abModel.calls.back() != "changePersonalHashPassword");
}

// The same session in the main window, the type in which the password hash event is passed on.
class FfiHubMainWindowTest : public FfiHubTest {
 public:
  FfiHubMainWindowTest() : FfiHubTest(bridge::DesktopType::main) {}
};

// The event needs both id and hash: without the hash nothing is passed on, with both the change is
// made. The check reads global, so the call has to reach the window's address book model and not
// the session's.
TEST_F(FfiHubMainWindowTest, HashPasswordGoesToTheGlobalAddressBookWithBothMembers) {
  send({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}});
  EXPECT_TRUE(global->abModel.calls.empty() || global->abModel.calls.back() != "changePersonalHashPassword");
  send({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}, {"hash", "h"}});
  EXPECT_EQ(global->abModel.calls.back(), "changePersonalHashPassword");
}

// --- peer information ---

TEST_F(FfiHubTest, TwoDisplaysShownTogether) {
  // An index of -1 stands for all displays together, which is why getCurDisplays() returns both
  // below.
  hub().pi.currentDisplay = -1;
  send(hubPeerInfo(hubDisplays({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}},
                                {{"x", 1280}, {"y", -100}, {"width", 1920}, {"height", 1080}}}),
                   -1));
  EXPECT_EQ(hub().pi.getCurDisplays().size(), 2u);
  // The rectangle is left, top, right, bottom. Right is 1280 + 1920 = 3200, top is the smaller y,
  // -100, and bottom is the larger of 720 and -100 + 1080 = 980.
  EXPECT_EQ(hub().displaysRect(), (DisplayRect{0, -100, 3200, 980}));
  // With both displays shown, a size is sent for each one, and the display field carries its index
  // in the list.
  const auto sizes = w.fake->callsOf("session_set_size");
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0]["display"], 0);
  EXPECT_EQ(sizes[1]["display"], 1);
  EXPECT_EQ(sizes[1]["width"], 1920);
  EXPECT_TRUE(hub().pi.isSet.get());
  EXPECT_TRUE(hub().pi.features.privacyMode);
  EXPECT_EQ(hub().pi.primaryDisplay, -1);
  // The event did carry a resolutions field, but it is left out of the cached copy of the peer
  // information.
  EXPECT_FALSE(hub().cachedPeerData.peerInfo.contains("resolutions"));
  EXPECT_EQ(ffi->chatModel.voiceCallStatus.get(), VoiceCallStatus::notStarted);
}

// The scale is width divided by scaled_width: 2880 / 1440 = 2.0 and 2880 / 1920 = 1.5, with text
// accepted as a number. A zero or unreadable value, or a zero width, gives 1.0 and a log message.
// A ratio below one, such as 1000 / 2000, also gives 1.0 but is not logged, and neither is an
// absent field.
TEST_F(FfiHubTest, ScaledWidthCases) {
  struct ScaleCase {
    const char* name;
    FakeJson display;
    double scale;
    bool logged;
  };
  const ScaleCase cases[] = {
      {"half", {{"width", 2880}, {"height", 1800}, {"scaled_width", 1440}}, 2.0, false},
      {"text form", {{"width", 2880}, {"height", 1800}, {"scaled_width", "1920"}}, 1.5, false},
      {"zero", {{"width", 2880}, {"height", 1800}, {"scaled_width", 0}}, 1.0, true},
      {"not a number", {{"width", 2880}, {"height", 1800}, {"scaled_width", "wide"}}, 1.0, true},
      {"width zero", {{"width", 0}, {"height", 1800}, {"scaled_width", 100}}, 1.0, true},
      {"larger than the width", {{"width", 1000}, {"height", 1800}, {"scaled_width", 2000}}, 1.0, false},
      {"absent", {{"width", 1000}}, 1.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the count below covers that case alone.
    test_support::LogCapture capture;
    const Display d = FfiModel::evtToDisplay(c.display);
    EXPECT_DOUBLE_EQ(d.scale, c.scale);
    EXPECT_EQ(capture.count_containing("Invalid scaled_width ("), c.logged ? 1u : 0u);
  }
  // An empty object shows the defaults: a size of 1080 by 720, and -1 for an original width that
  // was not given.
  const Display defaults = FfiModel::evtToDisplay(FakeJson::object());
  EXPECT_EQ(defaults.width, 1080);
  EXPECT_EQ(defaults.height, 720);
  EXPECT_EQ(defaults.originalWidth, -1);
}

// On Linux the first display counts with its scaled size. Its scale is 2000 / 1000 = 2, so it
// covers 1000 by 500, and with the second display the union is 1000 + 800 = 1800 wide and 600
// high.
TEST_F(FfiHubTest, LinuxUnionUsesScaledSizes) {
  auto info = hubPeerInfo(
      hubDisplays({{{"x", 0}, {"y", 0}, {"width", 2000}, {"height", 1000}, {"scaled_width", 1000}},
                   {{"x", 1000}, {"y", 0}, {"width", 800}, {"height", 600}}}),
      -1);
  info["platform"] = "Linux";
  hub().pi.currentDisplay = -1;
  send(info);
  EXPECT_EQ(hub().displaysRect(), (DisplayRect{0, 0, 1800, 600}));
  info["platform"] = "Windows";
  send(info);
  // On Windows the raw sizes count: right is the larger of 2000 and 1000 + 800, bottom the larger
  // of 1000 and 600. The global rectangle on the next line keeps to the scaled sizes on this
  // platform too.
  EXPECT_EQ(hub().displaysRect(), (DisplayRect{0, 0, 2000, 1000}));
  EXPECT_EQ(hub().globalDisplaysRect(), (DisplayRect{0, 0, 1800, 600}));
}

TEST_F(FfiHubTest, ResolutionsLargestFirstAndBadOnesKeepTheList) {
  // A bare array is accepted as well as an object with a resolutions member. The result is ordered
  // by width and then by height, so 1920 by 1200 comes before 1920 by 1080, and the entry with
  // width 0 is dropped.
  hub().handleResolutions(Json(
      R"([{"width": 1280, "height": 720}, {"width": 1920, "height": 1080}, {"width": 1920, "height": 1200},)"
      R"( {"width": 0, "height": 5}])"));
  QStringList shown;
  for (const auto& r : hub().pi.resolutions) shown << r.toString();
  EXPECT_EQ(shown,
            (QStringList{QStringLiteral("Resolution(1920,1200)"), QStringLiteral("Resolution(1920,1080)"),
                         QStringLiteral("Resolution(1280,720)")}));
  hub().handleResolutions(Json(R"({"resolutions": [{"width": 800, "height": 600}]})"));
  ASSERT_EQ(hub().pi.resolutions.size(), 1u);
  test_support::LogCapture capture;
  // A number, text that is not JSON and a member that is not a list are each logged once. None of
  // them clears the list, so the single 800 by 600 entry from before is still there.
  for (const Json& bad : {Json(5), Json("{"), Json(R"({"resolutions": 3})")}) hub().handleResolutions(bad);
  EXPECT_EQ(capture.count_containing("Failed to parse resolutions:"), 3u);
  EXPECT_EQ(hub().pi.resolutions.size(), 1u);
}

// Fields are taken over one after another, and the first missing required text ends the event.
// Without a hostname, version and username are already stored, platform is still empty and isSet
// stays false, so the peer does not count as known.
TEST_F(FfiHubTest, MissingRequiredTextKeepsEarlierFacts) {
  auto info = hubPeerInfo(hubDisplays({{{"width", 800}, {"height", 600}}}));
  info.erase("hostname");
  send(info);
  EXPECT_EQ(hub().pi.version, QStringLiteral("1.3.0"));
  EXPECT_EQ(hub().pi.username, QStringLiteral("ann"));
  EXPECT_TRUE(hub().pi.platform.isEmpty());
  EXPECT_FALSE(hub().pi.isSet.get());
  // The outer event is valid here, but the display list inside it is not. No display is stored and
  // isSet stays false.
  auto bad = hubPeerInfo("[{]");
  send(bad);
  EXPECT_TRUE(hub().pi.displays.get().empty());
  EXPECT_FALSE(hub().pi.isSet.get());
}

// Display 5 does not exist in a list of two, so the hub must switch by itself. It takes the
// primary display if one is known (1 gives 1) and the first display otherwise (-1 gives 0). The
// call carries the index inside an array.
TEST_F(FfiHubTest, UnpluggedDisplaySwitchesToThePrimary) {
  const auto two =
      hubDisplays({{{"width", 800}, {"height", 600}}, {{"x", 800}, {"width", 800}, {"height", 600}}});
  for (int primary : {1, -1}) {
    SCOPED_TRACE(primary);
    w.fake->clearCalls();
    hub().pi.primaryDisplay = primary;
    hub().pi.currentDisplay = 5;
    send({{"name", "sync_peer_info"}, {"displays", two}});
    const auto switched = w.fake->callsOf("session_switch_display");
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0]["value"], FakeJson::array({primary == 1 ? 1 : 0}));
    // The cache takes over the new display list as the text it arrived in.
    EXPECT_EQ(hub().cachedPeerData.peerInfo["displays"], two);
  }
}

// The hub already holds a resolution list and the Wayland flag, while the replayed copy has blank
// additions and a different list. After the replay the hub's own values must stand: 640 by 480 and
// not 1 by 1, and still Wayland.
TEST_F(FfiHubTest, CachedReplayKeepsResolutionsAndAdditions) {
  auto info = hubPeerInfo(hubDisplays({{{"width", 800}, {"height", 600}}}));
  info["platform_additions"] = R"({"is_wayland": true})";
  hub().pi.resolutions = {Resolution{640, 480}};
  hub().pi.platformAdditions["is_wayland"] = true;
  hub().cachedPeerData.peerInfo = info;
  CachedPeerData data;
  data.peerInfo = info;
  data.peerInfo["platform_additions"] = "";
  data.peerInfo["resolutions"] = R"([{"width": 1, "height": 1}])";
  bool done = false;
  toFuture(*w.ctx, hub().handleCachedPeerData(data, kHubPeer)).then([&](bridge::Outcome<void>) {
    done = true;
  });
  test::drain();
  // An ASSERT, so that the state below is read only once the replay has finished.
  ASSERT_TRUE(done);
  EXPECT_EQ(hub().pi.resolutions.size(), 1u);
  EXPECT_EQ(hub().pi.resolutions[0].width, 640);
  EXPECT_TRUE(hub().pi.isWayland());
  EXPECT_TRUE(w.fake->callsOf("session_get_use_all_my_displays_for_the_remote_session").size() <= 1u);
  EXPECT_FALSE(hub().pendingMonitorRestore.has_value());
}

// The text form has a fixed member order, and secure, which is not set here, is written as false.
// Reading the text back and writing it again must give the same text.
TEST_F(FfiHubTest, CachedPeerDataRoundTripAndRefusals) {
  CachedPeerData data;
  data.peerInfo = {{"version", "1"}};
  data.lastCursorId = {{"id", "3"}};
  (*data.permissions)[QStringLiteral("keyboard")] = true;
  data.direct = true;
  data.streamType = QStringLiteral("s");
  EXPECT_EQ(
      data.toString(),
      QStringLiteral(R"({"updatePrivacyMode":{},"peerInfo":{"version":"1"},"lastCursorId":{"id":"3"},)"
                     R"("permissions":{"keyboard":true},"secure":false,"direct":true,"streamType":"s"})"));
  auto back = CachedPeerData::fromString(data.toString());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toString(), data.toString());
  test_support::LogCapture capture;
  // Four refusals: empty text, an array in place of an object, an object that lacks members, and a
  // full object whose permission is the number 1 and not a boolean. Each returns nothing and logs
  // once.
  for (const char* bad : {"", "[]", R"({"updatePrivacyMode":{}})",
                          R"({"updatePrivacyMode":{},"peerInfo":{},"lastCursorId":{},"permissions":{"k":1},)"
                          R"("secure":false,"direct":true,"streamType":"s"})"}) {
    EXPECT_FALSE(CachedPeerData::fromString(QString::fromLatin1(bad)));
  }
  EXPECT_EQ(capture.count_containing("Failed to parse CachedPeerData: "), 4u);
}

// The rule has an order. An Android peer always gives touch mode, then a local "Y" or "N" decides,
// and only an empty local option lets the session option count. There "Y" gives true and empty
// text false, while no answer at all gives true.
TEST_F(FfiHubTest, TouchModeRule) {
  struct TouchCase {
    const char* name;
    const char* platform;
    std::string local;
    std::optional<std::string> session;  // none: the core gives none
    bool expected;
  };
  const TouchCase cases[] = {
      {"android", "Android", "N", "", true},       {"local Y", "Windows", "Y", "", true},
      {"local N", "Windows", "N", "x", false},     {"session text", "Windows", "", "Y", true},
      {"session empty", "Windows", "", "", false}, {"session none", "Windows", "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the touch-mode key gets the case's value. Other local options read as empty, so they
    // cannot decide the outcome.
    w.fake->setHandler("main_get_local_option", [&c](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["key"] == "touch-mode" ? c.local : std::string());
    });
    w.fake->setHandler("session_get_option", [&c](const FakeJson&) -> bridge::FakeAnswer {
      // FakeJson() is a JSON null, the form of "no value". It must stay distinct from empty text,
      // because the last two cases expect opposite results from the two.
      return c.session ? FakeJson(*c.session) : FakeJson();
    });
    auto info = hubPeerInfo(hubDisplays({{{"width", 800}, {"height", 600}}}));
    info["platform"] = c.platform;
    send(info);
    EXPECT_EQ(hub().touchMode, c.expected);
  }
}

// A display with width 0 is reported once in the log, and no size goes to the core for it.
TEST_F(FfiHubTest, InvalidDisplaySizeIsNotSent) {
  test_support::LogCapture capture;
  send(hubPeerInfo(hubDisplays({{{"width", 0}, {"height", 600}}})));
  EXPECT_EQ(capture.count_containing("invalid display size (0,600)"), 1u);
  // The label is followed by the call stack, one frame a line.
  EXPECT_EQ(capture.count_containing("invalid display size (0,600)\n#0 "), 1u);
  EXPECT_EQ(capture.count_containing("\n#1 "), 1u);
  EXPECT_TRUE(w.fake->callsOf("session_set_size").empty());
}

// Index 3 in a list of one is logged and ignored, and the list does not grow to fit it.
TEST_F(FfiHubTest, SwitchDisplayBeyondTheListIsIgnored) {
  send(hubPeerInfo(hubDisplays({{{"width", 800}, {"height", 600}}})));
  test_support::LogCapture capture;
  send({{"name", "switch_display"}, {"display", "3"}, {"width", "10"}, {"height", "10"}});
  EXPECT_EQ(hub().pi.displays.get().size(), 1u);
  EXPECT_EQ(capture.count_containing("beyond the 1 known displays"), 1u);
  // A known index is updated in place. The rectangle follows: left 5, top 0, right 5 + 1024 =
  // 1029, bottom 768.
  send({{"name", "switch_display"}, {"display", "0"}, {"x", "5"}, {"width", "1024"}, {"height", "768"}});
  EXPECT_EQ(hub().pi.displays.get()[0].width, 1024);
  EXPECT_EQ(hub().rect, (DisplayRect{5, 0, 1029, 768}));
}

// --- permissions and states ---

TEST_F(FfiHubTest, KeyboardLossLeavesRelativeMouseModeOnce) {
  // Permission events add to what is known, so clipboard stays granted after the keyboard event.
  // The value "False" with a capital counts as a loss, which also updates the shared state and
  // ends relative mouse mode with one toast. The second loss finds the mode already off and shows
  // none.
  ffi->inputModel->setRelativeMouseMode(true);
  send({{"name", "permission"}, {"clipboard", "true"}});
  send({{"name", "permission"}, {"keyboard", "False"}});
  EXPECT_FALSE(hub().keyboard());
  EXPECT_TRUE(hub().permissions->at(QStringLiteral("clipboard")));
  EXPECT_FALSE(KeyboardEnabledState::find(*w.ctx, kHubPeer).get());
  EXPECT_FALSE(ffi->inputModel->relativeMouseMode());
  EXPECT_EQ(w.toasts->toasts.size(), 1u);
  send({{"name", "permission"}, {"keyboard", "no"}});
  EXPECT_EQ(w.toasts->toasts.size(), 1u);
}

// The shared keyboard state is removed first. Its absence must not keep the handler from ending
// relative mouse mode and showing the toast.
TEST_F(FfiHubTest, MissingKeyboardStateStillLeavesRelativeMode) {
  KeyboardEnabledState::remove(*w.ctx, kHubPeer);
  ffi->inputModel->setRelativeMouseMode(true);
  send({{"name", "permission"}, {"keyboard", "false"}});
  EXPECT_FALSE(ffi->inputModel->relativeMouseMode());
  EXPECT_EQ(w.toasts->toasts.size(), 1u);
}

// The fake turns 1.1.9 into 1001009 and any other version into 1002000. Under the older version
// the request is refused and the remote cursor state stays off, under 1.2.0 both are switched on.
TEST_F(FfiHubTest, ViewOnlyNeedsVersion120) {
  w.fake->setHandler("version_to_number", [](const FakeJson& a) -> bridge::FakeAnswer {
    const std::string v = a["v"].get<std::string>();
    return FakeJson(v == "1.1.9" ? 1001009 : 1002000);
  });
  hub().pi.version = QStringLiteral("1.1.9");
  hub().setViewOnly(kHubPeer, true);
  EXPECT_FALSE(hub().viewOnly);
  EXPECT_FALSE(ShowRemoteCursorState::find(*w.ctx, kHubPeer).get());
  hub().pi.version = QStringLiteral("1.2.0");
  send({{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", true}});
  EXPECT_TRUE(hub().viewOnly);
  EXPECT_TRUE(ShowRemoteCursorState::find(*w.ctx, kHubPeer).get());
  // The text "false" is not a boolean, so the option is ignored and the mode stays on.
  send({{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", "false"}});
  EXPECT_TRUE(hub().viewOnly);
}

TEST_F(FfiHubTest, InputSourceOptionRereadsTheSource) {
  w.fake->setHandler("main_get_input_source",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Input source 2"); });
  // Read once before counting, so the checks below measure only what the two option events add.
  stateGlobal(*w.ctx).getInputSource();
  const auto before = w.fake->countOf("main_get_input_source");
  send({{"name", "sync_peer_option"}, {"k", "input_source"}});
  EXPECT_EQ(w.fake->countOf("main_get_input_source"), before + 1);
  send({{"name", "sync_peer_option"}, {"k", "other"}});
  EXPECT_EQ(w.fake->countOf("main_get_input_source"), before + 1);
}

// With input source 2 the mode becomes map if that is supported, and nothing is set if it is not.
// With source 1 a supported current mode stays without a call, and an unsupported one, here map,
// is replaced by translate.
TEST_F(FfiHubTest, KeyboardModeChoice) {
  struct ModeCase {
    const char* name;
    std::string source;
    std::vector<std::string> supported;
    std::optional<std::string> current;
    std::optional<std::string> set;
  };
  const ModeCase cases[] = {
      {"source 2 takes map", "Input source 2", {"map", "legacy"}, std::nullopt, "map"},
      {"source 2 with only translate sets nothing",
       "Input source 2",
       {"translate"},
       std::nullopt,
       std::nullopt},
      {"supported current stays", "Input source 1", {"map", "legacy"}, "legacy", std::nullopt},
      {"unsupported current falls to translate",
       "Input source 1",
       {"translate", "legacy"},
       "map",
       "translate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A window of its own for each case keeps handlers and recorded calls from mixing with those
    // of the case before.
    test::TestWindow other(bridge::DesktopType::remote);
    other.fake->setHandler("main_get_input_source",
                           [&c](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.source); });
    other.fake->setHandler(
        "session_is_keyboard_mode_supported", [&c](const FakeJson& a) -> bridge::FakeAnswer {
          return FakeJson(std::find(c.supported.begin(), c.supported.end(), a["mode"].get<std::string>()) !=
                          c.supported.end());
        });
    other.fake->setHandler("session_get_keyboard_mode", [&c](const FakeJson&) -> bridge::FakeAnswer {
      return c.current ? FakeJson(*c.current) : FakeJson();
    });
    FFI f(*other.ctx);
    toFuture(*other.ctx, f.ffiModel->checkDesktopKeyboardMode()).then([](bridge::Outcome<void>) {});
    test::drain();
    const auto set = other.fake->callsOf("session_set_keyboard_mode");
    if (c.set) {
      // ASSERT and not EXPECT, because the next line reads the first element.
      ASSERT_EQ(set.size(), 1u);
      EXPECT_EQ(set[0]["value"], *c.set);
    } else {
      EXPECT_TRUE(set.empty());
    }
  }
}

// A toggle asks for the opposite of the recording state the model knows, and that state changes
// only when the peer reports it. Two toggles without a report therefore both ask for start, and
// after record_status the third asks for stop.
TEST_F(FfiHubTest, RecordingToggleAsksEachTime) {
  for (int i = 0; i < 2; ++i) {
    toFuture(*w.ctx, ffi->recordingModel->toggle()).then([](bridge::Outcome<void>) {});
    test::drain();
  }
  const auto asked = w.fake->callsOf("session_record_screen");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["start"], true);
  EXPECT_EQ(asked[1]["start"], true);
  send({{"name", "record_status"}, {"start", "true"}});
  toFuture(*w.ctx, ffi->recordingModel->toggle()).then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_EQ(w.fake->callsOf("session_record_screen")[2]["start"], false);
}

// Each new peer information resets running and works out canElevate again. A Windows peer can be
// elevated until sasEnabled is set.
TEST_F(FfiHubTest, ElevationFollowsThePeer) {
  PeerInfo pi;
  pi.platform = QStringLiteral("Windows");
  ffi->elevationModel->running = true;
  ffi->elevationModel->onPeerInfo(pi);
  EXPECT_TRUE(ffi->elevationModel->canElevate);
  EXPECT_FALSE(ffi->elevationModel->running);
  pi.sasEnabled = true;
  ffi->elevationModel->onPeerInfo(pi);
  EXPECT_FALSE(ffi->elevationModel->canElevate);
}

TEST_F(FfiHubTest, PrivacyModeState) {
  // The queued answer serves a single call. The first event therefore reads the option as on and
  // stores an implementation name, and the second finds it no longer on and clears the state.
  w.fake->push("session_get_toggle_option_sync", FakeJson(true));
  send({{"name", "update_privacy_mode"}});
  EXPECT_EQ(PrivacyModeState::find(*w.ctx, kHubPeer).get(), QStringLiteral("privacy_mode_impl_mag"));
  send({{"name", "update_privacy_mode"}});
  EXPECT_EQ(PrivacyModeState::find(*w.ctx, kHubPeer).get(), QString());
}

// --- audit GUID ---

class FfiAuditTest : public FfiHubTest {
 public:
  // Sets up what a query needs: both local options on, an audit server address and a connection
  // session id. The last handler reads connSession on each call, so a test can change the id while
  // a query is running.
  FfiAuditTest() {
    w.fake->setHandler("main_get_local_option", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["key"] == "enable-ui-http-on-core" || a["key"] == "allow-ask-for-note" ? "Y" : "");
    });
    w.fake->setHandler("session_get_audit_server_sync",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("https://api/audit"); });
    w.fake->setHandler("session_get_conn_session_id",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(connSession); });
  }
  // The JSON is nested: the status call returns text that holds an object, and its body is JSON
  // text as well. That is why callers pass a GUID with its quotes, as in "g-1".
  static FakeJson answer(const std::string& body, int status = 200) {
    return FakeJson(
        FakeJson{{"body", body}, {"headers", FakeJson::object()}, {"status_code", status}}.dump());
  }
  // Starts the query and moves the clock in steps of 100 ms until it ends, for at most 200 steps
  // or 20 seconds of fake time. A test that queries twice has to set finished back to false,
  // otherwise the loop stops at once.
  void query(const QString& peer = kHubPeer) {
    toFuture(*w.ctx, hub()._queryAuditGuid(peer)).then([this](bridge::Outcome<void>) { finished = true; });
    for (int i = 0; i < 200 && !finished; ++i) after(100);
  }
  std::string connSession = "cs1";
  bool finished = false;
};

TEST_F(FfiAuditTest, GuidAtTheFourthAttempt) {
  test_support::LogCapture capture;
  // An empty string and null both mean that there is no GUID yet and lead to another attempt. The
  // answers are used in the order they are queued, so the fourth request gets the GUID.
  for (const char* body : {R"("")", "null", R"("")", R"("g-1")"})
    w.fake->push("main_get_http_status", answer(body));
  const int64_t start = w.clock->monotonicMs();
  query(QStringLiteral("a&b#c"));
  ASSERT_TRUE(finished);
  const auto requests = w.fake->callsOf("main_http_request");
  ASSERT_EQ(requests.size(), 4u);
  // The peer id is escaped for the query string: & becomes %26 and # becomes %23. Unescaped,
  // either would cut the id short. An ordinary session sends conn_type 0.
  EXPECT_EQ(requests[0]["url"], "https://api/audit?id=a%26b%23c&session_id=cs1&conn_type=0");
  EXPECT_EQ(requests[0]["method"], "get");
  ASSERT_EQ(w.fake->callsOf("session_set_audit_guid").size(), 1u);
  // The GUID is handed to the core without the JSON quotes it had in the body.
  EXPECT_EQ(w.fake->callsOf("session_set_audit_guid")[0]["guid"], "g-1");
  EXPECT_EQ(capture.count_containing("Querying audit GUID, attempt 4/6"), 1u);
  EXPECT_EQ(capture.count_containing("Successfully retrieved audit GUID"), 1u);
  // Waits of 1, 1 and 2 seconds (the loop advances in 100 ms steps).
  EXPECT_GE(w.clock->monotonicMs() - start, 4000);
  EXPECT_LT(w.clock->monotonicMs() - start, 4500);
}

TEST_F(FfiAuditTest, StopsAtA404AndAtAReconnect) {
  test_support::LogCapture capture;
  // The body is longer than the log keeps. 256 characters must appear, and the search for 257 must
  // find nothing. The 404 itself ends the query after one request.
  w.fake->push("main_get_http_status", answer(std::string(300, 'x'), 404));
  query();
  EXPECT_EQ(w.fake->callsOf("main_http_request").size(), 1u);
  EXPECT_EQ(
      capture.count_containing("Failed to query audit GUID. Status: 404, Body: " + std::string(256, 'x')),
      1u);
  EXPECT_EQ(capture.count_containing(std::string(257, 'x')), 0u);

  finished = false;
  w.fake->clearCalls();
  w.fake->setHandler("main_get_http_status", [this](const FakeJson&) -> bridge::FakeAnswer {
    // The id changes while the first request is being answered. The body "null" alone would lead
    // to a retry, so the single request shows that the changed id stopped the query.
    connSession = "cs2";
    return answer("null");
  });
  query();
  EXPECT_EQ(w.fake->callsOf("main_http_request").size(), 1u);
  EXPECT_EQ(capture.count_containing("connSessionId changed, stopping audit GUID query"), 1u);
}

TEST_F(FfiAuditTest, NothingAskedWithoutTheNoteOptionOrWithAGuid) {
  w.fake->setHandler("session_get_audit_guid",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("held"); });
  test_support::LogCapture capture;
  query();
  EXPECT_EQ(capture.count_containing("Get cached audit GUID"), 1u);
  w.fake->setHandler("main_get_local_option",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(""); });
  finished = false;
  query();
  // Covers both queries, as the recorded calls are not cleared between them: neither the held GUID
  // nor the blank options may lead to a request.
  EXPECT_TRUE(w.fake->callsOf("main_http_request").empty());
}

// Both passes set isPortForward and only the second sets isRdp as well. The request must carry
// conn_type 2 either way.
TEST_F(FfiAuditTest, PortForwardAndRdpSendConnType2) {
  for (bool rdp : {false, true}) {
    SCOPED_TRACE(rdp);
    w.fake->clearCalls();
    // Each pass starts its own session object with its own options, while the fixture's plain
    // session stays untouched.
    FFI f(*w.ctx);
    SessionStartOptions o;
    o.isPortForward = true;
    o.isRdp = rdp;
    f.start(QStringLiteral("p"), o);
    w.fake->push("main_get_http_status", answer(R"("g")"));
    bool done = false;
    toFuture(*w.ctx, f.ffiModel->_queryAuditGuid(QStringLiteral("p"))).then([&](bridge::Outcome<void>) {
      done = true;
    });
    // Allows up to 50 steps of 100 ms, which is 5 seconds of fake time. The first answer already
    // holds a GUID, so one request is expected.
    for (int i = 0; i < 50 && !done; ++i) after(100);
    ASSERT_EQ(w.fake->callsOf("main_http_request").size(), 1u);
    EXPECT_EQ(w.fake->callsOf("main_http_request")[0]["url"],
              "https://api/audit?id=p&session_id=cs1&conn_type=2");
  }
}

}  // namespace
}  // namespace ui
