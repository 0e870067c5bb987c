// Inter-window method calls to a camera-view window over the fake core and
// window services. The first byte picks the method (one of the eleven, or
// the text up to the first NUL byte as a method name); with the second byte
// odd, an argument that reads as JSON is passed as that value, else the
// rest is passed as text. Nothing may crash; replies are only none, a
// boolean or a text; "new_view_camera" adds at most one tab, and none for
// an argument that does not read as a camera tab.

#include <QApplication>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/core/json.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/windows/view_camera_tab_page.hpp"
#include "ui/windows/window_test_fixture.hpp"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication& cameraTabFuzzApp() {
  static int argc = 1;
  static char name[] = "camera_tab_methods_fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

constexpr const char* kCameraTabFuzzMethods[] = {
    "new_view_camera",         "disable_grab_keyboard",  "onDestroy",       "rebuild",
    "active_session",          "active_display_session", "get_remote_list", "get_session_id_list",
    "get_cached_session_data", "remote_window_coords",   "set_fullscreen"};

void cameraTabFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

bool readsAsCameraTab(const ui::Json& argument) {
  if (!argument.is_string()) return false;
  auto params = ui::readJson(argument.get<std::string>(), 1 << 20);
  if (!params) return false;
  auto read = ui::readViewCameraArgs(params.value());
  return read && read.value().has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  cameraTabFuzzApp();
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string method;
  const std::size_t pick = data[0];
  if (pick < std::size(kCameraTabFuzzMethods) * 16) {
    method = kCameraTabFuzzMethods[pick % std::size(kCameraTabFuzzMethods)];
  } else {
    const std::size_t nul = rest.find('\0');
    method = rest.substr(0, nul);
    rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  }
  ui::Json argument(rest);
  if ((data[1] & 1) != 0) {
    if (auto parsed = ui::readJson(rest, 1 << 16)) argument = parsed.value();
  }

  ui::test::WindowFixture w(bridge::DesktopType::viewCamera, 1);
  w.facility.windows[1].frame = QRectF(0, 0, 800, 600);
  w.facility.windows[1].visible = true;
  w.facility.nextId = 2;
  auto page = std::make_unique<ui::ViewCameraTabPage>(*w.ctx, ui::Json{{"windowId", 1}, {"id", "100"}});
  const int before = page->controller().length();
  bool answered = false;
  page->remoteMethodHandler(method, argument, 0).then([&](bridge::Outcome<ui::Json> r) {
    answered = true;
    if (!r) return;
    const ui::Json& reply = r.value();
    cameraTabFuzzCheck(reply.is_null() || reply.is_boolean() || reply.is_string());
  });
  w.run(10);
  cameraTabFuzzCheck(answered);
  const int after = page->controller().length();
  if (method == "new_view_camera") {
    cameraTabFuzzCheck(readsAsCameraTab(argument) ? after <= before + 1 : after == before);
  } else if (method == "onDestroy") {
    cameraTabFuzzCheck(after == 0);
  } else if (method != "get_cached_session_data") {
    cameraTabFuzzCheck(after == before);
  }
  page.reset();
  w.run(2500);
  return 0;
}
