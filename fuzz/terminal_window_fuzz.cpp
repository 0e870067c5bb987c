// Inter-window method calls to a terminal window over the fake core and
// window services. The first byte picks the method (one of the five, or the
// text up to the first NUL byte as a method name); with the second byte
// odd, an argument that reads as JSON is passed as that value, else the
// rest is passed as text. Nothing may crash, replies are only none or a
// boolean, "new_terminal" adds a tab only for a JSON object with a text
// "id", and "restore_terminal_sessions" adds at most 64 tabs, only for the
// peer the window shows.

#include <QApplication>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/core/json.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/windows/terminal_tab_page.hpp"
#include "ui/windows/window_test_fixture.hpp"

// The application object lives as long as the process; fontconfig keeps
// allocations of its own that the leak checker cannot reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication& terminalWindowFuzzApp() {
  static int argc = 1;
  static char name[] = "terminal_window_fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

constexpr const char* kTerminalWindowFuzzMethods[] = {"new_terminal", "restore_terminal_sessions",
                                                      "onDestroy", "rebuild", "active_session"};

void terminalWindowCheck(bool ok) {
  if (!ok) std::abort();
}

// Whether "new_terminal" may add a tab for this argument.
bool namesAPeer(const ui::Json& argument) {
  if (!argument.is_string()) return false;
  auto params = ui::readJson(argument.get<std::string>(), 1 << 20);
  if (!params || !params.value().is_object()) return false;
  auto id = params.value().find("id");
  return id != params.value().end() && id->is_string() && !id->get<std::string>().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  terminalWindowFuzzApp();
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string method;
  const std::size_t pick = data[0];
  if (pick < std::size(kTerminalWindowFuzzMethods) * 32) {
    method = kTerminalWindowFuzzMethods[pick % std::size(kTerminalWindowFuzzMethods)];
  } else {
    const std::size_t nul = rest.find('\0');
    method = rest.substr(0, nul);
    rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  }
  ui::Json argument(rest);
  if ((data[1] & 1) != 0) {
    if (auto parsed = ui::readJson(rest, 1 << 16)) argument = parsed.value();
  }

  ui::test::WindowFixture w(bridge::DesktopType::terminal, 1);
  w.facility.windows[1].frame = QRectF(0, 0, 800, 600);
  w.facility.nextId = 2;
  ui::TerminalTabPage page(*w.ctx, ui::Json{{"windowId", 1}, {"id", "100"}});
  const int before = page.controller().length();
  bool answered = false;
  page.methodHandler(method, argument, 0).then([&](bridge::Outcome<ui::Json> r) {
    answered = true;
    if (!r) return;
    const ui::Json& reply = r.value();
    terminalWindowCheck(reply.is_null() || reply.is_boolean());
  });
  // Restored tabs come 300 ms apart.
  w.run(64 * 300 + 10);
  terminalWindowCheck(answered);
  const int after = page.controller().length();
  if (method == "new_terminal") {
    terminalWindowCheck(namesAPeer(argument) ? after <= before + 1 : after == before);
  } else if (method == "restore_terminal_sessions") {
    terminalWindowCheck(after >= before && after <= before + 64);
  } else if (method == "onDestroy") {
    terminalWindowCheck(after == 0);
  } else {
    terminalWindowCheck(after == before);
  }
  return 0;
}
