// Feeds scenario texts (JSON Lines) to the stand-in core's loader: a text is
// applied whole or refused with its line number, never partly.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_standin/standin_api.h"

namespace {

void* core() {
  static void* h = [] {
    void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load the stand-in core: %s\n", dlerror());
      std::abort();
    }
    return handle;
  }();
  return h;
}

template <class Fn>
Fn fn(const char* name) {
  return reinterpret_cast<Fn>(dlsym(core(), name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto reset = fn<decltype(&standin_reset)>("standin_reset");
  static auto load = fn<decltype(&standin_load_scenario)>("standin_load_scenario");
  static auto setLog = fn<decltype(&standin_set_call_log)>("standin_set_call_log");
  setLog(0);
  reset();
  const std::string text(reinterpret_cast<const char*>(data), size);  // a NUL ends the text early
  char err[512];
  if (load(text.c_str(), err, sizeof err) != 0 && std::string(err).rfind("line ", 0) != 0) std::abort();
  return 0;
}
