// The peer list controls: the tag dots, the turning refresh button on
// virtual time, the search bar, the view-type and sort menus, and the
// right-hand actions of the peer tab page by tab.
#include "ui/windows/peer_controls.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <set>

#include "ui/models/ffi.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/windows/peer_tab_page.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

TEST(TagPainterTest, DotsRunRightToLeftWithTheFirstTagAFullDiscAndGapsOfOne) {
  const QColor a(255, 0, 0);
  const QColor b(0, 0, 255);
  TagPainter painter({a, b}, 4);
  QImage image(40, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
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

struct ControlsFixture {
  ControlsFixture() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_is_option_fixed", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(fixed.count(a["key"].get<std::string>()) > 0);
    });
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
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
    QApplication::setActiveWindow(host.get());
  }
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  void settle() {
    w.run();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.run();
  }
  test::WindowFixture w;
  std::set<std::string> fixed;
  std::map<std::string, std::string> local;
  std::unique_ptr<OverlayHost> host;
  QWidget* content = nullptr;
};

TEST(RefreshWidgetTest, OneTurnPerTapAndPerTwoHundredMillisecondsWhileLoading) {
  ControlsFixture f;
  Observable<bool> loading{false};
  int pressed = 0;
  RefreshWidget refresh(*f.w.ctx, [&pressed] { ++pressed; }, loading, f.content);
  refresh.show();
  QTest::mouseClick(&refresh, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(refresh.turns(), 1);
  EXPECT_TRUE(refresh.turning());
  f.w.run(RefreshWidget::kTurnMs);
  EXPECT_EQ(refresh.turns(), 1);
  EXPECT_FALSE(refresh.turning());

  // While loading: a turn at once, then one every 200 ms.
  loading.set(true);
  EXPECT_EQ(refresh.turns(), 2);
  f.w.run(2 * RefreshWidget::kTurnMs);
  EXPECT_EQ(refresh.turns(), 4);
  // The load ends mid-turn: that turn finishes, no other starts.
  f.w.run(50);
  loading.set(false);
  EXPECT_TRUE(refresh.turning());
  f.w.run(RefreshWidget::kTurnMs);
  EXPECT_EQ(refresh.turns(), 4);
  EXPECT_FALSE(refresh.turning());
}

TEST(PeerSearchBarTest, FieldFiltersAsTypedAndCloseClearsTheSearch) {
  ControlsFixture f;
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
  QTest::keyClicks(&bar->field(), QStringLiteral("12"));
  EXPECT_EQ(peerSearchText(*f.w.ctx).get(), QStringLiteral("12"));
  // Unfocused: the hint is back and the text selected again.
  bar->field().clearFocus();
  f.settle();
  EXPECT_EQ(bar->field().placeholderText(), QStringLiteral("Search ID"));
  EXPECT_EQ(bar->field().selectedText(), QStringLiteral("12"));

  bar->findChild<QToolButton*>(QStringLiteral("searchClose"))->click();
  f.settle();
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
  EXPECT_TRUE(f.find<QRadioButton>("viewGrid")->isChecked());
  EXPECT_EQ(tile->toolTip(), QStringLiteral("Small tiles"));
  tile->click();
  f.settle();
  EXPECT_EQ(peerCardUiType(*f.w.ctx).get(), PeerUiType::tile);
  EXPECT_EQ(f.w.localUi["peer-card-ui-type"], "1");
  EXPECT_EQ(f.find<QRadioButton>("viewTile"), nullptr);  // closed

  f.fixed.insert("peer-card-ui-type");
  view->openMenu(QPoint(100, 100));
  f.settle();
  EXPECT_TRUE(f.find<QRadioButton>("viewTile")->isChecked());
  EXPECT_FALSE(f.find<QRadioButton>("viewList")->isEnabled());
}

TEST(PeerSortDropdownTest, UnknownStoredKeyBecomesRemoteIdAndTheMenuStaysOpen) {
  ControlsFixture f;
  f.w.localUi["peer-sorting"] = "bogus";
  auto* sort = new PeerSortDropdown(*f.w.ctx, f.content);
  sort->show();
  f.settle();
  EXPECT_EQ(peerSort(*f.w.ctx).get(), QStringLiteral("Remote ID"));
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
  ASSERT_NE(f.find<QRadioButton>("sortUsername"), nullptr);  // still open
  EXPECT_TRUE(f.find<QRadioButton>("sortUsername")->isChecked());
}

TEST(PeerTabPageActionsTest, RightHandActionsByTabAndToggleTags) {
  ControlsFixture f;
  auto ffi = std::make_shared<FFI>(*f.w.ctx);
  f.w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  f.local["hideAbTagsPanel"] = "Y";
  auto* page = new PeerTabPage(*f.w.ctx, f.content);
  page->resize(760, 400);
  page->show();
  f.settle();
  const auto shown = [page](const char* name) {
    auto* w = page->findChild<QWidget*>(QString::fromLatin1(name));
    return w != nullptr && w->isVisibleTo(page);
  };
  struct Case {
    PeerTabIndex tab;
    bool abRefresh, groupRefresh, sort, toggleTags;
  };
  for (const Case& c : {Case{PeerTabIndex::recent, false, false, false, false},
                        Case{PeerTabIndex::fav, false, false, true, false},
                        Case{PeerTabIndex::ab, true, false, true, true},
                        Case{PeerTabIndex::group, false, true, true, false}}) {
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

}  // namespace
}  // namespace ui
