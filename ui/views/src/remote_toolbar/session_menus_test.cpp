// The display, monitor and keyboard menus' widgets offscreen: the value
// sliders, the custom-scale controls appearing in the open menu, the
// monitor row and drop-down turned on vertical edges, the keyboard menu
// following the permission, the custom-resolution fields and the
// keyboard-type chooser.
#include "ui/views/remote_toolbar/session_menus.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/custom_scale_controls.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/remote_toolbar/toolbar_row.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// One id shared by the FFI, the shared states and the toolbar; the rig's destructor must remove
// the states under the same id its constructor registered.
const QString kPeer = QStringLiteral("123456789");

// The classes of these widgets carry no meta-object of their own: found by
// name.
CustomScaleMenuControls* scaleControls(QWidget* in) {
  // Looks up as a plain QWidget, because findChild needs a Q_OBJECT class to match on; the
  // dynamic_cast then narrows it. Both steps give null when the row is absent, so callers can test
  // for absence.
  return dynamic_cast<CustomScaleMenuControls*>(in->findChild<QWidget*>(QStringLiteral("customScaleControls")));
}

// The latest fade of a menu row's widget, or null.
QPropertyAnimation* lastFade(QWidget* row) {
  // Direct children only, so a fade belonging to a nested widget is not taken for the row's own.
  // Children are listed in the order they were added, which makes the last one the newest.
  const auto fades = row->findChildren<QPropertyAnimation*>(QStringLiteral("fade"), Qt::FindDirectChildrenOnly);
  return fades.isEmpty() ? nullptr : fades.last();
}

// Pixels of an icon that are not transparent.
int inkOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
  // The request is in logical pixels and the image may come out larger on a scaled screen, so the
  // loops use the image's own size. Counts compare fairly only between icons measured in the same
  // run.
  const QImage img = icon.pixmap(QSize(16, 16), mode).toImage();
  int ink = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ink += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
  return ink;
}

// Fixture holding a fake bridge, the models and, after build(), a toolbar on a page. Several
// handlers capture this and read the fields at call time, so a test sets a field before build(),
// or changes it later and rebuilds the menu. Those captures also mean a rig must not be copied or
// moved.
struct MenusRig {
  test::TestWindow w{bridge::DesktopType::remote};
  std::map<std::string, std::string> userDefaults;
  std::string viewStyle = "original";
  std::string scrollStyle = "scrolledge";
  bool keyboardPerm = true;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<ToolbarState> state;
  std::unique_ptr<QWidget> page;
  // Null until build(); row() and submenu() dereference it unchecked, so they may be called only
  // afterwards.
  RemoteToolbar* toolbar = nullptr;

