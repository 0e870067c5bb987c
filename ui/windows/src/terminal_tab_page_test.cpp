// The terminal window over the fake core and window facility: tabs and keys,
// the inter-window methods, restore, the rules for closing terminals on the
// peer, the page's padding, focus and secondary click, and the clipboard
// consent notice.
#include "ui/windows/terminal_tab_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/terminal_model.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/terminal_view.hpp"
#include "ui/windows/refresh_wrapper.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

// One id serves the fixture, the fake window facility and the page's parameters, so the closed ids
// and the "win-7" log line checked below all refer to the same window.
constexpr int kWindowId = 7;

// Stands in for the real audit dialog. Each request is noted with its tab key and answered at once
// from the cancel flag, so a test can both choose the outcome and check later which closes asked
// at all.
class AuditDialogs final : public SettingsDialogs {
 public:
  bool cancel = false;
  bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(const QString& key,
                                                                  DesktopTabController&) override {
    // The entry lands in the inherited calls list, for example "audit 123_1", which
    // WindowCloseButton compares exactly.
    record("audit " + key.toStdString());
    return bridge::Future<bool>::ready(cancel);
  }
};

// Fixture for the window tests. A test sets options or handlers first, then calls open() or
// openShown(), acts on the page and lets w.run() carry out queued work before checking. Tests that
// loop reset the page and run once more, so the old window is gone before the next one is built on
// the same fake core.
struct TerminalWindowTest : ::testing::Test {
  TerminalWindowTest() {
    w.facility.windows[kWindowId].visible = true;
    // Options live in a map that the handlers read at call time, so a test can change one while
    // the page is open. Indexing creates missing keys, so an option never set answers with an
    // empty string, which the page must treat as unset.
    w.fake->setHandler("main_get_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(localOptions[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      localOptions[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return bridge::FakeJson();
    });
    // Echoing the name makes button labels equal their untranslated text, which is what button()
    // and the label checks search for.
    w.fake->setHandler("translate",
                       [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Only peer 123 has an alias. This is why its first tab is labelled "office #1" although its
    // key stays "123_1".
    w.fake->setHandler("main_get_peer_option_sync", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(a["id"] == "123" && a["key"] == "alias" ? "office" : "");
    });
    // The option name is ignored: every toggle query gets the persistent flag, read at the time of
    // the call. Set the flag before the close that depends on it.
    w.fake->setHandler(
        "session_get_toggle_option_sync",
        [this](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(persistent); });
  }
  // Opens the window with the terminal of its first tab open and shown
  // (painted once, so its output goes straight into the emulator).
  TerminalPage& openShown() {
    // The order matters: the page must exist before its terminal can be opened, and the view must
    // be painted once before the model reports it ready. Tests that write output or send mouse
    // events start from this state.
    open();
    opened(QStringLiteral("123_1"));
    TerminalPage* p = page->pageOf(QStringLiteral("123_1"));
    static_cast<void>(p->view().grab());
    w.run();
    EXPECT_TRUE(p->model().viewReady());
    // Replaces the keyboard state the view would read with the fixture's field, so DragReports can
    // hold Shift without a real key press.
    p->view().keyboardModifiers = [this] { return modifiers; };
    return *p;
  }
  // The input texts sent to the peer since the last clear.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("session_send_terminal_input"))
      out.push_back(c["data"].get<std::string>());
    return out;
  }
  // For checks where the bytes and their order matter but not how they were split into calls.
  std::string sentJoined() const {
    std::string out;
    for (const std::string& s : sent()) out += s;
    return out;
  }
  // The centre of a screen cell in the view's viewport.
  static QPointF cellCentre(TerminalView& v, int col, int row) {
    // Columns and rows count from 0 and the half cell moves the point away from the cell's
    // borders. Cell (9, 4) lies 9.5 cell widths and 4.5 cell heights inside the padding, and mouse
    // reports name it 10;5 because they count from 1.
    return {v.padding().left() + (col + 0.5) * v.cellWidth(),
            v.padding().top() + (row + 0.5) * v.cellHeight()};
  }
  // The button argument is the one that changed and buttons are those held after the event. A
  // press is therefore Left/Left, a drag move None/Left and a release Left/None. Delivery is
  // synchronous, so effects inside the handler are visible on return.
  static void mouse(TerminalView& v, QEvent::Type type, QPointF pos, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, v.viewport()->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(v.viewport(), &e);
  }
  // Carries an angle delta and no pixel delta, like a notched wheel: 120 is one notch, and a
  // positive value turns it away from the user.
  static void wheel(TerminalView& v, QPointF pos, int delta) {
    QWheelEvent e(pos, v.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.viewport(), &e);
  }
  // A key typed into the view (through the window's own key handling).
  static void type(TerminalView& v, int k, Qt::KeyboardModifiers m, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, k, m, text);
    // Sent to the view itself, not its viewport, because keys go to the widget with focus. The
    // call returns after the key has been handled.
    QApplication::sendEvent(&v, &e);
  }
  // A cast to a reference throws if the context holds some other clipboard, so a wrong setup fails
  // here and not in a later check.
  test::FakeClipboard& clipboard() { return dynamic_cast<test::FakeClipboard&>(w.ctx->clipboard()); }
  // The answer of the window's close button, none while it waits.
  std::optional<bool> pressClose() {
    std::optional<bool> answer;
    // The callback writes to a local of this function, so use it only where the answer arrives
    // within the run below. A close that waits for a dialog needs variables that outlive the wait,
    // as WindowCloseButton shows. A failed or empty result also comes back as no answer.
    page->handleWindowCloseButton().then([&](bridge::Outcome<std::optional<bool>> r) {
      if (r && r.value()) answer = *r.value();
    });
    w.run();
    return answer;
  }
  // A dialog button of the window, a shown one first.
  static QPushButton* button(QWidget* in, const QString& text) {
    // A hidden match is kept only as a fallback, because pages of tabs in the background can hold
    // buttons with the same text. Returns null when nothing matches.
    QPushButton* found = nullptr;
    for (QPushButton* b : in->findChildren<QPushButton*>()) {
      if (b->text() != text) continue;
      if (b->isVisible()) return b;
      found = b;
    }
    return found;
  }

  void open(const char* params = R"({"id": "123"})") {
    Json p = Json::parse(params);
    // Added here so that tests pass only the peer's parameters and cannot disagree with the
    // fixture about the window id.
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
  // Sends a method as another window would. The answer is written only on success, so after a
  // failure the variable still holds what the previous call left there.
  void call(const std::string& method, Json arg, Json* answer = nullptr) {
    page->methodHandler(method, arg, 1).then([answer](bridge::Outcome<Json> r) {
      if (answer && r) *answer = r.value();
    });
    w.run();
  }
  // Calls the page's key handler directly, and the result tells whether it consumed the key. No
  // event is dispatched, so focus plays no part.
  bool key(int k, Qt::KeyboardModifiers m) {
    QKeyEvent e(QEvent::KeyPress, k, m);
    return page->handleKeyEvent(&e);
  }
  // The peer answers "opened" for a tab's terminal.
  void opened(const QString& key) {
    // The id is taken from the tab's own arguments, so the response fits whichever tab is named.
    // The tab must exist, since its page is used without a check.
    page->pageOf(key)->model().handleTerminalResponse(
        Json{{"type", "opened"}, {"success", true}, {"terminal_id", page->pageOf(key)->args().terminalId}});
    w.run();
  }

  // Declared before page, so it is destroyed after it: the page keeps using the context and fake
  // core while it is torn down.
  test::WindowFixture w{bridge::DesktopType::terminal, kWindowId};
  std::map<std::string, std::string> localOptions;
  bool persistent = false;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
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

// Walks one window through its shortcuts. The return value of key() matters as much as the effect:
// a key that is not consumed can still reach the terminal.
TEST_F(TerminalWindowTest, FirstTabAndShortcuts) {
  open();
  ASSERT_EQ(keys(), QStringList{QStringLiteral("123_1")});
  EXPECT_EQ(page->controller().state().tabs[0].label, QStringLiteral("office #1"));
  // The new tab takes the peer of the current one and the next terminal id, and becomes the
  // selected tab.
  EXPECT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("123_1"), QStringLiteral("123_2")}));
  EXPECT_EQ(page->controller().selected(), 1);
  // An extra modifier makes it a different shortcut, so it is left alone.
  EXPECT_FALSE(key(Qt::Key_T, Qt::MetaModifier | Qt::ShiftModifier));
  EXPECT_TRUE(key(Qt::Key_Right, Qt::AltModifier));  // on the last tab: handled, no change
  EXPECT_EQ(page->controller().selected(), 1);
  // Digits count from 1 and indexes from 0, so Meta+1 selects index 0.
  EXPECT_TRUE(key(Qt::Key_1, Qt::MetaModifier));
  EXPECT_EQ(page->controller().selected(), 0);
  EXPECT_TRUE(key(Qt::Key_Left, Qt::AltModifier));
  EXPECT_EQ(page->controller().selected(), 0);
  // There are two tabs, so no fifth one exists to jump to and the key is not consumed.
  EXPECT_FALSE(key(Qt::Key_5, Qt::MetaModifier));
  // The key is consumed at once but the tab goes away asynchronously, hence the run before the
  // keys are checked.
  EXPECT_TRUE(key(Qt::Key_W, Qt::MetaModifier));
  w.run();
  EXPECT_EQ(keys(), QStringList{QStringLiteral("123_2")});
  EXPECT_FALSE(key(Qt::Key_W, Qt::MetaModifier));  // the last tab is the window's close
}

