// The home page and the connection page on the offscreen platform, over the
// fake core, a recording session opener and the fake window services.
#include "ui/windows/home_page.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include "bridge/platform_ffi.hpp"
#include "harness.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/connect_suggestions.hpp"
#include "ui/models/connection_status.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/home_page_model.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/user_model.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/my_group.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/windows/connection_page.hpp"
#include "ui/windows/peer_tab_page.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/windows/recording_opener.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_test_fixture.hpp"

#include <cmath>
#include <map>
#include <set>

namespace ui {
namespace {

using bridge::FakeJson;
using Answers = std::map<std::string, FakeJson>;

struct HomeFixture {
  explicit HomeFixture(Answers answers = {}) : opener(std::make_shared<test::RecordingOpener>(w.fake.get())) {
    std::map<std::string, FakeJson> values{
        {"main_get_my_id", "123456789"},        {"main_get_connect_status", R"({"status_num":1})"},
        {"main_is_can_screen_recording", true}, {"main_is_process_trusted", true},
        {"main_is_can_input_monitoring", true}, {"main_is_installed_daemon", true},
        {"main_get_last_remote_id", ""}};
    for (auto& [k, v] : answers) values[k] = v;
    for (const auto& [name, value] : values) {
      const FakeJson answer = value;
      w.fake->setHandler(name, [answer](const FakeJson&) -> bridge::FakeAnswer { return answer; });
    }
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_handle_relay_id",
                       [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    w.ctx->registry().put<SessionOpener>(QString(), opener);
  }
  ~HomeFixture() { delete page; }
  DesktopHomePage& show() {
    page = new DesktopHomePage(*w.ctx);
    page->resize(900, 600);
    page->show();
    w.run();
    return *page;
  }
  template <class T>
  T* child(const char* name) {
    return page->findChild<T*>(QString::fromLatin1(name));
  }
  // A picture of the page under build/screenshots/ (never committed).
  void shoot(const char* name) {
    QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
    const QImage image = page->grab().toImage();
    EXPECT_GT(image.width(), 0);
    image.save(QStringLiteral(FRAME_SCREENSHOT_DIR "/") + QString::fromLatin1(name), "PNG");
  }
  test::WindowFixture w;
  std::shared_ptr<test::RecordingOpener> opener;
  std::shared_ptr<FFI> ffi;
  DesktopHomePage* page = nullptr;
};

TEST(HomePageTest, TypingGroupsTheIdAndEnterOrConnectOpensARemoteDesktop) {
  HomeFixture f;
  f.show();
  auto* field = f.child<QLineEdit>("idField");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("123456789"));
  EXPECT_EQ(field->text(), QStringLiteral("123 456 789"));
  QTest::keyClick(field, Qt::Key_Return);
  f.w.run();
  ASSERT_EQ(f.opener->opened.size(), 1u);
  EXPECT_EQ(f.opener->opened[0].kind, "remote");
  EXPECT_EQ(f.opener->opened[0].argument,
            R"({"type":1,"id":"123456789","password":null,"forceRelay":false})");

  auto* connect = f.child<QPushButton>("connectButton");
  ASSERT_NE(connect, nullptr);
  connect->click();
  f.w.run();
  ASSERT_EQ(f.opener->opened.size(), 2u);
  EXPECT_EQ(f.opener->opened[1].kind, "remote");

  // "Transfer file" of the more menu.
  f.page->connectionPage()->onConnect(true);
  f.w.run();
  ASSERT_EQ(f.opener->opened.size(), 3u);
  EXPECT_EQ(f.opener->opened[2].kind, "file");

  // An empty field connects to nothing.
  field->clear();
  f.page->connectionPage()->idController().setText(QString());
  connect->click();
  f.w.run();
  EXPECT_EQ(f.opener->opened.size(), 3u);
}

// The title's help icon shows "id_input_tip" after 300 ms of hovering.
TEST(HomePageTest, TheTitleHelpIconShowsItsTipAfter300Ms) {
  HomeFixture f;
  f.show();
  auto* help = f.child<QWidget>("titleHelp");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->size(), QSize(16, 16));
  QHoverEvent enter(QEvent::HoverEnter, QPointF(8, 8), help->mapToGlobal(QPointF(8, 8)), QPointF(-1, -1));
  QApplication::sendEvent(help, &enter);
  f.w.run(299);
  EXPECT_FALSE(QToolTip::text().contains(QStringLiteral("id_input_tip")));
  f.w.run(1);
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("id_input_tip"))) << QToolTip::text().toStdString();
  QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(8, 8));
  QApplication::sendEvent(help, &leave);
}

// The title keeps its large size while it fits, shrinks with the width to
// the largest size that fits, and stops at 12.
TEST(HomePageTest, TheTitleShrinksWithTheWidthDownToTwelve) {
  QFont font;
  font.setPointSize(18);
  font.setBold(true);
  const QString text = QStringLiteral("Control Remote Desktop");
  auto advanceAt = [&](int size) {
    QFont f = font;
    f.setPointSize(size);
    return static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(text)));
  };
  struct Case {
    const char* name;
    int width;
    int size;
  };
  const Case cases[] = {
      {"room to spare", advanceAt(18) + 50, 18},
      {"exactly the large size", advanceAt(18), 18},
      {"one pixel short", advanceAt(18) - 1, 17},
      {"room for 15", advanceAt(15), 15},
      {"exactly 12", advanceAt(12), 12},
      {"narrower than 12", advanceAt(12) / 2, 12},
      {"no width", 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fittedTitlePointSize(font, text, c.width), c.size);
  }

  HomeFixture f;
  f.show();
  auto* title = f.child<FittedTitle>("connectionTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), text);
  EXPECT_EQ(title->shownPointSize(), 18);
  // The card narrows with its pane; the title gives way before the row.
  auto* card = f.child<QWidget>("remoteIdCard");
  ASSERT_NE(card, nullptr);
  card->setFixedWidth(advanceAt(15) + 44 + 6 + 16);
  QApplication::sendPostedEvents();
  f.w.run();
  EXPECT_LT(title->shownPointSize(), 18);
  EXPECT_GE(title->shownPointSize(), 14);
  f.shoot("home_title_narrow.png");
  card->setFixedWidth(120);
  QApplication::sendPostedEvents();
  f.w.run();
  EXPECT_EQ(title->shownPointSize(), 12);
}

