// Texts and values the settings pages and a session's settings dialogs
// read. The first byte picks the trackpad speed's text check, the image
// quality's opening values, the printer install event's reader, the core's
// language list or the proxy's test address; the rest is the input. No
// crash; every result stays within its range.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

#include "ui/core/json.hpp"
#include "ui/models/desktop_setting_page/account_printer_about.hpp"
#include "ui/models/desktop_setting_page/general_display_rules.hpp"
#include "ui/models/desktop_setting_page/network_rules.hpp"
#include "ui/models/setting_widgets.hpp"

namespace {

// Stays active under NDEBUG, unlike assert.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t restSize = size - 1;
  const QString text = QString::fromUtf8(rest, static_cast<qsizetype>(restSize));
  switch (data[0] % 5) {
    case 0: {
      const auto speed = ui::parseTrackpadSpeed(text);
      if (speed) {
        check(*speed >= ui::kTrackpadSpeedLowest && *speed <= ui::kTrackpadSpeedHighest);
        // An accepted speed, written as a plain number, must parse back to itself.
        check(ui::parseTrackpadSpeed(QString::number(*speed)) == speed);
      }
      double slid = 0;
      // The same bytes now serve as a raw double, so the slider also meets NaN and infinities;
      // under eight bytes it gets 0.
      if (restSize >= sizeof slid) std::memcpy(&slid, rest, sizeof slid);
      const int s = ui::trackpadSliderSpeed(slid);
      check(s >= ui::kTrackpadSpeedLowest && s <= ui::kTrackpadSpeedHighest);
      break;
    }
    case 1: {
      // The flags share the byte that picks the case, and all four pairings still reach it: 1, 66,
      // 131 and 196 each leave 1 when divided by 5.
      const bool more = (data[0] & 0x80) != 0;
      std::optional<std::vector<int32_t>> list;
      // Keeps a missing list apart from an empty one: with this bit set and fewer than four bytes,
      // the list exists but holds nothing.
      if ((data[0] & 0x40) != 0) {
        list.emplace();
        // Whole 4-byte values only, 16 at most; ten bytes give two values and the last two bytes
        // are dropped.
        for (std::size_t i = 0; i + 4 <= restSize && list->size() < 16; i += 4) {
          int32_t v = 0;
          std::memcpy(&v, rest + i, 4);
          list->push_back(v);
        }
      }
      const double q = ui::initialCustomQuality(list, more);
      check(q >= ui::kQualitySteps.min && q <= (more ? ui::kMoreQualitySteps.max : ui::kQualitySteps.max));
      const double fps = ui::initialCustomFps(text);
      check(fps >= ui::kFpsSteps.min && fps <= ui::kFpsSteps.max);
      const ui::SliderSteps& steps = more ? ui::kMoreQualitySteps : ui::kQualitySteps;
      // Text that is no number falls back to q. A parsed number may lie far off the scale, yet its
      // index must still be a valid position.
      const int index = steps.indexOf(ui::parseDecimal(text).value_or(q));
      check(index >= 0 && index < steps.positions());
      break;
    }
    case 2: {
      auto event = ui::readJson(std::string_view(rest, restSize), 64 * 1024);
      if (!event.ok()) break;
      const ui::settings::PrinterInstallResult r = ui::settings::readPrinterInstallEvent(*event);
      if (r.success)
        check(event->is_object() && (*event)["success"].is_boolean() && (*event)["success"].get<bool>());
      break;
    }
    case 3: {
      const auto languages = ui::settings::readLanguageList(std::string_view(rest, restSize));
      if (languages.ok()) {
        // A list longer than the limit must have been refused, and no two accepted entries may
        // share a code.
        check(restSize <= ui::settings::kMaxLanguageListBytes);
        for (std::size_t i = 0; i < languages->size(); ++i)
          for (std::size_t j = i + 1; j < languages->size(); ++j) check((*languages)[i].code != (*languages)[j].code);
      }
      break;
    }
    case 4: {
      const QString address = ui::settings::proxyTestAddress(text);
      // Compared with the decoded text, not the raw bytes; an empty address passes, since every
      // string contains it.
      check(text.contains(address));
      break;
    }
  }
  return 0;
}
