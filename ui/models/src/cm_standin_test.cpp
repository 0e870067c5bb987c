// The connection manager's models over the stand-in core with the
// two-client scenario, stepped: a pending remote-control client and an
// accepted file-transfer client arrive, the first is accepted, the second
// chats and works on files, then the first one's peer ends the session and
// the summary writes its rating under a fresh HOME.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/cm_summary_files.hpp"
#include "ui/models/cm_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

// Sets an environment variable for the life of the object.
class CmStandInEnv {
 public:
  CmStandInEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
    tzset();
  }
  ~CmStandInEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A summary dialog that stays open until the model closes it.
class CmStandInSummaryHost final : public SessionSummaryHost {
 public:
  bridge::Future<void> show(FFI&, std::shared_ptr<SessionSummary> summary, bool) override {
    shown.push_back(summary);
    auto promise = std::make_shared<bridge::Promise<void>>();
    summary->closeDialog = [promise] { promise->settle({}); };
    return promise->future();
  }
  std::vector<std::shared_ptr<SessionSummary>> shown;
};

std::vector<std::string> cmStandInLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct CmStandInWindow {
  const StandIn& standIn = StandIn::get();
  QTemporaryDir home;
  CmStandInEnv homeEnv{"HOME", home.path().toStdString()};
  CmStandInEnv tz{"TZ", "UTC"};
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<test::FakeToastSink> toasts = std::make_shared<test::FakeToastSink>();
  std::shared_ptr<CmStandInSummaryHost> summaries = std::make_shared<CmStandInSummaryHost>();
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;
  std::vector<std::string> window;  // the window calls of the models, in order

  CmStandInWindow() {
    standIn.reset();
    std::ifstream in(CM_TWO_CLIENTS_SCENARIO);
    const std::string scenario{std::istreambuf_iterator<char>(in), {}};
    char err[256] = {};
    EXPECT_EQ(reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"))(
                  scenario.c_str(), err, sizeof err),
              0)
        << err;
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::cm;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(
        std::move(o), WindowContext::Services{clock, clock, std::make_shared<test::FakeClipboard>(),
                                              std::make_shared<test::FakeWakeLock>(),
                                              std::make_shared<test::FakeSystemAppearance>(), toasts});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("cm"))).ok());
    auto hooks = std::make_shared<CmWindowHooks>();
    hooks->showCmWindow = [this] { return record("show"); };
    hooks->hideCmWindow = [this] { return record("hide"); };
    hooks->windowOnTop = [this](std::optional<int>) { return record("onTop"); };
    hooks->closeWindow = [this] { window.push_back("close"); };
    hooks->showRestoreFocus = [this] { window.push_back("restore"); };
    setCmWindowHooks(*ctx, hooks);
    ctx->registry().put<SessionSummaryHost>(QString(), summaries);
    // As the connection-manager start-up does: the window-global session
    // object receives the window's events and ticks.
    ffi = std::make_shared<FFI>(*ctx);
    ctx->registry().putPermanent<FFI>(QString(), ffi);
    ffi->chatModel.inConnectionManager = true;
    ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
    settle();
    server().startTicking();
  }
  ~CmStandInWindow() {
    ffi.reset();
    ctx.reset();
    standIn.reset();
  }
  bridge::Future<void> record(std::string op) {
    window.push_back(std::move(op));
    return bridge::Future<void>::ready({});
  }
  ServerModel& server() { return *ffi->serverModel; }
  void settle() {
    bridge::test::settle();
    bridge::test::waitUntil([] { return false; }, 20);
  }
  // One step of the simulated clients, then a tick of the window.
  void step() {
    reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
    settle();
    clock->advance(ServerModel::kTickMs);
    settle();
  }
  bool stepUntil(const std::function<bool()>& done, int steps = 20) {
    for (int i = 0; i < steps && !done(); ++i) step();
    return done();
  }
  std::shared_ptr<Client> client(int id) {
    for (const auto& c : server().clients) {
      if (c->id == id) return c;
    }
    return nullptr;
  }
  nlohmann::json coreClient(int id) {
    const auto text = bridge::test::await(ctx->bridge().cmGetClientsState());
    for (const auto& c : nlohmann::json::parse(text.value().toStdString())) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  const MessageBody* chat(const char* peer, int id) {
    return ffi->chatModel.chatOf(MessageKey{QString::fromLatin1(peer), id});
  }
  std::string dataFile(const char* name) const {
    return home.path().toStdString() + "/Library/Application Support/Tessaly/" + name;
  }
  std::vector<std::string> logTexts() const {
    std::vector<std::string> texts;
    for (const auto& line : cmStandInLines(dataFile(kCmDebugLogName)))
      texts.push_back(line.substr(line.find(' ') + 1));
    return texts;
  }
  std::vector<std::string> tabKeys() {
    std::vector<std::string> keys;
    for (const auto& t : server().tabController().state().tabs) keys.push_back(t.key.toStdString());
    return keys;
  }
};