  MenusRig() {
    // Echoes the key, so the texts the tests expect are untranslated keys.
    w.fake->setHandler("translate", [](const FakeJson& a) { return a["name"]; });
    w.fake->setHandler("main_get_local_option", [](const FakeJson&) { return FakeJson(std::string()); });
    w.fake->setHandler("get_local_ui_option", [](const FakeJson&) { return FakeJson(std::string()); });
    w.fake->setHandler("session_get_option", [](const FakeJson&) { return FakeJson(); });
    w.fake->setHandler("session_get_toggle_option", [](const FakeJson&) { return FakeJson(false); });
    w.fake->setHandler("session_get_toggle_option_sync", [](const FakeJson&) { return FakeJson(false); });
    // A key missing from the map answers an empty string instead of throwing, so tests list only
    // the defaults they care about.
    w.fake->setHandler("main_get_user_default_option", [this](const FakeJson& a) {
      auto it = userDefaults.find(a["key"].get<std::string>());
      return FakeJson(it == userDefaults.end() ? std::string() : it->second);
    });
    w.fake->setHandler("session_get_view_style", [this](const FakeJson&) { return FakeJson(viewStyle); });
    // Writes land in the field that the getter above reads, so a click in the menu is seen both by
    // the next rebuild and by the test itself.
    w.fake->setHandler("session_set_view_style", [this](const FakeJson& a) {
      viewStyle = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("session_get_scroll_style", [this](const FakeJson&) { return FakeJson(scrollStyle); });
    // Fixed at 60 whatever is set later. A slider that still shows 63 after a move therefore has
    // its value from the model, not from a fresh read here.
    w.fake->setHandler("session_get_edge_scroll_edge_thickness", [](const FakeJson&) { return FakeJson(60); });
    w.fake->setHandler("session_get_keyboard_mode", [](const FakeJson&) { return FakeJson("map"); });
    w.fake->setHandler("session_is_keyboard_mode_supported", [](const FakeJson&) { return FakeJson(true); });
    w.fake->setHandler("main_supported_input_source", [](const FakeJson&) { return FakeJson(std::string()); });
    // The codecs travel as a string of JSON text, not as a JSON object: FakeJson built from a
    // literal holds the text unparsed.
    w.fake->setHandler("session_alternative_codecs",
                       [](const FakeJson&) { return FakeJson(R"({"vp8":true,"av1":false,"h264":true,"h265":false})"); });
    // Created after the handlers are in place, so a bridge call made while the models are being
    // constructed already gets an answer.
    ffi = std::make_shared<FFI>(*w.ctx);
    ffi->id = kPeer;
    initSharedStates(*w.ctx, kPeer);
    RemoteCountState::init(*w.ctx);
    ffi->ffiModel->pi.platform = QStringLiteral("Windows");
    ffi->ffiModel->pi.version = QStringLiteral("1.3.0");
    // One default display, which a test replaces through setDisplays() or directly before build().
    ffi->ffiModel->pi.displays.set({Display{}});
    ffi->ffiModel->pi.isSet.set(true);
    state = std::make_shared<ToolbarState>(*w.ctx);
  }
  // Order matters: the widgets go first, while the shared states they may still use exist; only
  // then are the states removed and the session marked closed.
  ~MenusRig() {
    page.reset();
    removeSharedStates(*w.ctx, kPeer);
    ffi->closed = true;
  }
  // Lays n displays side by side, 1920 apart: three of them start at x 0, 1920 and 3840.
  // scaledSecond has an effect only when n is at least 2.
  void setDisplays(int n, bool scaledSecond = false) {
    std::vector<Display> ds;
    for (int i = 0; i < n; ++i) {
      Display d;
      d.x = i * 1920;
      d.width = 1920;
      d.height = 1080;
      // The second display has 3840 x 2160 pixels at scale 2; 3840 / 2 = 1920, so divided by its
      // scale it still fills the step to the third display.
      if (scaledSecond && i == 1) {
        d.width = 3840;
        d.height = 2160;
        d.scale = 2;
      }
      ds.push_back(d);
    }
    ffi->ffiModel->pi.displays.set(ds);
  }
  // Comes after the test has set its fields, displays and peer info. A later change to the models
  // needs a notify, and a later change to viewStyle needs a menu rebuild, before the widgets can
  // follow.
  void build() {
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    RemoteToolbarHooks hooks;
    // Hooks that do nothing, so the toolbar has something callable without a remote image behind
    // it.
    hooks.onEnterOrLeaveImageSetter = [](const QString&, std::function<void(bool)>) {};
    hooks.onEnterOrLeaveImageCleaner = [](const QString&) {};
    // The toolbar gets only a weak reference to the session; the rig's shared pointer is what
    // keeps it alive during the test.
    toolbar = new RemoteToolbar(*w.ctx, kPeer, ffi->weak(), state, hooks, page.get(), {},
                                QStringLiteral(VIEWS_ASSET_ROOT));
    toolbar->placeIn(page->rect());
    page->show();
    settle();
  }
  // Runs queued work until it calms down. One callback may queue another through a different
  // route, hence four rounds of all three steps. The fake clock advances by 0, so time itself does
  // not pass; tests that need a fade finished move the animation by hand.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      test::drain();
      w.clock->advance(0);
      QApplication::processEvents();
    }
  }
  ToolbarRow& row() const { return *toolbar->row(); }
  // Null both when the row has no such item and when the item is of another class, so tests assert
  // on the result before using it.
  ToolbarSubmenuButton* submenu(const char* name) const {
    return dynamic_cast<ToolbarSubmenuButton*>(row().item(QString::fromLatin1(name)));
  }
  // The result of save() is not checked: pictures are for looking at and cannot fail a test. The
  // name must carry its extension, since Qt picks the image format from it.
  void screenshot(QWidget* what, const QString& name) const {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    what->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name);
  }
};

