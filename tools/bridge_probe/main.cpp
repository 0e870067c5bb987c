// bridge_probe: runs a main window's bridge start-up over the stand-in core
// and shows what crossed: the order of the core's calls and one sync, one
// async and one stream result.
//
//   build/bin/bridge_probe [path to libcore_standin.so]
//   build/bin/bridge_probe --session PEER_ID [--frames N] [--fps N] [path]
//
// With --session it opens a remote-desktop session to the peer over the
// stand-in's scenario ($CORE_STANDIN_SCENARIO, else the built-in default)
// and prints the session's events and, per frame, its display, number, size
// and a checksum (FNV-1a of the bytes), handing every frame back. The probe
// steps the stand-in itself, or with --fps lets its timed mode run at that
// many steps a second.

#include <dlfcn.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <span>

#include <memory>
#include <optional>
#include <string>

#include "bridge/frame_handshake.hpp"
#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"

namespace {

using namespace bridge;

template <class Fn>
Fn standin(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// Pumps the event loop until the future settles (at most 5 s).
template <class T>
std::optional<Outcome<T>> wait(Future<T> f) {
  auto out = std::make_shared<std::optional<Outcome<T>>>();
  f.then([out](Outcome<T> r) { out->emplace(std::move(r)); });
  QElapsedTimer t;
  t.start();
  while (!out->has_value() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return std::move(*out);
}

std::string text(const QString& s) { return s.toStdString(); }

uint64_t fnv1a(std::span<const uint8_t> bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Opens a session to `peer` in a remote window and prints what it streams
// until `frames` frames were handed back (or 5 s pass without progress).
int runSession(const std::string& peer, int frames, int fps) {
  WindowContext window({DesktopType::remote, 1, {}, {}});
  PlatformFFI& ffi = window.platformFFI();
  if (!wait(ffi.init(QStringLiteral("remote")))) {
    std::fprintf(stderr, "init did not finish\n");
    return 1;
  }
  PallorinImpl& core = *ffi.pallorinImpl();
  const SessionId id = SessionId::createV4();
  const QString peerId = QString::fromStdString(peer);
  auto added = core.sessionAddSync(id, peerId, false, false, false, false, false, QString(), false, QString(),
                                   false, std::nullopt);
  if (!added || !added.value().isEmpty()) {
    std::fprintf(stderr, "session_add_sync failed\n");
    return 1;
  }
  auto step = standin<decltype(&standin_step)>("standin_step");
  if (fps > 0 && standin<decltype(&standin_set_fps)>("standin_set_fps")(fps, 0) != 0) {
    std::fprintf(stderr, "--fps is 1 to 240\n");
    return 1;
  }
  FrameHandshake handshake(ffi, id);
  int seen = 0;
  bool ended = false;
  auto sub = core.sessionStart(id, peerId)
                 .listen(
                     [&](EventToUI item) {
                       if (auto* r = std::get_if<EventToUI::Rgba>(&item.value)) {
                         const int32_t d = r->field0;
                         handshake.handle(d, [&](int32_t, std::span<const uint8_t> view) {
                           fmt::print("frame display {} #{} {} bytes checksum {:016x}\n", d, seen,
                                      view.size(), fnv1a(view));
                           ++seen;
                           return Outcome<void>();
                         });
                       } else if (auto* c = std::get_if<EventToUI::Cursor>(&item.value)) {
                         fmt::print("cursor {} {}x{} hot spot {},{}\n", text(c->id), c->width, c->height,
                                    c->hotx, c->hoty);
                       } else {
                         fmt::print("{}\n", text(item.toString()));
                       }
                     },
                     [&](const BridgeError& e) {
                       fmt::print("stream error: {}\n", text(e.toString()));
                       ended = true;
                     },
                     [&] { ended = true; });
  QElapsedTimer idle;
  idle.start();
  int last = -1;
  while (!ended && seen < frames && idle.elapsed() < 5000) {
    if (fps == 0) step();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (seen != last) {
      last = seen;
      idle.restart();
    }
  }
  wait(core.sessionClose(id));
  return seen >= frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string session;
  int frames = 6;
  int fps = 0;
  const char* path = CORE_STANDIN_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--session") == 0 && i + 1 < argc) {
      session = argv[++i];
    } else if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
      fps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  // The host links or dlopens the core into the global namespace; so do we.
  if (dlopen(path, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    fmt::print(stderr, "cannot load the core: {}\n", dlerror());
    return 1;
  }

  if (!session.empty()) return runSession(session, frames, fps);

  WindowContext window({DesktopType::main, std::nullopt, {}, {}});
  PlatformFFI& ffi = window.platformFFI();
  if (!wait(ffi.init(QStringLiteral("main")))) {
    fmt::print(stderr, "init did not finish\n");
    return 1;
  }

  auto log = standin<decltype(&standin_call_log)>("standin_call_log");
  const std::string raw = standin_read_text(log);
  fmt::print("init(\"main\") called, in order:\n");
  for (const auto& e : nlohmann::json::parse(raw)) {
    if (e.contains("call")) fmt::print("  {}\n", e["call"].get<std::string>());
  }
  fmt::print("version: {}\n", text(window.version()));

  PallorinImpl& core = *ffi.pallorinImpl();
  auto custom = core.isCustomClient();
  fmt::print("sync  isCustomClient() -> {}\n",
             custom ? (custom.value() ? "true" : "false") : text(custom.error().toString()));

  auto set = wait(core.setLocalUiOption(QStringLiteral("probe"), QStringLiteral("ok")));
  fmt::print("async setLocalUiOption(\"probe\", \"ok\") -> {}\n", set && set->ok() ? "done" : "failed");
  auto got = core.getLocalUiOption(QStringLiteral("probe"));
  fmt::print("sync  getLocalUiOption(\"probe\") -> \"{}\"\n",
             got ? text(got.value()) : text(got.error().toString()));

  standin<decltype(&standin_script_stream)>("standin_script_stream")(
      "session_start", R"([[0, [0, "{\"name\":\"peer_info\"}"]], [0, [1, 0]], [0, [2, 0, true]], [2]])");
  bool done = false;
  auto sub =
      core.sessionStart(SessionId::createV4(), QStringLiteral("123456789"))
          .listen([](EventToUI item) { fmt::print("stream sessionStart item: {}\n", text(item.toString())); },
                  [&](const BridgeError& e) {
                    fmt::print("stream error: {}\n", text(e.toString()));
                    done = true;
                  },
                  [&] {
                    fmt::print("stream sessionStart ended\n");
                    done = true;
                  });
  fmt::print("stream label: {}\n", text(sub.label()));
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done ? 0 : 1;
}
