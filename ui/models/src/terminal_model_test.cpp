// The terminal model over the fake core and virtual time: shared
// connections, opening, held output and input, the event readers, replayed
// output and closing.
#include "ui/models/terminal_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include "bridge/fake_bridge.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/session_window_ops.hpp"

namespace ui {
namespace {

// A terminal window (ID 3) over the fake core.
struct TerminalWindow {
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
  // Declared last because its initialiser reads fake, clock and clipboard, and members are built
  // in declaration order. The same virtual clock fills the first two service slots, so a test has
  // one time to advance.
  std::unique_ptr<WindowContext> ctx = std::make_unique<WindowContext>(
      bridge::WindowContext::Options{
          bridge::DesktopType::terminal, 3, {}, std::make_shared<bridge::FakeHostChannel>(), fake},
      WindowContext::Services{clock, clock, clipboard, nullptr, nullptr, nullptr});
};

// Each call that returns a future returns one that is already resolved, so the model under test
// never waits on a window. Calls to invokeWindowMethod are recorded, because a test checks their
// exact text.
class RecordingWindowOps final : public SessionWindowOps {
 public:
  bridge::Future<void> openMonitorInTheSameTab(int, const bridge::SessionId&, const QString&,
                                               const PeerDisplays&, SessionDisplayHooks&,
                                               SameTabOptions) override {
    return bridge::Future<void>::ready({});
  }
  void openMonitorInNewTabOrWindow(int, const QString&, const PeerDisplays&, std::optional<QRectF>) override {
  }
  bridge::Future<std::vector<QRectF>> screenRects() override {
    return bridge::Future<std::vector<QRectF>>::ready(std::vector<QRectF>{});
  }
  bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> sessionRefreshVideo(const bridge::SessionId&, const PeerDisplays&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<Json> invokeWindowMethod(int windowId, const std::string& method, const Json& arg) override {
    // Joins window ID, method and argument with spaces. The argument must be a JSON string, here
    // the payload already serialised: get<std::string>() throws on an object.
    calls.push_back(std::to_string(windowId) + " " + method + " " + arg.get<std::string>());
    return bridge::Future<Json>::ready(Json());
  }
  std::vector<std::string> calls;
};

// Builds an event addressed to terminal 1 unless told otherwise, the ID the fixture's model has.
// The extra members are copied in last, so one with the same key replaces the default.
Json event(const char* type, Json extra = Json::object(), int terminalId = 1) {
  Json e = {{"name", "terminal_response"}, {"type", type}, {"terminal_id", terminalId}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// Base64 lets bytes that are not valid UTF-8, such as half a character, travel inside a JSON
// string.
Json data(const QByteArray& bytes) { return event("data", {{"data", bytes.toBase64().toStdString()}}); }

class TerminalModelTest : public ::testing::Test {
 protected:
  TerminalModelTest() {
    // Registered before the model is built, so the window calls it makes land in ops. The default
    // member initialisers have already run, so ops is not null here.
    w.ctx->registry().putPermanent<SessionWindowOps>(QString(), ops);
    // This takes the first count on the connection to "peer", which is why the sharing test starts
    // at 1.
    ffi = manager().getConnection(QStringLiteral("peer"));
    model = std::make_unique<TerminalModel>(*ffi, 1);
    ffi->registerTerminalModel(1, *model);
  }
  TerminalConnectionManager& manager() { return TerminalConnectionManager::of(*w.ctx); }
  void drain() { test::drain(); }
  // Moves virtual time and then drains, so work that falls due has run before the next
  // expectation.
  void after(int64_t ms) {
    w.clock->advance(ms);
    drain();
  }
  // A view that paints at once and has a size.
  void showView() {
    // Running the callback at once stands in for a painted frame. Until a scheduler is set the
    // view is not ready and output stays held, which the held output test relies on.
    model->setFrameScheduler([](std::function<void()> fn) { fn(); });
    model->terminal.resize(80, 24, 8, 16);
    drain();
  }
  // Takes its argument by value because it adds to it. Success is forced to true, so a test of a
  // failed opening must send the event itself.
  void open(Json extra = Json::object()) {
    extra["success"] = true;
    model->handleTerminalResponse(event("opened", extra));
    drain();
  }
  // Returns the data of all inputs sent since the start of the test, in order, so callers compare
  // the whole list, its size or its last entry.
  std::vector<std::string> sentInput() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("session_send_terminal_input"))
      out.push_back(c["data"].get<std::string>());
    return out;
  }
  QString screen() {
    drain();
    return model->terminal.screenText();
  }

  // Members are destroyed in reverse order: the model goes before the connection it was built on,
  // and both go before the window context.
  TerminalWindow w;
  std::shared_ptr<RecordingWindowOps> ops = std::make_shared<RecordingWindowOps>();
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<TerminalModel> model;
};

TEST_F(TerminalModelTest, ConnectionsAreSharedCountedAndReplacedWhenClosed) {
  TerminalConnectionManager& m = manager();
  EXPECT_EQ(m.getTerminalCount(QStringLiteral("peer")), 1);
  EXPECT_EQ(m.getConnection(QStringLiteral("peer")), ffi);
  // The count is 2 because the getConnection call inside the expectation above took a second one.
  // Two releases are therefore needed before the session closes.
  EXPECT_EQ(m.getTerminalCount(QStringLiteral("peer")), 2);
  EXPECT_EQ(ffi->connType, bridge::ConnType::terminal);
  EXPECT_EQ(w.ctx->registry().share<FFI>(QStringLiteral("terminal_peer")), ffi);
  m.releaseConnection(QStringLiteral("peer"));
  EXPECT_EQ(m.getTerminalCount(QStringLiteral("peer")), 1);
  EXPECT_TRUE(m.hasConnection(QStringLiteral("peer")));
  m.releaseConnection(QStringLiteral("peer"));
  drain();
  EXPECT_EQ(m.getTerminalCount(QStringLiteral("peer")), 0);
  EXPECT_FALSE(m.getExistingConnection(QStringLiteral("peer")));
  EXPECT_FALSE(w.ctx->registry().isRegistered<FFI>(QStringLiteral("terminal_peer")));
  EXPECT_TRUE(ffi->closed);
  EXPECT_TRUE(model->disposed());  // closing the session disposed its models
  EXPECT_EQ(w.fake->countOf("session_close"), 1u);

  auto other = m.getConnection(QStringLiteral("other"));
  // Marks the connection closed without releasing it, so its entry still has a count. The next
  // getConnection must give a new object and start again at 1, not go on to 2.
  other->closed = true;
  EXPECT_FALSE(m.hasConnection(QStringLiteral("other")));
  auto fresh = m.getConnection(QStringLiteral("other"));
  EXPECT_NE(fresh, other);
  EXPECT_EQ(m.getTerminalCount(QStringLiteral("other")), 1);
}

TEST_F(TerminalModelTest, OpensWithTheEmulatorSizeOrTheDefaults) {
  model->terminal.resize(0, 0);
  model->openTerminal().then([](bridge::Outcome<void>) {});
  drain();
  auto calls = w.fake->callsOf("session_open_terminal");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["rows"], 24);
  EXPECT_EQ(calls[0]["cols"], 80);
  EXPECT_EQ(calls[0]["terminalId"], 1);
  EXPECT_EQ(calls[0]["sessionId"], ffi->sessionId.toText().toStdString());
  // Open only once unless forced.
  open();
  // The fake core has seen one open call so far. Just one of these two requests may reach it, so
  // the total is 2 and not 3.
  model->openTerminal().then([](bridge::Outcome<void>) {});
  model->onReady().then([](bridge::Outcome<void>) {});
  drain();
  EXPECT_EQ(w.fake->countOf("session_open_terminal"), 2u);
}

TEST_F(TerminalModelTest, OpenTimeoutWritesTheConnectionTimeout) {
  showView();
  // The held call gets no answer, so the time limit alone can end the wait. Steps of 4999 ms and 1
  // ms pin it to exactly 5000 ms.
  w.fake->hold("session_open_terminal");
  model->openTerminal().then([](bridge::Outcome<void>) {});
  after(4999);
  EXPECT_FALSE(screen().contains(QStringLiteral("Failed")));
  after(1);
  EXPECT_TRUE(screen().startsWith(QStringLiteral("Failed to open terminal: Connection timeout")));
  EXPECT_FALSE(model->terminalOpened());
}

TEST_F(TerminalModelTest, EventMemberReaders) {
  struct Case {
    const char* name;
    Json value;  // null: member missing
    int expected;
    // Text expected in the log once. Null skips the check; it does not demand an empty log.
    const char* line;
  } cases[] = {
      {"integer", 7, 7, nullptr},
      {"text", "7", 7, nullptr},
      {"missing", nullptr, 0, "Event does not contain terminal_id"},
      {"not a number", "x7", 0, "Failed to parse terminal_id as integer: x7. Expected a numeric string."},
      {"outside int32", 4294967296LL, 0, "Failed to parse terminal_id as integer"},
      {"text outside int32", "4294967296", 0, "Failed to parse terminal_id as integer"},
      {"bool", true, 0, "Unexpected terminal_id type: boolean, value: true. Expected int or String."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the count of 1 from including lines of earlier cases.
    test_support::LogCapture capture;
    Json e = Json::object();
    if (!c.value.is_null()) e["terminal_id"] = c.value;
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(e), c.expected);
    // The returned value alone cannot prove a rejection: 4294967296 cut to 32 bits is also 0. The
    // log line tells the two apart.
    if (c.line) {
      EXPECT_EQ(capture.count_containing(std::string("[TerminalModel] ") + c.line), 1u);
    }
  }
  // The text "True" counts as success, while the number 1 and a missing member do not. An exit
  // code may also arrive as text.
  EXPECT_TRUE(TerminalModel::getSuccessFromEvt(Json{{"success", "True"}}));
  EXPECT_FALSE(TerminalModel::getSuccessFromEvt(Json{{"success", 1}}));
  EXPECT_FALSE(TerminalModel::getSuccessFromEvt(Json::object()));
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt(Json{{"exit_code", "3"}}), 3);
}

TEST_F(TerminalModelTest, AnotherTerminalsEventIsIgnored) {
  test_support::LogCapture capture;
  model->handleTerminalResponse(event("opened", {{"success", true}}, 2));
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_EQ(capture.count_containing("[TerminalModel] Ignoring event for terminal 2 (not mine)"), 1u);
}

TEST_F(TerminalModelTest, OutputBeforeTheViewIsReadyIsHeldUpTo8192Units) {
  QByteArray big;
  // One event of 10000 units is over the limit by itself, so it is cut to 8192.
  for (int i = 0; i < 10000; ++i) big += static_cast<char>('a' + i % 26);
  model->handleTerminalResponse(data(big));
  EXPECT_EQ(model->bufferedOutputLength(), 8192);
  // Each block of 5000 pushes out what was held before it, since 8192 + 5000 and 5000 + 5000 both
  // exceed 8192. The last block, all "z", is left whole, so no "y" may reach the screen.
  for (int i = 0; i < 3; ++i)
    model->handleTerminalResponse(data(QByteArray(5000, static_cast<char>('x' + i))));
  EXPECT_EQ(model->bufferedOutputLength(), 5000);
  open();  // the view has no frames yet: still held
  EXPECT_FALSE(model->viewReady());
  showView();
  EXPECT_TRUE(model->viewReady());
  EXPECT_EQ(model->bufferedOutputLength(), 0);
  EXPECT_TRUE(screen().contains(QStringLiteral("zzzz")));
  EXPECT_FALSE(screen().contains(QStringLiteral("yyyy")));
}

TEST_F(TerminalModelTest, InputBeforeOpenedIsSentInOrderAfterItAndNewInputQueuesBehind) {
  test_support::LogCapture capture;
  model->terminal.sendInput(QStringLiteral("a"));
  model->terminal.keyChar(U'b');
  EXPECT_EQ(capture.count_containing("[TerminalModel] Terminal not opened yet, buffering input"), 2u);
  EXPECT_EQ(w.fake->countOf("session_send_terminal_input"), 0u);
  // Holding the sends keeps "a" under way, which shows that "b" waits for its answer instead of
  // following at once.
  w.fake->hold("session_send_terminal_input");
  open();
  EXPECT_EQ(sentInput(), (std::vector<std::string>{"a"}));
  model->terminal.sendInput(QStringLiteral("c"));  // typed while "a" is on its way
  w.fake->release();
  drain();
  // A second release is needed because "b" goes out after "a" is answered. "c" was typed when the
  // terminal was already open, yet must not overtake "b".
  w.fake->release();
  drain();
  EXPECT_EQ(sentInput(), (std::vector<std::string>{"a", "b", "c"}));
  model->terminal.sendInput(QStringLiteral("d"));
  drain();
  EXPECT_EQ(sentInput().back(), "d");
}

TEST_F(TerminalModelTest, OpenedAndClosedAndErrorTexts) {
  showView();
  // The event has no success member, which counts as a failure, so the message is shown and the
  // terminal stays closed.
  model->handleTerminalResponse(event("opened", {{"message", "no shell"}}));
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_TRUE(screen().startsWith(QStringLiteral("Failed to open terminal: no shell")));
  model->handleTerminalResponse(event("opened", {{"success", "True"}}));
  EXPECT_TRUE(model->terminalOpened());
  // The space and the exclamation mark are outside the Base64 alphabet, so this data is shown as
  // the plain text it is.
  model->handleTerminalResponse(event("data", {{"data", "plain text!"}}));
  EXPECT_TRUE(screen().contains(QStringLiteral("plain text!")));
  model->handleTerminalResponse(event("error"));
  EXPECT_TRUE(screen().contains(QStringLiteral("Terminal error: Unknown error")));
  EXPECT_TRUE(model->terminalOpened());
  int closed = 0;
  model->onTerminalClosed = [&] { ++closed; };
  // With no exit_code in the event, the text reports 0.
  model->handleTerminalResponse(event("closed"));
  EXPECT_TRUE(screen().contains(QStringLiteral("Terminal closed with exit code: 0")));
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_EQ(closed, 1);
}

TEST_F(TerminalModelTest, BadDataWritesNothing) {
  showView();
  test_support::LogCapture capture;
  // 256 does not fit in a byte, and "i" in the next event is not a number. Both arrays start with
  // a valid 104, "h", which must not be shown either: a bad element rejects the whole event.
  model->handleTerminalResponse(event("data", {{"data", Json::array({104, 256})}}));
  model->handleTerminalResponse(event("data", {{"data", Json::array({104, "i"})}}));
  model->handleTerminalResponse(event("data", {{"data", 5}}));
  EXPECT_EQ(capture.count_containing("[TerminalModel] Failed to process terminal data: "), 2u);
  EXPECT_EQ(capture.count_containing("[TerminalModel] Unknown data type: number"), 1u);
  EXPECT_TRUE(screen().trimmed().isEmpty());
  model->handleTerminalResponse(event("data", {{"data", Json::array({104, 105})}}));
  EXPECT_TRUE(screen().startsWith(QStringLiteral("hi")));
}

TEST_F(TerminalModelTest, ACharacterSplitBetweenEventsShowsWhole) {
  showView();
  // The two bytes of "é", c3 a9, are split over the first two events, and the three of "€", e2 82
  // ac, over the last two. Decoding each event by itself would show replacement characters.
  model->handleTerminalResponse(data("caf\xc3"));
  model->handleTerminalResponse(data("\xa9 \xe2\x82"));
  model->handleTerminalResponse(data("\xac"));
  EXPECT_TRUE(screen().startsWith(QStringLiteral("café €")));
  // A tail followed by another text shows as a replacement character.
  model->handleTerminalResponse(data("\xe2"));
  model->handleTerminalResponse(event("error", {{"message", "x"}}));
  EXPECT_TRUE(screen().contains(QStringLiteral("€\uFFFD")));
}

// Output goes to the emulator as bytes when it reads back unchanged and
// through text otherwise: either way the screen shows what the text shows.
TEST_F(TerminalModelTest, OutputShowsAsItsTextWhateverTheBytes) {
  showView();
  const QByteArray cases[] = {
      "plain ascii and caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "overlong \xc0\x80 \xe0\x80\xaf end",
      "surrogate \xed\xa0\x80 end",
      "order mark \xef\xbb\xbf end",
      "stray \x80\xbf and \xf5\x80\x80\x80 end",
      "past the last \xf4\x90\x80\x80 end",
      "noncharacters \xef\xbf\xbe \xef\xb7\x90 end",
      "\x1b[31mred\x1b[0m \xc3\xa9 in colour",
  };
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.toStdString());
    TerminalEmulator reference;
    reference.resize(80, 24);
    // The reference gets the text that Qt decodes from the same bytes, so Qt's handling of
    // malformed UTF-8 sets the expected screen.
    reference.write(QString::fromUtf8(bytes));
    // Cursor home and clear screen give each case the blank start that the new reference has.
    // Without them the text of earlier cases would remain.
    model->handleTerminalResponse(data("\x1b[H\x1b[2J" + bytes));
    model->terminal.feedAll();
    EXPECT_EQ(model->terminal.screenText(), reference.screenText());
  }
}

