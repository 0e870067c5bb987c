/*
 * Normalises the two root directories once, at construction, by stripping trailing slashes.
 */
#include <platform/paths.hpp>

namespace platform {

namespace {
std::string without_trailing_slash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}
}  // namespace

LinuxPaths::LinuxPaths(std::string tmp_root, std::string system_root)
    : tmp_root_(without_trailing_slash(std::move(tmp_root))),
      system_root_(without_trailing_slash(std::move(system_root))) {
  // Both "" and "/" are empty by now and give /tmp; system_root_ may stay empty.
  if (tmp_root_.empty()) tmp_root_ = "/tmp";
}

}  // namespace platform
