// The connection loop with its "_service" filter, and the handler's rows,
// in-process on socket pairs.

#include <gtest/gtest.h>

#include <regex>

#include <common/builtin_settings.hpp>
#include <service/option_reactions.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/config/permanent_password.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/password_security.hpp>
#include <test_support/log_capture.hpp>

#include "server_harness.hpp"

namespace {

namespace data = libpallorin::ipc::data;
namespace cfg = zyk_common::config;
using service_test::Data;
using service_test::Harness;

// The reply as a `T`, or none (no reply, or another variant).
template <typename T>
std::optional<T> as(const std::optional<Data>& message) {
  // The empty optional is tested first because it must not be dereferenced, and the variant test
  // keeps std::get from throwing.
  if (!message || !std::holds_alternative<T>(*message)) return std::nullopt;
  return std::get<T>(*message);
}

// Gives each test fresh fakes and the built-in settings, defaults and overrides both. Later tests
// depend on the overrides, for example on permanent password changes being disabled.
class ServiceChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    libpallorin::common::apply_builtin_settings_from(libpallorin::common::kBuiltinDefaultsText,
                                                     libpallorin::common::kBuiltinOverrideText, "");
  }
  test_support::Fakes fakes_;
  test_support::LogCapture log_;
};

TEST_F(ServiceChannel, AnswersSyncConfigRequestsOnOneConnection) {
  Harness h;
  auto client = h.connect();
  // Three rounds on the same client show that an answer does not end the connection. The value is
  // a pair whose first part is the main config and whose second part holds options, NAT type and
  // trusted devices.
  for (int i = 0; i < 3; ++i) {
    auto reply = h.ask(*client, data::SyncConfig{});
    const auto sync = as<data::SyncConfig>(reply);
    ASSERT_TRUE(sync);
    ASSERT_TRUE(sync->value);
    EXPECT_EQ(sync->value->first.id, cfg::get_config().id);
  }
}

TEST_F(ServiceChannel, AnyOtherMessageEndsTheConnectionUnanswered) {
  Harness h;
  auto client = h.connect();
  ASSERT_TRUE(h.send(*client, data::Close{}).ok());
  auto reply = h.next(*client);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text, "reset by the peer");
  // The uid 0 in the text comes from the harness's fake peer credentials, not from the user
  // running the test.
  EXPECT_EQ(
      log_.count_containing("Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                            "data_kind=Discriminant(7), peer_uid=Some(0)"),
      1u);
  // The message must be stopped before the handler sees it, so none of the hooks for an exit may
  // have been called.
  EXPECT_TRUE(h.calls.exits.empty());
  EXPECT_EQ(h.calls.key_fixes, 0);
}

TEST_F(ServiceChannel, UnreadableFramesCloseServiceAndAreSkippedElsewhere) {
  for (const char* postfix : {"_service", "_test"}) {
    SCOPED_TRACE(postfix);
    log_.clear();
    Harness h(postfix);
    auto client = h.connect();
    // Three ways to be unreadable: no JSON at all, an unknown tag, and a known tag with content of
    // the wrong type.
    for (const std::string& junk : {std::string("not json"), std::string(R"({"t":"Nope"})"),
                                    std::string(R"({"t":"SyncConfig","c":5})")}) {
      // Written to the socket directly, because the client can only send well-formed messages.
      // "not json" has 8 bytes, so its header is the single byte 8 << 2 = 32, with the low two
      // bits 0 for a one-byte header.
      std::string bytes = service_test::frame(junk);
      ASSERT_EQ(::send(client->native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size()));
    }
    auto reply = h.ask(*client, data::SyncConfig{});
    if (std::string_view(postfix) == "_service") {
      // On "_service" the first bad frame ends the connection, so the request gets no reply, and
      // no warning is logged. Elsewhere all three are passed over and the request behind them is
      // answered.
      EXPECT_FALSE(reply);
      EXPECT_EQ(log_.messages(zyk_common::log::Level::Warn).size(), 0u);
    } else {
      EXPECT_TRUE(as<data::SyncConfig>(reply));
    }
  }
}

// Four 0xff bytes make the little-endian value 0xffffffff. Its low two bits are 3, meaning a
// 4-byte header, and the other 30 bits give the length 1073741823. No payload follows, so the
// server has to refuse on the header alone.
TEST_F(ServiceChannel, ATooBigFrameEndsOnlyThatConnection) {
  Harness h;
  auto client = h.connect();
  // A header announcing 1 GiB - 1: beyond the connection's limit.
  const unsigned char header[4] = {0xff, 0xff, 0xff, 0xff};
  ::send(client->native_handle(), header, sizeof header, MSG_NOSIGNAL);
  EXPECT_FALSE(h.next(*client).ok());
  EXPECT_EQ(log_.count_containing("ipc '_service' connection closed: Too big packet"), 1u);
  // The second connection shares the handler with the first and must not notice its failure.
  auto other = h.connect();
  EXPECT_TRUE(as<data::SyncConfig>(h.ask(*other, data::SyncConfig{})));
}

