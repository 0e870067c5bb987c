// The home page on a real X server (Xvfb, label xvfb) over the fake core:
// each help card, the peer cards in their three layouts and the open
// suggestion list, grabbed from the screen under build/screenshots/.
// Skipped on any other platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/platform_ffi.hpp"
#include "ui/core/json.hpp"
#include "ui/models/connect_suggestions.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/home_page_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/password_dialog.hpp"
#include "ui/windows/connection_page.hpp"
#include "ui/windows/home_page.hpp"
#include "ui/windows/recording_opener.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// GTEST_SKIP returns from the function it expands in, so this is a macro rather than a helper, and
// it has to come first in a test, before XvfbHome builds anything.
#define SKIP_WITHOUT_XCB()                                                                       \
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {                                \
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)"; \
  }

// Logical pixels. shoot() expects a grab of this size times the device pixel ratio, so at ratio 2
// the image must be 2200 by 1400. A window handed to shoot() must be resized to this first.
const QSize kHomeSize(1100, 700);

// Looks at every third pixel both ways, 367 by 234 samples for an 1100 by 700 image. A single flat
// colour, a fully transparent image or a null one (zero width and height) counts as not drawn.
bool homeShotIsDrawn(const QImage& image) {
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      const QRgb c = image.pixel(x, y);
      colours.insert(c);
      opaque = opaque || qAlpha(c) != 0;
    }
  }
  return colours.size() > 1 && opaque;
}

// Runs the real event loop until `done` holds (at most about 20 s).
bool homeWaitFor(const std::function<bool()>& done) {
  // 400 rounds of 50 ms give the 20 s. The condition is tested before each wait, so one that
  // already holds costs no delay.
  for (int i = 0; i < 400 && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // The condition is evaluated once more here, even after the loop saw it hold, so it must bear
  // being called repeatedly.
  return done();
}

// One fake core with one page on top. The constructor installs the answers, show() builds the
// page, loadPeers() feeds it and shoot() saves what the screen shows.
struct XvfbHome {
  explicit XvfbHome(std::map<std::string, FakeJson> answers = {}) {
    std::map<std::string, FakeJson> values{
        {"main_get_my_id", "123456789"},        {"main_get_connect_status", R"({"status_num":1})"},
        {"main_is_can_screen_recording", true}, {"main_is_process_trusted", true},
        {"main_is_can_input_monitoring", true}, {"main_is_installed_daemon", true},
        {"main_get_last_remote_id", ""},        {"main_uri_prefix_sync", "pallorin://"},
        {"main_get_new_version", "1.2.3"}};
    // A test's answers replace defaults of the same name and add new ones: passing
    // main_is_can_screen_recording as false overrides the true above and leaves the rest alone.
    for (auto& [k, v] : answers) values[k] = v;
    for (const auto& [name, value] : values) {
      // The handler outlives the local map, so it needs its own copy. C++17 also does not let a
      // lambda capture a structured binding directly.
      const FakeJson answer = value;
      w.fake->setHandler(name, [answer](const FakeJson&) -> bridge::FakeAnswer { return answer; });
    }
    // Returns the key as its own translation, which is why the tests compare card texts with keys
    // such as config_screen.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      if (a["name"] == "doc_mac_permission") return FakeJson("https://tessaly.example/docs/macos-permissions");
      return a["name"];
    });
    w.fake->setHandler("main_handle_relay_id", [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    w.ctx->registry().put<SessionOpener>(QString(), std::make_shared<test::RecordingOpener>(w.fake.get()));
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    w.run();
  }
  // Runs before the members are destroyed, so the page goes while the context it refers to still
  // exists. Page is null if show() was never called, and deleting null does nothing.
  ~XvfbHome() { delete page; }

  // Call once per fixture, since page keeps a single pointer. Waiting for exposure matters because
  // shoot() reads the screen, not the widget.
  DesktopHomePage& show() {
    page = new DesktopHomePage(*w.ctx);
    page->resize(kHomeSize);
    page->show();
    w.run();
    EXPECT_TRUE(homeWaitFor([&] { return page->windowHandle() != nullptr && page->windowHandle()->isExposed(); }));
    w.run(HomePageModel::kPollMs);
    return *page;
  }

  // The recent peers as the core sends them: Windows and Android, online
  // and not, with tags, a long alias and one holding markup.
  void loadPeers() {
    Json peers = Json::array();
    const char* aliases[] = {"Office", "Reception", "<b>x</b>", "A very long alias for the meeting-room computer",
                             "", "Lab"};
    // Ids run from 100000000 to 155555555, so each starts with 1, the digit OpenSuggestions types.
    // Even entries are Windows with a host name, odd ones Android with an empty one; entries 0 and
    // 3 carry tags.
    for (int i = 0; i < 6; ++i) {
      Json p{{"id", std::to_string(100000000 + i * 11111111)},
             {"alias", aliases[i]},
             {"username", "user" + std::to_string(i)},
             {"hostname", i % 2 == 0 ? "host-" + std::to_string(i) : std::string()},
             {"platform", i % 2 == 0 ? "Windows" : "Android"},
             {"tags", i % 3 == 0 ? Json::array({"home", "lab"}) : Json::array()}};
      peers.push_back(p);
    }
    // The peer list is encoded twice: the event's peers field is a string holding JSON text, not a
    // nested array.
    w.fake->pushStream("start_global_event_stream",
                       QString::fromStdString(Json{{"name", "load_recent_peers"}, {"peers", peers.dump()}}.dump()));
    w.run();
  }

  // Grabs the page (or `window`) from the screen and saves it as `name`.
  void shoot(const QString& name, QWidget* window = nullptr) {
    QWidget* shown = window != nullptr ? window : page;
    QScreen* screen = shown->screen();
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_NE(screen, nullptr);
    // Pending relayouts done and the page painted before the screen is read.
    w.run();
    QApplication::processEvents();
    shown->repaint();
    QImage shot;
    // Painting reaches the X server asynchronously, so an early grab may be blank. Each try
    // overwrites shot, and the last one is checked and saved.
    EXPECT_TRUE(homeWaitFor([&] {
      shot = screen->grabWindow(shown->winId()).toImage();
      return homeShotIsDrawn(shot);
    }));
    EXPECT_EQ(shot.size(), kHomeSize * shown->devicePixelRatioF());
    const QString dir = QStringLiteral(FRAME_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
  }

  test::WindowFixture w;
  std::shared_ptr<FFI> ffi;
  DesktopHomePage* page = nullptr;
};

TEST(HomePageXvfbTest, EachHelpCard) {
  SKIP_WITHOUT_XCB();
  struct Case {
    const char* name;
    std::map<std::string, FakeJson> answers;
    const char* text;  // the card's text; empty for the Quit button
    // Set when the card depends on the update URL in the shared state, which no core answer in
    // this table supplies.
    bool update = false;
  };
  const Case cases[] = {
      {"update", {}, "new-version-of-{Tessaly}-tip (1.2.3).", true},
      {"error", {{"main_get_error", "Registration failed"}}, "Registration failed"},
      {"screen-recording", {{"main_is_can_screen_recording", false}}, "config_screen"},
      {"accessibility", {{"main_is_process_trusted", false}}, "config_acc"},
      {"input-monitoring", {{"main_is_can_input_monitoring", false}}, "config_input"},
      {"install-daemon", {{"main_is_installed", true}, {"main_is_installed_daemon", false}}, "install_daemon_tip"},
      {"incoming-only-quit", {{"is_incoming_only", true}}, ""},
  };
  // Each case gets a fresh fixture, so answers and state don't carry over to the next card.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XvfbHome f(c.answers);
    // Set before show(), so the page is built with the URL already there.
    if (c.update) stateGlobal(*f.w.ctx).updateUrl.set(QStringLiteral("https://tessaly.example/releases/1.2.3"));
    f.show();
    QWidget* card = f.page->helpCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->property("cardText").toString(), QString::fromUtf8(c.text));
    f.shoot(QStringLiteral("home-card-%1-xvfb").arg(QString::fromLatin1(c.name)));
  }
}

