// The incoming side's models without widgets: clients and their tabs, the
// status tick, approval settings, the summary with its two files, the chats
// and the file-operation log, on the fake core and virtual time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/cm_summary_files.hpp"
#include "ui/models/cm_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/testing/cm_client_record.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

Json cmClient(int id, const std::string& name, const std::string& peer, bool authorized) {
  return test::cmClientRecord(id, name, peer, authorized);
}

// A fresh, empty HOME for the running test: the program's cases share one
// process, and the rating file and debug log must start empty in each. The
// folders stay until the process ends, as objects of earlier tests may still
// hold their paths.
const std::string& cmHome() {
  static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
  static std::string home;
  static const ::testing::TestInfo* owner = nullptr;
  const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
  // The first call in a test makes its folder and points HOME at it; later calls in the same test
  // return the same path. The running test is recognised by its TestInfo pointer.
  if (dirs.empty() || owner != running) {
    dirs.push_back(std::make_unique<QTemporaryDir>());
    home = dirs.back()->path().toStdString();
    owner = running;
    setenv("HOME", home.c_str(), 1);
  }
  return home;
}

std::string cmDataFile(const char* name) { return cmHome() + "/Library/Application Support/Tessaly/" + name; }

// A file that does not exist gives an empty vector, as the first getline already fails. A check
// for zero lines therefore does not tell an absent file from an empty one.
std::vector<std::string> cmFileLines(const char* name) {
  std::ifstream in(cmDataFile(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The debug log's texts, without their times.
std::vector<std::string> cmLogTexts() {
  std::vector<std::string> texts;
  for (const auto& line : cmFileLines(kCmDebugLogName)) {
    // A log line is the time, one space, then the text, and the time itself holds no space.
    // "2024-03-05T09:05:07.123 id=7" becomes "id=7"; a line without a space is kept whole.
    const auto space = line.find(' ');
    texts.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return texts;
}

// A summary dialog that stays open until the test closes it.
class FakeSummaryHost final : public SessionSummaryHost {
 public:
  bridge::Future<void> show(FFI&, std::shared_ptr<SessionSummary> summary, bool forceGlobal) override {
    // The attempt is recorded before the failure is decided, so refused calls count in shown too.
    // The fallback test relies on this to see both attempts and their forceGlobal values.
    shown.push_back({summary, forceGlobal});
    if (fail) return bridge::Future<void>::failed(bridge::BridgeError::exception(QStringLiteral("no overlay")));
    // The promise is shared with the closeDialog callback and so outlives this call. The returned
    // future settles when closeDialog runs, which is how the model learns that the dialog has
    // closed.
    auto promise = std::make_shared<bridge::Promise<void>>();
    summary->closeDialog = [promise] { promise->settle({}); };
    return promise->future();
  }
  struct Shown {
    std::shared_ptr<SessionSummary> summary;
    bool forceGlobal;
  };
  std::vector<Shown> shown;
  bool fail = false;
};

class FakeChatOverlay final : public ChatOverlayHost {
 public:
  // Reports success for each insertion and keeps the place and size it was given, so that tests
  // can check where the chat window would open. Removals are only counted.
  bool insert(ChatModel&, QPointF position, QSizeF size) override {
    inserted.push_back({position, size});
    return true;
  }
  void remove(ChatModel&) override { ++removed; }
  std::vector<std::pair<QPointF, QSizeF>> inserted;
  int removed = 0;
};

// A connection-manager window (or another kind) with a window-global
// session object, recording window hooks and a scriptable core.
struct CmRig {
  // The order of the setup counts. HOME, the time zone, the core's answers and the window hooks
  // are in place before the session object is made, and the listener is attached before ticking
  // starts, so that no notification after that point is missed by notices.
  explicit CmRig(bridge::DesktopType type = bridge::DesktopType::cm) : w(type) {
    cmHome();
    // With the zone fixed to UTC, the times written to the rating file and the debug log do not
    // depend on the machine that runs the tests.
    setenv("TZ", "UTC", 1);
    tzset();
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // The handlers capture the rig and read its members when a call is answered. A test therefore
    // changes the core's behaviour by assigning synced, status, clientsText and the like, without
    // setting a new handler.
    w.fake->setHandler("option_synced", [this](const FakeJson&) -> bridge::FakeAnswer { return synced; });
    w.fake->setHandler("main_get_connect_status",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return status; });
    w.fake->setHandler("cm_check_clients_length", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // A null answer means that the model's number of clients agrees with the core's. With
      // coreCount at 1 and no client in the model, the answer is a text instead, and the tick
      // reloads the list.
      if (coreCount < 0 || a["length"] == coreCount) return FakeJson();
      return FakeJson("differs");
    });
    w.fake->setHandler("cm_get_clients_state",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return clientsText; });
    w.fake->setHandler("main_get_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // operator[] adds an empty text for a key that no test has set, so an unset option reads as
      // "".
      return FakeJson(options[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_temporary_password",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return temporaryPassword; });
    // Each hook leaves a short text in window, and count() looks for exact matches. "onTop" and
    // "onTop 3" are therefore counted apart: the first is a call without a window id.
    hooks->showCmWindow = [this] { return record("show"); };
    hooks->hideCmWindow = [this] { return record("hide"); };
    hooks->windowOnTop = [this](std::optional<int> id) {
      return record(id ? "onTop " + std::to_string(*id) : std::string("onTop"));
    };
    hooks->closeWindow = [this] { window.push_back("close"); };
    hooks->showRestoreFocus = [this] { window.push_back("restore"); };
    hooks->showAtTopRight = [this](QSizeF size) {
      return record("topRight " + std::to_string(static_cast<int>(size.width())) + "x" +
                    std::to_string(static_cast<int>(size.height())));
    };
    hooks->isMinimized = [this] { return minimized; };
    hooks->ownWindowId = [] { return 3; };
    setCmWindowHooks(*w.ctx, hooks);
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    subscription = server().notifier.listen([this] { ++notices; });
    server().startTicking();
  }
  // Notes the operation and returns a future that is already complete, so the models go on without
  // waiting. Tests that need a slow window replace the hook with one of their own.
  bridge::Future<void> record(std::string op) {
    window.push_back(std::move(op));
    return bridge::Future<void>::ready({});
  }
  ServerModel& server() { return *ffi->serverModel; }
  ChatModel& chat() { return ffi->chatModel; }
  // The client record travels as JSON text inside the event, not as a nested object.
  void add(const Json& client) {
    server().addConnection(Json{{"name", "add_connection"}, {"client", client.dump()}});
  }
  // Both values are texts in this event, the id as well as close. BadEventsChangeNothing checks
  // that a numeric id and a boolean close are refused.
  void remove(int id, const char* close) {
    server().onClientRemove(Json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close}});
  }
  // Tab keys are connection ids in decimal and come in tab order. Comparing them with clientIds()
  // shows whether the tabs and the client list still agree.
  std::vector<std::string> tabKeys() {
    std::vector<std::string> keys;
    for (const auto& t : server().tabController().state().tabs) keys.push_back(t.key.toStdString());
    return keys;
  }
  std::vector<int> clientIds() {
    std::vector<int> ids;
    for (const auto& c : server().clients) ids.push_back(c->id);
    return ids;
  }
  int count(const std::string& op) { return static_cast<int>(std::count(window.begin(), window.end(), op)); }
  void settle() { test::drain(); }
  // Moves the virtual clock by one tick interval and then runs what the tick has queued. Without
  // the drain, the asynchronous parts of the tick would not have happened when a test looks.
  void tick() {
    w.clock->advance(ServerModel::kTickMs);
    test::drain();
  }

  // Declared first and so destroyed last: the subscription and the rig's hold on the session
  // object are released while the window context they use still exists.
  test::TestWindow w;
  bool synced = true;
  FakeJson status = R"({"status_num":1,"video_conn_count":0})";
  int coreCount = -1;  // -1: always "same length"
  std::string clientsText = "[]";
  std::map<std::string, std::string> options;
  std::string temporaryPassword;
  bool minimized = false;
  std::vector<std::string> window;
  std::shared_ptr<CmWindowHooks> hooks = std::make_shared<CmWindowHooks>();
  std::shared_ptr<FFI> ffi;
  int notices = 0;
  Subscription subscription;
};

// ---- Client records ----

TEST(CmClientTest, StrictDecodingDefaultsAndRoundTrip) {
  const Json full = cmClient(7, "Ayşe", "123456789", false);
  auto decoded = Client::fromJson(full);
  ASSERT_TRUE(decoded);
  // The record has to survive the trip through Client unchanged; the comparison of the dumped
  // texts adds the order of the keys.
  EXPECT_EQ(decoded.value()->toJson(), full);
  EXPECT_EQ(decoded.value()->toJson().dump(), full.dump());  // same key order

  const char* required[] = {"id",        "authorized", "is_file_transfer", "is_view_camera", "port_forward",
                            "name",      "peer_id",    "keyboard",         "clipboard",      "audio",
                            "file",      "restart",    "recording",        "block_input",    "disconnected",
                            "from_switch", "in_voice_call", "incoming_voice_call"};
  // Each required key is tried in three ways: absent, null and of the wrong type. Texts are
  // replaced by the number 1, and all others by the text "true", so a flag given as text must not
  // pass as a flag.
  for (const char* key : required) {
    SCOPED_TRACE(key);
    Json missing = full;
    missing.erase(key);
    EXPECT_FALSE(Client::fromJson(missing));
    Json null = full;
    null[key] = nullptr;
    EXPECT_FALSE(Client::fromJson(null));
    Json wrong = full;
    wrong[key] = full[key].is_string() ? Json(1) : Json("true");
    EXPECT_FALSE(Client::fromJson(wrong));
  }
  struct Bad {
    const char* name;
    Json id;
  };
  // 12.0 is refused although its value is whole, and "12" because it is a text. 2147483648 and
  // -2147483649 lie just one outside the int32 range on either side.
  for (const Bad& b : {Bad{"real id", 12.0}, Bad{"text id", "12"}, Bad{"above int32", 2147483648LL},
                       Bad{"below int32", -2147483649LL}}) {
    SCOPED_TRACE(b.name);
    Json j = full;
    j["id"] = b.id;
    EXPECT_FALSE(Client::fromJson(j));
  }
  // Here absent and null both give the default, unlike for the required keys. A wrong type still
  // fails the whole record, as the numeric avatar below shows.
  Json optional = full;
  optional.erase("is_terminal");
  optional["privacy_mode"] = nullptr;
  optional.erase("avatar");
  auto withDefaults = Client::fromJson(optional);
  ASSERT_TRUE(withDefaults);
  EXPECT_FALSE(withDefaults.value()->isTerminal);
  EXPECT_FALSE(withDefaults.value()->privacyMode);
  EXPECT_EQ(withDefaults.value()->avatar, QString());
  Json wrongOptional = full;
  wrongOptional["avatar"] = 5;
  EXPECT_FALSE(Client::fromJson(wrongOptional));
  EXPECT_FALSE(Client::fromJson(Json::array()));

  // The first matching kind wins.
  Client c;
  EXPECT_EQ(c.type(), ClientType::remote);
  // The flags are added one after another and none is cleared, so each check also proves a rank:
  // file transfer beats camera, camera beats terminal, terminal beats port forwarding, and a
  // record with none of them is a remote session.
  c.portForward = QStringLiteral("22");
  EXPECT_EQ(c.type(), ClientType::portForward);
  c.isTerminal = true;
  EXPECT_EQ(c.type(), ClientType::terminal);
  c.isViewCamera = true;
  EXPECT_EQ(c.type(), ClientType::camera);
  c.isFileTransfer = true;
  EXPECT_EQ(c.type(), ClientType::file);
  EXPECT_EQ(getLoginDialogTag(12), QStringLiteral("LOGIN12"));
}

// ---- Clients, tabs and the window ----

TEST(CmServerModelTest, ArrivalsApprovalsEndsAndReconnects) {
  CmRig rig;
  rig.settle();
  // Settling first and then clearing keeps whatever the rig's own start recorded out of the counts
  // below.
  rig.window.clear();
  rig.notices = 0;
  // The steps share one rig, and each begins with the lists the previous one left. Step five ends
  // client 8 but keeps its entry, and that ended entry is what step six replaces when the same
  // peer arrives under 9. Reordering the steps changes their expected results.
  struct Step {
    const char* name;
    std::function<void(CmRig&)> act;
    std::vector<int> clients;
    std::vector<std::string> tabs;
    int notices;  // since the step began
  };
  const Step steps[] = {
      {"a pending client arrives", [](CmRig& r) { r.add(cmClient(7, "Ayşe", "123456789", false)); }, {7}, {"7"}, 1},
      {"the same pending client again: only its privacy mode",
       [](CmRig& r) {
         Json again = cmClient(7, "Other", "123456789", false);
         again["privacy_mode"] = true;
         r.add(again);
       },
       {7},
       {"7"},
       1},
      {"an authorized client", [](CmRig& r) { r.add(cmClient(8, "Deniz", "555", true)); }, {7, 8}, {"7", "8"}, 1},
      {"the core approves the pending one", [](CmRig& r) { r.add(cmClient(7, "Ayşe", "123456789", true)); },
       {7, 8}, {"7", "8"}, 1},
      {"the peer ends 8: it stays, ended", [](CmRig& r) { r.remove(8, "false"); }, {7, 8}, {"7", "8"}, 1},
      {"the same device again under 9 replaces its ended entry",
       [](CmRig& r) { r.add(cmClient(9, "Deniz", "555", false)); }, {7, 9}, {"7", "9"}, 1},
      {"an unknown id changes nothing", [](CmRig& r) { r.remove(42, "true"); }, {7, 9}, {"7", "9"}, 1},
      {"close true removes", [](CmRig& r) { r.remove(9, "true"); }, {7}, {"7"}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Reset for each step, so the expected number is that of the step alone. Even the removal of
    // an unknown id is expected to notify once.
    rig.notices = 0;
    step.act(rig);
    rig.settle();
    EXPECT_EQ(rig.clientIds(), step.clients);
    EXPECT_EQ(rig.tabKeys(), step.tabs);
    EXPECT_EQ(rig.notices, step.notices);
  }
  const auto& seven = rig.server().clients[0];
  EXPECT_TRUE(seven->authorized);
  EXPECT_FALSE(seven->privacyMode);  // the approving record's
  EXPECT_EQ(seven->name, QStringLiteral("Ayşe"));
  // Each arrival shows the window; every added tab raises it a turn later.
  EXPECT_EQ(rig.count("show"), 4);
  EXPECT_GE(rig.count("onTop"), 4);
  // The authorized tab got its 3-second timer, which ends by itself.
  EXPECT_NE(rig.server().hiddenTimer, 0u);
  // Advancing by the timer's full length lets it fire; an id of 0 means that no timer is pending.
  rig.w.clock->advance(ServerModel::kHiddenTimerMs);
  EXPECT_EQ(rig.server().hiddenTimer, 0u);
  // The approved clients' chats got the system message, once each.
  const MessageBody* ayse = rig.chat().chatOf(MessageKey{QStringLiteral("123456789"), 7});
  ASSERT_NE(ayse, nullptr);
  // The core sent three records for client 7, two pending and one authorized, yet the chat holds a
  // single message.
  ASSERT_EQ(ayse->chatMessages.size(), 1u);
  EXPECT_EQ(ayse->chatMessages[0].user.id, QStringLiteral("qor"));
  EXPECT_EQ(ayse->chatMessages[0].user.firstName, QStringLiteral("QOR Destek"));
  // It names the support contact the build was configured with.
  EXPECT_TRUE(ayse->chatMessages[0].text.endsWith(QStringLiteral("Sorularınız için: ") +
                                                  QString::fromUtf8(CONFIGURED_SUPPORT_CONTACT)))
      << ayse->chatMessages[0].text.toStdString();
  // Client 8 ended while live: the summary was asked for; the log says so.
  const auto log = cmLogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(), "onClientRemove id=8 close=false n=2"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "ozet: tetiklendi id=8 peer=555 auth=true disc=false"), log.end());
}

// A peer's name becomes a tab label of one line, whatever breaks it holds.
TEST(CmServerModelTest, TabLabelsAreOneLine) {
  CmRig rig;
  rig.settle();
  // Each breaking character becomes one space, so "\r\n" leaves two and the tab one. The Unicode
  // line and paragraph separators are treated alike. Markup is not touched: the label is expected
  // to hold it as plain characters.
  const struct {
    const char* name;
    const char* label;
  } cases[] = {
      {"Ay\nşe", "Ay şe"},
      {"a\r\nb\tc", "a  b c"},
      {"x\u2028y\u2029z", "x y z"},
      {"<b>Deniz</b> & co", "<b>Deniz</b> & co"},
  };
  int id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids run from 21 and also serve as peer ids, so each case is a new device and adds a tab of
    // its own at the end, where back() finds it.
    ++id;
    rig.add(cmClient(id, c.name, std::to_string(id), true));
    const auto& tabs = rig.server().tabController().state().tabs;
    ASSERT_FALSE(tabs.empty());
    EXPECT_EQ(tabs.back().label, QString::fromUtf8(c.label));
  }
}

