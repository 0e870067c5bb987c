// Client records of the connection manager as arbitrary text. The first
// byte picks what the rest is:
//   0  one client record: a record `Client::fromJson` takes comes back the
//      same through `toJson`
//   1  the list a reload reads from the core, read twice and then empty
//   2  lines of events into the server model of a fake window:
//        'a' add_connection with the rest as the client text
//        'v' a voice-call change with the rest as the client text
//        'r' on_client_remove, the rest "id,close"
//        'A' / 'R' add / remove (closing) a well-formed client, id the
//            next byte's digit
//        'l' a reload with the rest as the list
//        't' one status tick
// After every step the clients have distinct ids and tab i is client i.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/testing/cm_client_record.hpp"

namespace {

QCoreApplication& cmClientApp() {
  static int argc = 1;
  static char name[] = "cm_client_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// The summary writes its rating file and debug log below HOME: a folder of
// our own for the whole run.
void cmClientHome() {
  static auto* home = new QTemporaryDir();
  setenv("HOME", home->path().toUtf8().constData(), 1);
}

void check(bool ok) {
  if (!ok) std::abort();
}

ui::Json cmClientRecord(int id, bool authorized) {
  return ui::test::cmClientRecord(id, "client " + std::to_string(id), std::to_string(100000000 + id), authorized);
}

void roundTrip(std::string_view text) {
  const ui::Json json = ui::Json::parse(text, nullptr, false);
  if (json.is_discarded()) return;
  auto first = ui::Client::fromJson(json);
  if (!first) return;
  const ui::Json written = first.value()->toJson();
  check(written.is_object() && written.size() == 21);
  auto second = ui::Client::fromJson(written);
  check(second.ok());
  check(second.value()->id == first.value()->id);
  check(second.value()->toJson() == written);
}

// A connection-manager window whose core answers the reload with `list`.
struct CmClientRig {
  CmClientRig() : w(bridge::DesktopType::cm) {
    w.fake->setHandler("cm_get_clients_state",
                       [this](const bridge::FakeJson&) -> bridge::FakeAnswer { return list; });
    w.fake->setHandler("option_synced", [](const bridge::FakeJson&) -> bridge::FakeAnswer { return true; });
    w.fake->setHandler("main_get_connect_status", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson(R"({"status_num":1,"video_conn_count":0})");
    });
    w.fake->setHandler("cm_check_clients_length",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(); });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    ffi->serverModel->startTicking();
  }
  ui::ServerModel& server() { return *ffi->serverModel; }
  void reload(std::string text) {
    list = std::move(text);
    static_cast<void>(server().updateClientState());
    ui::test::drain();
  }
  void checkTabs() {
    const auto& tabs = server().tabController().state().tabs;
    check(tabs.size() == server().clients.size());
    std::set<int> ids;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      check(tabs[i].key == QString::number(server().clients[i]->id));
      check(ids.insert(server().clients[i]->id).second);
    }
  }

  ui::test::TestWindow w;
  std::string list = "[]";
  std::shared_ptr<ui::FFI> ffi;
};

void events(CmClientRig& rig, std::string_view input) {
  int steps = 0;
  while (!input.empty() && steps++ < 64) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    const std::string rest(line.substr(1));
    // '0'..'9' as 0..9, any other byte as some digit.
    const int digit =
        rest.empty() ? 0 : static_cast<int>((static_cast<unsigned char>(rest.front()) + 2u) % 10u);
    switch (line.front()) {
      case 'a':
        rig.server().addConnection(ui::Json{{"name", "add_connection"}, {"client", rest}});
        break;
      case 'v':
        rig.server().updateVoiceCallState(ui::Json{{"name", "update_voice_call_state"}, {"client", rest}});
        break;
      case 'r': {
        const size_t comma = rest.find(',');
        const std::string id = rest.substr(0, comma);
        const std::string close = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        rig.server().onClientRemove(ui::Json{{"name", "on_client_remove"}, {"id", id}, {"close", close}});
        break;
      }
      case 'A':
        rig.server().addConnection(
            ui::Json{{"name", "add_connection"}, {"client", cmClientRecord(digit, digit % 2 == 0).dump()}});
        break;
      case 'R':
        rig.server().onClientRemove(
            ui::Json{{"name", "on_client_remove"}, {"id", std::to_string(digit)}, {"close", "true"}});
        break;
      case 'l':
        rig.reload(rest);
        break;
      case 't':
        rig.w.clock->advance(ui::ServerModel::kTickMs);
        break;
      default:
        break;
    }
    ui::test::drain();
    rig.checkTabs();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  cmClientApp();
  cmClientHome();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      roundTrip(rest);
      break;
    case 1: {
      CmClientRig rig;
      for (int i = 0; i < 2; ++i) {
        rig.reload(std::string(rest));
        rig.checkTabs();
      }
      rig.reload("[]");
      check(rig.server().clients.empty());
      rig.checkTabs();
      break;
    }
    default: {
      CmClientRig rig;
      events(rig, rest);
      break;
    }
  }
  ui::test::drain();
  return 0;
}
