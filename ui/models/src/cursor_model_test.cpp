/*
 * Checks how the cursor model turns stream pictures, fetched shapes and position events into a
 * current cursor, cached data and registered system cursors. The tests build a session around a
 * test window, drive the model directly, and read back its caches, the window's registrations and
 * the calls recorded by the fake bridge. Time is advanced by hand through the window's clock, and
 * fetched answers are taken in when the queue is drained, so a test decides what is still pending
 * at a check. Shared states are set up for a peer id before they are looked up by it.
 */
#include "ui/models/cursor_model.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Member order matters: ffi is built from the context of w, and cursor refers into ffi, so w has
// to be constructed first and destroyed last.
struct CursorModelSession {
  test::TestWindow w{bridge::DesktopType::remote};
  FFI ffi{*w.ctx};
  CursorModel& cursor = *ffi.cursorModel;

  CursorModelSession() {
    // The id comes first because the cursor's peerId and the shared states below are both keyed by
    // it; it also shows up inside the registration key.
    ffi.id = QStringLiteral("123456789");
    cursor.peerId = ffi.id;
    initSharedStates(*w.ctx, ffi.id);
  }
  // A w × h opaque picture, all of one colour.
  static std::vector<uint8_t> pixels(int w, int h, uint8_t red = 200) {
    // Four bytes per pixel, so a 4 x 4 picture has 64. Filling with 255 first leaves the fourth
    // byte of a pixel, its alpha, opaque when the loop overwrites the first.
    std::vector<uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 255);
    for (std::size_t i = 0; i < out.size(); i += 4) out[i] = red;
    return out;
  }
  // As the model hub takes a cursor of the stream: it becomes current.
  void take(const char* id, int width = 32, int height = 32, int hotx = 3, int hoty = 5) {
    // The id is set before the data arrives, so the model sees the picture as belonging to the
    // current cursor. Data for an id that is not current takes another path, which the test with
    // "other" covers.
    cursor.id = QString::fromLatin1(id);
    auto px = pixels(width, height);
    static_cast<void>(cursor.updateCursorData(QString::fromLatin1(id), hotx, hoty, width, height, px));
  }
  // The flag belongs to the peer, not to the model. It decides whether the image cache may hold 64
  // pictures or one.
  void showRemoteCursor(bool on) { ShowRemoteCursorState::find(*w.ctx, ffi.id).set(on); }
};

// Follows one cursor from the stream to its registration at scale 2: the 32 x 32 picture with hot
// spot (3, 5) is registered as 64 x 64 with hot spot (6, 10).
TEST(CursorModelTest, AStreamCursorBecomesCurrentAndRegistersOncePerKey) {
  CursorModelSession s;
  test_support::LogCapture log;
  s.take("7");
  ASSERT_NE(s.cursor.image(), nullptr);
  EXPECT_EQ(s.cursor.image()->size(), QSize(32, 32));
  EXPECT_EQ(s.cursor.hotx(), 3);
  ASSERT_TRUE(s.cursor.currentData());

  CursorData& data = *s.cursor.currentData();
  const MousePointer first = buildCursorOfCache(*s.w.ctx, s.cursor, &data, 2);
  // The instance number leads the key, so it has to be read from the model. The peer id, the
  // cursor id and, at the end, the scaled size follow.
  const QString key = QString::number(s.cursor.instanceNumber) + QStringLiteral("_123456789_7_640000000_640000000_64_64");
  EXPECT_EQ(first.key, key);
  ASSERT_EQ(s.w.cursors->registrations.size(), 1u);
  EXPECT_EQ(s.w.cursors->registrations[0].width, 64);
  EXPECT_EQ(s.w.cursors->registrations[0].hotX, 6);
  EXPECT_EQ(s.w.cursors->registrations[0].hotY, 10);
  // The same data at the same scale gives an equal pointer from the known key; the registration
  // count staying at 1 shows that nothing was registered twice.
  EXPECT_EQ(buildCursorOfCache(*s.w.ctx, s.cursor, &data, 2), first);
  EXPECT_EQ(s.w.cursors->registrations.size(), 1u);
  EXPECT_EQ(log.count_containing("Register custom cursor with key " + key.toStdString() + " (6.0,10.0)"), 1u);
  EXPECT_EQ(s.cursor.shownKey(), key);
  EXPECT_TRUE(s.cursor.registeredIds().contains(QStringLiteral("7")));

  // The forbidden cursor is shown but never remembered as the shown key.
  CursorData& forbidden = *preForbiddenCursor().cache();
  const MousePointer f = buildCursorOfCache(*s.w.ctx, s.cursor, &forbidden, 1);
  EXPECT_NE(f.key, key);
  EXPECT_EQ(s.cursor.shownKey(), key);

  // Without data: the shown pointer; before anything was shown, "defer".
  EXPECT_EQ(buildCursorOfCache(*s.w.ctx, s.cursor, nullptr, 1).key, key);
  // A second session is needed here because the first one already has a shown key to fall back on.
  CursorModelSession fresh;
  EXPECT_FALSE(buildCursorOfCache(*fresh.w.ctx, fresh.cursor, nullptr, 1).key.has_value());
}

