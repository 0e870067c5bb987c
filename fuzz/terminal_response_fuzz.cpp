// Terminal events for one terminal model over the fake core and virtual
// time. The input is cut at '\n' into event texts, each decoded as the
// stream decodes it (with its bounds) and given the name
// "terminal_response"; the first byte of an item picks the terminal it is
// addressed to (this one or another). Output queued for the emulator stays
// bounded and the model closes cleanly at the end.

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_map.hpp"
#include "bridge/fake_bridge.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/terminal_model.hpp"

namespace {

QCoreApplication& terminalResponseApp() {
  static int argc = 1;
  static char name[] = "terminal_response_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

void terminalResponseCheck(bool ok) {
  if (!ok) std::abort();
}

// The window operations the model may ask for; none does anything.
class QuietWindowOps final : public ui::SessionWindowOps {
 public:
  bridge::Future<void> openMonitorInTheSameTab(int, const bridge::SessionId&, const QString&,
                                               const ui::PeerDisplays&, ui::SessionDisplayHooks&,
                                               ui::SameTabOptions) override {
    return bridge::Future<void>::ready({});
  }
  void openMonitorInNewTabOrWindow(int, const QString&, const ui::PeerDisplays&, std::optional<QRectF>) override {}
  bridge::Future<std::vector<QRectF>> screenRects() override {
    return bridge::Future<std::vector<QRectF>>::ready(std::vector<QRectF>{});
  }
  bridge::Future<void> tryMoveToScreenAndSetFullscreen(const QRectF&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> sessionRefreshVideo(const bridge::SessionId&, const ui::PeerDisplays&) override {
    return bridge::Future<void>::ready({});
  }
  bridge::Future<ui::Json> invokeWindowMethod(int, const std::string&, const ui::Json&) override {
    return bridge::Future<ui::Json>::ready(ui::Json());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  terminalResponseApp();
  auto fake = std::make_shared<bridge::FakeBridge>();
  auto clock = std::make_shared<ui::VirtualClock>();
  auto clipboard = std::make_shared<ui::test::FakeClipboard>();
  auto ctx = std::make_unique<ui::WindowContext>(
      bridge::WindowContext::Options{bridge::DesktopType::terminal, 3, {}, std::make_shared<bridge::FakeHostChannel>(),
                                     fake},
      ui::WindowContext::Services{clock, clock, clipboard, nullptr, nullptr, nullptr});
  ctx->registry().putPermanent<ui::SessionWindowOps>(QString(), std::make_shared<QuietWindowOps>());
  auto& manager = ui::TerminalConnectionManager::of(*ctx);
  auto ffi = manager.getConnection(QStringLiteral("peer"));
  auto model = std::make_unique<ui::TerminalModel>(*ffi, 1);
  ffi->registerTerminalModel(1, *model);
  model->setFrameScheduler([](std::function<void()> fn) { fn(); });
  model->terminal.resize(80, 24, 8, 16);
  ui::test::drain();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto cut = rest.find('\n');
    std::string_view item = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (item.empty()) continue;
    const bool other = (static_cast<unsigned char>(item[0]) & 1) != 0;
    auto decoded = bridge::decodeEventMap(item.substr(1));
    if (!decoded) continue;
    ui::Json evt = std::move(decoded).value();
    evt["name"] = "terminal_response";
    if (other) evt["terminal_id"] = 2;
    model->handleTerminalResponse(evt);
    ui::test::drain();
    clock->advance(1000);
    ui::test::drain();
    terminalResponseCheck(model->terminal.scrollbackCount() <= ui::TerminalEmulator::kScrollbackLimit);
  }
  // Whatever came, closing and disposing finish.
  (void)model->closeTerminal();
  clock->advance(5000);
  ui::test::drain();
  model->dispose();
  ui::test::drain();
  terminalResponseCheck(model->disposed());
  ffi->unregisterTerminalModel(1);
  model.reset();
  manager.releaseConnection(QStringLiteral("peer"));
  ui::test::drain();
  return 0;
}
