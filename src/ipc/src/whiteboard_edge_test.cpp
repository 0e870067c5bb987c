#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <ipc/data.hpp>
#include <ipc/whiteboard.hpp>

namespace {

namespace ipc = libpallorin::ipc;
namespace ij = zyk_common::ipc_json;
namespace wb = libpallorin::ipc::whiteboard;

// The content of a Whiteboard message as written after its "t".
TEST(WhiteboardEdges, TheContentOfACursorEventByteForByte) {
  ij::Writer w;
  w.raw("{\"t\":\"Whiteboard\"");
  ipc::serialize_whiteboard_content(w, {"abc", wb::Cursor{1.5f, -2.0f, 4294967295u, -1, "\xc3\xa9\""}});
  w.end_object();
  auto text = std::move(w).finish();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      text.value(),
      "{\"t\":\"Whiteboard\",\"c\":[\"abc\",{\"t\":\"Cursor\",\"c\":{\"t\":\"Cursor\",\"x\":1.5,\"y\":-2.0,"
      "\"argb\":4294967295,\"btns\":-1,\"text\":\"\xc3\xa9\\\"\"}}]}");
}

// Keys the record does not know, and its own "t" whatever it holds, are
// read past and gone when the event is written again.
TEST(WhiteboardEdges, ExtraKeysAndTheRecordsOwnTagAreLostOnRewrite) {
  const char* inputs[] = {
      R"({"t":"Cursor","c":{"z":{"t":"Clear"},"t":"Exit","x":2,"y":0.25,"argb":1,"btns":0,"text":"q","extra":null}})",
      R"({"c":{"x":2,"y":0.25,"argb":1,"btns":0,"text":"q","t":17},"t":"Cursor"})",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    ij::Reader r(input);
    ipc::CustomEvent event;
    ASSERT_TRUE(ipc::custom_event_from_json(r, event));
    ij::Writer w;
    ipc::write_custom_event(w, event);
    auto text = std::move(w).finish();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(),
              R"({"t":"Cursor","c":{"t":"Cursor","x":2.0,"y":0.25,"argb":1,"btns":0,"text":"q"}})");
  }
}

// The same edges through whole messages: a frame is read to the message, the
// message is written as the canonical frame, and that frame reads back to the
// same message. Where the frame is canonical already, both frames are one.
TEST(WhiteboardEdges, CursorEventsThroughWholeMessages) {
  const std::string canonical_q =
      R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":2.0,"y":0.25,"argb":1,"btns":0,"text":"q"}}]})";
  const struct {
    std::string frame;
    wb::Cursor cursor;
    std::string canonical;
  } cases[] = {
      {"{\"t\":\"Whiteboard\",\"c\":[\"w\",{\"t\":\"Cursor\",\"c\":{\"t\":\"Cursor\",\"x\":1.5,\"y\":-2.0,"
       "\"argb\":4294967295,\"btns\":-1,\"text\":\"\xc3\xa9\\\"\"}}]}",
       {1.5f, -2.0f, 4294967295u, -1, "\xc3\xa9\""},
       ""},
      {R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":-0.0,"y":3.4028235e38,"argb":0,"btns":2147483647,"text":""}}]})",
       {-0.0f, std::numeric_limits<float>::max(), 0u, 2147483647, ""},
       ""},
      {R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"z":{"t":"Clear"},"t":"Exit","x":2,"y":0.25,"argb":1,"btns":0,"text":"q","extra":null}}]})",
       {2.0f, 0.25f, 1u, 0, "q"},
       canonical_q},
      {R"({"c":["w",{"c":{"x":2,"y":0.25,"argb":1,"btns":0,"text":"q","t":17},"t":"Cursor"}],"t":"Whiteboard"})",
       {2.0f, 0.25f, 1u, 0, "q"},
       canonical_q},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const std::string& canonical = c.canonical.empty() ? c.frame : c.canonical;
    const ipc::Data message = ipc::data::Whiteboard{"w", c.cursor};
    auto read = ipc::parse_data_message(c.frame);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == message);
    auto written = ipc::write_data_message(message);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), canonical);
    auto again = ipc::parse_data_message(written.value());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == message);
  }
}

}  // namespace
