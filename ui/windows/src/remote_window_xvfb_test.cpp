// The remote-desktop window on a real X server (Xvfb, label xvfb): its tab
// page with real remote pages over the stand-in core, grabbed from the
// screen. The frame pattern and the painted remote cursor sit where the
// canvas puts them; pictures of "Connecting...", two badged tabs, the open
// tab menu and the session toolbar (each edge, collapsed, dragged, its
// control menu, a waiting voice call, recording, light and dark) go to the
// screenshot folder. Skipped on any other platform.

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QPointer>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/theme.hpp"
#include "ui/platform/window_geometry.hpp"
#include "ui/views/remote_toolbar/session_menus.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"
#include "ui/platform/fake_app_lifecycle.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/models/toolbar_docking.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_paint_views.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/remote_toolbar/handle_bar.hpp"
#include "ui/views/remote_toolbar/toolbar_row.hpp"
#include "ui/views/session_dialogs.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/remote_page.hpp"
#include "ui/windows/remote_tab_page.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

constexpr int kRemoteXvfbWindowId = 1;

// Runs the real event loop until `done` holds (at most about 20 s).
bool remoteXvfbWaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// More than a couple of colours and something opaque: the picture shows
// something.
bool remoteXvfbDrawn(const QImage& image) {
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      const QRgb c = image.pixel(x, y);
      colours.insert(c);
      opaque = opaque || qAlpha(c) != 0;
    }
  }
  return colours.size() > 2 && opaque;
}

// Grabs `widget`'s top-level window from the X screen once `ready` holds
// for the picture, saves it under `name` and returns it.
QImage remoteXvfbShot(QWidget& widget, const char* name,
                      const std::function<bool(const QImage&)>& ready = remoteXvfbDrawn) {
  QWidget* window = widget.window();
  QScreen* screen = window->screen();
  QImage shot;
  const bool painted = screen != nullptr && remoteXvfbWaitFor([&] {
                         shot = screen->grabWindow(window->winId()).toImage();
                         return !shot.isNull() && ready(shot);
                       });
  EXPECT_TRUE(painted) << name;
  const QString dir = QStringLiteral(FRAME_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png"))) << name;
  return shot;
}

// A remote-desktop window (ID 1) over the stand-in core on virtual time,
// with the fake window facility and hub; its tab page builds real remote
// pages.
struct RemoteXvfbWindow {
  const StandIn& standIn = StandIn::get();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  test::FakeWindowManager wm;
  test::FakeMultiWindow facility;
  test::FakeScreens screens;
  test::FakeWindowHub hub;
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<ConnectionTabPage> page;

  explicit RemoteXvfbWindow(const std::string& scenario) {
    standIn.reset();
    auto load = reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"));
    char err[256] = {};
    EXPECT_EQ(load(scenario.c_str(), err, sizeof err), 0) << err;
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::remote;
    o.windowId = kRemoteXvfbWindowId;
    o.lookup = standIn.lookup();
    WindowContext::Services s{clock, clock, nullptr, std::make_shared<test::FakeWakeLock>(), nullptr, nullptr};
    s.appLifecycle = std::make_shared<test::FakeAppLifecycle>();
    ctx = std::make_unique<WindowContext>(std::move(o), std::move(s));
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("remote"))).ok());
    facility.windows[kRemoteXvfbWindowId].visible = true;
    hub.known.insert(kRemoteXvfbWindowId);
    setWindowHost(*ctx, WindowHost{&wm, &facility, &screens, &hub});
  }
  ~RemoteXvfbWindow() {
    page.reset();
    ctx.reset();
    standIn.reset();
  }

  void open(const char* peer, QSize size) {
    page = std::make_unique<ConnectionTabPage>(*ctx, Json{{"id", peer}, {"windowId", kRemoteXvfbWindowId}},
                                               remotePageFactory());
    page->resize(size);
    page->show();
  }
  // Posted work and zero-delay timers, on the real event loop.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      bridge::test::settle();
      bridge::test::waitUntil([] { return false; }, 20);
      clock->advance(1);
    }
  }
  // The stand-in's peer scripts and frames, `times` steps.
  void step(int times) {
    for (int i = 0; i < times; ++i) {
      reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
      settle();
    }
  }
  RemotePage& remotePage(const char* peer) const {
    RemoteTabPage* tab = page->pageOf(QString::fromLatin1(peer));
    EXPECT_NE(tab, nullptr);
    auto* remote = dynamic_cast<RemotePage*>(tab->widget());
    EXPECT_NE(remote, nullptr);
    return *remote;
  }
};

// The stand-in's frame k of display d at (x, y) shows blue (x + k) & 255,
// green (y + 64d) & 255 and red k & 255; k is the same across one picture.
struct RemoteXvfbPatternPoint {
  int x;
  int y;
};

