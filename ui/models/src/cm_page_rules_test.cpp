// The connection-manager window's rules without widgets: the click guard on
// virtual time, the page split, button sets, tiles, header lines, the
// session bar's text with its start times, and file-log card lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/cm_page_rules.hpp"
#include "ui/models/server_model.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A test window of the connection-manager type with scripted core answers. The translate handler
// returns the key it is asked for, so the texts expected below are the untranslated keys. The
// other handlers capture this and read the fields at call time: a test can change allow or
// clickTime midway, but the rig must stay where it was built.
struct PageRig {
  PageRig() : w(bridge::DesktopType::cm) {
    // Start times are printed as local hours and minutes, so the zone is pinned to UTC. The
    // setting holds for the whole process and is not put back.
    setenv("TZ", "UTC", 1);
    tzset();
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_local_option", [this](const FakeJson&) -> bridge::FakeAnswer { return allow; });
    w.fake->setHandler("cm_get_click_time", [this](const FakeJson&) -> bridge::FakeAnswer { return clickTime; });
  }
  // The local time of a click now, in whole milliseconds.
  int64_t t() const { return w.clock->wallMs(); }
  void settle() { test::drain(); }
  // The first drain lets work that is already queued run at the old time, for example to arm a
  // timer; the second runs what the fired timers queued, so the caller's checks see its results.
  void advance(int64_t ms) {
    test::drain();
    w.clock->advance(ms);
    test::drain();
  }
  test::TestWindow w;
  FakeJson allow = "";
  FakeJson clickTime = 0.0;
};

// Each call gives the same name and peer id, so a test that needs to tell two clients apart must
// overwrite them, as the session bar test does.
std::shared_ptr<Client> client(int id, bool authorized = true) {
  auto c = std::make_shared<Client>();
  c->id = id;
  c->authorized = authorized;
  c->name = QStringLiteral("Ayşe");
  c->peerId = QStringLiteral("123456789");
  return c;
}

