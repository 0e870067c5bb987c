// The port-forward window over the fake bridge, window facility and hub:
// the page's rules, cells, banner and layout, its start and end, and the
// tab page's tabs, methods and close rules.
#include "ui/windows/port_forward_tab_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/port_forward_page.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_host.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

constexpr int kForwardWindowId = 4;
const QString kPeer = QStringLiteral("123456789");
const std::string kPeerId = "123456789";

// A port-forward window with id 4 over fakes. The records map stands for the core's storage: the
// page reads it through main_get_peer_sync, while the add and remove handlers rewrite it, so a
// test sees the effect of a click both in the recorded calls and in the rows. Tests fill records
// before they open the page, since showing it triggers the first read.
struct ForwardWindow : WindowFixture {
  ForwardWindow() : WindowFixture(bridge::DesktopType::portForward, kForwardWindowId) {
    // Answers with the key itself, so label texts can be compared without a language table.
    fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // The core's stored peer records; add and remove change them as the
    // core does.
    fake->setHandler("main_get_peer_sync", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(records[a["id"].get<std::string>()]);
    });
    fake->setHandler("session_add_port_forward", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Refuses before the record is touched, so a failed add leaves the stored rules as they
      // were.
      if (addError) return bridge::BridgeError::type(QStringLiteral("port in use"));
      // An empty record is parsed as an empty object, since parsing empty text would throw.
      Json record = Json::parse(records[kPeer.toStdString()].empty() ? "{}" : records[kPeer.toStdString()]);
      // A missing port_forwards starts as null and push_back turns it into an array:
      // {"id":"123456789"} plus 8080, localhost, 80 gains [[8080,"localhost",80]].
      record["port_forwards"].push_back(Json::array({a["localPort"], a["remoteHost"], a["remotePort"]}));
      records[kPeer.toStdString()] = record.dump();
      return FakeJson();
    });
    // The local port alone identifies a rule. From [[8080,"localhost",80],[2222,"example",22]] a
    // call with localPort 8080 keeps just the second entry.
    fake->setHandler("session_remove_port_forward", [this](const FakeJson& a) -> bridge::FakeAnswer {
      Json record = Json::parse(records[kPeer.toStdString()]);
      Json kept = Json::array();
      for (const Json& rule : record["port_forwards"]) {
        if (rule[0] != a["localPort"]) kept.push_back(rule);
      }
      record["port_forwards"] = kept;
      records[kPeer.toStdString()] = record.dump();
      return FakeJson();
    });
    facility.windows[kForwardWindowId].frame = QRectF(100, 100, 800, 600);
    facility.windows[kForwardWindowId].visible = true;
    facility.nextId = kForwardWindowId + 1;
    hub.known.insert(kForwardWindowId);
    setWindowType(*ctx, app::WindowType::PortForward);
    global = std::make_shared<FFI>(*ctx);
    // The global FFI sits under the empty key; the page's own session registers under "pf_" and
    // the peer id, so the two don't collide.
    ctx->registry().put<FFI>(QString(), global);
  }
  // The page goes while the fake bridge and the context still exist, and run() then handles the
  // work its end has queued.
  ~ForwardWindow() {
    page.reset();
    run();
  }
  // Builds the page without showing it, so a test can look at the state before the first read of
  // the rules and before the window position is restored. The id is always passed, so windowId()
  // gives 4.
  PortForwardTabPage& open(Json params) {
    params["windowId"] = kForwardWindowId;
    page = std::make_unique<PortForwardTabPage>(*ctx, params);
    page->resize(1000, 600);
    return *page;
  }
  // Shows the page and lets the work queued by the show finish, the zero-delay restore included,
  // so that tests begin from a settled window.
  PortForwardTabPage& openShown(Json params) {
    open(std::move(params));
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QApplication::processEvents();
    run(2);
    return *page;
  }
  PortForwardPage& forward(const QString& key = kPeer) {
    PortForwardPage* p = page->pageOf(key);
    EXPECT_NE(p, nullptr);
    return *p;
  }
  // Calls the page's handler through the hub as window 0. An empty optional means that no answer
  // came or that the call failed; a null Json inside it is a real answer.
  std::optional<Json> call(const std::string& method, Json argument = Json()) {
    std::optional<Json> reply;
    hub.invokeMethod(0, kForwardWindowId, method, argument).then([&reply](bridge::Outcome<Json> r) {
      if (r) reply = r.value();
    });
    run();
    return reply;
  }
  // The argument is a JSON string that holds encoded JSON, not an object: for 222 it is the text
  // {"id":"222"}.
  static Json forwardArg(const QString& id, Json extra = Json::object()) {
    extra["id"] = id.toStdString();
    return Json(extra.dump());
  }
  QStringList keys() const {
    QStringList out;
    for (const TabInfo& t : page->controller().state().tabs) out << t.key;
    return out;
  }
  // Types into a cell as a user does, key by key.
  void type(QLineEdit* cell, const QString& text) {
    // Typing adds to the text already in the cell; nothing is cleared first.
    cell->setFocus();
    QTest::keyClicks(cell, text);
  }
  void add() {
    QTest::mouseClick(forward().addButton(), Qt::LeftButton);
    run();
  }

  std::map<std::string, std::string> records;
  bool addError = false;
  std::shared_ptr<FFI> global;
  std::unique_ptr<PortForwardTabPage> page;
};

