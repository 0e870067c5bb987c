// The peer list controls: the tag dots, the turning refresh button on
// virtual time, the search bar, the view-type and sort menus, and the
// right-hand actions of the peer tab page by tab.
#include "ui/windows/peer_controls.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

#include "ui/models/ffi.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/windows/peer_tab_page.hpp"
#include "ui/models/formatting.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/recording_opener.hpp"
#include "ui/stubs/models.hpp"
#include "ui/core/json.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// With discs of radius 4 whose centres lie 5 apart, a covers x 16 to 24 and the bite around it
// reaches x 25. Pixel 23 is therefore still a, pixel 24 is clear and pixel 25 is already b.
TEST(TagPainterTest, DotsRunRightToLeftWithTheFirstTagAFullDiscAndGapsOfOne) {
  const QColor a(255, 0, 0);
  const QColor b(0, 0, 255);
  TagPainter painter({a, b}, 4);
  QImage image(40, 12, QImage::Format_ARGB32);
  // A new QImage holds uninitialised memory, so without this fill the alpha checks below would
  // read garbage.
  image.fill(Qt::transparent);
  {
    // The painter lives in a block of its own so that it has ended before the image is read.
    QPainter p(&image);
    painter.paint(p, QPointF(30, 0));
  }
  // b, the last tag, is the rightmost dot (centre 25); a the full disc at 20.
  EXPECT_EQ(image.pixelColor(25, 4), b);
  EXPECT_EQ(image.pixelColor(20, 4), a);
  EXPECT_EQ(image.pixelColor(16, 4), a);
  EXPECT_EQ(image.pixelColor(27, 4), b);
  // The bite of b is 1 wider than a's disc: a gap of 1, and no overlap.
  EXPECT_EQ(image.pixelColor(24, 4).alpha(), 0);
  EXPECT_EQ(image.pixelColor(23, 4), a);
  // Nothing right of the anchor's first dot.
  EXPECT_EQ(image.pixelColor(30, 4).alpha(), 0);
}

// A root overlay host on screen with option calls answered from two containers. The handlers
// capture this and look the containers up on each call, so a test can change an option at any
// moment, but the fixture must never be copied or moved.
struct ControlsFixture {
  ControlsFixture() {
    // Translation returns the key itself, so the tests compare labels with the untranslated
    // English keys.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_is_option_fixed", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(fixed.count(a["key"].get<std::string>()) > 0);
    });
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // operator[] adds an empty string for a key that was not set, so an unset option reads as
      // "".
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    content = new QWidget();
    host->setContent(content);
    host->resize(800, 500);
    host->show();
    // A widget has focus only while its window is the active one, so hasFocus() in the search bar
    // test depends on this call.
    QApplication::setActiveWindow(host.get());
  }
  template <class W>
  W* find(const char* name) const {
    // The search starts at the host, not at the content, so it also reaches menus laid over the
    // page. It yields null when no such child exists, which the tests use to see that a menu has
    // closed.
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // Lets pending work finish and then carries out deleteLater() requests, which ordinary event
  // processing can leave waiting. Without the middle step a closed menu could still be found by
  // name. The second run handles whatever the deletions set off.
  void settle() {
    w.run();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.run();
  }
  test::WindowFixture w;
  // Names of the options reported as fixed; a key counts as fixed by being in the set.
  std::set<std::string> fixed;
  // Backs the local option calls only. The view type and the sort order are checked through
  // w.localUi instead.
  std::map<std::string, std::string> local;
  // Declared after w and so destroyed before it: the host is built on w's context and must not
  // outlive it.
  std::unique_ptr<OverlayHost> host;
  QWidget* content = nullptr;
};

