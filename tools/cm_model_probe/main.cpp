// cm_model_probe: runs the connection manager's models over the stand-in
// core with a scenario of incoming clients (by default the two-client one),
// step by step, and prints every event the core sent, the clients after
// each step that changed something, the chats and file-operation logs, and
// the lines the models added to the rating file and the debug log.
//
//   build/bin/cm_model_probe [scenario.jsonl] [path to libcore_standin.so]
//
// The window accepts every client that waits, shows the file log of the
// selected client, and rates each session summary that opens with four
// stars. Both files are written below a fresh
// temporary HOME, so the probe never touches the user's own. Exits 0 when
// the scenario ran to its end with every client accepted.

#include <dlfcn.h>
#include <fmt/core.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "ui/core/clock.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/cm_summary_files.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/tab_controller.hpp"

namespace {

// The steps the probe runs; the scenario's clients end well before.
constexpr int kSteps = 30;
constexpr int kStars = 4;

// Turns the event loop until nothing is left for now.
void cmProbeSettle(void (*waitIdle)()) {
  for (int i = 0; i < 5; ++i) {
    if (waitIdle != nullptr) waitIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// A summary dialog of the probe: the view's part is to rate and send.
class CmProbeSummaryHost final : public ui::SessionSummaryHost {
 public:
  bridge::Future<void> show(ui::FFI&, std::shared_ptr<ui::SessionSummary> summary, bool) override {
    auto promise = std::make_shared<bridge::Promise<void>>();
    summary->closeDialog = [promise] { promise->settle({}); };
    waiting.push_back(summary);
    return promise->future();
  }
  std::vector<std::shared_ptr<ui::SessionSummary>> waiting;
};

std::string cmProbeRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const char* cmProbeType(ui::ClientType t) {
  switch (t) {
    case ui::ClientType::file:
      return "file transfer";
    case ui::ClientType::camera:
      return "camera";
    case ui::ClientType::terminal:
      return "terminal";
    case ui::ClientType::portForward:
      return "port forward";
    case ui::ClientType::remote:
      break;
  }
  return "remote control";
}

std::string cmProbeClients(const ui::ServerModel& server) {
  std::string out;
  for (const auto& c : server.clients) {
    out += fmt::format("  #{} {} ({}) {}{}{} file={} keyboard={}\n", c->id, c->name.toStdString(),
                       c->peerId.toStdString(), cmProbeType(c->type()),
                       c->authorized ? ", accepted" : ", waiting", c->disconnected ? ", ended" : "", c->file,
                       c->keyboard);
  }
  return out.empty() ? std::string("  (none)\n") : out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string scenarioPath = CM_TWO_CLIENTS_SCENARIO;
  const char* corePath = CORE_STANDIN_PATH;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0 || positional == 2) {
      fmt::print(stderr, "usage: cm_model_probe [scenario.jsonl] [path to libcore_standin.so]\n");
      return 2;
    }
    if (positional++ == 0) {
      scenarioPath = argv[i];
    } else {
      corePath = argv[i];
    }
  }
  QTemporaryDir home;
  if (!home.isValid()) {
    fmt::print(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  setenv("HOME", home.path().toUtf8().constData(), 1);
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string scenario = cmProbeRead(scenarioPath);
  if (scenario.empty()) {
    fmt::print(stderr, "cannot read the scenario {}\n", scenarioPath);
    return 1;
  }

  // The host links or dlopens the core into the global namespace; so do we.
  void* core = dlopen(corePath, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    fmt::print(stderr, "cannot load the core: {}\n", dlerror());
    return 1;
  }
  auto load = reinterpret_cast<decltype(&standin_load_scenario)>(dlsym(core, "standin_load_scenario"));
  auto step = reinterpret_cast<decltype(&standin_step)>(dlsym(core, "standin_step"));
  auto waitIdle = reinterpret_cast<decltype(&standin_wait_idle)>(dlsym(core, "standin_wait_idle"));
  char err[256] = {};
  if (load == nullptr || step == nullptr || waitIdle == nullptr) {
    fmt::print(stderr, "this core is not the stand-in\n");
    return 1;
  }
  if (load(scenario.c_str(), err, sizeof err) != 0) {
    fmt::print(stderr, "{}: {}\n", scenarioPath, err);
    return 1;
  }

  // Outlives the window, whose event callback reads it.
  int step_no = 0;
  auto clock = std::make_shared<ui::VirtualClock>();
  bridge::WindowContext::Options o;
  o.desktopType = bridge::DesktopType::cm;
  ui::WindowContext::Services services;
  services.clock = clock;
  services.timers = clock;
  ui::WindowContext ctx(std::move(o), std::move(services));
  bool ready = false;
  ctx.platformFFI().init(QStringLiteral("cm")).then([&](bridge::Outcome<void> r) { ready = r.ok(); });
  for (int i = 0; i < 200 && !ready; ++i) cmProbeSettle(waitIdle);
  if (!ready) {
    fmt::print(stderr, "init did not finish\n");
    return 1;
  }
  auto summaries = std::make_shared<CmProbeSummaryHost>();
  ctx.registry().put<ui::SessionSummaryHost>(QString(), summaries);
  auto ffi = std::make_shared<ui::FFI>(ctx);
  ctx.registry().putPermanent<ui::FFI>(QString(), ffi);
  ffi->chatModel.inConnectionManager = true;
  // Every event the core sends is printed, then handled as the window does.
  auto listener = ffi->ffiModel->startEventListener(ffi->sessionId, QString());
  ctx.platformFFI()
      .setEventCallback([&step_no, listener](const bridge::EventMap& evt) {
        fmt::print("[step {}] event {}\n", step_no, evt.dump());
        return listener(evt);
      })
      .then([](bridge::Outcome<void>) {});
  ui::ServerModel& server = *ffi->serverModel;
  server.startTicking();
  cmProbeSettle(waitIdle);

  std::string shown = cmProbeClients(server);
  int shownLog = -1;
  for (step_no = 1; step_no <= kSteps; ++step_no) {
    step();
    cmProbeSettle(waitIdle);
    clock->advance(ui::ServerModel::kTickMs);
    cmProbeSettle(waitIdle);
    for (const auto& c : server.clients) {
      if (!c->authorized && !c->disconnected) {
        fmt::print("[step {}] accept #{}\n", step_no, c->id);
        server.sendLoginResponse(c, true);
      }
    }
    // As the window's tab selection does: the selected client's file log
    // is the one shown.
    const auto& tabs = server.tabController().state();
    if (tabs.selected >= 0 && tabs.selected < static_cast<int>(tabs.tabs.size())) {
      const int id = tabs.tabs[static_cast<std::size_t>(tabs.selected)].key.toInt();
      if (id != shownLog) {
        fmt::print("[step {}] select #{}\n", step_no, id);
        ffi->cmFileModel.updateCurrentClientId(id);
        shownLog = id;
      }
    }
    for (const auto& s : summaries->waiting) {
      fmt::print("[step {}] rate #{} with {} stars\n", step_no, s->client->id, kStars);
      s->rate(kStars);
      s->submit();
    }
    summaries->waiting.clear();
    cmProbeSettle(waitIdle);
    if (const std::string now = cmProbeClients(server); now != shown) {
      fmt::print("[step {}] clients:\n{}", step_no, now);
      shown = now;
    }
  }

  fmt::print("chats:\n");
  for (const auto& [key, body] : ffi->chatModel.messages()) {
    for (auto it = body.chatMessages.rbegin(); it != body.chatMessages.rend(); ++it) {
      fmt::print("  #{} {}: {}\n", key.connId, it->user.firstName.toStdString(), it->text.toStdString());
    }
  }
  for (const auto& [id, table] : ffi->cmFileModel.jobTables) {
    fmt::print("file log of #{}:\n", id);
    for (const auto& row : table->rows()) {
      fmt::print("  {} {}: {} ({}/{} bytes)\n", ui::toString(row.action).toStdString(), row.path.toStdString(),
                 row.display(ctx).toStdString(), row.finishedSize, row.totalSize);
    }
  }
  const std::string folder = ui::cmDataFolder();
  for (const char* name : {ui::kRatingFileName, ui::kCmDebugLogName}) {
    fmt::print("lines added to {}:\n", name);
    const std::string text = cmProbeRead(folder + "/" + name);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      fmt::print("  {}\n", text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  bool waiting = false;
  for (const auto& c : server.clients) waiting = waiting || (!c->authorized && !c->disconnected);
  fmt::print("{}\n", waiting ? "a client is still waiting" : "every client accepted");
  ffi.reset();
  return waiting ? 1 : 0;
}