TEST(CmClickGuard, RunsAtOnceWhenAllowedElseAfter120MsOnlyForAnOlderRemoteClick) {
  {
    // With the option at "Y" the action runs inside the call itself: the count is checked with no
    // drain and no clock step between, and the core is not asked about the click at all.
    PageRig r;
    r.allow = "Y";
    int runs = 0;
    checkClickTime(*r.w.ctx, 7, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(r.w.fake->callsOf("cm_check_click_time").empty());
  }
  struct Case {
    const char* name;
    FakeJson allow;
    double before;  // local t minus the core's click time
    bool runs;
  };
  // The action runs when local time minus the core's click time is greater than 120, so 121 passes
  // and exactly 120 does not. A before of -5 puts the core's click 5 ms after the local one, which
  // drops the action. Only the exact text "Y" skips the guard; "yes" goes through it.
  const Case cases[] = {
      {"121 ms before", "", 121, true},
      {"exactly 120", "", 120, false},
      {"a driven click after the local one", "", -5, false},
      {"option N", "N", 500, true},
      {"option other than Y", "yes", 121, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRig r;
    r.allow = c.allow;
    // The clock stands still from here to the guard's call, so the guard sees exactly c.before as
    // the difference.
    r.clickTime = static_cast<double>(r.t()) - c.before;
    int runs = 0;
    checkClickTime(*r.w.ctx, 7, [&] { ++runs; });
    r.settle();
    EXPECT_EQ(runs, 0) << "never before the timer";
    ASSERT_EQ(r.w.fake->callsOf("cm_check_click_time").size(), 1u);
    EXPECT_EQ(r.w.fake->callsOf("cm_check_click_time")[0]["connId"], 7);
    // 119 ms and then 1 ms pin the delay from both sides: a shorter wait fails the first check, a
    // longer one the second.
    r.advance(119);
    EXPECT_EQ(runs, 0);
    r.advance(1);
    EXPECT_EQ(runs, c.runs ? 1 : 0);
  }
}

TEST(CmClickGuard, DropsTheActionOnFailuresAndNonNumbers) {
  // Two faults are failed calls and two are answers that cannot be compared as times. All four
  // must drop the action, as no older click has been shown.
  enum class Fault { checkFails, getFails, nan, text };
  for (Fault f : {Fault::checkFails, Fault::getFails, Fault::nan, Fault::text}) {
    SCOPED_TRACE(static_cast<int>(f));
    PageRig r;
    const auto err = bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("core failed"));
    // A pushed answer is taken ahead of the handler set in the rig, so the call fails although a
    // handler exists.
    if (f == Fault::checkFails) r.w.fake->push("cm_check_click_time", err);
    if (f == Fault::getFails) r.w.fake->push("cm_get_click_time", err);
    // Each ordered comparison with NaN is false, so "difference > 120" drops the action, while a
    // test written as "not <= 120" would let it through.
    if (f == Fault::nan) r.clickTime = std::numeric_limits<double>::quiet_NaN();
    if (f == Fault::text) r.clickTime = "soon";
    int runs = 0;
    checkClickTime(*r.w.ctx, 1, [&] { ++runs; });
    // 500 ms is well past the 120 ms delay, so a count of 0 means the action was dropped and is
    // not still waiting.
    r.advance(500);
    EXPECT_EQ(runs, 0);
  }
}

// Both halves set the core's click time after the guards have started. The expected counts
// therefore need a guard to take its local time at the call, but to read the core's time later.
TEST(CmClickGuard, GuardsSideBySideKeepTheirOwnLocalTime) {
  PageRig r;
  const int64_t t0 = r.t();
  int first = 0, second = 0;
  checkClickTime(*r.w.ctx, 1, [&] { ++first; });
  r.advance(60);
  checkClickTime(*r.w.ctx, 2, [&] { ++second; });
  // The core's click lies 121 ms before the first click and 181 ms before
  // the second: both run, each at its own 120 ms.
  r.clickTime = static_cast<double>(t0 - 121);
  r.advance(60);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  r.advance(60);
  EXPECT_EQ(second, 1);

  // A driven click 95 ms before the first click and 125 ms before the
  // second drops only the first.
  PageRig q;
  const int64_t u0 = q.t();
  int a = 0, b = 0;
  checkClickTime(*q.w.ctx, 1, [&] { ++a; });
  q.advance(30);
  checkClickTime(*q.w.ctx, 1, [&] { ++b; });
  // The differences are 95 for a and 30 + 95 = 125 for b. If the guards shared one local time,
  // overwritten by the second call, both would see 125 and a would run too.
  q.clickTime = static_cast<double>(u0 - 95);
  // One step covers both timers, which are due 120 and 150 ms after u0.
  q.advance(200);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(CmPageWidths, SplitsTheAreaBetweenClientAndSidePage) {
  struct Case {
    int width;
    CmPageWidths expected;
  };
  // The first number is the client's width, the second the side page's; nullopt means no side
  // page. Where there is one, the two add up to the area: 290 + 400 = 690, 300 + 1 = 301. At 240
  // the client gets 300, more than the area, while at 260 it gets just the 260.
  const Case cases[] = {
      {700, {300, 400}}, {690, {290, 400}}, {640, {300, 340}}, {300, {300, std::nullopt}},
      {301, {300, 1}},   {260, {260, std::nullopt}},  {240, {300, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(cmPageWidths(c.width), c.expected);
  }
}

using Rows = std::vector<std::vector<CmButton>>;

TEST(CmButtonSets, RequestSessionAndClosingSets) {
  using B = CmButton;
  // The values are positional: the core can elevate, the model offers elevation, the approve mode,
  // and the build option that hides the button in a request. Swapping the booleans would still
  // compile.
  const CmPanelInputs offered{true, true, QString(), false};
  struct Case {
    const char* name;
    bool authorized, disconnected;
    bool file;
    CmPanelInputs in;
    CmButtonSetKind kind;
    Rows rows;
  };
  // A request gets the elevate row only if the core can elevate, the model offers it, the build
  // does not hide it and the client is not a file client; the cases break these one at a time.
  // Approval by password leaves just cancel. In the last case the client is both authorized and
  // disconnected, and closing wins.
  const Case cases[] = {
      {"request with elevation", false, false, false, offered, CmButtonSetKind::request,
       {{B::acceptAndElevate}, {B::accept, B::cancel}}},
      {"request, core cannot elevate", false, false, false, {false, true, {}, false}, CmButtonSetKind::request,
       {{B::accept, B::cancel}}},
      {"request, elevation not offered", false, false, false, {true, false, {}, false}, CmButtonSetKind::request,
       {{B::accept, B::cancel}}},
      {"request, build hides it", false, false, false, {true, true, {}, true}, CmButtonSetKind::request,
       {{B::accept, B::cancel}}},
      {"request from a file client", false, false, true, offered, CmButtonSetKind::request, {{B::accept, B::cancel}}},
      {"password approval", false, false, false, {true, true, QStringLiteral("password"), false},
       CmButtonSetKind::request, {{B::cancel}}},
      {"session with elevate (hide option ignored)", true, false, false, {true, true, {}, true},
       CmButtonSetKind::session, {{B::elevate}, {B::disconnect}}},
      {"session of a file client", true, false, true, offered, CmButtonSetKind::session, {{B::disconnect}}},
      {"closing", true, true, false, offered, CmButtonSetKind::closing, {{B::close}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    cl.authorized = c.authorized;
    cl.disconnected = c.disconnected;
    cl.isFileTransfer = c.file;
    auto set = cmButtonSet(cl, c.in);
    EXPECT_EQ(set.kind, c.kind);
    EXPECT_EQ(set.rows, c.rows);
  }
  // Call rows, side switch and disconnect, in that order.
  Client cl;
  cl.authorized = true;
  cl.inVoiceCall = cl.incomingVoiceCall = cl.fromSwitch = true;
  // Rows are compared in order, top to bottom, so moving a row or a button within it fails here.
  EXPECT_EQ(cmButtonSet(cl, {}).rows, (Rows{{B::audioInput, B::stopVoiceCall},
                                            {B::acceptCall, B::dismissCall},
                                            {B::switchSides},
                                            {B::disconnect}}));
  EXPECT_EQ(cmButtonTooltipKey(B::acceptAndElevate), QStringLiteral("accept_and_elevate_btn_tooltip"));
  EXPECT_EQ(cmButtonTextKey(B::acceptCall), QStringLiteral("Accept"));
}

TEST(CmButtonSets, InputsComeFromTheCoreAndTheModel) {
  PageRig r;
  ServerModel model(*r.w.ctx);
  r.w.fake->setHandler("cm_can_elevate", [](const FakeJson&) -> bridge::FakeAnswer { return true; });
  // "Y" is answered for this one key and an empty text for others, so hideElevateInAccept comes
  // out true only if the right option was read.
  r.w.fake->setHandler("main_get_buildin_option", [](const FakeJson& a) -> bridge::FakeAnswer {
    return a["key"] == "hide-elevate-button-in-accept-window" ? FakeJson("Y") : FakeJson("");
  });
  model.showElevation = true;
  model.approveMode = QStringLiteral("click");
  auto in = cmPanelInputs(*r.w.ctx, model);
  EXPECT_TRUE(in.canElevate);
  EXPECT_TRUE(in.showElevation);
  EXPECT_TRUE(in.hideElevateInAccept);
  EXPECT_EQ(in.approveMode, QStringLiteral("click"));
  // A failed question counts as "cannot elevate", so the elevate button is withheld rather than
  // shown on a guess.
  r.w.fake->push("cm_can_elevate", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("x")));
  EXPECT_FALSE(cmPanelInputs(*r.w.ctx, model).canElevate);
}

TEST(CmPermissionTiles, TilesByKindStateAndBuildOption) {
  PageRig r;
  // The core answers with a JSON list as text. Both variables are captured by reference, so
  // assigning to them changes what the next call to permissionTiles reads.
  FakeJson impls = "[\"x\"]";
  FakeJson permChange = "";
  r.w.fake->setHandler("main_supported_privacy_mode_impls", [&](const FakeJson&) -> bridge::FakeAnswer { return impls; });
  r.w.fake->setHandler("main_get_buildin_option", [&](const FakeJson&) -> bridge::FakeAnswer { return permChange; });
  auto names = [](const std::vector<PermissionTile>& tiles) {
    std::vector<std::string> out;
    for (const auto& t : tiles) out.push_back(t.name.toStdString());
    return out;
  };
  // Audio is the one permission switched on here, which is why its tile reads ON below and the
  // keyboard tile OFF. A client made inside a call lives until that full expression ends, long
  // enough for permissionTiles to read it.
  auto make = [](auto tweak) {
    auto c = std::make_unique<Client>();
    c->authorized = true;
    c->audio = true;
    tweak(*c);
    return c;
  };
  auto remotePtr = make([](Client&) {});
  const Client& remote = *remotePtr;
  EXPECT_EQ(names(permissionTiles(*r.w.ctx, remote)),
            (std::vector<std::string>{"keyboard", "clipboard", "audio", "file", "restart", "recording", "privacy_mode"}));
  impls = "[]";
  EXPECT_EQ(permissionTiles(*r.w.ctx, remote).size(), 6u);
  r.w.fake->push("main_supported_privacy_mode_impls", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("x")));
  // The list is filled again before the check, so the missing seventh tile, privacy_mode, can come
  // only from the failed read and not from an empty list.
  impls = "[\"x\"]";
  EXPECT_EQ(permissionTiles(*r.w.ctx, remote).size(), 6u) << "a failed read lists nothing";

  EXPECT_EQ(names(permissionTiles(*r.w.ctx, *make([](Client& c) { c.isViewCamera = true; }))),
            (std::vector<std::string>{"audio", "recording"}));
  EXPECT_TRUE(permissionTiles(*r.w.ctx, *make([](Client& c) { c.isFileTransfer = true; })).empty());
  EXPECT_TRUE(permissionTiles(*r.w.ctx, *make([](Client& c) { c.portForward = QStringLiteral("22:host:22"); })).empty());
  EXPECT_TRUE(permissionTiles(*r.w.ctx, *make([](Client& c) { c.isTerminal = true; })).empty());
  EXPECT_TRUE(permissionTiles(*r.w.ctx, *make([](Client& c) { c.disconnected = true; })).empty());

  const auto tiles = permissionTiles(*r.w.ctx, remote);
  EXPECT_EQ(permissionTooltip(*r.w.ctx, tiles[2]), QStringLiteral("Enable audio: ON"));
  EXPECT_EQ(permissionTooltip(*r.w.ctx, tiles[0]), QStringLiteral("Enable keyboard/mouse: OFF"));
  EXPECT_EQ(tiles[2].look(), TileLook::granted);
  EXPECT_EQ(tiles[0].look(), TileLook::withdrawn);
  // With "N" the tiles are still listed but can't be switched. A granted one changes its look to
  // grantedFixed; a withdrawn one looks the same as before.
  permChange = "N";
  for (const auto& t : permissionTiles(*r.w.ctx, remote)) {
    EXPECT_FALSE(t.enabled);
    EXPECT_EQ(t.look(), t.value ? TileLook::grantedFixed : TileLook::withdrawn);
  }
}

TEST(CmHeader, LinesPerKindAndState) {
  PageRig r;
  auto c = client(5, false);
  auto h = cmHeaderLines(*r.w.ctx, *c, 0);
  EXPECT_EQ(h.name, QStringLiteral("Ayşe"));
  EXPECT_EQ(h.peerLine, QStringLiteral("(123456789)"));
  EXPECT_TRUE(h.kindLines.isEmpty());
  EXPECT_EQ(h.status, QStringLiteral("Request access to your device..."));
  EXPECT_FALSE(h.sideButton);

  c->authorized = true;
  h = cmHeaderLines(*r.w.ctx, *c, 65);
  EXPECT_EQ(h.status, QStringLiteral("Connected 00:01:05"));
  EXPECT_TRUE(h.sideButton);
  EXPECT_EQ(h.sideIcon, QStringLiteral("assets/chat2.svg"));
  // The authorized flag stays set, so disconnected must be looked at first. The time is kept and
  // only the word before it changes.
  c->disconnected = true;
  EXPECT_EQ(cmHeaderLines(*r.w.ctx, *c, 65).status, QStringLiteral("Disconnected 00:01:05"));

  struct Case {
    const char* name;
    bool file, camera, terminal;
    const char* forward;
    QStringList lines;
    bool side;
    const char* icon;
  };
  // Markup characters in a forward come through unchanged, so the line is plain text. Kinds
  // without a side button also have an empty icon.
  const Case cases[] = {
      {"file", true, false, false, "", {QStringLiteral("Transfer file")}, true, "assets/file_transfer.svg"},
      {"camera", false, true, false, "", {QStringLiteral("View camera")}, true, "assets/chat2.svg"},
      {"terminal", false, false, true, "", {QStringLiteral("Terminal")}, false, ""},
      {"port forward", false, false, false, "8080:<b>host</b>:80", {QStringLiteral("Port Forward: 8080:<b>host</b>:80")},
       false, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client cl;
    cl.authorized = true;
    cl.isFileTransfer = k.file;
    cl.isViewCamera = k.camera;
    cl.isTerminal = k.terminal;
    cl.portForward = QString::fromUtf8(k.forward);
    auto lines = cmHeaderLines(*r.w.ctx, cl, 0);
    EXPECT_EQ(lines.kindLines, k.lines);
    EXPECT_EQ(lines.sideButton, k.side);
    EXPECT_EQ(lines.sideIcon, QString::fromUtf8(k.icon));
  }
  EXPECT_EQ(cmInitial(QString()), QStringLiteral("?"));
  EXPECT_EQ(cmInitial(QStringLiteral("ayşe")), QStringLiteral("a"));
  // This character takes two UTF-16 units in a QString, so the initial must be the first code
  // point; taking the first QChar would cut it in half.
  EXPECT_EQ(cmInitial(QStringLiteral("\U0001F600x")), QStringLiteral("\U0001F600"));
}

TEST(CmHeader, CounterRunsWhileConnectedAndStopsAtDisconnectionAndDisposal) {
  PageRig r;
  auto c = client(5, false);
  // The counter gets a function, not a client, and so sees flags changed later. The 3 seconds
  // before authorization are not added afterwards: the count is 65, not 68.
  auto counter = std::make_unique<CmConnectedCounter>(*r.w.clock, [c] { return c; });
  r.w.clock->advance(3000);
  EXPECT_EQ(counter->connectedSeconds.get(), 0) << "not before authorization";
  c->authorized = true;
  r.w.clock->advance(65'000);
  EXPECT_EQ(counter->connectedSeconds.get(), 65);
  EXPECT_EQ(cmHeaderLines(*r.w.ctx, *c, counter->connectedSeconds.get()).status, QStringLiteral("Connected 00:01:05"));
  c->disconnected = true;
  r.w.clock->advance(5000);
  EXPECT_EQ(counter->connectedSeconds.get(), 65);
  // The timer is still pending after the disconnection, although the count stands still.
  // Destroying the counter must remove exactly that one entry, or a later tick would reach a dead
  // object.
  const auto pending = r.w.clock->pending();
  counter.reset();
  EXPECT_EQ(r.w.clock->pending(), pending - 1);
}

TEST(CmSessionBar, TextFollowsActiveClientsAndTheirStartTimes) {
  PageRig r;
  ServerModel model(*r.w.ctx);
  // Dividing and multiplying by 86400 rounds down to midnight UTC, so at(9, 5) adds 32,700 seconds
  // to it. The int64_t keeps the product in microseconds from overflowing an int.
  auto at = [&](int h, int m) {
    r.w.clock->setWallUs((int64_t{1'700'000'000} / 86400 * 86400 + h * 3600 + m * 60) * 1'000'000);
  };
  const QString tail = QStringLiteral(" — bu oturum kayıt altına alınmaktadır");
  // A pending client shows nothing.
  model.clients.push_back(client(1, false));
  EXPECT_FALSE(qorSessionBar(*r.w.ctx, model));
  EXPECT_FALSE(qorKayitBarShown(model));

  // The client was created earlier, but its start is noted when qorSessionBar first finds it
  // active, so the clock has to be set before that call.
  at(9, 5);
  model.clients[0]->authorized = true;
  auto bar = qorSessionBar(*r.w.ctx, model);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->text, QStringLiteral("QOR Destek ile uzaktan bağlantı aktif — Ayşe (123456789) — başlangıç 09:05") + tail);
  EXPECT_TRUE(qorKayitBarShown(model));

  at(10, 30);
  model.clients.push_back(client(2));
  // Without a name the bar shows the bare peer id with no brackets, as the 10:30 text below
  // expects.
  model.clients[1]->name.clear();
  model.clients[1]->peerId = QStringLiteral("987654321");
  bar = qorSessionBar(*r.w.ctx, model);
  ASSERT_TRUE(bar);
  // With several active clients a count replaces the name, and the earliest start is shown: 09:05,
  // not 10:30.
  EXPECT_EQ(bar->text, QStringLiteral("QOR Destek — 2 aktif uzak bağlantı — başlangıç 09:05") + tail);
  EXPECT_EQ(bar->ids, (std::vector<int>{1, 2}));

  at(11, 0);
  model.clients[0]->disconnected = true;
  bar = qorSessionBar(*r.w.ctx, model);
  ASSERT_TRUE(bar);
  // The remaining client shows 10:30, the time it was first seen active, and not 11:00, when it
  // became the only one.
  EXPECT_EQ(bar->text, QStringLiteral("QOR Destek ile uzaktan bağlantı aktif — 987654321 — başlangıç 10:30") + tail);
  EXPECT_EQ(bar->ids, (std::vector<int>{2}));

  // The first client's entry died; active again it is born anew.
  at(0, 0);
  model.clients[0]->disconnected = false;
  model.clients[1]->disconnected = true;
  bar = qorSessionBar(*r.w.ctx, model);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->text, QStringLiteral("QOR Destek ile uzaktan bağlantı aktif — Ayşe (123456789) — başlangıç 00:00") + tail);
  EXPECT_EQ(cmSessionStarts(*r.w.ctx).entries.size(), 1u);

  // qorSessionBar also drops the entries of clients that are no longer active, so the check for an
  // empty list must follow the call.
  model.clients[0]->disconnected = true;
  EXPECT_FALSE(qorSessionBar(*r.w.ctx, model));
  EXPECT_FALSE(qorKayitBarShown(model));
  EXPECT_TRUE(cmSessionStarts(*r.w.ctx).entries.empty());
  EXPECT_EQ(QString::fromUtf16(kKayitText), QStringLiteral("EKRANINIZ KAYDEDİLİYOR"));
  EXPECT_EQ(QString::fromUtf16(kEndSessionsText), QStringLiteral("Bağlantıyı Sonlandır"));
}

TEST(CmLogCard, LinesPerActionAndState) {
  PageRig r;
  CmFileLog log;
  log.action = CmFileAction::remoteToLocal;
  log.path = QStringLiteral("/a/b.txt");
  log.totalSize = 1536;
  log.finishedSize = 880;
  log.speed = 2048;
  log.state = JobState::inProgress;
  // One set of words serves all the cards in this test. It keeps each translation it has fetched,
  // which the count at the end depends on.
  CmLogWords words(*r.w.ctx);
  auto lines = cmLogCardLines(words, log);
  EXPECT_EQ(lines.label, QStringLiteral("Send"));
  EXPECT_FALSE(lines.iconTurned);
  EXPECT_EQ(lines.total, QStringLiteral("Total 1.50 KB"));
  EXPECT_EQ(lines.speed, QStringLiteral("Speed 2.00 KB/s"));
  // 880 / 1536 is 0.573, shown as 57%; the progress value itself is not rounded. Sizes are divided
  // by 1024, so 1536 gives 1.50 KB.
  EXPECT_EQ(lines.percent, QStringLiteral("57%"));
  ASSERT_TRUE(lines.progress);
  EXPECT_NEAR(*lines.progress, 880.0 / 1536.0, 1e-9);
  EXPECT_TRUE(lines.state.isEmpty());

  struct Case {
    const char* name;
    CmFileAction action;
    JobState state;
    const char* error;
    int64_t total;
    const char* label;
    bool turned;
    const char* stateWord;
  };
  // A finished transfer whose error text is "skipped" reads Skipped instead of Finished, while an
  // error state reads Error whatever its text. Delete, create and rename show no state word even
  // when done. A total of 0 leaves the total line empty.
  const Case cases[] = {
      {"received and done", CmFileAction::localToRemote, JobState::done, "", 10, "Receive", true, "Finished"},
      {"skipped", CmFileAction::remoteToLocal, JobState::done, "skipped", 10, "Send", false, "Skipped"},
      {"error", CmFileAction::remoteToLocal, JobState::error, "denied", 0, "Send", false, "Error"},
      {"waiting", CmFileAction::remoteToLocal, JobState::none, "", 0, "Send", false, "Waiting"},
      {"removed", CmFileAction::remove, JobState::done, "", 0, "Delete", false, ""},
      {"new folder", CmFileAction::createDir, JobState::done, "", 0, "Create Folder", false, ""},
      {"renamed", CmFileAction::rename, JobState::done, "", 0, "Rename", false, ""},
      {"no action", CmFileAction::none, JobState::done, "", 0, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CmFileLog row;
    row.action = c.action;
    row.state = c.state;
    row.error = QString::fromUtf8(c.error);
    row.totalSize = c.total;
    auto l = cmLogCardLines(words, row);
    EXPECT_EQ(l.label, QString::fromUtf8(c.label));
    EXPECT_EQ(l.iconTurned, c.turned);
    EXPECT_EQ(l.state, QString::fromUtf8(c.stateWord));
    // None of these rows is in progress, so speed and progress stay unset, even for the finished
    // transfer with a size.
    EXPECT_TRUE(l.speed.isEmpty());
    EXPECT_FALSE(l.progress);
    EXPECT_EQ(l.total.isEmpty(), c.total == 0);
    EXPECT_EQ(l.icon.isEmpty(), c.action == CmFileAction::none);
  }
  // Every word was asked of the core once, however many cards used it:
  // Send, Total, Speed, Receive, Finished, Skipped, Error, Waiting, Delete,
  // Create Folder, Rename.
  EXPECT_EQ(r.w.fake->countOf("translate"), 11u);
}

}  // namespace
}  // namespace ui