TEST(RemoteWindowXvfbTest, TheFramePatternAndTheRemoteCursorSitWhereTheCanvasPutsThem) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  // Display 0 at 1:1 with the remote cursor shown; the peer's pointer moves
  // to (300, 200) a few steps after the connection.
  constexpr int kCursorX = 300;
  constexpr int kCursorY = 200;
  RemoteXvfbWindow w(R"({"peer": {"id": "123456789", "options": {"view_style": "original", )"
                     R"("show-remote-cursor": "Y"}, "script": [{"wait": 2}, {"event": {"name": "cursor_position", )"
                     R"("x": "300", "y": "200"}}]}})");
  w.open("123456789", QSize(1400, 820));
  ASSERT_TRUE(remoteXvfbWaitFor([&] { return w.page->windowHandle() != nullptr && w.page->windowHandle()->isExposed(); }));
  RemotePage& page = w.remotePage("123456789");
  FFI& ffi = page.ffi();
  // "Connecting..." after the page's first paint.
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    w.settle();
    return !ffi.dialogManager().tags().empty();
  }));
  remoteXvfbShot(*w.page, "remote-window-connecting-xvfb");

  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    w.step(1);
    return ffi.ffiModel->pi.isSet.get() && !ffi.ffiModel->awaitingFirstImage.get();
  }));
  w.step(4);
  ASSERT_NE(page.imagePaint(), nullptr);
  ASSERT_NE(page.cursorLayer(), nullptr);
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    w.settle();
    return page.cursorLayer()->isVisible();
  }));
  // The canvas is the page's own size: the 1280 × 720 display is centred
  // in it at 1:1.
  const CanvasModel& canvas = *ffi.canvasModel;
  ASSERT_EQ(canvas.scale(), 1.0);
  EXPECT_EQ(canvas.size(), QSizeF(page.size()));
  const QPoint origin = page.imagePaint()->mapTo(w.page.get(), QPoint(qRound(canvas.x()), qRound(canvas.y())));
  const QPoint cursorOrigin =
      page.cursorLayer()->mapTo(w.page.get(), QPoint(qRound(canvas.x()), qRound(canvas.y())));
  const RemoteXvfbPatternPoint points[] = {{100, 600}, {640, 360}, {1270, 710}};
  // The cursor's pixel (x, y) is (8x, 8y, 128), its hot spot (4, 4).
  const QPoint cursorPixel = cursorOrigin + QPoint(kCursorX - 4 + 10, kCursorY - 4 + 20);
  const auto matches = [&](const QImage& shot) {
    const int k = qRed(shot.pixel(origin + QPoint(points[0].x, points[0].y)));
    for (const RemoteXvfbPatternPoint& p : points) {
      const QRgb c = shot.pixel(origin + QPoint(p.x, p.y));
      if (qRed(c) != k || qGreen(c) != (p.y & 255) || qBlue(c) != ((p.x + k) & 255)) return false;
    }
    return shot.pixel(cursorPixel) == qRgb(80, 160, 128);
  };
  const QImage shot = remoteXvfbShot(*w.page, "remote-window-frame-xvfb", matches);
  ASSERT_FALSE(shot.isNull());
  for (const RemoteXvfbPatternPoint& p : points) {
    const QRgb c = shot.pixel(origin + QPoint(p.x, p.y));
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(qGreen(c), p.y & 255);
    EXPECT_EQ((qBlue(c) - qRed(c)) & 255, p.x & 255);
  }
  EXPECT_EQ(shot.pixel(cursorPixel), qRgb(80, 160, 128));
  // Just outside the cursor's square: the frame again.
  const QRgb beside = shot.pixel(cursorOrigin + QPoint(kCursorX - 4 + 40, kCursorY - 4 + 20));
  EXPECT_EQ(qGreen(beside), (kCursorY - 4 + 20) & 255);
}

// A 1280 × 720 display at 1:1 in a smaller window: the scrollbar form, with
// a thin thumb in each direction.
TEST(RemoteWindowXvfbTest, AnOverflowingDisplayShowsTheScrollbarForm) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  RemoteXvfbWindow w(R"({"peer": {"id": "123456789", "options": {"view_style": "original"}}})");
  w.standIn.setReply("session_get_scroll_style", "scrollbar");
  w.open("123456789", QSize(900, 560));
  RemotePage& page = w.remotePage("123456789");
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    w.step(1);
    return page.imagePaint() != nullptr && page.imagePaint()->form() == FrameForm::scrollbar;
  }));
  w.step(2);
  auto* bars = page.imagePaint()->findChild<CrossScrollbars*>();
  ASSERT_NE(bars, nullptr);
  EXPECT_TRUE(bars->horizontalBar()->isVisible());
  EXPECT_TRUE(bars->verticalBar()->isVisible());
  EXPECT_EQ(bars->verticalBar()->width(), CrossScrollbars::kThickness);
  remoteXvfbShot(*w.page, "remote-window-scrollbars-xvfb");
}