TEST_F(ServiceChannel, APushStoresTheRecordsKeepingTheBuildsLocks) {
  Harness h;
  auto client = h.connect();
  // The push starts from the server's own records, so only the fields changed below can make a
  // difference.
  auto current = as<data::SyncConfig>(h.ask(*client, data::SyncConfig{}))->value.value();
  ASSERT_TRUE(cfg::change_permanent_password_disabled());  // the build's override

  auto pushed = current;
  pushed.first.password = "00planted";
  pushed.first.salt = "planted-salt";
  pushed.second.options["stop-service"] = "Y";
  pushed.second.options["verification-method"] = "use-temporary-password";  // overridden: never stored
  auto reply = h.ask(*client, data::SyncConfig{pushed});
  const auto ack = as<data::SyncConfig>(reply);
  ASSERT_TRUE(ack);
  // The reply to a push is a SyncConfig without a value, which is how it differs from the reply to
  // a request.
  EXPECT_FALSE(ack->value);

  // Password and salt are taken back to the stored ones because the build forbids changing them,
  // while the rest of the push goes through.
  EXPECT_EQ(cfg::get_config().password, current.first.password);
  EXPECT_EQ(cfg::get_config().salt, current.first.salt);
  EXPECT_EQ(cfg::get_option("stop-service"), "Y");
  EXPECT_EQ(cfg::get_config2().options.count("verification-method"), 0u);
  EXPECT_EQ(log_.count_containing("server restart"), 1u);

  // The same push again changes nothing and restarts nothing.
  h.ask(*client, data::SyncConfig{pushed});
  // The count is cumulative, so it stays at 1 when the second push finds nothing to change.
  EXPECT_EQ(log_.count_containing("server restart"), 1u);
}

TEST_F(ServiceChannel, APushedTrustedDeviceListAboveTheCapKeepsTheStoredOne) {
  Harness h;
  auto client = h.connect();
  const cfg::TrustedDevice device{{1, 2, 3}, cfg::trusted_devices_now_ms(), "123456789", "desk", "Linux"};
  cfg::set_trusted_devices({device});
  const std::string stored = cfg::get_config2().trusted_devices;
  ASSERT_FALSE(stored.empty());

  // The name alone is as long as the cap, so the JSON around it is sure to pass it.
  cfg::TrustedDevice huge = device;
  huge.name.assign(cfg::kMaxTrustedDevicesJsonBytes, 'n');
  auto sealed_huge = zyk_common::password_security::encrypt_str_or_original(
      cfg::trusted_devices_to_json({huge}), 4 * cfg::kMaxTrustedDevicesJsonBytes);
  ASSERT_TRUE(sealed_huge.ok());
  const size_t huge_json_length = cfg::trusted_devices_to_json({huge}).size();

  struct Case {
    const char* name;
    std::string pushed;
    size_t logged_length;  // 0: stored as pushed
  };
  // For plain text the logged length is that of the text itself, here 2900000. For a sealed list
  // it is the length of the JSON inside, so the size is judged after unsealing. A text of exactly
  // the cap is still stored. That case must stay last: it replaces the stored list the other two
  // compare with.
  const Case cases[] = {
      {"2.9 MB of text", std::string(2'900'000, 'x'), 2'900'000},
      {"a sealed list whose JSON passes the cap", *sealed_huge, huge_json_length},
      {"a text of exactly the cap", std::string(cfg::kMaxTrustedDevicesJsonBytes, 'y'), 0},
  };
  int32_t nat_type = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    auto pushed = as<data::SyncConfig>(h.ask(*client, data::SyncConfig{}))->value.value();
    pushed.second.trusted_devices = c.pushed;
    // A new number for each case, 1 to 3, so a value left by an earlier push cannot pass for this
    // one.
    pushed.second.nat_type = ++nat_type;
    ASSERT_TRUE(as<data::SyncConfig>(h.ask(*client, data::SyncConfig{pushed})));

    EXPECT_EQ(cfg::get_config2().nat_type, nat_type);  // the rest of the push is stored
    if (c.logged_length == 0) {
      EXPECT_EQ(cfg::get_config2().trusted_devices, c.pushed);
      EXPECT_EQ(log_.count_containing("too large"), 0u);
      continue;
    }
    EXPECT_EQ(cfg::get_config2().trusted_devices, stored);
    EXPECT_EQ(cfg::get_trusted_devices(), std::vector<cfg::TrustedDevice>{device});
    EXPECT_EQ(log_.count_containing("Pushed trusted devices too large: " + std::to_string(c.logged_length) +
                                    " bytes; the stored list is kept"),
              1u);
    // The log may give the size but must not quote the refused content, neither the device name
    // nor the raw text.
    EXPECT_EQ(log_.count_containing("nnnnnnnn"), 0u);
    EXPECT_EQ(log_.count_containing("xxxxxxxx"), 0u);
  }
}

