// The rules of a session's image-quality and trackpad-speed dialogs on the
// fake core and virtual time: what a peer is offered, the values the dialog
// opens with, when values reach the core (also after the dialog went), and
// the trackpad speed's check and save.
#include "ui/models/setting_widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/registry.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/toolbar_session_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Reads one named argument from each recorded call of an op, so that a single comparison checks
// how many calls went out, in which order and with what values.
std::vector<int> sent(const bridge::FakeBridge& fake, const std::string& op, const char* arg) {
  std::vector<int> out;
  for (const auto& a : fake.callsOf(op)) out.push_back(a[arg].get<int>());
  return out;
}

TEST(SettingWidgetsRulesTest, SliderStepsSnapAndClamp) {
  // positions() counts both ends of a slider, so one less is its number of steps: 18 steps of 5
  // cover a span of 90.
  EXPECT_EQ(kQualitySteps.positions() - 1, 18);
  EXPECT_EQ(kMoreQualitySteps.positions() - 1, 199);
  EXPECT_EQ(kFpsSteps.positions() - 1, 23);
  EXPECT_EQ(kTrackpadSteps.positions() - 1, 99);
  // Snapping picks the nearest stop: 57 is 2 away from 55 and 3 from 60, and 58 is the other way
  // round. Values past an end take that end, and NaN, which has no nearest stop, takes position 0.
  EXPECT_EQ(kQualitySteps.valueAt(kQualitySteps.indexOf(57)), 55);
  EXPECT_EQ(kQualitySteps.valueAt(kQualitySteps.indexOf(58)), 60);
  EXPECT_EQ(kMoreQualitySteps.valueAt(kMoreQualitySteps.indexOf(5000)), 2000);
  EXPECT_EQ(kFpsSteps.valueAt(kFpsSteps.indexOf(-3)), 5);
  EXPECT_EQ(kFpsSteps.indexOf(std::numeric_limits<double>::quiet_NaN()), 0);
  // The argument of valueAt is a position, not a speed. Position 1000 is far past the last one,
  // 99, so the result is the slider's top value, which is also 1000.
  EXPECT_EQ(kTrackpadSteps.valueAt(1000), 1000);
}

// An unusable stored value is replaced by the default and not moved to the nearest limit: 150
// without More opens at 50, not at 100. From a list with more than one entry the first counts, as
// {700, 3} shows.
TEST(SettingWidgetsRulesTest, InitialValuesFallBackToTheDefaults) {
  using List = std::optional<std::vector<int32_t>>;
  struct Case {
    const char* name;
    List stored;
    bool more;
    double quality;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, true, 50},
      {"empty list", List(std::vector<int32_t>{}), true, 50},
      {"150 without More", List(std::vector<int32_t>{150}), false, 50},
      {"150 with More", List(std::vector<int32_t>{150}), true, 150},
      {"700 with More", List(std::vector<int32_t>{700, 3}), true, 700},
      {"below 10", List(std::vector<int32_t>{9}), true, 50},
      {"negative", List(std::vector<int32_t>{-40}), true, 50},
      {"huge", List(std::vector<int32_t>{std::numeric_limits<int32_t>::max()}), true, 50},
      {"2000 with More", List(std::vector<int32_t>{2000}), true, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initialCustomQuality(c.stored, c.more), c.quality);
  }
  struct Fps {
    std::optional<QString> stored;
    double fps;
  };
  // A rate out of range also gives the default: 200 opens at 30, not at 120. "1e2" would be 100
  // and in range, so it is the notation that is refused. Fractions such as 29.97 are kept.
  const std::vector<Fps> rates = {{std::nullopt, 30},          {QStringLiteral("abc"), 30},
                                  {QStringLiteral("200"), 30}, {QStringLiteral("4"), 30},
                                  {QStringLiteral("60"), 60},  {QStringLiteral("29.97"), 29.97},
                                  {QStringLiteral(" 60"), 30}, {QStringLiteral("1e2"), 30},
                                  {QStringLiteral("-"), 30},   {QStringLiteral("120"), 120}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.stored.value_or(QStringLiteral("<none>")).toStdString());
    EXPECT_EQ(initialCustomFps(r.stored), r.fps);
  }
  EXPECT_EQ(parseDecimal(QStringLiteral(".5")), 0.5);
  EXPECT_EQ(parseDecimal(QStringLiteral("1.2.3")), std::nullopt);
  // A hundred ones are about 1.1e99, which a double can hold, so this text is refused for its
  // length and not for overflow.
  EXPECT_EQ(parseDecimal(QString(100, u'1')), std::nullopt);
}

