// Inter-window method calls to a remote-desktop window's tab page over the
// fake window services, with a page factory that builds plain widgets. The
// first byte picks the method (one of the eleven, or the text up to the
// first NUL byte as a method name); with the second byte odd, an argument
// that reads as JSON is passed as that value, else the rest is passed as
// text. Nothing may crash, a call that fails or a malformed argument map
// adds no tab, and replies are only none, a boolean or a text.

#include <QApplication>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/core/json.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/windows/remote_tab_page.hpp"
#include "ui/windows/window_test_fixture.hpp"

// The application object lives as long as the process; fontconfig keeps
// allocations of its own that the leak checker cannot reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication& remoteTabFuzzApp() {
  static int argc = 1;
  static char name[] = "remote_tab_methods_fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

constexpr const char* kRemoteTabFuzzMethods[] = {
    "new_remote_desktop", "disable_grab_keyboard", "onDestroy",   "rebuild",
    "active_session",     "active_display_session", "get_remote_list", "get_session_id_list",
    "get_cached_session_data", "remote_window_coords", "set_fullscreen"};

class RemoteTabFuzzPage final : public ui::RemoteTabPage {
 public:
  RemoteTabFuzzPage(ui::WindowContext& ctx, const ui::RemotePageArgs& args)
      : widget_(new QWidget()), ffi_(std::make_shared<ui::FFI>(ctx, args.sessionId)) {}
  ~RemoteTabFuzzPage() override { delete widget_.data(); }
  QWidget* widget() override { return widget_.data(); }
  std::shared_ptr<ui::FFI> session() const override { return ffi_; }
  void releaseMacOSInputForTabTransfer() override {}
  void dispose(bool) override { delete widget_.data(); }

 private:
  QPointer<QWidget> widget_;
  std::shared_ptr<ui::FFI> ffi_;
};

void remoteTabCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  remoteTabFuzzApp();
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string method;
  const std::size_t pick = data[0];
  if (pick < std::size(kRemoteTabFuzzMethods) * 16) {
    method = kRemoteTabFuzzMethods[pick % std::size(kRemoteTabFuzzMethods)];
  } else {
    const std::size_t nul = rest.find('\0');
    method = rest.substr(0, nul);
    rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  }
  ui::Json argument(rest);
  if ((data[1] & 1) != 0) {
    if (auto parsed = ui::readJson(rest, 1 << 16)) argument = parsed.value();
  }

  ui::test::WindowFixture w(bridge::DesktopType::remote, 1);
  w.facility.windows[1].frame = QRectF(0, 0, 800, 600);
  w.facility.nextId = 2;
  ui::ConnectionTabPage page(*w.ctx, ui::Json{{"windowId", 1}, {"id", "100"}},
                             [](ui::WindowContext& c, const ui::RemotePageArgs& a) -> std::unique_ptr<ui::RemoteTabPage> {
                               return std::make_unique<RemoteTabFuzzPage>(c, a);
                             });
  const int before = page.controller().length();
  bool answered = false;
  bool failed = false;
  w.hub.invokeMethod(0, 1, method, argument).then([&](bridge::Outcome<ui::Json> r) {
    answered = true;
    if (!r) {
      failed = true;
      return;
    }
    const ui::Json& reply = r.value();
    remoteTabCheck(reply.is_null() || reply.is_boolean() || reply.is_string());
  });
  w.run(300);
  remoteTabCheck(answered);
  const int after = page.controller().length();
  if (method == "new_remote_desktop") {
    bool wellFormed = false;
    if (argument.is_string()) {
      if (auto params = ui::readJson(argument.get<std::string>(), 1 << 20)) {
        auto read = ui::readRemotePageArgs(params.value());
        wellFormed = read.ok() && read.value().has_value();
      }
    }
    remoteTabCheck(wellFormed ? after >= before : after == before);
    remoteTabCheck(!failed || after == before);
  } else if (method != "onDestroy" && method != "get_cached_session_data") {
    remoteTabCheck(after == before);
  }
  return 0;
}