// A suggestion tile shows the platform picture on the peer's colour, the
// user name alone without a host, and its tags as dots and as the tile's
// only tooltip.
TEST(HomePageTest, SuggestionTilesShowThePlatformAndTheirTags) {
  HomeFixture f;
  f.show();
  ConnectionPage& connection = *f.page->connectionPage();
  auto tagged = std::make_shared<Peer>();
  tagged->id = QStringLiteral("123456789");
  tagged->platform = QStringLiteral("Windows");
  tagged->username = QStringLiteral("anna");
  tagged->tags = {QStringLiteral("<b>x</b>"), QStringLiteral("Untagged")};
  auto plain = std::make_shared<Peer>();
  plain->id = QStringLiteral("555");
  plain->platform = QStringLiteral("Android");
  plain->hostname = QStringLiteral("lab");
  connection.suggestions().setPeers({tagged, plain});
  QListView& list = connection.suggestionList();
  list.setGeometry(0, 0, 320, 120);
  list.show();
  QApplication::sendPostedEvents();
  const QImage image = list.viewport()->grab().toImage();
  const QRect first = list.visualRect(connection.suggestions().index(0));
  const QRect square(first.left() + 4, first.top() + 4, first.height() - 8, first.height() - 8);
  bool blue = false;
  for (int y = square.top(); y <= square.bottom() && !blue; ++y)
    for (int x = square.left(); x <= square.right() && !blue; ++x) blue = image.pixelColor(x, y) == QColor(0x00, 0x78, 0xD4);
  EXPECT_TRUE(blue);
  // "Untagged", the second tag, is the rightmost dot.
  EXPECT_EQ(image.pixelColor(first.right() + 1 - 10 - 4, first.top() + 2 + 3), QColor::fromRgba(0xFFD71920));

  // The untagged tile has no tooltip; the tagged one lists its tags.
  const QPoint second = list.visualRect(connection.suggestions().index(1)).center();
  QHelpEvent onPlain(QEvent::ToolTip, second, list.viewport()->mapToGlobal(second));
  QApplication::sendEvent(list.viewport(), &onPlain);
  EXPECT_TRUE(QToolTip::text().isEmpty()) << QToolTip::text().toStdString();
  QHelpEvent onTagged(QEvent::ToolTip, first.center(), list.viewport()->mapToGlobal(first.center()));
  QApplication::sendEvent(list.viewport(), &onTagged);
  QTextDocument shown;
  shown.setHtml(QToolTip::text());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("Tags: <b>x</b>, Untagged"));
  list.hide();
}

TEST(HomePageTest, TheConnectActionAndTheLastRemoteIdFillTheField) {
  HomeFixture f(Answers{{"main_get_last_remote_id", "987654321"}});
  f.show();
  auto* field = f.child<QLineEdit>("idField");
  ASSERT_NE(field, nullptr);
  // A new page shows the last ID connected to.
  EXPECT_EQ(field->text(), QStringLiteral("987 654 321"));
  // Both controllers are in the registry, where the connect action finds them.
  ASSERT_NE(f.w.ctx->registry().tryFind<IDTextEditingController>(QString()), nullptr);
  ASSERT_NE(f.w.ctx->registry().tryFind<TextFieldModel>(QString()), nullptr);
  connect(*f.w.ctx, *f.opener, QStringLiteral("111222333"), {}).then([](bridge::Outcome<void>) {});
  f.w.run();
  EXPECT_EQ(field->text(), QStringLiteral("111 222 333"));
  // Gone with the page.
  delete f.page;
  f.page = nullptr;
  EXPECT_EQ(f.w.ctx->registry().tryFind<IDTextEditingController>(QString()), nullptr);
  EXPECT_EQ(f.w.ctx->registry().tryFind<TextFieldModel>(QString()), nullptr);
  EXPECT_EQ(f.w.ctx->registry().tryFind<Observable<bool>>(QStringLiteral("stop-service")), nullptr);
}

TEST(HomePageTest, FocusLoadsTheSuggestionsOnceAndTheHintShowsOnlyUnfocused) {
  HomeFixture f;
  f.show();
  auto* field = f.child<QLineEdit>("idField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Enter Remote ID"));
  f.page->activateWindow();
  field->setFocus();
  QApplication::processEvents();
  f.w.run();
  EXPECT_TRUE(field->placeholderText().isEmpty());
  auto& loader = f.page->connectionPage()->loader();
  EXPECT_TRUE(loader.isPeersLoading() || loader.isPeersLoaded());
  const auto loads = f.w.fake->countOf("main_load_recent_peers");
  field->clearFocus();
  field->setFocus();
  f.w.run();
  EXPECT_EQ(f.w.fake->countOf("main_load_recent_peers"), loads);
  field->clearFocus();
  QApplication::processEvents();
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Enter Remote ID"));
}

