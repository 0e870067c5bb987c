/*
 * Turns changes of watched configuration options into restart requests. A request is a sticky
 * flag, read through the *_requested functions and not cleared by any code here. The guard holds
 * the option values from before a change; its release compares them with the current values, so
 * several changes made in between cause at most one rendezvous restart.
 */
#include <service/option_reactions.hpp>

#include <atomic>
#include <mutex>

#include <zyk_common/config.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/log.hpp>

namespace libpallorin::service {

namespace {

const zyk_common::log::Target kRendezvousLog{"libpallorin::rendezvous_mediator"};
const zyk_common::log::Target kAudioLog{"libpallorin::server::audio_service"};

std::atomic<bool> g_rendezvous_restart[2];
std::atomic<bool> g_audio_restart{false};

struct VoiceDevice {
  std::mutex mutex;
  std::optional<std::string> device;
};
VoiceDevice& voice_device() {
  // Allocated once and never freed, so the mutex and the device stay usable while static objects
  // are destroyed at exit.
  static auto* d = new VoiceDevice();
  return *d;
}

}  // namespace

void restart_rendezvous() {
  g_rendezvous_restart[0].exchange(true);
  g_rendezvous_restart[1].exchange(true);
  ZLOG_INFO(kRendezvousLog, "server restart");
}

void request_audio_restart() {
  ZLOG_INFO(kAudioLog, "restart the audio service, freezing now...");
  if (!g_audio_restart.load()) g_audio_restart.exchange(true);
}

void set_voice_call_input(std::optional<std::string> device) {
  {
    std::lock_guard lock(voice_device().mutex);
    if (voice_device().device == device) return;
  }
  {
    std::lock_guard lock(voice_device().mutex);
    voice_device().device = std::move(device);
  }
  request_audio_restart();
}

std::optional<std::string> get_voice_call_input() {
  std::lock_guard lock(voice_device().mutex);
  return voice_device().device;
}

bool rendezvous_restart_requested() {
  // Both flags must be set. restart_rendezvous sets them one after the other, so a reader that
  // comes between the two gets false.
  return g_rendezvous_restart[0].load() && g_rendezvous_restart[1].load();
}
bool audio_restart_requested() { return g_audio_restart.load(); }

void apply_option_changes(const common::WatchedOptions& before, const std::function<void()>& reset_tls) {
  using zyk_common::config::get_option;
  if (get_option("allow-insecure-tls-fallback") != before.allow_insecure_tls_fallback) {
    // TLS is reset before the restart is requested. The else-if below keeps further watched
    // changes from requesting the restart a second time.
    if (reset_tls) reset_tls();
    restart_rendezvous();
  } else if (get_option("stop-service") != before.stop_service ||
             zyk_common::config::get_rendezvous_servers() != before.rendezvous_servers ||
             get_option("allow-websocket") != before.allow_websocket ||
             get_option("disable-udp") != before.disable_udp ||
             get_option("api-server") != before.api_server) {
    restart_rendezvous();
  }
  if (get_option("audio-input") != before.audio_input) request_audio_restart();
  if (get_option("voice-call-input") != before.voice_call_input) {
    set_voice_call_input(get_option("voice-call-input"));
  }
}

WatchedOptionsGuard::WatchedOptionsGuard(std::function<void()> reset_tls)
    : before_(common::watched_option_values()), reset_tls_(std::move(reset_tls)) {}

void WatchedOptionsGuard::release() {
  if (!before_) return;
  common::WatchedOptions before = std::move(*before_);
  // Emptied before the reactions run, so a second release returns at once instead of reacting
  // again.
  before_.reset();
  apply_option_changes(before, reset_tls_);
}

}  // namespace libpallorin::service
