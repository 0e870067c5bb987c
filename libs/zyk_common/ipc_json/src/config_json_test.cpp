/*
 * Pins down the exact JSON written for a pair of config records and the rules for reading one
 * back. A sample pair is serialised and compared byte for byte, then written pairs are read back
 * and compared for equality. Reading is exercised along two routes: straight from text through a
 * Reader, and from a BufferedContent tree parsed from the same text. The table of cases keeps a
 * separate expected error for each route, because a misfit that stops the text route may leave
 * just a default value on the tree route.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <zyk_common/config_json.hpp>

namespace {

namespace ij = zyk_common::ipc_json;
using zyk_common::config::Config;
using zyk_common::config::Config2;
using zyk_common::config::ConfigPair;
using zyk_common::config::KeyPair;
using zyk_common::config::Socks5Server;

// Builds n consecutive byte values starting at first. The cast wraps past 255, so first + n must
// stay at or below 256 for the result to match the text from numbers().
std::vector<uint8_t> bytes_from(uint8_t first, std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Gives the JSON element list for the same run that bytes_from() builds, without brackets:
// numbers(100, 3) yields 100,101,102. The sum is made in size_t and does not wrap at 256.
std::string numbers(uint8_t first, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(first + i);
  return s;
}

// Leaves id and socks unset on purpose of coverage: the expected text then shows that an unset id
// is left out altogether, while unset socks is still written as null. The negative serial covers a
// signed number.
ConfigPair fixture() {
  ConfigPair pair;
  pair.first.enc_id = "00enc";
  pair.first.password = "01hash";
  pair.first.salt = "s4lt";
  pair.first.key_pair = KeyPair(bytes_from(0, 64), bytes_from(100, 32));
  pair.first.key_confirmed = true;
  pair.first.keys_confirmed = {{"rs.example", true}};
  pair.second.rendezvous_server = "rs.example:21116";
  pair.second.nat_type = 1;
  pair.second.serial = -3;
  pair.second.unlock_pin = "1234";
  pair.second.trusted_devices = "00td";
  pair.second.options = {{"allow-websocket", "Y"}};
  return pair;
}

// Serialises the pair, or an empty optional, and records a test failure if the writer reports an
// error. The empty string returned in that case lets the caller go on to its own comparison
// instead of taking the value of a failed result.
std::string written(const std::optional<ConfigPair>& pair) {
  ij::Writer w;
  zyk_common::config::write_config_pair(w, pair);
  auto text = std::move(w).finish();
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : "";
}

TEST(ConfigJson, WritesTheFixtureBytes) {
  // Member order is part of what is compared, since the match is on the whole string. Keys are
  // written as two arrays of decimal numbers, 0 to 63 and 100 to 131, not as encoded text.
  const std::string expected =
      R"([{"enc_id":"00enc","password":"01hash","salt":"s4lt","key_pair":[[)" + numbers(0, 64) + "],[" +
      numbers(100, 32) +
      R"(]],"key_confirmed":true,"keys_confirmed":{"rs.example":true}},)"
      R"({"rendezvous_server":"rs.example:21116","nat_type":1,"serial":-3,"unlock_pin":"1234",)"
      R"("trusted_devices":"00td","socks":null,"options":{"allow-websocket":"Y"}}])";
  EXPECT_EQ(written(fixture()), expected);

  // The opposite choices to the plain fixture: id is present and comes first, socks is an object,
  // and the key pair and both maps are empty. Empty containers are still written, as [[],[]] and
  // {}, so id is the member whose absence from the output depends on its value here. The quotation
  // mark in the password must come out escaped.
  ConfigPair with_id = fixture();
  with_id.first.id = "123456789";
  with_id.first.key_pair = KeyPair();
  with_id.first.keys_confirmed.clear();
  with_id.second.socks = Socks5Server{"proxy:1080", "u", "p\"w"};
  with_id.second.options.clear();
  EXPECT_EQ(written(with_id),
            R"([{"id":"123456789","enc_id":"00enc","password":"01hash","salt":"s4lt",)"
            R"("key_pair":[[],[]],"key_confirmed":true,"keys_confirmed":{}},)"
            R"({"rendezvous_server":"rs.example:21116","nat_type":1,"serial":-3,"unlock_pin":"1234",)"
            R"("trusted_devices":"00td","socks":{"proxy":"proxy:1080","username":"u","password":"p\"w"},)"
            R"("options":{}}])");
  EXPECT_EQ(written(std::nullopt), "null");

  // serialize_sync_config() adds the member "c" with its value to an object that the caller has
  // already opened, and leaves closing it to the caller. Calling it outside an object would not
  // give this shape.
  ij::Writer w;
  w.begin_object();
  w.key("t");
  w.string("SyncConfig");
  zyk_common::config::serialize_sync_config(w, std::nullopt);
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"t":"SyncConfig","c":null})");
}

// Checks that writing and reading are inverses for three pairs: the fixture, one with every
// optional part filled, and one holding nothing but defaults.
TEST(ConfigJson, WrittenPairsReadBackEqualFromTextAndTree) {
  ConfigPair full = fixture();
  full.first.id = "id";
  full.second.socks = Socks5Server{"p", "", "secret"};
  // An empty value must stay distinct from a missing option, and the two bytes C3 A9 (one
  // non-ASCII character in UTF-8) must survive unchanged.
  full.second.options = {{"a", "1"}, {"b", ""}, {"c", "\xc3\xa9"}};
  for (const ConfigPair& pair : {fixture(), full, ConfigPair{}}) {
    std::string text = written(pair);
    SCOPED_TRACE(text);
    ij::Reader r(text);
    auto from_text = zyk_common::config::read_config_pair(r);
    ASSERT_TRUE(from_text.ok()) << from_text.error().text;
    // A successful read says nothing about what follows the value, so the end of the text is
    // checked separately.
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(from_text.value(), pair);
    // The first reader has consumed its input, so the tree is parsed by a fresh one over the same
    // text.
    ij::Reader t(text);
    ij::BufferedContent node;
    ASSERT_TRUE(ij::parse_buffered_content(t, node));
    auto from_tree = zyk_common::config::read_config_pair(node);
    ASSERT_TRUE(from_tree.ok()) << from_tree.error().text;
    EXPECT_EQ(from_tree.value(), pair);
  }
}

// One reading case: the expected error from the text and from a tree ("" for
// success, then `check` runs on the pair read).
struct ReadCase {
  const char* name;
  std::string json;
  // Compared as a prefix, because errors such as "trailing characters at byte 9" end in an offset
  // that the table leaves out.
  std::string text_error;
  // Compared as a whole: errors from a tree carry no byte offset.
  std::string tree_error;
  // May be null when both routes fail. Where just the text route fails, it still runs on the pair
  // read from the tree.
  std::function<void(const ConfigPair&)> check;
};

// Runs one case along both routes. A failed ASSERT returns from this function, so a failure in the
// text half skips the tree half of the same case, while the loop in the caller goes on with the
// next case.
void run(const ReadCase& c) {
  SCOPED_TRACE(std::string(c.name) + ": " + c.json);
  {
    ij::Reader r(c.json);
    auto got = zyk_common::config::read_config_pair(r);
    if (c.text_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text;
      EXPECT_TRUE(r.at_end());
      if (c.check) c.check(got.value());
    } else {
      ASSERT_FALSE(got.ok());
      // Cuts the actual message to the expected length; the full message is printed when the
      // prefix differs.
      EXPECT_EQ(got.error().text.substr(0, c.text_error.size()), c.text_error) << got.error().text;
    }
  }
  {
    ij::Reader r(c.json);
    ij::BufferedContent node;
    // Must succeed even in cases that expect an error: each input is well-formed JSON, and the
    // refusal has to come from turning the tree into records.
    ASSERT_TRUE(ij::parse_buffered_content(r, node));
    auto got = zyk_common::config::read_config_pair(node);
    if (c.tree_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text;
      if (c.check) c.check(got.value());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text, c.tree_error);
    }
  }
}

TEST(ConfigJson, ReadingRulesAndErrorTexts) {
  auto defaults = [](const ConfigPair& p) {
    EXPECT_EQ(p.first, Config{});
    EXPECT_EQ(p.second, Config2{});
  };
  // Both routes can report length 0 here, as an array that ends too early has been counted by
  // then. An array that is too long differs: the text route stops at the first surplus element
  // with "trailing characters", while the tree knows the full size and reports, for instance,
  // length 3.
  const std::string k2 = "invalid length 0, expected a tuple of size 2";
  // Rows that expect different results follow one pattern. In a tree, a misfit member of a record
  // falls back to its default. In text, that works for a misfit scalar standing in for the whole
  // member, but a misfit array or object, or an error inside one, ends the read. A misfit socks
  // value is refused on both routes.
  const ReadCase cases[] = {
      {"empty array", "[]", k2, k2, nullptr},
      {"one record", "[{}]", "invalid length 1, expected a tuple of size 2",
       "invalid length 1, expected a tuple of size 2", nullptr},
      {"two empty records", "[{},{}]", "", "", defaults},
      {"three records", "[{},{},{}]", "trailing characters",
       "invalid length 3, expected 2 elements in sequence", nullptr},
      {"object pair", "{}", "invalid type: map, expected a tuple of size 2",
       "invalid type: map, expected a tuple of size 2", nullptr},
      {"null config", "[null,{}]", "invalid type: null, expected struct Config",
       "invalid type: null, expected struct Config", nullptr},
      {"text config2", R"([{},"x"])", "invalid type: string, expected struct Config2",
       "invalid type: string, expected struct Config2", nullptr},
      {"config by position", R"([["123","enc","pw","salt",[[1],[2]],true,{"h":true}],{}])", "", "",
       [](const ConfigPair& p) {
         // A record may also come as an array, its seven elements taken in field order, with id
         // first even though the writer may omit it.
         EXPECT_EQ(p.first.id, "123");
         EXPECT_EQ(p.first.enc_id, "enc");
         EXPECT_EQ(p.first.password, "pw");
         EXPECT_EQ(p.first.salt, "salt");
         EXPECT_EQ(p.first.key_pair, KeyPair({1}, {2}));
         EXPECT_TRUE(p.first.key_confirmed);
         EXPECT_EQ(p.first.keys_confirmed, (std::map<std::string, bool>{{"h", true}}));
       }},
      {"config of two positions", R"([["123","enc"],{}])", "", "",
       [](const ConfigPair& p) {
         // A short array is accepted for a record, unlike for the outer pair: positions that are
         // not there keep their defaults.
         EXPECT_EQ(p.first.id, "123");
         EXPECT_EQ(p.first.enc_id, "enc");
         EXPECT_EQ(p.first.salt, "");
       }},
      {"config of eight positions", R"([["","","","",[[],[]],false,{},1],{}])", "trailing characters",
       "invalid length 8, expected 7 elements in sequence", nullptr},
      {"config2 by position", R"([{},["rs",2,3,"pin","td",null,{"k":"v"}]])", "", "",
       [](const ConfigPair& p) {
         // The same positional form for the second record; null in the sixth position means no
         // proxy.
         EXPECT_EQ(p.second.rendezvous_server, "rs");
         EXPECT_EQ(p.second.nat_type, 2);
         EXPECT_EQ(p.second.serial, 3);
         EXPECT_EQ(p.second.unlock_pin, "pin");
         EXPECT_EQ(p.second.trusted_devices, "td");
         EXPECT_FALSE(p.second.socks);
         EXPECT_EQ(p.second.options.at("k"), "v");
       }},
      {"config2 of eight positions", R"([{},["",0,0,"","",null,{},0]])", "trailing characters",
       "invalid length 8, expected 7 elements in sequence", nullptr},
      {"other names skipped", R"([{"Salt":"x","extra":[1,{"a":[]}],"salt":"y"},{"Options":5}])", "", "",
       [](const ConfigPair& p) {
         // Names match by exact case, so "Salt" and "Options" count as unknown. Their values are
         // skipped whole, nested ones included, and do not clash with the real "salt" as
         // duplicates.
         EXPECT_EQ(p.first.salt, "y");
         EXPECT_TRUE(p.second.options.empty());
       }},
      {"same member twice", R"([{"salt":"a","salt":"a"},{}])", "duplicate field `salt`",
       "duplicate field `salt`", nullptr},
      {"misfit then twice", R"([{},{"options":1,"options":{}}])", "duplicate field `options`",
       "duplicate field `options`", nullptr},
      {"nat_type as text", R"([{},{"nat_type":"1","serial":5}])", "", "",
       [](const ConfigPair& p) {
         // A number in quotes is not converted. The field keeps 0 and reading carries on with
         // serial.
         EXPECT_EQ(p.second.nat_type, 0);
         EXPECT_EQ(p.second.serial, 5);
       }},
      {"nat_type 1.5", R"([{},{"nat_type":1.5,"serial":5}])", "", "",
       [](const ConfigPair& p) {
         EXPECT_EQ(p.second.nat_type, 0);
         EXPECT_EQ(p.second.serial, 5);
       }},
      {"nat_type above int32", R"([{},{"serial":5,"nat_type":2147483648,"unlock_pin":"p"}])", "", "",
       [](const ConfigPair& p) {
         // 2147483648 is one above the largest int32. The value is dropped, not wrapped to a
         // negative number, and the members on both sides of it are still read.
         EXPECT_EQ(p.second.nat_type, 0);
         EXPECT_EQ(p.second.serial, 5);
         EXPECT_EQ(p.second.unlock_pin, "p");
       }},
      {"key_confirmed as 1 or text", R"([{"key_confirmed":1,"enc_id":"e"},{}])", "", "",
       [](const ConfigPair& p) {
         // Neither 1 nor the text "true" counts as a boolean; the flag stays false.
         EXPECT_FALSE(p.first.key_confirmed);
         EXPECT_EQ(p.first.enc_id, "e");
       }},
      {"key_confirmed as text", R"([{"key_confirmed":"true"},{}])", "", "",
       [](const ConfigPair& p) { EXPECT_FALSE(p.first.key_confirmed); }},
      {"keys_confirmed key twice", R"([{"keys_confirmed":{"a":false,"a":true}},{}])", "", "",
       [](const ConfigPair& p) {
         // A repeated key inside a map is allowed and the last value wins, whereas a repeated
         // record member is an error, even if its first value was a misfit.
         EXPECT_EQ(p.first.keys_confirmed, (std::map<std::string, bool>{{"a", true}}));
       }},
      {"keys_confirmed with a number", R"([{"keys_confirmed":{"a":true,"b":1}},{}])",
       "invalid type: integer, expected a boolean", "",
       [](const ConfigPair& p) { EXPECT_TRUE(p.first.keys_confirmed.empty()); }},
      {"options with a number", R"([{},{"options":{"a":"1","b":2},"serial":4}])",
       "invalid type: integer, expected a string", "",
       [](const ConfigPair& p) {
         // One bad value empties the whole map on the tree route: the valid entry "a" is not kept.
         // The text route cannot resume in the middle of the object and fails.
         EXPECT_TRUE(p.second.options.empty());
         EXPECT_EQ(p.second.serial, 4);
       }},
      {"options as array", R"([{},{"options":["a"]}])", "invalid type: sequence, expected a map", "",
       [](const ConfigPair& p) { EXPECT_TRUE(p.second.options.empty()); }},
      {"options as text", R"([{},{"options":"a"}])", "", "",
       [](const ConfigPair& p) { EXPECT_TRUE(p.second.options.empty()); }},
      {"key_pair above 255", R"([{"key_pair":[[1,256],[2]]},{}])", "invalid value: integer, expected u8", "",
       [](const ConfigPair& p) { EXPECT_TRUE(p.first.key_pair.empty()); }},
      {"key_pair of three", R"([{"key_pair":[[1],[2],[3]]},{}])", "trailing characters", "",
       [](const ConfigPair& p) { EXPECT_TRUE(p.first.key_pair.empty()); }},
      {"key_pair as object", R"([{"key_pair":{}},{}])", "invalid type: map", "",
       [](const ConfigPair& p) { EXPECT_TRUE(p.first.key_pair.empty()); }},
      {"key_pair as text", R"([{"key_pair":"ab","salt":"s"},{}])", "", "",
       [](const ConfigPair& p) {
         // A string in place of the key pair is a scalar that can be passed over, so both routes
         // give an empty pair and go on to salt. An object in the same place stops the text route.
         EXPECT_TRUE(p.first.key_pair.empty());
         EXPECT_EQ(p.first.salt, "s");
       }},
      {"enc_id as array", R"([{"enc_id":[1]},{}])", "invalid type: sequence, expected a string", "",
       [](const ConfigPair& p) { EXPECT_EQ(p.first.enc_id, ""); }},
      {"socks null", R"([{},{"socks":null}])", "", "",
       [](const ConfigPair& p) { EXPECT_FALSE(p.second.socks); }},
      {"socks empty array", R"([{},{"socks":[]}])", "", "",
       [](const ConfigPair& p) { EXPECT_EQ(p.second.socks, Socks5Server{}); }},
      {"socks empty object", R"([{},{"socks":{}}])", "", "",
       [](const ConfigPair& p) { EXPECT_EQ(p.second.socks, Socks5Server{}); }},
      {"socks proxy as number", R"([{},{"socks":{"proxy":5,"username":"u","x":[]}}])", "", "",
       [](const ConfigPair& p) {
         // Inside the proxy object the lenient rule holds again: the numeric proxy becomes empty,
         // username is kept and the unknown "x" is skipped.
         EXPECT_EQ(p.second.socks, (Socks5Server{"", "u", ""}));
       }},
      {"socks by position", R"([{},{"socks":["p","u","w"]}])", "", "",
       [](const ConfigPair& p) {
         EXPECT_EQ(p.second.socks, (Socks5Server{"p", "u", "w"}));
       }},
      {"socks of four positions", R"([{},{"socks":["p","u","w","x"]}])", "trailing characters",
       "invalid length 4, expected 3 elements in sequence", nullptr},
      {"socks password twice", R"([{},{"socks":{"password":"a","password":"b"}}])",
       "duplicate field `password`", "duplicate field `password`", nullptr},
      {"socks as text", R"([{},{"socks":"x"}])", "invalid type: string, expected struct Socks5Server",
       "invalid type: string, expected struct Socks5Server", nullptr},
      {"socks as number", R"([{},{"socks":5}])", "invalid type: integer, expected struct Socks5Server",
       "invalid type: integer, expected struct Socks5Server", nullptr},
      {"socks as bool", R"([{},{"socks":true}])", "invalid type: boolean, expected struct Socks5Server",
       "invalid type: boolean, expected struct Socks5Server", nullptr},
  };
  for (const auto& c : cases) run(c);
}

TEST(ConfigJson, ProxyFieldNames) {
  using zyk_common::config::Socks5Field;
  // The mapping is exact and case-sensitive; a name that differs just in its first capital falls
  // to Ignored, not to an error.
  EXPECT_EQ(zyk_common::config::socks5_field_from_name("proxy"), Socks5Field::Proxy);
  EXPECT_EQ(zyk_common::config::socks5_field_from_name("username"), Socks5Field::Username);
  EXPECT_EQ(zyk_common::config::socks5_field_from_name("password"), Socks5Field::Password);
  EXPECT_EQ(zyk_common::config::socks5_field_from_name("Proxy"), Socks5Field::Ignored);
}

}  // namespace