TEST(CursorModelTest, ImageCacheKeepsSixtyFourOrOne) {
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "remote cursor drawn" : "not drawn");
    CursorModelSession s;
    s.showRemoteCursor(shown);
    // Ids 0 to 69 pass through, each becoming current in turn. The image cache drops its oldest
    // entries and keeps the newest, 69, at the back, while the data cache still has an entry for
    // all 70.
    for (int i = 0; i < 70; ++i) s.take(std::to_string(i).c_str(), 4, 4);
    EXPECT_EQ(s.cursor.imageCache().size(), shown ? 64u : 1u);
    EXPECT_EQ(s.cursor.imageCache().back().id, QStringLiteral("69"));
    EXPECT_EQ(s.cursor.dataCache().size(), 70u);
  }
}

TEST(CursorModelTest, SwitchedAwayCursorsKeepPixelsUpToSixtyFour) {
  CursorModelSession s;
  s.showRemoteCursor(true);
  // Ids 0 to 65 are taken and 65 stays current, so 0 to 64 were switched away. That is one more
  // than the limit, which pushes out 0 and leaves 1 at the front.
  for (int i = 0; i < 66; ++i) s.take(std::to_string(i).c_str(), 4, 4);
  // 65 cursors went out of use, unregistered: the oldest one lost its pixels.
  EXPECT_EQ(s.cursor.switchedAwayIds().size(), 64u);
  EXPECT_EQ(s.cursor.switchedAwayIds().front(), QStringLiteral("1"));
  // The entry itself stays in the data cache; what it loses is the optional holding its bytes.
  EXPECT_FALSE(s.cursor.dataCache().at(QStringLiteral("0"))->data.has_value());
  EXPECT_TRUE(s.cursor.dataCache().at(QStringLiteral("1"))->data.has_value());

  // A registered cursor gives its pixels up as soon as it is not current.
  CursorModelSession r;
  r.take("a");
  // Building the pointer registers "a". Without this step "a" would join the switched-away list
  // and keep its pixels, as in the first part.
  buildCursorOfCache(*r.w.ctx, r.cursor, r.cursor.currentData().get(), 1);
  r.take("b");
  EXPECT_TRUE(r.cursor.dataCache().at(QStringLiteral("a"))->image.isNull());
  EXPECT_TRUE(r.cursor.switchedAwayIds().empty());

  // A cursor arriving for an id that is not current is cached and switched
  // away at once.
  CursorModelSession n;
  n.take("a");
  auto px = CursorModelSession::pixels(4, 4);
  // Unlike take(), this leaves the current id alone, so the new data must not replace "a".
  static_cast<void>(n.cursor.updateCursorData(QStringLiteral("other"), 0, 0, 4, 4, px));
  EXPECT_EQ(n.cursor.switchedAwayIds(), (std::vector<QString>{QStringLiteral("other")}));
  EXPECT_EQ(n.cursor.id.get(), QStringLiteral("a"));
}

// Covers both outcomes of a fetch: an id the bridge has no shape for is remembered as unavailable,
// and an answered one becomes the current image.
TEST(CursorModelTest, UnknownIdsAreFetchedAndUnavailableOnesFallBackToTheDefault) {
  CursorModelSession s;
  test_support::LogCapture log;
  s.cursor.id = QStringLiteral("9");
  s.cursor.updateCursorId();
  ASSERT_EQ(s.w.fake->countOf("session_get_cursor_shape"), 1u);
  EXPECT_EQ(s.w.fake->callsOf("session_get_cursor_shape")[0]["id"], "9");
  s.cursor.updateCursorId();  // one fetch per id at a time
  EXPECT_EQ(s.w.fake->countOf("session_get_cursor_shape"), 1u);
  // The answer is handled here and not inside updateCursorId(), which is why the second call above
  // still found the fetch pending.
  test::drain();
  EXPECT_EQ(log.count_containing("Cursor 9 is not kept by the core"), 1u);
  EXPECT_EQ(s.cursor.unavailableId(), QStringLiteral("9"));
  EXPECT_EQ(s.cursor.image(), nullptr);  // the painter draws the default cursor
  EXPECT_TRUE(s.cursor.pendingFetches().isEmpty());

  // A shape comes back: it becomes the current picture.
  s.cursor.id = QStringLiteral("10");
  // The answer is queued before the fetch is started. Its 64 colour values are exactly 4 x 4
  // pixels of four bytes.
  s.w.fake->push("session_get_cursor_shape", FakeJson{{"hotx", 1}, {"hoty", 2}, {"width", 4}, {"height", 4},
                                                      {"colors", std::vector<int>(64, 255)}});
  s.cursor.updateCursorId();
  test::drain();
  ASSERT_NE(s.cursor.image(), nullptr);
  EXPECT_EQ(s.cursor.hoty(), 2);
}