TEST(HomePageTest, StatusIdBoardAndWindowEvents) {
  HomeFixture f;
  f.show();
  // The ID board shows the polled ID; the status view says ready, in green.
  auto* id = f.child<QLineEdit>("deviceId");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->text(), QStringLiteral("123 456 789"));
  auto* status = f.child<OnlineStatusWidget>("onlineStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->findChild<QLabel*>(QStringLiteral("statusText"))->text(), QStringLiteral("Ready"));
  EXPECT_EQ(status->dotColour().rgba(), kStatusReady);
  EXPECT_TRUE(status->findChild<QLabel*>(QStringLiteral("startService"))->isHidden());
  f.shoot("home-offscreen.png");

  // A double click on the ID copies it as shown and says so.
  QTest::mouseDClick(id, Qt::LeftButton);
  auto& clipboard = dynamic_cast<test::FakeClipboard&>(f.w.ctx->clipboard());
  EXPECT_EQ(clipboard.text(), QStringLiteral("123 456 789"));
  auto& toasts = dynamic_cast<test::FakeToastSink&>(f.w.ctx->toasts());
  ASSERT_FALSE(toasts.toasts.isEmpty());
  EXPECT_EQ(toasts.toasts.back(), QStringLiteral("Copied"));

  // Full screen and close.
  StateGlobal& state = stateGlobal(*f.w.ctx);
  f.w.wm.emitEvent(app::WindowEvent::enterFullScreen);
  EXPECT_EQ(state.resizeEdgeSize.get(), 0);
  f.w.wm.emitEvent(app::WindowEvent::leaveFullScreen);
  EXPECT_EQ(state.resizeEdgeSize.get(), 5);
  f.w.wm.maximized = true;
  f.w.wm.emitEvent(app::WindowEvent::enterFullScreen);
  f.w.wm.emitEvent(app::WindowEvent::leaveFullScreen);
  EXPECT_EQ(state.resizeEdgeSize.get(), 0);
  f.w.wm.emitEvent(app::WindowEvent::close);
  f.w.run();
  EXPECT_EQ(f.w.fake->countOf("main_on_main_window_close"), 1u);
}

TEST(HomePageTest, AStoppedServiceShowsOrangeWhateverTheStatus) {
  HomeFixture f(Answers{{"main_get_option", "Y"}, {"main_is_can_input_monitoring", false}});
  f.show();
  auto* status = f.child<OnlineStatusWidget>("onlineStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->findChild<QLabel*>(QStringLiteral("statusText"))->text(),
            QStringLiteral("Service is not running"));
  EXPECT_EQ(status->dotColour().rgba(), kStatusStopped);
  EXPECT_FALSE(status->findChild<QLabel*>(QStringLiteral("startService"))->isHidden());
  // The input-monitoring card, whatever the service does.
  ASSERT_NE(f.page->helpCard(), nullptr);
  EXPECT_EQ(f.page->helpCard()->property("cardText").toString(), QStringLiteral("config_input"));
  f.shoot("home-service-stopped-offscreen.png");
}

TEST(HomePageTest, OutgoingOnlyHasNoIdBoardNorStatusView) {
  HomeFixture f(Answers{{"is_outgoing_only", true}});
  f.show();
  EXPECT_EQ(f.child<QWidget>("idBoard"), nullptr);
  EXPECT_EQ(f.child<QWidget>("onlineStatus"), nullptr);
  EXPECT_NE(f.child<QLineEdit>("idField"), nullptr);
  f.shoot("home-outgoing-only-offscreen.png");

  // The gear opens the settings page at its first tab, and nothing while
  // the page lists none.
  auto* gear = f.child<QToolButton>("settingsGear");
  ASSERT_NE(gear, nullptr);
  gear->click();
  EXPECT_TRUE(desktopSettingPage(*f.w.ctx).calls.empty());
  struct TwoTabs final : DesktopSettingPage {
    QStringList tabKeys() const override { return {QStringLiteral("General"), QStringLiteral("Security")}; }
  };
  auto settings = std::make_shared<TwoTabs>();
  f.w.ctx->registry().put<DesktopSettingPage>(QString(), settings);
  gear->click();
  EXPECT_EQ(settings->calls, std::vector<std::string>{"switch2page General"});
}

TEST(HomePageTest, IncomingOnlyShowsTheLeftPaneAndFitsTheWindow) {
  HomeFixture f(Answers{{"is_incoming_only", true}});
  f.show();
  EXPECT_EQ(f.page->connectionPage(), nullptr);
  EXPECT_NE(f.child<OnlineStatusWidget>("onlineStatus"), nullptr);
  EXPECT_NE(f.child<QPushButton>("quitButton"), nullptr);
  f.shoot("home-incoming-only-offscreen.png");
  f.w.run(400);
  const auto resizes = [&] { return f.w.wm.ops.filter(QStringLiteral("setSize")).size(); };
  EXPECT_EQ(resizes(), 1);
  // The window takes the left pane's size plus (2, 38).
  const QSizeF pane = incomingOnlyHomeSize(*f.w.ctx);
  EXPECT_EQ(f.w.wm.size(), QSizeF(pane.width() + 2, pane.height() + 38));
  // The same size again: no new resize.
  f.page->updateWindowSize();
  EXPECT_EQ(resizes(), 1);
}

