// The terminal window over the fake core and window facility: tabs and keys,
// the inter-window methods, restore, the rules for closing terminals on the
// peer, the page's padding, focus and secondary click, and the clipboard
// consent notice.
#include "ui/windows/terminal_tab_page.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/terminal_model.hpp"
#include "ui/views/terminal_view.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

constexpr int kWindowId = 7;

struct TerminalWindowTest : ::testing::Test {
  TerminalWindowTest() {
    w.fake->setHandler("main_get_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(localOptions[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      localOptions[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return bridge::FakeJson();
    });
    w.fake->setHandler("translate",
                       [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_peer_option_sync", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(a["id"] == "123" && a["key"] == "alias" ? "office" : "");
    });
    w.fake->setHandler(
        "session_get_toggle_option_sync",
        [this](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(persistent); });
  }
  void open(const char* params = R"({"id": "123"})") {
    Json p = Json::parse(params);
    p["windowId"] = kWindowId;
    page = std::make_unique<TerminalTabPage>(*w.ctx, p);
    page->resize(800, 600);
    page->show();
    w.run();
  }
  QStringList keys() const {
    QStringList out;
    for (const TabInfo& t : page->controller().state().tabs) out << t.key;
    return out;
  }
  void call(const std::string& method, Json arg, Json* answer = nullptr) {
    page->methodHandler(method, arg, 1).then([answer](bridge::Outcome<Json> r) {
      if (answer && r) *answer = r.value();
    });
    w.run();
  }
  bool key(int k, Qt::KeyboardModifiers m) {
    QKeyEvent e(QEvent::KeyPress, k, m);
    return page->handleKeyEvent(&e);
  }
  // The peer answers "opened" for a tab's terminal.
  void opened(const QString& key) {
    page->pageOf(key)->model().handleTerminalResponse(
        Json{{"type", "opened"}, {"success", true}, {"terminal_id", page->pageOf(key)->args().terminalId}});
    w.run();
  }

  test::WindowFixture w{bridge::DesktopType::terminal, kWindowId};
  std::map<std::string, std::string> localOptions;
  bool persistent = false;
  std::unique_ptr<TerminalTabPage> page;
};

TEST(TerminalPagePadding, WholeRowsAreCentred) {
  struct Case {
    double height;
    std::optional<double> cell;
    QMarginsF expected;
  } cases[] = {
      {500, 17, QMarginsF(5, 3.5, 5, 3.5)},
      {510, 17, QMarginsF(5, 0, 5, 0)},
      {500, std::nullopt, QMarginsF(5, 2, 5, 2)},
      {std::numeric_limits<double>::infinity(), 17, QMarginsF(5, 2, 5, 2)},
      {10, 17, QMarginsF(5, 2, 5, 2)},
      {500, 0, QMarginsF(5, 2, 5, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(TerminalPage::calculatePadding(c.height, c.cell), c.expected);
  }
}

TEST_F(TerminalWindowTest, FirstTabAndShortcuts) {
  open();
  ASSERT_EQ(keys(), QStringList{QStringLiteral("123_1")});
  EXPECT_EQ(page->controller().state().tabs[0].label, QStringLiteral("office #1"));
  EXPECT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("123_1"), QStringLiteral("123_2")}));
  EXPECT_EQ(page->controller().selected(), 1);
  EXPECT_FALSE(key(Qt::Key_T, Qt::MetaModifier | Qt::ShiftModifier));
  EXPECT_TRUE(key(Qt::Key_Right, Qt::AltModifier));  // on the last tab: handled, no change
  EXPECT_EQ(page->controller().selected(), 1);
  EXPECT_TRUE(key(Qt::Key_1, Qt::MetaModifier));
  EXPECT_EQ(page->controller().selected(), 0);
  EXPECT_TRUE(key(Qt::Key_Left, Qt::AltModifier));
  EXPECT_EQ(page->controller().selected(), 0);
  EXPECT_FALSE(key(Qt::Key_5, Qt::MetaModifier));
  EXPECT_TRUE(key(Qt::Key_W, Qt::MetaModifier));
  w.run();
  EXPECT_EQ(keys(), QStringList{QStringLiteral("123_2")});
  EXPECT_FALSE(key(Qt::Key_W, Qt::MetaModifier));  // the last tab is the window's close
}

