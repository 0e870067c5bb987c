#pragma once
// The symbol table of the core: its C functions reached by name.

#include <array>
#include <functional>
#include <utility>

#include "bridge/outcome.hpp"
#include "bridge/wire_symbols.hpp"

namespace bridge {

// Finds a symbol of the core by name; null when it is not there.
using SymbolLookup = std::function<void*(const char* name)>;

// The process's global namespace (the host links the core, or dlopens it
// with RTLD_GLOBAL).
SymbolLookup processSymbolLookup();

// One slot per symbol, filled on first use and kept for the window's life.
// Nothing is looked up when the table is made.
class PallorinWire {
 public:
  explicit PallorinWire(SymbolLookup lookup) : lookup_(std::move(lookup)) {}

  Outcome<void*> address(WireSymbol s);

  template <class Fn>
  Outcome<Fn> get(WireSymbol s) {
    auto a = address(s);
    if (!a) return a.error();
    return reinterpret_cast<Fn>(a.value());
  }

 private:
  SymbolLookup lookup_;
  std::array<void*, kWireSymbolCount> slots_{};
};

}  // namespace bridge
