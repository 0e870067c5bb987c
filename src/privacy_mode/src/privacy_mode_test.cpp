/*
 * Checks the ownership rules of the macOS backend, how the registry picks, swaps and releases
 * backends, and the process-wide entry points on top of both. The tests of ownership and switching
 * run over FakeNative, which records the on and off calls and gives preset answers, so a refusal
 * by the backend can be told from one by the native side. The last test sets up NativePrivacy over
 * fake platform ports instead and reaches it through the C function and the global registry, state
 * that outlives the test.
 */
#include <privacy_mode/privacy_mode.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <ipc/data.hpp>
#include <platform/fake/fake_display_port.hpp>
#include <platform/fake/fake_event_tap_port.hpp>
#include <platform/fake/fake_main_queue.hpp>
#include <platform/fake/fake_system_log.hpp>
#include <privacy_mode/native_privacy.hpp>
#include <service_context/service_context.hpp>
#include <test_support/fakes.hpp>

namespace {

namespace pm = libpallorin::privacy_mode;
namespace ipc = libpallorin::ipc;

const ipc::PrivacyModeState kOffByPeer = ipc::privacy_mode_state::OffByPeer{};

// The native side: records each call and answers as told.
struct FakeNative {
  // In call order: true is a turn-on, false a turn-off.
  std::vector<bool> calls;
  bool turns_on = true;
  bool turns_off = true;
  pm::NativeSwitch as_switch() {
    // The lambda keeps `this`, so a FakeNative must outlive the backends built on it, whose
    // destructor makes one more call. The answers are read at call time, so a test can change them
    // between calls.
    return [this](bool on) {
      calls.push_back(on);
      return on ? turns_on : turns_off;
    };
  }
};

TEST(MacPrivacyModeBackend, OwnerRules) {
  enum class Op { Enable, Disable, CheckEnable, CheckDisable };
  struct Case {
    const char* name;
    int32_t owner;  // before
    Op op;
    int32_t conn;
    // Applies to both directions, and only from after the owner has been set up.
    bool native_answer;
    // The answer: an error text, or for Enable/CheckEnable the yes/no.
    std::variant<std::string, bool> answer;
    int32_t owner_after;
    // The calls made by `op` alone; an empty list means that the backend decided without asking
    // the native side.
    std::vector<bool> native_calls;
  };
  // Spelled out instead of taken from the constants, so that a changed text fails the test. Being
  // std::string, they select the text alternative of the variant.
  const std::string occupied = "Privacy occupied by another one.";
  const std::string on_failed = "Failed to turn on privacy mode";
  const std::string someone_else = "Failed to turn off privacy mode that belongs to someone else.";
  const std::string off_failed = "Failed to turn off privacy mode";
  // Connection 0 is the special caller: it may disable the mode of owner 7, and enabling it with
  // no owner answers true without a native call, because it equals the owner value 0. In the
  // disable and check-disable rows, true just stands for no error.
  const Case cases[] = {
      {"enable with no owner", 0, Op::Enable, 7, true, true, 7, {true}},
      {"enable with no owner, native fails", 0, Op::Enable, 7, false, on_failed, 0, {true}},
      {"enable by the owner", 7, Op::Enable, 7, true, true, 7, {}},
      {"enable by 0 with no owner", 0, Op::Enable, 0, true, true, 0, {}},
      {"enable by another", 7, Op::Enable, 5, true, occupied, 7, {}},
      {"disable by the owner", 7, Op::Disable, 7, true, true, 0, {false}},
      {"disable by 0", 7, Op::Disable, 0, true, true, 0, {false}},
      {"disable with no owner", 0, Op::Disable, 5, true, true, 0, {false}},
      {"disable by the owner, native fails", 7, Op::Disable, 7, false, off_failed, 7, {false}},
      {"disable by another", 7, Op::Disable, 5, true, someone_else, 7, {}},
      {"check enable with no owner", 0, Op::CheckEnable, 5, true, false, 0, {}},
      {"check enable by the owner", 7, Op::CheckEnable, 7, true, true, 7, {}},
      {"check enable by another", 7, Op::CheckEnable, 5, true, occupied, 7, {}},
      {"check disable by another", 7, Op::CheckDisable, 5, true, someone_else, 7, {}},
      {"check disable by 0", 7, Op::CheckDisable, 0, true, true, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNative native;
    pm::MacPrivacyModeBackend backend(std::string(pm::kMacPrivacyModeKey), native.as_switch());
    // A new backend already has owner 0, so there is nothing to set up for it.
    if (c.owner != 0) {
      ASSERT_TRUE(backend.enable_for(c.owner).ok());
    }
    // Forgets the turn-on of the set-up, which needed turns_on to be still true.
    native.calls.clear();
    native.turns_on = native.turns_off = c.native_answer;

    std::optional<std::string> error;
    std::optional<bool> yes;
    // Takes both Result<bool> and Result<void>. The constexpr branch keeps *result from being
    // compiled for the void one, which has no value to read.
    auto take = [&](auto result) {
      if (!result.ok()) {
        error = result.error().text;
      } else if constexpr (std::is_same_v<decltype(result), zyk::Result<bool>>) {
        yes = *result;
      }
    };
    switch (c.op) {
      case Op::Enable:
        take(backend.enable_for(c.conn));
        break;
      case Op::Disable:
        take(backend.disable_for(c.conn, kOffByPeer));
        break;
      case Op::CheckEnable:
        take(backend.check_enable(c.conn));
        break;
      case Op::CheckDisable:
        take(backend.check_disable(c.conn));
        break;
    }
    if (const std::string* text = std::get_if<std::string>(&c.answer)) {
      // `error` is an optional, so an unexpected success is empty, differs from the text and fails
      // here.
      EXPECT_EQ(error, *text);
    } else {
      EXPECT_EQ(error, std::nullopt);
      // Success alone is not enough: checking connection 5 with no owner succeeds with the answer
      // false.
      if (c.op == Op::Enable || c.op == Op::CheckEnable) {
        EXPECT_EQ(yes, std::get<bool>(c.answer));
      }
    }
    EXPECT_EQ(backend.owner_connection(), c.owner_after);
    EXPECT_EQ(native.calls, c.native_calls);
    native.calls.clear();
    native.turns_off = true;
  }
}

TEST(MacPrivacyModeBackend, ResetAndReleaseTurnTheModeOffAndClearTheOwner) {
  FakeNative native;
  {
    pm::MacPrivacyModeBackend backend("privacy_mode_impl_macos", native.as_switch());
    ASSERT_TRUE(backend.enable_for(3).ok());
    native.turns_off = false;  // the answer is not used
    backend.reset_backend();
    // Cleared although the native side answered false; disable_for would have kept owner 3.
    EXPECT_EQ(backend.owner_connection(), 0);
    EXPECT_EQ(backend.implementation_key(), "privacy_mode_impl_macos");
  }
  // true from enable_for, false from reset_backend, and false from the destructor, which has run
  // because the inner scope has ended.
  EXPECT_EQ(native.calls, (std::vector<bool>{true, false, false}));
}

class RegistryTest : public ::testing::Test {
 protected:
  // A registry with the macOS key and, when asked, a second key "other";
  // both over `native`.
  std::unique_ptr<pm::PrivacyModeRegistry> make(std::string option, bool with_other = true) {
    std::map<std::string, pm::BackendCreator, std::less<>> creators;
    // Notes the key of a backend when it is built. That happens on the registry's first use, so
    // `created` gains nothing while make runs.
    auto creator = [this](const std::string& key) {
      created.push_back(key);
      return std::make_unique<pm::MacPrivacyModeBackend>(key, native.as_switch());
    };
    creators[std::string(pm::kMacPrivacyModeKey)] = creator;
    if (with_other) creators["other"] = creator;
    // The option is copied into the lambda, which runs after make has returned.
    return std::make_unique<pm::PrivacyModeRegistry>(std::move(creators), [option] { return option; });
  }
  // Copies the key out, since the backend pointer is only good inside the callback. "(none)"
  // remains if there is no backend.
  std::string key_in_force(pm::PrivacyModeRegistry& registry) {
    std::string key = "(none)";
    registry.with_backend([&](pm::PrivacyModeBackend* b) {
      if (b) key = b->implementation_key();
    });
    return key;
  }
  // For registries that have a backend: unlike key_in_force, it uses the pointer without testing
  // it.
  int32_t owner(pm::PrivacyModeRegistry& registry) {
    int32_t o = -1;
    registry.with_backend([&](pm::PrivacyModeBackend* b) { o = b->owner_connection(); });
    return o;
  }

  // A fixture member, so it outlives the registries that the tests hold as locals.
  FakeNative native;
  std::vector<std::string> created;
};

TEST_F(RegistryTest, AnOptionNamingNoSupportedImplementationFallsBackToTheMacosOne) {
  // "other" has a creator here and is still not chosen, because the option is checked against the
  // supported keys before the creators are looked up.
  for (std::string option : {"", "bogus", "other", "privacy_mode_impl_macos"}) {
    SCOPED_TRACE(option);
    auto registry = make(option);
    EXPECT_EQ(key_in_force(*registry), "privacy_mode_impl_macos");
  }
}

TEST_F(RegistryTest, SwitchingBackends) {
  auto registry = make("");
  registry->with_backend([](pm::PrivacyModeBackend* b) { ASSERT_TRUE(b->enable_for(4).ok()); });
  // The first use built the default backend and turned the mode on; both records start afresh so
  // that only the switches show.
  native.calls.clear();
  created.clear();

  registry->switch_privacy_mode_backend("privacy_mode_impl_macos");
  registry->switch_privacy_mode_backend("unknown");
  // Rebuilding under the same key would have turned the mode off and lost owner 4. An unknown key
  // has to leave the backend in force as well.
  EXPECT_TRUE(native.calls.empty());
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(owner(*registry), 4);

  registry->switch_privacy_mode_backend("other");
  EXPECT_EQ(created, std::vector<std::string>{"other"});
  EXPECT_EQ(native.calls, std::vector<bool>{false});  // the old one released
  EXPECT_EQ(key_in_force(*registry), "other");
  // Ownership is not carried over: connection 4 has to enable the mode again on the new backend.
  EXPECT_EQ(owner(*registry), 0);
}

TEST_F(RegistryTest, DisablePrivacyMode) {
  auto registry = make("");
  registry->with_backend([](pm::PrivacyModeBackend* b) { ASSERT_TRUE(b->enable_for(7).ok()); });
  native.calls.clear();
  auto refused = registry->disable_privacy_mode(5, std::nullopt);
  // Two layers: the optional says that there was a backend, the result inside it that the backend
  // refused.
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error().text, "Failed to turn off privacy mode that belongs to someone else.");

  auto done = registry->disable_privacy_mode(0, kOffByPeer);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->ok());
  // A single turn-off, from connection 0: connection 5 was refused before the native side was
  // asked.
  EXPECT_EQ(native.calls, std::vector<bool>{false});
  EXPECT_EQ(owner(*registry), 0);