TEST(SessionMenusTest, SliderThumbsPrintTheirEndsAndAreAccessible) {
  MenusRig rig;
  CustomScaleMenuControls scale(*rig.w.ctx, rig.ffi->weak(), QStringLiteral(VIEWS_ASSET_ROOT));
  ValueSlider* s = scale.slider();
  // 995 is the span from 5% to 1000%, one step per percent: position 0 reads 5% and position 995
  // reads 1000%.
  EXPECT_EQ(s->maximum() - s->minimum(), 995);
  s->setValue(0);
  EXPECT_EQ(s->valueText(), QStringLiteral("5%"));
  s->setValue(995);
  EXPECT_EQ(s->valueText(), QStringLiteral("1000%"));
  EXPECT_EQ(scale.model().scaleValue(), 1000);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Custom scale slider"));
  EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("1000%"));
  // The buttons move by a single percent: 1000 to 999 and back, which also shows that the upper
  // end can be reached again by button.
  scale.decrease()->click();
  EXPECT_EQ(scale.model().scaleValue(), 999);
  scale.increase()->click();
  EXPECT_EQ(scale.model().scaleValue(), 1000);
  EXPECT_EQ(scale.decrease()->toolTip(), QStringLiteral("Decrease"));
  EXPECT_EQ(scale.increase()->toolTip(), QStringLiteral("Increase"));
  EXPECT_EQ(scale.increase()->accessibleName(), QStringLiteral("Increase"));
  // Minus and plus are pictures, not text; the plus has its upright bar.
  for (QToolButton* b : {scale.decrease(), scale.increase()}) {
    EXPECT_TRUE(b->text().isEmpty());
    EXPECT_GT(inkOf(b->icon()), 0) << b->objectName().toStdString();
    // The disabled state needs ink of its own, or a greyed button would look empty.
    EXPECT_GT(inkOf(b->icon(), QIcon::Disabled), 0);
  }
  EXPECT_GT(inkOf(scale.increase()->icon()), inkOf(scale.decrease()->icon()));

  std::vector<double> changes;
  EdgeThicknessControl edge([&](double v) { changes.push_back(v); });
  ValueSlider* t = edge.slider();
  EXPECT_EQ(t->minimum(), 20);
  EXPECT_EQ(t->maximum(), 150);
  t->setValue(150);
  EXPECT_EQ(t->valueText(), QStringLiteral("150px"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(t)->text(QAccessible::Value), QStringLiteral("150px"));
  t->setValue(20);
  EXPECT_EQ(t->valueText(), QStringLiteral("20px"));
  EXPECT_EQ(changes, (std::vector<double>{150, 20}));
  // Moves the thumb without running the callback. If it did run, a value coming from the model
  // would be sent straight back as if the user had dragged the slider.
  edge.showValue(70, false);
  EXPECT_EQ(t->value(), 70);
  EXPECT_EQ(changes.size(), 2u) << "a value from the model is not a change";
}

