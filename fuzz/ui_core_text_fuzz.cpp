// Texts that reach the interface core from outside. The first byte picks
// the reader: the server configuration text (after a success, encode,
// decode and encode again give the same text), parseInteger (agrees with a
// reference over std::from_chars), formatID, readJson with its bounds, and
// the reader of the core's HTTP answers (its error texts stay short).

#include <QString>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ui/core/json.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/server_config.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The same rule written the other way: sign, then base and digits for
// from_chars; a negative number's magnitude may reach 2^63.
std::optional<int64_t> referenceInteger(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (negative) {
    if (magnitude > (uint64_t{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto decoded =
          ui::ServerConfig::decode(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      if (decoded.ok()) {
        const QString once = decoded->encode();
        auto again = ui::ServerConfig::decode(once);
        check(again.ok());
        check(again->encode() == once);
      }
      break;
    }
    case 1:
      check(ui::parseInteger(text) == referenceInteger(text));
      break;
    case 2: {
      const QString id = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      const QString grouped = ui::formatID(id);
      // Grouping keeps the characters: only blanks differ.
      check(ui::trimID(grouped) == ui::trimID(id));
      break;
    }
    case 4: {
      auto r = ui::readCoreHttpAnswer(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      if (!r.ok()) check(r.error().text.size() <= 128);
      break;
    }
    default: {
      const std::size_t cap = 4096;
      auto parsed = ui::readJson(text, cap);
      if (text.size() > cap) check(!parsed.ok());
      if (parsed.ok()) static_cast<void>(ui::writeJson(*parsed));
      break;
    }
  }
  return 0;
}