// Joins with commas: {"a", "b"} gives "a,b" and an empty list gives "". A comma is added only once
// there is text before it.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Runs on "_test", where the "_service" filter does not apply and messages reach the handler. The
// harness must be declared before the client, which is made from it. Both are built before SetUp,
// but the server side does no work until a send or ask runs the io_context.
class Handler : public ServiceChannel {
 protected:
  Harness h{"_test"};
  std::shared_ptr<libpallorin::ipc::IpcConnection> client = h.connect();
  std::optional<Data> ask(const Data& message) { return h.ask(*client, message); }
  // Sends `message`, then a SyncConfig request: true when the next thing the
  // server sent was the SyncConfig answer (`message` got no reply).
  bool unanswered(const Data& message) {
    // One connection answers in order, so a reply to `message` would be read first and fail the
    // cast. A true result also means `message` has been handled, so its effects can be checked
    // right after. A SyncConfig sent as `message` could not be told apart this way.
    EXPECT_TRUE(h.send(*client, message).ok());
    return as<data::SyncConfig>(ask(data::SyncConfig{})).has_value();
  }
};

TEST_F(Handler, ConfigReads) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  // A read is a Config without a value, and even an unknown name gets a reply, with the name
  // repeated and no value. Names are case-sensitive, as the last row shows. An empty pin is an
  // empty string, not a missing value. "rendezvous_server" puts the current server in front of the
  // whole list, so that server can appear twice.
  const Case cases[] = {
      {"id", cfg::get_id()},
      {"salt", cfg::get_salt()},
      {"unlock-pin", ""},
      {"voice-call-input", std::nullopt},
      {"trusted-devices", cfg::get_trusted_devices_json()},
      {"fingerprint", std::nullopt},  // the key is not confirmed
      {"rendezvous_servers", join(cfg::get_rendezvous_servers())},
      {"rendezvous_server", cfg::get_rendezvous_server() + "," + join(cfg::get_rendezvous_servers())},
      {"permanent-password-set", "N"},
      {"permanent-password-is-preset", "N"},
      {"hide_cm", "false"},  // a custom client
      {"no-such-name", std::nullopt},
      {"Rendezvous_Servers", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = as<data::Config>(ask(data::Config{c.name, std::nullopt}));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, c.name);
    EXPECT_EQ(config->value, c.value);
  }
  // Confirming the key is all it takes to turn the missing fingerprint into a value.
  cfg::set_key_confirmed(true);
  const auto fingerprint = as<data::Config>(ask(data::Config{"fingerprint", std::nullopt}));
  ASSERT_TRUE(fingerprint && fingerprint->value);
  EXPECT_EQ(*fingerprint->value,
            libpallorin::service::format_key_fingerprint(cfg::get_key_pair().public_key));
  // 32 key bytes make 64 hex digits, which are 16 groups of four with 15 spaces between them, 79
  // characters in all.
  EXPECT_EQ(fingerprint->value->size(), 16u * 4 + 15);
}

