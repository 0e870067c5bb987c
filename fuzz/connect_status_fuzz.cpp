// The core's connection status text: any text either reads as a status
// (a JSON object whose "status_num" is an integer) or fails; unknown
// integers read as not ready, and a count is taken only from an integer.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <QString>

#include "ui/core/json.hpp"
#include "ui/models/connection_status.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto status =
      ui::parseConnectStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (!status) return 0;
  auto json = ui::readJson(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString(),
                           1 << 16);
  check(json && json.value().is_object());
  const auto num = ui::jsonInteger(json.value(), "status_num");
  check(num.has_value());
  if (*num != 0 && *num != 1) check(status->status == ui::SvcStatus::notReady);
  check(status->videoConnCount == ui::jsonInteger(json.value(), "video_conn_count"));
  return 0;
}