TEST(SessionMenusTest, DisplayMenuRowsAndScaleCustomKeepsItOpen) {
  MenusRig rig;
  // Starts away from "custom", so that the scale controls have to appear while the menu is already
  // open.
  rig.viewStyle = "adaptive";
  rig.build();
  ToolbarSubmenuButton* display = rig.submenu("display");
  ASSERT_NE(display, nullptr);
  display->click();
  rig.settle();
  ToolbarMenu* menu = display->menu();
  ASSERT_TRUE(menu != nullptr && menu->isVisible());
  ASSERT_NE(menu->actionOf(QStringLiteral("view custom")), nullptr);
  EXPECT_NE(menu->actionOf(QStringLiteral("image quality")), nullptr);
  EXPECT_NE(menu->actionOf(QStringLiteral("codec")), nullptr);
  EXPECT_EQ(menu->actionOf(QStringLiteral("control customScale")), nullptr);
  EXPECT_EQ(menu->actionOf(QStringLiteral("scroll scrollauto")), nullptr) << "no scroll section when adaptive";

  const QRect at = menu->actionGeometry(menu->actionOf(QStringLiteral("view custom")));
  // A real mouse click rather than trigger(): QMenu closes itself from its mouse handling, so only
  // this route can show that the menu stays open.
  QTest::mouseClick(menu, Qt::LeftButton, {}, at.center());
  rig.settle();
  EXPECT_TRUE(menu->isVisible()) << "the menu stays open";
  // The field changes only through the setter's handler, so this proves that the click reached the
  // bridge.
  EXPECT_EQ(rig.viewStyle, "custom");
  QAction* controls = menu->actionOf(QStringLiteral("control customScale"));
  ASSERT_NE(controls, nullptr);
  ASSERT_NE(scaleControls(menu), nullptr);
  // They fade in, easing out; once faded they paint as any row.
  {
    CustomScaleMenuControls* shown = scaleControls(menu);
    QPropertyAnimation* in = lastFade(shown);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->duration(), 220);
    EXPECT_EQ(in->startValue().toDouble(), 0.0);
    EXPECT_EQ(in->endValue().toDouble(), 1.0);
    EXPECT_EQ(in->easingCurve().type(), QEasingCurve::OutCubic);
    // Jumps to the end instead of waiting 220 ms; reaching the full duration makes Qt stop the
    // animation, which triggers the clean-up checked below.
    in->setCurrentTime(in->duration());
    EXPECT_EQ(in->state(), QAbstractAnimation::Stopped);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->opacity(), 1.0);
    // An enabled opacity effect makes the widget render through an offscreen pixmap even at
    // opacity 1, so it is switched off once the fade is over.
    EXPECT_FALSE(effect->isEnabled());
  }
  QAction* edge = menu->actionOf(QStringLiteral("control edgeThickness"));
  ASSERT_NE(edge, nullptr);
  // A rebuild keeps the controls' widget (a dragged slider survives).
  auto* before = scaleControls(menu);
  display->rebuild();
  rig.settle();
  EXPECT_EQ(scaleControls(menu), before);
  menu->resize(menu->sizeHint());
  rig.screenshot(menu, QStringLiteral("display_menu_custom_scale.png"));

  // Leaving "custom" while the menu is open: the controls fade out, easing
  // in, and their row leaves the menu once faded.
  QPointer<CustomScaleMenuControls> leaving = scaleControls(menu);
  // Changes the style behind the menu's back, as if it had been set elsewhere; the menu learns of
  // it only through rebuild().
  rig.viewStyle = "adaptive";
  display->rebuild();
  rig.settle();
  // The key is dropped at once although the row is still fading, so the loop below has to find the
  // row by its widget.
  EXPECT_EQ(menu->actionOf(QStringLiteral("control customScale")), nullptr);
  ASSERT_FALSE(leaving.isNull());
  QAction* leavingRow = nullptr;
  for (QAction* a : menu->actions()) {
    if (auto* wa = qobject_cast<QWidgetAction*>(a); wa != nullptr && wa->defaultWidget() == leaving) leavingRow = a;
  }
  ASSERT_NE(leavingRow, nullptr) << "still in the menu while it fades";
  QPropertyAnimation* out = lastFade(leaving);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->endValue().toDouble(), 0.0);
  EXPECT_EQ(out->easingCurve().type(), QEasingCurve::InCubic);
  // The effect was disabled when the fade-in ended; unless it is enabled again, the falling
  // opacity would not be visible.
  EXPECT_TRUE(leaving->graphicsEffect()->isEnabled());
  out->setCurrentTime(out->duration());
  // Compares the pointer only. The action may already be deleted, so it must not be dereferenced
  // from here on.
  EXPECT_FALSE(menu->actions().contains(leavingRow));
  EXPECT_TRUE(menu->isVisible());
  menu->close();
}

// With "custom" set before the first opening, the controls belong to the menu from the start: no
// animation and no opacity effect is created for them.
TEST(SessionMenusTest, FirstOpeningShowsTheCustomControlsWithoutFading) {
  MenusRig rig;
  rig.viewStyle = "custom";
  rig.build();
  ToolbarSubmenuButton* display = rig.submenu("display");
  ASSERT_NE(display, nullptr);
  display->click();
  rig.settle();
  CustomScaleMenuControls* controls = scaleControls(display->menu());
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(lastFade(controls), nullptr);
  EXPECT_EQ(controls->graphicsEffect(), nullptr);
  display->menu()->close();
}

