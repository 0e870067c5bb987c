// A rated name as arbitrary UTF-8 (and the peer ID standing in for an empty
// name), with any time and star count: the rating line always holds exactly
// three comma-separated fields, ends in one "\n" and carries no control
// character, and the name field never starts a spreadsheet formula.

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/models/cm_summary_files.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// True when `line` holds a C0/C1 control, DEL, U+2028 or U+2029 other than
// the final "\n" (read as UTF-8 bytes: C1 is C2 80..C2 9F, the two
// separators E2 80 A8 and E2 80 A9).
bool hasControl(const std::string& body) {
  for (size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == 0x7f) return true;
    const auto next = i + 1 < body.size() ? static_cast<unsigned char>(body[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
    if (c == 0xe2 && next == 0x80 && i + 2 < body.size()) {
      const auto third = static_cast<unsigned char>(body[i + 2]);
      if (third == 0xa8 || third == 0xa9) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Eight bytes of time, one of stars, then the name; a 0 byte in the name
  // splits off the peer ID.
  int64_t wallUs = 0;
  int stars = 0;
  if (size >= 9) {
    std::memcpy(&wallUs, data, sizeof wallUs);
    stars = static_cast<int8_t>(data[8]);
    data += 9;
    size -= 9;
  }
  const std::string rest(reinterpret_cast<const char*>(data), size);
  const size_t cut = rest.find('\0');
  const std::string nameBytes = rest.substr(0, cut);
  const std::string peerBytes = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  const QString name = QString::fromUtf8(nameBytes.data(), static_cast<qsizetype>(nameBytes.size()));
  const QString peer = QString::fromUtf8(peerBytes.data(), static_cast<qsizetype>(peerBytes.size()));

  // A time far outside the calendar is kept in range the way a clock is.
  wallUs %= int64_t{1} << 52;

  const std::string line = ui::cmRatingLine(wallUs, name, peer, stars);
  check(!line.empty() && line.back() == '\n');
  const std::string body = line.substr(0, line.size() - 1);
  check(!hasControl(body));

  const size_t first = body.find(',');
  check(first != std::string::npos);
  const size_t second = body.find(',', first + 1);
  check(second != std::string::npos);
  check(body.find(',', second + 1) == std::string::npos);

  const std::string rated = body.substr(first + 1, second - first - 1);
  if (!rated.empty()) check(std::strchr("=+-@", rated.front()) == nullptr);
  check(body.substr(second + 1) == std::to_string(stars));
  // An empty name falls back to the peer ID; an empty result only when both
  // are empty.
  if (name.isEmpty() && peer.isEmpty()) check(rated.empty());
  if (!name.isEmpty() || !peer.isEmpty()) check(!rated.empty());
  return 0;
}
