// A session's cached data as another window sends it: whatever parses must
// write back to a text that parses to the same data.

#include <QString>

#include <cstdint>
#include <cstdlib>

#include "ui/models/peer_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  auto parsed = ui::CachedPeerData::fromString(text);
  if (!parsed) return 0;
  const QString written = parsed->toString();
  auto again = ui::CachedPeerData::fromString(written);
  if (!again || again->toString() != written) std::abort();
  return 0;
}