TEST(SettingWidgetsRulesTest, TrackpadTextIsAnIntegerFromTenToAThousand) {
  struct Case {
    const char* text;
    std::optional<int> speed;
  };
  // The text is taken as typed: blanks on either side are refused, not trimmed, while a leading
  // plus is accepted. The Arabic-Indic digits spell 250 and are still refused. The last number is
  // beyond 64 bits and has to give no value instead of a wrapped one.
  const std::vector<Case> cases = {{"250", 250},
                                   {"10", 10},
                                   {"1000", 1000},
                                   {"5", std::nullopt},
                                   {"1001", std::nullopt},
                                   {" 250", std::nullopt},
                                   {"250 ", std::nullopt},
                                   {"", std::nullopt},
                                   {"2.5e2", std::nullopt},
                                   {"+100", 100},
                                   {"٢٥٠", std::nullopt},
                                   {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTrackpadSpeed(QString::fromUtf8(c.text)), c.speed);
  }
  // A slider value is rounded and then held within 10 to 1000, unlike typed text, which is refused
  // outside that range.
  EXPECT_EQ(trackpadSliderSpeed(249.6), 250);
  EXPECT_EQ(trackpadSliderSpeed(3), 10);
  EXPECT_EQ(trackpadSliderSpeed(5000), 1000);
}

// A session of peer "p" whose core stores what the dialog sends.
struct QualitySession {
  test::ToolbarSession s;
  // The handlers read these members at the time of the call, so a test may change them between two
  // openings.
  bool publicServer = false;
  std::optional<std::vector<int32_t>> stored;
  std::optional<std::string> customFps;

  // The handlers capture this, so a session must stay where it was built and not be copied or
  // moved.
  QualitySession() {
    s.w.fake->setHandler("main_is_using_public_server",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(publicServer); });
    // With nothing stored the answer is JSON null, which differs from an empty list; the reader
    // has to cope with both.
    s.w.fake->setHandler("session_get_custom_image_quality", [this](const FakeJson&) -> bridge::FakeAnswer {
      if (!stored) return FakeJson();
      return FakeJson(*stored);
    });
    // The name of the option asked for is not looked at, so any session option would be answered
    // with the frame rate.
    s.w.fake->setHandler("session_get_option", [this](const FakeJson&) -> bridge::FakeAnswer {
      return customFps ? FakeJson(*customFps) : FakeJson();
    });
  }
  // Runs the whole read to its end on virtual time. The session goes in as a weak pointer, and the
  // result is empty when it has gone before the read finishes.
  std::optional<CustomQualityOpening> open() {
    return test::settle(toFuture(
        *s.w.ctx,
        readCustomQualityOpening(*s.w.ctx, s.ffi->sessionId, test::ToolbarSession::kPeer, s.ffi->weak())));
  }
  // The dialog's pieces as the view wires them.
  std::shared_ptr<CustomQualityControls> controls(double quality, double fps, bool showFps, bool more) {
    // The sender takes the opposite flag of the controls: showFps false becomes true here. Passing
    // it straight through would send frame rates to peers that get no such row.
    sender = std::make_shared<CustomQualitySender>(*s.w.ctx, s.ffi->sessionId, s.ffi->weak(), quality, fps,
                                                   !showFps);
    CustomQualityControls::Params p;
    // The callbacks hold their own reference to the sender, so a move that is still waiting can be
    // sent after the dialog has dropped its pointer.
    auto snd = sender;
    p.onQuality = [snd](double q) { snd->send(q, std::nullopt); };
    p.onFps = [snd](double f) { snd->send(std::nullopt, f); };
    p.showFps = showFps;
    p.moreOffered = more;
    p.initialQuality = quality;
    p.initialFps = fps;
    return CustomQualityControls::create(*s.w.ctx, p);
  }
  // Closing passes no values of its own, which makes the sender send the initial ones unless
  // values went out before. controls() has to run first, because it creates the sender.
  void close() { test::settle(toFuture(*s.w.ctx, sender->setCustomValues(std::nullopt, std::nullopt))); }
  // Draining after the clock has moved lets the tasks that became due finish before the test looks
  // at the calls.
  void advance(int64_t ms) {
    s.w.clock->advance(ms);
    test::drain();
  }
  std::vector<int> qualities() const { return sent(*s.w.fake, "session_set_custom_image_quality", "value"); }
  std::vector<int> rates() const { return sent(*s.w.fake, "session_set_custom_fps", "fps"); }

  std::shared_ptr<CustomQualitySender> sender;
};