TEST(CmServerModelTest, BadEventsChangeNothing) {
  test_support::LogCapture capture;
  CmRig rig;
  rig.add(cmClient(7, "A", "1", false));
  // 17 << 20 is 17,825,792 characters. The record built with it is well formed and has to be
  // refused for its size alone.
  const std::string big(17u << 20, 'a');
  Json bigAvatar = cmClient(8, "B", "2", false);
  bigAvatar["avatar"] = big;
  // Five ways to fail: text that is not JSON, a number in place of the text, a record whose
  // opening brace was replaced, an oversized record, and an event without a client. Each must
  // leave exactly one log line.
  const Json bad[] = {
      Json{{"client", "not json"}},
      Json{{"client", 5}},
      Json{{"client", cmClient(8, "B", "2", false).dump().replace(0, 1, "[")}},
      Json{{"client", bigAvatar.dump()}},
      Json::object(),
  };
  for (const Json& evt : bad) rig.server().addConnection(evt);
  EXPECT_EQ(capture.count_containing("Failed to call loginRequest,error:"), std::size(bad));
  // In order: an id that is no number, an id beyond the int range, a boolean close, and a numeric
  // id. The third names the existing client 7, so the checks at the end also prove that a refused
  // event has not half taken effect.
  for (const Json& evt : {Json{{"id", "abc"}, {"close", "true"}}, Json{{"id", "99999999999"}},
                          Json{{"id", "7"}, {"close", true}}, Json{{"id", 7}}}) {
    rig.server().onClientRemove(evt);
  }
  EXPECT_EQ(capture.count_containing("onClientRemove failed,error:"), 4u);
  rig.server().updateVoiceCallState(Json{{"client", "{"}});
  EXPECT_EQ(capture.count_containing("updateVoiceCallState failed: "), 1u);
  EXPECT_EQ(rig.clientIds(), std::vector<int>{7});
  EXPECT_FALSE(rig.server().clients[0]->disconnected);
}

TEST(CmServerModelTest, VoiceCallsRaiseTheWindowAndHiddenWindowsStayHidden) {
  CmRig rig;
  // Set before the client arrives, so that its arrival neither shows nor raises the window. A
  // voice call from the same client raises it all the same, one turn after the update.
  rig.server().hideCm = true;
  rig.add(cmClient(7, "A", "1", false));
  rig.settle();
  EXPECT_EQ(rig.count("show"), 0);
  EXPECT_EQ(rig.count("onTop"), 0);
  Json call = cmClient(7, "A", "1", false);
  call["in_voice_call"] = true;
  call["incoming_voice_call"] = true;
  rig.server().updateVoiceCallState(Json{{"client", call.dump()}});
  EXPECT_TRUE(rig.server().clients[0]->incomingVoiceCall);
  EXPECT_EQ(rig.count("onTop"), 0);  // a turn later
  rig.settle();
  EXPECT_EQ(rig.count("onTop"), 1);
  // No client of that id: nothing at all.
  rig.notices = 0;
  rig.server().updateVoiceCallState(Json{{"client", cmClient(99, "X", "9", false).dump()}});
  EXPECT_EQ(rig.notices, 0);
}

