// The settings controls as widgets, offscreen: a click on the box or the
// row writes and the box follows the stored value; fake, fixed and
// disabled rows stay inert, dimmed by the enabled flag only; radio rows.
#include "ui/views/desktop_setting_page/setting_controls.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/views/theme_style.hpp"

namespace ui::settings {
namespace {

class SettingControlsTest : public ::testing::Test {
 protected:
  // Uses w, which works because w is declared before store and members are constructed in that
  // order.
  SettingControlsTest() : store(test::OptionStoreFake::install(*w.fake)) {}
  // Reads the property that paintSettingsLabel sets, so the dimming can be checked without
  // comparing colours.
  static bool dimmed(const QLabel* l) { return l->property("dimmed").toBool(); }
  test::TestWindow w;
  std::shared_ptr<test::OptionStoreFake> store;
};

// The option is shown reversed: a ticked "Deny" means "N" is stored, and an unticked one means the
// default. The sequence goes from unset to "N" by the box, back to "" by the row, and then tries a
// write the store refuses.
TEST_F(SettingControlsTest, BoxAndRowClicksToggleAndFollowTheStore) {
  OptionCheckBox box(*w.ctx, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), true,
                     {.reverse = true, .update = {}, .isServer = true, .fakeValue = std::nullopt});
  box.resize(300, 30);
  box.show();
  EXPECT_FALSE(box.checkBox()->isChecked());
  EXPECT_FALSE(dimmed(box.label()));
  QTest::mouseClick(box.checkBox(), Qt::LeftButton);
  // Shown as stored until the read-back.
  EXPECT_FALSE(box.checkBox()->isChecked());
  test::drain();
  EXPECT_EQ(store->server["enable-lan-discovery"], "N");
  EXPECT_TRUE(box.checkBox()->isChecked());
  // The point (200, 15) lies inside the 300 x 30 row but right of the box, so the row's own
  // release handler does the toggling.
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(200, 15));
  test::drain();
  // Going back to the default stores an empty value, not "Y".
  EXPECT_EQ(store->server["enable-lan-discovery"], "");
  EXPECT_FALSE(box.checkBox()->isChecked());
  // A refused write leaves the box as it was.
  store->refuseWrites = true;
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(200, 15));
  test::drain();
  EXPECT_FALSE(box.checkBox()->isChecked());
}

// Inert and dimmed are separate: the fake and the disabled row are both, while the fixed row is
// inert but keeps its normal label. The expected ticks come from the fake value false, the stored
// "N" and the default of an unset option.
TEST_F(SettingControlsTest, FakeFixedAndDisabledRowsAreInert) {
  store->fixed.insert("enable-clipboard");
  store->server["enable-clipboard"] = "N";
  struct Row {
    const char* name;
    std::unique_ptr<OptionCheckBox> box;
    bool shown;
    bool dimmed;
  };
  std::vector<Row> rows;
  rows.push_back({"fake", std::make_unique<OptionCheckBox>(*w.ctx, QStringLiteral("A"), QStringLiteral("enable-audio"),
                                                           true, OptionCheckParams{.reverse = false, .update = {}, .isServer = true, .fakeValue = false}),
                  false, true});
  rows.push_back({"fixed",
                  std::make_unique<OptionCheckBox>(*w.ctx, QStringLiteral("C"), QStringLiteral("enable-clipboard"), true),
                  false, false});
  rows.push_back({"disabled",
                  std::make_unique<OptionCheckBox>(*w.ctx, QStringLiteral("T"), QStringLiteral("enable-tunnel"), false),
                  true, true});
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    r.box->resize(300, 30);
    r.box->show();
    EXPECT_EQ(r.box->checkBox()->isChecked(), r.shown);
    EXPECT_FALSE(r.box->checkBox()->isEnabled());
    EXPECT_EQ(dimmed(r.box->label()), r.dimmed);
    QTest::mouseClick(r.box.get(), Qt::LeftButton, {}, QPoint(200, 15));
    test::drain();
    EXPECT_EQ(r.box->checkBox()->isChecked(), r.shown);
  }
  // No write was even attempted; checking the boxes alone would miss a write that the store had
  // refused.
  EXPECT_EQ(w.fake->countOf("main_set_option"), 0u);
}

// The live row stands for "8" in a group whose value is "6", so it starts unselected. The dead row
// matches the group value and is selected, but has an empty action and is therefore disabled.
TEST_F(SettingControlsTest, RadioRowsCallTheirActionOnlyWhenGivenOne) {
  std::vector<QString> chosen;
  std::unique_ptr<Radio> live(radio<QString>(*w.ctx, QStringLiteral("8"), QStringLiteral("6"), QStringLiteral("8"),
                                             [&chosen](QString v) { chosen.push_back(v); }));
  std::unique_ptr<Radio> dead(
      radio<QString>(*w.ctx, QStringLiteral("6"), QStringLiteral("6"), QStringLiteral("6"), {}));
  for (Radio* r : {live.get(), dead.get()}) {
    r->resize(200, 30);
    r->show();
  }
  EXPECT_FALSE(live->button()->isChecked());
  EXPECT_TRUE(dead->button()->isChecked());
  EXPECT_FALSE(dead->button()->isEnabled());
  EXPECT_TRUE(dimmed(dead->label()));
  EXPECT_FALSE(dimmed(live->label()));
  QTest::mouseClick(live->button(), Qt::LeftButton);
  QTest::mouseClick(live.get(), Qt::LeftButton, {}, QPoint(150, 15));
  QTest::mouseClick(dead.get(), Qt::LeftButton, {}, QPoint(150, 15));
  // One "8" comes from the button's clicked signal and one from the release on the row; the click
  // on the dead row adds nothing.
  EXPECT_EQ(chosen, (std::vector<QString>{QStringLiteral("8"), QStringLiteral("8")}));
  // The button shows the group's value until the owner redraws.
  EXPECT_FALSE(live->button()->isChecked());
}