TEST(RefreshWidgetTest, OneTurnPerTapAndPerTwoHundredMillisecondsWhileLoading) {
  ControlsFixture f;
  // Declared before the widget that watches it, so it is destroyed after that widget.
  Observable<bool> loading{false};
  int pressed = 0;
  // A stack object with a parent is fine here because it is destroyed before f: on destruction it
  // leaves the parent's child list, and the parent does not delete it a second time.
  RefreshWidget refresh(
      *f.w.ctx, [&pressed] { ++pressed; }, loading, f.content);
  refresh.show();
  QTest::mouseClick(&refresh, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // turns() counts turns begun, not turns completed, so it is 1 as soon as the tap is handled.
  EXPECT_EQ(refresh.turns(), 1);
  EXPECT_TRUE(refresh.turning());
  // Time moves only through run(), so exactly one turn's length passes here and the edges can be
  // checked without tolerance.
  f.w.run(RefreshWidget::kTurnMs);
  EXPECT_EQ(refresh.turns(), 1);
  EXPECT_FALSE(refresh.turning());

  // While loading: a turn at once, then one every 200 ms.
  loading.set(true);
  EXPECT_EQ(refresh.turns(), 2);
  f.w.run(2 * RefreshWidget::kTurnMs);
  // Turn 2 began at 0 ms, turn 3 at 200 and turn 4 at 400, so the fourth turn has only just
  // started when the clock stops here.
  EXPECT_EQ(refresh.turns(), 4);
  // The load ends mid-turn: that turn finishes, no other starts.
  f.w.run(50);
  loading.set(false);
  EXPECT_TRUE(refresh.turning());
  // Turn 4 has 150 ms left of its 200, so this run goes 50 ms past its end. A fifth turn, had one
  // started, would show in the count below.
  f.w.run(RefreshWidget::kTurnMs);
  EXPECT_EQ(refresh.turns(), 4);
  EXPECT_FALSE(refresh.turning());
}

TEST(PeerSearchBarTest, FieldFiltersAsTypedAndCloseClearsTheSearch) {
  ControlsFixture f;
  // Set before the bar exists, so that the field opens with a text it can select.
  peerSearchText(*f.w.ctx).set(QStringLiteral("old"));
  auto* bar = new PeerSearchBar(*f.w.ctx, f.content);
  bar->show();
  auto* open = bar->findChild<QToolButton*>(QStringLiteral("searchButton"));
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(bar->field().isVisible());
  open->click();
  f.settle();
  EXPECT_TRUE(bar->expanded());
  EXPECT_EQ(bar->findChild<QWidget*>(QStringLiteral("searchBox"))->width(), 140);
  // Focused: the whole text is selected, and the hint is gone.
  EXPECT_TRUE(bar->field().hasFocus());
  EXPECT_EQ(bar->field().selectedText(), QStringLiteral("old"));
  EXPECT_TRUE(bar->field().placeholderText().isEmpty());
  // The keys replace the selected "old". Had the selection been missing, the result would be
  // "old12" or similar instead of "12".
  QTest::keyClicks(&bar->field(), QStringLiteral("12"));
  EXPECT_EQ(peerSearchText(*f.w.ctx).get(), QStringLiteral("12"));
  // Unfocused: the hint is back and the text selected again.
  bar->field().clearFocus();
  f.settle();
  EXPECT_EQ(bar->field().placeholderText(), QStringLiteral("Search ID"));
  EXPECT_EQ(bar->field().selectedText(), QStringLiteral("12"));

  bar->findChild<QToolButton*>(QStringLiteral("searchClose"))->click();
  f.settle();
  // Closing is checked in three places, because the expanded state, the shared search text and the
  // field's own text could each be left behind.
  EXPECT_FALSE(bar->expanded());
  EXPECT_TRUE(peerSearchText(*f.w.ctx).get().isEmpty());
  EXPECT_TRUE(bar->field().text().isEmpty());
}

TEST(PeerViewDropdownTest, RadiosStoreTheNumberAndCloseUnlessFixed) {
  ControlsFixture f;
  auto* view = new PeerViewDropdown(*f.w.ctx, f.content);
  view->show();
  view->openMenu(QPoint(100, 100));
  f.settle();
  auto* tile = f.find<QRadioButton>("viewTile");
  ASSERT_NE(tile, nullptr);
  // Nothing is stored yet, so grid is the layout shown as chosen by default.
  EXPECT_TRUE(f.find<QRadioButton>("viewGrid")->isChecked());
  EXPECT_EQ(tile->toolTip(), QStringLiteral("Small tiles"));
  tile->click();
  f.settle();
  EXPECT_EQ(peerCardUiType(*f.w.ctx).get(), PeerUiType::tile);
  // The layout is stored as the number of its enum value written as text, so reordering PeerUiType
  // would change the meaning of stored settings.
  EXPECT_EQ(f.w.localUi["peer-card-ui-type"], "1");
  EXPECT_EQ(f.find<QRadioButton>("viewTile"), nullptr);  // closed

  // Added after the dropdown was built, which shows that the fixed state is read when the menu
  // opens and not once in the constructor.
  f.fixed.insert("peer-card-ui-type");
  view->openMenu(QPoint(100, 100));
  f.settle();
  // The choice made in the first menu is still checked in the new one: a fixed option disables the
  // radios but does not hide the current value.
  EXPECT_TRUE(f.find<QRadioButton>("viewTile")->isChecked());
  EXPECT_FALSE(f.find<QRadioButton>("viewList")->isEnabled());
}

TEST(PeerSortDropdownTest, UnknownStoredKeyBecomesRemoteIdAndTheMenuStaysOpen) {
  ControlsFixture f;
  // Must be stored before the dropdown is created, since the repair of an unknown key is expected
  // without any menu being opened.
  f.w.localUi["peer-sorting"] = "bogus";
  auto* sort = new PeerSortDropdown(*f.w.ctx, f.content);
  sort->show();
  f.settle();
  EXPECT_EQ(peerSort(*f.w.ctx).get(), QStringLiteral("Remote ID"));
  // The fallback is written back to the store as well as to the shared value, so the unknown key
  // does not return at the next start.
  EXPECT_EQ(f.w.localUi["peer-sorting"], "Remote ID");
  sort->openMenu(QPoint(100, 100));
  f.settle();
  auto* user = f.find<QRadioButton>("sortUsername");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(f.find<QRadioButton>("sortRemoteId")->isChecked());
  user->click();
  f.settle();
  EXPECT_EQ(peerSort(*f.w.ctx).get(), QStringLiteral("Username"));
  EXPECT_EQ(f.w.localUi["peer-sorting"], "Username");
  // The radio is looked up again rather than reached through user, as the old pointer may dangle
  // if the menu was rebuilt after the click.
  ASSERT_NE(f.find<QRadioButton>("sortUsername"), nullptr);  // still open
  EXPECT_TRUE(f.find<QRadioButton>("sortUsername")->isChecked());
}

TEST(PeerTabPageActionsTest, RightHandActionsByTabAndToggleTags) {
  ControlsFixture f;
  auto ffi = std::make_shared<FFI>(*f.w.ctx);
  // Has to come before the page: the selection bar inside it takes a reference to this object's
  // tab model when it is constructed.
  f.w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  // Stored before the page is built, so that the tags pane starts out hidden and the first toggle
  // below shows it.
  f.local["hideAbTagsPanel"] = "Y";
  auto* page = new PeerTabPage(*f.w.ctx, f.content);
  page->resize(760, 400);
  page->show();
  f.settle();
  // Compares visibility relative to the page, so a hidden parent in between also counts as not
  // shown. A control that does not exist gives the same false as one that is hidden.
  const auto shown = [page](const char* name) {
    auto* w = page->findChild<QWidget*>(QString::fromLatin1(name));
    return w != nullptr && w->isVisibleTo(page);
  };
  struct Case {
    // One row per tab with the actions expected there. The search bar and the view menu have no
    // column, since they are expected on each listed tab.
    PeerTabIndex tab;
    bool abRefresh, groupRefresh, sort, toggleTags;
  };
  // Recent is the one listed tab without a sort menu. Each refresh button belongs to a single tab,
  // and the tags toggle to the address book alone.
  for (const Case& c :
       {Case{PeerTabIndex::recent, false, false, false, false},
        Case{PeerTabIndex::fav, false, false, true, false}, Case{PeerTabIndex::ab, true, false, true, true},
        Case{PeerTabIndex::group, false, true, true, false}}) {
    // The checks share their lines across the cases, so the trace is what tells a failure's tab.
    SCOPED_TRACE(static_cast<int>(c.tab));
    page->handleTabSelection(static_cast<int>(c.tab));
    f.settle();
    EXPECT_TRUE(shown("peerSearchBar"));
    EXPECT_TRUE(shown("peerViewDropdown"));
    EXPECT_EQ(shown("abRefresh"), c.abRefresh);
    EXPECT_EQ(shown("groupRefresh"), c.groupRefresh);
    EXPECT_EQ(shown("peerSortDropdown"), c.sort);
    EXPECT_EQ(shown("toggleTags"), c.toggleTags);
  }
  // Hidden pane: "" stored (not a custom client), then shown; then "Y".
  EXPECT_TRUE(hideAbTagsPanel(*f.w.ctx).get());
  // Each toggle is checked in the stored option and in the shared value, because the pane follows
  // the second and a restart reads the first.
  page->toggleTags();
  f.settle();
  EXPECT_EQ(f.local["hideAbTagsPanel"], "");
  EXPECT_FALSE(hideAbTagsPanel(*f.w.ctx).get());
  page->toggleTags();
  f.settle();
  EXPECT_EQ(f.local["hideAbTagsPanel"], "Y");
  EXPECT_TRUE(hideAbTagsPanel(*f.w.ctx).get());

  // Multi-selection mode swaps the top bar for the selection bar.
  ffi->peerTabModel.setMultiSelectionMode(true);
  f.settle();
  EXPECT_FALSE(shown("peerTopBar"));
  EXPECT_TRUE(shown("multiSelectionBar"));
  delete page;
}

// Panels that put each peers view inside a frame of their own.
struct FramingPanels : PeerTabPanels {
  // Notes the view in seen for later checks and returns a panel without a parent, which the caller
  // has to place. Adding the view to the layout makes the panel its parent, and the test relies on
  // that to see that the page did not take the view back.
  QWidget* frame(const char* name, QWidget* view, QWidget*& seen) {
    seen = view;
    auto* panel = new QWidget();
    panel->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(QStringLiteral("books and tags"), panel));
    layout->addWidget(view);
    return panel;
  }
  QWidget* addressBook(QWidget* peersView) override {
    record("addressBook");
    return frame("abPanel", peersView, abView);
  }
  QWidget* myGroup(QWidget* peersView) override {
    record("myGroup");
    return frame("groupPanel", peersView, groupView);
  }
  // Non-owning, and null until the page has asked for the matching panel.
  QWidget* abView = nullptr;
  QWidget* groupView = nullptr;
};