TEST(CmServerModelTest, OnlyTheConnectionManagerDrivesItsWindow) {
  // The same session object, but in a main window: arrivals, removals and ticks must make no
  // window call and must not compare client counts with the core.
  CmRig rig(bridge::DesktopType::main);
  rig.add(cmClient(7, "A", "1", false));
  rig.remove(7, "true");
  rig.tick();
  EXPECT_EQ(rig.count("show"), 0);
  EXPECT_EQ(rig.count("hide"), 0);
  EXPECT_EQ(rig.w.fake->countOf("cm_check_clients_length"), 0u);
  // The password settings are refreshed in every window.
  EXPECT_GT(rig.w.fake->countOf("main_get_temporary_password"), 0u);
}

// ---- The status tick ----

TEST(CmServerModelTest, FirstTickWaitsForSyncedOptions) {
  // startTicking makes a first pass at once, and that pass skips the status query while the
  // options are not synced. The regular ticks do not wait for that: after one tick the counts are
  // 2 with synced options and 1 without.
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced);
    CmRig rig;
    rig.synced = synced;
    rig.settle();
    EXPECT_EQ(rig.w.fake->countOf("main_get_connect_status"), synced ? 1u : 0u);
    rig.tick();
    EXPECT_EQ(rig.w.fake->countOf("main_get_connect_status"), synced ? 2u : 1u);
  }
}

TEST(CmServerModelTest, StatusNotifiesOnlyOnChangeAndBadStatusEndsTheTick) {
  CmRig rig;
  // Keeps the immediate first pass from asking for the status, so the first tick below is the one
  // that brings the change to 1.
  rig.synced = false;
  rig.settle();
  rig.notices = 0;
  rig.tick();
  EXPECT_EQ(rig.server().connectStatus, 1);
  const int afterFirst = rig.notices;
  EXPECT_GE(afterFirst, 1);
  rig.tick();
  // Unchanged status and unchanged password settings: nobody is told.
  EXPECT_EQ(rig.notices, afterFirst);
  // The bad values are text that is not JSON, a real number, a number given as text, and an array.
  // Each must keep the last good status and end the tick before the client count is compared,
  // which is why the number of length checks stands still.
  for (const char* bad : {"not json", R"({"status_num":1.0})", R"({"status_num":"0"})", "[]"}) {
    SCOPED_TRACE(bad);
    rig.status = bad;
    const auto checks = rig.w.fake->countOf("cm_check_clients_length");
    rig.tick();
    EXPECT_EQ(rig.server().connectStatus, 1);
    EXPECT_EQ(rig.w.fake->countOf("cm_check_clients_length"), checks);
  }
  rig.status = R"({"status_num":-1})";
  rig.tick();
  EXPECT_EQ(rig.server().connectStatus, -1);
}

TEST(CmServerModelTest, IdleTicksHideThenCloseOnceAtTheThirteenth) {
  CmRig rig;
  // With the first pass held back, the loop below counts idle ticks from one.
  rig.synced = false;
  rig.settle();
  // Twelve ticks without a client hide the window twelve times; the thirteenth closes it. Twenty
  // more ticks bring the count to 12 + 1 + 20 = 33 and must not close it again.
  for (int i = 1; i <= 12; ++i) rig.tick();
  EXPECT_EQ(rig.count("hide"), 12);
  EXPECT_EQ(rig.count("close"), 0);
  rig.tick();
  EXPECT_EQ(rig.count("close"), 1);
  for (int i = 0; i < 20; ++i) rig.tick();
  EXPECT_EQ(rig.count("close"), 1);
  EXPECT_EQ(rig.server().idleTicks, 33);
  // A client resets the count; a pending one shows the window each tick.
  rig.add(cmClient(7, "A", "1", false));
  rig.window.clear();
  rig.tick();
  EXPECT_EQ(rig.server().idleTicks, 0);
  EXPECT_EQ(rig.count("show"), 1);
}

TEST(CmServerModelTest, ASlowCoreKeepsCallsInFlightBounded) {
  // The core answers every call 2 s (virtual) after it was made; the ticks
  // go on every 500 ms and overlap. What waits on the core, the window's
  // tasks and its timers must level off instead of piling up.
  CmRig rig;
  rig.add(cmClient(7, "A", "1", true));
  rig.add(cmClient(8, "B", "2", false));
  // These ticks run with prompt answers, so that the fake has seen the operations a tick uses.
  // callNames() then lists them, and each one is held from here on.
  for (int i = 0; i < 8; ++i) rig.tick();
  for (const std::string& op : rig.w.fake->callNames()) rig.w.fake->hold(op);
  constexpr int kStepsPerDelay = 4;  // 2 s of 500 ms steps
  constexpr int kSteps = 80;         // 40 s
  std::vector<std::size_t> madeBy;   // calls made up to each step
  std::size_t released = 0;
  std::vector<std::size_t> inFlight, tasks, timers;
  const std::size_t ticksBefore = rig.w.fake->countOf("main_get_connect_status");
  for (int step = 0; step < kSteps; ++step) {
    rig.tick();
    // released plus what is still held is the number of calls made since holding began, up to and
    // including this step.
    madeBy.push_back(released + rig.w.fake->heldCount());
    if (step >= kStepsPerDelay) {
      // Frees what had been made four steps earlier and is not yet released. If 12 calls were made
      // by step 0 and none is released, step 4 releases 12; if 20 were made by step 1, step 5
      // releases the next 8.
      released += rig.w.fake->releaseOldest(madeBy[static_cast<std::size_t>(step - kStepsPerDelay)] - released);
      rig.settle();
    }
    inFlight.push_back(rig.w.fake->heldCount());
    tasks.push_back(rig.w.ctx->tasks().pending());
    timers.push_back(rig.w.clock->pending());
  }
  // The ticks went on all along, and answers came back.
  EXPECT_GE(rig.w.fake->countOf("main_get_connect_status") - ticksBefore, static_cast<std::size_t>(kSteps));
  EXPECT_GT(released, 0u);
  // From 20 s on nothing grows past what the first 20 s reached.
  const auto half = static_cast<std::ptrdiff_t>(kSteps / 2);
  // The largest value in the half-open range from..to, so the two halves, 0 to 39 and 40 to 79, do
  // not overlap.
  const auto peak = [&](const std::vector<std::size_t>& v, std::ptrdiff_t from, std::ptrdiff_t to) {
    return *std::max_element(v.begin() + from, v.begin() + to);
  };
  EXPECT_LE(peak(inFlight, half, kSteps), peak(inFlight, 0, half));
  EXPECT_LE(peak(tasks, half, kSteps), peak(tasks, 0, half));
  // Equal levels at steps 39 and 79 also rule out slow growth that would stay below an early peak.
  EXPECT_EQ(inFlight[kSteps - 1], inFlight[half - 1]);
  EXPECT_EQ(tasks[kSteps - 1], tasks[half - 1]);
  // The timers stay flat: the tick's own and nothing more.
  for (std::ptrdiff_t i = half; i < kSteps; ++i) EXPECT_EQ(timers[static_cast<std::size_t>(i)], timers[0]) << i;
  EXPECT_LE(timers[0], 2u);
}

TEST(CmServerModelTest, LengthMismatchReloads) {
  test_support::LogCapture capture;
  CmRig rig;
  rig.synced = false;
  rig.settle();
  // The model has no client while the core claims one, so the first tick finds the mismatch and
  // loads client 4. On the second tick both sides have one, and the log line must not come again.
  rig.coreCount = 1;
  rig.clientsText = Json::array({cmClient(4, "A", "1", false)}).dump();
  rig.tick();
  EXPECT_EQ(capture.count_containing("clients not match!"), 1u);
  EXPECT_EQ(rig.clientIds(), std::vector<int>{4});
  rig.tick();
  EXPECT_EQ(capture.count_containing("clients not match!"), 1u);
}

// ---- Reloads ----

TEST(CmServerModelTest, ReloadSkipsBadRecordsAndSummarisesTheFirstGone) {
  test_support::LogCapture capture;
  CmRig rig;
  rig.settle();
  rig.add(cmClient(1, "A", "p1", true));
  rig.add(cmClient(2, "B", "p2", true));
  rig.add(cmClient(3, "C", "p3", false));
  rig.settle();

  // A list that cannot be decoded as a whole leaves the three clients as they were. Bad single
  // records, tried next, are skipped one by one instead.
  rig.clientsText = "not json";
  rig.server().updateClientState().then([](bridge::Outcome<void>) {});
  rig.settle();
  EXPECT_EQ(capture.count_containing("Failed to decode clientsJson: 'not json', error "), 1u);
  EXPECT_EQ(rig.clientIds(), (std::vector<int>{1, 2, 3}));

  // A real 5.0 is not accepted as an id, so this record is dropped and the rest of the list is
  // still read.
  Json bad = cmClient(5, "E", "p5", false);
  bad["id"] = 5.0;
  rig.clientsText =
      Json::array({cmClient(3, "C", "p3", false), bad, cmClient(3, "dup", "p9", false), cmClient(6, "F", "p6", true)})
          .dump();
  rig.notices = 0;
  rig.server().updateClientState().then([](bridge::Outcome<void>) {});
  rig.settle();
  // Of the four records sent, the one with the real id and the second one with id 3 are skipped,
  // each with a decoding line. Clients 1 and 2 are gone, 3 is kept and 6 is new.
  EXPECT_EQ(rig.clientIds(), (std::vector<int>{3, 6}));
  EXPECT_EQ(rig.tabKeys(), (std::vector<std::string>{"3", "6"}));
  EXPECT_EQ(capture.count_containing("Failed to decode clientJson '"), 2u);
  EXPECT_EQ(capture.count_containing("duplicate id 3"), 1u);
  EXPECT_EQ(rig.notices, 1);  // the count changed
  const auto log = cmLogTexts();
  EXPECT_NE(std::find(log.begin(), log.end(), "updateClientState eskiAktif=2 yeni=2"), log.end());
  // One summary, for the first of the two gone.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("ozet: tetiklendi", 0) == 0; }),
            1);
  EXPECT_NE(std::find(log.begin(), log.end(), "ozet: tetiklendi id=1 peer=p1 auth=true disc=false"), log.end());
}

// ---- Actions ----

