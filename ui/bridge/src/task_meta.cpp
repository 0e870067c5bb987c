/*
 * Scans the operation table in order for a matching name; null if none.
 */
#include "bridge/task_meta.hpp"

namespace bridge {

const BridgeTaskMeta* findOperation(std::string_view name) {
  for (const auto& m : kOperationTable) {
    if (name == m.debugName) return &m;
  }
  return nullptr;
}

}  // namespace bridge