TEST(CustomQualityOpeningTest, PeerVersionPublicServerAndRouteGateTheRows) {
  // noRecord is a peer without a ConnectionTypeState entry. On a public server it is treated like
  // a relayed one.
  enum Route { direct, relayed, noRecord };
  struct Case {
    const char* version;
    bool publicServer;
    Route route;
    CustomQualityOffer offer;
  };
  // The flags say what is withheld, first the frame rate and then More, so two times false offers
  // everything. Which rows appear depends on the peer version, and a relayed route over a public
  // server takes both away even from 1.2.2.
  const CustomQualityOffer all{false, false}, fpsOnly{false, true}, none{true, true};
  const std::vector<Case> cases = {
      {"1.1.9", false, direct, none},    {"1.1.9", true, direct, none},      {"1.1.9", true, relayed, none},
      {"1.2.1", false, direct, fpsOnly}, {"1.2.1", false, relayed, fpsOnly}, {"1.2.1", true, direct, fpsOnly},
      {"1.2.1", true, relayed, none},    {"1.2.1", true, noRecord, none},    {"1.2.2", false, direct, all},
      {"1.2.2", false, relayed, all},    {"1.2.2", false, noRecord, all},    {"1.2.2", true, direct, all},
      {"1.2.2", true, relayed, none},    {"1.2.2", true, noRecord, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.publicServer ? " public " : " own ") + std::to_string(c.route));
    QualitySession q;
    q.publicServer = c.publicServer;
    q.s.pi().version = QString::fromLatin1(c.version);
    if (c.route != noRecord) {
      // The entry has to exist before find, which throws without one. Leaving out init is what
      // makes the noRecord case.
      ConnectionTypeState::init(*q.s.w.ctx, test::ToolbarSession::kPeer);
      ConnectionTypeState::find(*q.s.w.ctx, test::ToolbarSession::kPeer).setDirect(c.route == direct);
    }
    auto opening = q.open();
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->offer, c.offer);
  }
}

TEST(CustomQualityOpeningTest, StoredValuesAndAGoneSession) {
  QualitySession q;
  q.s.pi().version = QStringLiteral("1.2.2");
  q.stored = std::vector<int32_t>{700};
  q.customFps = "24.5";
  auto opening = q.open();
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->quality, 700);
  EXPECT_EQ(opening->fps, 24.5);
  // "More" starts ticked above 100.
  EXPECT_TRUE(q.controls(opening->quality, opening->fps, true, true)->more()());
  // The older peer gets no More, so the same stored 700 is now out of range and the dialog opens
  // at 50.
  q.s.pi().version = QStringLiteral("1.2.1");
  EXPECT_EQ(q.open()->quality, 50);

  // Holding this answer stops the read halfway. The session is dropped in that gap, and after the
  // release the read has to notice it and return nothing instead of values for a session that is
  // gone.
  q.s.w.fake->hold("main_is_using_public_server");
  auto pending = toFuture(*q.s.w.ctx, readCustomQualityOpening(*q.s.w.ctx, q.s.ffi->sessionId,
                                                               test::ToolbarSession::kPeer, q.s.ffi->weak()));
  q.s.ffi.reset();
  q.s.w.fake->release();
  EXPECT_EQ(test::settle(std::move(pending)), std::nullopt);
}

TEST(CustomQualityControlsTest, CloseAtOnceSendsTheInitialValuesOnce) {
  test_support::LogCapture log;
  QualitySession q;
  auto c = q.controls(60, 24, true, true);
  q.close();
  q.close();
  EXPECT_EQ(q.qualities(), std::vector<int>{60});
  EXPECT_EQ(q.rates(), std::vector<int>{24});
  // Both closes reach the sender, as the two log lines show, but the second finds the initial
  // values already sent and makes no further call.
  EXPECT_EQ(log.count_containing("setCustomValues quality:null, fps:null"), 2u);

  // Without the frame-rate row no frame rate is ever sent.
  QualitySession old;
  auto d = old.controls(50, 30, false, false);
  // The controls accept the move although the row is hidden; the flag given to the sender is what
  // keeps the rate from going out, even after two seconds.
  d->moveFps(60);
  old.close();
  old.advance(2000);
  EXPECT_EQ(old.qualities(), std::vector<int>{50});
  EXPECT_TRUE(old.rates().empty());
}