TEST_F(Handler, ConfigWrites) {
  std::string id = cfg::get_id();
  // Confirmed beforehand so that both outcomes show: an ignored write leaves the flag alone, a
  // real change of id clears it.
  cfg::set_key_confirmed(true);
  EXPECT_TRUE(unanswered(data::Config{"id", std::string()}));
  EXPECT_EQ(log_.count_containing("Ignoring empty id write over IPC"), 1u);
  EXPECT_EQ(cfg::get_id(), id);
  EXPECT_TRUE(cfg::get_key_confirmed());

  EXPECT_TRUE(unanswered(data::Config{"id", std::string("123456789")}));
  EXPECT_EQ(cfg::get_id(), "123456789");
  EXPECT_FALSE(cfg::get_key_confirmed());
  EXPECT_EQ(log_.count_containing("id updated"), 1u);

  // Unlike the other writes here this one is answered, and "N" says that the change was refused.
  const auto password = as<data::Config>(ask(data::Config{"permanent-password", std::string("secret-1")}));
  ASSERT_TRUE(password);
  EXPECT_EQ(password->value, "N");
  EXPECT_EQ(log_.count_containing("Changing permanent password is disabled"), 1u);
  // The refused password must not end up in the log.
  EXPECT_EQ(log_.count_containing("secret-1"), 0u);

  EXPECT_TRUE(unanswered(data::Config{"voice-call-input", std::string("mic")}));
  EXPECT_EQ(libpallorin::service::get_voice_call_input(), "mic");
  EXPECT_EQ(log_.count_containing("restart the audio service, freezing now..."), 1u);
  // An unknown name is dropped without a reply or a log line.
  EXPECT_TRUE(unanswered(data::Config{"no-such-name", std::string("x")}));
  EXPECT_EQ(log_.count_containing("no-such-name"), 0u);
}

TEST_F(Handler, OptionsAndProxyWrites) {
  const auto all = as<data::Options>(ask(data::Options{std::nullopt}));
  ASSERT_TRUE(all && all->value);

  std::map<std::string, std::string> options{{"audio-input", "usb"}, {"privacy-mode-impl-key", "impl"}};
  const auto ack = as<data::Options>(ask(data::Options{options}));
  ASSERT_TRUE(ack);
  EXPECT_FALSE(ack->value);
  EXPECT_EQ(h.calls.privacy_backends, std::vector<std::string>{"impl"});
  // The map names no websocket option, yet the hook runs once and is handed true as the previous
  // value.
  EXPECT_EQ(h.calls.nat_retests, std::vector<bool>{true});
  EXPECT_EQ(log_.count_containing("restart the audio service, freezing now..."), 1u);
  // An audio change restarts the audio service only, not the server.
  EXPECT_EQ(log_.count_containing("server restart"), 0u);

  // The TLS fallback: both caches emptied, one restart.
  ask(data::Options{std::map<std::string, std::string>{{"allow-insecure-tls-fallback", "Y"}}});
  EXPECT_EQ(h.calls.tls_resets, 1);
  EXPECT_EQ(log_.count_containing("server restart"), 1u);

  // An empty proxy address means no proxy, even with a user and password beside it. The write
  // still counts as an update and restarts the server, which brings the running count to 2.
  EXPECT_TRUE(unanswered(data::Socks{cfg::Socks5Server{"", "user", "pw"}}));
  EXPECT_EQ(cfg::get_socks(), std::nullopt);
  EXPECT_EQ(log_.count_containing("socks updated"), 1u);
  EXPECT_EQ(log_.count_containing("server restart"), 2u);
}

TEST_F(Handler, SessionCountsAndRegistries) {
  auto no_conns = [&] { return as<data::HasNoActiveConns>(ask(data::HasNoActiveConns{}))->value; };
  EXPECT_EQ(no_conns(), true);
  // The count replaces the one before: 3 makes the answer false, and 0 makes it true again.
  EXPECT_TRUE(unanswered(data::ControllingSessionCount{3}));
  EXPECT_EQ(no_conns(), false);
  EXPECT_TRUE(unanswered(data::ControllingSessionCount{0}));
  EXPECT_EQ(no_conns(), true);
  EXPECT_EQ(as<data::VideoConnCount>(ask(data::VideoConnCount{}))->value, 0u);
  EXPECT_EQ(as<data::ControlPermissionsRemoteModify>(ask(data::ControlPermissionsRemoteModify{}))->value,
            std::nullopt);
  // Forms that already carry an answer get none.
  EXPECT_TRUE(unanswered(data::HasNoActiveConns{true}));
  EXPECT_TRUE(unanswered(data::VideoConnCount{5}));
}

