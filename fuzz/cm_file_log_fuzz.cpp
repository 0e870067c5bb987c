// The connection manager's file-operation log fed arbitrary event texts
// over a fake window with three clients (ids 1 and 2 with a log, 3 without):
// a transfer row never shows more finished than total, no client's unread
// count goes negative, and nothing crashes.
//
// The input is read line by line; a line's first byte picks the step:
//   't', 'r', 'c', 'n'  the rest as the "transfer", "remove", "create_dir"
//                       or "rename" text of an event
//   'v'                 shows the log of the client whose id is the rest
//   'a'                 one second passes (a speed sample)
//   else                the whole line as the event itself (when it is JSON)

#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ui/core/test_window.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/testing/cm_client_record.hpp"

namespace {

QCoreApplication& cmFileLogApp() {
  static int argc = 1;
  static char name[] = "cm_file_log_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// The connection manager may write its debug log below HOME: a folder of
// our own for the whole run.
void cmFileLogHome() {
  static auto* home = new QTemporaryDir();
  setenv("HOME", home->path().toUtf8().constData(), 1);
}

void check(bool ok) {
  if (!ok) std::abort();
}

ui::Json cmFileLogClient(int id) {
  return ui::test::cmClientRecord(id, "client " + std::to_string(id), std::to_string(100000000 + id), true, true);
}

void checkInvariants(ui::FFI& ffi) {
  for (const auto& [connId, table] : ffi.cmFileModel.jobTables) {
    if (!table) continue;
    for (const ui::CmFileLog& row : table->rows()) {
      if (row.action == ui::CmFileAction::remoteToLocal || row.action == ui::CmFileAction::localToRemote) {
        check(row.finishedSize <= row.totalSize);
      }
    }
  }
  for (const auto& c : ffi.serverModel->clients) check(c->unreadChatMessageCount.get() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cmFileLogApp();
  cmFileLogHome();
  {
    ui::test::TestWindow w(bridge::DesktopType::cm);
    auto ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    for (int id : {1, 2, 3}) {
      ffi->serverModel->addConnection(
          ui::Json{{"name", "add_connection"}, {"client", cmFileLogClient(id).dump()}});
    }
    ui::test::drain();
    check(ffi->serverModel->clients.size() == 3);
    ffi->cmFileModel.updateCurrentClientId(2);
    ffi->cmFileModel.updateCurrentClientId(1);
    ui::test::drain();

    std::string_view input(reinterpret_cast<const char*>(data), size);
    int steps = 0;
    while (!input.empty() && steps++ < 64) {
      const size_t end = input.find('\n');
      const std::string_view line = input.substr(0, end);
      input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
      if (line.empty()) continue;
      const std::string rest(line.substr(1));
      const char* key = nullptr;
      switch (line.front()) {
        case 't':
          key = "transfer";
          break;
        case 'r':
          key = "remove";
          break;
        case 'c':
          key = "create_dir";
          break;
        case 'n':
          key = "rename";
          break;
        case 'v':
          ffi->cmFileModel.updateCurrentClientId(rest.empty() ? 0 : rest.front() - '0');
          ui::test::drain();
          break;
        case 'a':
          w.clock->advance(1000);
          break;
        default: {
          const ui::Json evt = ui::Json::parse(line, nullptr, false);
          if (!evt.is_discarded()) ffi->cmFileModel.onFileTransferLog(evt);
          break;
        }
      }
      if (key) {
        ffi->cmFileModel.onFileTransferLog(ui::Json{{"name", "cm_file_transfer_log"}, {key, rest}});
      }
      checkInvariants(*ffi);
    }
    ui::test::drain();
    checkInvariants(*ffi);
  }
  ui::test::drain();
  return 0;
}