TEST(CustomQualityControlsTest, MovesWithinASecondSendOneQualityAfterTheLast) {
  test_support::LogCapture log;
  QualitySession q;
  auto c = q.controls(50, 30, true, true);
  c->moveQuality(55);
  q.advance(400);
  c->moveQuality(65);
  q.advance(400);
  c->moveQuality(70.7);
  // Each move restarts the wait. The last one came at 800 ms, so the value is due at 1800 ms and
  // nothing may be sent at 1799.
  q.advance(999);
  EXPECT_TRUE(q.qualities().empty());
  q.advance(1);
  EXPECT_EQ(q.qualities(), std::vector<int>{70});  // truncated
  EXPECT_EQ(q.rates(), std::vector<int>{30});      // the initial one, not sent before
  EXPECT_EQ(log.count_containing("setCustomValues quality:70.7, fps:null"), 1u);
  // The same value again is ignored; a new frame rate goes alone.
  c->moveQuality(70.7);
  // Both initial values are out by now, so this rate is sent without a quality beside it.
  c->moveFps(60);
  q.advance(1000);
  EXPECT_EQ(q.qualities(), std::vector<int>{70});
  EXPECT_EQ(q.rates(), (std::vector<int>{30, 60}));
  q.close();
  EXPECT_EQ(q.qualities().size(), 1u);
}

TEST(CustomQualityControlsTest, MoreOffAboveAHundredSendsAHundredElseNothing) {
  QualitySession q;
  auto c = q.controls(700, 30, true, true);
  ASSERT_TRUE(c->more()());
  // No value, as a checkbox may report, leaves More as it was.
  c->setMore(std::nullopt);
  EXPECT_TRUE(c->more()());
  // 700 does not fit the shorter slider, so the value drops to 100, the steps change, and the 100
  // is sent after the usual second like a move.
  c->setMore(false);
  EXPECT_EQ(c->quality()(), 100);
  EXPECT_EQ(&c->qualitySteps(), &kQualitySteps);
  q.advance(1000);
  EXPECT_EQ(q.qualities(), std::vector<int>{100});

  QualitySession low;
  auto d = low.controls(80, 30, true, true);
  // 80 fits both sliders, so switching More on and off changes no value: nothing is sent and no
  // timer is left behind.
  d->setMore(true);
  d->setMore(false);
  low.advance(1500);
  EXPECT_TRUE(low.qualities().empty());
  EXPECT_EQ(low.s.w.clock->pending(), 0u);
}

TEST(CustomQualityControlsTest, AMoveJustBeforeCloseIsSentAfterTheDialogWentWhileTheSessionLives) {
  QualitySession q;
  // The registry size before the dialog shows later that whatever kept the controls alive during
  // the wait has been taken out again.
  const std::size_t registered = q.s.w.ctx->registry().size();
  std::weak_ptr<CustomQualityControls> weak;
  {
    auto c = q.controls(50, 30, true, true);
    weak = c;
    // The move comes at 500 ms and the close at 1000 ms, so the 90 is still waiting and the close
    // sends the initial 50. The 90 follows at 1500 ms.
    q.advance(500);
    c->moveQuality(90);
    q.advance(500);
    q.close();  // sends the initial 50 and 30
  }
  EXPECT_FALSE(weak.expired());  // kept by the window while waiting
  q.advance(500);
  EXPECT_EQ(q.qualities(), (std::vector<int>{50, 90}));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(q.s.w.ctx->registry().size(), registered);

  // With the session gone the pending value goes nowhere.
  QualitySession gone;
  {
    auto c = gone.controls(50, 30, true, true);
    c->moveQuality(90);
  }
  // The session goes while the second is still running, so the timer fires with nothing to send
  // to.
  gone.s.ffi.reset();
  gone.advance(1000);
  EXPECT_TRUE(gone.qualities().empty());
}

// The trackpad speed of a session whose core keeps the stored speed.
struct TrackpadSession {
  test::ToolbarSession s;
  int stored = 100;
  TrackpadSession() {
    s.w.fake->setHandler("session_set_trackpad_speed", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Keeping the value lets the tests compare what the core holds with what the editor and the
      // input model believe.
      stored = a["value"].get<int>();
      return FakeJson();
    });
    s.w.fake->setHandler("session_get_trackpad_speed",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(stored); });
  }
  std::shared_ptr<TrackpadSpeedEditor> editor() {
    return std::make_shared<TrackpadSpeedEditor>(*s.w.ctx, s.ffi->sessionId, s.ffi->weak());
  }
  // No text submits what the editor currently holds, as a button would. A given text replaces it,
  // as Enter in the field does.
  TrackpadSpeedEditor::Submitted submit(TrackpadSpeedEditor& e, std::optional<QString> text = std::nullopt) {
    return test::settle(toFuture(*s.w.ctx, e.submit(std::move(text))));
  }
  QStringList redToasts() const {
    QStringList out;
    for (const auto& n : s.w.toasts->notices) {
      if (n.options.error) out << n.text;
    }
    return out;
  }
};

