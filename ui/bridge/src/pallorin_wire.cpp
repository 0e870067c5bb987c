#include "bridge/pallorin_wire.hpp"

#include <dlfcn.h>

#include <QString>

namespace bridge {

SymbolLookup processSymbolLookup() {
  return [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
}

Outcome<void*> PallorinWire::address(WireSymbol s) {
  const auto i = static_cast<std::size_t>(s);
  if (slots_[i] == nullptr) {
    void* a = lookup_ ? lookup_(kWireSymbolNames[i]) : nullptr;
    if (a == nullptr) {
      return BridgeError::lookup(
          QStringLiteral("Failed to lookup symbol '%1'").arg(QLatin1String(kWireSymbolNames[i])));
    }
    slots_[i] = a;
  }
  return slots_[i];
}

}  // namespace bridge
