#pragma once

// Always-on invariant checks. A failed check is a programming error (a
// contract broken by the caller): it prints the condition and the reason to
// stderr and aborts, in every build type, unlike assert().

#include <cstdio>
#include <cstdlib>

namespace zyk::detail {
[[noreturn]] inline void check_failed(const char* condition, const char* reason, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, reason);
  std::fflush(stderr);
  std::abort();
}
}  // namespace zyk::detail

#define ZYK_CHECK(condition, reason)                                                         \
  do {                                                                                       \
    if (!(condition)) ::zyk::detail::check_failed(#condition, (reason), __FILE__, __LINE__); \
  } while (0)