TEST(CmServerModelTest, LoginResponsesCloseAllJumpAndStartService) {
  CmRig rig;
  rig.add(cmClient(1, "A", "p1", false));
  rig.add(cmClient(2, "B", "p2", false));
  rig.add(cmClient(3, "C", "p3", false));
  rig.settle();
  rig.notices = 0;
  // Accepting sets the flag on the record at once, before anything is settled, and notifies a
  // single time.
  rig.server().sendLoginResponse(rig.server().clients[0], true);
  EXPECT_TRUE(rig.server().clients[0]->authorized);
  EXPECT_EQ(rig.notices, 1);
  // The accepted client's chat gets the system message, once, even when the
  // core announces the signed-in connection afterwards.
  rig.add(cmClient(1, "A", "p1", true));
  const MessageBody* accepted = rig.chat().chatOf(MessageKey{QStringLiteral("p1"), 1});
  ASSERT_NE(accepted, nullptr);
  ASSERT_EQ(accepted->chatMessages.size(), 1u);
  EXPECT_EQ(accepted->chatMessages[0].text, ChatModel::systemMessageText());
  // A baseline: the refusal below must leave the count at exactly this value.
  rig.notices = 1;
  // Copies the shared pointer, since the refusal takes the entry out of clients and the record
  // must outlive that.
  auto second = rig.server().clients[1];
  rig.server().sendLoginResponse(second, false);
  EXPECT_EQ(rig.clientIds(), (std::vector<int>{1, 3}));
  EXPECT_EQ(rig.tabKeys(), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(rig.notices, 1);  // refusing tells nobody
  const MessageBody* refused = rig.chat().chatOf(MessageKey{QStringLiteral("p2"), 2});
  EXPECT_TRUE(refused == nullptr || refused->chatMessages.empty());
  rig.settle();
  // Both answers were sent in order, so index 1 is the refusal of client 2.
  const auto answers = rig.w.fake->callsOf("cm_login_res");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]["connId"], 2);
  EXPECT_EQ(answers[1]["res"], false);

  rig.server().jumpTo(1);
  EXPECT_EQ(rig.server().tabController().state().selected, 0);
  // No client has this id, so the selection stays where the previous jump put it.
  rig.server().jumpTo(42);
  EXPECT_EQ(rig.server().tabController().state().selected, 0);

  for (bool byOperator : {true, false}) {
    SCOPED_TRACE(byOperator);
    // The first pass closes clients 1 and 3 and leaves the list empty, so the second pass adds
    // them again. Either way two clients are closed, with one core call each, and the operation
    // used depends on byOperator.
    if (rig.server().clients.empty()) {
      rig.add(cmClient(1, "A", "p1", true));
      rig.add(cmClient(3, "C", "p3", true));
    }
    int removals = 0;
    // Closing everything must empty the tabs without reporting each one through this callback;
    // otherwise the per-tab handling would run on top of closeAll.
    rig.server().tabController().onRemoved = [&](int, const QString&) { ++removals; };
    rig.notices = 0;
    bool done = false;
    rig.server().closeAll(byOperator).then([&](bridge::Outcome<void>) { done = true; });
    rig.settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(rig.w.fake->countOf(byOperator ? "cm_close_connection" : "cm_close_connection_window"), 2u);
    EXPECT_TRUE(rig.server().clients.empty());
    EXPECT_EQ(rig.server().tabController().length(), 0);
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(rig.notices, 0);
  }

  // An accepted session that ends because everything is being closed asks
  // for no rating and brings no window back.
  rig.add(cmClient(4, "D", "p4", true));
  rig.settle();
  rig.window.clear();
  rig.server().closeAll(true).then([](bridge::Outcome<void>) {});
  // The core's end event comes in while closeAll has been started but not settled, the moment in
  // which a summary must not open.
  rig.remove(4, "false");
  rig.settle();
  EXPECT_FALSE(rig.server().summaryOpen);
  EXPECT_EQ(rig.count("restore"), 0);
  EXPECT_TRUE(rig.server().clients.empty());
  // Afterwards an ended session is summarised again.
  rig.add(cmClient(5, "E", "p5", true));
  rig.remove(5, "false");
  // Checked without settling first: the flag is up as soon as the removal has been handled.
  EXPECT_TRUE(rig.server().summaryOpen);

  int attached = 0;
  rig.server().attachEventListener = [&] { ++attached; };
  // Starting the service also reloads the list, so client 9 replaces what was there.
  rig.clientsText = Json::array({cmClient(9, "Z", "p9", false)}).dump();
  rig.server().startService().then([](bridge::Outcome<void>) {});
  rig.settle();
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(rig.w.fake->countOf("main_start_service"), 1u);
  EXPECT_EQ(rig.clientIds(), std::vector<int>{9});
}

TEST(CmServerModelTest, PermissionSwitchesLandOnTheCurrentRecord) {
  test_support::LogCapture capture;
  CmRig rig;
  rig.add(cmClient(7, "A", "1", true));
  rig.settle();
  rig.notices = 0;
  std::optional<bool> answer;
  rig.server().switchPermission(7, QStringLiteral("keyboard"), false).then([&](bridge::Outcome<bool> r) {
    // Only a successful call that answered true counts as true. The optional stays empty while no
    // answer has come, which the check after settling would reveal.
    answer = r.ok() && r.value();
  });
  rig.settle();
  EXPECT_EQ(answer, true);
  EXPECT_FALSE(rig.server().clients[0]->keyboard);
  EXPECT_EQ(rig.notices, 1);
  const auto sent = rig.w.fake->callsOf("cm_switch_permission");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (FakeJson{{"connId", 7}, {"name", "keyboard"}, {"enabled", false}}));

  // The queued error answers the next call of this name. The switch must then report false, leave
  // the permission as it was, show a toast and write a log line.
  rig.w.fake->push("cm_switch_permission", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("denied")));
  rig.server().switchPermission(7, QStringLiteral("audio"), false).then([&](bridge::Outcome<bool> r) {
    answer = r.ok() && r.value();
  });
  rig.settle();
  EXPECT_EQ(answer, false);
  EXPECT_TRUE(rig.server().clients[0]->audio);
  EXPECT_EQ(rig.w.toasts->toasts, QStringList{QStringLiteral("Failed")});
  EXPECT_EQ(capture.count_containing("switchPermission 7 audio failed"), 1u);

  // A reload while the switch is under way: the new record takes it.
  rig.w.fake->hold("cm_switch_permission");
  rig.server().switchPermission(7, QStringLiteral("file"), false).then([](bridge::Outcome<bool>) {});
  rig.clientsText = Json::array({cmClient(7, "A", "1", true)}).dump();
  rig.server().updateClientState().then([](bridge::Outcome<void>) {});
  rig.settle();
  rig.w.fake->release("cm_switch_permission");
  rig.settle();
  // The reload has put a new record in place of the one the switch started with, so the late
  // answer has to reach whichever record now carries the id.
  EXPECT_FALSE(rig.server().clients[0]->file);
}

// ---- Approval and password settings ----

TEST(CmServerModelTest, PasswordAndApprovalMirror) {
  CmRig rig(bridge::DesktopType::main);
  rig.synced = false;
  rig.settle();
  // Runs one refresh to its end with notices counted from zero, so each use can check whether that
  // refresh alone told the listeners.
  auto refresh = [&] {
    rig.notices = 0;
    rig.server().updatePasswordModel().then([](bridge::Outcome<void>) {});
    rig.settle();
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> options;
    std::string password;
    QString method;
    QString length;
    QString text;
  };
  // The cases run in order on one rig, and the text carries over: the third gives an empty
  // password and still expects "abc123" from before. An unknown verification word reads as both
  // passwords, and the unsupported length "7" as 6. Approval by click, a permanent password only
  // and a stopped service each show "-" instead of the password.
  const Case cases[] = {
      {"defaults read as both and 6", {}, "abc123", QStringLiteral("use-both-passwords"), QStringLiteral("6"),
       QStringLiteral("abc123")},
      {"unknown words", {{"verification-method", "other"}, {"temporary-password-length", "7"}}, "abc123",
       QStringLiteral("use-both-passwords"), QStringLiteral("6"), QStringLiteral("abc123")},
      {"an empty password keeps the text", {}, "", QStringLiteral("use-both-passwords"), QStringLiteral("6"),
       QStringLiteral("abc123")},
      {"click approval hides it", {{"approve-mode", "click"}}, "abc123", QStringLiteral("use-both-passwords"),
       QStringLiteral("6"), QStringLiteral("-")},
      {"permanent password only", {{"verification-method", "use-permanent-password"}}, "xyz",
       QStringLiteral("use-permanent-password"), QStringLiteral("6"), QStringLiteral("-")},
      {"stopped service", {{"stop-service", "Y"}}, "xyz", QStringLiteral("use-both-passwords"), QStringLiteral("6"),
       QStringLiteral("-")},
      {"eight", {{"temporary-password-length", "8"}}, "xyz", QStringLiteral("use-both-passwords"), QStringLiteral("8"),
       QStringLiteral("xyz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.options = c.options;
    rig.temporaryPassword = c.password;
    refresh();
    EXPECT_EQ(rig.server().verificationMethod(), c.method);
    EXPECT_EQ(rig.server().temporaryPasswordLength(), c.length);
    EXPECT_EQ(rig.server().passwordText, c.text);
  }
  // Only a change of a stored length renews the password: "7" → "" → "" … → "8".
  EXPECT_EQ(rig.w.fake->countOf("main_update_temporary_password"), 1u);
  // The same options a second time must not notify. Turning on the numeric option afterwards must,
  // once.
  refresh();
  EXPECT_EQ(rig.notices, 0);  // nothing changed
  rig.options["allow-numeric-one-time-password"] = "Y";
  refresh();
  EXPECT_TRUE(rig.server().allowNumericOneTimePassword);
  EXPECT_EQ(rig.notices, 1);

  // The setters only write.
  rig.server().setApproveMode(QStringLiteral("password")).then([](bridge::Outcome<void>) {});
  rig.server().setVerificationMethod(QStringLiteral("use-temporary-password")).then([](bridge::Outcome<void>) {});
  rig.server().setTemporaryPasswordLength(QStringLiteral("10")).then([](bridge::Outcome<void>) {});
  rig.server().switchAllowNumericOneTimePassword().then([](bridge::Outcome<void>) {});
  rig.settle();
  const auto sets = rig.w.fake->callsOf("main_set_option");
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0]["key"], "approve-mode");
  EXPECT_EQ(sets[1]["key"], "verification-method");
  EXPECT_EQ(sets[2]["value"], "10");
  EXPECT_EQ(sets[3]["key"], "allow-numeric-one-time-password");
  // The option was on, so switching it writes the empty text, which stands for off.
  EXPECT_EQ(sets[3]["value"], "");
  // The setters reach the core as writes and leave the model's own copy alone; a new value shows
  // after a refresh has read it back.
  EXPECT_EQ(rig.server().approveMode, QString());

  // A failing read ends only that refresh.
  rig.w.fake->push("main_get_option", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("down")));
  rig.options["approve-mode"] = "click";
  refresh();
  EXPECT_EQ(rig.server().approveMode, QString());
  refresh();
  EXPECT_EQ(rig.server().approveMode, QStringLiteral("click"));
}