TEST(RemoteWindowXvfbTest, TwoBadgedTabsWithAnUnreadCountAndTheOpenTabMenu) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  // The second peer comes over a relay without encryption.
  RemoteXvfbWindow w(
      "{\"peer\": {\"id\": \"123456789\"}}\n"
      "{\"peer\": {\"id\": \"987654321\", \"script\": [{\"event\": {\"name\": \"connection_ready\", "
      "\"secure\": \"false\", \"direct\": \"false\", \"stream_type\": \"\"}}]}}");
  w.open("123456789", QSize(1100, 700));
  std::optional<bool> added;
  w.hub.invokeMethod(0, kRemoteXvfbWindowId, "new_remote_desktop", Json(Json{{"id", "987654321"}}.dump()))
      .then([&](bridge::Outcome<Json> r) { added = static_cast<bool>(r); });
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    w.settle();
    return added.has_value();
  }));
  ASSERT_TRUE(*added);
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    w.step(1);
    return w.remotePage("123456789").ffi().ffiModel->pi.isSet.get() &&
           w.remotePage("987654321").ffi().ffiModel->pi.isSet.get();
  }));
  w.step(4);
  UnreadChatCountState::find(*w.ctx, QStringLiteral("123456789")).set(3);
  w.settle();
  TabStripView& strip = w.page->frame().strip();
  ASSERT_EQ(w.page->controller().state().tabs.size(), 2u);
  EXPECT_FALSE(strip.extrasPictureRect(0).isEmpty());
  EXPECT_FALSE(strip.extrasPictureRect(1).isEmpty());
  remoteXvfbShot(*w.page, "remote-window-two-tabs-xvfb");

  QWidget* menu = w.page->frame().showTabMenu(QStringLiteral("987654321"), strip.mapToGlobal(QPoint(200, 20)));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(remoteXvfbWaitFor([&] { return menu->windowHandle() != nullptr && menu->windowHandle()->isExposed(); }));
  // The popup is its own window: its picture on the screen is the menu as
  // it renders itself, not the page below it.
  const QImage rendered = menu->grab().toImage();
  const QPoint middle(rendered.width() / 2, rendered.height() / 2);
  const QImage shot = remoteXvfbShot(*menu, "remote-window-tab-menu-xvfb", [&](const QImage& onScreen) {
    return remoteXvfbDrawn(onScreen) && onScreen.size() == rendered.size() &&
           onScreen.pixel(middle) == rendered.pixel(middle) &&
           onScreen.pixel(middle.x(), 12) == rendered.pixel(middle.x(), 12);
  });
  EXPECT_EQ(shot.size(), menu->size());
  menu->close();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

RemoteToolbar* remoteXvfbToolbar(RemotePage& page) {
  return dynamic_cast<RemoteToolbar*>(page.findChild<QWidget*>(QStringLiteral("remoteToolbar")));
}

// A session with its toolbar shown, on the stand-in's default peer.
struct RemoteXvfbToolbarSession {
  RemoteXvfbWindow w;
  RemotePage* page = nullptr;
  RemoteToolbar* toolbar = nullptr;

  explicit RemoteXvfbToolbarSession(const std::string& scenario) : w(scenario) {
    w.open("123456789", QSize(1200, 760));
    EXPECT_TRUE(remoteXvfbWaitFor(
        [&] { return w.page->windowHandle() != nullptr && w.page->windowHandle()->isExposed(); }));
    page = &w.remotePage("123456789");
    EXPECT_TRUE(remoteXvfbWaitFor([&] {
      w.step(1);
      return page->ffi().ffiModel->pi.isSet.get() && !page->ffi().ffiModel->awaitingFirstImage.get();
    }));
    EXPECT_TRUE(remoteXvfbWaitFor([&] {
      w.settle();
      toolbar = remoteXvfbToolbar(*page);
      return toolbar != nullptr && toolbar->isVisible();
    }));
  }
};