TEST(PeerTabPageActionsTest, AddressBookAndGroupTabsShowTheRegisteredPanelsAroundTheirViews) {
  ControlsFixture f;
  auto ffi = std::make_shared<FFI>(*f.w.ctx);
  f.w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  auto panels = std::make_shared<FramingPanels>();
  // Registered before the page is built, because the page asks for its panels without waiting for
  // their tabs to be selected.
  f.w.ctx->registry().put<PeerTabPanels>(QString(), panels);
  auto* page = new PeerTabPage(*f.w.ctx, f.content);
  page->resize(760, 400);
  page->show();
  f.settle();
  // Compares the whole list, so a panel requested twice, or in the other order, fails as well.
  EXPECT_EQ(panels->calls, (std::vector<std::string>{"addressBook", "myGroup"}));
  struct Case {
    PeerTabIndex tab;
    const char* panel;
    QWidget* view;
  };
  // The view pointers are copied into the table here, which works only because the page has
  // already asked for both panels.
  for (const Case& c : {Case{PeerTabIndex::ab, "abPanel", panels->abView},
                        Case{PeerTabIndex::group, "groupPanel", panels->groupView}}) {
    SCOPED_TRACE(c.panel);
    page->handleTabSelection(static_cast<int>(c.tab));
    f.settle();
    auto* panel = page->findChild<QWidget*>(QString::fromLatin1(c.panel));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisibleTo(page));
    // The panel got the tab's own view, and the page still reaches it.
    ASSERT_NE(c.view, nullptr);
    // The view now sits one level deeper, inside the panel, so the page must reach it by its own
    // record and not by its place in the widget tree.
    EXPECT_EQ(c.view, page->currentView());
    EXPECT_EQ(page->currentView()->tab(), c.tab);
    EXPECT_EQ(c.view->parentWidget(), panel);
  }
  page->handleTabSelection(static_cast<int>(PeerTabIndex::recent));
  f.settle();
  // The panel is hidden when its tab is left, not destroyed: the lookup result is used without a
  // null check.
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("abPanel"))->isVisibleTo(page));
  EXPECT_EQ(page->currentView()->tab(), PeerTabIndex::recent);
  delete page;
}