// ---- Summary, rating file and debug log ----

TEST(CmSummaryFilesTest, LinesAndNames) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-05T09:05:07.123 UTC
  const int64_t base = 1709629507123LL * 1000;
  struct Case {
    const char* name;
    int64_t us;
    QString client;
    QString peer;
    std::string line;
  };
  // Whole milliseconds are written with three decimals; 456 more microseconds give six. Commas and
  // line breaks become spaces, one for each character, so "A, B" gets two and the line keeps its
  // three columns. An empty name is replaced by the peer id. A leading "=" or "@" gets an
  // apostrophe, which keeps a spreadsheet from reading the name as a formula.
  const Case cases[] = {
      {"plain", base, QStringLiteral("Ayşe"), QStringLiteral("1"), "2024-03-05T09:05:07.123,Ayşe,4\n"},
      {"microseconds", base + 456, QStringLiteral("Ayşe"), QStringLiteral("1"), "2024-03-05T09:05:07.123456,Ayşe,4\n"},
      {"commas", base, QStringLiteral("A, B"), QStringLiteral("1"), "2024-03-05T09:05:07.123,A  B,4\n"},
      {"empty name", base, QString(), QStringLiteral("123456789"), "2024-03-05T09:05:07.123,123456789,4\n"},
      {"line breaks", base, QStringLiteral("A\r\nB\u2028C"), QStringLiteral("1"), "2024-03-05T09:05:07.123,A  B C,4\n"},
      {"formula", base, QStringLiteral("=1+1"), QStringLiteral("1"), "2024-03-05T09:05:07.123,'=1+1,4\n"},
      {"at sign", base, QStringLiteral("@x"), QStringLiteral("1"), "2024-03-05T09:05:07.123,'@x,4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cmRatingLine(c.us, c.client, c.peer, 4), c.line);
  }
  // A line break in the text becomes a space, so that one entry stays one line and cannot pass for
  // two.
  EXPECT_EQ(cmDebugLine(base, QStringLiteral("id=\nforged")), "2024-03-05T09:05:07.123 id= forged\n");
}

TEST(CmSummaryFilesTest, SafeFolderAndFiles) {
  const std::string home = cmHome();
  ASSERT_TRUE(cmAppendLine(home, kRatingFileName, "one\n"));
  ASSERT_TRUE(cmAppendLine(home, kRatingFileName, "two\n"));
  EXPECT_EQ(cmFileLines(kRatingFileName), (std::vector<std::string>{"one", "two"}));
  struct stat st {};
  ASSERT_EQ(stat((home + "/Library/Application Support/Tessaly").c_str(), &st), 0);
  // Only the permission bits are compared. The folder is expected to be open to its owner alone,
  // and the file readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(cmDataFile(kRatingFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the log's name is not followed.
  const std::string target = home + "/elsewhere.txt";
  // The link points to a file that does not exist. Following it would create that file, so the
  // check after the refusal looks for it.
  ASSERT_EQ(symlink(target.c_str(), cmDataFile(kCmDebugLogName).c_str()), 0);
  EXPECT_FALSE(cmAppendLine(home, kCmDebugLogName, "x\n"));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));

  // A folder that is a link is refused as well.
  const std::string other = home + "/other";
  // Builds a second home in which "Library" is a real folder but "Application Support" is a link
  // to an existing one. The refusal therefore concerns a link in the middle of the path, not in
  // its last part.
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((other + "/Library").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home + "/Library").c_str(), (other + "/Library/Application Support").c_str()), 0);
  EXPECT_FALSE(cmAppendLine(other, kRatingFileName, "x\n"));
  // An empty home is refused as well, instead of giving a path that begins at the root.
  EXPECT_FALSE(cmAppendLine(std::string(), kRatingFileName, "x\n"));
}

TEST(CmSummaryTest, StarsSubmitCloseAndTheNinetySecondLimit) {
  CmRig rig;
  auto host = std::make_shared<FakeSummaryHost>();
  rig.w.ctx->registry().put<SessionSummaryHost>(QString(), host);
  // A fixed wall time makes the rating line predictable: one second is added before the submit,
  // hence the 08.123 expected in the file.
  rig.w.clock->setWallUs(1709629507123LL * 1000);
  rig.add(cmClient(7, "Ayşe", "123456789", true));
  rig.add(cmClient(8, "Deniz", "555", true));
  rig.remove(7, "false");
  // The second session ends while the first summary is open. It gets no dialog of its own, neither
  // now nor after the first one closes.
  rig.remove(8, "false");  // lost: one summary at a time
  rig.settle();
  ASSERT_EQ(host->shown.size(), 1u);
  auto summary = host->shown[0].summary;
  EXPECT_EQ(summary->client->id, 7);
  EXPECT_TRUE(rig.server().summaryOpen);
  EXPECT_EQ(rig.count("restore"), 1);
  summary->rate(4);
  // A later star replaces the earlier one, so 2 is what gets written, not 4.
  summary->rate(2);
  EXPECT_EQ(summary->rating.get(), 2);
  rig.w.clock->advance(1000);
  summary->submit();
  rig.settle();
  EXPECT_FALSE(rig.server().summaryOpen);
  EXPECT_EQ(cmFileLines(kRatingFileName), std::vector<std::string>{"2024-03-05T09:05:08.123,Ayşe,2"});
  // The whole log is compared, so a line too many or in another order fails as well. The first end
  // leads to the dialog; the second is logged as skipped between its opening and its closing.
  const std::vector<std::string> expectedLog = {
      "onClientRemove id=7 close=false n=2",
      "ozet: tetiklendi id=7 peer=123456789 auth=true disc=false",
      "ozet: pencere komutlari gonderildi (await yok)",
      "ozet: dialog aciliyor",
      "onClientRemove id=8 close=false n=2",
      "ozet: zaten acik, atlandi",
      "ozet: dialog kapandi",
  };
  EXPECT_EQ(cmLogTexts(), expectedLog);

  // Without a star nothing is written; the 90 s limit closes an untouched
  // summary, star taps do not postpone it.
  rig.add(cmClient(9, "C", "777", true));
  rig.remove(9, "false");
  rig.settle();
  ASSERT_EQ(host->shown.size(), 2u);
  // Submitting without a star still closes the dialog, and the rating file keeps its single line.
  host->shown[1].summary->submit();
  rig.settle();
  EXPECT_EQ(cmFileLines(kRatingFileName).size(), 1u);
  rig.add(cmClient(10, "D", "888", true));
  rig.remove(10, "false");
  rig.settle();
  ASSERT_EQ(host->shown.size(), 3u);
  // 80 s, a star, then 10 s more make exactly 90 s from the opening. If the star restarted the
  // limit, the summary would still be open here. The star was never submitted, so the file does
  // not grow.
  rig.w.clock->advance(80'000);
  host->shown[2].summary->rate(5);
  rig.w.clock->advance(10'000);
  rig.settle();
  EXPECT_FALSE(rig.server().summaryOpen);
  EXPECT_EQ(cmFileLines(kRatingFileName).size(), 1u);
}

TEST(CmSummaryTest, FallbacksWhenNoOverlayOrNoSessionObject) {
  CmRig rig;
  // No dialog host: the window overlay fails, then the global one.
  rig.add(cmClient(7, "A", "1", true));
  rig.remove(7, "false");
  rig.settle();
  EXPECT_FALSE(rig.server().summaryOpen);
  auto log = cmLogTexts();
  // The last two lines are checked because the earlier ones describe the normal start of a
  // summary: first the failure in the window's own overlay, then the one after forcing the global
  // overlay.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], std::string("ozet: dialog hata: ") + OverlayDialogManager::kNoOverlayError +
                                     " -> forceGlobal");
  EXPECT_EQ(log.back(), std::string("ozet: dialog(fg) hata: ") + OverlayDialogManager::kNoOverlayError);

  // The global overlay takes it.
  auto host = std::make_shared<FakeSummaryHost>();
  // The host refuses both attempts but records them, which shows that the second try goes to the
  // same host with forceGlobal set.
  host->fail = true;
  rig.w.ctx->registry().put<SessionSummaryHost>(QString(), host);
  rig.add(cmClient(8, "B", "2", true));
  rig.remove(8, "false");
  rig.settle();
  ASSERT_EQ(host->shown.size(), 2u);
  EXPECT_FALSE(host->shown[0].forceGlobal);
  EXPECT_TRUE(host->shown[1].forceGlobal);

  // A model whose session object is gone.
  ServerModel orphan(*rig.w.ctx);
  orphan.startTicking();
  auto client = Client::fromJson(cmClient(9, "C", "3", true));
  orphan.qorOturumOzeti(client.value());
  rig.settle();
  EXPECT_FALSE(orphan.summaryOpen);
  EXPECT_EQ(cmLogTexts().back(), "ozet: dialogManager NULL");
}

TEST(CmSummaryTest, AnUnwritableFolderLosesLinesSilently) {
  // A file where the folder should be: nothing can be made there.
  const std::string home = cmHome();
  { std::ofstream((home + "/Library").c_str()) << "x"; }
  // cmHome() gives one folder per test, so the rig runs in the same home in which the blocking
  // file was just made.
  CmRig rig;
  auto host = std::make_shared<FakeSummaryHost>();
  rig.w.ctx->registry().put<SessionSummaryHost>(QString(), host);
  rig.add(cmClient(7, "A", "1", true));
  rig.remove(7, "false");
  rig.settle();
  ASSERT_EQ(host->shown.size(), 1u);
  host->shown[0].summary->rate(3);
  host->shown[0].summary->submit();
  rig.settle();
  // Losing the rating must not keep the dialog open: the summary closes as if the line had been
  // written.
  EXPECT_FALSE(rig.server().summaryOpen);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(cmDataFile(kRatingFileName))));
}