TEST(RemoteWindowXvfbTest, TheToolbarOnEachEdgeCollapsedAndDragged) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  for (const char* edge : {"top", "right", "bottom", "left"}) {
    SCOPED_TRACE(edge);
    RemoteXvfbToolbarSession s(
        std::string(R"({"peer": {"id": "123456789", "options": {"remote-menubar-edge": ")") + edge +
        R"("}}})" + "\n" +
        R"({"option": {"store": "local", "key": "allow-multi-edge-toolbar-dock", "value": "Y"}})");
    ASSERT_NE(s.toolbar, nullptr);
    EXPECT_EQ(toolbarEdgeText(s.toolbar->docking().edge.get()), QString::fromLatin1(edge));
    remoteXvfbShot(*s.w.page, (std::string("remote-toolbar-") + edge + "-xvfb").c_str());
  }

  // Collapsed with the minimized display switch, then a drag on xcb.
  RemoteXvfbToolbarSession s(
      R"({"peer": {"id": "123456789", "displays": [[1280, 720], [1280, 720]]}})"
      "\n"
      R"({"option": {"store": "local", "key": "allow-monitor-switch-main-toolbar", "value": "Y"}})"
      "\n"
      R"({"option": {"store": "local", "key": "allow-monitor-switch-min-toolbar", "value": "Y"}})");
  ASSERT_NE(s.toolbar, nullptr);
  s.toolbar->state().collapse.set(true);
  s.w.settle();
  remoteXvfbShot(*s.w.page, "remote-toolbar-collapsed-xvfb");
  s.toolbar->state().collapse.set(false);
  s.w.settle();

  QWidget* handle = s.toolbar->handleBar()->dragHandle();
  const QPoint start = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  for (int dx = 10; dx <= 250; dx += 40) {
    const QPoint at = start - QPoint(dx, 0);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(handle->mapToGlobal(at)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
  }
  s.w.settle();
  ASSERT_TRUE(s.toolbar->docking().dragging.get());
  remoteXvfbShot(*s.w.page, "remote-toolbar-drag-xvfb");
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start - QPoint(250, 0));
  s.w.settle();
  EXPECT_FALSE(s.toolbar->docking().dragging.get());
  EXPECT_LT(s.toolbar->docking().fraction.get(), 0.5);
  remoteXvfbShot(*s.w.page, "remote-toolbar-dropped-xvfb");

  // The control menu open.
  auto* control = dynamic_cast<ToolbarSubmenuButton*>(s.toolbar->row()->item(QStringLiteral("control")));
  ASSERT_NE(control, nullptr);
  control->click();
  ASSERT_TRUE(remoteXvfbWaitFor([&] { return control->menu() != nullptr && control->menu()->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(control->menu()));
  // The menu's own light background, not the picture below it.
  remoteXvfbShot(*control->menu(), "remote-toolbar-control-menu-xvfb", [](const QImage& shot) {
    return remoteXvfbDrawn(shot) && shot.pixelColor(3, shot.height() / 2).lightness() > 200;
  });
  control->menu()->close();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The colour the screen shows at `at` of `widget`, in a grab of its
// top-level window.
QColor remoteXvfbColourAt(const QImage& shot, const QWidget& widget, QPoint at) {
  return shot.pixelColor(widget.mapTo(widget.window(), at));
}

// The toolbar on the screen in the light theme, with a voice call waiting
// for the peer, while recording, and in the dark theme; the buttons are
// pressed as a user would.
TEST(RemoteWindowXvfbTest, TheToolbarLightWaitingRecordingAndDark) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  // The peer leaves a voice-call request waiting.
  RemoteXvfbToolbarSession s(
      R"({"peer": {"id": "123456789", "answers": {"session_request_voice_call": )"
      R"([{"event": {"name": "on_voice_call_waiting"}}]}}})");
  ASSERT_NE(s.toolbar, nullptr);
  // The window's root keeps its views on the theme, as start-up does.
  new ThemeApplier(*s.w.ctx, s.w.page.get());
  s.w.settle();
  ToolbarRow& row = *s.toolbar->row();
  // Inside the row's surface left of the first item, and inside an item's
  // rounded box left of its icon.
  const auto surface = [&](const QImage& shot) {
    return remoteXvfbColourAt(shot, row, QPoint(2, row.height() / 2));
  };
  const auto box = [&](const QImage& shot, const char* item) {
    QWidget* w = row.item(QString::fromLatin1(item));
    return w != nullptr ? remoteXvfbColourAt(shot, *w, QPoint(5, 18)) : QColor();
  };

  const QImage light = remoteXvfbShot(*s.w.page, "remote-toolbar-light-xvfb", [&](const QImage& shot) {
    return remoteXvfbDrawn(shot) && surface(shot) == toolbar_theme::surfaceColor(false);
  });
  EXPECT_EQ(box(light, "pin"), toolbar_theme::inactiveColor);
  EXPECT_EQ(box(light, "control"), toolbar_theme::activeColor);

  // "Voice call" from the chat menu: the peer has not answered yet.
  auto* chat = dynamic_cast<ToolbarSubmenuButton*>(row.item(QStringLiteral("chat")));
  ASSERT_NE(chat, nullptr);
  chat->click();
  ASSERT_TRUE(remoteXvfbWaitFor([&] { return chat->menu() != nullptr && chat->menu()->isVisible(); }));
  QAction* voice = chat->menu()->actionOf(QStringLiteral("voice-call"));
  ASSERT_NE(voice, nullptr);
  voice->trigger();
  chat->menu()->close();
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.step(1);
    return row.item(QStringLiteral("voiceCall")) != nullptr;
  }));
  EXPECT_EQ(row.item(QStringLiteral("voiceCall"))->toolTip(), QStringLiteral("Waiting"));
  // Wider, and still in the middle.
  EXPECT_LE(std::abs(s.toolbar->geometry().center().x() - s.toolbar->parentWidget()->rect().center().x()), 1);
  remoteXvfbShot(*s.w.page, "remote-toolbar-waiting-xvfb", [&](const QImage& shot) {
    return remoteXvfbDrawn(shot) && box(shot, "voiceCall") == toolbar_theme::alertColor;
  });

  // Recording on: the record button turns to the alert colour.
  QAbstractButton* record = row.item(QStringLiteral("record"));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->toolTip(), QStringLiteral("Start session recording"));
  record->click();
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.step(1);
    QWidget* r = row.item(QStringLiteral("record"));
    return r != nullptr && r->toolTip() == QStringLiteral("Stop session recording");
  }));
  remoteXvfbShot(*s.w.page, "remote-toolbar-recording-xvfb", [&](const QImage& shot) {
    return remoteXvfbDrawn(shot) && box(shot, "record") == toolbar_theme::alertColor &&
           box(shot, "voiceCall") == toolbar_theme::alertColor;
  });

  // Cancelling the call and stopping the recording give the plain toolbar,
  // shown in the dark theme.
  row.item(QStringLiteral("voiceCall"))->click();
  row.item(QStringLiteral("record"))->click();
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.step(1);
    QWidget* r = row.item(QStringLiteral("record"));
    return row.item(QStringLiteral("voiceCall")) == nullptr && r != nullptr &&
           r->toolTip() == QStringLiteral("Start session recording");
  }));
  themeMode(*s.w.ctx).set(ThemeMode::dark);
  s.w.settle();
  const QImage dark = remoteXvfbShot(*s.w.page, "remote-toolbar-dark-xvfb", [&](const QImage& shot) {
    return remoteXvfbDrawn(shot) && surface(shot) == toolbar_theme::surfaceColor(true);
  });
  EXPECT_EQ(box(dark, "record"), toolbar_theme::activeColor);
  EXPECT_EQ(box(dark, "pin"), toolbar_theme::inactiveColor);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// The placement of the page's own top-level window on the X server. There
