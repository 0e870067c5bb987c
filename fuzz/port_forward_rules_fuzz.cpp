// Port-forward rules: stored peer records into the rule reader, and cell
// texts into the port filter. The first byte picks the part. A record
// either reads (every rule [int, text, int] in the 32-bit range) or fails
// and the caller's list stays; the filter keeps exactly the texts a plain
// reference check accepts (0 to 65535, ASCII digits, no leading zero).

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/models/port_forward_rules.hpp"

namespace {

void portForwardFuzzCheck(bool ok) {
  if (!ok) std::abort();
}

bool referencePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (text.size() > 1 && text[0] == '0') return false;
  return value <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    ui::PortForwards kept{{1, QStringLiteral("kept"), 2}};
    auto read = ui::readPortForwards(rest);
    if (read) {
      for (const ui::PortForward& rule : read.value())
        portForwardFuzzCheck(rule.remoteHost.size() <= 1 << 20);
      kept = read.value();
    }
    portForwardFuzzCheck(read || (kept.size() == 1 && kept[0].remoteHost == QStringLiteral("kept")));
  } else {
    const QString text = QString::fromLatin1(rest.data(), static_cast<qsizetype>(rest.size()));
    const bool port = referencePort(rest);
    portForwardFuzzCheck(ui::isPortCellText(text) == port);
    portForwardFuzzCheck(ui::filterPortCell(text) == (port ? text : QString()));
  }
  return 0;
}
