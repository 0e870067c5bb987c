// Stored texts the interface reads back at start-up: a panel position
// ("x,y"). Whatever the bytes, reading never crashes, gives either no
// position or two finite numbers, and a position read back after storing is
// the same point.

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ui/models/draggable.hpp"

namespace {

void storedTextCheck(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto position = ui::parseDraggablePosition(text);
  if (!position) return 0;
  storedTextCheck(std::isfinite(position->x()) && std::isfinite(position->y()));
  const auto again = ui::parseDraggablePosition(ui::formatDraggablePosition(*position));
  storedTextCheck(again.has_value() && again->x() == position->x() && again->y() == position->y());
  return 0;
}