// is no window manager under Xvfb, so the frame is the geometry, as the
// host's frames report it.
class XvfbWindowGeometry final : public WindowGeometry {
 public:
  explicit XvfbWindowGeometry(QWidget* window) : window_(window) {}
  std::optional<QSizeF> viewSize() const override {
    if (!window_) return std::nullopt;
    return QSizeF(window_->size());
  }
  WindowScreenAnswer screenOf(int) const override {
    QScreen* s = window_ ? window_->screen() : nullptr;
    if (s == nullptr) return {std::nullopt, QStringLiteral("no screen")};
    return {ScreenGeometry{QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()}, {}};
  }
  std::optional<QRectF> frame(int) const override {
    if (!window_ || !window_->isVisible()) return std::nullopt;
    return QRectF(window_->frameGeometry());
  }
  bool setFrame(int, const QRectF& frame) override {
    if (!window_) return false;
    window_->setGeometry(frame.toRect());
    return true;
  }
  std::optional<bool> isMaximized(int) const override {
    if (!window_) return std::nullopt;
    return window_->isMaximized();
  }

 private:
  QPointer<QWidget> window_;
};

ToolbarSubmenuButton* remoteXvfbSubmenu(RemoteToolbar& toolbar, const char* name) {
  return dynamic_cast<ToolbarSubmenuButton*>(toolbar.row()->item(QString::fromLatin1(name)));
}

// Opens the menu of the toolbar's slot `name` and waits until it is on the
// screen with `key` among its rows.
ToolbarMenu* remoteXvfbOpenMenu(RemoteXvfbToolbarSession& s, const char* name, const char* key) {
  ToolbarSubmenuButton* button = remoteXvfbSubmenu(*s.toolbar, name);
  EXPECT_NE(button, nullptr) << name;
  if (button == nullptr) return nullptr;
  button->click();
  const bool open = remoteXvfbWaitFor([&] {
    s.w.settle();
    return button->menu() != nullptr && button->menu()->isVisible() &&
           button->menu()->actionOf(QString::fromLatin1(key)) != nullptr && button->menu()->windowHandle() != nullptr &&
           button->menu()->windowHandle()->isExposed();
  });
  EXPECT_TRUE(open) << name;
  return open ? button->menu() : nullptr;
}

