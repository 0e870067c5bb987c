#include "bridge/pallorin_wire.hpp"

#include <dlfcn.h>

#include <QString>

#include <mutex>
#include <string>
#include <unordered_map>

namespace bridge {

SymbolLookup processSymbolLookup() {
  return [](const char* name) -> void* {
    // A search through every loaded library per symbol and window would be
    // a good part of opening a window. The host never unloads the core, so an
    // address found once stays valid; a symbol not found is looked for again.
    static std::mutex m;
    static auto* found = new std::unordered_map<std::string, void*>;
    std::lock_guard lock(m);
    auto it = found->find(name);
    if (it != found->end()) return it->second;
    void* a = dlsym(RTLD_DEFAULT, name);
    if (a != nullptr) found->emplace(name, a);
    return a;
  };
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