// Peer ids may contain underscores, so only the last one separates the terminal id: "a_b_3" gives
// peer "a_b" and id 3. An empty peer and a missing separator share one log message, while a suffix
// that is not a number has its own.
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

// The peer id contains an underscore on purpose, so each step here also depends on keys being
// split at the last one.
TEST_F(TerminalWindowTest, MethodsAndRestore) {
  open(R"({"id": "a_b"})");
  test_support::LogCapture capture;
  Json answer;
  call("active_session", Json("a_b"), &answer);
  EXPECT_EQ(answer, Json(true));
  // "a" is merely the beginning of the open peer's id; the comparison must be with the whole id.
  call("active_session", Json("a"), &answer);
  EXPECT_EQ(answer, Json(false));
  // Arguments travel as JSON text inside a JSON string. Text that does not parse and an id that is
  // not a string are both ignored, leaving the single tab as it was.
  call("new_terminal", Json("not json"));
  call("new_terminal", Json(R"({"id": 5})"));
  EXPECT_EQ(keys().size(), 1);
  // A different peer may share the window. The arguments are logged, so the password has to be
  // removed before that, and the capture proves it never appears.
  call("new_terminal", Json(R"({"id": "999", "password": "secret"})"));
  EXPECT_EQ(keys().size(), 2);
  EXPECT_EQ(capture.count_containing("secret"), 0u);
  EXPECT_GE(capture.count_containing("[Remote Terminal] call new_terminal with args"), 1u);
  call("no_such_method", Json());

  page->controller().jumpTo(0);
  call("restore_terminal_sessions", Json("{bad"));
  EXPECT_EQ(capture.count_containing("Error parsing JSON arguments in _restoreSessions: "), 1u);
  // Restoring needs an open tab of the same peer to start from; without one the request is logged
  // and dropped.
  call("restore_terminal_sessions", Json(R"({"peer_id": "nobody", "persistent_sessions": [4]})"));
  EXPECT_EQ(capture.count_containing("[TerminalTabPage] Skip restore: no seed tab for peer nobody"), 1u);
  // From 3, 1, 2 and "x", id 1 is already open and "x" is not a number, which leaves 2 and 3 in
  // ascending order. The first opens at once. That 999_2 also ends in 2 does not matter, because
  // the key includes the peer.
  call("restore_terminal_sessions", Json(R"({"peer_id": "a_b", "persistent_sessions": [3, 1, 2, "x"]})"));
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("a_b_1"), QStringLiteral("999_2"), QStringLiteral("a_b_2")}));
  // The next restored tab follows 300 ms after the first: 299 ms must not bring it and one more
  // must.
  w.run(299);
  EXPECT_EQ(keys().size(), 3);
  w.run(1);
  EXPECT_EQ(keys().back(), QStringLiteral("a_b_3"));
  // Ids continue above the highest one restored, here 3, so a later new tab cannot collide with a
  // restored terminal.
  EXPECT_GE(page->nextTerminalId(), 4);
}

