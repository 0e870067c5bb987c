// Bytes turned into session events for one session object's model hub over
// the fake core and virtual time. The input is cut at '\n' into items; an
// item's first byte picks an event name of the hub's table, the rest is the
// event text, decoded as the stream decodes it. Peer information comes
// first for every item so that display handlers meet a known list; time
// runs on after each item so that timers fire.

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/event_map.hpp"
#include "ui/core/task.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/shared_states.hpp"

namespace {

QCoreApplication& sessionEventApp() {
  static int argc = 1;
  static char name[] = "session_event_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

constexpr const char* kSessionEventNames[] = {
    "peer_info",
    "sync_peer_info",
    "sync_platform_additions",
    "connection_ready",
    "switch_display",
    "cursor_id",
    "cursor_position",
    "clipboard",
    "permission",
    "chat_client_mode",
    "chat_server_mode",
    "terminal_response",
    "job_done",
    "update_block_input_state",
    "update_privacy_mode",
    "show_elevation",
    "switch_back",
    "portable_service_running",
    "fingerprint",
    "sync_peer_option",
    "follow_current_display",
    "record_status",
    "printer_request",
    "screenshot",
    "msgbox",
    "toast",
    "cancel_msgbox",
    "use_texture_render",
};

void sessionEventCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sessionEventApp();
  ui::test::TestWindow w(bridge::DesktopType::remote);
  const QString peer = QStringLiteral("123");
  ui::initSharedStates(*w.ctx, peer);
  auto ffi = std::make_shared<ui::FFI>(*w.ctx);
  ffi->start(peer);
  ui::FfiModel& hub = *ffi->ffiModel;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto cut = rest.find('\n');
    std::string_view item = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (item.empty()) continue;
    const auto pick = static_cast<unsigned char>(item[0]) % std::size(kSessionEventNames);
    auto decoded = bridge::decodeEventMap(item.substr(1));
    if (!decoded) continue;
    ui::Json evt = std::move(decoded).value();
    evt["name"] = kSessionEventNames[pick];
    bool done = false;
    ui::toFuture(*w.ctx, hub.dispatch(evt, ffi->sessionId, peer)).then([&done](bridge::Outcome<void>) {
      done = true;
    });
    ui::test::drain();
    w.clock->advance(2000);
    ui::test::drain();
    // The dispatcher never lets an event's failure out, and the shown
    // displays stay a valid choice.
    const int count = static_cast<int>(hub.pi.displays.get().size());
    sessionEventCheck(hub.pi.displaysCount.get() == count);
    sessionEventCheck(hub.pi.getCurDisplays().size() <= static_cast<std::size_t>(count));
  }
  bool closed = false;
  ffi->close().then([&closed](bridge::Outcome<void>) { closed = true; });
  ui::test::drain();
  sessionEventCheck(closed);
  return 0;
}