TEST(SessionMenusTest, EdgeSliderMovesSetTheCoreAndRefreshOnlyTheirRow) {
  MenusRig rig;  // view style "original", scroll style "scrolledge", thickness 60
  rig.ffi->canvasModel->imageOverflow.set(true);
  rig.build();
  ToolbarSubmenuButton* display = rig.submenu("display");
  ASSERT_NE(display, nullptr);
  display->click();
  rig.settle();
  ToolbarMenu* menu = display->menu();
  auto* slider = menu->findChild<ValueSlider*>(QStringLiteral("edgeThicknessSlider"));
  ASSERT_NE(slider, nullptr);
  EXPECT_TRUE(slider->isVisibleTo(menu));
  EXPECT_EQ(slider->value(), 60);
  // Counts are taken after the menu has opened, so the comparisons below see only the calls caused
  // by the slider moves.
  const size_t reads = rig.w.fake->countOf("session_get_view_style");
  const size_t sets = rig.w.fake->countOf("session_set_edge_scroll_edge_thickness");
  // No settle() between the moves: each must send its own value, with none merged into the next.
  // From 60 to 63 that makes three sets.
  for (int v : {61, 62, 63}) slider->setValue(v);
  rig.settle();
  EXPECT_EQ(rig.w.fake->countOf("session_set_edge_scroll_edge_thickness") - sets, 3u) << "one set per pixel";
  EXPECT_EQ(rig.w.fake->countOf("session_get_view_style"), reads) << "the open menu is not rebuilt";
  EXPECT_EQ(rig.ffi->canvasModel->edgeThickness(), 63);
  // The same pointer as before: the row is refreshed in place, since replacing the slider would
  // break off a drag.
  EXPECT_EQ(menu->findChild<ValueSlider*>(QStringLiteral("edgeThicknessSlider")), slider);
  EXPECT_EQ(slider->value(), 63);
  EXPECT_TRUE(menu->isVisible());
  menu->close();
}

TEST(SessionMenusTest, ResolutionSubmenuOfAVirtualDisplayHasTheCustomFields) {
  MenusRig rig;
  Display d;
  d.width = 1600;
  d.height = 900;
  // With no original size, the display counts as virtual and its resolution submenu offers the
  // custom fields. Its 1600 x 900 also appears in the resolution list below, so that entry must be
  // the checked one.
  d.originalWidth = 0;
  d.originalHeight = 0;
  rig.ffi->ffiModel->pi.displays.set({d});
  rig.ffi->ffiModel->pi.resolutions = {{1920, 1080}, {1600, 900}, {1280, 720}};
  rig.ffi->ffiModel->rect = DisplayRect{0, 0, 1600, 900};
  rig.build();
  ToolbarSubmenuButton* display = rig.submenu("display");
  ASSERT_NE(display, nullptr);
  display->click();
  rig.settle();
  QAction* resolution = display->menu()->actionOf(QStringLiteral("resolution"));
  ASSERT_TRUE(resolution != nullptr && resolution->menu() != nullptr);
  auto* sub = dynamic_cast<ToolbarMenu*>(resolution->menu());
  ASSERT_NE(sub, nullptr);
  // Opened directly, because offscreen there is no pointer hovering over the parent entry.
  sub->popup(QPoint(0, 0));
  rig.settle();
  auto* custom = dynamic_cast<CustomResolutionRow*>(sub->findChild<QWidget*>(QStringLiteral("customResolution")));
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->widthField()->text(), QStringLiteral("1600"));
  EXPECT_EQ(custom->heightField()->text(), QStringLiteral("900"));
  EXPECT_NE(sub->actionOf(QStringLiteral("resolution 1920x1080")), nullptr);
  EXPECT_TRUE(sub->actionOf(QStringLiteral("resolution 1600x900"))->isChecked());
  rig.screenshot(sub, QStringLiteral("resolution_submenu_custom.png"));
  sub->close();
  display->menu()->close();
}

TEST(SessionMenusTest, CustomResolutionFieldsTakeFourDigitsOnly) {
  std::vector<std::string> widths;
  CustomResolutionRow row(QStringLiteral("resolution_custom_tip"), QStringLiteral("1280"), QStringLiteral("720"),
                          [&](QString t) { widths.push_back(t.toStdString()); }, {});
  // Must come first: "1280" already fills the four places, so typed digits would be refused.
  row.widthField()->clear();
  // Letters are dropped, leaving 1, 9, 2 and 0; the final 5 would be a fifth digit and is refused,
  // so the field ends at 1920.
  QTest::keyClicks(row.widthField(), QStringLiteral("1a9b2c0d5"));
  EXPECT_EQ(row.widthField()->text(), QStringLiteral("1920"));
  EXPECT_EQ(widths.back(), "1920");
  EXPECT_EQ(row.heightField()->text(), QStringLiteral("720"));
  bool chosen = false;
  row.setChosen([&] { chosen = true; }, false);
  row.radio()->click();
  EXPECT_TRUE(chosen);
  row.resize(row.sizeHint());
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  row.grab().save(QStringLiteral(SCREENSHOT_DIR "/custom_resolution_row.png"));
}