// Closing a peer's last tab leaves a persistent terminal running there, while closing one of
// several ends it. With persistence the count stays at 1 after both closes; without it the count
// reaches 2.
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

// A peer that never confirms must not keep the window open. The tab has to be gone by 3 seconds
// and the whole operation finished by 4.
TEST_F(TerminalWindowTest, ClosingAllTabsEndsWithinFourSecondsWithASilentPeer) {
  open();
  opened(QStringLiteral("123_1"));
  // The call is recorded but its answer is held back, which is how the peer stays silent.
  w.fake->hold("session_close_terminal");
  bool done = false;
  page->closeAllTabs().then([&](bridge::Outcome<void>) { done = true; });
  w.run(3000);
  EXPECT_TRUE(keys().isEmpty());
  w.run(1000);
  EXPECT_TRUE(done);
}

// The first terminal cannot be opened until the session exists, so the tab shows a dialog and
// sends nothing. The second tab finds the session already created by the first and sends its open
// request without waiting.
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

// One gesture does two things, depending on the selection. The copied text is then used as the
// text to paste, so the second half relies on the first.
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
  // The end column is exclusive: 0 to 5 covers the five characters of "hello" in the first line.
  p->model().terminalController.setSelection({0, 0}, {0, 5});
  w.fake->clearCalls();
  // Copying also clears the selection. If it stayed, the next secondary click would copy again and
  // paste could never be reached.
  p->secondaryTap();
  w.run();
  EXPECT_EQ(w.ctx->clipboard().text(), QStringLiteral("hello"));
  EXPECT_FALSE(p->model().terminalController.hasSelection());
  EXPECT_EQ(w.fake->countOf("session_send_terminal_input"), 0u);
  p->secondaryTap();
  w.run();
  // The program has not asked for paste markers, so the text is sent bare and in a single call.
  ASSERT_EQ(w.fake->countOf("session_send_terminal_input"), 1u);
  EXPECT_EQ(w.fake->callsOf("session_send_terminal_input")[0]["data"], "hello");
}

