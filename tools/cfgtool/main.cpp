#include <cstdio>

#include <zyk_common/log.hpp>
#include <zyk_common/log_sinks.hpp>

int main() {
  zyk_common::log::add_sink(zyk_common::log::make_stderr_sink(zyk_common::log::Level::Warn));
  std::puts("cfgtool");
  return 0;
}