TEST_F(TerminalWindowTest, TabKeysSplitAtTheLastUnderscore) {
  test_support::LogCapture capture;
  auto peer = TerminalTabPage::parseTabKey(QStringLiteral("a_b_3"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->first, QStringLiteral("a_b"));
  EXPECT_EQ(peer->second, 3);
  EXPECT_FALSE(TerminalTabPage::parseTabKey(QStringLiteral("_3")));
  EXPECT_FALSE(TerminalTabPage::parseTabKey(QStringLiteral("abc")));
  EXPECT_EQ(capture.count_containing("[TerminalTabPage] Invalid tabKey format: "), 2u);
  EXPECT_FALSE(TerminalTabPage::parseTabKey(QStringLiteral("a_x")));
  EXPECT_EQ(capture.count_containing("[TerminalTabPage] Invalid terminalId in tabKey: a_x"), 1u);
}

TEST_F(TerminalWindowTest, MethodsAndRestore) {
  open(R"({"id": "a_b"})");
  test_support::LogCapture capture;
  Json answer;
  call("active_session", Json("a_b"), &answer);
  EXPECT_EQ(answer, Json(true));
  call("active_session", Json("a"), &answer);
  EXPECT_EQ(answer, Json(false));
  call("new_terminal", Json("not json"));
  call("new_terminal", Json(R"({"id": 5})"));
  EXPECT_EQ(keys().size(), 1);
  call("new_terminal", Json(R"({"id": "999", "password": "secret"})"));
  EXPECT_EQ(keys().size(), 2);
  EXPECT_EQ(capture.count_containing("secret"), 0u);
  EXPECT_GE(capture.count_containing("[Remote Terminal] call new_terminal with args"), 1u);
  call("no_such_method", Json());

  page->controller().jumpTo(0);
  call("restore_terminal_sessions", Json("{bad"));
  EXPECT_EQ(capture.count_containing("Error parsing JSON arguments in _restoreSessions: "), 1u);
  call("restore_terminal_sessions", Json(R"({"peer_id": "nobody", "persistent_sessions": [4]})"));
  EXPECT_EQ(capture.count_containing("[TerminalTabPage] Skip restore: no seed tab for peer nobody"), 1u);
  call("restore_terminal_sessions", Json(R"({"peer_id": "a_b", "persistent_sessions": [3, 1, 2, "x"]})"));
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("a_b_1"), QStringLiteral("999_2"), QStringLiteral("a_b_2")}));
  w.run(299);
  EXPECT_EQ(keys().size(), 3);
  w.run(1);
  EXPECT_EQ(keys().back(), QStringLiteral("a_b_3"));
  EXPECT_GE(page->nextTerminalId(), 4);
}

TEST_F(TerminalWindowTest, PersistentTerminalsStayOnThePeer) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    persistent = keep;
    open();
    ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
    opened(QStringLiteral("123_1"));
    opened(QStringLiteral("123_2"));
    w.fake->clearCalls();
    page->closeTab(QStringLiteral("123_1")).then([](bridge::Outcome<void>) {});
    w.run();
    EXPECT_EQ(w.fake->countOf("session_close_terminal"), 1u);  // one of two tabs: closed either way
    page->closeTab(QStringLiteral("123_2")).then([](bridge::Outcome<void>) {});
    w.run();
    EXPECT_EQ(w.fake->countOf("session_close_terminal"), keep ? 1u : 2u);
    EXPECT_TRUE(keys().isEmpty());
    page.reset();
    w.run();
  }
}

TEST_F(TerminalWindowTest, ClosingAllTabsEndsWithinFourSecondsWithASilentPeer) {
  open();
  opened(QStringLiteral("123_1"));
  w.fake->hold("session_close_terminal");
  bool done = false;
  page->closeAllTabs().then([&](bridge::Outcome<void>) { done = true; });
  w.run(3000);
  EXPECT_TRUE(keys().isEmpty());
  w.run(1000);
  EXPECT_TRUE(done);
}

TEST_F(TerminalWindowTest, FirstTabWaitsForTheSessionASecondOneOpensAtOnce) {
  open();
  TerminalPage* first = page->pageOf(QStringLiteral("123_1"));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->ffi()->dialogManager().tags().empty());
  EXPECT_EQ(w.fake->countOf("session_open_terminal"), 0u);
  // Shown with a size: focusable, and focused as the selected tab.
  EXPECT_EQ(first->view().focusPolicy(), Qt::StrongFocus);
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  w.run();
  EXPECT_EQ(w.fake->countOf("session_open_terminal"), 1u);
}