TEST(CursorModelTest, AClearDuringAFetchLeavesTheNewCachesAlone) {
  CursorModelSession s;
  // Holding the call keeps the fetch for "9" open across the take and the clear that follow, until
  // release() lets the answer through.
  s.w.fake->hold("session_get_cursor_shape");
  s.cursor.id = QStringLiteral("9");
  s.cursor.updateCursorId();
  s.take("1");
  // Registers cursor "1", so that clear() has one system cursor to delete.
  buildCursorOfCache(*s.w.ctx, s.cursor, s.cursor.currentData().get(), 1);
  test_support::LogCapture log;
  s.cursor.clear();
  EXPECT_EQ(s.w.cursors->deletions.size(), 1u);
  EXPECT_EQ(log.count_containing("deleting cursor with key "), 1u);
  EXPECT_FALSE(s.cursor.shownKey().has_value());
  EXPECT_EQ(s.cursor.generation(), 1);
  // The old id is made current again on purpose. A matching id must not be enough to accept the
  // late answer, since the fetch began in generation 0 and the model is now in generation 1.
  s.cursor.id = QStringLiteral("9");
  s.w.fake->release("session_get_cursor_shape");
  test::drain();
  EXPECT_TRUE(s.cursor.dataCache().empty());
  EXPECT_FALSE(s.cursor.unavailableId().has_value());
  EXPECT_EQ(s.cursor.x(), -10000);
}

// Walks through the timing of peer control, then the shift of the display origin and the mapping
// from view to remote coordinates.
TEST(CursorModelTest, PositionsDisplayOriginAndPeerControl) {
  CursorModelSession s;
  auto& moved = RemoteCursorMovedState::find(*s.w.ctx, s.ffi.id);
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "100"}, {"y", "-20.5"}}, s.ffi.id));
  EXPECT_EQ(s.cursor.x(), 100);
  EXPECT_EQ(s.cursor.y(), -20.5);
  EXPECT_TRUE(moved.get());
  s.w.clock->advance(1999);
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "1"}, {"y", "2"}}, s.ffi.id));
  EXPECT_TRUE(s.cursor.gotMouseControl);  // within two seconds of the first
  EXPECT_FALSE(s.cursor.isPeerControlProtected());
  // Now exactly 2000 ms after the first position. The next event counts as the peer moving its own
  // mouse: control is lost and a protected second begins, still on at 999 ms and over at 1000.
  s.w.clock->advance(1);
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "1"}, {"y", "2"}}, s.ffi.id));
  EXPECT_FALSE(s.cursor.gotMouseControl);
  EXPECT_TRUE(s.cursor.isPeerControlProtected());
  s.w.clock->advance(999);
  EXPECT_TRUE(s.cursor.isPeerControlProtected());
  s.w.clock->advance(1);
  EXPECT_FALSE(s.cursor.isPeerControlProtected());
  // Numbers that are not texts end the event.
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", 5}, {"y", "2"}}, s.ffi.id));
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "five"}, {"y", "2"}}, s.ffi.id));
  // Neither bad event changed x, which keeps the 1 of the last valid position.
  EXPECT_EQ(s.cursor.x(), 1);

  // A new origin puts the cursor one unit inside it, hence 101 and 201, while the mouse message
  // below carries the origin itself.
  s.cursor.updateDisplayOrigin(100, 200);
  EXPECT_EQ(s.cursor.x(), 101);
  EXPECT_EQ(s.cursor.y(), 201);
  ASSERT_GT(s.w.fake->countOf("session_send_mouse"), 0u);
  // The bridge receives the message as JSON text, so it is parsed before comparing, and the
  // coordinates inside are texts too.
  EXPECT_EQ(Json::parse(s.w.fake->callsOf("session_send_mouse").back()["msg"].get<std::string>()),
            (Json{{"x", "100"}, {"y", "200"}}));
  // The canvas offset cancels out, leaving the view distance plus the origin: 10 + 100 and 20 +
  // 200.
  const auto [rx, ry] = s.cursor.getNewPos(s.ffi.canvasModel->x() + 10, s.ffi.canvasModel->y() + 20);
  EXPECT_EQ(rx, 110);
  EXPECT_EQ(ry, 220);
}