TEST_F(Handler, SwitchSides) {
  const auto request = as<data::SwitchSidesRequest>(ask(data::SwitchSidesRequest{"peer-1"}));
  ASSERT_TRUE(request);
  // The pattern is a random UUID, version 4: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      request->value, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << request->value;
  // The hook must get the same UUID that was sent to the client, or the later confirmation could
  // not match.
  EXPECT_EQ(h.calls.switch_grants, std::vector<std::string>{request->value});

  const auto check = as<data::SwitchSidesUuid>(ask(
      data::SwitchSidesUuid{request->value, "peer-1", libpallorin::ipc::SwitchSidesUuidAction::Check, {}}));
  ASSERT_TRUE(check);
  // Nothing has confirmed this UUID yet, so the check is answered with false rather than left
  // without a reply.
  EXPECT_EQ(check->outcome, false);
  // With an outcome filled in the message is itself an answer and gets none.
  EXPECT_TRUE(unanswered(
      data::SwitchSidesUuid{request->value, "peer-1", libpallorin::ipc::SwitchSidesUuidAction::Check, true}));

  using libpallorin::service::check_switch_sides_uuid;
  auto& state = libpallorin::service::handler_state();
  {
    std::lock_guard lock(state.mutex);
    // Planted directly with time 0, so the last argument of the checks below is also the entry's
    // age. The lock ends with this block, before the checks run.
    state.switch_sides_confirmations["p"] = {0, "00000000-0000-4000-8000-000000000001", false};
  }
  const std::string uuid = "00000000-0000-4000-8000-000000000001";
  // A malformed UUID does not use up the entry, as the next check still finds it.
  EXPECT_FALSE(check_switch_sides_uuid("not a uuid", "p", false, 1));
  EXPECT_TRUE(check_switch_sides_uuid(uuid, "p", true, 1));
  EXPECT_FALSE(check_switch_sides_uuid(uuid, "p", false, 2));  // consumed
  {
    std::lock_guard lock(state.mutex);
    state.switch_sides_confirmations["q"] = {0, uuid, false};
  }
  // The age is in nanoseconds: 10,000,000,000 is 10 s. The entry was not used before, so only its
  // age can make this fail.
  EXPECT_FALSE(check_switch_sides_uuid(uuid, "q", false, 10'000'000'000));  // 10 s old: gone
}

TEST_F(Handler, WaylandTokensAndLocalOptions) {
  cfg::set_local_option("token-key", "abc");
  // The tuple holds a key and an action. In the reply the second place carries the option's value
  // instead of the action.
  const auto got = as<data::WaylandScreencastRestoreToken>(ask(
      data::WaylandScreencastRestoreToken{std::make_tuple(std::string("token-key"), std::string("get"))}));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<1>(got->value), "abc");
  const auto cleared = as<data::WaylandScreencastRestoreToken>(ask(
      data::WaylandScreencastRestoreToken{std::make_tuple(std::string("token-key"), std::string("clear"))}));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(std::get<1>(cleared->value), "");
  EXPECT_EQ(cfg::get_local_option("token-key"), "");
  // "set" is no known action here and gets no reply.
  EXPECT_TRUE(unanswered(
      data::WaylandScreencastRestoreToken{std::make_tuple(std::string("token-key"), std::string("set"))}));

  using libpallorin::service::read_local_option;
  // Both short forms read as "pt-br", while other languages come back as stored.
  for (const char* lang : {"pt", "br"}) {
    cfg::set_local_option("lang", lang);
    EXPECT_EQ(read_local_option("lang"), "pt-br");
  }
  cfg::set_local_option("lang", "en");
  EXPECT_EQ(read_local_option("lang"), "en");
}

TEST_F(Handler, DroppedVariantsAndHooks) {
  EXPECT_TRUE(unanswered(data::ChatMessage{"hi"}));
  EXPECT_TRUE(unanswered(data::Theme{"dark"}));
  EXPECT_TRUE(unanswered(
      data::ConfirmedKey{std::make_tuple(libpallorin::ipc::ByteVector{1}, libpallorin::ipc::ByteVector{2})}));
  EXPECT_TRUE(unanswered(data::TestRendezvousServer{}));
  // The SyncConfig answer read by `unanswered` comes after the hook ran, so the count is already
  // final here.
  EXPECT_EQ(h.calls.latency_tests, 1);
  EXPECT_TRUE(unanswered(data::CheckHwcodec{}));
  EXPECT_EQ(h.calls.hwcodec_checks, 1);
  // Without a value the message is a question and is answered. The pair sent above was dropped, so
  // it has not confirmed the key.
  const auto key = as<data::ConfirmedKey>(ask(data::ConfirmedKey{}));
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->value);  // not confirmed
}

// Two bytes make one group, in lower case and with leading zeros kept. A last single byte forms a
// short group, so AB CD EF becomes "abcd ef", and there is no space at the end.
TEST(KeyFingerprint, GroupsOfFourHexDigits) {
  using libpallorin::service::format_key_fingerprint;
  EXPECT_EQ(format_key_fingerprint({}), "");
  EXPECT_EQ(format_key_fingerprint({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), "0011 2233 4455");
  EXPECT_EQ(format_key_fingerprint({0xab}), "ab");
  EXPECT_EQ(format_key_fingerprint({0xAB, 0xCD, 0xEF}), "abcd ef");
}

}  // namespace