// ---- Chat ----

TEST(CmChatTest, KeysMatchByPeerAndSide) {
  // Two keys are equal when the peer matches and both are on the same side: 5 and 9 are both
  // incoming, while -1 marks the outgoing side. Equal keys must also have equal hashes, or a
  // lookup after a reconnect under a new id would miss the chat.
  const MessageKey a5{QStringLiteral("A"), 5};
  const MessageKey a9{QStringLiteral("A"), 9};
  const MessageKey aOut{QStringLiteral("A"), -1};
  EXPECT_EQ(a5, a9);
  EXPECT_EQ(a5.hash(), a9.hash());
  EXPECT_FALSE(a5 == aOut);
  EXPECT_NE(a5.hash(), aOut.hash());
  EXPECT_FALSE(a5 == (MessageKey{QStringLiteral("B"), 5}));
  EXPECT_EQ(MessageKeyHash{}(aOut), static_cast<std::size_t>(qHash(QStringLiteral("A"))) ^ 1231u);
}

TEST(CmChatTest, ReconnectKeepsTheChatWithoutASecondSystemMessage) {
  CmRig rig;
  rig.add(cmClient(5, "A", "peerA", true));
  rig.add(cmClient(6, "B", "peerB", true));
  rig.settle();
  ASSERT_EQ(rig.chat().messages().size(), 2u);
  EXPECT_EQ(rig.chat().messages()[0].first.connId, 5);
  // Removed entirely with close "true", and still the chat of this peer has to survive until the
  // device returns under id 9.
  rig.remove(5, "true");
  rig.add(cmClient(9, "A", "peerA", true));
  rig.settle();
  // The chat moved to the end, keyed by the new connection, messages kept.
  ASSERT_EQ(rig.chat().messages().size(), 2u);
  EXPECT_EQ(rig.chat().messages()[1].first.connId, 9);
  // One message is the one from the first connection; a second system message would make it two.
  EXPECT_EQ(rig.chat().messages()[1].second.chatMessages.size(), 1u);
  EXPECT_EQ(rig.chat().currentKey.connId, 9);
  // Lookups follow the move: B's chat is now first, A's last.
  const MessageKey keyA{QStringLiteral("peerA"), 9};
  const MessageKey keyB{QStringLiteral("peerB"), 6};
  // Compares addresses, not contents, so it proves that the lookup leads to the entry at its new
  // position after the move.
  EXPECT_EQ(rig.chat().chatOf(keyB), &rig.chat().messages()[0].second);
  EXPECT_EQ(rig.chat().chatOf(keyA), &rig.chat().messages()[1].second);
  EXPECT_EQ(rig.chat().chatOf(MessageKey{QStringLiteral("peerC"), 6}), nullptr);
  rig.chat().receive(6, QStringLiteral("to B")).then([](bridge::Outcome<void>) {});
  rig.chat().receive(9, QStringLiteral("to A")).then([](bridge::Outcome<void>) {});
  rig.settle();
  EXPECT_EQ(rig.chat().messages()[0].second.chatMessages.front().text, QStringLiteral("to B"));
  EXPECT_EQ(rig.chat().messages()[1].second.chatMessages.front().text, QStringLiteral("to A"));
  // Moving B too: both chats keep their messages under the new order.
  rig.remove(6, "true");
  rig.add(cmClient(11, "B", "peerB", true));
  rig.settle();
  ASSERT_EQ(rig.chat().messages().size(), 2u);
  EXPECT_EQ(rig.chat().messages()[0].first.connId, 9);
  EXPECT_EQ(rig.chat().messages()[1].first.connId, 11);
  EXPECT_EQ(rig.chat().chatOf(keyA)->chatMessages.front().text, QStringLiteral("to A"));
  // keyB still carries the old id 6 while the chat is now kept under 11. It is found because
  // incoming keys of the same peer are equal whatever their ids.
  EXPECT_EQ(rig.chat().chatOf(keyB)->chatMessages.front().text, QStringLiteral("to B"));
}

TEST(CmChatTest, ReceivingOnTheIncomingSide) {
  test_support::LogCapture capture;
  CmRig rig;
  rig.server().hideCm = true;
  // Set by hand, since no connection-manager page exists here to do it; it makes the model treat
  // messages as the incoming side does.
  rig.chat().inConnectionManager = true;
  rig.add(cmClient(5, "A", "peerA", true));
  rig.add(cmClient(6, "B", "peerB", true));
  rig.settle();
  auto receive = [&](int id, const char* text) {
    rig.chat().receive(id, QString::fromUtf8(text)).then([](bridge::Outcome<void>) {});
    rig.settle();
  };
  receive(42, "who");
  EXPECT_EQ(capture.count_containing("Failed to receive msg, peerId is null"), 1u);
  EXPECT_EQ(rig.count("show"), 1);  // shown although hidden, before the lookup
  receive(5, "");
  EXPECT_EQ(rig.count("show"), 1);  // dropped before anything
  // Not typing: the sender's tab is selected.
  receive(5, "hello");
  EXPECT_EQ(rig.count("show"), 2);
  // B arrived last and A's tab is first, so index 0 shows that the message moved the selection to
  // its sender. It also opened the side page, with the window enlarged to 700x490.
  EXPECT_EQ(rig.server().tabController().state().selected, 0);
  EXPECT_TRUE(rig.chat().isShowCMSidePage());
  EXPECT_EQ(rig.count("topRight 700x490"), 1);
  const MessageBody* chatA = rig.chat().chatOf(MessageKey{QStringLiteral("peerA"), 5});
  ASSERT_NE(chatA, nullptr);
  EXPECT_EQ(chatA->chatMessages.front().text, QStringLiteral("hello"));
  EXPECT_EQ(chatA->chatMessages.front().user.firstName, QStringLiteral("A"));
  // Typing in A's chat while B writes: B's unread count, no tab switch.
  rig.chat().inputNode.setFocused(true);
  // With the input focused, a message from someone else must not pull the selection away from the
  // chat being typed in, so it is only counted on B's record.
  receive(6, "psst");
  EXPECT_EQ(rig.server().clients[1]->unreadChatMessageCount.get(), 1);
  EXPECT_EQ(rig.server().tabController().state().selected, 0);

  // The session object gone.
  ChatModel orphan(*rig.w.ctx);
  orphan.receive(5, QStringLiteral("x")).then([](bridge::Outcome<void>) {});
  rig.settle();
  EXPECT_EQ(capture.count_containing("Failed to receive msg, session state is null"), 1u);
}

// While the window is still coming up for one message, the next ones wait
// behind it: the chat keeps the order they came in.
TEST(CmChatTest, MessagesKeepTheirOrderWhileTheWindowComesUp) {
  CmRig rig;
  rig.add(cmClient(5, "A", "peerA", true));
  rig.settle();
  // Empty until the first message shows the window. That first call gets a future which stays open
  // until the test settles it; later calls find the promise present and complete at once.
  std::optional<bridge::Promise<void>> showing;
  const int shownBefore = rig.count("show");
  // The model shares the hooks object with the rig, so a hook replaced after construction is the
  // one that gets called.
  rig.hooks->showCmWindow = [&]() -> bridge::Future<void> {
    rig.window.push_back("show");
    if (showing) return bridge::Future<void>::ready({});
    showing.emplace();
    return showing->future();
  };
  int done = 0;
  for (const char* text : {"one", "two", "three"}) {
    rig.chat().receive(5, QString::fromUtf8(text)).then([&](bridge::Outcome<void> r) {
      EXPECT_TRUE(r.ok());
      ++done;
    });
  }
  rig.settle();
  // One show although three messages came in: the second and third have not even begun while the
  // first one waits.
  EXPECT_EQ(rig.count("show") - shownBefore, 1);
  EXPECT_EQ(done, 0);
  showing->settle(bridge::Outcome<void>());
  rig.settle();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(rig.count("show") - shownBefore, 3);  // each message still shows the window
  const MessageBody* chat = rig.chat().chatOf(MessageKey{QStringLiteral("peerA"), 5});
  ASSERT_NE(chat, nullptr);
  ASSERT_EQ(chat->chatMessages.size(), 4u);  // newest first, the system message last
  EXPECT_EQ(chat->chatMessages[0].text, QStringLiteral("three"));
  EXPECT_EQ(chat->chatMessages[1].text, QStringLiteral("two"));
  EXPECT_EQ(chat->chatMessages[2].text, QStringLiteral("one"));
  // Once shown, a message goes in at once.
  rig.chat().receive(5, QStringLiteral("four")).then([](bridge::Outcome<void>) {});
  // Checked without settling, so the message must have been inserted before receive() returned.
  EXPECT_EQ(chat->chatMessages[0].text, QStringLiteral("four"));
}