TEST(HomePageTest, TheRemoteBlockMasksWhileTheRemoteMouseMoves) {
  HomeFixture f;
  f.show();
  RemoteBlock& block = f.page->remoteBlock();
  block.block()->set(true);
  EXPECT_TRUE(block.maskShown());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&block, &leave);
  EXPECT_FALSE(block.block()->get());
  EXPECT_FALSE(block.maskShown());
}

// The peer tab page over the window-global tab model.
struct TabsFixture {
  TabsFixture() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_is_option_fixed", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(fixed.count(a["key"].get<std::string>()) > 0);
    });
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    w.run();
  }
  ~TabsFixture() { delete page; }
  PeerTabPage& show() {
    page = new PeerTabPage(*w.ctx);
    page->resize(700, 400);
    page->show();
    w.run();
    return *page;
  }
  QStringList barTexts() const {
    QStringList out;
    for (int i = 0; i < page->tabBar().count(); ++i) out.push_back(page->tabBar().accessibleTabName(i));
    return out;
  }
  void push(const Json& event) {
    w.fake->pushStream("start_global_event_stream", QString::fromStdString(event.dump()));
    w.run();
  }
  test::WindowFixture w;
  std::set<std::string> fixed;
  std::shared_ptr<FFI> ffi;
  PeerTabPage* page = nullptr;
};

TEST(PeerTabPageTest, TheBarFollowsTheModelAndADragReordersAndStores) {
  TabsFixture f;
  f.show();
  PeerTabModel& model = f.ffi->peerTabModel;
  std::vector<QString> expected;
  for (int tab : model.visibleEnabledOrderedIndexs()) expected.push_back(model.tabTooltip(tab));
  EXPECT_EQ(f.barTexts(), QStringList(expected.begin(), expected.end()));
  ASSERT_GE(f.page->tabBar().count(), 3);
  // Qt's move of the first tab behind the third: the model counts the
  // dragged tab in its old place.
  const auto before = model.visibleEnabledOrderedIndexs();
  f.page->tabBar().moveTab(0, 2);
  f.w.run();
  const auto after = model.visibleEnabledOrderedIndexs();
  EXPECT_EQ(after[2], before[0]);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_FALSE(f.w.localUi["peer-tab-order"].empty());

  // A tap selects and stores the tab.
  const int lanAt = static_cast<int>(std::find(after.begin(), after.end(), 2) - after.begin());
  Q_EMIT f.page->tabBar().tabBarClicked(lanAt);
  f.w.run();
  EXPECT_EQ(model.currentTab(), 2);
  EXPECT_EQ(f.w.localUi["peer-tab-index"], "2");
}

TEST(PeerTabPageTest, AFixedTabIndexMakesTapsInert) {
  TabsFixture f;
  f.fixed.insert("peer-tab-index");
  f.show();
  PeerTabModel& model = f.ffi->peerTabModel;
  const int current = model.currentTab();
  const auto tabs = model.visibleEnabledOrderedIndexs();
  const int other = tabs[0] == current ? 1 : 0;
  Q_EMIT f.page->tabBar().tabBarClicked(other);
  f.w.run();
  EXPECT_EQ(model.currentTab(), current);
  EXPECT_TRUE(f.w.localUi["peer-tab-index"].empty());
}