// Reads the labels on screen rather than the page's model, one string per row from top to bottom,
// such as "8080 localhost 80". A comparison therefore covers the values and their order.
std::vector<std::string> ruleTexts(PortForwardPage& p) {
  std::vector<std::string> out;
  for (QWidget* row : p.ruleRows()) {
    QStringList cells;
    for (const char* name :
         {"portForwardRuleLocalPort", "portForwardRuleRemoteHost", "portForwardRuleRemotePort"}) {
      cells << row->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    out.push_back(cells.join(u' ').toStdString());
  }
  return out;
}

// Follows two rules from typing to removal and checks the bridge calls, the rows and the banner
// after each step. The banner is visible exactly while there is at least one rule.
TEST(PortForwardPageTest, AddingAndRemovingRulesFollowsTheStoredRecord) {
  ForwardWindow w;
  w.records[kPeer.toStdString()] = R"({"id":"123456789"})";
  w.openShown(Json{{"id", kPeerId}, {"isRDP", false}});
  PortForwardPage& p = w.forward();
  // No rules: the header and the add row, no banner.
  EXPECT_TRUE(p.rulesRead());
  EXPECT_TRUE(p.body()->isVisible());
  EXPECT_FALSE(p.banner()->isVisible());
  EXPECT_TRUE(p.ruleRows().empty());
  EXPECT_EQ(p.remoteHostCell()->placeholderText(), QStringLiteral("localhost"));

  w.type(p.localPortCell(), QStringLiteral("8080"));
  w.type(p.remotePortCell(), QStringLiteral("80"));
  w.add();
  const auto adds = w.fake->callsOf("session_add_port_forward");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["localPort"], 8080);
  // The host cell was left empty, so its placeholder value is sent.
  EXPECT_EQ(adds[0]["remoteHost"], "localhost");
  EXPECT_EQ(adds[0]["remotePort"], 80);
  EXPECT_EQ(adds[0]["sessionId"], FakeJson(bridge::fakeArg(p.ffi()->sessionId)));
  // A successful add empties all three cells; the next test covers the failure, which keeps them.
  EXPECT_TRUE(p.localPortCell()->text().isEmpty());
  EXPECT_TRUE(p.remoteHostCell()->text().isEmpty());
  EXPECT_TRUE(p.remotePortCell()->text().isEmpty());
  EXPECT_EQ(ruleTexts(p), std::vector<std::string>{"8080 localhost 80"});
  EXPECT_TRUE(p.banner()->isVisible());

  // A second rule below the first; then both go again.
  w.type(p.localPortCell(), QStringLiteral("2222"));
  // The spaces around the host are trimmed: the row further down reads "2222 example 22".
  w.type(p.remoteHostCell(), QStringLiteral(" example "));
  w.type(p.remotePortCell(), QStringLiteral("22"));
  w.add();
  EXPECT_EQ(ruleTexts(p), (std::vector<std::string>{"8080 localhost 80", "2222 example 22"}));
  // The row is looked up anew before each click, because a changed list may have rebuilt its
  // widgets.
  QTest::mouseClick(p.ruleRows()[0]->findChild<QToolButton*>(QStringLiteral("portForwardRemove")),
                    Qt::LeftButton);
  w.run();
  EXPECT_EQ(w.fake->callsOf("session_remove_port_forward").at(0)["localPort"], 8080);
  EXPECT_EQ(ruleTexts(p), std::vector<std::string>{"2222 example 22"});
  EXPECT_TRUE(p.banner()->isVisible());
  QTest::mouseClick(p.ruleRows()[0]->findChild<QToolButton*>(QStringLiteral("portForwardRemove")),
                    Qt::LeftButton);
  w.run();
  EXPECT_TRUE(p.ruleRows().empty());
  EXPECT_FALSE(p.banner()->isVisible());
}

