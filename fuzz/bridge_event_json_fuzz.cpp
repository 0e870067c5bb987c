// Feeds event texts through the bounded decoder into the handler registry of
// a window's access object, whose handlers read every member.

#include <QCoreApplication>

#include <cstdint>
#include <string>

#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"

namespace {

using namespace bridge;

// Each input reaches one shared window by two routes: decoded here and offered to the registered
// handlers, then passed on as raw text. The window is built on first use and never freed, so its
// handlers are registered once and later inputs meet the same state.
WindowContext* window() {
  static WindowContext* w = [] {
    auto* made = new WindowContext({DesktopType::main, {}, [](const char*) -> void* { return nullptr; }, {}});
    auto handler = [](const EventMap& e) {
      // The default strict mode would throw on invalid UTF-8 in a string; replace writes U+FFFD
      // instead.
      static_cast<void>(e.dump(-1, ' ', false, EventMap::error_handler_t::replace));
      for (const auto& [key, value] : e.items()) {
        // All four readers run whatever the member's type, so mismatches are covered too.
        static_cast<void>(memberText(e, key));
        static_cast<void>(memberInt(e, key));
        static_cast<void>(memberDouble(e, key));
        static_cast<void>(memberBool(e, key));
      }
      return Future<void>::ready({});
    };
    made->platformFFI().registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), handler);
    made->platformFFI().registerEventHandler(QStringLiteral("a"), QStringLiteral("x"), handler);
    static_cast<void>(made->platformFFI().setEventCallback(handler));
    return made;
  }();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Static, so the application outlives this call and exists before the first input builds the
  // window.
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = decodeEventMap(text);
  if (decoded) static_cast<void>(window()->platformFFI().tryHandle(decoded.value()));
  // Runs even when decoding failed; fromUtf8 turns invalid bytes into U+FFFD, so this text can
  // differ from the one decoded above.
  static_cast<void>(window()->platformFFI().handleEventText(QString::fromUtf8(text)));
  return 0;
}
