/*
 * Runs secure_tcp against a scripted rendezvous server, and tests the parameter parser and the key
 * lookup directly. Session connects a client to a FakeRendezvous whose Script sets the first
 * message, the offer and the later answer. A test then calls secure, in some cases exchange, and
 * compares the result with what the server recorded. The deadline test builds its own connection,
 * since it has to run on a manual clock.
 */
#include <common/rendezvous_kx.hpp>

#include <gtest/gtest.h>

#include <string>

#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/connect_stream.hpp>

#include "fake_rendezvous.hpp"

namespace {

namespace asio = boost::asio;
namespace common = libpallorin::common;
namespace rv = zyk_common::rendezvous;
using rendezvous_test::FakeRendezvous;
using rendezvous_test::Script;
using rendezvous_test::SigningKey;
using wire_test::run;

// Takes the address by value, so the string lives in the coroutine frame until the connection is
// made.
zyk_common::Awaitable<zyk::Result<zyk_common::stream::Stream>> connect(std::string address) {
  zyk_common::socket_client::ConnectStreamInputs inputs;
  co_return co_await zyk_common::socket_client::connect_stream(address, 5000, inputs);
}

rv::RendezvousMessage nat_request(int32_t serial) {
  rv::RendezvousMessage msg;
  rv::set_body<rv::body_field::kTestNatRequest>(msg).serial = serial;
  return msg;
}

// One client connection to a scripted server; the test drives the steps.
struct Session {
  // Declared first and so destroyed last, after the server and the stream that work on it.
  asio::io_context ctx;
  SigningKey key;
  std::unique_ptr<FakeRendezvous> server;
  std::optional<zyk_common::stream::Stream> stream;