// Each case starts with one stored rule, so the test also proves that a rejected add leaves the
// visible list alone.
TEST(PortForwardPageTest, TheAddRowAddsNothingFromIncompleteCellsAndKeepsThemOnAnError) {
  struct Case {
    const char* name;
    const char* local;
    const char* host;
    const char* remote;
    bool addError;
  };
  // A host of spaces is refused, unlike an untouched host cell, which stands for localhost. Only
  // the last case has complete cells and gets as far as the core.
  const Case cases[] = {
      {"host of spaces", "8080", "   ", "80", false},
      {"empty local port", "", "example", "80", false},
      {"empty remote port", "8080", "example", "", false},
      {"the core refuses", "8080", "example", "80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForwardWindow w;
    w.records[kPeer.toStdString()] = R"({"port_forwards":[[1,"a",2]]})";
    w.openShown(Json{{"id", kPeerId}});
    PortForwardPage& p = w.forward();
    w.addError = c.addError;
    w.type(p.localPortCell(), QString::fromLatin1(c.local));
    w.type(p.remoteHostCell(), QString::fromLatin1(c.host));
    w.type(p.remotePortCell(), QString::fromLatin1(c.remote));
    w.add();
    // Incomplete cells must not reach the bridge at all; with the refusing core there is exactly
    // one call and no retry.
    EXPECT_EQ(w.fake->countOf("session_add_port_forward"), c.addError ? 1u : 0u);
    // The typed text stays as it was, spaces included, so the user can correct it and try again.
    EXPECT_EQ(p.localPortCell()->text(), QString::fromLatin1(c.local));
    EXPECT_EQ(p.remoteHostCell()->text(), QString::fromLatin1(c.host));
    EXPECT_EQ(p.remotePortCell()->text(), QString::fromLatin1(c.remote));
    EXPECT_EQ(ruleTexts(p), std::vector<std::string>{"1 a 2"});
  }
}

// A port cell is emptied as a whole when an edit leaves something that isn't a port. Accepted here
// are 6553, 0 and 65535; 65536 and 080 are not.
TEST(PortForwardPageTest, PortCellsEmptyOnAnEditThatLeavesNoPort) {
  ForwardWindow w;
  w.openShown(Json{{"id", kPeerId}});
  QLineEdit* cell = w.forward().localPortCell();
  w.type(cell, QStringLiteral("6553"));
  EXPECT_EQ(cell->text(), QStringLiteral("6553"));
  // The digit is appended to 6553, which gives 65536, one above the highest port.
  w.type(cell, QStringLiteral("6"));  // 65536
  EXPECT_EQ(cell->text(), QString());
  w.type(cell, QStringLiteral("0"));
  EXPECT_EQ(cell->text(), QStringLiteral("0"));
  // A paste of the whole text.
  cell->selectAll();
  // Replaces the selected 0 in a single edit, so the check has to work on the whole text and not
  // just on single keys. The leading zero makes it invalid.
  cell->insert(QStringLiteral("080"));
  EXPECT_EQ(cell->text(), QString());
  cell->insert(QStringLiteral("65535"));
  EXPECT_EQ(cell->text(), QStringLiteral("65535"));
  // The host cell takes anything.
  w.type(w.forward().remoteHostCell(), QStringLiteral("0x 1"));
  EXPECT_EQ(w.forward().remoteHostCell()->text(), QStringLiteral("0x 1"));
}

TEST(PortForwardPageTest, AStoredRecordThatDoesNotReadKeepsTheList) {
  ForwardWindow w;
  w.records[kPeer.toStdString()] = R"({"port_forwards":[[8080,"localhost",80],[2222,"10.0.0.2",22]]})";
  w.openShown(Json{{"id", kPeerId}});
  PortForwardPage& p = w.forward();
  const std::vector<std::string> two{"8080 localhost 80", "2222 10.0.0.2 22"};
  EXPECT_EQ(ruleTexts(p), two);
  // Four ways to be unreadable: no port_forwards, a port stored as a float, text that isn't JSON
  // and a port stored as a string. The page has to keep its last good list for each of them,
  // rather than show an empty table.
  for (const char* record : {R"({"id":"1"})", R"({"port_forwards":[[80.0,"a",1]]})", "not json",
                             R"({"port_forwards":[["80","a",1]]})"}) {
    SCOPED_TRACE(record);
    w.records[kPeer.toStdString()] = record;
    // The same call that the tab page makes for "rebuild", here without going through the hub.
    p.refreshTunnelConfig();
    EXPECT_EQ(ruleTexts(p), two);
    EXPECT_TRUE(p.banner()->isVisible());
  }
}

// The RDP variant has one fixed row and a button in place of the editable table. The record holds
// a rule on purpose, so that an empty forwards() shows it was ignored and not merely absent.
TEST(PortForwardPageTest, TheRdpVariantShowsItsRuleAndOpensWithoutReadingRules) {
  ForwardWindow w;
  w.fake->hold("session_new_rdp");  // never answered: the button does not wait
  w.records[kPeerId] = R"({"port_forwards":[[8080,"localhost",80]]})";
  w.openShown(Json{{"id", kPeerId}, {"isRDP", true}});
  PortForwardPage& p = w.forward();
  EXPECT_TRUE(p.isRDP());
  EXPECT_TRUE(p.banner()->isVisible());
  // This variant has no add row, so the accessor gives null.
  EXPECT_EQ(p.localPortCell(), nullptr);
  // The stored rules are never read into the page.
  p.refreshTunnelConfig();
  EXPECT_TRUE(p.forwards().get().empty());
  EXPECT_TRUE(p.ruleRows().empty());
  const auto adds = w.fake->callsOf("session_add_sync");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["isPortForward"], true);
  EXPECT_EQ(adds[0]["isRdp"], true);
  ASSERT_NE(p.rdpButton(), nullptr);
  EXPECT_EQ(p.rdpButton()->width(), 120);
  QTest::mouseClick(p.rdpButton(), Qt::LeftButton);
  w.run();
  ASSERT_EQ(w.fake->callsOf("session_new_rdp").size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_new_rdp")[0]["sessionId"],
            FakeJson(bridge::fakeArg(p.ffi()->sessionId)));
  // The picture is written for people to look at; no check compares it.
  QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
  w.page->grab().save(QStringLiteral(FRAME_SCREENSHOT_DIR "/port_forward_rdp.png"));
  QStringList texts;
  for (QLabel* l : p.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("localhost")));
  EXPECT_TRUE(texts.contains(QStringLiteral("RDP")));
  // "Action" heads a column of the tunnel table, which this variant must not show.
  EXPECT_FALSE(texts.contains(QStringLiteral("Action")));
}