TEST_F(TerminalWindowTest, ClipboardConsentNotice) {
  open();
  TerminalPage* p = page->pageOf(QStringLiteral("123_1"));
  opened(QStringLiteral("123_1"));
  // OSC 52 is the escape sequence with which a program asks the terminal to set the clipboard. Two
  // requests arrive in one write, and the later one replaces the earlier while the user has yet to
  // answer.
  p->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07\x1b]52;c;c2Vjb25k\x07");
  w.run();
  ASSERT_TRUE(page->notice()->isVisible());
  // Looked up by object name, because the button texts change with the kind of notice.
  auto* negative = page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardNegative"));
  auto* positive = page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardPositive"));
  EXPECT_EQ(negative->text(), QStringLiteral("Decline"));
  EXPECT_EQ(positive->text(), QStringLiteral("Enable"));
  // A double click runs one answer; the second payload is written.
  positive->click();
  positive->click();
  w.run();
  EXPECT_EQ(w.ctx->clipboard().text(), QStringLiteral("second"));
  // The consent is stored as well as applied, which is what lets the next request through without
  // a notice.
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
  // The builder hands over a widget without a parent, so the test owns it. The empty callback
  // takes the place of closing the menu.
  std::unique_ptr<QWidget> menu(page->tabMenuBuilder(QStringLiteral("123_1"), [] {}));
  auto* add = menu->findChild<QPushButton*>(QStringLiteral("terminalTabMenuNewTab"));
  ASSERT_NE(add, nullptr);
  add->click();
  w.run();
  // Opening a tab from the menu drops the waiting request without storing an answer, so the same
  // request can raise the notice again below.
  EXPECT_FALSE(page->notice()->isVisible());
  EXPECT_EQ(keys().size(), 2);
  p->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
  w.run();
  page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardNegative"))->click();
  w.run();
  EXPECT_EQ(localOptions["allow-terminal-clipboard-write"], "N");
  EXPECT_FALSE(page->notice()->isVisible());
  // Neither the dropped request nor the declined one may reach the clipboard.
  EXPECT_TRUE(w.ctx->clipboard().text().isEmpty());
  // A key that cannot be split names no peer, so the menu comes back without any button.
  std::unique_ptr<QWidget> bad(page->tabMenuBuilder(QStringLiteral("nounderscore"), [] {}));
  EXPECT_EQ(bad->findChild<QPushButton*>(), nullptr);
}

// Drags with the primary button while the program tracks the mouse.
TEST_F(TerminalWindowTest, DragReports) {
  // In SGR reports the numbers are button, column and row, ending in M for a press or motion and m
  // for a release. Cell (9, 4) becomes 10;5.
  const std::string sgrPress = "\x1b[<0;10;5M";
  // Motion adds 32 to the button number and Shift adds 4, so a drag with Shift is 36. The older
  // format sends each number plus 32 as one character: column 10 is "*", row 5 is "%", a left
  // press is a space, motion is "@" and a release, button 3, is "#". That format cannot say which
  // button was released.
  struct Case {
    const char* name;
    const char* modes;
    Qt::KeyboardModifiers held;
    int moves;
    const char* afterFirstMove;  // written into the terminal mid-drag
    std::vector<std::string> expected;
  } cases[] = {
      {"any-event sgr, three moves in one cell",
       "\x1b[?1003;1006h",
       Qt::NoModifier,
       3,
       nullptr,
       {sgrPress, "\x1b[<32;10;5M", "\x1b[<32;10;5M", "\x1b[<32;10;5M", "\x1b[<0;10;5m"}},
      {"sgr with shift held",
       "\x1b[?1003;1006h",
       Qt::ShiftModifier,
       1,
       nullptr,
       {"\x1b[<4;10;5M", "\x1b[<36;10;5M", "\x1b[<4;10;5m"}},
      {"button-event normal: release is button 3",
       "\x1b[?1002h",
       Qt::NoModifier,
       1,
       nullptr,
       {"\x1b[M *%", "\x1b[M@*%", "\x1b[M#*%"}},
      {"press and release only (1000): no motion",
       "\x1b[?1000h",
       Qt::NoModifier,
       2,
       nullptr,
       {"\x1b[M *%", "\x1b[M#*%"}},
      {"tracking left mid-drag: no more reports, no release",
       "\x1b[?1003;1006h",
       Qt::NoModifier,
       3,
       "\x1b[?1003l",
       {sgrPress, "\x1b[<32;10;5M"}},
  };
  TerminalPage& p = openShown();
  TerminalView& v = p.view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ESC c resets the terminal, so modes and mouse state of the previous case do not leak into
    // this one. The literal is split because c is a hexadecimal digit and would otherwise become
    // part of the \x1b escape.
    p.model().terminal.writeBytes(QByteArray("\x1b"
                                             "c") +
                                  c.modes);
    w.run();
    modifiers = c.held;
    w.fake->clearCalls();
    const QPointF at = cellCentre(v, 9, 4);
    mouse(v, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < c.moves; ++i) {
      // Each move goes to a slightly different pixel of the same cell. Any-event tracking still
      // reports each of them, which the first case counts.
      mouse(v, QEvent::MouseMove, at + QPointF(i % 2 ? -1 : 1, 1), Qt::NoButton, Qt::LeftButton);
      w.run();
      // The program turns tracking off after one motion report, so the remaining moves and the
      // release must stay silent.
      if (i == 0 && c.afterFirstMove) {
        p.model().terminal.writeBytes(c.afterFirstMove);
        w.run();
      }
    }
    mouse(v, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    w.run();
    EXPECT_EQ(sent(), c.expected);
    // A drag reported to the program must not select text too, and whatever was suspended during
    // it must be released, even when tracking ended before the button did.
    EXPECT_FALSE(p.model().terminalController.hasSelection());
    EXPECT_FALSE(p.model().terminalController.pointerInputSuspended());
  }
}