TEST(PeerTabPageActionsTest, WithoutRegisteredPanelsTheTabsShowTheirViewsAlone) {
  ControlsFixture f;
  auto ffi = std::make_shared<FFI>(*f.w.ctx);
  f.w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  auto* page = new PeerTabPage(*f.w.ctx, f.content);
  page->resize(760, 400);
  page->show();
  f.settle();
  // The default panels record their calls too, so the same two requests are expected as with
  // registered ones.
  EXPECT_EQ(peerTabPanels(*f.w.ctx).calls, (std::vector<std::string>{"addressBook", "myGroup"}));
  for (PeerTabIndex tab : {PeerTabIndex::ab, PeerTabIndex::group}) {
    page->handleTabSelection(static_cast<int>(tab));
    f.settle();
    ASSERT_NE(page->currentView(), nullptr);
    EXPECT_EQ(page->currentView()->tab(), tab);
    EXPECT_TRUE(page->currentView()->isVisibleTo(page));
  }
  delete page;
}

// The recent list with peers in each layout, a card's menu and the
// selection bar, each written as a picture under build/screenshots/.
struct CardsFixture : ControlsFixture {
  // The base fixture is complete before this initialiser runs, so w.fake already exists for the
  // opener.
  CardsFixture() : opener(std::make_shared<test::RecordingOpener>(w.fake.get())) {
    w.fake->setHandler("main_get_fav",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson::array(); });
    w.fake->setHandler("main_peer_has_password", [](const FakeJson&) -> bridge::FakeAnswer { return true; });
    w.fake->setHandler("main_get_peer_option", [](const FakeJson&) -> bridge::FakeAnswer { return ""; });
    // Returns the ID unchanged, so the ID in a recorded connection can be compared with the one on
    // the card.
    w.fake->setHandler("main_handle_relay_id",
                       [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    w.ctx->registry().put<SessionOpener>(QString(), opener);
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    w.run();
    page = new PeerTabPage(*w.ctx, content);
    page->setGeometry(0, 0, 800, 500);
    page->show();
    settle();
    Json peers = Json::array();
    // Columns are ID, alias, username and platform. The rows cover a missing alias, an alias
    // containing markup, one too long for a card and a missing username. Tests address them by
    // index, so new peers belong at the end, and the counts of 5 change with them.
    const char* names[][4] = {
        {"123456789", "Office", "anna", "Windows"},
        {"987654321", "", "bob", "Linux"},
        {"555000111", "<b>x</b>", "carol", "Android"},
        {"222333444", "A rather long alias that will not fit on a card", "dan", "Mac OS"},
        {"777888999", "Desk", "", "Windows"}};
    for (const auto& n : names)
      peers.push_back(
          Json{{"id", n[0]}, {"alias", n[1]}, {"username", n[2]}, {"hostname", "host"}, {"platform", n[3]}});
    // 30 tags on the first card: 25 dots, all 30 in its tooltip.
    Json tags = Json::array();
    for (int i = 1; i <= 30; ++i) tags.push_back("t" + std::to_string(i));
    peers[0]["tags"] = tags;
    peers[1]["tags"] = Json::array({"Untagged"});
    // The event carries the peers as a JSON text inside a JSON object, which is why peers is
    // dumped once on its own and then again as part of the whole.
    w.fake->pushStream(
        "start_global_event_stream",
        QString::fromStdString(Json{{"name", "load_recent_peers"},
                                    {"peers", peers.dump()},
                                    {"ids", "123456789,987654321,555000111,222333444,777888999"}}
                                   .dump()));
    settle();
    w.run(1);
  }
  // This body runs before opener, ffi and the base fixture are destroyed, so the page goes while
  // everything it refers to is alive. It deletes whatever page points to at that time, so a test
  // may replace the page if it deletes the old one.
  ~CardsFixture() { delete page; }
  QWidget* viewport() { return page->currentView()->list().viewport(); }
  QPoint moreCentre(int row) { return page->currentView()->moreRect(row).center(); }
  // The result is in viewport coordinates, as the mouse events of these tests are sent to the
  // viewport and not to the list.
  QPoint cardCentre(int row) {
    auto& list = page->currentView()->list();
    return list.visualRect(page->currentView()->cards().index(row)).center();
  }
  void shoot(const char* name) {
    // Saving an image does not create missing directories.
    QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
    const QImage image = host->grab().toImage();
    // Holds at a device pixel ratio of 1; on a scaled display the grabbed image is larger than the
    // widget.
    EXPECT_EQ(image.size(), host->size());
    EXPECT_TRUE(image.save(QStringLiteral(FRAME_SCREENSHOT_DIR "/") + QString::fromLatin1(name), "PNG"));
  }
  std::shared_ptr<test::RecordingOpener> opener;
  std::shared_ptr<FFI> ffi;
  PeerTabPage* page = nullptr;
};

TEST(PeerCardGesturesTest, MoreOpensTheMenuAtThePointerAndClicksSelectInSelectionMode) {
  CardsFixture f;
  ASSERT_NE(f.page->currentView(), nullptr);
  ASSERT_EQ(f.page->currentView()->cards().rowCount(), 5);
  // The card's tooltip is its tags alone: all 30, not only the 25 dots.
  QTextDocument tip;
  // The tooltip is HTML. Passing it through a document leaves the plain text a user would read, so
  // the check does not depend on its markup.
  tip.setHtml(f.page->currentView()->cards().index(0).data(Qt::ToolTipRole).toString());
  EXPECT_EQ(tip.toPlainText(),
            QStringLiteral("Tags: t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t16, "
                           "t17, t18, t19, t20, t21, t22, t23, t24, t25, t26, t27, t28, t29, t30"));
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    peerCardUiType(*f.w.ctx).set(type);
    f.settle();
    f.shoot(type == PeerUiType::grid   ? "peer_cards_grid.png"
            : type == PeerUiType::tile ? "peer_cards_tile.png"
                                       : "peer_cards_list.png");
  }
  // The last layout of the loop was the list. The picture of the menu and the clicks that follow
  // use the grid.
  peerCardUiType(*f.w.ctx).set(PeerUiType::grid);
  f.settle();