  // Without even a creator for the default key there is no backend.
  pm::PrivacyModeRegistry empty({}, [] { return std::string(); });
  EXPECT_EQ(empty.disable_privacy_mode(0, std::nullopt), std::nullopt);
}

// A backend that only records the turn-off requests it is handed.
class RecordingBackend final : public pm::PrivacyModeBackend {
 public:
  // Keeps a reference, so the vector must outlive the backend and the registry that owns it.
  explicit RecordingBackend(std::vector<std::optional<ipc::PrivacyModeState>>& states) : states_(states) {}
  zyk::Result<void> init() override { return {}; }
  bool is_async_privacy_mode() const override { return false; }
  void reset_backend() override {}
  zyk::Result<bool> enable_for(int32_t) override { return true; }
  zyk::Result<void> disable_for(int32_t, std::optional<ipc::PrivacyModeState> state) override {
    states_.push_back(state);
    return {};
  }
  int32_t owner_connection() const override { return 0; }
  const std::string& implementation_key() const override { return key_; }
  zyk::Result<bool> check_enable(int32_t) override { return true; }
  zyk::Result<void> check_disable(int32_t) override { return {}; }

 private:
  std::vector<std::optional<ipc::PrivacyModeState>>& states_;
  std::string key_{pm::kMacPrivacyModeKey};
};

