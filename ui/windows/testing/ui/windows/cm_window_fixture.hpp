#pragma once
// A connection-manager window over the fake bridge: the core's answers the
// page asks for at start, local options kept in `local`, and the window's
// session object; the page is made by `open`.

#include <QApplication>
#include <QSize>

#include <map>
#include <memory>
#include <string>

#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/windows/server_page.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui::test {

struct CmWindowFixture : WindowFixture {
  CmWindowFixture() : WindowFixture(bridge::DesktopType::cm) {
    using bridge::FakeAnswer;
    using bridge::FakeJson;
    fake->setHandler("translate", [](const FakeJson& a) -> FakeAnswer { return a["name"]; });
    fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    fake->setHandler("cm_get_clients_state", [](const FakeJson&) -> FakeAnswer { return "[]"; });
    fake->setHandler("cm_check_clients_length", [](const FakeJson&) -> FakeAnswer { return FakeJson(); });
    fake->setHandler("main_supported_privacy_mode_impls", [](const FakeJson&) -> FakeAnswer { return "[]"; });
    wm.preventClose = true;
    ffi = std::make_shared<FFI>(*ctx);
    ctx->registry().putPermanent<FFI>(QString(), ffi);
  }
  ~CmWindowFixture() {
    page.reset();
    run();
  }
  // The page, shown at `size`.
  DesktopServerPage& open(QSize size) {
    page = std::make_unique<DesktopServerPage>(*ctx);
    page->resize(size);
    page->show();
    settle();
    return *page;
  }
  void settle() {
    QApplication::processEvents();
    run(1);
    QApplication::processEvents();
  }
  ServerModel& server() { return *ffi->serverModel; }
  void add(const Json& client) {
    server().addConnection(Json{{"name", "add_connection"}, {"client", client.dump()}});
    settle();
  }

  std::map<std::string, std::string> local;
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<DesktopServerPage> page;
};

}  // namespace ui::test