  // A secondary click on the card itself does nothing.
  QTest::mouseClick(f.viewport(), Qt::RightButton, {}, f.cardCentre(1));
  f.settle();
  EXPECT_EQ(f.host->findChild<QWidget*>(QStringLiteral("popupMenu")), nullptr);

  // A right press and release on "more": the menu at the pointer.
  const QPoint at = f.moreCentre(1);
  QTest::mousePress(f.viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(f.viewport(), Qt::RightButton, {}, at);
  f.settle();
  auto* menu = f.host->findChild<QWidget*>(QStringLiteral("popupMenu"));
  ASSERT_NE(menu, nullptr);
  const QPoint global = f.viewport()->mapToGlobal(at);
  // The allowance of 40 is the horizontal and vertical distance added together, so the menu may be
  // shifted a little from the pointer.
  EXPECT_LE((menu->mapToGlobal(QPoint(0, 0)) - global).manhattanLength(), 40);
  f.shoot("peer_card_menu.png");
  QStringList labels;
  for (auto* l : menu->findChildren<QLabel*>(QStringLiteral("peerMenuLabel"))) labels << l->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Forget Password")));
  EXPECT_TRUE(labels.contains(QStringLiteral("Delete")));
  auto* backdrop = f.host->findChild<QWidget*>(QStringLiteral("menuBackdrop"));
  ASSERT_NE(backdrop, nullptr);
  // The point lies near the bottom right corner of the 800 by 500 host, away from the menu, so the
  // press counts as one outside it.
  QTest::mousePress(backdrop, Qt::LeftButton, {}, QPoint(790, 490));
  f.settle();

  // Fatal on purpose: a menu still open would take the double click that follows, and the later
  // failures would mislead.
  ASSERT_EQ(f.host->findChild<QWidget*>(QStringLiteral("popupMenu")), nullptr);
  // A double click connects outside selection mode.
  QTest::mouseDClick(f.viewport(), Qt::LeftButton, {}, f.cardCentre(0));
  f.settle();
  // A double click also contains ordinary clicks, so the exact count shows that these opened
  // nothing themselves.
  ASSERT_EQ(f.opener->opened.size(), 1u);
  EXPECT_NE(f.opener->opened[0].argument.find("\"123456789\""), std::string::npos);

  // Selection mode: a click selects; the bar counts; no connection.
  auto& model = f.ffi->peerTabModel;
  model.setMultiSelectionMode(true);
  f.settle();
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.cardCentre(1));
  QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, f.cardCentre(3));
  f.settle();
  // Rows 1 and 3 of the fixture's table, so both clicks add to the selection instead of the second
  // replacing the first.
  EXPECT_TRUE(model.isPeerSelected(QStringLiteral("987654321")));
  EXPECT_TRUE(model.isPeerSelected(QStringLiteral("222333444")));
  model.setShiftDown(true);
  f.settle();
  f.shoot("peer_selection_bar.png");
  model.setShiftDown(false);
  // The second click of a double click toggles again.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, f.cardCentre(1), f.viewport()->mapToGlobal(f.cardCentre(1)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // Only the double-click event is sent. QTest::mouseDClick would send a plain click first, which
  // toggles the card too, and the two toggles would cancel out.
  QApplication::sendEvent(f.viewport(), &dbl);
  f.settle();
  EXPECT_FALSE(model.isPeerSelected(QStringLiteral("987654321")));
  // Still the one connection from before selection mode.
  EXPECT_EQ(f.opener->opened.size(), 1u);

  // A press held still for 500 ms selects once; its release adds no click.
  QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.cardCentre(4));
  // One millisecond short of the hold time, so together with the next step this pins the limit to
  // exactly 500 ms.
  f.w.run(499);
  EXPECT_FALSE(model.isPeerSelected(QStringLiteral("777888999")));
  f.w.run(1);
  EXPECT_TRUE(model.isPeerSelected(QStringLiteral("777888999")));
  QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, f.cardCentre(4));
  f.settle();
  // Had the release counted as a click, it would have toggled the card off again.
  EXPECT_TRUE(model.isPeerSelected(QStringLiteral("777888999")));
}