TEST(CmChatTest, ReceivingOnTheControllingSide) {
  CmRig rig(bridge::DesktopType::remote);
  auto overlay = std::make_shared<FakeChatOverlay>();
  rig.w.ctx->registry().put<ChatOverlayHost>(QString(), overlay);
  auto tabs = std::make_shared<DesktopTabController>(*rig.w.ctx, DesktopTabType::remoteScreen);
  rig.w.ctx->registry().put<DesktopTabController>(QString(), tabs);
  // The tab added last, 222, is the selected one. The session below belongs to 111, so its message
  // arrives in a tab that is not in view.
  for (const char* key : {"111", "222"}) {
    TabInfo tab;
    tab.key = QString::fromLatin1(key);
    tab.label = tab.key;
    tabs->add(std::move(tab));
  }
  auto session = std::make_shared<FFI>(*rig.w.ctx);
  session->id = QStringLiteral("111");
  // Sets up the shared state of this peer before the message comes; the unread count checked below
  // is looked up by the same id.
  initSharedStates(*rig.w.ctx, QStringLiteral("111"));
  session->chatModel.receive(ChatModel::clientModeID, QStringLiteral("hi")).then([](bridge::Outcome<void>) {});
  rig.settle();
  // The floating window opened at its default place; the tab of the peer is
  // not the selected one: one unread.
  ASSERT_EQ(overlay->inserted.size(), 1u);
  EXPECT_EQ(overlay->inserted[0].first, QPointF(20, 80));
  EXPECT_EQ(overlay->inserted[0].second, QSizeF(250, 350));
  EXPECT_EQ(UnreadChatCountState::find(*rig.w.ctx, QStringLiteral("111")).get(), 1);
  // -1 is the connection id on the controlling side, the one that clientModeID stands for.
  EXPECT_EQ(session->chatModel.currentKey, (MessageKey{QStringLiteral("111"), -1}));
  // Minimised: the window comes up and the tab is selected.
  rig.minimized = true;
  session->chatModel.receive(ChatModel::clientModeID, QStringLiteral("again")).then([](bridge::Outcome<void>) {});
  rig.settle();
  // 3 is the id that the ownWindowId hook returns, so the window raises itself and no other.
  EXPECT_EQ(rig.count("onTop 3"), 1);
  EXPECT_EQ(tabs->state().selected, 0);
  // The focus request waits 100 ms and needs an attached view.
  auto attachment = session->chatModel.inputNode.attach();
  session->chatModel.requestChatInputFocus();
  // 99 ms is just short of the delay, and one more millisecond reaches it. The pair pins the delay
  // to exactly 100 ms.
  rig.w.clock->advance(99);
  EXPECT_EQ(session->chatModel.inputNode.focusRequests, 0);
  rig.w.clock->advance(1);
  EXPECT_EQ(session->chatModel.inputNode.focusRequests, 1);
  session->chatModel.toggleChatOverlay();
  EXPECT_EQ(overlay->removed, 1);
  EXPECT_FALSE(session->chatModel.chatOverlayShown);
  session->chatModel.toggleChatOverlay(QPointF(5, 6));
  EXPECT_EQ(overlay->inserted.back().first, QPointF(5, 6));
  // Voice-call offers are the connection manager's only.
  session->chatModel.onVoiceCallIncoming();
  EXPECT_EQ(session->chatModel.voiceCallStatus.get(), VoiceCallStatus::notStarted);
  rig.chat().inConnectionManager = true;
  rig.chat().onVoiceCallIncoming();
  EXPECT_EQ(rig.chat().voiceCallStatus.get(), VoiceCallStatus::incoming);
  attachment.reset();
  session.reset();
}

TEST(CmChatTest, SendingAndTheEnterKey) {
  CmRig rig;
  rig.add(cmClient(5, "A", "peerA", true));
  rig.settle();
  ChatModel& chat = rig.chat();
  struct Case {
    const char* name;
    QString input;
    ChatKeyEvent key;
    bool consumed;
    bool sent;
  };
  // The three flags of a key event are enter, left shift and right shift. An event that is not
  // consumed is left to the input field, which is how left shift with enter makes a new line.
  // Enter on empty or blank input is consumed without sending anything.
  const Case cases[] = {
      {"not enter", QStringLiteral("x"), {false, false, false}, false, false},
      {"enter on empty input", QString(), {true, false, false}, true, false},
      {"left shift: a new line", QStringLiteral("x"), {true, true, false}, false, false},
      {"right shift: sent", QStringLiteral("  right  "), {true, false, true}, true, true},
      {"enter: sent", QStringLiteral("plain"), {true, false, false}, true, true},
      {"blank text is not sent", QStringLiteral("   "), {true, false, false}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.textController.setText(c.input);
    // The calls add up over the cases, so each case compares with the count before it.
    const auto before = rig.w.fake->countOf("cm_send_chat");
    EXPECT_EQ(chat.handleKey(c.key), c.consumed);
    rig.settle();
    EXPECT_EQ(rig.w.fake->countOf("cm_send_chat") - before, c.sent ? 1u : 0u);
  }
  const auto sent = rig.w.fake->callsOf("cm_send_chat");
  ASSERT_EQ(sent.size(), 2u);
  // "  right  " went out without its outer spaces.
  EXPECT_EQ(sent[0], (FakeJson{{"connId", 5}, {"msg", "right"}}));
  // The system message stays local.
  for (const auto& s : sent) EXPECT_EQ(s["msg"].get<std::string>().find("QOR Destek"), std::string::npos);

  // The controlling side sends through the session.
  auto session = std::make_shared<FFI>(*rig.w.ctx);
  // The connection id in the current key decides the route: a real id sends through cm_send_chat,
  // clientModeID through session_send_chat.
  session->chatModel.changeCurrentKey(MessageKey{QStringLiteral("111"), ChatModel::clientModeID});
  session->chatModel.send(ChatMessage{QStringLiteral(" hi "), session->chatModel.selfUser, 0});
  rig.settle();
  const auto viaSession = rig.w.fake->callsOf("session_send_chat");
  ASSERT_EQ(viaSession.size(), 1u);
  EXPECT_EQ(viaSession[0]["text"], "hi");
}

TEST(CmChatTest, SidePageTogglesOneAtATime) {
  CmRig rig;
  rig.add(cmClient(5, "A", "peerA", true));
  rig.settle();
  rig.server().clients[0]->unreadChatMessageCount.set(3);
  // Keeps the window move of the first toggle unfinished for as long as the test wants.
  auto pending = std::make_shared<bridge::Promise<void>>();
  rig.hooks->showAtTopRight = [&, pending](QSizeF size) {
    rig.window.push_back("topRight " + std::to_string(static_cast<int>(size.width())));
    return pending->future();
  };
  std::vector<bool> answers;
  rig.chat().toggleCMSidePage().then([&](bridge::Outcome<bool> r) { answers.push_back(r.value()); });
  rig.chat().toggleCMSidePage().then([&](bridge::Outcome<bool> r) { answers.push_back(r.value()); });
  rig.settle();
  // The second toggle answers false at once because the first is still under way; the first has
  // not answered yet. That is why false comes before true in the final list.
  EXPECT_EQ(answers, std::vector<bool>{false});
  // The unread count is already cleared while the window is still moving.
  EXPECT_EQ(rig.server().clients[0]->unreadChatMessageCount.get(), 0);
  pending->settle({});
  rig.settle();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_TRUE(rig.chat().isShowCMSidePage());
  rig.hooks->showAtTopRight = [&](QSizeF size) { return rig.record("topRight " + std::to_string(static_cast<int>(size.width()))); };
  rig.chat().toggleCMSidePage().then([](bridge::Outcome<bool>) {});
  rig.settle();
  EXPECT_FALSE(rig.chat().isShowCMSidePage());
  // Closing the side page brings the window back to its narrow width of 300.
  EXPECT_EQ(rig.window.back(), "topRight 300");
}

// ---- Sound inputs ----

TEST(CmAudioInputTest, DevicesCurrentAndStoredChoice) {
  struct Case {
    const char* name;
    bool loopback;
    std::vector<std::string> inputs;
    std::string stored;
    std::vector<QString> devices;
    QString current;
  };
  // With loopback, "System Sound" heads the list and is current when nothing is stored. Without it
  // nothing is current. A stored name is reported as it is even when the device is no longer
  // listed, and it is not added to the list.
  const Case cases[] = {
      {"loopback, nothing chosen", true, {"Mic"}, "", {QStringLiteral("System Sound"), QStringLiteral("Mic")},
       QStringLiteral("System Sound")},
      {"no loopback, nothing chosen", false, {"Mic"}, "", {QStringLiteral("Mic")}, QString()},
      {"a stored device no longer there", false, {"Mic"}, "Gone", {QStringLiteral("Mic")}, QStringLiteral("Gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestWindow w;
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_audio_support_loopback",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return c.loopback; });
    w.fake->setHandler("main_get_sound_inputs", [&](const FakeJson&) -> bridge::FakeAnswer { return c.inputs; });
    w.fake->setHandler("get_voice_call_input_device",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return c.stored; });
    AudioInput input(*w.ctx);
    std::optional<AudioDevicesInfo> info;
    input.getDevicesInfo(true).then([&](bridge::Outcome<AudioDevicesInfo> r) {
      if (r.ok()) info = r.value();
    });
    test::drain();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->devices, c.devices);
    EXPECT_EQ(info->current, c.current);
    // The two calls pass different flags, true for reading and false for writing, so a flag that
    // was fixed or mixed up would show.
    EXPECT_EQ(w.fake->callsOf("get_voice_call_input_device")[0]["isCm"], true);
    input.setDevice(c.devices.front(), false).then([](bridge::Outcome<void>) {});
    test::drain();
    const auto set = w.fake->callsOf("set_voice_call_input_device");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]["isCm"], false);
    // Choosing "System Sound" stores an empty text, the same value that reads back as "System
    // Sound" in the first case. A microphone is stored by its name.
    EXPECT_EQ(set[0]["device"], c.loopback ? "" : "Mic");
  }
}

// ---- File-operation log ----

struct LogRig : CmRig {
  LogRig() {
    add(cmClient(5, "A", "peerA", true));
    settle();
    // Makes the row list for connection 5. Without it the model would drop each event sent by the
    // tests, as it has no table for the connection.
    files().updateCurrentClientId(5);
    settle();
    // Starts the marks from zero, so that unread() counts only what the file events add.
    server().clients[0]->unreadChatMessageCount.set(0);
  }
  CmFileModel& files() { return ffi->cmFileModel; }
  // The value is put under the operation's key as JSON text, the form the model decodes.
  void send(const char* key, const Json& value) {
    files().onFileTransferLog(Json{{"name", "cm_file_transfer_log"}, {key, value.dump()}});
  }
  // at() throws when no list was made for connection 5, instead of adding an empty one that would
  // hide the mistake.
  const std::vector<CmFileLog>& rows() { return files().jobTables.at(5)->rows(); }
  int unread() { return server().clients[0]->unreadChatMessageCount.get(); }
};

