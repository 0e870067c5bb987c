// The host's windows and their inter-window calls, offscreen, with a small
// stand-in for App: each window's instance answers every call with what it
// received.

#include "host/host_process.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace host {
namespace {

using Json = nlohmann::ordered_json;

// One call as a handler saw it: window is the callee, from is the caller.
struct Received {
  int window;
  std::string method;
  Json argument;
  int from;
};

// These are globals because echoStart is a plain function and has no test object to write to. The
// fixture empties the first three before each test.
std::vector<Received> receivedCalls;
// One entry for each instance that ended: true if its frame still existed then.
std::vector<bool> frameLivedOnInstanceEnd;
std::vector<bridge::Promise<Json>> held;  // "hold" calls, never answered
std::map<int, ui::WakeLock*> wakeLocks;     // each window's own, while it lives

// QPointer turns null when the frame is destroyed, so the destructor can tell which of the two
// went first.
class EchoInstance final : public app::AppWindow {
 public:
  explicit EchoInstance(QWidget& frame) : frame_(&frame) {}
  ~EchoInstance() override { frameLivedOnInstanceEnd.push_back(!frame_.isNull()); }

 private:
  QPointer<QWidget> frame_;
};

std::unique_ptr<app::AppWindow> echoStart(app::HostWindow& host, const QStringList& args) {
  // The arguments {"multi_window", "2"} give id 2; an empty list gives 0, the main window. value()
  // returns an empty string past the end, so short lists need no check.
  const int id = args.value(0) == u"multi_window" ? args.value(1).toInt() : 0;
  wakeLocks[id] = host.services().wakeLock.get();
  host.hub().setMethodHandler(id, [id](const std::string& method, const Json& argument, int from) {
    receivedCalls.push_back({id, method, argument, from});
    // The promise is stored, not dropped, so the call stays open until the test or the hub ends
    // it.
    if (method == "hold") return held.emplace_back().future();
    return bridge::Future<Json>::ready(Json{{"window", id}, {"argument", argument}});
  });
  return std::make_unique<EchoInstance>(host.frame());
}

// Several turns, because one queued step may post the next: the call, the handler's answer, then
// the reply.
void turns(int n = 5) {
  for (int i = 0; i < n; ++i) QCoreApplication::processEvents();
}

// An empty outcome means no reply yet, which is different from a reply that failed. The callback
// keeps this object's address, so a Reply must stay in place until its answer has come.
struct Reply {
  std::optional<bridge::Outcome<Json>> outcome;
  void take(bridge::Future<Json> f) {
    f.then([this](bridge::Outcome<Json> r) { outcome = std::move(r); });
  }
};

class HostProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    receivedCalls.clear();
    frameLivedOnInstanceEnd.clear();
    held.clear();
    process_.onTerminate = [] {};
    ASSERT_TRUE(process_.startFirst({}));
  }
  // Runs before the members are destroyed, so the stored promises go while process_ still exists.
  void TearDown() override { held.clear(); }
  HostProcess process_{echoStart, app::HostServices{}, nullptr};
};

TEST_F(HostProcessTest, TheCalleeGetsTheArgumentAsSentAndEveryReplyComesLater) {
  const int session = process_.createWindow(R"({"type":1,"id":"1"})").value();
  Json argument = {{"dx", 1}, {"dy", 2}};
  Reply toMain;
  toMain.take(process_.hub().invokeMethod(session, 0, "bump_mouse", argument));
  argument["dx"] = 99;  // the caller's own copy changes after sending
  Reply toItself;
  toItself.take(process_.hub().invokeMethod(session, session, "get_remote_list", Json("x")));
  // Neither the handler nor the reply runs inside the call, a self-call
  // included.
  EXPECT_TRUE(receivedCalls.empty());
  EXPECT_FALSE(toMain.outcome || toItself.outcome);

  turns();
  // Calls reach their handlers in the order they were sent, even to different windows.
  ASSERT_EQ(receivedCalls.size(), 2u);
  EXPECT_EQ(receivedCalls[0].window, 0);
  EXPECT_EQ(receivedCalls[0].from, session);
  EXPECT_EQ(receivedCalls[0].argument, (Json{{"dx", 1}, {"dy", 2}}));
  EXPECT_EQ(receivedCalls[1].window, session);
  EXPECT_EQ(receivedCalls[1].from, session);
  // The first half checks that a reply came, the second that it is a success.
  ASSERT_TRUE(toMain.outcome && *toMain.outcome);
  EXPECT_EQ(toMain.outcome->value()["argument"]["dx"], 1);
  ASSERT_TRUE(toItself.outcome && *toItself.outcome);
  EXPECT_EQ(toItself.outcome->value()["window"], session);
}

