/*
 * Pins down the JSON text of IPC messages whose content is itself a tagged enum, a tuple or a
 * small file-transfer struct. Values are written and compared byte for byte, read back, and then
 * read again from other spellings that must either settle into the same message or be refused. Two
 * reading routes are exercised: with "t" first the content is read straight from the text, while
 * with "c" first it is buffered into a tree until the tag is known. The tree route accepts a few
 * shapes that the direct route refuses, so many table rows come in pairs that differ only in key
 * order.
 */
#include <gtest/gtest.h>

// g++ 12 sees the byte vectors inside variants of the tables below as maybe
// uninitialised (a known false positive of its variant analysis).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ipc/nested.hpp>

#include "data_test_support.hpp"

namespace {

namespace ipc = libpallorin::ipc;
namespace d = libpallorin::ipc::data;
namespace wb = libpallorin::ipc::whiteboard;
using input::Key;
using input::KeyKind;
using input::MouseButton;
using ipc::Data;
using ipc_test::show;

// One value and the exact text it must produce. The pair is used in both directions, so the text
// must also be in the field order and number spelling the writer uses, not merely be equivalent
// JSON.
struct NestedGolden {
  Data message;
  std::string text;
};

// Builds the file-transfer goldens. Structs filled field by field leave some members unassigned,
// and those still appear in the text: init sets just id and result, yet "file_num":0,
// "include_hidden":false and "conn_id":0 are written.
std::vector<NestedGolden> fs_goldens() {
  d::FileDigestFromCM digest;
  digest.id = 1;
  digest.file_num = 2;
  digest.last_modified = 3;
  // The largest 64-bit unsigned value. Passing it through a double or a signed integer on the way
  // out or back would change the digits.
  digest.file_size = 18446744073709551615u;
  digest.is_resume = true;
  digest.conn_id = -4;
  // The bytes of the block are left empty here because the message has no field for them; the same
  // struct with bytes in it fails to write in UnsendableValuesFailToWrite.
  d::FileBlockFromCM block;
  block.id = 1;
  block.file_num = 2;
  block.compressed = true;
  block.conn_id = 3;
  d::ReadJobInitResult init;
  init.id = 5;
  // The outcome uses a different shape from the enums around it: one key names the case and holds
  // its value, so this gives {"Ok":[]} and the error below gives {"Err":"x"}, with no "t" or "c".
  init.result = ipc::FileOutcomeOk{};
  d::AllFilesResult all;
  all.path = "/p";
  all.result = ipc::FileOutcomeErr{"x"};
  ipc::fs::NewWrite write;
  write.path = "/d";
  write.id = 7;
  // Each name and size pair becomes a two-element array, and the empty name with size 0 must
  // survive as ["",0] instead of being dropped.
  write.files = {{"a", 1}, {"", 0}};
  write.total_size = 1;
  // A variant with several named fields writes an object as its content, while SendConfirm writes
  // its bytes as a bare array. Empty data in WriteBlock is still written as [] because the reader
  // does not accept a missing field there.
  return {
      {d::FS{ipc::fs::Rename{-1, "/a", "b"}},
       R"({"t":"FS","c":{"t":"Rename","c":{"id":-1,"path":"/a","new_name":"b"}}})"},
      {d::FS{ipc::fs::ReadDir{"", true}},
       R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"","include_hidden":true}}})"},
      {d::FS{ipc::fs::SendConfirm{{1, 2}}}, R"({"t":"FS","c":{"t":"SendConfirm","c":[1,2]}})"},
      {d::FS{ipc::fs::WriteBlock{1, 2, {}, false}},
       R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[],"compressed":false}}})"},
      {d::FS{write},
       R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/d","id":7,"file_num":0,"files":[["a",1],["",0]],)"
       R"("overwrite_detection":false,"total_size":1,"conn_id":0}}})"},
      {digest,
       R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":3,"file_size":18446744073709551615,)"
       R"("is_resume":true,"conn_id":-4}})"},
      {block, R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":3}})"},
      {init,
       R"({"t":"ReadJobInitResult","c":{"id":5,"file_num":0,"include_hidden":false,"conn_id":0,"result":{"Ok":[]}}})"},
      {all, R"({"t":"AllFilesResult","c":{"id":0,"conn_id":0,"path":"/p","result":{"Err":"x"}}})"},
  };
}

