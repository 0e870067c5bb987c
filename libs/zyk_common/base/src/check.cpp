#include <zyk_common/check.hpp>

#include <cstdio>
#include <cstdlib>

namespace zyk_common::detail {

void check_failed(const char* condition, const char* reason, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, reason);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zyk_common::detail
