/*
 * Checks how quality events merge into the model's data, when listeners are told, and how the show
 * flag follows the session toggle. The data tests call updateQualityStatus directly with hand-made
 * events; the toggle test queues answers on a fake bridge and drains before it looks.
 */
#include "ui/models/quality_monitor_model.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A marker for an unset value keeps it apart from an empty text in the comparisons.
QString qmText(const std::optional<QString>& v) { return v.value_or(QStringLiteral("<none>")); }

QualityMonitorData qmWithFps(const char* fps) {
  QualityMonitorData d;
  d.fps = QString::fromLatin1(fps);
  return d;
}

TEST(QualityMonitorModelTest, StoresTextsAndTheCurrentDisplaysFrameRate) {
  auto model = std::make_shared<QualityMonitorModel>();
  int notified = 0;
  auto sub = model->data.listen([&] { ++notified; });
  // PeerDisplays holds the display count first and the current display second: two displays, with
  // display 0 current.
  model->updateQualityStatus(Json{{"codec_format", "VP9"}}, PeerDisplays{2, 0});
  model->updateQualityStatus(Json{{"speed", "1.5Mb/s"}, {"fps", R"({"0":30,"1":12})"}, {"delay", "40"},
                                  {"codec_format", ""}},
                             PeerDisplays{2, 0});
  const QualityMonitorData& d = model->data.get();
  EXPECT_EQ(qmText(d.speed), QStringLiteral("1.5Mb/s"));
  EXPECT_EQ(qmText(d.fps), QStringLiteral("30"));
  EXPECT_EQ(qmText(d.delay), QStringLiteral("40"));
  EXPECT_EQ(qmText(d.codecFormat), QStringLiteral("VP9"));  // an empty text leaves it
  EXPECT_FALSE(d.targetBitrate.has_value());
  // One notification for each of the two updates, however many members an event carries.
  EXPECT_EQ(notified, 2);

  // A display the object does not name keeps the rate.
  model->updateQualityStatus(Json{{"fps", R"({"1":12})"}}, PeerDisplays{2, 0});
  EXPECT_EQ(qmText(model->data.get().fps), QStringLiteral("30"));
}

TEST(QualityMonitorModelTest, AllDisplaysJoinTheirRatesWithZeroForMissingOnes) {
  struct FpsCase {
    const char* name;
    const char* fps;
    int displayCount;
    const char* expected;
  };
  // Missing indexes below the display count become 0, and a rate may be a number or a text, as the
  // "7" shows.
  const FpsCase cases[] = {
      {"only the second", R"({"1":25})", 2, "0 25"},
      {"three displays", R"({"0":60,"2":"7"})", 3, "60 0 7"},
      {"empty object keeps", "{}", 2, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<QualityMonitorModel>();
    // "kept" is no rate, so finding it afterwards proves that the field was not touched.
    model->data.set(qmWithFps("kept"));
    // A current display of -1 asks for the rates of all displays.
    model->updateQualityStatus(Json{{"fps", c.fps}}, PeerDisplays{c.displayCount, -1});
    EXPECT_EQ(qmText(model->data.get().fps), QString::fromLatin1(c.expected));
  }
  // Without a session object the rate is cleared.
  auto model = std::make_shared<QualityMonitorModel>();
  model->data.set(qmWithFps("30"));
  model->updateQualityStatus(Json{{"fps", R"({"0":1})"}}, std::nullopt);
  EXPECT_FALSE(model->data.get().fps.has_value());
}

// The result rests on the order in which updateQualityStatus reads its members: speed first, then
// fps and delay, with chroma last.
TEST(QualityMonitorModelTest, AMemberOfAnotherKindStopsTheUpdateSilently) {
  struct BadCase {
    const char* name;
    Json evt;
  };
  // "[1]" parses but is an array, while "{" does not parse at all; both end the update in the same
  // way as the numeric delay.
  const BadCase cases[] = {
      {"delay is a number", Json{{"speed", "9"}, {"delay", 40}, {"chroma", "444"}}},
      {"fps is not an object", Json{{"speed", "9"}, {"fps", "[1]"}, {"chroma", "444"}}},
      {"fps is not JSON", Json{{"speed", "9"}, {"fps", "{"}, {"chroma", "444"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<QualityMonitorModel>();
    int notified = 0;
    auto sub = model->data.listen([&] { ++notified; });
    model->updateQualityStatus(c.evt, PeerDisplays{1, 0});
    // The speed changes in the model without a notification, since the failure path stores
    // quietly.
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(qmText(model->data.get().speed), QStringLiteral("9"));  // stored before the failure
    EXPECT_FALSE(model->data.get().chroma.has_value());               // not reached
  }
}

TEST(QualityMonitorModelTest, ShowFollowsTheToggleAndNoAnswerIsOff) {
  test::TestWindow w;
  auto model = std::make_shared<QualityMonitorModel>();
  const auto session = bridge::SessionId::createV4();
  w.fake->push("session_get_toggle_option", FakeJson(true));
  // The returned future is dropped on purpose; the model is updated by the callback, which runs
  // during the drain.
  static_cast<void>(model->checkShowQualityMonitor(*w.ctx, session));
  test::drain();
  EXPECT_TRUE(model->show.get());
  EXPECT_EQ(w.fake->callsOf("session_get_toggle_option").back()["arg"], "show-quality-monitor");
  // A null answer carries no value. show is true from the first half, so this proves that it is
  // switched off and not merely left unset.
  w.fake->push("session_get_toggle_option", FakeJson(nullptr));
  static_cast<void>(model->checkShowQualityMonitor(*w.ctx, session));
  test::drain();
  EXPECT_FALSE(model->show.get());
}

}  // namespace
}  // namespace ui
