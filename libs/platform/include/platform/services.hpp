#pragma once

// platform::Services holds only what the process-wide configuration and log
// stores need, and grows no further: its members are frozen as they stand.
// Every later subsystem (IPC server, launch files, update, input, privacy
// mode) receives what it needs by constructor, through a small
// zyk::ServiceContext (<service_context/service_context.hpp>: the
// io_context, the TimerClock and the platform interfaces that subsystem
// uses), which the daemon's main builds and tests build with fakes. A new
// platform interface goes there, never here.

#include <memory>

#include <platform/clock.hpp>
#include <platform/cpu_info.hpp>
#include <platform/host_info.hpp>
#include <platform/machine_uid_reader.hpp>
#include <platform/network_info.hpp>
#include <platform/process_info.hpp>
#include <platform/user_accounts.hpp>

namespace platform {

// The operating-system services the process-wide stores use. The Linux
// implementations serve unless other ones (fakes, in tests) are installed
// before the first call of services().
struct Services {
  std::shared_ptr<MachineUidReader> machine_uid;
  std::shared_ptr<UserAccounts> user_accounts;
  std::shared_ptr<HostInfo> host_info;
  std::shared_ptr<Clock> clock;
  // Defaulted, so that brace lists naming only the members above stay valid.
  std::shared_ptr<ProcessInfo> process_info = nullptr;
  std::shared_ptr<CpuInfo> cpu_info = nullptr;
  std::shared_ptr<NetworkInfo> network_info = nullptr;
};

const Services& services();

// Replaces the members given (non-null) before first use; a call after
// services() has been read aborts. A clock given here also becomes the time
// source of the logging facade, so that log records carry its time.
void install_services(Services replacements);

}  // namespace platform