TEST(PrivacyModeRegistry, HandsTheIpcStateToTheBackendUnchanged) {
  std::vector<std::optional<ipc::PrivacyModeState>> seen;
  pm::PrivacyModeRegistry registry(
      {{std::string(pm::kMacPrivacyModeKey),
        [&seen](const std::string&) { return std::make_unique<RecordingBackend>(seen); }}},
      [] { return std::string(); });
  // nullopt is among them because a missing state must stay missing, not turn into one of the
  // others.
  const std::vector<std::optional<ipc::PrivacyModeState>> states = {
      ipc::privacy_mode_state::OffSucceeded{}, ipc::privacy_mode_state::OffByPeer{},
      ipc::privacy_mode_state::OffUnknown{}, std::nullopt};
  for (const auto& state : states) {
    auto done = registry.disable_privacy_mode(3, state);
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->ok());
  }
  // Compared as whole vectors: same order, nothing dropped and nothing handed over twice.
  EXPECT_EQ(seen, states);
}

namespace process_wide {

TEST(ProcessWidePrivacyMode, TheCEntryAndTheRegistryReachTheStateSetUpFromTheContext) {
  test_support::install_fakes();  // the option cache reads the configuration store
  boost::asio::io_context io;
  auto clock = std::make_shared<platform::fake::ManualClock>();
  auto queue = std::make_shared<platform::fake::ManualMainQueue>(clock);
  auto displays = std::make_shared<platform::fake::FakeDisplayPort>();
  auto taps = std::make_shared<platform::fake::FakeEventTapPort>();
  auto reconfig = std::make_shared<platform::fake::FakeDisplayReconfigSource>();
  auto log = std::make_shared<platform::fake::RecordingSystemLog>();
  // Designated initialisers have to follow the order in which the members are declared. The null
  // entries are services this test does not supply.
  zyk::ServiceContext context{.io = io,
                              .timer_clock = nullptr,
                              .clock = clock,
                              .process_info = nullptr,
                              .user_accounts = nullptr,
                              .host_info = nullptr,
                              .network_info = nullptr,
                              .cpu_info = nullptr,
                              .main_queue = queue,
                              .system_log = log,
                              .display_port = displays,
                              .event_tap_port = taps,
                              .display_reconfig = reconfig};
  // Has to come before MacSetPrivacyMode, which works on the state set up here.
  pm::set_up_native_privacy(context);
  platform::fake::FakeDisplayPort::Display display;
  display.id = 1;
  display.uuid = "UUID-A";
  displays->add_display(display);

  // Goes round the registry, so the backend records no owner. The later disable with connection 0
  // passes the owner check all the same and reaches the native side.
  EXPECT_TRUE(MacSetPrivacyMode(true));
  EXPECT_EQ(taps->live_taps(), 1u);
  // A rebuilt backend would have turned the mode off on releasing the old one; the snapshot below
  // shows it still on.
  pm::switch_privacy_mode_backend("privacy_mode_impl_macos");  // the one in force already
  EXPECT_TRUE(pm::native_privacy()->snapshot().active);

  auto off = pm::disable_privacy_mode(0, kOffByPeer);
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->ok());
  EXPECT_FALSE(pm::native_privacy()->snapshot().active);
  EXPECT_EQ(taps->live_taps(), 0u);
  EXPECT_EQ(displays->color_sync_restores(), 1u);
}

}  // namespace process_wide

}  // namespace