TEST(CmStandInTest, TwoClientsAreAcceptedChatWorkOnFilesAndTheEndedOneIsRated) {
  CmStandInWindow w;
  ServerModel& server = w.server();

  // Both arrive: the pending one shows the window.
  ASSERT_TRUE(w.stepUntil([&] { return server.clients.size() == 2; }));
  EXPECT_EQ(w.tabKeys(), (std::vector<std::string>{"7", "8"}));
  auto ayse = w.client(7);
  ASSERT_NE(ayse, nullptr);
  EXPECT_EQ(ayse->name, QStringLiteral("Ayşe"));
  EXPECT_EQ(ayse->peerId, QStringLiteral("123456789"));
  EXPECT_EQ(ayse->type(), ClientType::remote);
  EXPECT_FALSE(ayse->authorized);
  EXPECT_EQ(w.client(8)->type(), ClientType::file);
  EXPECT_TRUE(w.client(8)->authorized);
  EXPECT_GE(std::count(w.window.begin(), w.window.end(), "show"), 1);
  // The accepted one has its system message; the pending one none yet.
  ASSERT_NE(w.chat("555666777", 8), nullptr);
  ASSERT_EQ(w.chat("555666777", 8)->chatMessages.size(), 1u);
  const MessageBody* ayseChat = w.chat("123456789", 7);
  EXPECT_TRUE(ayseChat == nullptr || ayseChat->chatMessages.empty());

  // Accept: the core announces the signed-in connection, which gets its
  // system message once; it is shown, never sent.
  server.sendLoginResponse(ayse, true);
  w.settle();
  EXPECT_TRUE(ayse->authorized);
  EXPECT_TRUE(w.coreClient(7)["authorized"].get<bool>());
  ayseChat = w.chat("123456789", 7);
  ASSERT_NE(ayseChat, nullptr);
  ASSERT_EQ(ayseChat->chatMessages.size(), 1u);
  EXPECT_EQ(ayseChat->chatMessages.front().text, ChatModel::systemMessageText());
  EXPECT_EQ(ayseChat->chatMessages.front().user.firstName, QStringLiteral("QOR Destek"));
  EXPECT_TRUE(w.standIn.calls("cm_send_chat").empty());
  EXPECT_EQ(server.clients.size(), 2u);  // the same entry, no second one

  // Client 8's log is shown once its tab is selected; its chat line and
  // three file operations arrive.
  server.jumpTo(8);
  w.ffi->cmFileModel.updateCurrentClientId(8);
  w.settle();
  EXPECT_EQ(server.tabController().state().selected, 1);
  ASSERT_TRUE(w.stepUntil([&] { return w.ffi->cmFileModel.currentJobTable().size() == 3; }));
  const auto& rows = w.ffi->cmFileModel.currentJobTable();
  EXPECT_EQ(rows[0].action, CmFileAction::localToRemote);
  EXPECT_EQ(rows[0].path, QStringLiteral("/Users/standin/Desktop/rapor.pdf"));
  EXPECT_EQ(rows[0].state, JobState::done);
  EXPECT_EQ(rows[0].finishedSize, 524288);
  EXPECT_EQ(rows[1].action, CmFileAction::createDir);
  EXPECT_EQ(rows[2].action, CmFileAction::remove);
  EXPECT_EQ(rows[2].path, QStringLiteral("/Users/standin/Desktop/eski.txt"));
  const MessageBody* denizChat = w.chat("555666777", 8);
  ASSERT_EQ(denizChat->chatMessages.size(), 2u);
  EXPECT_EQ(denizChat->chatMessages.front().text, QStringLiteral("Merhaba, rapor dosyasını gönderiyorum."));
  EXPECT_EQ(denizChat->chatMessages.front().user.firstName, QStringLiteral("Deniz"));

  // A permission switch reaches the core's record and the model's.
  ASSERT_TRUE(bridge::test::await(server.switchPermission(8, QStringLiteral("file"), false)).value());
  EXPECT_FALSE(w.client(8)->file);
  EXPECT_FALSE(w.coreClient(8)["file"].get<bool>());
  EXPECT_TRUE(w.toasts->toasts.empty());

  // Client 7's peer ends the session: the entry stays, disconnected, and
  // the summary opens for it.
  ASSERT_TRUE(w.stepUntil([&] { return ayse->disconnected; }));
  EXPECT_EQ(w.tabKeys(), (std::vector<std::string>{"7", "8"}));
  EXPECT_TRUE(server.summaryOpen);
  ASSERT_EQ(w.summaries->shown.size(), 1u);
  auto summary = w.summaries->shown[0];
  EXPECT_EQ(summary->client->id, 7);
  const auto log = w.logTexts();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "onClientRemove id=7 close=false n=2");
  EXPECT_EQ(log[1], "ozet: tetiklendi id=7 peer=123456789 auth=true disc=false");
  // The window stays while the lists match the core's.
  w.step();
  w.step();
  EXPECT_EQ(server.clients.size(), 2u);
  EXPECT_EQ(std::count(w.window.begin(), w.window.end(), "close"), 0);
  EXPECT_EQ(std::count(w.window.begin(), w.window.end(), "hide"), 0);

  // Three stars and "Gönder": one line in the rating file.
  w.clock->setWallUs(1709629507123000);  // 2024-03-05T09:05:07.123 UTC
  summary->rate(3);
  summary->submit();
  w.settle();
  EXPECT_FALSE(server.summaryOpen);
  EXPECT_EQ(cmStandInLines(w.dataFile(kRatingFileName)),
            (std::vector<std::string>{"2024-03-05T09:05:07.123,Ayşe,3"}));
  EXPECT_EQ(w.logTexts().back(), "ozet: dialog kapandi");
}

}  // namespace
}  // namespace ui
