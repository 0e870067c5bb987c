// The connection manager's models, each beside its baseline in the same run:
// a "transfer" event of 1,000 jobs into a log that already holds their
// 1,000 rows against parsing the event's text alone; a reload of 100
// clients from a core that answers at once against parsing the list text
// alone; 10,000 messages received into one chat against appending the same
// records to a std::vector.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/testing/cm_client_record.hpp"
#include "ui/models/testing/cm_transfer_event.hpp"

namespace {

using bridge::FakeJson;
using ui::Json;

QCoreApplication& cmBenchApp() {
  static int argc = 1;
  static char name[] = "cm_model_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// The debug log and rating file go to a HOME of the run's own.
void cmBenchHome() {
  static QTemporaryDir home;
  setenv("HOME", home.path().toUtf8().constData(), 1);
}

Json cmBenchClient(int id, bool authorized) {
  return ui::test::cmClientRecord(id, "Technician " + std::to_string(id), std::to_string(100000000 + id),
                                  authorized, id % 4 == 1);
}

// A connection-manager window with its window-global session object.
struct CmBenchWindow {
  CmBenchWindow() {
    cmBenchApp();
    cmBenchHome();
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
  }
  ui::ServerModel& server() { return *ffi->serverModel; }
  void add(const Json& client) {
    server().addConnection(Json{{"name", "add_connection"}, {"client", client.dump()}});
    ui::test::drain();
  }

  ui::test::TestWindow w{bridge::DesktopType::cm};
  std::shared_ptr<ui::FFI> ffi;
};

// ---- File-operation log ----

void Ours_TransferIntoLog(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  CmBenchWindow win;
  win.add(cmBenchClient(5, true));
  ui::CmFileModel& files = win.ffi->cmFileModel;
  files.updateCurrentClientId(5);
  ui::test::drain();
  files.onFileTransferLog(ui::test::cmTransferEvent(jobs, 0));  // the log's rows
  const Json event = ui::test::cmTransferEvent(jobs, 1);
  for (auto _ : state) {
    files.onFileTransferLog(event);
    benchmark::DoNotOptimize(files.currentJobTable().data());
  }
  if (files.jobTables.at(5)->rows().size() != static_cast<std::size_t>(jobs))
    state.SkipWithError("rows differ");
}
BENCHMARK(Ours_TransferIntoLog)->Arg(1000)->Unit(benchmark::kMicrosecond);

void Baseline_TransferIntoLog(benchmark::State& state) {
  const std::string text =
      ui::test::cmTransferEvent(static_cast<int>(state.range(0)), 1)["transfer"].get<std::string>();
  for (auto _ : state) {
    auto json = Json::parse(text);
    benchmark::DoNotOptimize(json.size());
  }
}
BENCHMARK(Baseline_TransferIntoLog)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- Reload of the clients ----

std::string cmBenchClientList(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) list.push_back(cmBenchClient(i + 1, i % 3 != 0));
  return list.dump();
}

void Ours_ReloadClients(benchmark::State& state) {
  const std::string text = cmBenchClientList(static_cast<int>(state.range(0)));
  CmBenchWindow win;
  win.w.fake->setHandler("cm_get_clients_state",
                         [text](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(text); });
  static_cast<void>(win.server().updateClientState());
  ui::test::drain();
  for (auto _ : state) {
    static_cast<void>(win.server().updateClientState());
    ui::test::drain();
    // Reloads come at most once a tick; the timers a reload starts run.
    win.w.clock->advance(ui::ServerModel::kTickMs);
    // The fake core's record of calls is the harness's, not the model's.
    state.PauseTiming();
    win.w.fake->clearCalls();
    state.ResumeTiming();
  }
  if (win.server().clients.size() != static_cast<std::size_t>(state.range(0)))
    state.SkipWithError("clients differ");
}
BENCHMARK(Ours_ReloadClients)->Arg(100)->Unit(benchmark::kMicrosecond);

void Baseline_ReloadClients(benchmark::State& state) {
  const std::string text = cmBenchClientList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto json = Json::parse(text);
    benchmark::DoNotOptimize(json.size());
  }
}
BENCHMARK(Baseline_ReloadClients)->Arg(100)->Unit(benchmark::kMicrosecond);

// ---- Chat ----

std::vector<QString> cmBenchTexts(int n) {
  std::vector<QString> texts;
  texts.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) texts.push_back(QStringLiteral("Message number %1 from the technician").arg(i));
  return texts;
}

void Ours_ReceiveChat(benchmark::State& state) {
  const auto texts = cmBenchTexts(static_cast<int>(state.range(0)));
  const ui::MessageKey key{QStringLiteral("100000005"), 5};
  std::size_t received = 0;
  for (auto _ : state) {
    // A fresh window each round: the chat starts empty.
    state.PauseTiming();
    auto win = std::make_unique<CmBenchWindow>();
    win->add(cmBenchClient(5, true));
    ui::ChatModel& chat = win->ffi->chatModel;
    state.ResumeTiming();
    for (const QString& text : texts) static_cast<void>(chat.receive(5, text));
    ui::test::drain();
    state.PauseTiming();
    const ui::MessageBody* body = chat.chatOf(key);
    // The client's system message comes first.
    received = body ? body->chatMessages.size() - 1 : 0;
    win.reset();
    state.ResumeTiming();
  }
  if (received != texts.size()) state.SkipWithError("messages lost");
}
BENCHMARK(Ours_ReceiveChat)->Arg(10000)->Unit(benchmark::kMillisecond);

void Baseline_ReceiveChat(benchmark::State& state) {
  const auto texts = cmBenchTexts(static_cast<int>(state.range(0)));
  const ui::ChatUser user{QStringLiteral("100000005"), QStringLiteral("Technician 5")};
  for (auto _ : state) {
    std::vector<ui::ChatMessage> messages;
    for (int64_t i = 0; const QString& text : texts) {
      messages.push_back(ui::ChatMessage{text, user, 1'700'000'000'000'000 + i++, QStringLiteral("none")});
    }
    benchmark::DoNotOptimize(messages.data());
  }
}
BENCHMARK(Baseline_ReceiveChat)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