TEST(SessionMenusTest, MonitorRowOrDropDownTurnedOnVerticalEdges) {
  {
    SCOPED_TRACE("drop-down");
    MenusRig rig;
    // The default that asks for the row form is not set here, so several displays give the
    // drop-down.
    rig.setDisplays(3, true);
    rig.ffi->ffiModel->pi.isSupportMultiUiSession = true;
    rig.build();
    auto* item = dynamic_cast<MonitorMenuItem*>(rig.row().item(QStringLiteral("monitor")));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->rowForm());
    EXPECT_EQ(item->toolTip(), QStringLiteral("Select Monitor"));
    item->openDropDown();
    rig.settle();
    ASSERT_NE(item->dropDown(), nullptr);
    EXPECT_EQ(item->buttons().size(), 4u) << "three displays and all displays";
    EXPECT_EQ(item->buttons()[1]->toolTip(), QStringLiteral("#{2} monitor"));
    rig.screenshot(item->dropDown(), QStringLiteral("monitor_drop_down.png"));
    item->dropDown()->close();
  }
  struct Case {
    ToolbarEdge edge;
    // Clockwise quarter turns. One turn brings the left end of the row to the top, three turns
    // bring it to the bottom, which gives the button orders checked below.
    int turns;
    const char* shot;
  } const cases[] = {{ToolbarEdge::top, 0, "monitor_row_top.png"},
                     {ToolbarEdge::left, 1, "monitor_row_left.png"},
                     {ToolbarEdge::right, 3, "monitor_row_right.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    MenusRig rig;
    rig.userDefaults["show_monitors_toolbar"] = "Y";
    rig.setDisplays(3);
    rig.build();
    // The edge changes on a toolbar already built; the item is looked up only after settling, so
    // the test sees the row as laid out for the new edge.
    rig.row().setEdge(c.edge);
    rig.settle();
    auto* item = dynamic_cast<MonitorMenuItem*>(rig.row().item(QStringLiteral("monitor")));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->rowForm());
    EXPECT_EQ(item->box()->quarterTurns(), c.turns);
    const auto buttons = item->buttons();
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(buttons[0]->toolTip().isEmpty());
    // Button geometry is in the unturned coordinates of the child and would be the same on every
    // edge; fromChild() maps it to where the button really appears in the box.
    const QPoint first = item->box()->fromChild(buttons[0]->geometry().center());
    const QPoint last = item->box()->fromChild(buttons[2]->geometry().center());
    if (c.edge == ToolbarEdge::top) {
      EXPECT_LT(first.x(), last.x());
    } else if (c.edge == ToolbarEdge::left) {
      EXPECT_LT(first.y(), last.y()) << "first button at the top";
    } else {
      EXPECT_GT(first.y(), last.y()) << "first button at the bottom";
    }
    // A press on the turned second button switches to display 2.
    QTest::mouseClick(item->box(), Qt::LeftButton, {}, item->box()->fromChild(buttons[1]->geometry().center()));
    rig.settle();
    rig.screenshot(rig.toolbar, QString::fromLatin1(c.shot));
  }
}

TEST(SessionMenusTest, KeyboardMenuFollowsThePermission) {
  MenusRig rig;
  rig.build();
  EXPECT_NE(rig.row().item(QStringLiteral("keyboard")), nullptr);
  (*rig.ffi->ffiModel->permissions)[QStringLiteral("keyboard")] = false;
  // The map is edited in place, which nobody observes; the toolbar updates only on this notify.
  rig.ffi->ffiModel->changed.notify();
  rig.settle();
  EXPECT_EQ(rig.row().item(QStringLiteral("keyboard")), nullptr);
  (*rig.ffi->ffiModel->permissions)[QStringLiteral("keyboard")] = true;
  rig.ffi->ffiModel->changed.notify();
  rig.settle();
  // Fetched afresh, because the earlier item left the row with the permission.
  ToolbarSubmenuButton* keyboard = rig.submenu("keyboard");
  ASSERT_NE(keyboard, nullptr);
  keyboard->click();
  rig.settle();
  ASSERT_NE(keyboard->menu(), nullptr);
  EXPECT_NE(keyboard->menu()->actionOf(QStringLiteral("mode map")), nullptr);
  EXPECT_NE(keyboard->menu()->actionOf(QStringLiteral("view mode")), nullptr);
  rig.screenshot(keyboard->menu(), QStringLiteral("keyboard_menu_windows.png"));
  keyboard->menu()->close();
}