// A picture of a popup on the screen that matches what it renders.
void remoteXvfbPopupShot(QWidget& popup, const char* name) {
  const QImage rendered = popup.grab().toImage();
  const QImage shot = remoteXvfbShot(popup, name, [&](const QImage& onScreen) {
    return remoteXvfbDrawn(onScreen) && onScreen.size() == rendered.size();
  });
  EXPECT_EQ(shot.size(), popup.size()) << name;
}

TEST(RemoteWindowXvfbTest, TheDisplayMenuWithCustomScaleAndEdgeScrollAndTheResolutionSubmenu) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  // A virtual display (no original size), so the resolutions end with the
  // custom fields.
  RemoteXvfbToolbarSession s(
      R"({"peer": {"id": "123456789", "displays": [[1280, 720]], "options": {"view_style": "custom", )"
      R"("scroll_style": "scrolledge"}, "info": {"displays": "[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720,)"
      R"(\"cursor_embedded\":0,\"original_width\":0,\"original_height\":0}]"}}})"
      "\n"
      R"({"translate": {"key": "resolution_fit_local_tip", "text": "Fit local resolution"}})"
      "\n"
      R"({"translate": {"key": "resolution_custom_tip", "text": "Custom resolution"}})");
  ASSERT_NE(s.toolbar, nullptr);
  ToolbarMenu* menu = remoteXvfbOpenMenu(s, "display", "control customScale");
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(menu->findChild<QWidget*>(QStringLiteral("customScaleControls")), nullptr);
  EXPECT_NE(menu->actionOf(QStringLiteral("control edgeThickness")), nullptr);
  QAction* edge = menu->actionOf(QStringLiteral("scroll scrolledge"));
  ASSERT_NE(edge, nullptr);
  EXPECT_TRUE(edge->isChecked());
  remoteXvfbPopupShot(*menu, "session-display-menu-custom-scale-xvfb");

  QAction* resolution = menu->actionOf(QStringLiteral("resolution"));
  ASSERT_TRUE(resolution != nullptr && resolution->menu() != nullptr);
  auto* sub = dynamic_cast<ToolbarMenu*>(resolution->menu());
  ASSERT_NE(sub, nullptr);
  menu->setActiveAction(resolution);
  sub->popup(menu->mapToGlobal(menu->actionGeometry(resolution).topRight()));
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.settle();
    return sub->isVisible() && sub->windowHandle() != nullptr && sub->windowHandle()->isExposed();
  }));
  auto* custom = dynamic_cast<CustomResolutionRow*>(sub->findChild<QWidget*>(QStringLiteral("customResolution")));
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->widthField()->text(), QStringLiteral("1280"));
  EXPECT_EQ(custom->heightField()->text(), QStringLiteral("720"));
  EXPECT_NE(sub->actionOf(QStringLiteral("resolution 1920x1080")), nullptr);
  remoteXvfbPopupShot(*sub, "session-resolution-submenu-xvfb");
  sub->close();
  menu->close();
}