TEST(PortForwardPageTest, LayoutMeasuresAndTypedCellsSurviveATabSwitch) {
  ForwardWindow w;
  w.records[kPeer.toStdString()] = R"({"port_forwards":[[8080,"localhost",80],[2222,"10.0.0.2",22]]})";
  w.openShown(Json{{"id", kPeerId}});
  PortForwardPage& p = w.forward();
  QWidget* body = p.body();
  EXPECT_EQ(body->mapTo(&p, QPoint(0, 0)), QPoint(20, 20));
  QWidget* banner = p.findChild<QWidget*>(QStringLiteral("portForwardBanner"));
  EXPECT_EQ(banner->height(), 45);
  QWidget* table = p.findChild<QWidget*>(QStringLiteral("portForwardTable"));
  // The table starts under the banner of 45 pixels and a gap of 8, so at 53 within the body.
  EXPECT_EQ(table->mapTo(body, QPoint(0, 0)).y(), 45 + 8);
  EXPECT_EQ(p.findChild<QWidget*>(QStringLiteral("portForwardHeader"))->height(), 25);
  EXPECT_EQ(p.findChild<QWidget*>(QStringLiteral("portForwardAddRow"))->height(), 60);
  const auto rows = p.ruleRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->height(), 60);
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("portForwardRuleLocalPort"))->font().pixelSize(), 20);
  EXPECT_EQ(p.addButton()->parentWidget()->width(), 100);
  QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
  w.page->grab().save(QStringLiteral(FRAME_SCREENSHOT_DIR "/port_forward_tunnel.png"));
  // The first rule on grey, the second not.
  const QImage shot = rows[0]->grab().toImage();
  const QImage second = rows[1]->grab().toImage();
  EXPECT_EQ(shot.pixelColor(2, 2), QColor(0xF0, 0xF0, 0xF0));
  EXPECT_NE(second.pixelColor(2, 2), QColor(0xF0, 0xF0, 0xF0));
  // Text typed survives another tab shown and this one shown again.
  w.type(p.localPortCell(), QStringLiteral("9000"));
  w.call("new_port_forward", ForwardWindow::forwardArg(QStringLiteral("987654321")));
  // Selects the new tab explicitly, so the check holds whether or not adding a tab also selects
  // it.
  w.page->controller().jumpToByKey(QStringLiteral("987654321"));
  w.run();
  // The page is hidden, not destroyed, which is why the typed 9000 is still there after switching
  // back.
  EXPECT_FALSE(p.isVisible());
  w.page->controller().jumpToByKey(kPeer);
  w.run();
  EXPECT_TRUE(p.isVisible());
  EXPECT_EQ(p.localPortCell()->text(), QStringLiteral("9000"));
}