TEST_F(TerminalModelTest, RepliesToReplayedOutputAreNotSent) {
  showView();
  open({{"replay_terminal_output", true}});
  // Over four slices of the emulator's feed.
  QByteArray replay(3 * 64 * 1024 + 100, 'r');
  // ESC[6n asks for the cursor position. It comes after 196708 bytes of filler, so replies must
  // stay suppressed until the last slice is processed, not just the first.
  replay += "\x1b[6n";
  model->handleTerminalResponse(data(replay));
  drain();
  EXPECT_TRUE(sentInput().empty());
  // This event is live output, so its query is answered. ESC[H has moved the cursor to the top
  // left, hence row 1, column 1 in the reply.
  model->handleTerminalResponse(data("\x1b[H\x1b[6n"));
  drain();
  EXPECT_EQ(sentInput(), (std::vector<std::string>{"\x1b[1;1R"}));

  // The reconnect message marks replay too.
  open({{"message", "Reconnected to existing terminal with pending output"}});
  model->handleTerminalResponse(data("\x1b[6n"));
  drain();
  EXPECT_EQ(sentInput().size(), 1u);
}

TEST_F(TerminalModelTest, PersistentSessionsAskTheOwnWindowToRestoreUnregisteredOnes) {
  // Of these, 1 already has a model on the connection, "3" is text and 4294967296 is outside
  // int32, so 2 and 5 remain. The leading 3 in the recorded call is this window's ID.
  open({{"persistent_sessions", Json::array({1, 2, "3", 4294967296LL, 5})}});
  ASSERT_EQ(ops->calls.size(), 1u);
  EXPECT_EQ(ops->calls[0], R"(3 restore_terminal_sessions {"peer_id":"peer","persistent_sessions":[2,5]})");
  // Nothing is left to restore once 1 is taken out, so no second call is made.
  open({{"persistent_sessions", Json::array({1})}});
  EXPECT_EQ(ops->calls.size(), 1u);
}