// Takes each golden through the writer and the parser separately, so a mistake made the same way
// in both still shows up against the fixed text.
TEST(IpcNested, WritesGoldenBytes) {
  // The rows cover each way content can be written. Refresh and Ping carry nothing and omit "c",
  // but an empty ConnCount writes "c":null. A key is a plain string such as "CapsLock" unless it
  // carries a value, as in {"Raw":36}. Tuples become arrays. The cursor's object repeats
  // "t":"Cursor" ahead of its own fields, inside content that was already tagged.
  const NestedGolden goldens[] = {
      {d::Keyboard{ipc::keyboard::KeyClick{Key::raw(36)}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Raw":36}}})"},
      {d::Keyboard{ipc::keyboard::Sequence{""}}, R"({"t":"Keyboard","c":{"t":"Sequence","c":""}})"},
      {d::Keyboard{ipc::keyboard::KeyDown{Key::layout(U'a')}},
       R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"a"}}})"},
      {d::Keyboard{ipc::keyboard::GetKeyState{Key(KeyKind::CapsLock)}},
       R"({"t":"Keyboard","c":{"t":"GetKeyState","c":"CapsLock"}})"},
      {d::KeyboardResponse{ipc::keyboard_response::GetKeyState{true}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
      {d::Mouse{ipc::mouse::Refresh{}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {d::Mouse{ipc::mouse::MoveRelative{{-5, 12}}}, R"({"t":"Mouse","c":{"t":"MoveRelative","c":[-5,12]}})"},
      {d::Mouse{ipc::mouse::Click{MouseButton::Right}}, R"({"t":"Mouse","c":{"t":"Click","c":"Right"}})"},
      {d::Mouse{ipc::mouse::ScrollX{-3}}, R"({"t":"Mouse","c":{"t":"ScrollX","c":-3}})"},
      {d::Control{ipc::control::Resolution{0, 799, 0, 599}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":799,"miny":0,"maxy":599}}})"},
      {d::DataPortableService{ipc::portable::ConnCount{}},
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {d::DataPortableService{ipc::portable::Ping{}}, R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {d::DataPortableService{ipc::portable::Mouse{{{1, 2}, -3, "", 4, true, false}}},
       R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-3,"",4,true,false]}})"},
      {d::DataPortableService{ipc::portable::Key{{65}}},
       R"({"t":"DataPortableService","c":{"t":"Key","c":[65]}})"},
      {d::DataPortableService{ipc::portable::AuthToken{""}},
       R"({"t":"DataPortableService","c":{"t":"AuthToken","c":""}})"},
      {d::PrivacyModeState{7, ipc::privacy_mode_state::OffByPeer{}, "abc"},
       R"({"t":"PrivacyModeState","c":[7,{"t":"OffByPeer"},"abc"]})"},
      {d::SwitchSidesUuid{"abc", "def", ipc::SwitchSidesUuidAction::Consume, std::nullopt},
       R"({"t":"SwitchSidesUuid","c":["abc","def","Consume",null]})"},
      {d::SwitchSidesUuid{"abc", "def", ipc::SwitchSidesUuidAction::Check, false},
       R"({"t":"SwitchSidesUuid","c":["abc","def","Check",false]})"},
      {d::Whiteboard{"abc", wb::Clear{}}, R"({"t":"Whiteboard","c":["abc",{"t":"Clear"}]})"},
      {d::Whiteboard{"w", wb::Cursor{1.5f, -2.0f, 4294967295u, -1, ""}},
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-2.0,"argb":4294967295,"btns":-1,"text":""}}]})"},
  };
  for (const auto& g : fs_goldens()) {
    SCOPED_TRACE(g.text);
    auto text = ipc::write_data_message(g.message);
    // Stops here on failure because the next line takes the value out of the result.
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), g.text);
    auto back = ipc::parse_data_message(g.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == g.message);
    // Checks the golden itself: it must be valid JSON in compact form. The ordered variant is
    // needed because the default nlohmann object sorts its keys, which would move "c" ahead of
    // "t".
    EXPECT_EQ(nlohmann::ordered_json::parse(g.text).dump(), g.text);
  }
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.text);
    auto text = ipc::write_data_message(g.message);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), g.text);
    auto back = ipc::parse_data_message(g.text);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == g.message);
    // The cursor row is the one text here with a key spelled exactly "x", so its floats are not
    // held to the number format of another writer. The opening quote in the pattern matters:
    // without it "minx" in the Resolution row would match too.
    if (g.text.find("\"x\":") == std::string::npos) {
      EXPECT_EQ(nlohmann::ordered_json::parse(g.text).dump(), g.text);
    }
  }
}

