// ft_probe: runs a file-transfer session to a peer over the stand-in core
// through the interface's own file model, lists both sides, copies one file
// each way and prints every job row with its status text.
//
//   build/bin/ft_probe PEER_ID [--windows] [path to libcore_standin.so]
//
// Both sides live in a fresh temporary folder: the local home holds
// "probe-upload.txt", the peer's home (its sandbox, with --windows a
// Windows-style peer) "probe-download.txt". Exits 0 when both copies
// finished and their bytes arrived.

#include <dlfcn.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/shared_states.hpp"

namespace {

namespace fs = std::filesystem;

// The stand-in's step (it moves sessions only when asked).
decltype(&standin_step) ftProbeStep = nullptr;

// Steps the peer and runs the event loop until `done` (at most 10 s).
bool ftProbeUntil(const std::function<bool()>& done) {
  // The condition is tested before each round and once more after the loop, so a result that
  // arrives in the last round still counts. The limit is checked between rounds, not inside them.
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) {
    // The pointer is null when the loaded core does not export standin_step; then just the Qt
    // events are run.
    if (ftProbeStep != nullptr) ftProbeStep();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// A file that does not exist or cannot be opened reads as an empty string, which the comparison in
// main then treats as not arrived.
std::string ftProbeRead(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void ftProbeList(const char* side, const ui::FileController& c) {
  const auto& dir = *c.directory.get();
  fmt::print("{} {}:\n", side, dir.path.toStdString());
  for (const auto& e : dir.entries) {
    fmt::print("  {:<6} {:>8}  {}\n", e->isFile() ? "file" : "folder", e->size, e->name.toStdString());
  }
}

// Gives the entry with exactly this name, or null when the side has not listed it. main uses it
// both as a wait condition and to pick the file to send.
std::shared_ptr<ui::Entry> ftProbeEntry(const ui::FileController& c, const char* name) {
  for (const auto& e : c.directory.get()->entries) {
    if (e->name == QString::fromLatin1(name)) return e;
  }
  return nullptr;
}

}  // namespace

// Exits with 2 when no peer is named and with 1 for each later failure, from the temporary folder
// to a copy that did not arrive.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string peer;
  bool windows = false;
  const char* path = CORE_STANDIN_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--windows") == 0) {
      windows = true;
    } else if (peer.empty() && argv[i][0] != '/') {
      // The first argument that does not start with a slash is the peer; what follows it becomes
      // the core's path. So "/opt/core.so 123" and "123 build/core.so" both work, but a relative
      // path placed first would be taken for the peer.
      peer = argv[i];
    } else {
      path = argv[i];
    }
  }
  if (peer.empty()) {
    fmt::print(stderr, "usage: ft_probe PEER_ID [--windows] [path to libcore_standin.so]\n");
    return 2;
  }
  QTemporaryDir tmp;
  if (!tmp.isValid()) {
    fmt::print(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  const fs::path base = tmp.path().toStdString();
  const fs::path local = base / "local";
  // The peer's home lies inside the core's own folder: core/remote/home/standin, or
  // core/remote/C/Users/standin with --windows.
  const fs::path remoteHome = base / "core" / "remote" / (windows ? "C/Users/standin" : "home/standin");
  fs::create_directories(local);
  fs::create_directories(remoteHome);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the core can look at it.
  std::ofstream(local / "probe-upload.txt") << "sent by ft_probe\n";
  std::ofstream(remoteHome / "probe-download.txt") << "fetched by ft_probe\n";
  // Set before the library is loaded, so that its code sees this folder from the start.
  setenv("CORE_STANDIN_HOME", (base / "core").c_str(), 1);

  // The host links or dlopens the core into the global namespace; so do we.
  void* core = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (core == nullptr) {
    fmt::print(stderr, "cannot load the core: {}\n", dlerror());
    return 1;
  }
  // The scenario is two JSON lines: a peer record, with a platform added for --windows, and a fact
  // that names the local folder as home_dir. For peer 123 the first line is {"peer":{"id":"123"}}.
  nlohmann::json peerRecord = {{"id", peer}};
  if (windows) peerRecord["info"] = {{"platform", "Windows"}};
  const std::string scenario = nlohmann::json({{"peer", peerRecord}}).dump() + "\n" +
                               nlohmann::json({{"fact", {{"key", "home_dir"}, {"value", local.string()}}}}).dump();
  ftProbeStep = reinterpret_cast<decltype(&standin_step)>(dlsym(core, "standin_step"));
  auto load = reinterpret_cast<decltype(&standin_load_scenario)>(dlsym(core, "standin_load_scenario"));
  char err[256] = {};
  if (load == nullptr || load(scenario.c_str(), err, sizeof err) != 0) {
    fmt::print(stderr, "this core takes no scenario: {}\n", err);
    return 1;
  }

  bridge::WindowContext::Options o;
  o.desktopType = bridge::DesktopType::fileTransfer;
  o.windowId = 1;
  ui::WindowContext ctx(std::move(o), ui::WindowContext::Services{});
  bool ready = false;
  ctx.platformFFI().init(QStringLiteral("file transfer")).then([&](bridge::Outcome<void> r) { ready = r.ok(); });
  // ready turns true only on success, so an init that fails also ends here, after the full wait.
  if (!ftProbeUntil([&] { return ready; })) {
    fmt::print(stderr, "init did not finish\n");
    return 1;
  }
  const QString peerId = QString::fromStdString(peer);
  ui::initSharedStates(ctx, peerId);
  ui::ConnectionTypeState::init(ctx, peerId);
  auto ffi = std::make_shared<ui::FFI>(ctx);
  ui::SessionStartOptions start;
  start.isFileTransfer = true;
  ffi->start(peerId, start);
  ui::FileModel& model = ffi->fileModel;
  const QString localPath = QString::fromStdString(local.string());
  // Waits until the local side shows the folder given as home_dir and the remote side lists its
  // file. The second half also guarantees that the remote entry looked up below is not null.
  if (!ftProbeUntil([&] {
        return model.localController.directory.get()->path == localPath &&
               ftProbeEntry(model.remoteController, "probe-download.txt") != nullptr;
      })) {
    fmt::print(stderr, "the two sides did not list\n");
    return 1;
  }
  ftProbeList("local", model.localController);
  ftProbeList("remote", model.remoteController);

  // The flag tells which side the items come from: true for the local side, false for the remote
  // one. Each selection is sent by the controller of its own side to the folder open on the other.
  ui::SelectedItems up(true);
  up.add(ftProbeEntry(model.localController, "probe-upload.txt"));
  (void)model.localController.sendFiles(up, model.remoteController.directoryData());
  ui::SelectedItems down(false);
  down.add(ftProbeEntry(model.remoteController, "probe-download.txt"));
  (void)model.remoteController.sendFiles(down, model.localController.directoryData());

  auto& table = model.jobController.jobTable;
  const bool finished = ftProbeUntil([&] {
    // Both copies must have a row first; otherwise one quick job that ends before the other is
    // listed would stop the wait too early.
    if (table.size() < 2) return false;
    for (const auto& row : table.rows()) {
      // An error counts as an end too, so a failed copy is reported at once instead of using up
      // the time limit.
      if (row.state != ui::JobState::done && row.state != ui::JobState::error) return false;
    }
    return true;
  });
  fmt::print("jobs:\n");
  for (std::size_t i = 0; i < table.size(); ++i) {
    ui::JobProgress& row = table.at(i);
    fmt::print("  #{} {} {}: {}\n", row.id, row.isRemote ? "download" : "upload", row.path.toStdString(),
               row.getStatus(ctx).toStdString());
  }
  // A row may have ended in an error, so success is judged by the bytes on both sides, compared in
  // full with what was written at the start.
  const bool landed = ftProbeRead(remoteHome / "probe-upload.txt") == "sent by ft_probe\n" &&
                      ftProbeRead(local / "probe-download.txt") == "fetched by ft_probe\n";
  fmt::print("copies on disk: {}\n", landed ? "both arrived" : "missing");
  // model and table are references into this object, so neither may be used after this line.
  ffi.reset();
  return finished && landed ? 0 : 1;
}