TEST(PeerTabPageTest, CardsAreGridCellsOfPlainTextAndAnEmptyFavouritesListIsSad) {
  TabsFixture f;
  f.show();
  f.page->handleTabSelection(1);
  f.w.run();
  PeersListView* fav = f.page->currentView();
  ASSERT_NE(fav, nullptr);
  auto* tip = fav->findChild<QLabel*>(QStringLiteral("emptyTip"));
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isVisibleTo(f.page));
  EXPECT_TRUE(tip->text().endsWith(QStringLiteral("empty_favorite_tip")));
  EXPECT_TRUE(tip->text().startsWith(QStringLiteral("\u2639")));

  f.page->handleTabSelection(0);
  f.w.run();
  PeersListView* recent = f.page->currentView();
  ASSERT_NE(recent, nullptr);
  QAbstractItemModelTester tester(&recent->cards(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  const Json peers = Json::array({Json{{"id", "123456789"},
                                       {"alias", "<b>x</b>"},
                                       {"username", "u"},
                                       {"hostname", "h"},
                                       {"platform", "Windows"},
                                       {"tags", Json::array({"<b>x</b>", "a&b"})}},
                                  Json{{"id", "555"}, {"username", "bob"}, {"platform", "Android"}}});
  f.push(Json{{"name", "load_recent_peers"}, {"peers", peers.dump()}, {"ids", "123456789,555"}});
  ASSERT_EQ(recent->cards().rowCount(), 2);
  const QModelIndex first = recent->cards().index(0);
  EXPECT_EQ(first.data(PeerCardsModel::titleRole).toString(), QStringLiteral("<b>x</b>"));
  // The tooltip names the tags alone, shown as written.
  QTextDocument shown;
  shown.setHtml(first.data(Qt::ToolTipRole).toString());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("Tags: <b>x</b>, a&b"));
  EXPECT_TRUE(recent->cards().index(1).data(Qt::ToolTipRole).toString().isEmpty());
  // A user name without "@" when the host is empty; the ID grouped as a title.
  const QModelIndex second = recent->cards().index(1);
  EXPECT_EQ(second.data(PeerCardsModel::lineRole).toString(), QStringLiteral("bob"));
  EXPECT_EQ(second.data(PeerCardsModel::titleRole).toString(), QStringLiteral("555"));
  EXPECT_EQ(recent->list().gridSize(), QSize(220, 140));
  peerCardUiType(*f.w.ctx).set(PeerUiType::tile);
  EXPECT_EQ(recent->list().gridSize(), QSize(220, 42));

  // A double click opens a remote desktop for the card's peer.
  auto opener = std::make_shared<test::RecordingOpener>(f.w.fake.get());
  f.w.ctx->registry().put<SessionOpener>(QString(), opener);
  f.w.fake->setHandler("main_handle_relay_id",
                       [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
  Q_EMIT recent->list().doubleClicked(second);
  f.w.run();
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened[0].kind, "remote");
  EXPECT_NE(opener->opened[0].argument.find("\"555\""), std::string::npos);
}

// Notes only on address-book and device-group cards; the key only while
// the address-book tab is current, the book shared and the password set.
TEST(PeerCardTest, NoteLinesAndTheKeyBadgeFollowTheCardKind) {
  Peer peer;
  peer.id = QStringLiteral("123456789");
  peer.note = QStringLiteral("rack 4");
  peer.password = QStringLiteral("pw");
  struct NoteCase {
    PeerTabIndex tab;
    bool shown;
  };
  for (const NoteCase& c : {NoteCase{PeerTabIndex::recent, false}, NoteCase{PeerTabIndex::fav, false},
                            NoteCase{PeerTabIndex::lan, false}, NoteCase{PeerTabIndex::ab, true},
                            NoteCase{PeerTabIndex::group, true}}) {
    SCOPED_TRACE(peerTabIndexText(c.tab).toStdString());
    EXPECT_EQ(cardNote(c.tab, peer), c.shown ? peer.note : QString());
    PeerCardsModel model(c.tab);
    model.setPeers({std::make_shared<Peer>(peer)});
    EXPECT_EQ(model.index(0).data(PeerCardsModel::noteRole).toString(), c.shown ? peer.note : QString());
  }
  Peer noNote = peer;
  noNote.note.clear();
  EXPECT_TRUE(cardNote(PeerTabIndex::ab, noNote).isEmpty());

  struct KeyCase {
    const char* name;
    PeerTabIndex current;
    bool personal;
    const char* password;
    bool shown;
  };
  const KeyCase keys[] = {
      {"address book current, shared book, password", PeerTabIndex::ab, false, "pw", true},
      {"personal book", PeerTabIndex::ab, true, "pw", false},
      {"no password", PeerTabIndex::ab, false, "", false},
      {"recent tab current", PeerTabIndex::recent, false, "pw", false},
      {"group tab current", PeerTabIndex::group, false, "pw", false},
  };
  for (const KeyCase& c : keys) {
    SCOPED_TRACE(c.name);
    Peer p = peer;
    p.password = QString::fromLatin1(c.password);
    EXPECT_EQ(showsPasswordKey(static_cast<int>(c.current), c.personal, p), c.shown);
  }
}

TEST(PeerCardTest, TheUserAndHostLineJoinsOnlyTwoNamesOrShowsTheHostAlone) {
  struct Case {
    const char* user;
    const char* host;
    bool hide;
    const char* line;
  };
  for (const Case& c : {Case{"u", "h", false, "u@h"}, Case{"", "h", false, "h"}, Case{"u", "", false, "u"},
                        Case{"", "", false, ""}, Case{"u", "h", true, "h"}, Case{"u", "", true, ""}}) {
    auto p = std::make_shared<Peer>();
    p->id = QStringLiteral("1");
    p->username = QString::fromLatin1(c.user);
    p->hostname = QString::fromLatin1(c.host);
    PeerCardsModel model;
    model.setHideUserName(c.hide);
    model.setPeers({p});
    EXPECT_EQ(model.index(0).data(PeerCardsModel::lineRole).toString(), QString::fromLatin1(c.line))
        << c.user << "|" << c.host << "|" << c.hide;
  }
}

// The option is read once, at the window's first list, and kept: a later
// change of the answer does not reach the window's cards.
TEST(PeerCardTest, TheHideUserNameOptionIsReadOncePerWindow) {
  HomeFixture f;
  int asked = 0;
  f.w.fake->setHandler("main_get_buildin_option", [&asked](const FakeJson& a) -> bridge::FakeAnswer {
    if (a["key"] != "hide-username-on-card") return "";
    return ++asked == 1 ? "Y" : "N";
  });
  EXPECT_TRUE(hideUserNameOnCards(*f.w.ctx));
  EXPECT_TRUE(hideUserNameOnCards(*f.w.ctx));
  EXPECT_EQ(asked, 1);
  test::WindowFixture other;
  other.fake->setHandler("main_get_buildin_option", [](const FakeJson&) -> bridge::FakeAnswer { return "N"; });
  EXPECT_FALSE(hideUserNameOnCards(*other.ctx));
}

// A picture of address-book cards in the three layouts, the shared book's
// key on the first. The first card's note holds markup and a line break:
// it shows as one plain line in a place of its own, never over the title
// or the user-and-host line.
TEST(PeerCardTest, AddressBookCardsPicture) {
  TabsFixture f;
  AbProfile profile;
  profile.name = QStringLiteral("Team");
  profile.rule = static_cast<int64_t>(ShareRule::readWrite);
  f.ffi->abModel.addBook(std::make_shared<Ab>(profile, false));
  f.ffi->abModel.currentName.set(profile.name);
  f.ffi->peerTabModel.setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  const QString twoLines = QStringLiteral("<i>note</i>\nsecond line");
  PeerList peers;
  const char* rows[][6] = {{"123456789", "Office", "alice", "desk-1", "Windows", "pw"},
                           {"987654321", "", "bob", "", "Linux", ""},
                           {"555000111", "Lab", "", "lab-pc", "Mac OS", ""}};
  for (const auto& row : rows) {
    auto p = std::make_shared<Peer>();
    p->id = QString::fromLatin1(row[0]);
    p->alias = QString::fromLatin1(row[1]);
    p->username = QString::fromLatin1(row[2]);
    p->hostname = QString::fromLatin1(row[3]);
    p->platform = QString::fromLatin1(row[4]);
    p->password = QString::fromLatin1(row[5]);
    p->note = peers.empty() ? twoLines : QStringLiteral("second floor, rack 4");
    p->tags = QStringList{QStringLiteral("Untagged"), QStringLiteral("ops")};
    p->online = p->alias == u"Office";
    peers.push_back(p);
  }
  // The same cards with a blank note: the same places, no note ink.
  PeerList blank;
  for (const PeerPtr& p : peers) {
    auto copy = std::make_shared<Peer>(*p);
    copy->note = QStringLiteral(" ");
    blank.push_back(copy);
  }
  QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    SCOPED_TRACE(static_cast<int>(type));
    peerCardUiType(*f.w.ctx).set(type);
    PeersListView view(*f.w.ctx, f.ffi->abModel.peersModel(), PeerTabIndex::ab);
    view.resize(720, 320);
    view.show();
    f.w.run();
    // Shown directly: the view's own state would wait for the book's pull.
    view.list().show();
    view.findChild<QLabel*>(QStringLiteral("emptyTip"))->hide();
    QWidget* viewport = view.list().viewport();
    const auto shownWith = [&](const PeerList& list) {
      view.cards().setPeers(list);
      view.list().doItemsLayout();
      return viewport->grab().toImage();
    };
    const QImage noteless = shownWith(blank);
    const QImage shown = shownWith(peers);
    ASSERT_EQ(view.cards().rowCount(), 3);
    EXPECT_EQ(view.cards().index(0).data(PeerCardsModel::noteRole).toString(), twoLines);

    const CardTextRects at = view.textRects(0);
    ASSERT_FALSE(at.note.isEmpty());
    for (const QRect& other : {at.title, at.line, at.dot}) EXPECT_FALSE(at.note.intersects(other));
    // Every pixel of the first card that its note changes lies in the
    // note's own place, on one line.
    const qreal dpr = shown.devicePixelRatio();
    const QRect card = view.list().visualRect(view.cards().index(0));
    QRect ink;
    for (int y = card.top(); y <= card.bottom(); ++y)
      for (int x = card.left(); x <= card.right(); ++x)
        if (shown.pixel(QPoint(x, y) * dpr) != noteless.pixel(QPoint(x, y) * dpr)) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(at.note.contains(ink)) << "note at " << at.note.x() << "," << at.note.y() << " "
                                       << at.note.width() << "x" << at.note.height() << ", ink at " << ink.x()
                                       << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    const QFontMetrics fm(view.list().font());
    EXPECT_LE(ink.height(), fm.height());
    if (type == PeerUiType::grid) {
      // Wide enough for the whole note: its markup shows as written, the
      // line break as a blank.
      const int width = fm.horizontalAdvance(QStringLiteral("<i>note</i> second line"));
      EXPECT_NEAR(ink.width(), width, 4);
    }
    shown.save(QStringLiteral(FRAME_SCREENSHOT_DIR "/peer_cards_ab_") + QString::number(static_cast<int>(type)) +
                   QStringLiteral(".png"),
               "PNG");
  }
}

