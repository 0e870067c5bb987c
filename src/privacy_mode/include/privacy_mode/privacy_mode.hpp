#pragma once

// Which privacy-mode implementation is in force, and which connection owns
// privacy mode. Implementations are registered by key; this system has one,
// "privacy_mode_impl_macos", which switches the native blackout and input
// block. One connection at a time owns the mode; connection ID 0 stands for
// no owner, and for a caller that acts for everyone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <ipc/data.hpp>
#include <result/result.hpp>

namespace libpallorin::privacy_mode {

inline constexpr std::string_view kMacPrivacyModeKey = "privacy_mode_impl_macos";
// default_privacy_mode_key
inline constexpr std::string_view kDefaultPrivacyModeKey = kMacPrivacyModeKey;
// The option that names the implementation to use.
inline constexpr std::string_view kPrivacyModeImplKeyOption = "privacy-mode-impl-key";

inline constexpr std::string_view kPrivacyOccupied = "Privacy occupied by another one.";
inline constexpr std::string_view kFailedToTurnOn = "Failed to turn on privacy mode";
inline constexpr std::string_view kBelongsToSomeoneElse =
    "Failed to turn off privacy mode that belongs to someone else.";
inline constexpr std::string_view kFailedToTurnOff = "Failed to turn off privacy mode";

// An implementation of privacy mode. Releasing it turns the mode off first.
class PrivacyModeBackend {
 public:
  virtual ~PrivacyModeBackend() = default;
  virtual zyk::Result<void> init() = 0;
  virtual bool is_async_privacy_mode() const = 0;
  // Turns the mode off and clears the owner.
  virtual void reset_backend() = 0;
  // Turns the mode on for `conn_id`.
  virtual zyk::Result<bool> enable_for(int32_t conn_id) = 0;
  // `state` tells why the mode is turned off (the IPC message's own state),
  // when the request says.
  virtual zyk::Result<void> disable_for(int32_t conn_id, std::optional<ipc::PrivacyModeState> state) = 0;
  // The owning connection, 0 for none.
  virtual int32_t owner_connection() const = 0;
  // The key it was created under.
  virtual const std::string& implementation_key() const = 0;
  virtual zyk::Result<bool> check_enable(int32_t conn_id) = 0;
  virtual zyk::Result<void> check_disable(int32_t conn_id) = 0;
};

// Turns the native side on or off; answers whether that worked.
using NativeSwitch = std::function<bool(bool on)>;

// The macOS implementation over the native switch (MacSetPrivacyMode in the
// service).
class MacPrivacyModeBackend final : public PrivacyModeBackend {
 public:
  MacPrivacyModeBackend(std::string key, NativeSwitch native);
  ~MacPrivacyModeBackend() override;
  MacPrivacyModeBackend(const MacPrivacyModeBackend&) = delete;
  MacPrivacyModeBackend& operator=(const MacPrivacyModeBackend&) = delete;

  zyk::Result<void> init() override { return {}; }
  bool is_async_privacy_mode() const override { return false; }
  void reset_backend() override;
  zyk::Result<bool> enable_for(int32_t conn_id) override;
  zyk::Result<void> disable_for(int32_t conn_id, std::optional<ipc::PrivacyModeState> state) override;
  int32_t owner_connection() const override { return owner_; }
  const std::string& implementation_key() const override { return key_; }
  zyk::Result<bool> check_enable(int32_t conn_id) override;
  zyk::Result<void> check_disable(int32_t conn_id) override;

 private:
  bool owned_by_someone_else(int32_t conn_id) const;

  std::string key_;
  NativeSwitch native_;
  int32_t owner_ = 0;
};

using BackendCreator = std::function<std::unique_ptr<PrivacyModeBackend>(const std::string& key)>;

// The registered creators and the backend in force. The backend is created
// at first use from the implementation option (an unsupported key falls
// back to the default key). Lock order: the backend in force, then the
// creators; every backend operation runs with the backend in force locked.
class PrivacyModeRegistry {
 public:
  // `implementation_option` reads the option naming the implementation
  // (empty when unset); it is read once, at first use.
  PrivacyModeRegistry(std::map<std::string, BackendCreator, std::less<>> creators,
                      std::function<std::string()> implementation_option);
  ~PrivacyModeRegistry();

  // Turns the mode off for `conn_id` through the backend in force: none
  // when there is no backend, else the backend's answer.
  std::optional<zyk::Result<void>> disable_privacy_mode(int32_t conn_id,
                                                        std::optional<ipc::PrivacyModeState> state);
  // Makes the backend registered under `key` the one in force; the key in
  // force already, or a key without a creator, changes nothing.
  void switch_privacy_mode_backend(std::string_view key);

  // Runs `f` with the backend in force (null for none), locked.
  void with_backend(const std::function<void(PrivacyModeBackend*)>& f);

 private:
  void create_once();

  std::once_flag created_;
  std::mutex active_mutex_;  // guards active_
  std::unique_ptr<PrivacyModeBackend> active_;
  std::mutex creators_mutex_;  // guards creators_
  std::map<std::string, BackendCreator, std::less<>> creators_;
  std::function<std::string()> implementation_option_;
};

// The process-wide registry: "privacy_mode_impl_macos" over MacSetPrivacyMode,
// the implementation option read with the option cache.
PrivacyModeRegistry& privacy_mode_registry();
std::optional<zyk::Result<void>> disable_privacy_mode(int32_t conn_id,
                                                      std::optional<ipc::PrivacyModeState> state);
void switch_privacy_mode_backend(std::string_view key);

}  // namespace libpallorin::privacy_mode
