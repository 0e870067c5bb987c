/*
 * Checks the codec that turns `Data` messages into JSON text and back. Hand-written tables pair
 * messages or frames with exact text; `golden_texts` serves several tests, for writing, reading,
 * cut-off input and comparison with nlohmann-json. Frame tables go through the parser and then the
 * writer, so one string comparison covers both acceptance and canonical form. A seeded `Generator`
 * extends this to random values of every variant in both key orders. The other tests fix variant
 * numbering, nesting depth and stack use.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <limits>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "data_codecs.hpp"
#include "data_test_support.hpp"

namespace {

namespace ipc = libpallorin::ipc;
namespace d = libpallorin::ipc::data;
using ipc::Data;
using ipc_test::show;
using ipc_test::text_of;

// Pairs a message with the one text it may be written as. Comparison is byte for byte, so key
// order, spacing and escapes all count.
struct Golden {
  Data message;
  std::string text;
};

// Neighbouring entries must not collapse into each other: absent options give `null`, an empty map
// gives `{}`, and an empty config value gives `""` rather than `null`. The count
// 18446744073709551615 is the largest uint64_t, which a detour through a signed integer or a
// double would spoil.
std::vector<Golden> golden_texts() {
  // Fields not set here keep their defaults, yet the expected text lists them too: false flags and
  // empty strings have to be written out.
  d::Login login;
  login.id = -1;
  login.is_view_camera = true;
  login.peer_id = "123456789";
  login.name = "Ana";
  login.port_forward = "";
  login.clipboard = true;
  login.from_switch = true;
  return {
      {d::Close{}, R"({"t":"Close"})"},
      {d::Theme{"dark"}, R"({"t":"Theme","c":"dark"})"},
      {d::Options{}, R"({"t":"Options","c":null})"},
      {d::HasNoActiveConns{}, R"({"t":"HasNoActiveConns","c":null})"},
      {d::HasNoActiveConns{true}, R"({"t":"HasNoActiveConns","c":true})"},
      {d::Config{"unlock-pin", std::nullopt}, R"({"t":"Config","c":["unlock-pin",null]})"},
      {d::Config{"", ""}, R"({"t":"Config","c":["",""]})"},
      {d::RawMessage{{0, 7, 255}}, R"({"t":"RawMessage","c":[0,7,255]})"},
      {d::RawMessage{}, R"({"t":"RawMessage","c":[]})"},
      {d::ClickTime{-1}, R"({"t":"ClickTime","c":-1})"},
      {d::ControllingSessionCount{0}, R"({"t":"ControllingSessionCount","c":0})"},
      {d::ControllingSessionCount{std::numeric_limits<uint64_t>::max()},
       R"({"t":"ControllingSessionCount","c":18446744073709551615})"},
      {d::OnlineStatus{std::tuple<int64_t, bool>{5, false}}, R"({"t":"OnlineStatus","c":[5,false]})"},
      {d::SwitchPermission{"clipboard", true},
       R"({"t":"SwitchPermission","c":{"name":"clipboard","enabled":true}})"},
      {d::ChatMessage{""}, R"({"t":"ChatMessage","c":{"text":""}})"},
      {d::Theme{"\"\\\n\x01"}, R"({"t":"Theme","c":"\"\\\n\u0001"})"},
      {d::Language{"/\x7f\xc3\xa9"}, "{\"t\":\"Language\",\"c\":\"/\x7f\xc3\xa9\"}"},
      {d::Options{std::map<std::string, std::string>{}}, R"({"t":"Options","c":{}})"},
      {d::Options{std::map<std::string, std::string>{{"allow-websocket", "Y"}}},
       R"({"t":"Options","c":{"allow-websocket":"Y"}})"},
      {d::RemoveTrustedDevices{}, R"({"t":"RemoveTrustedDevices","c":[]})"},
      {d::RemoveTrustedDevices{{{1, 2}, {}}}, R"({"t":"RemoveTrustedDevices","c":[[1,2],[]]})"},
      {d::ConfirmedKey{std::tuple<ipc::ByteVector, ipc::ByteVector>{{9}, {}}},
       R"({"t":"ConfirmedKey","c":[[9],[]]})"},
      {d::UserSid{4294967295u}, R"({"t":"UserSid","c":4294967295})"},
      {d::NatType{-5}, R"({"t":"NatType","c":-5})"},
      {d::VideoConnCount{}, R"({"t":"VideoConnCount","c":null})"},
      {d::InstallOption{std::tuple<std::string, std::string>{"a", "b"}},
       R"({"t":"InstallOption","c":["a","b"]})"},
      {d::FileTransferLog{{"x", "y"}}, R"({"t":"FileTransferLog","c":["x","y"]})"},
      {d::ClipboardFileEnabled{false}, R"({"t":"ClipboardFileEnabled","c":false})"},
      {d::Socks{}, R"({"t":"Socks","c":null})"},
      {d::Socks{zyk_common::config::Socks5Server{"host:1080", "u", "p"}},
       R"({"t":"Socks","c":{"proxy":"host:1080","username":"u","password":"p"}})"},
      {d::SocksWs{
           std::tuple<std::optional<zyk_common::config::Socks5Server>, std::string>{std::nullopt, "Y"}},
       R"({"t":"SocksWs","c":[null,"Y"]})"},
      {d::SyncConfig{}, R"({"t":"SyncConfig","c":null})"},
      {d::SyncConfig{zyk_common::config::ConfigPair{}},
       R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],)"
       R"("key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,)"
       R"("unlock_pin":"","trusted_devices":"","socks":null,"options":{}}]})"},
      {login, R"({"t":"Login","c":{"id":-1,"is_file_transfer":false,"is_view_camera":true,)"
              R"("is_terminal":false,"peer_id":"123456789","name":"Ana","avatar":"",)"
              R"("authorized":false,"port_forward":"","keyboard":false,"clipboard":true,)"
              R"("audio":false,"file":false,"file_transfer_enabled":false,"restart":false,)"
              R"("recording":false,"block_input":false,"privacy_mode":false,"from_switch":true}})"},
  };
}

TEST(IpcData, WritesGoldenBytes) {
  for (const auto& g : golden_texts()) {
    SCOPED_TRACE(g.text);
    auto text = ipc::write_data_message(g.message);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), g.text);
    EXPECT_EQ(show(ipc::parse_data_message(g.text)), g.text);
  }
}

// Default-constructs the message at each variant position and lets `kDataOmissions` choose the
// expected text, which ties that table to the writer. Required payloads share no default form, so
// they are not compared.
TEST(IpcData, UnitVariantsWriteTagAloneAndAbsentOptionalsWriteNull) {
  std::size_t units = 0;
  std::size_t optionals = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto check = [&](const Data& message) {
      std::size_t index = ipc::data_variant_index(message);
      std::string name(ipc::data_variant_name(index));
      SCOPED_TRACE(name);
      switch (ipc::kDataOmissions[index]) {
        case zyk_common::ipc_json::Omission::Unit:
          ++units;
          EXPECT_EQ(text_of(message), R"({"t":")" + name + R"("})");
          break;
        case zyk_common::ipc_json::Omission::Optional:
          ++optionals;
          EXPECT_EQ(text_of(message), R"({"t":")" + name + R"(","c":null})");
          break;
        case zyk_common::ipc_json::Omission::Required:
          break;
      }
    };
    (check(Data{std::in_place_index<I>}), ...);
  }
  (std::make_index_sequence<std::variant_size_v<Data>>{});
  EXPECT_EQ(units, 12u);
  EXPECT_EQ(optionals, 14u);
}

// Each text breaks UTF-8 in another way: 0xff occurs in no sequence, C0 80 is an overlong spelling
// of U+0000, and ED A0 80 would encode the surrogate U+D800. The second sits in a map key, so keys
// need the same check as values.
TEST(IpcData, WriterRefusesTextsThatAreNotUtf8) {
  const Data bad[] = {
      d::Theme{"dark\xff"},
      d::Options{std::map<std::string, std::string>{{"\xc0\x80", "v"}}},
      d::ChatMessage{"\xed\xa0\x80"},
  };
  for (const auto& message : bad) {
    auto text = ipc::write_data_message(message);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind, zyk::ErrorKind::InvalidInput);
  }
}

// Three envelope shapes are read: `{"t":"Close"}`, the pair `["Close",null]`, and a tag holding an
// object, `{"t":{"Close":null}}`. A repeated `t` or `c` rejects the frame, but a repeated key
// inside the Options map keeps the last value, so `a` ends as `2`. Byte lists differ by place too:
// a trusted device given as `"ab"` becomes `[97,98]`, while RawMessage refuses a string.
TEST(IpcData, ReadingAcceptsAndRejects) {
  struct Case {
    std::string frame;
    std::string message;  // written form of the result, or "no message"
  };
  // The string `show` returns for an empty optional. A message that parsed but could not be
  // written would render as `unwritable` and fail the row as well.
  const std::string none = "no message";
  const std::string close = R"({"t":"Close"})";
  // Limits are tested from both sides: UserSid accepts 4294967295 and refuses 4294967296. Integer
  // fields also refuse `1.0`, `1e3`, `-0` and a quoted 5. Values under unknown keys are skipped
  // yet still have to be well formed: bad UTF-8, a lone surrogate or 1e400, which overflows a
  // double, rejects the whole frame, while 1e-400 only underflows and passes. A missing `c` reads
  // as null, which suits NatType but not Login or Theme.
  const Case cases[] = {
      {"", none},
      {" \t\r\n", none},
      {"\xef\xbb\xbf{\"t\":\"Close\"}", none},
      {"{\"t\":\"Close\"}\n", close},
      {" \r\n\t{\"t\":\"Close\"} ", close},
      {R"({"t":"Close"}{"t":"Close"})", none},
      {R"({"t":"Close"},)", none},
      {R"({"t":"Close","c":null})", close},
      {R"({"c":null,"t":"Close"})", close},
      {R"({"t":{"Close":null}})", close},
      {R"({"t":{"Close":{}}})", none},
      {R"(["Close",null])", close},
      {R"(["Close"])", none},
      {R"({"t":"Close","c":{}})", none},
      {R"({"t":"Close","c":0})", none},
      {R"({"t":"NatType"})", R"({"t":"NatType","c":null})"},
      {R"({"t":"NatType","c":null})", R"({"t":"NatType","c":null})"},
      {R"(["NatType",null])", R"({"t":"NatType","c":null})"},
      {R"({"t":"Login"})", none},
      {R"({"t":"Theme"})", none},
      {R"({"x":1,"c":null,"y":[2],"t":"Close","z":{}})", close},
      {R"({})", none},
      {R"({"c":5})", none},
      {R"({"T":"Close"})", none},
      {R"({"t":"close"})", none},
      {R"({"t":7})", none},
      {R"({"t":"NoSuchVariant"})", none},
      {R"({"\u0074":"Clos\u0065"})", close},
      {R"({"t":"Close","t":"Close"})", none},
      {R"({"t":"Close","c":null,"c":null})", none},
      {R"({"c":null,"t":"Close","c":null})", none},
      {R"({"t":"Close" "c":null})", none},
      {R"({"t" "Close"})", none},
      {R"({"t":"Close",})", none},
      {R"({t:"Close"})", none},
      {R"(["Close",null,])", none},
      {R"("Close")", none},
      {R"({"t":"UserSid","c":4294967295})", R"({"t":"UserSid","c":4294967295})"},
      {R"({"t":"UserSid","c":-1})", none},
      {R"({"t":"UserSid","c":4294967296})", none},
      {R"({"t":"ClickTime","c":-9223372036854775808})", R"({"t":"ClickTime","c":-9223372036854775808})"},
      {R"({"t":"ClickTime","c":9223372036854775808})", none},
      {R"({"t":"ClickTime","c":1.0})", none},
      {R"({"t":"ClickTime","c":1e3})", none},
      {R"({"t":"ClickTime","c":-0})", none},
      {R"({"t":"ClickTime","c":"5"})", none},
      {R"({"t":"ControllingSessionCount","c":18446744073709551616})", none},
      {R"({"t":"ClipboardFileEnabled","c":1})", none},
      {R"({"t":"Theme","c":null})", none},
      {"{\"t\":\"Theme\",\"c\":\"a\tb\"}", none},
      {R"({"t":"Theme","c":"a\u0000\ud83d\ude00"})", "{\"t\":\"Theme\",\"c\":\"a\\u0000\xf0\x9f\x98\x80\"}"},
      {R"({"t":"Theme","c":"\ud83d"})", none},
      {"{\"x\":\"\xff\",\"t\":\"Close\"}", none},
      {"{\"t\":\"Close\",\"x\":[\"\xed\xa0\x80\"]}", none},
      {R"({"x":"\udc00","t":"Close"})", none},
      {R"({"x":1e400,"t":"Close"})", none},
      {R"({"x":[-1e400],"t":"Close"})", none},
      {R"({"x":1e-400,"t":"Close"})", close},
      {R"({"x":+1,"t":"Close"})", none},
      {R"({"x":01,"t":"Close"})", none},
      {R"({"x":.5,"t":"Close"})", none},
      {R"({"x":1.,"t":"Close"})", none},
      {R"({"x":NaN,"t":"Close"})", none},
      {R"({"x":Infinity,"t":"Close"})", none},
      {R"({"t":"Options","c":{"a":"1","a":"2"}})", R"({"t":"Options","c":{"a":"2"}})"},
      {R"({"t":"Options","c":{"a":1}})", none},
      {R"({"t":"Options","c":[]})", none},
      {R"({"t":"Config","c":["x"]})", none},
      {R"({"t":"Config","c":["x",null,null]})", none},
      {R"({"t":"Config","c":{"name":"x","value":null}})", none},
      {R"({"t":"OnlineStatus","c":[5]})", none},
      {R"({"t":"RemoveTrustedDevices","c":["ab",[1,2]]})",
       R"({"t":"RemoveTrustedDevices","c":[[97,98],[1,2]]})"},
      {R"({"t":"RemoveTrustedDevices","c":"ab"})", none},
      {R"({"t":"RawMessage","c":"ab"})", none},
      {R"({"t":"RawMessage","c":[256]})", none},
      {R"({"t":"RawMessage","c":[-1]})", none},
      {R"({"t":"ConfirmedKey","c":[[1],[2],[3]]})", none},
      // nested enums and the read-job replies
      {R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/","include_hidden":false}}})",
       R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/","include_hidden":false}}})"},
      {R"(["FileReadDone",{}])", none},
      {R"(["FileReadDone",{"id":1,"file_num":2,"conn_id":3}])",
       R"({"t":"FileReadDone","c":{"id":1,"file_num":2,"conn_id":3}})"},
      // nested enums
      {R"({"t":"Whiteboard","c":["x",{"t":"Clear"}]})", R"({"t":"Whiteboard","c":["x",{"t":"Clear"}]})"},
      {R"({"t":"SwitchSidesUuid","c":["a","b","Check",null]})",
       R"({"t":"SwitchSidesUuid","c":["a","b","Check",null]})"},
      {R"({"c":["a","b","Check",null],"t":"SwitchSidesUuid"})",
       R"({"t":"SwitchSidesUuid","c":["a","b","Check",null]})"},
      {R"({"t":"Keyboard"})", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(show(ipc::parse_data_message(c.frame)), c.message);
  }
}

// The configuration records read leniently, and a misfitting array or object
// inside them fails only when read straight from the text ("t" first).
TEST(IpcData, ConfigurationRecordsInMessages) {
  struct Case {
    std::string frame;
    std::string message;
  };
  const std::string none = "no message";
  // What two default records look like when written. Several rows below arrive here because a
  // missing or misfitting member keeps its default: `{"nat_type":1.5}` in the second record leaves
  // 0.
  const std::string empty_pair =
      R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],)"
      R"("key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,)"
      R"("unlock_pin":"","trusted_devices":"","socks":null,"options":{}}]})";
  // Key order decides some rows: `{"options":{"a":1}}` or a `key_pair` byte of 300 rejects the
  // frame when `t` comes first, but with `c` first the member falls back to empty. Records may
  // also come as arrays read by position: `["p","u"]` fills proxy and username and leaves the
  // password empty, and `[]` leaves all three empty.
  const Case cases[] = {
      {R"({"t":"SyncConfig"})", R"({"t":"SyncConfig","c":null})"},
      {R"({"t":"SyncConfig","c":[{},{}]})", empty_pair},
      {R"({"t":"SyncConfig","c":[]})", none},
      {R"({"t":"SyncConfig","c":[{}]})", none},
      {R"({"t":"SyncConfig","c":[{},{"options":{"a":1}}]})", none},
      {R"({"c":[{},{"options":{"a":1}}],"t":"SyncConfig"})", empty_pair},
      {R"({"t":"SyncConfig","c":[{"key_pair":[[300],[]]},{}]})", none},
      {R"({"c":[{"key_pair":[[300],[]]},{}],"t":"SyncConfig"})", empty_pair},
      {R"({"t":"SyncConfig","c":[{"nat_type":"1"},{"nat_type":1.5}]})", empty_pair},
      {R"({"t":"SyncConfig","c":[{},{"socks":"x"}]})", none},
      {R"({"c":[{},{"socks":7}],"t":"SyncConfig"})", none},
      {R"({"t":"Socks","c":"x"})", none},
      {R"({"c":"x","t":"Socks"})", none},
      {R"({"t":"Socks"})", R"({"t":"Socks","c":null})"},
      {R"({"t":"Socks","c":[]})", R"({"t":"Socks","c":{"proxy":"","username":"","password":""}})"},
      {R"({"c":["p","u"],"t":"Socks"})", R"({"t":"Socks","c":{"proxy":"p","username":"u","password":""}})"},
      {R"({"t":"Socks","c":{"proxy":"p","proxy":"q"}})", none},
      {R"({"t":"SocksWs","c":[{"password":"w"},"N"]})",
       R"({"t":"SocksWs","c":[{"proxy":"","username":"","password":"w"},"N"]})"},
      {R"({"t":"SocksWs","c":[null]})", none},
      {R"({"t":"SocksWs","c":[null,5]})", none},
      {R"({"t":"SocksWs","c":["x","Y"]})", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(show(ipc::parse_data_message(c.frame)), c.message);
  }
}

// A frame cut short must not pass for a smaller valid message. Each golden text is a single
// object, so any proper prefix leaves its outer brace open; n = 0 covers the empty frame.
TEST(IpcData, EveryProperPrefixOfAGoldenTextIsNoMessage) {
  for (const auto& g : golden_texts()) {
    for (std::size_t n = 0; n < g.text.size(); ++n) {
      ASSERT_FALSE(ipc::parse_data_message(std::string_view(g.text).substr(0, n))) << g.text.substr(0, n);
    }
  }
}

// `ordered_json` keeps keys in the order read, where the plain `json` type sorts them and would
// put `c` before `t`. `dump` without arguments adds no spaces.
TEST(IpcData, OracleReproducesOurBytes) {
  for (const auto& g : golden_texts()) {
    EXPECT_EQ(nlohmann::ordered_json::parse(g.text).dump(), g.text);
  }
}

// Generated values of every variant: the oracle reproduces our bytes, the
// text decodes to the same value, and so does every rewriting with the keys
// reordered and junk keys added.
TEST(IpcData, GeneratedValuesRoundTripInAnyKeyOrder) {
  ipc_test::Generator gen(7);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    // The position travels in the type, because `gen.make` needs it as a template argument. A
    // fatal assertion inside returns from this lambda alone, and the fold goes on with the next
    // variant.
    auto run = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
      for (int round = 0; round < 40; ++round) {
        Data message = gen.make<Index>();
        std::size_t wire = ipc::data_variant_index(message);
        auto text = ipc::write_data_message(message);
        ASSERT_TRUE(text.ok());
        SCOPED_TRACE(text.value());
        // The oracle writes floats in its own form (double digits, "e+").
        bool has_float = text.value().find("\"t\":\"Cursor\",\"x\"") != std::string::npos;
        if (!has_float) {
          ASSERT_EQ(nlohmann::ordered_json::parse(text.value()).dump(), text.value());
        }
        auto back = ipc::parse_data_message(text.value());
        ASSERT_TRUE(back);
        ASSERT_TRUE(*back == message);
        // The two orders take different reading paths: with `t` first the content can be read
        // directly as its type, with `c` first it has to wait until the tag is known.
        for (bool content_first : {true, false}) {
          std::string moved = ipc_test::rewrite(text.value(), wire, content_first, gen);
          SCOPED_TRACE(moved);
          auto again = ipc::parse_data_message(moved);
          ASSERT_TRUE(again);
          ASSERT_TRUE(*again == message);
        }
      }
    };
    (run(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<std::variant_size_v<Data>>{});
}

// Three levels give `[[[]]]`. The innermost array is empty, so the depth is exactly `levels`; zero
// would give an empty string, which is no JSON value.
std::string deep_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Compares the same record in both key orders. Content that arrives before its tag is kept for
// later and counts towards the depth limit, whereas an unknown key met during direct reading does
// not.
TEST(IpcData, NestingBudgetCountsOnlyWhatIsRead) {
  const std::string fields = R"("id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,)"
                             R"("peer_id":"","name":"","avatar":"","authorized":false,"port_forward":"",)"
                             R"("keyboard":false,"clipboard":false,"audio":false,"file":false,)"
                             R"("file_transfer_enabled":false,"restart":false,"recording":false,)"
                             R"("block_input":false,"privacy_mode":false,"from_switch":false)";
  // The message object is level 1, the record level 2, the junk from level 3.
  auto buffered = [&](std::size_t junk_levels) {
    return R"({"c":{)" + fields + R"(,"version":)" + deep_arrays(junk_levels) + R"(},"t":"Login"})";
  };
  EXPECT_TRUE(ipc::parse_data_message(buffered(125)));   // reaches 127 levels
  EXPECT_FALSE(ipc::parse_data_message(buffered(126)));  // reaches 128
  // Read from the text after "t", the record's junk is skipped at any depth.
  EXPECT_TRUE(ipc::parse_data_message(R"({"t":"Login","c":{)" + fields + R"(,"version":)" +
                                      deep_arrays(10000) + "}}"));
}

// Thread entry point. `arg` is the caller's bool, which has to outlive the thread; the result goes
// back through it.
void* decode_deep_key(void* arg) {
  std::string frame = R"({"x":)" + deep_arrays(1000000) + R"(,"t":"Close"})";
  *static_cast<bool*>(arg) = ipc::parse_data_message(frame).has_value();
  return nullptr;
}

TEST(IpcData, SkippedKeyNestingAMillionLevelsNeedsNoStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 65536 bytes for 1000000 levels is less than a tenth of a byte each, so a parser that used
  // stack for each level would overflow here.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  bool decoded = false;
  ASSERT_EQ(pthread_create(&thread, &attr, decode_deep_key, &decoded), 0);
  // Joining first makes the thread's write to `decoded` visible and keeps that local alive for as
  // long as the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(decoded);
}

// The same positions appear as bare numbers in the switch of `junk_into_records`, so a renumbering
// has to be followed there. One past the last position gives an empty name instead of failing.
TEST(IpcData, VariantNamesAndIndices) {
  EXPECT_EQ(ipc::data_variant_name(0), "Login");
  EXPECT_EQ(ipc::data_variant_name(59), "ControlPermissionsRemoteModify");
  EXPECT_EQ(ipc::data_variant_name(60), "");
  EXPECT_EQ(ipc::data_variant_index(d::ControllingSessionCount{}), 55u);
  EXPECT_EQ(ipc::data_variant_index(d::Close{}), 7u);
}

}  // namespace