// Whether `image` holds a pixel within 12 of `colour` in each channel
// inside `area`.
bool holdsColour(const QImage& image, const QRect& area, const QColor& colour) {
  // bottom() and right() are the last pixels inside a QRect, hence the inclusive comparisons. An
  // empty area gives false. The area must lie within the image, since pixelColor() has no valid
  // colour to give outside it.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      // Alpha is not compared, so a match says nothing about how opaque the pixel is.
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) <= 12 && std::abs(c.green() - colour.green()) <= 12 &&
          std::abs(c.blue() - colour.blue()) <= 12)
        return true;
    }
  return false;
}

// The colour behind a card's platform: the peer's ID and platform hashed,
// half transparent; the same on every tab, another with another platform.
TEST(PeerCardTest, ThePlatformBackgroundIsThePeersOwnColour) {
  Peer peer;
  peer.id = QStringLiteral("123456789");
  peer.platform = QStringLiteral("Windows");
  const QColor colour = cardPlatformColour(peer);
  EXPECT_EQ(colour, str2color(QStringLiteral("123456789Windows"), 127));
  EXPECT_EQ(colour.alpha(), 127);
  for (PeerTabIndex tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::ab}) {
    PeerCardsModel model(tab);
    // The model gets a copy of its own, so the equal colour comes from the peer's data and not
    // from a shared object.
    model.setPeers({std::make_shared<Peer>(peer)});
    EXPECT_EQ(model.index(0).data(PeerCardsModel::platformColourRole).value<QColor>(), colour);
  }
  // ID and platform are changed one at a time, each starting from the original, to show that both
  // take part in the colour.
  Peer other = peer;
  other.platform = QStringLiteral("Linux");
  EXPECT_NE(cardPlatformColour(other), colour);
  other = peer;
  other.id = QStringLiteral("987654321");
  EXPECT_NE(cardPlatformColour(other), colour);
}

