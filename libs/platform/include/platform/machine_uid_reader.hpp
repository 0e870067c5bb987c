#pragma once

#include <string>

#include <result/result.hpp>

namespace platform {

// Reads the computer's hardware UUID as text (upper-case 8-4-4-4-12). The
// text form is frozen: secrets sealed on this machine depend on it.
class MachineUidReader {
 public:
  virtual ~MachineUidReader() = default;
  virtual zyk::Result<std::string> read_machine_uid() = 0;
};

// /etc/machine-id written as upper-case 8-4-4-4-12, else
// /sys/class/dmi/id/product_uuid upper-cased (root only), else an error.
class LinuxMachineUidReader final : public MachineUidReader {
 public:
  LinuxMachineUidReader() = default;
  // Test seam: other file locations.
  LinuxMachineUidReader(std::string machine_id_path, std::string product_uuid_path);
  zyk::Result<std::string> read_machine_uid() override;

 private:
  std::string machine_id_path_ = "/etc/machine-id";
  std::string product_uuid_path_ = "/sys/class/dmi/id/product_uuid";
};

}  // namespace platform