TEST(SessionMenusTest, KeyboardMenuOfAnAndroidPeerHasThePhoneButtons) {
  MenusRig rig;
  rig.ffi->ffiModel->pi.platform = QStringLiteral("Android");
  // Major x 1000000 + minor x 1000 + patch: "1.2.7" gives 1002007. Any version not named here,
  // including the rig's "1.3.0", answers 1003000.
  rig.w.fake->setHandler("version_to_number", [](const FakeJson& a) {
    const std::string v = a["v"].get<std::string>();
    return FakeJson(v == "1.2.0" ? 1002000 : v == "1.2.7" ? 1002007 : 1003000);
  });
  rig.build();
  ToolbarSubmenuButton* keyboard = rig.submenu("keyboard");
  ASSERT_NE(keyboard, nullptr);
  keyboard->click();
  rig.settle();
  ASSERT_NE(keyboard->menu(), nullptr);
  EXPECT_NE(keyboard->menu()->actionOf(QStringLiteral("mobile Power")), nullptr);
  EXPECT_EQ(keyboard->menu()->actionOf(QStringLiteral("show my cursor")), nullptr);
  rig.screenshot(keyboard->menu(), QStringLiteral("keyboard_menu_android.png"));
  keyboard->menu()->close();
}

TEST(SessionMenusTest, ChooserDialogShowsBothChoicesAndClose) {
  MenusRig rig;
  std::string stored;
  rig.w.fake->setHandler("get_local_kb_layout_type", [&](const FakeJson&) { return FakeJson(stored); });
  rig.w.fake->setHandler("set_local_kb_layout_type", [&](const FakeJson& a) {
    // Kept so that the getter returns it: the radio buttons can then be checked against the stored
    // choice after the click.
    stored = a["kbLayoutType"].get<std::string>();
    return FakeJson();
  });
  auto dialogs = std::make_shared<KbLayoutChooserDialogs>(QStringLiteral(VIEWS_ASSET_ROOT));
  // Registered before showIfNeeded(), so the chooser finds a dialog to show; the object keeps the
  // last view for the test to inspect.
  rig.w.ctx->registry().put<KbLayoutChooserDialog>(QString(), dialogs);
  // Stands in for the local platform, so the title reads "Linux" on whatever system the test runs;
  // "Mac OS" below is the peer's.
  KbLayoutChooser chooser(*rig.w.ctx, [](const QString&) { return QStringLiteral("Linux"); });
  chooser.showIfNeeded(QStringLiteral("Mac OS"), rig.ffi->dialogManager());
  ASSERT_TRUE(dialogs->last);
  KbLayoutChooserView* view = dialogs->last;
  EXPECT_EQ(view->windowTitle(), QStringLiteral("Select local keyboard type (Linux)"));
  EXPECT_NE(view->findChild<QAbstractButton*>(QStringLiteral("picture ISO")), nullptr);
  EXPECT_NE(view->findChild<QAbstractButton*>(QStringLiteral("picture Not ISO")), nullptr);
  auto* iso = view->findChild<QRadioButton*>(QStringLiteral("radio ISO"));
  ASSERT_NE(iso, nullptr);
  EXPECT_FALSE(iso->isChecked());
  iso->click();
  rig.settle();
  EXPECT_EQ(stored, "ISO");
  EXPECT_TRUE(iso->isChecked());
  EXPECT_FALSE(view->findChild<QRadioButton*>(QStringLiteral("radio Not ISO"))->isChecked());
  view->resize(view->sizeHint());
  rig.screenshot(view, QStringLiteral("kb_layout_chooser.png"));
  auto* close = view->findChild<QAbstractButton*>(QStringLiteral("close"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  close->click();
  rig.settle();
  // Passes both when the view has been destroyed and its pointer cleared, and when it is merely
  // hidden.
  EXPECT_FALSE(dialogs->last && dialogs->last->isVisible());
}

}  // namespace
}  // namespace ui
