#pragma once

// Always-on invariant checks. A failed check is a programming error (a
// contract broken by the caller): it prints the condition and the reason to
// stderr and aborts, in every build type, unlike assert().

namespace zyk_common::detail {
[[noreturn]] void check_failed(const char* condition, const char* reason, const char* file, int line);
}  // namespace zyk_common::detail

#define ZYK_CHECK(condition, reason)                                                                \
  do {                                                                                              \
    if (!(condition)) ::zyk_common::detail::check_failed(#condition, (reason), __FILE__, __LINE__); \
  } while (0)