TEST_F(SettingControlsTest, ButtonsAndSubRows) {
  int pressed = 0;
  Button on(*w.ctx, QStringLiteral("Apply"), [&pressed] { ++pressed; }, {.enabled = true, .style = {}, .tip = QStringLiteral("tip")});
  Button off(*w.ctx, QStringLiteral("Apply"), [&pressed] { ++pressed; }, {.enabled = false, .style = {}, .tip = {}});
  on.show();
  off.show();
  QTest::mouseClick(on.button(), Qt::LeftButton);
  // This button has an action too, so its enabled flag alone is what keeps the count at 1.
  QTest::mouseClick(off.button(), Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(on.button()->toolTip(), QStringLiteral("tip"));
  EXPECT_FALSE(off.button()->isEnabled());
  // The fresh QLabel needs no deletion here, as the row takes it over as its child.
  SubLabeledWidget sub(*w.ctx, QStringLiteral("One-time password length"), new QLabel(), false);
  EXPECT_EQ(sub.label()->text(), QStringLiteral("One-time password length: "));
  EXPECT_TRUE(dimmed(sub.label()));
  // The dimmed colour is the window text at 60 % of the palette in force,
  // also after the palette changes (a change of theme).
  QWidget holder;
  auto* dim = new SubLabeledWidget(*w.ctx, QStringLiteral("L"), nullptr, false, &holder);
  auto* live = new SubLabeledWidget(*w.ctx, QStringLiteral("L"), nullptr, true, &holder);
  // Picks the colour group by the label's state, as the drawing does, so a wrongly enabled label
  // would show up as a wrong colour.
  const auto drawn = [](const QLabel* l) {
    return l->palette().color(l->isEnabled() ? QPalette::Active : QPalette::Disabled, l->foregroundRole());
  };
  for (const QColor text : {QColor(Qt::black), QColor(Qt::white)}) {
    QPalette p;
    p.setColor(QPalette::WindowText, text);
    // The palette is set on the holder, two levels above the labels, so the change must pass
    // through the row and then through the dimmer.
    holder.setPalette(p);
    QColor dimmedText = text;
    // 60 % of 255 is 153.
    dimmedText.setAlpha(153);
    EXPECT_EQ(drawn(dim->label()), dimmedText);
    EXPECT_EQ(drawn(live->label()), text);
  }
  SubButton set(*w.ctx, false);
  EXPECT_FALSE(set.button()->isEnabled());
  EXPECT_EQ(set.button()->text(), QStringLiteral("Set permanent password"));
}

// On a card of either theme (the themes' own button colour is the card's),
// a live button stands out from the card, and a disabled one is drawn
// differently: fainter text, no fill.
TEST_F(SettingControlsTest, ButtonsStandOutOnTheCardAndDisabledOnesLookDisabled) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    QWidget card;
    themeMode(*w.ctx).set(mode);
    new ThemeApplier(*w.ctx, &card);  // the window's palette and style sheet
    card.setBackgroundRole(QPalette::Base);
    card.resize(400, 120);
    auto* on = new Button(*w.ctx, QStringLiteral("Change ID"), [] {}, {}, &card);
    auto* off = new Button(*w.ctx, QStringLiteral("Change ID"), [] {}, {.enabled = false}, &card);
    auto* sub = new SubButton(*w.ctx, false, &card);
    on->setGeometry(0, 0, 400, 40);
    off->setGeometry(0, 40, 400, 40);
    sub->setGeometry(0, 80, 400, 40);
    card.show();
    // The checks read rendered pixels, since a button's colours come from a style sheet and not
    // from its palette.
    const QImage shot = card.grab().toImage();
    const int cardGrey = qGray(card.palette().color(QPalette::Base).rgb());
    // The largest difference from the card inside a button: its text.
    const auto contrast = [&](const QPushButton* b) {
      const QRect r(b->mapTo(&card, QPoint(0, 0)), b->size());
      int most = 0;
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, std::abs(qGray(shot.pixel(x, y)) - cardGrey));
      }
      return most;
    };
    // Four pixels in from the left is past the 1 px border and still within the 15 px padding, so
    // the sample hits the fill and not the text. With black ink on a white card the fill is 235, a
    // distance of 20 from the card.
    const QPoint middle = on->button()->mapTo(&card, QPoint(4, on->button()->height() / 2));
    EXPECT_GE(std::abs(qGray(shot.pixel(middle)) - cardGrey), 10);
    const QPoint offMiddle = off->button()->mapTo(&card, QPoint(4, off->button()->height() / 2));
    // A disabled button has a transparent background, so its inside should match the card up to a
    // small rounding tolerance.
    EXPECT_LE(std::abs(qGray(shot.pixel(offMiddle)) - cardGrey), 2);
    // The disabled text is drawn at 38 % of the ink. For black on white that is a difference of
    // about 97, under the limit of 191 that a full live contrast of 255 sets and above the 40 that
    // keeps it legible.
    EXPECT_LT(contrast(off->button()), contrast(on->button()) * 3 / 4);
    EXPECT_GT(contrast(off->button()), 40);
    EXPECT_LT(contrast(sub->button()), contrast(on->button()) * 3 / 4);
  }
}

}  // namespace
}  // namespace ui::settings