TEST(RemoteWindowXvfbTest, TheMonitorDropDownWithItsMapAndTheTurnedRow) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  {
    // Three displays side by side, the second at scale 2.
    RemoteXvfbToolbarSession s(
        R"({"peer": {"id": "123456789", "displays": [[1280, 720], [1920, 1080], [1280, 720]], )"
        R"("info": {"displays": "[{\"x\":0,\"y\":0,\"width\":1280,\"height\":720},)"
        R"({\"x\":1280,\"y\":0,\"width\":1920,\"height\":1080,\"scaled_width\":960},)"
        R"({\"x\":3200,\"y\":0,\"width\":1280,\"height\":720}]"}}})");
    ASSERT_NE(s.toolbar, nullptr);
    auto* item = dynamic_cast<MonitorMenuItem*>(s.toolbar->row()->item(QStringLiteral("monitor")));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->rowForm());
    EXPECT_EQ(item->toolTip(), QStringLiteral("Select Monitor"));
    const MonitorMap map = item->currentMap();
    ASSERT_EQ(map.boxes.size(), 3u);
    EXPECT_EQ(s.page->ffi().ffiModel->pi.displays.get()[1].scale, 2);
    EXPECT_LT(map.boxes[1].box.height(), map.boxes[0].box.height()) << "the scaled display at its logical size";
    // The map on the toolbar's button.
    remoteXvfbShot(*s.w.page, "session-monitor-map-button-xvfb");
    item->openDropDown();
    ASSERT_TRUE(remoteXvfbWaitFor([&] {
      s.w.settle();
      return item->dropDown() != nullptr && item->dropDown()->isVisible() &&
             item->dropDown()->windowHandle() != nullptr && item->dropDown()->windowHandle()->isExposed();
    }));
    EXPECT_GE(item->buttons().size(), 3u);
    remoteXvfbPopupShot(*item->dropDown(), "session-monitor-drop-down-xvfb");
    item->dropDown()->close();
  }
  // The row form docked on the left edge: turned a quarter clockwise, the
  // first button on top.
  RemoteXvfbToolbarSession s(
      R"({"peer": {"id": "123456789", "displays": [[1280, 720], [1920, 1080], [1280, 720]], )"
      R"("options": {"remote-menubar-edge": "left"}}})"
      "\n"
      R"({"option": {"store": "local", "key": "allow-multi-edge-toolbar-dock", "value": "Y"}})"
      "\n"
      R"({"option": {"store": "user_default", "key": "show_monitors_toolbar", "value": "Y"}})");
  ASSERT_NE(s.toolbar, nullptr);
  auto* item = dynamic_cast<MonitorMenuItem*>(s.toolbar->row()->item(QStringLiteral("monitor")));
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->rowForm());
  EXPECT_EQ(item->box()->quarterTurns(), 1);
  const auto buttons = item->buttons();
  ASSERT_EQ(buttons.size(), 3u);
  const QPoint first = item->box()->fromChild(buttons[0]->geometry().center());
  const QPoint last = item->box()->fromChild(buttons[2]->geometry().center());
  EXPECT_LT(first.y(), last.y());
  EXPECT_GT(item->box()->height(), item->box()->width());
  remoteXvfbShot(*s.w.page, "session-monitor-row-left-xvfb");
}

TEST(RemoteWindowXvfbTest, TheKeyboardMenuOfAWindowsAndAnAndroidPeer) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  // The core's English text of the mouse-swap toggle, whose key is the
  // option's name.
  const std::string swapText =
      R"({"translate": {"key": "swap-left-right-mouse", "text": "Swap left-right mouse button"}})";
  {
    RemoteXvfbToolbarSession s(R"({"peer": {"id": "123456789", "info": {"platform": "Windows"}}})"
                               "\n" +
                               swapText);
    ASSERT_NE(s.toolbar, nullptr);
    ToolbarMenu* menu = remoteXvfbOpenMenu(s, "keyboard", "mode map");
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->actionOf(QStringLiteral("view mode")), nullptr);
    EXPECT_EQ(menu->actionOf(QStringLiteral("mobile Power")), nullptr);
    remoteXvfbPopupShot(*menu, "session-keyboard-menu-windows-xvfb");
    menu->close();
  }
  RemoteXvfbToolbarSession s(R"({"peer": {"id": "123456789", "info": {"platform": "Android"}}})"
                             "\n" +
                             swapText);
  ASSERT_NE(s.toolbar, nullptr);
  ToolbarMenu* menu = remoteXvfbOpenMenu(s, "keyboard", "mobile Power");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actionOf(QStringLiteral("show my cursor")), nullptr);
  remoteXvfbPopupShot(*menu, "session-keyboard-menu-android-xvfb");
  menu->close();
}