TEST(TrackpadSpeedEditorTest, UnchangedClosesWithoutACallAndBadTextIsRefused) {
  using S = TrackpadSpeedEditor::Submitted;
  TrackpadSession t;
  // Set on the input model alone while the core's value stays 100, so the 120 below shows that the
  // editor opens with the model's speed.
  t.s.ffi->inputModel->trackpadSpeed = 120;
  auto e = t.editor();
  EXPECT_EQ(e->currentText(), QStringLiteral("120"));
  EXPECT_EQ(t.submit(*e), S::done);
  EXPECT_EQ(t.s.w.fake->countOf("session_set_trackpad_speed"), 0u);

  auto f = t.editor();
  f->edited(QStringLiteral("5"));
  EXPECT_EQ(f->speed()(), 120);  // the slider stays
  EXPECT_EQ(t.submit(*f), S::refused);
  for (const char* bad : {"1001", " 250", "abc"})
    EXPECT_EQ(t.submit(*f, QString::fromLatin1(bad)), S::refused);
  // One toast for each refusal: the edited "5" and the three texts in the loop.
  EXPECT_EQ(t.redToasts(), QStringList(4, QStringLiteral("Invalid format: 10-1000")));
  // A refused text stays in the editor so the user can correct it.
  EXPECT_EQ(f->currentText(), QStringLiteral("abc"));
  EXPECT_FALSE(f->saving()());
}

TEST(TrackpadSpeedEditorTest, ATypedOrSlidSpeedIsStoredAndTakenOver) {
  using S = TrackpadSpeedEditor::Submitted;
  TrackpadSession t;
  auto e = t.editor();
  e->edited(QStringLiteral("250"));
  EXPECT_EQ(e->speed()(), 250);
  EXPECT_EQ(t.submit(*e), S::done);
  EXPECT_EQ(t.stored, 250);
  // After a successful save the input model takes over the new speed and its ratio to 100: 250
  // gives 2.5.
  EXPECT_EQ(t.s.ffi->inputModel->trackpadSpeed, 250);
  EXPECT_DOUBLE_EQ(t.s.ffi->inputModel->trackpadSpeedRatio, 2.5);

  auto f = t.editor();
  EXPECT_EQ(f->initialSpeed(), 250);
  // Sliding returns the rounded speed as text for the field, so slider and field show the same
  // number.
  EXPECT_EQ(f->slid(437.2), QStringLiteral("437"));
  EXPECT_EQ(f->currentText(), QStringLiteral("437"));
  EXPECT_EQ(t.submit(*f), S::done);
  EXPECT_EQ(t.stored, 437);

  auto g = t.editor();
  EXPECT_EQ(t.submit(*g, QStringLiteral("1000")), S::done);  // Enter in the field
  EXPECT_EQ(t.stored, 1000);
}

TEST(TrackpadSpeedEditorTest, WhileSavingNothingElseAndAFailureAllowsAnotherTry) {
  using S = TrackpadSpeedEditor::Submitted;
  test_support::LogCapture log;
  TrackpadSession t;
  auto e = t.editor();
  e->edited(QStringLiteral("300"));
  // The held answer keeps the first save open, so the second submit meets an editor that is still
  // saving. It has to come back as busy without a call of its own.
  t.s.w.fake->hold("session_set_trackpad_speed");
  std::optional<S> first;
  toFuture(*t.s.w.ctx, e->submit(std::nullopt)).then([&](bridge::Outcome<S> r) { first = r.value(); });
  test::drain();
  EXPECT_TRUE(e->saving()());
  EXPECT_EQ(t.submit(*e), S::busy);
  t.s.w.fake->release();
  test::drain();
  EXPECT_EQ(first, S::done);
  EXPECT_EQ(t.s.w.fake->countOf("session_set_trackpad_speed"), 1u);

  auto f = t.editor();
  f->edited(QStringLiteral("400"));
  // The pushed error answers one call. The retry reaches the handler again, which stores 400.
  t.s.w.fake->push("session_set_trackpad_speed",
                   bridge::BridgeError::exception(QStringLiteral("no session")));
  EXPECT_EQ(t.submit(*f), S::failed);
  EXPECT_EQ(log.count_containing("Failed to save trackpad speed: "), 1u);
  EXPECT_EQ(t.redToasts(), QStringList{QStringLiteral("Failed")});
  EXPECT_FALSE(f->saving()());
  EXPECT_EQ(t.submit(*f), S::done);
  EXPECT_EQ(t.stored, 400);
}

}  // namespace
}  // namespace ui
