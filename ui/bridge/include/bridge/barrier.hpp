#pragma once
// The barrier between the bridge and the interface code it calls: event
// handlers, callbacks, continuations and resumed coroutines. Whatever such
// code throws stops at the barrier as an error (the item or reply is
// dropped, a waiting future fails); it never unwinds into the event loop or
// the delivery that called it.

#include <optional>
#include <string_view>
#include <utility>

#include "bridge/outcome.hpp"

namespace bridge {
namespace detail {

// The exception being handled, as an error of kind Exception whose message
// is its what(). Called in a catch block only.
BridgeError currentException() noexcept;

// Logs "<where> failed: <error>", for a failure nobody waits for.
void logDropped(std::string_view where, const BridgeError& error) noexcept;

}  // namespace detail

// Runs `f`, which calls interface code: nothing when it returns, the error
// when it throws.
template <class F>
std::optional<BridgeError> guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    return detail::currentException();
  }
  return std::nullopt;
}

}  // namespace bridge