// The quality menu's "Custom" opens the custom image quality dialog, the
// keyboard menu's "Trackpad speed" the trackpad dialog, both in the
// session's dialog layer; the stand-in core stores what they send.
TEST(RemoteWindowXvfbTest, TheSessionMenusOpenTheImageQualityAndTrackpadDialogs) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  RemoteXvfbToolbarSession s(R"({"peer": {"id": "123456789", "info": {"platform": "Windows", "version": "1.3.0"}}})");
  ASSERT_NE(s.toolbar, nullptr);
  s.w.ctx->registry().put<SettingsDialogs>(QString(), std::make_shared<ViewSettingsDialogs>(*s.w.ctx));
  ToolbarMenu* display = remoteXvfbOpenMenu(s, "display", "image quality");
  ASSERT_NE(display, nullptr);
  QAction* quality = display->actionOf(QStringLiteral("image quality"));
  ASSERT_TRUE(quality != nullptr && quality->menu() != nullptr);
  auto* qualities = dynamic_cast<ToolbarMenu*>(quality->menu());
  ASSERT_NE(qualities, nullptr);
  QAction* custom = qualities->actionOf(QStringLiteral("quality custom"));
  ASSERT_NE(custom, nullptr);
  custom->trigger();
  display->close();
  QSlider* slider = nullptr;
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.settle();
    slider = s.w.page->findChild<QSlider*>(QStringLiteral("qualitySlider"));
    return slider != nullptr && slider->isVisible();
  }));
  remoteXvfbShot(*s.w.page, "session-custom-image-quality-xvfb");
  slider->setValue(slider->value() + 2);
  s.w.clock->advance(1000);
  auto* close = s.w.page->findChild<QPushButton*>(QStringLiteral("customImageQualityClose"));
  ASSERT_NE(close, nullptr);
  close->click();
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.settle();
    return s.w.page->findChild<QSlider*>(QStringLiteral("qualitySlider")) == nullptr;
  }));

  ToolbarMenu* keyboard = remoteXvfbOpenMenu(s, "keyboard", "trackpad speed");
  ASSERT_NE(keyboard, nullptr);
  keyboard->actionOf(QStringLiteral("trackpad speed"))->trigger();
  keyboard->close();
  QLineEdit* field = nullptr;
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.settle();
    field = s.w.page->findChild<QLineEdit*>(QStringLiteral("trackpadSpeedField"));
    return field != nullptr && field->isVisible();
  }));
  field->setText(QStringLiteral("250"));
  Q_EMIT field->textEdited(field->text());
  auto* speedSlider = s.w.page->findChild<QSlider*>(QStringLiteral("trackpadSlider"));
  ASSERT_NE(speedSlider, nullptr);
  EXPECT_EQ(speedSlider->value(), 24);  // 250 among 10, 20, ... 1000
  s.w.settle();
  remoteXvfbShot(*s.w.page, "session-trackpad-speed-xvfb", [&](const QImage& shot) {
    // The slider's handle has left the start of its groove.
    return remoteXvfbDrawn(shot) && field->isVisible() && speedSlider->sliderPosition() == 24;
  });
  s.w.page->findChild<QPushButton*>(QStringLiteral("trackpadOk"))->click();
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.settle();
    return s.page->ffi().inputModel->trackpadSpeed == 250;
  }));
  EXPECT_DOUBLE_EQ(s.page->ffi().inputModel->trackpadSpeedRatio, 2.5);
}

// "Adjust Window" on the real window: it takes the frame that shows the
// 1280 x 720 display at its original size with the canvas's borders.
TEST(RemoteWindowXvfbTest, AdjustWindowFitsTheRealWindowToTheDisplay) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  RemoteXvfbToolbarSession s(R"({"peer": {"id": "123456789", "options": {"view_style": "original"}}})");
  ASSERT_NE(s.toolbar, nullptr);
  QWidget* window = s.w.page.get();
  s.w.ctx->registry().put<WindowGeometry>(QString(), std::make_shared<XvfbWindowGeometry>(window));
  const QRect before = window->geometry();
  ToolbarMenu* menu = remoteXvfbOpenMenu(s, "display", "adjust window");
  ASSERT_NE(menu, nullptr);
  menu->actionOf(QStringLiteral("adjust window"))->trigger();
  menu->close();

  const CanvasModel& canvas = *s.page->ffi().canvasModel;
  ASSERT_EQ(canvas.getDisplayWidth(), 1280);
  const QSize fit(qRound(1280 * canvas.scale() + canvas.leftToEdge() + canvas.rightToEdge()),
                  qRound(720 * canvas.scale() + canvas.topToEdge() + canvas.bottomToEdge()));
  ASSERT_TRUE(remoteXvfbWaitFor([&] {
    s.w.settle();
    return window->size() == fit;
  })) << "size " << window->width() << "x" << window->height() << ", wanted " << fit.width() << "x" << fit.height();
  // The X window itself took the frame, centred on the old one and within
  // the screen's work area.
  ASSERT_TRUE(remoteXvfbWaitFor([&] { return window->windowHandle()->geometry().size() == fit; }));
  const QRect now = window->geometry();
  const QRect area = window->screen()->availableGeometry();
  QRectF wanted{QPointF(0, 0), QSizeF(fit)};
  wanted.moveCenter(QRectF(before).center());
  wanted.moveLeft(std::clamp(wanted.left(), double(area.left()), double(area.x() + area.width()) - wanted.width()));
  wanted.moveTop(std::clamp(wanted.top(), double(area.top()), double(area.y() + area.height()) - wanted.height()));
  EXPECT_LE(std::abs(now.x() - wanted.x()), 1);
  EXPECT_LE(std::abs(now.y() - wanted.y()), 1);
  EXPECT_TRUE(area.contains(now));
  EXPECT_FALSE(stateGlobal(*s.w.ctx).maximize.get());
  remoteXvfbShot(*window, "session-adjusted-window-xvfb");
}

}  // namespace
}  // namespace ui
