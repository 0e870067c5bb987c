/*
 * Decides which connection may turn the macOS privacy mode on or off and passes the allowed
 * requests to a native switch. A process-wide registry holds the backend in force, builds it on
 * first use from the configured key and calls it under active_mutex_. An owner of 0 means that
 * nobody holds the mode. Destroying a backend turns the mode off, which is how switching to
 * another one ends the current session.
 */
#include <privacy_mode/privacy_mode.hpp>

#include <utility>

#include <common/option_cache.hpp>
#include <privacy_mode/native_privacy.hpp>

namespace libpallorin::privacy_mode {

namespace {

zyk::Error privacy_error(std::string_view text) {
  return zyk::make_error(zyk::ErrorKind::Other, std::string(text));
}

// Only the macOS key counts, even when a creator exists for another; such a backend is reached by
// switching, not through the option.
bool is_supported_key(std::string_view key) { return key == kMacPrivacyModeKey; }

}  // namespace

MacPrivacyModeBackend::MacPrivacyModeBackend(std::string key, NativeSwitch native)
    : key_(std::move(key)), native_(std::move(native)) {}

MacPrivacyModeBackend::~MacPrivacyModeBackend() { reset_backend(); }

// Clears the owner whatever the native side answers, unlike disable_for.
void MacPrivacyModeBackend::reset_backend() {
  (void)native_(false);
  owner_ = 0;
}

// Connection 0 is let through: with owner 7, connection 5 is someone else, but 0 and 7 are not.
bool MacPrivacyModeBackend::owned_by_someone_else(int32_t conn_id) const {
  return conn_id != owner_ && conn_id != 0 && owner_ != 0;
}

zyk::Result<bool> MacPrivacyModeBackend::enable_for(int32_t conn_id) {
  // Tested first, so 0 with no owner answers true without a native call.
  if (conn_id == owner_) return true;
  if (owner_ != 0) return privacy_error(kPrivacyOccupied);
  if (!native_(true)) return privacy_error(kFailedToTurnOn);
  owner_ = conn_id;
  return true;
}

zyk::Result<void> MacPrivacyModeBackend::disable_for(int32_t conn_id, std::optional<ipc::PrivacyModeState>) {
  if (owned_by_someone_else(conn_id)) return privacy_error(kBelongsToSomeoneElse);
  // On failure the owner stays, so it can try again.
  if (!native_(false)) return privacy_error(kFailedToTurnOff);
  owner_ = 0;
  return {};
}

zyk::Result<bool> MacPrivacyModeBackend::check_enable(int32_t conn_id) {
  // Stricter than the disable check: 0 is refused too while a connection owns the mode.
  if (conn_id != owner_ && owner_ != 0) return privacy_error(kPrivacyOccupied);
  return conn_id == owner_;
}

zyk::Result<void> MacPrivacyModeBackend::check_disable(int32_t conn_id) {
  if (owned_by_someone_else(conn_id)) return privacy_error(kBelongsToSomeoneElse);
  return {};
}

PrivacyModeRegistry::PrivacyModeRegistry(std::map<std::string, BackendCreator, std::less<>> creators,
                                         std::function<std::string()> implementation_option)
    : creators_(std::move(creators)), implementation_option_(std::move(implementation_option)) {}

PrivacyModeRegistry::~PrivacyModeRegistry() = default;

void PrivacyModeRegistry::create_once() {
  std::call_once(created_, [this] {
    std::string key = implementation_option_ ? implementation_option_() : std::string();
    if (!is_supported_key(key)) key = std::string(kDefaultPrivacyModeKey);
    std::unique_ptr<PrivacyModeBackend> backend;
    {
      // Released before active_mutex_ is taken. switch_privacy_mode_backend holds active_mutex_
      // while taking this one, and nesting them the other way here could deadlock.
      std::lock_guard lock(creators_mutex_);
      auto it = creators_.find(key);
      if (it != creators_.end()) backend = it->second(key);
    }
    std::lock_guard lock(active_mutex_);
    active_ = std::move(backend);
  });
}

std::optional<zyk::Result<void>> PrivacyModeRegistry::disable_privacy_mode(
    int32_t conn_id, std::optional<ipc::PrivacyModeState> state) {
  create_once();
  std::lock_guard lock(active_mutex_);
  // No backend at all, as opposed to one that refused.
  if (!active_) return std::nullopt;
  return active_->disable_for(conn_id, state);
}

void PrivacyModeRegistry::switch_privacy_mode_backend(std::string_view key) {
  create_once();
  std::lock_guard active_lock(active_mutex_);
  if (active_ && active_->implementation_key() == key) return;
  std::lock_guard creators_lock(creators_mutex_);
  auto it = creators_.find(key);
  if (it == creators_.end()) return;
  // Built before the old one is released, so a creator that throws leaves the old one in force.
  std::unique_ptr<PrivacyModeBackend> next = it->second(std::string(key));
  active_ = std::move(next);  // releasing the one in force turns the mode off
}

void PrivacyModeRegistry::with_backend(const std::function<void(PrivacyModeBackend*)>& f) {
  create_once();
  std::lock_guard lock(active_mutex_);
  // The pointer may be null and must not be kept after f returns.
  f(active_.get());
}

PrivacyModeRegistry& privacy_mode_registry() {
  // Never destroyed: releasing the backend at exit would call into native
  // state that may already be gone.
  static auto* registry = new PrivacyModeRegistry(
      {{std::string(kMacPrivacyModeKey),
        [](const std::string& key) {
          return std::make_unique<MacPrivacyModeBackend>(key, [](bool on) { return MacSetPrivacyMode(on); });
        }}},
      [] { return common::get_cached_option(kPrivacyModeImplKeyOption); });
  return *registry;
}

std::optional<zyk::Result<void>> disable_privacy_mode(int32_t conn_id,
                                                      std::optional<ipc::PrivacyModeState> state) {
  return privacy_mode_registry().disable_privacy_mode(conn_id, state);
}

void switch_privacy_mode_backend(std::string_view key) {
  privacy_mode_registry().switch_privacy_mode_backend(key);
}

}  // namespace libpallorin::privacy_mode
