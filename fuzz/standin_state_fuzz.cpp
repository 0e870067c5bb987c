// Feeds state files to the stand-in core: a file that does not read is
// named in one error line and left byte-identical, also after a store
// changes.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core_standin/standin_api.h"

namespace {

// Runs its setup once per process, so all inputs share one temporary directory and one loaded
// library.
void* core() {
  static void* h = [] {
    char dir[] = "/tmp/standin_state_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    // Set before dlopen so the library finds this directory from its loading on; the 1 replaces
    // any inherited value.
    setenv("CORE_STANDIN_HOME", dir, 1);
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

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Must come before the getenv below: on the first input, this lookup is what calls core() and
  // sets the variable.
  static auto reload = fn<decltype(&standin_reload)>("standin_reload");
  const std::string path = std::string(std::getenv("CORE_STANDIN_HOME")) + "/core_standin.toml";
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The temporary stream closes at the end of this statement, so the whole text is written out
  // before reload runs.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  char err[1024];
  if (reload(err, sizeof err) != 0) {
    if (std::string(err).find(path) == std::string::npos) std::abort();
    // A refused file must still hold exactly the bytes written above.
    if (read(path) != text) std::abort();
  }
  return 0;
}