TEST(PortForwardPageTest, StartAndEndOfTheSession) {
  ForwardWindow w;
  // Capture starts before the page is built, because the line checked below is logged during
  // construction.
  test_support::LogCapture logs;
  w.open(Json{{"id", kPeerId}, {"password", "pw"}, {"forceRelay", true}, {"connToken", "tok"}});
  PortForwardPage* p = w.page->pageOf(kPeer);
  ASSERT_NE(p, nullptr);
  // Nothing shows before the first read.
  EXPECT_FALSE(p->rulesRead());
  EXPECT_EQ(logs.count_containing("Port forward page init success with id 123456789"), 1u);
  EXPECT_EQ(w.ctx->registry().tryFind<FFI>(QStringLiteral("pf_") + kPeer), p->ffi().get());
  const auto adds = w.fake->callsOf("session_add_sync");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["password"], "pw");
  EXPECT_EQ(adds[0]["forceRelay"], true);
  EXPECT_EQ(adds[0]["isPortForward"], true);
  EXPECT_EQ(adds[0]["isRdp"], false);
  // The selection hook runs with the peer after the first paint: the title.
  EXPECT_TRUE(w.facility.windows[kForwardWindowId].title.isEmpty());
  w.page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.page.get()));
  QApplication::processEvents();
  w.run(2);
  EXPECT_EQ(w.facility.windows[kForwardWindowId].title, QStringLiteral("123456789 - Port Forward - Tessaly"));

  // The end: session closed, dialogs gone, registration removed.
  std::shared_ptr<FFI> ffi = p->ffi();
  // Puts up a dialog, so the later check for empty tags proves that ending the session removes it.
  showLoading(ffi->dialogManager(), QStringLiteral("Connecting..."));
  w.run();
  ASSERT_FALSE(ffi->dialogManager().tags().empty());
  // Runs the whole way down: the handler clears the controller, its listener finds the page
  // without a tab and disposes it, and that ends the session.
  w.call("onDestroy");
  w.run();
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
  EXPECT_EQ(w.ctx->registry().tryFind<FFI>(QStringLiteral("pf_") + kPeer), nullptr);
  EXPECT_TRUE(ffi->closed);
  EXPECT_EQ(w.fake->countOf("session_close"), 1u);
}

