// The settings controls' rules on the fake bridge: what an option check
// box shows, writes and reads back over both stores, reversed or not, in
// standard and custom builds; refused writes, fake values, fixed keys and
// radio rows.
#include "ui/models/desktop_setting_page/setting_controls.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/option_store_fake.hpp"

namespace ui::settings {
namespace {

class OptionCheckModelTest : public ::testing::Test {
 protected:
  OptionCheckModelTest() : store(test::OptionStoreFake::install(*w.fake)) {}
  std::shared_ptr<OptionCheckModel> make(const QString& key, bool enabled, OptionCheckParams p = {}) {
    return std::make_shared<OptionCheckModel>(*w.ctx, key, enabled, std::move(p));
  }
  void run(Task<void> t) {
    spawn(*w.ctx, "test", std::move(t));
    test::drain();
  }
  test::TestWindow w;
  std::shared_ptr<test::OptionStoreFake> store;
};

// One user tick from the default (unset) value and back, per case: the text
// stored each way and what `update` receives.
TEST_F(OptionCheckModelTest, ToggleWritesTheBooleanFormAndReadsBack) {
  struct Case {
    const char* key;
    bool reverse;
    bool custom;
    bool server;
    bool shownAtStart;
    const char* firstWrite;   // after toggling away from the start
    const char* secondWrite;  // after toggling back
  };
  const std::vector<Case> cases = {
      // "enable-": on unless "N"; on is written "" (custom "Y"), off "N".
      {"enable-audio", false, false, true, true, "N", ""},
      {"enable-audio", false, true, true, true, "N", "Y"},
      {"enable-audio", false, false, false, true, "N", ""},
      // A reverse box on an "enable-" key: ticked while the option is off.
      {"enable-lan-discovery", true, false, true, false, "N", ""},
      {"enable-lan-discovery", true, true, false, false, "N", "Y"},
      // "allow-": on only for "Y"; off is "" (custom "N").
      {"allow-only-conn-window-open", false, false, true, false, "Y", ""},
      {"allow-only-conn-window-open", false, true, false, false, "Y", "N"},
      {"allow-only-conn-window-open", true, false, true, true, "Y", ""},
      {"allow-only-conn-window-open", true, true, true, true, "Y", "N"},
      // Any other key: on unless "N", written "Y"/"N" in every build.
      {"keep-awake-during-incoming-sessions", false, false, true, true, "N", "Y"},
      {"keep-awake-during-incoming-sessions", false, true, false, true, "N", "Y"},
      {"keep-awake-during-incoming-sessions", true, false, false, false, "N", "Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.reverse ? " reverse" : "") + (c.custom ? " custom" : "") +
                 (c.server ? " main" : " local"));
    test::TestWindow win;
    auto s = test::OptionStoreFake::install(*win.fake);
    win.fake->push("is_custom_client", bridge::FakeJson(c.custom));
    std::vector<bool> updates;
    OptionCheckParams p;
    p.reverse = c.reverse;
    p.isServer = c.server;
    p.update = [&updates](bool stored) { updates.push_back(stored); };
    const QString key = QString::fromLatin1(c.key);
    auto m = std::make_shared<OptionCheckModel>(*win.ctx, key, true, p);
    EXPECT_EQ(m->shown().get(), c.shownAtStart);
    auto& other = c.server ? s->local : s->server;
    auto& mine = c.server ? s->server : s->local;

    spawn(*win.ctx, "t", m->toggleTask(!m->shown().get()));
    test::drain();
    EXPECT_EQ(mine[c.key], c.firstWrite);
    EXPECT_EQ(m->shown().get(), !c.shownAtStart);
    spawn(*win.ctx, "t", m->toggleTask(!m->shown().get()));
    test::drain();
    EXPECT_EQ(mine[c.key], c.secondWrite);
    EXPECT_EQ(m->shown().get(), c.shownAtStart);
    EXPECT_TRUE(other.empty());
    // `update` gets the stored boolean: the shown value un-reversed.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], !c.shownAtStart != c.reverse);
    EXPECT_EQ(updates[1], c.shownAtStart != c.reverse);
  }
}

TEST_F(OptionCheckModelTest, ARefusedWriteLeavesTheShownValueAndStillUpdates) {
  store->server["enable-audio"] = "N";
  store->refuseWrites = true;
  std::vector<bool> updates;
  OptionCheckParams p;
  p.update = [&updates](bool v) { updates.push_back(v); };
  auto m = make(QStringLiteral("enable-audio"), true, p);
  ASSERT_FALSE(m->shown().get());
  run(m->toggleTask(true));
  EXPECT_FALSE(m->shown().get());
  EXPECT_EQ(updates, std::vector<bool>{false});
  // A write the core fails is read back the same way.
  store->refuseWrites = false;
  w.fake->push("main_set_option", bridge::BridgeError{});
  run(m->toggleTask(true));
  EXPECT_FALSE(m->shown().get());
}

TEST_F(OptionCheckModelTest, FakeValueFixedKeyAndDisabledRowAreInert) {
  store->server["enable-audio"] = "N";
  auto fake = make(QStringLiteral("enable-audio"), true, {.reverse = false, .update = {}, .isServer = true,
                                                          .fakeValue = true});
  EXPECT_TRUE(fake->shown().get());
  EXPECT_FALSE(fake->enabled());  // dims the label
  EXPECT_FALSE(fake->interactive());
  run(fake->toggleTask(false));
  store->fixed.insert("enable-clipboard");
  auto fixed = make(QStringLiteral("enable-clipboard"), true);
  EXPECT_TRUE(fixed->shown().get());
  EXPECT_TRUE(fixed->enabled());  // a fixed key's label is not dimmed
  EXPECT_FALSE(fixed->interactive());
  run(fixed->toggleTask(false));
  auto off = make(QStringLiteral("enable-file-transfer"), false);
  EXPECT_FALSE(off->enabled());
  run(off->toggleTask(false));
  // The third state is ignored too.
  auto on = make(QStringLiteral("enable-terminal"), true);
  run(on->toggleTask(std::nullopt));
  EXPECT_EQ(w.fake->countOf("main_set_option"), 0u);
  EXPECT_EQ(store->server.count("enable-clipboard"), 0u);
}

TEST(RadioRuleTest, SelectedWhenItsValueIsTheGroupsAndInertWithoutAction) {
  std::vector<QString> chosen;
  RadioRule<QString> on(QStringLiteral("8"), QStringLiteral("8"), [&chosen](QString v) { chosen.push_back(v); });
  EXPECT_TRUE(on.selected());
  EXPECT_TRUE(on.enabled());
  on.choose();
  RadioRule<QString> dead(QStringLiteral("6"), QStringLiteral("8"), {});
  EXPECT_FALSE(dead.selected());
  EXPECT_FALSE(dead.enabled());
  dead.choose();
  EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("8")});
}

}  // namespace
}  // namespace ui::settings