TEST_F(TerminalWindowTest, SecondaryClickCopiesASelectionElsePastes) {
  open();
  TerminalPage* p = page->pageOf(QStringLiteral("123_1"));
  opened(QStringLiteral("123_1"));
  static_cast<void>(p->view().grab());  // a paint: the view is ready after it
  w.run();
  ASSERT_TRUE(p->model().viewReady())
      << p->view().viewport()->width() << "x" << p->view().viewport()->height() << " "
      << p->model().terminal.viewWidth() << "x" << p->model().terminal.viewHeight() << " cell "
      << p->view().cellWidth() << " visible " << p->view().isVisible();
  p->model().handleTerminalResponse(Json{{"type", "data"}, {"terminal_id", 1}, {"data", "aGVsbG8="}});
  w.run();
  p->model().terminalController.setSelection({0, 0}, {0, 5});
  w.fake->clearCalls();
  p->secondaryTap();
  w.run();
  EXPECT_EQ(w.ctx->clipboard().text(), QStringLiteral("hello"));
  EXPECT_FALSE(p->model().terminalController.hasSelection());
  EXPECT_EQ(w.fake->countOf("session_send_terminal_input"), 0u);
  p->secondaryTap();
  w.run();
  ASSERT_EQ(w.fake->countOf("session_send_terminal_input"), 1u);
  EXPECT_EQ(w.fake->callsOf("session_send_terminal_input")[0]["data"], "hello");
}

TEST_F(TerminalWindowTest, ClipboardConsentNotice) {
  open();
  TerminalPage* p = page->pageOf(QStringLiteral("123_1"));
  opened(QStringLiteral("123_1"));
  p->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07\x1b]52;c;c2Vjb25k\x07");
  w.run();
  ASSERT_TRUE(page->notice()->isVisible());
  auto* negative = page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardNegative"));
  auto* positive = page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardPositive"));
  EXPECT_EQ(negative->text(), QStringLiteral("Decline"));
  EXPECT_EQ(positive->text(), QStringLiteral("Enable"));
  // A double click runs one answer; the second payload is written.
  positive->click();
  positive->click();
  w.run();
  EXPECT_EQ(w.ctx->clipboard().text(), QStringLiteral("second"));
  EXPECT_EQ(localOptions["allow-terminal-clipboard-write"], "Y");
  EXPECT_FALSE(page->notice()->isVisible());
  // Allowed now: written without asking.
  p->model().terminal.writeBytes("\x1b]52;c;dGhpcmQ=\x07");
  w.run();
  EXPECT_EQ(w.ctx->clipboard().text(), QStringLiteral("third"));
  EXPECT_FALSE(page->notice()->isVisible());
}

TEST_F(TerminalWindowTest, DeclineStoresNoAndTheMenusNewTabDropsTheWrite) {
  open();
  TerminalPage* p = page->pageOf(QStringLiteral("123_1"));
  opened(QStringLiteral("123_1"));
  p->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
  w.run();
  ASSERT_TRUE(page->notice()->isVisible());
  std::unique_ptr<QWidget> menu(page->tabMenuBuilder(QStringLiteral("123_1"), [] {}));
  auto* add = menu->findChild<QPushButton*>(QStringLiteral("terminalTabMenuNewTab"));
  ASSERT_NE(add, nullptr);
  add->click();
  w.run();
  EXPECT_FALSE(page->notice()->isVisible());
  EXPECT_EQ(keys().size(), 2);
  p->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
  w.run();
  page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardNegative"))->click();
  w.run();
  EXPECT_EQ(localOptions["allow-terminal-clipboard-write"], "N");
  EXPECT_FALSE(page->notice()->isVisible());
  EXPECT_TRUE(w.ctx->clipboard().text().isEmpty());
  std::unique_ptr<QWidget> bad(page->tabMenuBuilder(QStringLiteral("nounderscore"), [] {}));
  EXPECT_EQ(bad->findChild<QPushButton*>(), nullptr);
}

}  // namespace
}  // namespace ui