// Goes through the hub methods on one window and checks tabs, selection, answers and log. The
// steps build on each other: the second tab added here is the reason why later checks expect two
// keys.
TEST(PortForwardTabPageTest, MethodsAddRaiseLogWithoutSecretsAndIgnoreTheRest) {
  ForwardWindow w;
  test_support::LogCapture logs;
  w.openShown(Json{{"id", kPeerId}, {"isRDP", false}});
  EXPECT_EQ(w.keys(), QStringList{kPeer});
  // Forgets what happened while opening, so the focus found below must come from the call.
  w.facility.ops.clear();
  // A present peer: the window comes to the front, nothing else changes.
  EXPECT_EQ(w.call("new_port_forward", ForwardWindow::forwardArg(kPeer, {{"isRDP", true}})),
            std::optional<Json>(Json()));
  EXPECT_EQ(w.keys(), QStringList{kPeer});
  // The repeated call asked for RDP, but an open tab keeps the variant it was created with.
  EXPECT_FALSE(w.forward().isRDP());
  EXPECT_TRUE(w.facility.ops.contains(QStringLiteral("focus %1").arg(kForwardWindowId)));
  EXPECT_EQ(logs.count_containing("port forward 123456789 exists"), 1u);
  // Another peer in the RDP variant, with secrets kept out of the log.
  w.call("new_port_forward",
         ForwardWindow::forwardArg(QStringLiteral("222"),
                                   {{"isRDP", true}, {"password", "hunter2"}, {"connToken", "tk"}}));
  EXPECT_EQ(w.keys(), (QStringList{kPeer, QStringLiteral("222")}));
  EXPECT_TRUE(w.forward(QStringLiteral("222")).isRDP());
  EXPECT_EQ(logs.count_containing("[Port Forward] call new_port_forward with args "), 2u);
  EXPECT_EQ(logs.count_containing("from window 0"), 2u);
  EXPECT_EQ(logs.count_containing("hunter2"), 0u);
  // Searched with its quotes, because two bare letters could turn up by chance in other log text.
  EXPECT_EQ(logs.count_containing("\"tk\""), 0u);
  // A repeated peer keeps the selection where it is.
  const int selected = w.page->controller().selected();
  w.call("new_port_forward", ForwardWindow::forwardArg(kPeer));
  EXPECT_EQ(w.page->controller().selected(), selected);
  // Bad arguments: no tab, no answer.
  for (Json bad : {Json("not json"), Json(R"({"id":7})"), Json(R"({"id":"3","isRDP":"yes"})"),
                   Json(R"({"id":"3","password":1})"), Json(R"({"id":"3","connToken":{}})"), Json(3)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(w.call("new_port_forward", bad), std::optional<Json>(Json()));
    EXPECT_EQ(w.keys().size(), 2);
  }
  // Other methods: no answer.
  for (const char* method : {"get_remote_list", "active_session", "whatever"}) {
    EXPECT_EQ(w.call(method, Json(kPeer.toStdString())), std::optional<Json>(Json()));
  }
  // "rebuild" reads the rules again; "onDestroy" empties without closing.
  const auto reads = w.fake->countOf("main_get_peer_sync");
  w.call("rebuild");
  EXPECT_GT(w.fake->countOf("main_get_peer_sync"), reads);
  w.call("onDestroy");
  EXPECT_TRUE(w.keys().isEmpty());
  // No window was closed, in contrast to the removal of the last single tab.
  EXPECT_TRUE(w.facility.closedIds.empty());
}

TEST(PortForwardTabPageTest, TheFrameIsRestoredAfterAZeroDelay) {
  ForwardWindow w;
  w.open(Json{{"id", kPeerId}});
  w.page->show();
  // Looks for the window's position key in both kinds of option read, so the test doesn't depend
  // on which of them the restore uses.
  const auto looked = [&w] {
    bool restored = false;
    for (const auto& c : w.fake->callsOf("get_local_ui_option"))
      restored |= c.dump().find("wm_PortForward") != std::string::npos;
    for (const auto& c : w.fake->callsOf("main_get_local_option"))
      restored |= c.dump().find("wm_PortForward") != std::string::npos;
    return restored;
  };
  // The page has been shown, but its zero-delay timer can't have fired yet, because the fixture
  // hasn't run since.
  EXPECT_FALSE(looked());
  w.run(1);
  EXPECT_TRUE(looked());
}

TEST(PortForwardTabPageTest, TheLastTabClosesTheWindowAndTheCloseButtonClosesAllWithoutAsking) {
  {
    ForwardWindow w;
    w.openShown(Json{{"id", kPeerId}});
    // Removing the only tab calls onRemoved, which finds the controller empty and closes window 4.
    w.page->controller().closeBy(kPeer);
    w.run();
    EXPECT_TRUE(w.keys().isEmpty());
    EXPECT_EQ(w.facility.closedIds, std::vector<int>{kForwardWindowId});
  }
  {
    ForwardWindow w;
    w.openShown(Json{{"id", kPeerId}});
    w.call("new_port_forward", ForwardWindow::forwardArg(QStringLiteral("222")));
    // The outer optional stays empty until the future answers; the inner one is the answer itself,
    // and a failure would leave that empty. Equality with true thus needs a real yes.
    std::optional<std::optional<bool>> answer;
    w.page->handleWindowCloseButton().then(
        [&](bridge::Outcome<std::optional<bool>> r) { answer = r ? r.value() : std::nullopt; });
    w.run();
    EXPECT_EQ(answer, std::optional<std::optional<bool>>(true));
    EXPECT_TRUE(w.keys().isEmpty());
    // Both tabs had a session, so clearing them must close two.
    EXPECT_EQ(w.fake->countOf("session_close"), 2u);
  }
  {
    // A start map that does not read adds no tab.
    ForwardWindow w;
    test_support::LogCapture logs;
    // The id is fine but isRDP is text, and that is enough to reject the start argument as a
    // whole.
    w.open(Json{{"id", kPeerId}, {"isRDP", "yes"}});
    EXPECT_TRUE(w.keys().isEmpty());
    EXPECT_EQ(logs.count_containing("No port forward tab from the window argument"), 1u);
  }
}

}  // namespace
}  // namespace ui