// The line, the note and the online dot show their tooltips after one
// second of hovering, on the window's virtual time.
TEST(PeerCardTest, CardPartsShowTheirToolTipsAfterASecond) {
  TabsFixture f;
  auto p = std::make_shared<Peer>();
  p->id = QStringLiteral("123456789");
  p->username = QStringLiteral("alice");
  p->hostname = QStringLiteral("desk-1");
  p->note = QStringLiteral("rack 4");
  p->online = true;
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::list}) {
    SCOPED_TRACE(static_cast<int>(type));
    peerCardUiType(*f.w.ctx).set(type);
    PeersListView view(*f.w.ctx, f.ffi->abModel.peersModel(), PeerTabIndex::ab);
    view.resize(720, 320);
    view.show();
    f.w.run();
    view.cards().setPeers({p});
    view.list().show();
    view.list().doItemsLayout();
    // One point of each part, found over the card.
    const QRect card = view.list().visualRect(view.cards().index(0));
    std::map<QString, QPoint> at;
    for (int y = card.top(); y <= card.bottom(); y += 2)
      for (int x = card.left(); x <= card.right(); x += 2) at.try_emplace(view.partToolTipAt({x, y}), QPoint(x, y));
    for (const QString& text : {QStringLiteral("alice@desk-1"), QStringLiteral("rack 4"), QStringLiteral("Online")}) {
      SCOPED_TRACE(text.toStdString());
      ASSERT_TRUE(at.count(text));
      QWidget* viewport = view.list().viewport();
      QMouseEvent move(QEvent::MouseMove, at[text], viewport->mapToGlobal(at[text]), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      // Leaving before the second is up shows nothing.
      QApplication::sendEvent(viewport, &move);
      f.w.run(500);
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(viewport, &leave);
      f.w.run(600);
      EXPECT_FALSE(QToolTip::text().contains(text));
      QApplication::sendEvent(viewport, &move);
      f.w.run(999);
      EXPECT_FALSE(QToolTip::text().contains(text));
      f.w.run(1);
      EXPECT_TRUE(QToolTip::text().contains(text)) << QToolTip::text().toStdString();
      QApplication::sendEvent(viewport, &leave);
    }
    // Elsewhere on the card no part tooltip waits.
    EXPECT_TRUE(at.count(QString()));
  }
}