// Every alternative of every nested enum, written and read back, from the
// text and (content first) from a buffered tree.
template <typename V, typename Wrap>
void round_trip_every_alternative(ipc_test::Generator& gen, Wrap wrap) {
  // Expands the variant's indices into one inner lambda call per alternative, run in index order
  // by the comma fold. A failed ASSERT returns from the lambda it stands in, so it ends the rounds
  // of that alternative and the later ones still run.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          // Round 0 keeps the value-initialised alternative, which covers empty strings, zeros and
          // false; the seven rounds after it use generated contents.
          for (int round = 0; round < 8; ++round) {
            V v{std::in_place_index<I>};
            // The alternative is taken by reference, so filling it changes v in place before it is
            // wrapped.
            if (round > 0) gen.fill(std::get<I>(v));
            Data message = wrap(v);
            auto text = ipc::write_data_message(message);
            ASSERT_TRUE(text.ok());
            // Adds the written text to any failure below, since generated values cannot be read
            // off the source.
            SCOPED_TRACE(text.value());
            auto back = ipc::parse_data_message(text.value());
            ASSERT_TRUE(back.has_value());
            EXPECT_TRUE(*back == message);
            auto j = nlohmann::ordered_json::parse(text.value());
            // Rebuilds the outer object with the content ahead of the tag, so
            // {"t":"Mouse","c":{"t":"Refresh"}} becomes {"c":{"t":"Refresh"},"t":"Mouse"}. The
            // parser then meets the content before it knows the message type and has to buffer it.
            // The order inside the content stays as written.
            std::string content_first = R"({"c":)" + j["c"].dump() + R"(,"t":)" + j["t"].dump() + "}";
            auto again = ipc::parse_data_message(content_first);
            ASSERT_TRUE(again.has_value()) << content_first;
            EXPECT_TRUE(*again == message);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
}

TEST(IpcNested, EveryVariantOfEveryEnumRoundTrips) {
  ipc_test::Generator gen(12);
  // The round trips take their range from the variant and would silently follow a change in its
  // size; these fixed counts make such a change visible. The reading tables lean on two of them:
  // 11 and 18 are the first positions past the end of DataPortableService and FS, and are refused
  // there.
  EXPECT_EQ(std::variant_size_v<ipc::DataKeyboard>, 5u);
  EXPECT_EQ(std::variant_size_v<ipc::DataKeyboardResponse>, 1u);
  EXPECT_EQ(std::variant_size_v<ipc::DataMouse>, 8u);
  EXPECT_EQ(std::variant_size_v<ipc::DataControl>, 1u);
  EXPECT_EQ(std::variant_size_v<ipc::DataPortableService>, 11u);
  EXPECT_EQ(std::variant_size_v<ipc::PrivacyModeState>, 3u);
  EXPECT_EQ(std::variant_size_v<ipc::CustomEvent>, 3u);
  EXPECT_EQ(std::variant_size_v<ipc::FS>, 18u);
  // The wrapper puts the bare enum value into the message that carries it, which lets one template
  // serve enums with different carriers.
  round_trip_every_alternative<ipc::FS>(gen, [](const auto& v) { return Data{d::FS{v}}; });
  round_trip_every_alternative<ipc::DataKeyboard>(gen, [](const auto& v) { return Data{d::Keyboard{v}}; });
  round_trip_every_alternative<ipc::DataKeyboardResponse>(
      gen, [](const auto& v) { return Data{d::KeyboardResponse{v}}; });
  round_trip_every_alternative<ipc::DataMouse>(gen, [](const auto& v) { return Data{d::Mouse{v}}; });
  round_trip_every_alternative<ipc::DataControl>(gen, [](const auto& v) { return Data{d::Control{v}}; });
  round_trip_every_alternative<ipc::DataPortableService>(
      gen, [](const auto& v) { return Data{d::DataPortableService{v}}; });
  round_trip_every_alternative<ipc::PrivacyModeState>(gen, [](const auto& v) {
    // Here the enum is the middle element of a tuple and not the whole content, so fixed
    // neighbours are supplied. The negative number checks that the first element is signed.
    return Data{d::PrivacyModeState{-1, v, "t"}};
  });
  round_trip_every_alternative<ipc::CustomEvent>(gen, [](const auto& v) {
    return Data{d::Whiteboard{"w", v}};
  });

  // All 82 keys and 9 buttons inside a message, and both actions.
  for (std::size_t i = 0; i < input::kKeyVariantCount; ++i) {
    // The written text is both the input and the expected result, so a key that reads back as a
    // different one, or not at all, shows as a difference in text.
    Data message = d::Keyboard{ipc::keyboard::KeyUp{Key(static_cast<KeyKind>(i))}};
    EXPECT_EQ(show(ipc::parse_data_message(ipc_test::text_of(message))), ipc_test::text_of(message));
  }
  for (std::size_t i = 0; i < input::kMouseButtonCount; ++i) {
    Data message = d::Mouse{ipc::mouse::Down{static_cast<MouseButton>(i)}};
    EXPECT_EQ(show(ipc::parse_data_message(ipc_test::text_of(message))), ipc_test::text_of(message));
  }
  for (auto action : {ipc::SwitchSidesUuidAction::Check, ipc::SwitchSidesUuidAction::Consume}) {
    // The last element is optional and has three states; the goldens write null and false, and
    // this covers true.
    Data message = d::SwitchSidesUuid{"u", "k", action, true};
    EXPECT_EQ(show(ipc::parse_data_message(ipc_test::text_of(message))), ipc_test::text_of(message));
  }
}

// Each row gives a frame and the text of the message it must be read as. Writing the parsed
// message out again brings different spellings to one form, so the expected side can be compared
// as a string.
TEST(IpcNested, ReadingTable) {
  // The text show gives when the parser returns no message, which lets refused and accepted frames
  // share one table.
  const std::string none = "no message";
  // "Alt" may also be spelled {"Alt":null}. The form {"Alt":{}} and a variant given by position,
  // as in [1,"Alt"], are accepted only from buffered content; with the tag first the same shapes
  // are refused. An array that names the variant, ["KeyDown","Alt"], works on the direct route.
  const std::string key_down_alt = R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Alt"}})";
  // A variant without content may omit "c" or set it to null, but {}, [] and false are refused for
  // it.
  const std::string refresh = R"({"t":"Mouse","c":{"t":"Refresh"}})";
  // Needs exactly two whole numbers in the signed 32-bit range. Both -2147483648 and 2147483647
  // are kept, while 2147483648, 1.0 and arrays of one or three elements are refused.
  const std::string move12 = R"({"t":"Mouse","c":{"t":"MoveTo","c":[1,2]}})";
  // Position 8 in the list of variants, reachable as [8,null] when the content comes first. The
  // array form always needs its second element: ["Pong",null] is read but ["Pong"] is not,
  // although {"t":"Pong"} style objects may leave "c" out.
  const std::string request_start = R"({"t":"DataPortableService","c":{"t":"RequestStart"}})";
  // The tuple needs all four elements, so the trailing null cannot be left out. The action is
  // matched by its exact name, alone or as the single key of an object; a number, a "t" tag or a
  // second key is refused.
  const std::string check = R"({"t":"SwitchSidesUuid","c":["a","b","Check",null]})";
  // Fields of an object may come in any order and unknown ones are skipped, but a missing or
  // repeated field refuses the frame. Resolution does not accept an array in place of its object,
  // while Cursor does. Numbers must fit their type: a byte of 256, a Raw key of 65536 and a
  // coordinate of 1e39, beyond the range of a float, are all refused.
  const struct {
    std::string frame;
    std::string message;
  } cases[] = {
      // keyboard
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Alt":null}}})", key_down_alt},
      {R"({"c":[1,"Alt"],"t":"Keyboard"})", key_down_alt},  // a position only inside a tree
      {R"({"t":"Keyboard","c":[1,"Alt"]})", none},
      {R"({"t":"Keyboard","c":["KeyDown","Alt"]})", key_down_alt},
      {R"({"t":"Keyboard","c":{"c":{"Alt":{}},"t":"KeyDown"}})", key_down_alt},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Alt":{}}}})", none},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":"Layout"}})", none},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"ab"}}})", none},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Raw":65536}}})", none},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"\ud83d\ude00"}}})",
       "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyDown\",\"c\":{\"Layout\":\"\xf0\x9f\x98\x80\"}}}"},
      {R"({"t":"Keyboard","c":{"t":"keydown","c":"Alt"}})", none},
      {R"({"t":"Keyboard","c":{"t":"KeyDown"}})", none},
      {R"({"t":"Keyboard","c":{"t":"Sequence","c":1}})", none},
      {R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":1}})", none},
      // mouse
      {R"({"t":"Mouse","c":{"t":"Refresh","c":null}})", refresh},
      {R"({"t":"Mouse","c":{"t":"Refresh","c":{}}})", none},
      {R"({"t":"Mouse","c":{"c":[1,2],"t":"MoveTo"}})", move12},
      {R"({"c":{"t":"MoveTo","c":[1,2]},"t":"Mouse"})", move12},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[1]}})", none},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[1,2,3]}})", none},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[1.0,2]}})", none},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[2147483648,0]}})", none},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[-2147483648,2147483647]}})",
       R"({"t":"Mouse","c":{"t":"MoveTo","c":[-2147483648,2147483647]}})"},
      {R"({"t":"Mouse","c":{"t":"ScrollX","c":"1"}})", none},
      {R"({"t":"Mouse","c":{"t":"Down","c":"left"}})", none},
      // control
      {R"({"t":"Control","c":{"t":"Resolution","c":{"maxy":4,"miny":3,"maxx":2,"minx":1,"more":[]}}})",
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})"},
      {R"({"t":"Control","c":{"t":"Resolution","c":[1,2,3,4]}})", none},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3}}})", none},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"minx":1,"maxx":2,"miny":3,"maxy":4}}})", none},
      // portable service
      {R"({"t":"DataPortableService","c":{"t":"ConnCount"}})",
       R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})"},
      {R"({"t":"DataPortableService","c":{"t":"Ping","c":null}})",
       R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {R"({"t":"DataPortableService","c":{"t":"Ping","c":false}})", none},
      {R"({"t":"DataPortableService","c":{"t":"Ping","c":[]}})", none},
      {R"({"t":"DataPortableService","c":{"t":"AuthResult"}})", none},
      {R"({"t":"DataPortableService","c":{"c":true,"t":"AuthResult"}})",
       R"({"t":"DataPortableService","c":{"t":"AuthResult","c":true}})"},
      {R"({"t":"DataPortableService","c":{"t":"ping"}})", none},
      {R"({"t":"DataPortableService","c":{"t":"Auth"}})", none},
      {R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1],-3,"",4,true]}})", none},
      {R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1],-3,"",4,1,0]}})", none},
      {R"({"t":"DataPortableService","c":{"t":"Key","c":[256]}})", none},
      {R"({"t":"DataPortableService","c":{"t":"Key","c":"abc"}})", none},
      {R"({"t":"DataPortableService","c":["Pong",null]})", R"({"t":"DataPortableService","c":{"t":"Pong"}})"},
      {R"({"t":"DataPortableService","c":["Pong"]})", none},
      {R"({"t":"DataPortableService","c":["ConnCount"]})", none},
      {R"({"c":[8,null],"t":"DataPortableService"})", request_start},
      {R"({"c":[11,null],"t":"DataPortableService"})", none},
      {R"({"t":"DataPortableService","c":[8,null]})", none},
      {R"({"t":"DataPortableService","c":{"t":"WillClose","x":1}})",
       R"({"t":"DataPortableService","c":{"t":"WillClose"}})"},
      // privacy mode
      {R"({"t":"PrivacyModeState","c":[1,{"t":"OffSucceeded","c":null},"abc"]})",
       R"({"t":"PrivacyModeState","c":[1,{"t":"OffSucceeded"},"abc"]})"},
      {R"({"t":"PrivacyModeState","c":[1,{"t":"OffSucceeded"}]})", none},
      {R"({"t":"PrivacyModeState"})", none},
      {R"({"t":"PrivacyModeState","c":[1,{"t":"offSucceeded"},"abc"]})", none},
      {R"({"t":"PrivacyModeState","c":[1,{"t":"OffSucceed"},"abc"]})", none},
      // side switch
      {R"({"t":"SwitchSidesUuid","c":["a","b","Check"]})", none},
      {R"({"t":"SwitchSidesUuid","c":["a","b",{"Check":null},null]})", check},
      {R"({"c":["a","b",{"Check":{}},null],"t":"SwitchSidesUuid"})", check},
      {R"({"t":"SwitchSidesUuid","c":["a","b",{"Check":{}},null]})", none},
      {R"({"t":"SwitchSidesUuid","c":["a","b",0,null]})", none},
      {R"({"t":"SwitchSidesUuid","c":["a","b",{"t":"Check"},null]})", none},
      {R"({"t":"SwitchSidesUuid","c":["a","b",{"Check":null,"x":1},null]})", none},
      {R"({"t":"SwitchSidesUuid","c":["a","b","check",null]})", none},
      // whiteboard
      {R"({"t":"Whiteboard","c":["w",{"t":"Exit"}]})", R"({"t":"Whiteboard","c":["w",{"t":"Exit"}]})"},
      {R"({"t":"Whiteboard","c":["w",{"t":"Cursor"}]})", none},
      {R"({"t":"Whiteboard","c":["w"]})", none},
      {R"({"t":"Whiteboard","c":["w",{"t":"Exit"},1]})", none},
      {R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":[3,-0.5,7,-2,"t"]}]})",
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":3.0,"y":-0.5,"argb":7,"btns":-2,"text":"t"}}]})"},
      {R"({"c":["w",{"c":{"x":3,"text":"t","btns":-2,"argb":7,"y":-0.5,"t":9},"t":"Cursor"}],"t":"Whiteboard"})",
       R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":3.0,"y":-0.5,"argb":7,"btns":-2,"text":"t"}}]})"},
      {R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"x":1e39,"y":0,"argb":7,"btns":-2,"text":"t"}}]})",
       none},
      {R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":null}]})", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(show(ipc::parse_data_message(c.frame)), c.message);
  }
}

