// The stand-in's scripted state as tests use it: replies changed while calls
// run, and frames set again for the same session and display.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "bridge/wire_api.h"
#include "harness.hpp"

namespace {

using bridge::test::StandIn;
using nlohmann::json;

template <class Fn>
Fn symbol(const char* name) {
  return reinterpret_cast<Fn>(StandIn::get().symbol(name));
}

// A call reads its scripted reply while a test replaces it from another
// thread: each call answers one of the replies whole, never a freed one.
TEST(StandInState, ReplyChangedWhileCallsRunIsReadWhole) {
  const StandIn& standIn = StandIn::get();
  standIn.reset();
  standIn.setCallLog(false);
  const auto call = symbol<wire_translate_t>("wire_translate");
  const auto alloc = symbol<new_uint_8_list_0_t>("new_uint_8_list_0");
  const auto release = symbol<free_WireSyncReturn_t>("free_WireSyncReturn");
  const std::string a(4000, 'a');
  const std::string b(3000, 'b');
  standIn.setReply("translate", a);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) standIn.setReply("translate", i % 2 ? a : b);
  });
  int torn = 0;
  for (int i = 0; i < 3000; ++i) {
    WireSyncReturn r = call(alloc(0), alloc(0));
    const UiCObject* data = r->v.list.items[0];
    if (data->kind != UI_KIND_TEXT || (data->v.text != a && data->v.text != b)) ++torn;
    release(r);
  }
  stop = true;
  writer.join();
  standIn.setCallLog(true);
  EXPECT_EQ(torn, 0);
}

// Setting the frame of a session and display again replaces it (the old
// one is freed); frames of other displays and sessions stay.
TEST(StandInState, FrameSetAgainReplacesTheFirst) {
  const StandIn& standIn = StandIn::get();
  standIn.reset();
  const auto pixels = symbol<session_get_rgba_t>("session_get_rgba");
  const QString session = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff");
  const QString other = QStringLiteral("00000000-0000-4000-8000-000000000000");
  const uint8_t* kept = standIn.setFrame(other, 0, 8);
  const uint8_t* display1 = standIn.setFrame(session, 1, 8);
  ASSERT_NE(kept, nullptr);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const uint8_t* frame = standIn.setFrame(session, 0, 16 + i);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(pixels(session.toLatin1().constData(), 0), frame);
  }
  EXPECT_EQ(pixels(other.toLatin1().constData(), 0), kept);
  EXPECT_EQ(pixels(session.toLatin1().constData(), 1), display1);
  // Room is left for frames of other sessions and displays.
  for (int d = 2; d < 15; ++d) EXPECT_NE(standIn.setFrame(session, d, 4), nullptr) << d;
}

}  // namespace