TEST(HomePageXvfbTest, ThePeerCardsInTheirThreeLayouts) {
  SKIP_WITHOUT_XCB();
  XvfbHome f;
  f.show();
  f.loadPeers();
  const std::pair<PeerUiType, const char*> layouts[] = {
      {PeerUiType::grid, "grid"}, {PeerUiType::tile, "tile"}, {PeerUiType::list, "list"}};
  // One page serves all three layouts; only the shared layout state changes, and the run after it
  // lets the page follow before the grab.
  for (const auto& [type, name] : layouts) {
    SCOPED_TRACE(name);
    peerCardUiType(*f.w.ctx).set(type);
    f.w.run();
    f.shoot(QStringLiteral("home-layout-%1-xvfb").arg(QString::fromLatin1(name)));
  }
}

TEST(HomePageXvfbTest, OpenSuggestions) {
  SKIP_WITHOUT_XCB();
  XvfbHome f;
  f.show();
  f.loadPeers();
  ConnectionPage* connection = f.page->connectionPage();
  ASSERT_NE(connection, nullptr);
  QLineEdit& field = connection->idField();
  // Qt gives a widget keyboard focus only while its window is active, so activation is awaited
  // before setFocus().
  f.page->activateWindow();
  ASSERT_TRUE(homeWaitFor([&] { return f.page->isActiveWindow(); }));
  field.setFocus();
  f.w.run();
  QTest::keyClicks(&field, QStringLiteral("1"));
  f.w.run();
  // Requires more than one row as well as a visible list, so the picture shows several matches.
  ASSERT_TRUE(homeWaitFor([&] {
    f.w.run();
    return connection->suggestionList().isVisible() && connection->suggestions().rowCount() > 1;
  }));
  f.shoot(QStringLiteral("home-suggestions-xvfb"));
}

TEST(HomePageXvfbTest, ThePermanentPasswordDialogOverTheHomePage) {
  SKIP_WITHOUT_XCB();
  XvfbHome f({{"main_max_encrypt_len", 128}});
  // The answer is the string "true", not a JSON boolean.
  f.w.fake->setHandler("main_get_common", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("true"); });
  // This test skips show() and puts its own page inside the host, so f.page stays null and shoot()
  // must be given the host. Declared after f, the host is destroyed before the fixture's context.
  auto host = std::make_unique<OverlayHost>(*f.w.ctx, OverlayHost::Role::root, QString());
  host->setContent(new DesktopHomePage(*f.w.ctx));
  host->resize(kHomeSize);
  host->show();
  ASSERT_TRUE(homeWaitFor([&] { return host->windowHandle() != nullptr && host->windowHandle()->isExposed(); }));
  f.w.run(HomePageModel::kPollMs);
  setPasswordDialog(*f.w.ctx);
  f.w.run();
  // findChild searches all descendants by object name, so the dialog may sit at any depth under
  // the host.
  ASSERT_TRUE(homeWaitFor([&] { return host->findChild<QWidget*>(QStringLiteral("setPasswordDialog")) != nullptr; }));
  f.shoot(QStringLiteral("home-password-dialog-xvfb"), host.get());
}

}  // namespace
}  // namespace ui