  explicit Session(Script script) {
    // The static makes install_fakes run once here, however many sessions the tests create.
    static bool fakes_installed = [] {
      test_support::install_fakes();
      return true;
    }();
    (void)fakes_installed;
    server = std::make_unique<FakeRendezvous>(ctx, key, std::move(script));
    auto s = run(ctx, connect(server->address()));
    // ASSERT_TRUE cannot be used in a constructor, so a failed connection is recorded and stream
    // stays empty.
    EXPECT_TRUE(s.ok());
    if (s.ok()) stream.emplace(std::move(s).value());
  }
  zyk::Result<bool> secure(std::string key_text, bool log_on_success = false) {
    return run(ctx, common::secure_tcp(*stream, std::move(key_text), log_on_success));
  }
  // Sends a request and reads the answer, both over whatever keys are in.
  std::optional<rv::RendezvousMessage> exchange(int32_t serial) {
    EXPECT_TRUE(run(ctx, stream->send(nat_request(serial))).ok());
    auto frame = run(ctx, stream->next());
    // A closed stream, a failed read and a frame that does not parse all come back as nullopt,
    // which the callers assert on.
    if (!frame || !frame->ok()) return std::nullopt;
    auto msg = rv::parse_rendezvous_message(frame->value().span());
    if (!msg.ok()) return std::nullopt;
    return std::move(msg).value();
  }
};

rv::RendezvousMessage nat_answer(int32_t port) {
  rv::RendezvousMessage msg;
  rv::set_body<rv::body_field::kTestNatResponse>(msg).port = port;
  return msg;
}

// Completes the exchange for three offered versions and then passes a request and its answer over
// the keyed stream. Version 7 shows that the reply carries mode 1 for a higher version and does
// not echo the number.
TEST(SecureTcp, BothModesKeyTheStreamBothWays) {
  struct Case {
    uint32_t version;
    uint32_t mode;
    bool log;
  };
  for (const Case c : {Case{0, 0, true}, Case{1, 1, false}, Case{7, 1, true}}) {
    SCOPED_TRACE(c.version);
    Script script;
    script.version = c.version;
    script.answer = nat_answer(4242);
    // Created before the exchange, so that it is in place when secure_tcp logs.
    test_support::LogCapture capture;
    Session s(script);
    auto r = s.secure(s.key.public_text(), c.log);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_TRUE(*r);
    // Serial 9 reaching the server and port 4242 coming back show that the key works in both
    // directions.
    auto answer = s.exchange(9);
    ASSERT_TRUE(s.server->record().client_reply);
    EXPECT_EQ(s.server->record().client_reply->version, c.mode);
    EXPECT_EQ(s.server->record().client_reply->signed_params.size(), 0u);
    ASSERT_TRUE(s.server->record().keyed);
    ASSERT_EQ(s.server->record().requests.size(), 1u);
    EXPECT_EQ(rv::get_body<rv::body_field::kTestNatRequest>(s.server->record().requests[0])->serial, 9);
    ASSERT_TRUE(answer);
    EXPECT_EQ(rv::get_body<rv::body_field::kTestNatResponse>(*answer)->port, 4242);
    EXPECT_EQ(capture.count_containing("Connection secured"), c.log ? 1u : 0u);
  }
}

// Each case spoils the offer and expects the text of the check that should catch it. The server
// must have no client reply on record, because verification comes before the send.
TEST(SecureTcp, EveryBadOfferFailsWithItsText) {
  using Tamper = std::function<void(rv::KeyExchange&, const SigningKey&)>;
  struct Case {
    const char* name;
    Tamper tamper;
    bool high_bit;
    const char* error;
  };
  std::array<uint8_t, 32> another_key{};
  another_key.fill(5);
  // The box key the offer signs: the last 32 bytes of its signed entry.
  auto offered_key = [](const rv::KeyExchange& o) { return o.key_material[0].span().last(32); };
  const Case cases[] = {
      {"two key entries",
       [](rv::KeyExchange& o, const SigningKey&) { o.key_material.push_back(o.key_material[0]); }, false,
       "Handshake failed: invalid key exchange message"},
      {"no key entry", [](rv::KeyExchange& o, const SigningKey&) { o.key_material.clear(); }, false,
       "Handshake failed: invalid key exchange message"},
      {"signed by another key",
       [](rv::KeyExchange& o, const SigningKey&) {
         // The signed message has the right length of 32 bytes, so the signer is what fails.
         SigningKey other;
         std::array<uint8_t, 32> k{};
         o.key_material[0] = rendezvous_test::bytes_of(other.sign(k));
       },
       false, "Signature mismatch in key exchange"},
      {"shorter than a signature",
       [](rv::KeyExchange& o, const SigningKey&) {
         // Five bytes cannot hold a 64-byte signature, so open_signed stops at its size check.
         o.key_material[0] = zyk_common::Bytes::copy_from("short");
       },
       false, "Signature mismatch in key exchange"},
      {"signed key of 31 bytes",
       [](rv::KeyExchange& o, const SigningKey& k) {
         // Signed with the right key, so the entry opens and the length check is the one that
         // rejects it.
         std::array<uint8_t, 31> shorter{};
         o.key_material[0] = rendezvous_test::bytes_of(k.sign(shorter));
         o.signed_params = zyk_common::Bytes();
       },
       false, "Wrong their public length in key exchange"},
      {"high bit without parameters",
       [](rv::KeyExchange& o, const SigningKey&) { o.signed_params = zyk_common::Bytes(); }, true,
       "Missing or invalid signed key exchange parameters"},
      {"parameters not signed",
       [](rv::KeyExchange& o, const SigningKey&) {
         // At 100 bytes the text is long enough to hold a signature, so the verification itself
         // has to fail.
         o.signed_params = zyk_common::Bytes::copy_from(std::string(100, 'x'));
       },
       false, "Missing or invalid signed key exchange parameters"},
      {"parameters with a wrong prefix",
       [offered_key](rv::KeyExchange& o, const SigningKey& k) {
         // Key, version and signature are all right here, which leaves the prefix as the cause.
         auto body = rendezvous_test::signed_params_body(offered_key(o), o.version, "WRONGPREFIX");
         o.signed_params = rendezvous_test::bytes_of(k.sign(body));
       },
       false, "Missing or invalid signed key exchange parameters"},
      {"parameters naming another version", [](rv::KeyExchange& o, const SigningKey&) { o.version = 2; },
       false, "Key exchange version or public key does not match its signature"},
      {"parameters naming another key",
       [another_key](rv::KeyExchange& o, const SigningKey& k) {
         // The version still matches the offer, so the error comes from the key comparison.
         o.signed_params =
             rendezvous_test::bytes_of(k.sign(rendezvous_test::signed_params_body(another_key, o.version)));
       },
       false, "Key exchange version or public key does not match its signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.tamper = c.tamper;
    script.set_high_bit = c.high_bit;
    Session s(script);
    auto r = s.secure(s.key.public_text());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_FALSE(s.server->record().client_reply);
  }
}

TEST(SecureTcp, AKeyThatIsNot32BytesFailsBeforeAnyRead) {
  // Covers valid base64 of the wrong length, text that is not base64, and an empty key.
  for (const std::string& key : {std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="),
                                 std::string("not base64!"), std::string("")}) {
    SCOPED_TRACE(key);
    Script script;
    script.first = Script::First::Silent;
    Session s(script);
    // A silent server: a read would wait; the error comes without one.
    auto r = s.secure(key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Handshake failed: invalid public key from rendezvous server");
  }
}

// Uses a manual clock through run_virtual, so the limit can pass without a real wait. Session does
// not fit here because it connects with the plain run.
TEST(SecureTcp, ASilentServerRunsIntoTheDeadline) {
  auto clock = std::make_shared<test_support::ManualTimerClock>();
  zyk_common::install_timer_clock(clock);
  Script script;
  script.first = Script::First::Silent;
  test_support::install_fakes();
  asio::io_context ctx;
  SigningKey key;
  FakeRendezvous server(ctx, key, script);
  auto stream = wire_test::run_virtual(ctx, *clock, connect(server.address()));
  ASSERT_TRUE(stream.ok());
  auto start = clock->now();
  auto r = wire_test::run_virtual(ctx, *clock, common::secure_tcp(*stream, key.public_text(), false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "deadline has elapsed");
  // Measured on the manual clock from after the connection, so connecting does not count towards
  // the limit.
  EXPECT_GE(clock->now() - start, std::chrono::milliseconds(common::kKeyExchangeStepLimitMs));
}

// A first message other than an offer, and a close before any message, both give a successful
// result of false and not an error.
TEST(SecureTcp, AServerWithoutTheExchangeLeavesTheStreamInTheClear) {
  for (auto first : {Script::First::OtherMessage, Script::First::Close}) {
    SCOPED_TRACE(static_cast<int>(first));
    Script script;
    script.first = first;
    script.answer = nat_answer(77);
    Session s(script);
    auto r = s.secure(s.key.public_text());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_FALSE(*r);
    // After a close there is no connection left to use, so the follow-up exchange is tried only
    // for the other message.
    if (first == Script::First::OtherMessage) {
      // The offer-less first frame was consumed: the next one is the answer.
      auto answer = s.exchange(3);
      ASSERT_TRUE(answer);
      EXPECT_EQ(rv::get_body<rv::body_field::kTestNatResponse>(*answer)->port, 77);
      EXPECT_FALSE(s.server->record().keyed);
    }
  }
}

TEST(SignedKxParams, MalformedInputGivesNothing) {
  const std::string prefix(zyk_common::build_settings::kx_params_prefix());
  // Puts the accepted prefix in front, so that a case fails or passes by its body alone.
  auto with_prefix = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> out(prefix.begin(), prefix.end());
    out.insert(out.end(), body.begin(), body.end());
    return std::optional(out);
  };
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> input;
    bool ok;
    std::vector<uint8_t> key;
    uint32_t version;
  };
  // In "key and version", 0x0A 2 7 8 is field 1 with two bytes, and 0x10 0x96 0x01 is field 2 with
  // 22 + 128 = 150. The skipped tags 0x18, 0x25 and 0x29 are fields 3, 4 and 5 with wire types 0,
  // 5 and 1. At the version limit, a fifth byte of 0x0F completes 2^32 - 1, while 0x10 sets bit 32
  // and is refused.
  const Case cases[] = {
      {"nothing", std::nullopt, false, {}, 0},
      {"shorter than the prefix", std::vector<uint8_t>(prefix.begin(), prefix.end() - 1), false, {}, 0},
      {"wrong prefix", std::vector<uint8_t>(11, 'x'), false, {}, 0},
      {"prefix alone", with_prefix({}), true, {}, 0},
      {"key and version", with_prefix({0x0A, 2, 7, 8, 0x10, 0x96, 0x01}), true, {7, 8}, 150},
      {"a later key wins", with_prefix({0x0A, 1, 1, 0x0A, 1, 2}), true, {2}, 0},
      {"other fields skipped",
       with_prefix({0x18, 5, 0x25, 1, 2, 3, 4, 0x29, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 3}),
       true,
       {},
       3},
      {"field 1 as a varint is skipped", with_prefix({0x08, 9, 0x10, 1}), true, {}, 1},
      {"field number 0", with_prefix({0x02, 0}), false, {}, 0},
      {"wire type 6", with_prefix({0x0E, 0}), false, {}, 0},
      {"wire type 7", with_prefix({0x0F, 0}), false, {}, 0},
      {"truncated bytes", with_prefix({0x0A, 5, 1}), false, {}, 0},
      {"truncated varint", with_prefix({0x10, 0x80}), false, {}, 0},
      {"version above 32 bits", with_prefix({0x10, 0x80, 0x80, 0x80, 0x80, 0x10}), false, {}, 0},
      {"version at 32 bits", with_prefix({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), true, {}, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = common::parse_signed_kx_params(c.input);
    ASSERT_EQ(p.has_value(), c.ok);
    // The key and version columns count only for input that parses.
    if (c.ok) {
      EXPECT_EQ(p->public_key, c.key);
      EXPECT_EQ(p->version, c.version);
    }
  }
}

// The first check needs the fakes to start without a "key" option. The last two show that the
// direct lookup and the one through the service hooks see the same value.
TEST(RendezvousKey, OptionWinsOverTheBuildsKey) {
  test_support::install_fakes();
  EXPECT_EQ(common::get_rendezvous_key(true), zyk_common::build_settings::rendezvous_key());
  zyk_common::config::set_option("key", "OPTIONKEY");
  EXPECT_EQ(common::get_rendezvous_key(true), "OPTIONKEY");
  EXPECT_EQ(common::get_rendezvous_key(false), "OPTIONKEY");
}

}  // namespace