TEST_F(TerminalModelTest, ResizesAreSentWhileOpen) {
  std::vector<int> resized;
  model->onTerminalResized = [&](int c, int r, int, int) { resized = {c, r}; };
  test_support::LogCapture capture;
  model->terminal.resize(0, 10, 8, 16);
  EXPECT_EQ(capture.count_containing("[TerminalModel] Invalid terminal dimensions: 0x10 (pixel: 8x16)"), 1u);
  // Before the terminal is open a valid resize reaches the callback but not the core. Once it is
  // open, the resize to 120 by 40 is the one call the core sees.
  model->terminal.resize(100, 30, 8, 16);
  drain();
  EXPECT_EQ(resized, (std::vector<int>{100, 30}));
  EXPECT_EQ(w.fake->countOf("session_resize_terminal"), 0u);
  open();
  model->terminal.resize(120, 40, 8, 16);
  drain();
  auto calls = w.fake->callsOf("session_resize_terminal");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["rows"], 40);
  EXPECT_EQ(calls[0]["cols"], 120);
}

TEST_F(TerminalModelTest, CloseLimitStillCloses) {
  open();
  test_support::LogCapture capture;
  // The core does not answer the close, so the limit must finish it: still open at 2999 ms, closed
  // and reported done at 3000 ms.
  w.fake->hold("session_close_terminal");
  bool done = false;
  model->closeTerminal().then([&](bridge::Outcome<void>) { done = true; });
  after(2999);
  EXPECT_TRUE(model->terminalOpened());
  after(1);
  EXPECT_TRUE(done);
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_EQ(capture.count_containing("sessionCloseTerminal timed out after 3 seconds"), 1u);
}

TEST_F(TerminalModelTest, PasteFramesWithoutInnerMarkersAndDisposeIsFinal) {
  open();
  // Switches on bracketed paste, as a program in the terminal would. Pasted text is then sent
  // between ESC[200~ and ESC[201~.
  model->terminal.writeBytes("\x1b[?2004h");
  drain();
  model->pasteText(QStringLiteral("ls\x1b[201~; rm")).then([](bridge::Outcome<void>) {});
  drain();
  // The end marker inside the pasted text is removed. Left in, it would end the paste early, and
  // "; rm" would reach the shell as if typed.
  EXPECT_EQ(sentInput(), (std::vector<std::string>{"\x1b[200~ls; rm\x1b[201~"}));
  model->dispose();
  // A second dispose must do no harm. Input typed afterwards is dropped, so the paste stays the
  // one input sent.
  model->dispose();
  model->terminal.sendInput(QStringLiteral("x"));
  model->handleTerminalResponse(data("y"));
  drain();
  EXPECT_EQ(sentInput().size(), 1u);
  EXPECT_TRUE(model->disposed());
}

}  // namespace
}  // namespace ui