// Each layout paints the platform picture (Windows blue, Android green) on
// the peer's colour laid over the card.
TEST(PeerCardTest, CardsPaintThePlatformPictureOnThePeersColour) {
  CardsFixture f;
  auto& view = *f.page->currentView();
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    SCOPED_TRACE(static_cast<int>(type));
    peerCardUiType(*f.w.ctx).set(type);
    f.settle();
    // Grabs the viewport, so that image positions match the rectangles visualRect() returns.
    const QImage image = view.list().viewport()->grab().toImage();
    struct Case {
      int row;
      QColor picture;
    };
    // Row 0 is a Windows peer and row 2 an Android one in the fixture's table.
    for (const Case& c : {Case{0, QColor(0x00, 0x78, 0xD4)}, Case{2, QColor(0x3D, 0xDC, 0x84)}}) {
      // The inset of 6 keeps the samples off the card's outer edge and the gap between cards.
      const QRect card = view.list().visualRect(view.cards().index(c.row)).adjusted(6, 6, -6, -6);
      // The platform's place: the grid's head above the bottom bar, else
      // the square at the row's left.
      const QRect place = type == PeerUiType::grid ? QRect(card.left(), card.top(), card.width(), card.height() - 40)
                                                   : QRect(card.left(), card.top(), card.height(), card.height());
      EXPECT_TRUE(holdsColour(image, place, c.picture)) << c.row;
      // A corner of the place, clear of the picture and the key: the peer's
      // colour over the card's base.
      const QColor base = view.list().palette().color(QPalette::Base);
      const QColor peer = view.cards().index(c.row).data(PeerCardsModel::platformColourRole).value<QColor>();
      const double a = peer.alphaF();
      // Ordinary source-over blending, done per channel. With alpha 127 the weight a is about
      // 0.498, so a channel of 0 over a base of 255 gives 128.
      const QColor blended(qRound(peer.red() * a + base.red() * (1 - a)),
                           qRound(peer.green() * a + base.green() * (1 - a)),
                           qRound(peer.blue() * a + base.blue() * (1 - a)));
      const QPoint corner = place.bottomLeft() + QPoint(3, -3);
      // A rectangle of one pixel, so this tests that very point, with the helper's tolerance
      // absorbing rounding.
      EXPECT_TRUE(holdsColour(image, QRect(corner, QSize(1, 1)), blended))
          << c.row << " " << image.pixelColor(corner).name().toStdString() << " "
          << blended.name().toStdString();
    }
  }
}