// Coordinates read exactly as QString::toDouble reads them, whichever way
// the model takes to read them.
TEST(CursorModelTest, CoordinatesReadLikeQStringToDouble) {
  CursorModelSession s;
  std::string huge(401, '0');  // 1e400: out of range
  huge[0] = '1';
  // The string is "0." followed by 401 digits of which the last is 1, giving 1e-401.
  std::string tiny(403, '0');  // 1e-401: below the smallest double
  tiny[1] = '.';
  tiny.back() = '1';
  // The list mixes plain decimals with forms a hand-written reader could treat differently: signs,
  // exponents, blanks, missing digits. One entry is split into two literals because a hex escape
  // would otherwise swallow the 7 after it.
  const std::vector<std::string> texts = {"812",
                                          "-20.5",
                                          "0",
                                          "-0",
                                          "007",
                                          "00.50",
                                          "0.1",
                                          "123456789012345678901234567890",
                                          "0.30000000000000004",
                                          "2.2250738585072014e-308",
                                          huge,
                                          tiny,
                                          " 12",
                                          "12 ",
                                          "+3",
                                          "1e3",
                                          "1E-2",
                                          ".5",
                                          "5.",
                                          "-.5",
                                          "inf",
                                          "-inf",
                                          "nan",
                                          "1,000",
                                          "0x10",
                                          "",
                                          "-",
                                          "1.2.3",
                                          "\xc2\xa0"
                                          "7",
                                          "\xef\xbc\x97"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    bool ok = false;
    const double want = QString::fromStdString(text).toDouble(&ok);
    // Resets x on each round, so a rejected text is recognised by x still being 0 and not by the
    // value of the round before.
    s.cursor.updateDisplayOrigin(-1, -1, true);  // x is then 0
    static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", text}, {"y", "2"}}, s.ffi.id));
    if (!ok) {
      EXPECT_EQ(s.cursor.x(), 0);
      continue;
    }
    const double got = s.cursor.x();
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Comparing bytes tells -0 from 0, which == does not, and allows no rounding difference. NaN
      // is handled apart because it has many bit patterns.
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " vs " << want;
    }
  }
}

// Each peer's own "cursor moved" state, also when the peer changes.
TEST(CursorModelTest, PositionMarksTheGivenPeersCursorMoved) {
  CursorModelSession s;
  const QString other = QStringLiteral("987654321");
  initSharedStates(*s.w.ctx, other);
  auto& mine = RemoteCursorMovedState::find(*s.w.ctx, s.ffi.id);
  auto& theirs = RemoteCursorMovedState::find(*s.w.ctx, other);
  // The id passed in decides whose state is marked, even though the model's own peerId is a
  // different one.
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "1"}, {"y", "2"}}, other));
  EXPECT_TRUE(theirs.get());
  EXPECT_FALSE(mine.get());
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "1"}, {"y", "2"}}, s.ffi.id));
  EXPECT_TRUE(mine.get());
  // A state removed and registered again is found again.
  RemoteCursorMovedState::remove(*s.w.ctx, s.ffi.id);
  RemoteCursorMovedState::init(*s.w.ctx, s.ffi.id);
  // The state is looked up afresh, since the reference in mine dates from before the removal. The
  // new state starts false, and its turning true below shows the model does not cling to the old
  // one.
  auto& again = RemoteCursorMovedState::find(*s.w.ctx, s.ffi.id);
  EXPECT_FALSE(again.get());
  static_cast<void>(s.cursor.updateCursorPosition(Json{{"x", "1"}, {"y", "2"}}, s.ffi.id));
  EXPECT_TRUE(again.get());
}

TEST(CursorModelTest, PredefinedCursorsArePrepared) {
  const PredefinedCursor& d = preDefaultCursor();
  ASSERT_TRUE(d.cache());
  EXPECT_EQ(d.bitmap().size(), QSize(32, 32));
  // The hot spot of the default cursor is the middle of its 32 x 32 picture, whereas the forbidden
  // cursor has its hot spot at x = 0.
  EXPECT_EQ(d.cache()->hotx, 16);
  EXPECT_EQ(d.cache()->hoty, 16);
  EXPECT_EQ(qAlpha(d.image().pixel(16, 16)), 255);  // opaque centre
  EXPECT_EQ(qAlpha(d.image().pixel(0, 0)), 0);
  const PredefinedCursor& f = preForbiddenCursor();
  ASSERT_TRUE(f.cache());
  EXPECT_EQ(f.image().format(), QImage::Format_RGBA8888);
  EXPECT_EQ(f.cache()->hotx, 0);
  EXPECT_TRUE(f.cache()->peerId.isEmpty());
}

}  // namespace
}  // namespace ui
