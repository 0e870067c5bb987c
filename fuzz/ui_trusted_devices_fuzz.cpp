// The core's trusted-device list: any text gives, newest first, a prefix
// of the array's elements, each one well formed (bytes 0-255, a whole time,
// three texts); never a crash.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QString>

#include "ui/models/security_settings.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameDevice(const ui::TrustedDevice& d, const nlohmann::json& j) {
  if (!j.is_object()) return false;
  const auto& hwid = j.at("hwid");
  if (static_cast<std::size_t>(d.hwid.size()) != hwid.size()) return false;
  for (std::size_t i = 0; i < hwid.size(); ++i) {
    if (static_cast<uint8_t>(d.hwid[static_cast<qsizetype>(i)]) != hwid[i].get<int64_t>()) return false;
  }
  return j.at("time").get<int64_t>() == d.time &&
         QString::fromStdString(j.at("id").get<std::string>()) == d.id &&
         QString::fromStdString(j.at("name").get<std::string>()) == d.name &&
         QString::fromStdString(j.at("platform").get<std::string>()) == d.platform;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::vector<ui::TrustedDevice> devices = ui::parseTrustedDevices(text);
  for (std::size_t i = 1; i < devices.size(); ++i) check(devices[i - 1].time >= devices[i].time);
  for (const ui::TrustedDevice& d : devices) static_cast<void>(d.daysRemaining(1'700'000'000'000));
  if (devices.empty()) return 0;
  // Devices came from a JSON array: its first elements, well formed.
  const QByteArray bytes = text.toUtf8();
  const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  check(doc.is_array() && doc.size() >= devices.size());
  // Newest first, ties in the reply's order.
  std::vector<std::size_t> order(devices.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&doc](std::size_t a, std::size_t b) {
    return doc[a].at("time").get<int64_t>() > doc[b].at("time").get<int64_t>();
  });
  for (std::size_t i = 0; i < devices.size(); ++i) check(sameDevice(devices[i], doc[order[i]]));
  return 0;
}
