// bridge_probe: runs a main window's bridge start-up over the stand-in core
// and shows what crossed: the order of the core's calls and one sync, one
// async and one stream result.
//
//   build/bin/bridge_probe [path to libcore_standin.so]

#include <dlfcn.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <optional>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* path = argc > 1 ? argv[1] : CORE_STANDIN_PATH;
  // The host links or dlopens the core into the global namespace; so do we.
  if (dlopen(path, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    fmt::print(stderr, "cannot load the core: {}\n", dlerror());
    return 1;
  }

  WindowContext window({DesktopType::main, std::nullopt, {}, {}});
  PlatformFFI& ffi = window.platformFFI();
  if (!wait(ffi.init(QStringLiteral("main")))) {
    fmt::print(stderr, "init did not finish\n");
    return 1;
  }

  auto log = standin<decltype(&standin_call_log)>("standin_call_log");
  std::string raw(log(nullptr, 0) + 1, '\0');
  log(raw.data(), raw.size());
  raw.resize(raw.size() - 1);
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