TEST_F(HostProcessTest, AClosedWindowAnswersNullThenIsGoneAndItsIdIsNotReused) {
  EXPECT_EQ(process_.createWindow("{}").value(), 1);
  EXPECT_EQ(process_.createWindow("{}").value(), 2);
  Reply pending;
  // Leaves a call open in window 1 so that closing the window has something to settle.
  pending.take(process_.hub().invokeMethod(0, 1, "hold", Json()));
  turns();
  ASSERT_EQ(receivedCalls.size(), 1u);
  ASSERT_FALSE(pending.outcome);
  ASSERT_TRUE(process_.close(1));
  EXPECT_FALSE(process_.frameOf(1)->isVisible());  // hidden at once, gone on a later turn
  turns();
  EXPECT_EQ(process_.frameOf(1), nullptr);
  // The instance must end before its frame, since it may still use the widget while it shuts down.
  EXPECT_EQ(frameLivedOnInstanceEnd, std::vector<bool>{true});
  // A call already under way when the window closes succeeds with null. One made after the window
  // has gone, as below, fails with an error instead.
  ASSERT_TRUE(pending.outcome && *pending.outcome);
  EXPECT_TRUE(pending.outcome->value().is_null());

  Reply late;
  late.take(process_.hub().invokeMethod(0, 1, "get_remote_list", Json()));
  turns();
  ASSERT_TRUE(late.outcome);
  ASSERT_FALSE(*late.outcome);
  EXPECT_EQ(late.outcome->error().message, QStringLiteral("no window 1"));
  EXPECT_FALSE(process_.close(1));
  EXPECT_EQ(process_.subWindowIds(), std::vector<int>{2});
  // Ids only go up: with 1 closed and 2 still open, the next window is 3.
  EXPECT_EQ(process_.createWindow("{}").value(), 3);
}

// The system's wake lock as the process holds it.
class CountingWakeLock final : public ui::WakeLock {
 public:
  void setEnabled(bool on) override { calls.push_back(on); }
  std::vector<bool> calls;
};

TEST(HostWakeLockTest, HeldWhileAnyWindowHoldsIt) {
  wakeLocks.clear();
  auto system = std::make_shared<CountingWakeLock>();
  app::HostServices services;
  services.wakeLock = system;
  HostProcess process(echoStart, services, nullptr);
  process.onTerminate = [] {};
  ASSERT_TRUE(process.startFirst({}));
  ASSERT_EQ(process.createWindow("{}").value(), 1);
  ASSERT_EQ(process.createWindow("{}").value(), 2);
  // Each window needs a lock of its own; with a shared one the process could not tell who still
  // holds it.
  ASSERT_NE(wakeLocks[0], wakeLocks[1]);

  wakeLocks[0]->setEnabled(true);
  wakeLocks[1]->setEnabled(true);
  // A repeat from the same window must not count twice. Windows 0 and 1 are now the holders, and
  // the system has heard a single true.
  wakeLocks[1]->setEnabled(true);
  EXPECT_EQ(system->calls, std::vector<bool>{true});
  wakeLocks[0]->setEnabled(false);  // window 1 still holds it
  EXPECT_EQ(system->calls, std::vector<bool>{true});
  // The holders are now 1 and 2. Closing 1 leaves 2, so nothing is sent; closing 2 leaves none,
  // and only then does the system get its false.
  wakeLocks[2]->setEnabled(true);
  ASSERT_TRUE(process.close(1));
  turns();
  EXPECT_EQ(system->calls, std::vector<bool>{true});  // window 2 still holds it
  ASSERT_TRUE(process.close(2));
  turns();
  EXPECT_EQ(system->calls, (std::vector<bool>{true, false}));  // a closed window lets go
  // The map does not own the locks, so its pointers must not stay behind after this process has
  // gone.
  wakeLocks.clear();
}

}  // namespace
}  // namespace host