TEST(CmFileModelTest, TransfersProgressStatesAndSpeed) {
  LogRig rig;
  // Moves the clock away from zero, so the test also shows that elapsed time is measured from the
  // first event and not from the clock's start.
  rig.w.clock->advance(5000);
  rig.send("transfer", Json::array({Json{{"connId", 5}, {"id", "17"}, {"dataSource", "/a"}, {"totalSize", 100},
                                         {"finishedSize", 40}, {"transferred", 40}},
                                    Json{{"connId", 5}, {"id", 18}, {"isRemote", true}, {"totalSize", 100},
                                         {"finishedSize", 120}, {"transferred", 10}}}));
  ASSERT_EQ(rig.rows().size(), 2u);
  EXPECT_EQ(rig.rows()[0].id, 17);
  EXPECT_EQ(rig.rows()[0].state, JobState::inProgress);
  EXPECT_EQ(rig.rows()[0].action, CmFileAction::localToRemote);
  EXPECT_EQ(rig.rows()[1].finishedSize, 100);
  EXPECT_EQ(rig.rows()[1].state, JobState::done);
  EXPECT_EQ(rig.rows()[1].action, CmFileAction::remoteToLocal);
  // Two new rows give two marks, although both came in one event.
  EXPECT_EQ(rig.unread(), 2);
  // The first event starts the stopwatch: no sample yet.
  EXPECT_EQ(rig.rows()[0].speed, 0);
  rig.w.clock->advance(1000);
  rig.send("transfer", Json{{"connId", 5}, {"id", 17}, {"totalSize", 100}, {"finishedSize", 60}, {"transferred", 60}});
  // The first event took no sample, so the previous count is still 0 and the speed is 60 - 0, not
  // 60 - 40.
  EXPECT_EQ(rig.rows()[0].speed, 60);
  rig.w.clock->advance(500);
  rig.send("transfer", Json{{"connId", 5}, {"id", 17}, {"totalSize", 100}, {"finishedSize", 70}, {"transferred", 70}});
  // Only 500 ms have passed since the last sample, so the row's sizes move on but its speed stays.
  EXPECT_EQ(rig.rows()[0].speed, 60);
  EXPECT_EQ(rig.unread(), 2);  // known rows add nothing
  // Byte counts at the ends of int64: the sample's difference does not
  // overflow.
  rig.w.clock->advance(500);
  rig.send("transfer", Json{{"connId", 5}, {"id", 17}, {"totalSize", 100}, {"finishedSize", 70},
                            {"transferred", std::numeric_limits<int64_t>::min()}});
  // The difference is about -9.2e18 and is taken between doubles; as integers, the smallest int64
  // minus 60 would overflow.
  EXPECT_LT(rig.rows()[0].speed, -9e18);
  EXPECT_EQ(rig.rows()[0].lastTransferred, std::numeric_limits<int64_t>::min());

  struct Case {
    const char* name;
    Json record;
    JobState state;
    QString error;
    QString display;
  };
  // Each case uses an id of its own and so adds a new row, which back() then finds. Cancelled and
  // skipped end alike. For a job that is both done and in error, done wins and the error text is
  // not kept. A bare record stays in its first state, shown as "Waiting".
  const Case cases[] = {
      {"cancelled", Json{{"id", 30}, {"cancel", true}}, JobState::done, QStringLiteral("skipped"),
       QStringLiteral("Skipped")},
      {"skipped", Json{{"id", 31}, {"error", "skipped"}}, JobState::done, QStringLiteral("skipped"),
       QStringLiteral("Skipped")},
      {"done with an error", Json{{"id", 32}, {"done", true}, {"error", "boom"}}, JobState::done, QString(),
       QStringLiteral("Finished")},
      {"error", Json{{"id", 33}, {"error", "boom"}}, JobState::error, QStringLiteral("boom"), QStringLiteral("Error")},
      {"nothing yet", Json{{"id", 34}}, JobState::none, QString(), QStringLiteral("Waiting")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json record = c.record;
    record["connId"] = 5;
    rig.send("transfer", record);
    const CmFileLog& row = rig.rows().back();
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.error, c.error);
    EXPECT_EQ(row.display(*rig.w.ctx), c.display);
  }
  // "id" absent is job 0; a text that is not an integer too.
  rig.send("transfer", Json{{"connId", 5}, {"id", "x"}});
  rig.send("transfer", Json{{"connId", 5}});
  EXPECT_EQ(rig.rows().back().id, 0);
  // Both events lead to id 0, so the second finds the row of the first and no further row is made.
  EXPECT_EQ(std::count_if(rig.rows().begin(), rig.rows().end(), [](const CmFileLog& r) { return r.id == 0; }), 1);
}

TEST(CmFileModelTest, RemovalsCreationsRenamesAndUnreadMarks) {
  LogRig rig;
  rig.server().clients[0]->unreadChatMessageCount.set(0);
  rig.send("remove", Json{{"connId", 5}, {"id", 1}, {"path", "/a/x"}});
  rig.send("remove", Json{{"connId", 5}, {"id", 2}, {"path", "/a/y"}});
  rig.send("remove", Json{{"connId", 5}, {"id", 3}, {"path", "/ab"}});
  // Backslashes separate folders too, as the peer may run Windows.
  rig.send("remove", Json{{"connId", 5}, {"id", 4}, {"path", "/a\\z"}});
  EXPECT_EQ(rig.unread(), 4);
  rig.server().clients[0]->unreadChatMessageCount.set(3);
  rig.send("remove", Json{{"connId", 5}, {"id", 5}, {"path", "/a"}, {"dir", true}});
  // /a/x, /a/y and /a\z go; /ab stays; 3 - 3 + 1.
  std::vector<QString> paths;
  for (const auto& r : rig.rows()) paths.push_back(r.path);
  // The surviving row keeps its place, and the removal of the folder itself is added behind it.
  EXPECT_EQ(paths, (std::vector<QString>{QStringLiteral("/ab"), QStringLiteral("/a")}));
  EXPECT_EQ(rig.unread(), 1);
  rig.send("create_dir", Json{{"connId", 5}, {"id", 6}, {"path", "/new"}});
  rig.send("rename", Json{{"connId", 5}, {"path", "/a/old.txt"}, {"newName", "new.txt"}});
  EXPECT_EQ(rig.rows().back().path, QStringLiteral("/a/old.txt -> new.txt"));
  EXPECT_EQ(rig.rows().back().action, CmFileAction::rename);
  EXPECT_EQ(rig.rows().back().id, 0);
  // One mark was left, and the new folder and the rename add one each.
  EXPECT_EQ(rig.unread(), 3);
  EXPECT_EQ(toString(CmFileAction::createDir), QStringLiteral("CmFileAction.createDir"));

  // With the side page showing this client's log: no marks.
  rig.chat().toggleCMSidePage().then([](bridge::Outcome<bool>) {});
  rig.settle();
  // Client 5 is the only one, so its tab is the selected one; with the side page open, its log
  // counts as being in view.
  ASSERT_TRUE(rig.chat().isShowCMSidePage());
  rig.server().clients[0]->unreadChatMessageCount.set(0);
  rig.send("create_dir", Json{{"connId", 5}, {"id", 7}, {"path", "/seen"}});
  rig.send("remove", Json{{"connId", 5}, {"id", 8}, {"path", "/seen"}});
  EXPECT_EQ(rig.unread(), 0);
}

TEST(CmFileModelTest, BadPayloadsKeepEarlierRows) {
  test_support::LogCapture capture;
  LogRig rig;
  int refreshes = 0;
  // Counts the notifications about the shown log; the subscription is held for the rest of the
  // test.
  auto sub = rig.files().listenCurrent([&] { ++refreshes; });
  // A connection whose tab was never selected.
  rig.send("create_dir", Json{{"connId", 6}, {"path", "/x"}});
  rig.send("transfer", Json{{"connId", 6}, {"id", 1}});
  EXPECT_EQ(capture.count_containing("jobTable should not be null"), 2u);
  // Looking for the missing table must not create one on the way.
  EXPECT_FALSE(rig.files().jobTables.count(6));
  // The first job of a mixed array lands; the rest fails the event.
  refreshes = 0;
  rig.send("transfer", Json::array({Json{{"connId", 5}, {"id", 1}, {"totalSize", 10}}, 5,
                                    Json{{"connId", 5}, {"id", 2}}}));
  // The element 5 is not an object and throws. The job before it has its row, the job after it was
  // not reached, and the notification at the end of the event did not happen.
  EXPECT_EQ(rig.rows().size(), 1u);
  EXPECT_EQ(refreshes, 0);
  const Json bad[] = {Json{{"connId", 5}, {"totalSize", 1.5}}, Json{{"connId", "5"}}, Json{{"connId", 5}, {"done", "true"}},
                      Json{{"connId", 5}, {"error", 1}}};
  for (const Json& b : bad) rig.send("transfer", b);
  rig.files().onFileTransferLog(Json{{"transfer", "{"}});
  rig.files().onFileTransferLog(Json{{"transfer", 5}});
  // One line for the mixed array, four for the wrong field types and two for the payloads that are
  // no valid text: 1 + 4 + 2 = 7.
  EXPECT_EQ(capture.count_containing("onFileTransferLog:"), 7u);
  // Removals and renames fail the same way but are logged without that prefix; no row may come
  // from them.
  rig.send("remove", Json{{"connId", 5}, {"dir", "yes"}});
  rig.files().onFileTransferLog(Json{{"rename", "["}});
  EXPECT_EQ(rig.rows().size(), 1u);
  EXPECT_GE(rig.unread(), 0);
  // Only the first key present is handled.
  rig.files().onFileTransferLog(Json{{"transfer", nullptr},
                                     {"create_dir", Json{{"connId", 5}, {"path", "/c"}}.dump()},
                                     {"rename", Json{{"connId", 5}, {"path", "/r"}}.dump()}});
  // The null "transfer" counts as absent, so "create_dir" is the first key present. The "rename"
  // in the same event is left out, and one row is added, not two.
  EXPECT_EQ(rig.rows().back().action, CmFileAction::createDir);
  EXPECT_EQ(rig.rows().size(), 2u);
}

TEST(CmFileModelTest, SwitchingTheShownLogTakesOneTurn) {
  LogRig rig;
  rig.send("create_dir", Json{{"connId", 5}, {"path", "/five"}});
  EXPECT_EQ(rig.files().currentJobTable().size(), 1u);
  rig.files().updateCurrentClientId(8);
  // The new list exists at once, even for an id that has no client here, while the shown table is
  // still the one of connection 5.
  EXPECT_TRUE(rig.files().jobTables.count(8));
  EXPECT_EQ(rig.files().currentJobTable().size(), 1u);
  test::turn();
  test::turn();
  // Now the list of 8 is shown, and it has no rows yet; the rows of 5 stay in their own table.
  EXPECT_TRUE(rig.files().currentJobTable().empty());
}

}  // namespace
}  // namespace ui