// Applies the same two reading routes to file-system commands and to the file messages that stand
// beside them, with the weight on strict field types.
TEST(IpcNested, FileSystemReadingTable) {
  const std::string none = "no message";
  // The target of several spellings, among them [1,{...}] by position. That one needs the whole
  // message buffered; with "t" first it is refused, and position 18 is refused even from the tree.
  const std::string read_dir = R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/","include_hidden":false}}})";
  // The array form holds exactly the name and the content: leaving the content out or adding a
  // third element refuses the frame.
  const std::string remove_file = R"({"t":"FS","c":{"t":"RemoveFile","c":{"path":"p","id":1,"file_num":2}}})";
  // The data field of WriteBlock also accepts a string, taken as its bytes, so "abc" is read as
  // 97, 98, 99 and written back as numbers. SendConfirm and the "Ok" outcome refuse the same
  // string.
  const std::string block_abc =
      R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[97,98,99],"compressed":false}}})";
  // Unknown fields are skipped whole, nested arrays included, so an extra "data":[1,[2]] still
  // gives this message. The plain array [1,2,3] is refused.
  const std::string done = R"({"t":"FileReadDone","c":{"id":1,"file_num":2,"conn_id":3}})";
  // Wraps an outcome in an otherwise fixed message, so the rows using it differ in the outcome
  // alone. The argument is pasted in as raw JSON, hence quotes are part of it where a string is
  // meant.
  auto init = [](std::string_view result) {
    return R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":false,"conn_id":3,"result":)" +
           std::string(result) + "}}";
  };
  // Integers must be written as integers: 5.0 and -0 are refused for an id, as is 2147483648, one
  // past its upper limit. For offset_blk both -1 and 4294967296 fall outside the unsigned 32-bit
  // range. Booleans accept neither 1, "true" nor null. An outcome needs exactly one known key, so
  // {}, a bare "Err" and an object with both keys are refused.
  const struct {
    std::string frame;
    std::string message;
  } cases[] = {
      {R"({"t":"FS","c":{"c":{"include_hidden":false,"x":[{}],"dir":"/"},"y":1,"t":"ReadDir"}})", read_dir},
      {R"({"c":{"t":"ReadDir","c":{"dir":"/","include_hidden":false}},"t":"FS"})", read_dir},
      {R"({"t":"FS","c":{"t":"CreateDir"}})", none},
      {R"({"t":"FS","c":{"t":"readDir","c":{"dir":"/","include_hidden":false}}})", none},
      {R"({"t":"FS","c":["RemoveFile",{"path":"p","id":1,"file_num":2}]})", remove_file},
      {R"({"t":"FS","c":["RemoveFile"]})", none},
      {R"({"t":"FS","c":["RemoveFile",{"path":"p","id":1,"file_num":2},1]})", none},
      {R"({"c":[1,{"dir":"/","include_hidden":false}],"t":"FS"})",
       read_dir},  // a position only inside a tree
      {R"({"t":"FS","c":[1,{"dir":"/","include_hidden":false}]})", none},
      {R"({"c":[18,{"dir":"/","include_hidden":false}],"t":"FS"})", none},
      {R"({"c":[11,null],"t":"FS"})", none},
      {R"({"t":"FS","c":{"t":"RemoveDir","c":{"path":"p","id":1}}})", none},
      {R"({"t":"FS","c":{"t":"RemoveFile","c":{"path":"p","id":1}}})", none},
      {R"({"t":"FS","c":{"t":"ReadEmptyDirs","c":{"dir":"/","dir":"/","include_hidden":false}}})", none},
      {R"({"t":"FS","c":{"t":"CreateDir","c":["p",1]}})", none},
      {R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"p","id":-2147483648}}})",
       R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"p","id":-2147483648}}})"},
      {R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"p","id":2147483648}}})", none},
      {R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"p","id":5.0}}})", none},
      {R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"p","id":-0}}})", none},
      {R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/","include_hidden":1}}})", none},
      {R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/","include_hidden":"true"}}})", none},
      {R"({"t":"FS","c":{"t":"ReadDir","c":{"dir":"/","include_hidden":null}}})", none},
      {R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":"abc","compressed":false}}})",
       block_abc},
      {R"({"t":"FS","c":{"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[97,98,99]}}})", none},
      {R"({"t":"FS","c":{"t":"SendConfirm","c":"abc"}})", none},
      {R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967296}}})", none},
      {R"({"t":"FS","c":{"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":-1}}})", none},
      {R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/d","id":7,"file_num":0,"files":[["a",1,2]],)"
       R"("overwrite_detection":false,"total_size":1,"conn_id":0}}})",
       none},
      {R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/d","id":7,"file_num":0,"files":[{"a":1}],)"
       R"("overwrite_detection":false,"total_size":1,"conn_id":0}}})",
       none},
      {R"({"t":"FS","c":{"t":"CancelRead","c":{"id":1}}})", none},
      {R"({"t":"FileReadDone","c":{"file_num":2,"conn_id":3,"id":1,"data":[1,[2]]}})", done},
      {R"({"t":"FileReadDone","c":[1,2,3]})", none},
      {R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":3,"data":[1,2]}})",
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":3}})"},
      {R"({"t":"FileReadError","c":{"id":1,"file_num":2,"err":null,"conn_id":3}})", none},
      {R"({"t":"FileDigestFromCM","c":{"file_size":1,"id":1,"file_num":2,"last_modified":3,"is_resume":false,"conn_id":4}})",
       R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":3,"file_size":1,"is_resume":false,"conn_id":4}})"},
      {init(R"({"Ok":[1]})"), init(R"({"Ok":[1]})")},
      {init(R"({"Err":""})"), init(R"({"Err":""})")},
      {init(R"({"Ok":[256]})"), none},
      {init(R"({"Ok":"abc"})"), none},
      {init(R"({"Ok":[],"Err":"x"})"), none},
      {init(R"({})"), none},
      {init(R"("Err")"), none},
      {init(R"({"Other":[]})"), none},
      {init(R"(null)"), none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(show(ipc::parse_data_message(c.frame)), c.message);
  }
}