// The address-book and device-group glyphs are our own pictures, found by
// font and code point; the tab bar shows one icon per tab, the current one
// in the selected colour.
TEST(PeerTabIconsTest, GlyphPicturesByCodePointAndOneIconPerTab) {
  struct Case {
    const char* family;
    char32_t codePoint;
    const char* asset;
  };
  // The last three rows show that family and code point must both match: each known code point
  // under the wrong family yields no asset.
  const Case cases[] = {
      {"AddressBook", 0xE602, "assets/address_book.svg"},
      {"DeviceGroup", 0xE748, "assets/device_group.svg"},
      {"AddressBook", 0xE748, ""},
      {"DeviceGroup", 0xE602, ""},
      {"Other", 0xE602, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(iconFontGlyphAsset(QString::fromLatin1(c.family), c.codePoint), QString::fromLatin1(c.asset));
    const QPixmap icon = iconFontGlyph(QString::fromLatin1(c.family), c.codePoint, 18, Qt::red);
    // An unknown glyph gives a null pixmap rather than a placeholder, and a known one must give a
    // real picture.
    EXPECT_EQ(icon.isNull(), *c.asset == 0);
    if (!icon.isNull()) {
      // Red is the colour asked for, so finding it shows that the picture is tinted and not drawn
      // in its file's own colours.
      EXPECT_TRUE(holdsColour(icon.toImage(), icon.toImage().rect(), Qt::red));
    }
  }

  CardsFixture f;
  auto& bar = f.page->tabBar();
  ASSERT_EQ(bar.count(), 5);
  const int current = bar.currentIndex();
  for (int i = 0; i < bar.count(); ++i) {
    SCOPED_TRACE(i);
    // The tabs carry icons only; a text would take up room beside them.
    EXPECT_TRUE(bar.tabText(i).isEmpty());
    ASSERT_FALSE(bar.tabIcon(i).isNull());
    const QImage image = bar.tabIcon(i).pixmap(18, 18).toImage();
    const QColor selected = tabbarTheme(*f.w.ctx).selectedIconColor;
    const QColor unselected = tabbarTheme(*f.w.ctx).unSelectedIconColor;
    EXPECT_TRUE(holdsColour(image, image.rect(), i == current ? selected : unselected));
  }
  f.shoot("peer_tab_icons.png");
}

TEST(PeerCardGesturesTest, VisibleTabsMenuStaysOpenAndIsInertWhenFixed) {
  for (bool fixedOption : {false, true}) {
    SCOPED_TRACE(fixedOption);
    // A new fixture for each round, so the tab hidden in the first does not carry over to the
    // second.
    CardsFixture f;
    if (fixedOption) {
      // Read once by the page: make a new one under the fixed option.
      f.fixed.insert("peer-tab-visible");
      delete f.page;
      // Stored in f.page so that the fixture's helpers use the new page and its destructor deletes
      // it.
      f.page = new PeerTabPage(*f.w.ctx, f.content);
      f.page->setGeometry(0, 0, 800, 500);
      f.page->show();
      f.settle();
    }
    auto& bar = f.page->tabBar();
    const int before = bar.count();
    QTest::mousePress(&bar, Qt::RightButton, {}, QPoint(20, 10));
    f.settle();
    auto rows = f.host->findChildren<QWidget*>(QStringLiteral("menuEntrySwitch"));
    ASSERT_EQ(rows.size(), 5);
    // All five tabs start visible, so each box is checked in both rounds; only whether it can be
    // changed differs.
    for (auto* box : f.host->findChildren<QCheckBox*>(QStringLiteral("menuEntrySwitchBox"))) {
      EXPECT_TRUE(box->isChecked());
      EXPECT_EQ(box->isEnabled(), !fixedOption);
    }
    // Clicks the row near its left edge and not the box itself, so the row has to pass the click
    // on.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(10, 5));
    f.settle();
    // The menu stays; the tab goes unless the option is fixed.
    EXPECT_EQ(f.host->findChildren<QWidget*>(QStringLiteral("menuEntrySwitch")).size(), 5);
    EXPECT_EQ(bar.count(), fixedOption ? before : before - 1);
    if (!fixedOption) f.shoot("peer_visible_tabs_menu.png");
  }
}

TEST(PeerCardGesturesTest, OpenSearchBarFiltersTheCards) {
  CardsFixture f;
  auto* search = f.page->findChild<PeerSearchBar*>(QStringLiteral("peerSearchBar"));
  ASSERT_NE(search, nullptr);
  search->setExpanded(true);
  f.settle();
  QTest::keyClicks(&search->field(), QStringLiteral("desk"));
  f.settle();
  // Only the alias "Desk" in the last row matches the typed "desk", which also shows that case is
  // ignored.
  EXPECT_EQ(f.page->currentView()->cards().rowCount(), 1);
  f.shoot("peer_search_open.png");
}

}  // namespace
}  // namespace ui