// Covers the two cases in which the wheel belongs to the program and not to the scroll bar.
TEST_F(TerminalWindowTest, WheelReportsAtThePointerAndArrowsInTheAlternateScreen) {
  TerminalPage& p = openShown();
  TerminalView& v = p.view();
  p.model().terminal.writeBytes("\x1b[?1000;1006h");
  w.run();
  w.fake->clearCalls();
  // With tracking on, wheel up is button 64, reported at the cell under the pointer.
  wheel(v, cellCentre(v, 9, 4), 120);
  w.run();
  EXPECT_EQ(sent(), std::vector<std::string>{"\x1b[<64;10;5M"});

  // No tracking, alternate screen: the wheel becomes arrow keys and the
  // view does not scroll.
  p.model().terminal.writeBytes(
      "\x1b"
      "c");
  // Fills the history first. Without lines to scroll back to, the check that the view stays still
  // would prove nothing.
  for (int i = 0; i < 100; ++i) p.model().terminal.writeBytes("line\r\n");
  p.model().terminal.writeBytes("\x1b[?1049h");
  w.run(20);
  w.fake->clearCalls();
  const int before = v.verticalScrollBar()->value();
  wheel(v, cellCentre(v, 1, 1), 120);
  w.run(20);
  std::string arrows;
  // One notch yields as many Up keys as the platform's scroll setting; with a setting of 3, that
  // is three sequences.
  for (int i = 0; i < QApplication::wheelScrollLines(); ++i) arrows += "\x1b[A";
  EXPECT_EQ(sentJoined(), arrows);
  EXPECT_EQ(v.verticalScrollBar()->value(), before);
  EXPECT_EQ(v.topLine(), 0);
}

// Records the virtual times at which a widget is painted.
class PaintTimes final : public QObject {
 public:
  explicit PaintTimes(const Clock& clock) : clock_(clock) {}
  // Returns false so the paint still reaches the viewport; the filter observes and changes
  // nothing.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) times.push_back(clock_.monotonicMs());
    return false;
  }
  std::vector<int64_t> times;

 private:
  // Held by reference, so the clock must outlive this object.
  const Clock& clock_;
};