// Values that the C++ types can hold but the text cannot must make the writer report failure, so
// that no damaged or incomplete message is produced.
TEST(IpcNested, UnsendableValuesFailToWrite) {
  // JSON has no number for NaN or infinity. 0xD800 is half of a surrogate pair and no character by
  // itself, so it has no UTF-8 form, and the byte 0xff never occurs in valid UTF-8.
  const Data bad[] = {
      d::Whiteboard{"w", wb::Cursor{std::nanf(""), 0, 0, 0, ""}},
      d::Whiteboard{"w", wb::Cursor{0, std::numeric_limits<float>::infinity(), 0, 0, ""}},
      d::Keyboard{ipc::keyboard::KeyDown{Key::layout(char32_t{0xD800})}},
      d::Keyboard{ipc::keyboard::Sequence{"\xff"}},
      d::FileBlockFromCM{1, 2, {0}, false, 3},  // the block has no place in the message
  };
  for (const auto& message : bad) {
    auto text = ipc::write_data_message(message);
    EXPECT_FALSE(text.ok());
  }
  // Names are matched with their case, which agrees with the lower-case "check" refused in the
  // reading table.
  EXPECT_EQ(ipc::switch_sides_uuid_action_from_name("Consume"), ipc::SwitchSidesUuidAction::Consume);
  EXPECT_FALSE(ipc::switch_sides_uuid_action_from_name("consume").has_value());
}

