// The file-transfer window's outside inputs. The first byte picks the
// reader, the rest is the input:
//   0  "new_file_transfer"'s argument text: decoded or refused, and the
//      handler's debug line never holds a "password" or "connToken" value;
//   1  a start-up argument map (JSON): a text "id" or an error;
//   2  a dropped URL: a local file path (then the entry step runs on it) or
//      skipped.
// Whatever the bytes, nothing crashes.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/core/json.hpp"
#include "ui/models/file_manager.hpp"

namespace {

void ftArgsCheck(bool ok) {
  if (!ok) std::abort();
}

// A secret planted in the text must not survive the line when the text
// reads as an object.
void ftArgsNewFileTransfer(const std::string& text) {
  const std::string planted = "S3cr3tVal";
  const auto args = ui::decodeNewFileTransfer(ui::Json(text));
  const std::string line = ui::fileTransferCallLine("new_file_transfer", ui::Json(text), 0, 3);
  ftArgsCheck(line.rfind("[FileTransfer] call new_file_transfer with args ", 0) == 0);
  if (args) ftArgsCheck(!args.value().id.isNull());
  // The same object with secrets set: neither value shows.
  auto parsed = ui::readJson(text, 1 << 16);
  if (parsed && parsed.value().is_object()) {
    ui::Json withSecrets = parsed.value();
    withSecrets["password"] = planted;
    withSecrets["connToken"] = planted + "T";
    const std::string masked =
        ui::fileTransferCallLine("new_file_transfer", ui::Json(withSecrets.dump()), 0, 3);
    ftArgsCheck(masked.find(planted) == std::string::npos);
  }
}

void ftArgsStartMap(const std::string& text) {
  auto parsed = ui::readJson(text, 1 << 16);
  if (!parsed) return;
  const auto args = ui::readFileTransferArgs(parsed.value());
  if (args) ftArgsCheck(parsed.value().is_object() && parsed.value()["id"].is_string());
}

void ftArgsDrop(const std::string& text) {
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  const QStringList paths = ui::droppedLocalPaths({url});
  ftArgsCheck(paths.size() <= 1);
  // Only paths that name nothing on disk: the step must refuse them.
  for (const QString& p : paths) {
    if (!p.startsWith(QStringLiteral("/nonexistent-ft-fuzz/"))) continue;
    ftArgsCheck(!ui::droppedEntry(p));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      ftArgsNewFileTransfer(rest);
      break;
    case 1:
      ftArgsStartMap(rest);
      break;
    default:
      ftArgsDrop(rest);
      break;
  }
  return 0;
}
