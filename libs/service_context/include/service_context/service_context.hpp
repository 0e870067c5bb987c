#pragma once

// What a subsystem of the service (IPC server, launch files, update, input,
// privacy mode) receives by constructor instead of reaching a process-wide
// set: the event loop, the timer clock, and the platform interfaces it may
// take. The daemon's main builds one from the Linux implementations; tests
// build one from fakes and a manual timer clock.
//
// Ownership: the io_context belongs to whoever built the context and
// outlives every subsystem given it. A subsystem copies out, at
// construction, the members it uses (the shared_ptrs keep those alive) and
// keeps no reference to the context itself. main sets every member; a test
// may leave null the ones the subsystem under test does not take. The
// machine uid is not here: it serves the configuration store's sealing,
// which subsystems reach through the store.
//
// Boost.Asio and the timer clock's header stay out of this one: a subsystem
// that uses them includes <boost/asio/io_context.hpp> and
// <zyk_common/lib_time.hpp> itself.

#include <memory>

#include <platform/app_launcher.hpp>
#include <platform/clock.hpp>
#include <platform/console_owner.hpp>
#include <platform/cpu_info.hpp>
#include <platform/display_port.hpp>
#include <platform/display_reconfig_source.hpp>
#include <platform/double_click_interval.hpp>
#include <platform/event_poster.hpp>
#include <platform/event_tap_port.hpp>
#include <platform/host_info.hpp>
#include <platform/keyboard_layout_source.hpp>
#include <platform/main_queue.hpp>
#include <platform/network_info.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/os_version.hpp>
#include <platform/paths.hpp>
#include <platform/process_info.hpp>
#include <platform/tls_trust.hpp>
#include <platform/system_log.hpp>
#include <platform/tool_runner.hpp>
#include <platform/user_accounts.hpp>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace zyk_common {
class TimerClock;
}  // namespace zyk_common

namespace zyk {

struct ServiceContext {
  boost::asio::io_context& io;
  std::shared_ptr<zyk_common::TimerClock> timer_clock = nullptr;
  std::shared_ptr<platform::Clock> clock = nullptr;
  std::shared_ptr<platform::ProcessInfo> process_info = nullptr;
  std::shared_ptr<platform::UserAccounts> user_accounts = nullptr;
  std::shared_ptr<platform::HostInfo> host_info = nullptr;
  std::shared_ptr<platform::NetworkInfo> network_info = nullptr;
  std::shared_ptr<platform::CpuInfo> cpu_info = nullptr;
  // Who is at the other end of a local socket: the IPC server checks the
  // clients it accepts, and IPC clients the servers they reach.
  std::shared_ptr<platform::PeerCredentials> peer_credentials = nullptr;
  // The roots of the in-process TLS (beside its built-in list) and the
  // store of the platform's TLS service; null: the Linux implementations.
  std::shared_ptr<platform::TrustSettings> trust_settings = nullptr;
  std::shared_ptr<platform::SystemTlsStore> system_tls_store = nullptr;

  // The macOS integration of input injection and privacy mode. main binds
  // the unavailable stand-ins (no event source, no layout data, no
  // displays, no taps), a real serial main queue and syslog. Null unless
  // set, so that a context built without them needs no change.
  std::shared_ptr<platform::MainQueue> main_queue = nullptr;
  std::shared_ptr<platform::SystemLog> system_log = nullptr;
  std::shared_ptr<platform::EventPoster> event_poster = nullptr;
  std::shared_ptr<platform::KeyboardLayoutSource> keyboard_layouts = nullptr;
  std::shared_ptr<platform::DoubleClickInterval> double_click_interval = nullptr;
  std::shared_ptr<platform::DisplayPort> display_port = nullptr;
  std::shared_ptr<platform::EventTapPort> event_tap_port = nullptr;
  std::shared_ptr<platform::DisplayReconfigSource> display_reconfig = nullptr;
  // Defaulted, so that brace lists naming only the members above stay valid.
  std::shared_ptr<platform::OsVersion> os_version = nullptr;

  // The service's own stand-ins: the system's tools by absolute path, the
  // console's owner (the user the protected channel admits beside root),
  // the roots of the temporary and system folders, and the application
  // launch and termination of the close sequence.
  std::shared_ptr<platform::ToolRunner> tool_runner = nullptr;
  std::shared_ptr<platform::ConsoleOwner> console_owner = nullptr;
  std::shared_ptr<platform::Paths> paths = nullptr;
  std::shared_ptr<platform::AppLauncher> app_launcher = nullptr;
  std::shared_ptr<platform::AppTerminator> app_terminator = nullptr;
};

}  // namespace zyk