// The named entry points read and write exactly what the message does.
TEST(IpcNested, NamedEntryPointsFollowTheMessageRules) {
  namespace ij = zyk_common::ipc_json;
  // The number returned is the variant's position, the same 8 that [8,null] uses in a buffered
  // tree.
  EXPECT_EQ(ipc::portable_service_variant_from_name("RequestStart"), 8u);
  EXPECT_FALSE(ipc::portable_service_variant_from_name("requestStart").has_value());
  EXPECT_EQ(ipc::privacy_mode_state_variant_from_name("OffUnknown"), 2u);
  // One letter short of a known name: a prefix must not match.
  EXPECT_FALSE(ipc::privacy_mode_state_variant_from_name("OffUnknow").has_value());

  const d::PrivacyModeState privacy{7, ipc::privacy_mode_state::OffByPeer{}, "abc"};
  const d::SwitchSidesUuid side{"abc", "def", ipc::SwitchSidesUuidAction::Consume, std::nullopt};
  ij::Writer w;
  // The opening brace and tag are written by hand and the object is left open. The serializer adds
  // the "c" key with its value, and end_object supplies the closing brace. All three messages go
  // into one writer, so the expected text below is their concatenation.
  w.raw(R"({"t":"PrivacyModeState")");
  ipc::serialize_privacy_mode_payload(w, privacy);
  w.end_object();
  w.raw(R"({"t":"SwitchSidesUuid")");
  ipc::serialize_switch_sides_uuid_payload(w, side);
  w.end_object();
  w.raw(R"({"t":"DataPortableService")");
  ipc::serialize_portable_service_content(w, ipc::portable::ConnCount{});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"t":"PrivacyModeState","c":[7,{"t":"OffByPeer"},"abc"]})"
                      R"({"t":"SwitchSidesUuid","c":["abc","def","Consume",null]})"
                      R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})");

  // From the text, and from a buffered node (where a position may name the variant).
  auto tree_of = [](std::string_view json, ij::BufferedTree& tree) {
    // The tree belongs to the caller and not to this lambda, so it still exists while the payload
    // is read from the returned root.
    ij::Reader r(json);
    // EXPECT is used because an ASSERT returns without a value and cannot stand in a lambda that
    // returns the root.
    EXPECT_TRUE(ij::parse_buffered_content(r, tree));
    return tree.root();
  };
  {
    ij::Reader r(R"([7,{"c":null,"t":"OffByPeer"},"abc"])");
    // The reader returns an optional, and an empty one never equals a value, so this checks
    // success and contents together.
    EXPECT_EQ(ipc::privacy_mode_payload_from_json(r), privacy);
    ij::BufferedTree tree;
    // In a buffered node the position 1 names OffByPeer, giving the same payload as the tagged
    // object read from text above.
    EXPECT_EQ(ipc::privacy_mode_payload_from_content(tree_of(R"([7,[1,null],"abc"])", tree)), privacy);
  }
  {
    ij::Reader r(R"(["abc","def",{"Consume":null},null])");
    EXPECT_EQ(ipc::switch_sides_uuid_payload_from_json(r), side);
    ij::BufferedTree tree;
    // The action has no position form: unlike the tagged enums, a number is refused for it even in
    // a buffered node.
    EXPECT_FALSE(ipc::switch_sides_uuid_payload_from_content(tree_of(R"(["abc","def",1,null])", tree)));
  }
  {
    ij::Reader r(R"({"t":"WillClose","x":1})");
    // The unknown "x" is skipped and the absent "c" is accepted, as for a whole message.
    EXPECT_EQ(ipc::portable_service_from_json(r), ipc::DataPortableService{ipc::portable::WillClose{}});
    ij::BufferedTree tree;
    EXPECT_EQ(ipc::portable_service_from_content(tree_of("[8,null]", tree)),
              ipc::DataPortableService{ipc::portable::RequestStart{}});
  }
  {
    ij::Reader r(R"(["w",{"t":"Exit"}])");
    auto board = ipc::whiteboard_payload_from_json(r);
    // Needed before the payload is dereferenced on the next line.
    ASSERT_TRUE(board.has_value());
    EXPECT_EQ(board->event, ipc::CustomEvent{wb::Exit{}});
    ij::BufferedTree tree;
    // Cursor has required content, so the tag alone refuses the whole payload, whereas Exit above
    // needs nothing more.
    EXPECT_FALSE(ipc::whiteboard_payload_from_content(tree_of(R"(["w",{"t":"Cursor"}])", tree)));
  }
}

}  // namespace
