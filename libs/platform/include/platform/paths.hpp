#pragma once

#include <string>
#include <string_view>

namespace platform {

// Where the product's fixed folders lie. The temporary root holds what the
// product keeps in the system's temporary folder (the IPC socket folders);
// the system root is prefixed to the fixed system folders ("/Library/...",
// "/Applications", "/var/run", "/var/root", "/var/log"). Tests point both at
// a fresh folder.
class Paths {
 public:
  virtual ~Paths() = default;
  // "/tmp" on a real system; never ends in "/".
  virtual std::string tmp_root() const = 0;
  // "" on a real system (the file-system root); never ends in "/".
  virtual std::string system_root() const = 0;

  // `absolute` ("/Library/LaunchDaemons") under the system root.
  std::string system_path(std::string_view absolute) const { return system_root() + std::string(absolute); }
  // `relative` ("Tessaly-service") in the temporary root.
  std::string tmp_path(std::string_view relative) const { return tmp_root() + "/" + std::string(relative); }
};

// The real folders, or the roots a start-up gave (a trailing "/" is dropped).
class LinuxPaths final : public Paths {
 public:
  LinuxPaths() = default;
  LinuxPaths(std::string tmp_root, std::string system_root);
  std::string tmp_root() const override { return tmp_root_; }
  std::string system_root() const override { return system_root_; }

 private:
  std::string tmp_root_ = "/tmp";
  std::string system_root_;
};

}  // namespace platform
