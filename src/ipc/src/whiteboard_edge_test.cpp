#include <gtest/gtest.h>

#include <string>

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

}  // namespace