// Output arriving every millisecond repaints the view at most every 16 ms,
// also when output lands between the repaint being asked for and made, and
// the last output is painted once it stops.
TEST_F(TerminalWindowTest, OutputRepaintsAtMostEvery16Ms) {
  TerminalPage& p = openShown();
  TerminalView& v = p.view();
  // Lets repaints left over from opening finish, so they are not counted.
  w.run(100);
  PaintTimes paints(*w.clock);
  v.viewport()->installEventFilter(&paints);
  // The platform's frame, every millisecond: what the view asked for is
  // painted then.
  QWindow* window = v.window()->windowHandle();
  ASSERT_NE(window, nullptr);
  QCoreApplication::processEvents();  // the platform's expose of the shown page
  ASSERT_TRUE(window->isExposed());
  const auto frame = [&] {
    // An UpdateRequest makes Qt paint the regions marked dirty immediately, without depending on
    // the platform's own timing.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
  };
  for (int ms = 0; ms < 400; ++ms) {
    // Time moves on, then output lands, then the queued work runs. This puts output between a
    // repaint falling due and being carried out.
    w.clock->advance(1);
    p.model().terminal.writeBytes(QByteArray::number(ms) + "\r\n");
    w.run();
    frame();
  }
  // No output here: the last lines must still be painted although nothing new arrives to trigger
  // it.
  for (int ms = 0; ms < 40; ++ms) {
    w.run(1);
    frame();
  }
  v.viewport()->removeEventFilter(&paints);
  // Guards against the opposite error, a view that hardly paints. Allowing 17 ms per paint, 400 ms
  // must give at least 23.
  ASSERT_GE(paints.times.size(), 400u / 17);
  for (size_t i = 1; i < paints.times.size(); ++i) {
    EXPECT_GE(paints.times[i] - paints.times[i - 1], TerminalView::kRepaintIntervalMs)
        << "paint " << i << " at " << paints.times[i];
  }
  // The quiet phase lasted 40 ms, so the last paint must not be older than the last output.
  EXPECT_GE(paints.times.back(), w.clock->monotonicMs() - 40);
  EXPECT_EQ(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
}

TEST_F(TerminalWindowTest, SelectionAutoScrollsOnVirtualTime) {
  TerminalPage& p = openShown();
  TerminalView& v = p.view();
  // More lines than the view can show, giving the selection a history to scroll through.
  for (int i = 0; i < 100; ++i)
    p.model().terminal.writeBytes(QByteArray("line ") + QByteArray::number(i) + "\r\n");
  w.run(20);
  QScrollBar* bar = v.verticalScrollBar();
  const int bottom = bar->value();
  ASSERT_GT(bottom, 10);
  ASSERT_EQ(bottom, bar->maximum());
  const QPointF above(2, -5);
  const QPointF inside = cellCentre(v, 3, 3);
  const QPointF below(20, v.viewport()->height() + 5);

  // Below the view at the end of the output: nothing scrolls.
  mouse(v, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
  mouse(v, QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
  w.run(200);
  EXPECT_EQ(bar->value(), bottom);

  // Above: one line at once, then one every 50 ms.
  mouse(v, QEvent::MouseMove, above, Qt::NoButton, Qt::LeftButton);
  // Checked without running anything: the first step happens inside the move event itself, and the
  // timer makes the ones after it.
  EXPECT_EQ(bar->value(), bottom - 1);
  w.run(49);
  EXPECT_EQ(bar->value(), bottom - 1);
  w.run(1);
  EXPECT_EQ(bar->value(), bottom - 2);
  // Back inside: it stops.
  mouse(v, QEvent::MouseMove, inside, Qt::NoButton, Qt::LeftButton);
  w.run(200);
  EXPECT_EQ(bar->value(), bottom - 2);
  // Above again, to the top of the history, the selection following.
  mouse(v, QEvent::MouseMove, above, Qt::NoButton, Qt::LeftButton);
  // More than enough time, since bottom - 2 lines remain and the first goes at once. The surplus
  // shows that scrolling stops at 0.
  w.run(50 * bottom);
  EXPECT_EQ(bar->value(), 0);
  mouse(v, QEvent::MouseButtonRelease, above, Qt::LeftButton, Qt::NoButton);
  w.run();
  ASSERT_TRUE(p.model().terminalController.hasSelection());
  EXPECT_EQ(p.model().terminalController.selection()->start().line, p.model().terminal.firstLineNumber());
  EXPECT_TRUE(v.selectedText().startsWith(QStringLiteral("line 0\n")));
  // Without mouse tracking, a drag is a local selection and the peer hears nothing of it.
  EXPECT_TRUE(sent().empty());

  // A switch to the alternate screen ends the drag: no more scrolling
  // once the program is back.
  bar->setValue(bar->maximum());
  mouse(v, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
  mouse(v, QEvent::MouseMove, above, Qt::NoButton, Qt::LeftButton);
  const int scrolled = bar->value();
  EXPECT_EQ(scrolled, bar->maximum() - 1);
  p.model().terminal.writeBytes("\x1b[?1049h");
  w.run(20);
  p.model().terminal.writeBytes("\x1b[?1049l");
  w.run(20);
  // The position after the switch is taken as it is; what counts is that four more scroll
  // intervals leave it unchanged, although the button is still held.
  const int back = bar->value();
  w.run(200);
  EXPECT_EQ(bar->value(), back);
  mouse(v, QEvent::MouseButtonRelease, above, Qt::LeftButton, Qt::NoButton);
}

// The view handles these keys itself. The text passed with each key would be sent to the peer if a
// shortcut fell through, so sent() reveals it.
TEST_F(TerminalWindowTest, MetaShortcutsCopyPasteAndSelectAll) {
  TerminalPage& p = openShown();
  TerminalView& v = p.view();
  p.model().handleTerminalResponse(Json{{"type", "data"}, {"terminal_id", 1}, {"data", "aGVsbG8="}});
  w.run(20);
  w.fake->clearCalls();
  // Meta+C without a selection copies nothing; other Meta keys reach no one.
  type(v, Qt::Key_C, Qt::MetaModifier, QStringLiteral("c"));
  type(v, Qt::Key_X, Qt::MetaModifier, QStringLiteral("x"));
  w.run();
  EXPECT_TRUE(clipboard().writes.isEmpty());
  type(v, Qt::Key_A, Qt::MetaModifier, QStringLiteral("a"));
  EXPECT_TRUE(p.model().terminalController.hasSelection());
  type(v, Qt::Key_C, Qt::MetaModifier, QStringLiteral("c"));
  ASSERT_EQ(clipboard().writes.size(), 1);
  // Only the beginning is compared, because selecting everything may take in more than the one
  // line of output.
  EXPECT_TRUE(clipboard().writes[0].startsWith(QStringLiteral("hello")));
  EXPECT_TRUE(sent().empty());
  // Meta+V: the paste markers go before the text is framed.
  p.model().terminal.writeBytes("\x1b[?2004h");
  w.run();
  // The clipboard text contains the marker that ends a paste. Left in, it would close the paste
  // early and the program would take "b" as typed. It is removed before the text is wrapped, which
  // gives "ab" between one pair of markers.
  clipboard().setText(QStringLiteral("a\x1b[201~b"));
  type(v, Qt::Key_V, Qt::MetaModifier, QStringLiteral("v"));
  w.run();
  EXPECT_EQ(sent(), std::vector<std::string>{"\x1b[200~ab\x1b[201~"});
  // Without Meta the same key is typed.
  w.fake->clearCalls();
  type(v, Qt::Key_V, Qt::NoModifier, QStringLiteral("v"));
  w.run();
  EXPECT_EQ(sent(), std::vector<std::string>{"v"});
}

TEST_F(TerminalWindowTest, WindowCloseButton) {
  auto dialogs = std::make_shared<AuditDialogs>();
  // Registered before the window opens, so the page finds this object when it asks for the
  // settings dialogs.
  w.ctx->registry().put<SettingsDialogs>(QString(), dialogs);
  // One tab whose audit note is cancelled: the window stays.
  open();
  dialogs->cancel = true;
  // False means the window stays open, true that it may close, and no value that the question is
  // still pending.
  EXPECT_EQ(pressClose(), std::optional<bool>(false));
  EXPECT_EQ(keys().size(), 1);
  EXPECT_EQ(dialogs->calls, std::vector<std::string>{"audit 123_1"});
  dialogs->cancel = false;
  // Three tabs, confirmation unset: it asks; Cancel leaves every tab.
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  w.run();
  page->pageOf(QStringLiteral("123_1"))->ffi()->dialogManager().dismissAll();  // "Connecting..."
  w.run();
  // These live in the test body because the callback runs only after Cancel is clicked, well after
  // the first run has returned.
  std::optional<bool> answer;
  bool done = false;
  page->handleWindowCloseButton().then([&](bridge::Outcome<std::optional<bool>> r) {
    done = true;
    if (r && r.value()) answer = *r.value();
  });
  w.run();
  EXPECT_FALSE(done);
  auto* confirm = page->findChild<QWidget*>(QStringLiteral("closeConfirmDialog"));
  ASSERT_NE(confirm, nullptr);
  QPushButton* cancel = button(confirm, QStringLiteral("Cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  w.run();
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(keys().size(), 3);
  // With "N" it closes at once.
  localOptions["enable-confirm-closing-tabs"] = "N";
  EXPECT_EQ(pressClose(), std::optional<bool>(true));
  EXPECT_TRUE(keys().isEmpty());
  // Still the single entry from the first close: with several tabs, no audit note is requested,
  // neither when asked to confirm nor when closing at once.
  EXPECT_EQ(dialogs->calls.size(), 1u);
}

// Cancelling before the session is up gives up the whole window: the second tab goes as well, and
// the facility is asked to close this window.
TEST_F(TerminalWindowTest, CancellingConnectingClosesTheWindow) {
  open();
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  w.run();
  auto* loading = page->findChild<QWidget*>(QStringLiteral("loadingContent"));
  ASSERT_NE(loading, nullptr);
  QPushButton* cancel = button(loading, QStringLiteral("Cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  w.run();
  EXPECT_TRUE(keys().isEmpty());
  EXPECT_EQ(w.facility.closedIds, std::vector<int>{kWindowId});
}

TEST_F(TerminalWindowTest, RebuildAndOnDestroy) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    persistent = keep;
    open();
    ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
    opened(QStringLiteral("123_1"));
    opened(QStringLiteral("123_2"));
    // The window's root keeps its page across a rebuild.
    RefreshWrapper root(
        *w.ctx, [](RefreshWrapper& parent) { return parent.content() ? parent.content() : new QWidget(); },
        true);
    test_support::LogCapture capture;
    call("rebuild", Json());
    // The line names the window id, and a count of one shows that the rebuild ran once for one
    // request.
    EXPECT_EQ(capture.count_containing("=====Global State Rebuild (win-7)====="), 1u);
    EXPECT_EQ(keys().size(), 2);
    w.fake->clearCalls();
    call("onDestroy", Json());
    // Emptied, persistent terminals kept, the window itself left open.
    EXPECT_TRUE(keys().isEmpty());
    // Unlike closing tabs one by one, where the first of two is ended even when persistent,
    // tearing down the window spares both persistent terminals: 0 calls with persistence, 2
    // without.
    EXPECT_EQ(w.fake->countOf("session_close_terminal"), keep ? 0u : 2u);
    EXPECT_TRUE(w.facility.closedIds.empty());
    page.reset();
    w.run();
  }
}

// The consent notice's cases not covered above.
TEST_F(TerminalWindowTest, NoNoticeWhereThePermissionCannotBeConfigured) {
  // Either answer alone is enough to make the permission unchangeable. Asking would then be
  // pointless, so the request is dropped without a notice and without a write.
  for (const char* op : {"is_disable_settings", "main_is_option_fixed"}) {
    SCOPED_TRACE(op);
    w.fake->setHandler(op,
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(true); });
    test::FakeClipboard& board = clipboard();
    board.writes.clear();
    TerminalPage& p = openShown();
    p.model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
    w.run();
    EXPECT_FALSE(page->notice()->isVisible());
    EXPECT_TRUE(board.writes.isEmpty());
    page.reset();
    w.run();
    // The fake core outlives the page, so the answer is turned back to false; otherwise the second
    // round would test both conditions together.
    w.fake->setHandler(op,
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(false); });
  }
}

// The window has one notice for all its tabs, so it has to remember which tab asked last and whose
// text it would write.
TEST_F(TerminalWindowTest, NoticeFollowsTheLatestTabAndClosesWithItsTab) {
  open();
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  w.run();
  for (const char* k : {"123_1", "123_2", "123_3"}) opened(QString::fromLatin1(k));
  page->pageOf(QStringLiteral("123_1"))->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");  // "first"
  page->pageOf(QStringLiteral("123_2"))->model().terminal.writeBytes("\x1b]52;c;c2Vjb25k\x07");  // "second"
  w.run();
  ASSERT_TRUE(page->notice()->isVisible());
  ASSERT_TRUE(page->noticeCoordinator().request());
  // The request of 123_2 has replaced that of 123_1 entirely. When 123_2 closes, the earlier one
  // does not come back.
  EXPECT_EQ(page->noticeCoordinator().request()->source.tabKey, QStringLiteral("123_2"));
  // Closing another tab leaves it; closing the asking tab closes it.
  page->closeTab(QStringLiteral("123_3")).then([](bridge::Outcome<void>) {});
  w.run();
  EXPECT_TRUE(page->notice()->isVisible());
  page->closeTab(QStringLiteral("123_2")).then([](bridge::Outcome<void>) {});
  w.run();
  EXPECT_FALSE(page->notice()->isVisible());
  EXPECT_FALSE(page->noticeCoordinator().request());
  EXPECT_TRUE(clipboard().writes.isEmpty());
  // Tab B's write while A's notice shows: "Enable" writes B's payload.
  ASSERT_TRUE(key(Qt::Key_T, Qt::MetaModifier));
  w.run();
  // Ids of closed tabs are not reused: after 123_2 and 123_3 are gone, the new tab is 123_4.
  opened(QStringLiteral("123_4"));
  page->pageOf(QStringLiteral("123_1"))->model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
  w.run();
  page->pageOf(QStringLiteral("123_4"))->model().terminal.writeBytes("\x1b]52;c;c2Vjb25k\x07");
  w.run();
  page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardPositive"))->click();
  w.run();
  EXPECT_EQ(clipboard().writes, QStringList{QStringLiteral("second")});
  EXPECT_FALSE(page->notice()->isVisible());
}

// If an answer cannot be carried out, the notice must not vanish as though it had been: it stays
// with its button enabled, and nothing is stored.
TEST_F(TerminalWindowTest, NoticeStaysWhenTheAnswerCannotBeCarriedOut) {
  struct Case {
    const char* name;
    bool permissionOff;
    bool failStore;
    bool positive;
  } cases[] = {
      {"peer clipboard permission turned off, Enable", true, false, true},
      {"storing N fails, Decline", false, true, false},
      {"storing Y fails, Enable", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake core and clipboard are shared by the cases, so both are emptied first; a stored
    // answer would suppress the notice.
    localOptions.clear();
    clipboard().writes.clear();
    TerminalPage& p = openShown();
    p.model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
    w.run();
    ASSERT_TRUE(page->notice()->isVisible());
    if (c.permissionOff) {
      auto& model = *p.ffi()->ffiModel;
      // The permission map may not exist yet, so it is created before the peer's refusal is
      // entered.
      if (!model.permissions) model.permissions = std::make_shared<std::map<QString, bool>>();
      (*model.permissions)[QStringLiteral("clipboard")] = false;
    }
    if (c.failStore) {
      w.fake->setHandler("main_set_local_option", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
        return bridge::BridgeError::bridge(QStringLiteral("io"), QStringLiteral("disk full"));
      });
    }
    auto* b =
        page->notice()->findChild<QPushButton*>(c.positive ? QStringLiteral("terminalClipboardPositive")
                                                           : QStringLiteral("terminalClipboardNegative"));
    b->click();
    w.run();
    EXPECT_TRUE(page->notice()->isVisible());
    EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(localOptions["allow-terminal-clipboard-write"].empty());
    // The clipboard is checked where no write may happen: without the peer's permission or after
    // Decline. Enable with a failing store is left out.
    if (c.permissionOff || !c.positive) {
      EXPECT_TRUE(clipboard().writes.isEmpty());
    }
    page.reset();
    w.run();
    // Puts the working handler back, as the failing one would otherwise stay for the next case.
    w.fake->setHandler("main_set_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      localOptions[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return bridge::FakeJson();
    });
  }
}

// Here consent exists but the clipboard itself refuses the text. The notice then offers a retry
// instead of asking for permission, hence the different button labels.
TEST_F(TerminalWindowTest, AllowedWriteTheClipboardRefusedIsOfferedOnce) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy);
    localOptions["allow-terminal-clipboard-write"] = "Y";
    clipboard().writes.clear();
    TerminalPage& p = openShown();
    // Refusal lasts just long enough for the automatic write to fail. It is lifted before the
    // click, so that Copy can succeed.
    clipboard().failing = true;
    p.model().terminal.writeBytes("\x1b]52;c;Zmlyc3Q=\x07");
    w.run();
    clipboard().failing = false;
    ASSERT_TRUE(page->notice()->isVisible());
    auto* negative = page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardNegative"));
    auto* positive = page->notice()->findChild<QPushButton*>(QStringLiteral("terminalClipboardPositive"));
    EXPECT_EQ(negative->text(), QStringLiteral("Dismiss"));
    EXPECT_EQ(positive->text(), QStringLiteral("Copy to clipboard"));
    (copy ? positive : negative)->click();
    w.run();
    EXPECT_FALSE(page->notice()->isVisible());
    EXPECT_EQ(clipboard().writes, copy ? QStringList{QStringLiteral("first")} : QStringList{});
    // Neither button touches the stored permission; Dismiss discards this one text and does not
    // withdraw consent.
    EXPECT_EQ(localOptions["allow-terminal-clipboard-write"], "Y");
    page.reset();
    w.run();
  }
}

}  // namespace
}  // namespace ui
