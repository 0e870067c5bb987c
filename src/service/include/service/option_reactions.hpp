#pragma once

// What a change of the watched options sets off: a restart request of the
// rendezvous side (with the TLS caches emptied when the insecure fallback
// changed), of the audio service, and the voice-call input device. The
// restart requests are process-wide flags that only ever turn true; nothing
// in the service reads them.

#include <functional>
#include <optional>
#include <string>

#include <common/server_tests.hpp>

namespace libpallorin::service {

// Compares `before` with the values in force now and reacts. `reset_tls`
// empties both TLS caches (the network module's reset in the daemon).
void apply_option_changes(const common::WatchedOptions& before, const std::function<void()>& reset_tls);

// Both rendezvous flags true; "server restart" (libpallorin::rendezvous_mediator).
void restart_rendezvous();
// "restart the audio service, freezing now..." (libpallorin::server::audio_service).
void request_audio_restart();
void set_voice_call_input(std::optional<std::string> device);
std::optional<std::string> get_voice_call_input();

// The flags, for tests.
bool rendezvous_restart_requested();
bool audio_restart_requested();

// Takes the snapshot when made; runs apply_option_changes exactly once,
// when released or destroyed (also when the step that held it is abandoned).
class WatchedOptionsGuard {
 public:
  explicit WatchedOptionsGuard(std::function<void()> reset_tls);
  ~WatchedOptionsGuard() { release(); }
  WatchedOptionsGuard(const WatchedOptionsGuard&) = delete;
  WatchedOptionsGuard& operator=(const WatchedOptionsGuard&) = delete;
  void release();

 private:
  std::optional<common::WatchedOptions> before_;
  std::function<void()> reset_tls_;
};

}  // namespace libpallorin::service