// Hovering a card frames its outline in the theme's primary colour; the
// frame goes when the pointer leaves.
TEST(PeerCardTest, AHoveredCardIsFramed) {
  TabsFixture f;
  auto p = std::make_shared<Peer>();
  p->id = QStringLiteral("123456789");
  peerCardUiType(*f.w.ctx).set(PeerUiType::list);
  PeersListView view(*f.w.ctx, f.ffi->abModel.peersModel(), PeerTabIndex::ab);
  view.resize(720, 200);
  view.show();
  f.w.run();
  view.cards().setPeers({p});
  view.list().show();
  view.list().doItemsLayout();
  QWidget* viewport = view.list().viewport();
  const QRect card = view.list().visualRect(view.cards().index(0));
  // A point on the outline's top edge, clear of the rounded corners.
  const QPoint edge(card.center().x(), card.top() + 6);
  const auto outline = [&] { return viewport->grab().toImage().pixelColor(edge * viewport->devicePixelRatio()); };
  const QColor primary = view.list().palette().color(QPalette::Highlight);
  EXPECT_NE(outline(), primary);
  const QPoint inside = card.center();
  QHoverEvent enter(QEvent::HoverEnter, inside, viewport->mapToGlobal(inside), QPointF(-1, -1));
  QApplication::sendEvent(viewport, &enter);
  QHoverEvent move(QEvent::HoverMove, inside, viewport->mapToGlobal(inside), QPointF(-1, -1));
  QApplication::sendEvent(viewport, &move);
  f.w.run();
  EXPECT_EQ(outline(), primary);
  QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), inside);
  QApplication::sendEvent(viewport, &leave);
  f.w.run();
  EXPECT_NE(outline(), primary);
}

// The home page over the stand-in core and its stepwise scenario: the ID,
// the service error and the connection status change from one poll to the
// next; the screen-recording permission is granted after "Configure".
struct StandInHome {
  StandInHome()
      : host(std::make_shared<bridge::FakeHostChannel>()),
        clock(std::make_shared<VirtualClock>()),
        lifecycle(std::make_shared<test::FakeAppLifecycle>()) {
    standIn.reset();
    QFile file(QStringLiteral(HOME_STEPS_SCENARIO));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray scenario = file.readAll();
    char err[256] = {};
    auto load = reinterpret_cast<int (*)(const char*, char*, size_t)>(standIn.symbol("standin_load_scenario"));
    EXPECT_EQ(load(scenario.constData(), err, sizeof err), 0) << err;
    ctx = std::make_unique<WindowContext>(
        bridge::WindowContext::Options{bridge::DesktopType::main, {}, standIn.lookup(), host},
        WindowContext::Services{clock, clock, std::make_shared<test::FakeClipboard>(),
                                std::make_shared<test::FakeWakeLock>(), std::make_shared<test::FakeSystemAppearance>(),
                                std::make_shared<test::FakeToastSink>(), nullptr, nullptr, nullptr, lifecycle});
    setWindowHost(*ctx, WindowHost{&wm, &facility, &screens, &hub});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("main"))).ok());
    ffi = std::make_shared<FFI>(*ctx);
    ctx->registry().putPermanent<FFI>(QString(), ffi);
    ctx->registry().put<SessionOpener>(QString(), std::make_shared<test::RecordingOpener>(nullptr));
  }
  ~StandInHome() {
    delete page;
    settle();
    ffi.reset();
    ctx.reset();
    standIn.reset();
  }
  // Every answer the core owes delivered, and the steps it wakes run, until
  // nothing moves.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      bridge::test::settle();
      test::drain();
    }
  }
  // One second of virtual time: one run of each poll.
  void tick() {
    clock->advance(HomePageModel::kPollMs);
    settle();
  }
  QString cardText() const {
    QWidget* card = page->helpCard();
    return card == nullptr ? QString() : card->property("cardText").toString();
  }
  QString statusText() const {
    return page->findChild<QLabel*>(QStringLiteral("statusText"))->text();
  }

  const bridge::test::StandIn& standIn = bridge::test::StandIn::get();
  std::shared_ptr<bridge::FakeHostChannel> host;
  std::shared_ptr<VirtualClock> clock;
  std::shared_ptr<test::FakeAppLifecycle> lifecycle;
  test::FakeWindowManager wm;
  test::FakeMultiWindow facility;
  test::FakeScreens screens;
  test::FakeWindowHub hub;
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;
  DesktopHomePage* page = nullptr;
};

TEST(HomePageStandInTest, ThePollFollowsTheCoreStepByStep) {
  StandInHome f;
  f.page = new DesktopHomePage(*f.ctx);
  f.page->resize(900, 600);
  f.page->show();
  f.settle();
  auto* id = f.page->findChild<QLineEdit*>(QStringLiteral("deviceId"));
  auto* field = f.page->findChild<QLineEdit*>(QStringLiteral("idField"));
  ASSERT_NE(id, nullptr);
  ASSERT_NE(field, nullptr);
  // First run: the first ID, no error, still connecting; the permission
  // not granted yet; the last remote ID in the connect field.
  EXPECT_EQ(id->text(), QStringLiteral("111 222 333"));
  EXPECT_EQ(f.cardText(), QStringLiteral("config_screen"));
  EXPECT_EQ(f.statusText(), QStringLiteral("connecting_status"));
  EXPECT_EQ(field->text(), QStringLiteral("123 456 789"));

  // Second: a new ID, the service's error as the card, ready.
  f.tick();
  EXPECT_EQ(id->text(), QStringLiteral("444 555 666"));
  EXPECT_EQ(f.cardText(), QStringLiteral("Registration failed"));
  EXPECT_EQ(f.statusText(), QStringLiteral("Ready"));
  EXPECT_EQ(stateGlobal(*f.ctx).videoConnCount.get(), 1);

  // Third: the error is gone; the permission card is back. The ID field
  // keeps its text while the ID stays.
  id->setText(QStringLiteral("edited"));
  f.tick();
  EXPECT_EQ(f.cardText(), QStringLiteral("config_screen"));
  EXPECT_EQ(id->text(), QStringLiteral("edited"));

  // "Configure" prompts; the person grants, and the next run drops the card.
  auto* configure = f.page->helpCard()->findChild<QWidget*>(QStringLiteral("helpCardButton"));
  ASSERT_NE(configure, nullptr);
  QTest::mouseClick(configure, Qt::LeftButton);
  f.settle();
  EXPECT_TRUE(f.page->model().screenRecordingPending());
  f.tick();
  EXPECT_FALSE(f.page->model().screenRecordingPending());
  EXPECT_EQ(f.page->helpCard(), nullptr);
}

// The accessible-devices panel over the group tab's peers view: a keystroke
// or a tap filters the records the view holds without re-reading them; a
// change of the group model's peers still reloads them.
TEST(GroupPeersViewTest, SearchAndSelectionRefilterThePeersWithoutRereadingThem) {
  HomeFixture f;
  GroupModel& group = f.ffi->groupModel;
  f.ffi->userModel->userName.set(QStringLiteral("ann"));
  group.deviceGroups.set({{QStringLiteral("Ops")}, {QStringLiteral("Lab")}});
  UserPayload ann;
  ann.name = QStringLiteral("ann");
  UserPayload bob;
  bob.name = QStringLiteral("bob");
  bob.displayName = QStringLiteral("Robert");
  group.users.set({ann, bob});
  const auto groupPeer = [](const char* id, const char* login, const char* deviceGroup) {
    return *Peer::fromJson(Json{{"id", id}, {"loginName", login}, {"device_group_name", deviceGroup}});
  };
  group.peers.set({groupPeer("1", "ann", "Lab"), groupPeer("2", "bob", "Lab"), groupPeer("3", "bob", "Ops"),
                   groupPeer("4", "carl", "Ops")});
  group.peersChanged();
  // Every re-read of the records goes through this event.
  auto reads = std::make_shared<int>(0);
  f.w.ctx->platformFFI().registerEventHandler(QStringLiteral("load_group_peers"), QStringLiteral("read counter"),
                                              [reads](const bridge::EventMap&) {
                                                ++*reads;
                                                return bridge::Future<void>::ready({});
                                              });
  auto index = std::make_shared<GroupPeerIndex>(group);
  auto* view = new PeersListView(*f.w.ctx, group.peersModel(), PeerTabIndex::group, nullptr,
                                 [index](const Peer& peer) { return index->accept(peer); });
  QWidget page;
  auto* panel = new MyGroup(*f.w.ctx, *f.ffi, view, [] { return 900; }, &page);
  page.resize(900, 600);
  panel->resize(900, 600);
  page.show();
  f.w.run();
  const auto shownIds = [view] {
    QStringList ids;
    for (int r = 0; r < view->cards().rowCount(); ++r) ids << view->cards().peerAt(r)->id;
    return ids;
  };
  const PeerList records = group.peersModel().peers();
  ASSERT_EQ(shownIds(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                     QStringLiteral("4")}));

  struct Step {
    const char* name;
    std::function<void()> act;
    QStringList shown;
  };
  const Step steps[] = {
      {"typing matches a display name",
       [&] { QTest::keyClicks(panel->searchField(), QStringLiteral("rob")); },
       {QStringLiteral("2"), QStringLiteral("3")}},
      {"typing matches a group name",
       [&] {
         panel->searchField()->clear();
         QTest::keyClicks(panel->searchField(), QStringLiteral("op"));
       },
       {QStringLiteral("3"), QStringLiteral("4")}},
      {"the group tapped", [&] { panel->tap(0); }, {QStringLiteral("3"), QStringLiteral("4")}},
      {"a user tapped",
       [&] {
         searchUserController(*f.w.ctx).set(QString());
         setGroupSearchText(group, QString());
         panel->tap(3);
       },
       {QStringLiteral("2"), QStringLiteral("3")}},
      {"the user tapped again",
       [&] { panel->tap(3); },
       {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    f.w.run();
    EXPECT_EQ(shownIds(), step.shown);
    EXPECT_EQ(*reads, 0);
    // The very same records: nothing was decoded or copied again.
    EXPECT_EQ(group.peersModel().peers(), records);
  }

  // A real change of the peers reloads them, under the current selection.
  panel->tap(2);
  group.peers.set({groupPeer("5", "ann", "Lab"), groupPeer("6", "bob", "Ops")});
  group.peersChanged();
  f.w.run();
  EXPECT_EQ(*reads, 1);
  EXPECT_EQ(shownIds(), QStringList{QStringLiteral("5")});
}

}  // namespace
}  // namespace ui
