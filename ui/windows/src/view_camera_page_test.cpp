// The camera page over the stand-in core, offscreen: start-up, the layers
// by session stage, painting (centred, with scroll bars, as textures),
// pointer enter and leave, window events and disposal with and without a
// hand-over.
#include "ui/windows/view_camera_page.hpp"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/first_frame.hpp"
#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/texture_model.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/platform/fake_app_lifecycle.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/view_camera_paint.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/view_camera_tab_page.hpp"
#include "ui/windows/window_session_ops.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

// A camera-view window (ID 3) over the stand-in core, on virtual time, with
// the fake window facility, wake lock and lifecycle.
struct CameraRig {
  // A lock passed in takes the place of the fake one; wakeLock->enabled then says nothing about
  // the page.
  explicit CameraRig(std::shared_ptr<WakeLock> lock = nullptr);
  const StandIn& standIn = StandIn::get();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<test::FakeWakeLock> wakeLock = std::make_shared<test::FakeWakeLock>();
  std::shared_ptr<test::FakeAppLifecycle> lifecycle = std::make_shared<test::FakeAppLifecycle>();
  test::FakeWindowManager wm;
  test::FakeMultiWindow facility;
  test::FakeScreens screens;
  test::FakeWindowHub hub;
  std::unique_ptr<WindowContext> ctx;
  const QString peer = QStringLiteral("123456789");
  std::unique_ptr<DesktopTabController> tabs;
  std::vector<QString> selections;

  void init(std::shared_ptr<WakeLock> lock) {
    standIn.reset();
    // Switched on before a page is made, because several tests look at calls that come from the
    // page's constructor.
    standIn.setCallLog(true);
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::viewCamera;
    o.windowId = 3;
    o.lookup = standIn.lookup();
    // The same virtual clock is passed twice, so wall time and timers both stand still until a
    // test advances it.
    WindowContext::Services s{clock, clock, nullptr, lock ? std::move(lock) : wakeLock, nullptr, nullptr};
    s.appLifecycle = lifecycle;
    ctx = std::make_unique<WindowContext>(std::move(o), std::move(s));
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("view camera"))).ok());
    facility.windows[3].visible = true;
    // Has to be in place before a page is made: startUp reads the facility from the host and adds
    // its listener there.
    setWindowHost(*ctx, WindowHost{&wm, &facility, &screens, &hub});
    tabs = std::make_unique<DesktopTabController>(*ctx, DesktopTabType::viewCamera);
    tabs->onSelected = [this](const QString& key) { selections.push_back(key); };
  }
  // The tab controller was built on the context and goes before it, and the context goes before
  // the core it uses is reset.
  ~CameraRig() {
    tabs.reset();
    ctx.reset();
    standIn.reset();
  }
  // The page refers to the rig's context and tabs, so it has to be destroyed before the rig.
  // Declaring it after the rig in a test does that.
  std::unique_ptr<ViewCameraPage> makePage(QSize size = QSize(800, 600)) {
    ViewCameraPageArgs a;
    a.id = peer;
    a.toolbarState = std::make_shared<ToolbarState>(*ctx);
    a.tabController = tabs.get();
    auto page = std::make_unique<ViewCameraPage>(*ctx, std::move(a));
    page->resize(size);
    return page;
  }
  void load(const std::string& scenario) const {
    // The symbol comes without a type from the loaded library; the declaration in the header
    // supplies it for the cast.
    auto loadScenario =
        reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"));
    char err[256] = {};
    // A fatal assertion leaves only this helper. The calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(loadScenario(scenario.c_str(), err, sizeof err), 0) << err;
  }
  // Gives the core four steps and then waits, settling only, until the peer's information and the
  // first image are both there. The result is false if the wait runs out, so callers assert it.
  bool connect(FFI& ffi) {
    step(4);
    return bridge::test::waitUntil([&] {
      settle();
      return ffi.ffiModel->pi.isSet.get() && !ffi.ffiModel->awaitingFirstImage.get();
    });
  }
  void step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
      settle();
    }
  }
  // The second wait has a condition that is never true. It therefore uses up its limit and gives
  // work that arrives late the time to be handled.
  void settle() {
    bridge::test::settle();
    bridge::test::waitUntil([] { return false; }, 20);
  }
  // grab() renders the page and so delivers the paint event that starts the page's zero-delay
  // timer. Advancing the clock fires it, and settling lets its consequences run.
  void paint(QWidget& page) {
    page.grab();
    clock->advance(1);
    settle();
  }
  // Layout passes and the view style's zero-delay update.
  void layout(QWidget& page) {
    // Two rounds: the first advance runs the updates that layout queued, and the second grab and
    // advance take in what those updates changed.
    QApplication::processEvents();
    clock->advance(1);
    settle();
    page.grab();
    clock->advance(1);
    settle();
  }
};

CameraRig::CameraRig(std::shared_ptr<WakeLock> lock) { init(std::move(lock)); }

// Writes the picture to the screenshot directory under the given name and returns the same picture
// for pixel checks.
QImage shotOf(QWidget& page, const char* name) {
  QDir().mkpath(QStringLiteral(FRAME_SCREENSHOT_DIR));
  QImage shot = page.grab().toImage();
  shot.save(QStringLiteral(FRAME_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png"));
  return shot;
}

TEST(ViewCameraPageTest, StartUpShowsConnectingAndTheFirstImageAsksTheRecordingState) {
  CameraRig r;
  auto page = r.makePage();
  FFI& ffi = *page->ffi();
  const auto adds = r.standIn.calls("session_add_sync");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_NE(adds[0].dump().find("true"), std::string::npos);  // the camera-view flag
  EXPECT_EQ(r.standIn.calls("session_start").size(), 1u);
  EXPECT_EQ(r.ctx->registry().tryFind<FFI>(r.peer), &ffi);
  EXPECT_TRUE(r.wakeLock->enabled);
  EXPECT_EQ(r.facility.windows[3].listeners.size(), 1u);
  EXPECT_NE(page->toolbarLayer(), nullptr);
  EXPECT_NE(dynamic_cast<RemoteToolbar*>(page->toolbarLayer()), nullptr);
  // Nothing before the first paint.
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
  EXPECT_TRUE(r.selections.empty());
  r.paint(*page);
  // The one tag is the "Connecting..." notice from afterFirstPaint.
  EXPECT_EQ(ffi.dialogManager().tags().size(), 1u);
  EXPECT_EQ(r.selections, std::vector<QString>{r.peer});
  // A second paint must not announce the selection again; painted_ in the page sees to that.
  r.paint(*page);
  EXPECT_EQ(r.selections.size(), 1u);
  // The peer's information closes "Connecting..."; the first image asks
  // the recording state.
  ASSERT_TRUE(r.connect(ffi));
  // The recording state is asked for in the first-image callback, which gets this time to run
  // before the calls are counted.
  r.settle();
  EXPECT_TRUE(ffi.dialogManager().tags().empty());
  EXPECT_GE(r.standIn.calls("session_get_is_recording").size(), 1u);
  EXPECT_NE(page->bodyOverlay(), nullptr);
  EXPECT_NE(page->imagePaint(), nullptr);
  EXPECT_FALSE(page->property(app::kFirstFramePendingProperty).toBool());
}

TEST(ViewCameraPageTest, ConnectingsCancelClosesTheSelectedTab) {
  CameraRig r;
  auto page = r.makePage();
  r.paint(*page);
  // Records the key of each close request. A request without a key, which means the selected tab,
  // is stored as a text of its own so that the two kinds can be told apart.
  struct RecordingConnectionTabs final : ConnectionTabs {
    bool isTerminal() const override { return false; }
    std::function<bridge::Future<void>()> onCloseWindow() const override { return {}; }
    void closeBy(const std::optional<QString>& key) override {
      closed.push_back(key.value_or(QStringLiteral("<selected>")));
    }
    std::vector<QString> closed;
  };
  auto tabs = std::make_shared<RecordingConnectionTabs>();
  // Registered after the notice is already up: the tabs are looked up when Cancel is clicked, not
  // when the dialog is made.
  r.ctx->registry().put<ConnectionTabs>(QString(), tabs);
  QPushButton* cancel = nullptr;
  // The test holds no pointer to the dialog, so the button is found by its text among the page's
  // descendants, where the overlay puts it.
  for (auto* b : page->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Cancel")) cancel = b;
  }
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  r.settle();
  EXPECT_EQ(tabs->closed, std::vector<QString>{QStringLiteral("<selected>")});
}

TEST(ViewCameraPageTest, TheCameraImageIsCentredAndItsPatternShows) {
  CameraRig r;
  r.load(R"({"peer": {"id": "123456789", "displays": [[640, 480]]}})");
  auto page = r.makePage(QSize(900, 700));
  page->show();
  FFI& ffi = *page->ffi();
  r.paint(*page);
  ASSERT_TRUE(r.connect(ffi));
  r.layout(*page);
  ASSERT_NE(page->imagePaint(), nullptr);
  const QImage* image = ffi.imageModel->image();
  ASSERT_NE(image, nullptr);
  const QImage shot = shotOf(*page, "view_camera_centred");
  const CanvasModel& canvas = *ffi.canvasModel;
  const double s = canvas.scale();
  // A scale of 0 would map the three points to one place, and the comparison below would prove
  // little.
  ASSERT_GT(s, 0);
  // Three points of the pattern land where the canvas puts them.
  const QPoint origin = page->imagePaint()->mapTo(page.get(), QPoint(0, 0));
  for (const QPoint at : {QPoint(20, 20), QPoint(320, 240), QPoint(600, 400)}) {
    SCOPED_TRACE(at.x());
    // The canvas offset counts from the image widget, so the widget's place in the page is added.
    // With an origin of 0, an offset of 130 and a scale of 1, source column 20 is looked for at
    // 150.
    const QPoint on(origin.x() + static_cast<int>(canvas.x() + at.x() * s),
                    origin.y() + static_cast<int>(canvas.y() + at.y() * s));
    const QColor want = image->pixelColor(at);
    const QColor got = shot.pixelColor(on);
    // The limit holds for the sum over the three channels, so a difference of 8 in each of them
    // just passes.
    EXPECT_LE(std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) +
                  std::abs(want.blue() - got.blue()),
              24);
  }
  // The image is smaller than the view: no scroll bars.
  EXPECT_EQ(page->imagePaint()->scrollbars(), nullptr);
  // The quality monitor sits 10 from the top and the right.
  ffi.qualityMonitorModel->show.set(true);
  // The listener on show calls placeLayers directly, so the geometry is already right without a
  // layout pass.
  const QRect q = page->qualityMonitorLayer()->geometry();
  EXPECT_EQ(q.top(), 10);
  // QRect::right() is the last column inside, one less than left plus width. In a parent 900 wide
  // the region ends at column 889, and 900 - 889 - 1 = 10.
  EXPECT_EQ(page->qualityMonitorLayer()->parentWidget()->width() - q.right() - 1, 10);
}

TEST(ViewCameraPageTest, ALargerImageGetsScrollBarsAndTheWheelLeavesThem) {
  CameraRig r;
  r.load(R"({"peer": {"id": "123456789", "displays": [[640, 480]]}})");
  // Smaller than the 640 by 480 image in both directions, so both scroll bars are expected once
  // the image is shown at its original size.
  auto page = r.makePage(QSize(400, 300));
  page->show();
  FFI& ffi = *page->ffi();
  r.paint(*page);
  ASSERT_TRUE(r.connect(ffi));
  ASSERT_TRUE(
      bridge::test::await(r.ctx->bridge().sessionSetScrollStyle(ffi.sessionId, QStringLiteral("scrollbar")))
          .ok());
  ASSERT_TRUE(
      bridge::test::await(r.ctx->bridge().sessionSetViewStyle(ffi.sessionId, QStringLiteral("original")))
          .ok());
  // The options were written to the core above; the canvas model takes them up in these two calls.
  ASSERT_TRUE(bridge::test::await(ffi.canvasModel->updateScrollStyle()).ok());
  ASSERT_TRUE(bridge::test::await(ffi.canvasModel->updateViewStyle()).ok());
  r.layout(*page);
  ViewCameraImagePaint* paint = page->imagePaint();
  ASSERT_NE(paint, nullptr);
  ASSERT_NE(paint->scrollbars(), nullptr);
  QScrollBar* h = paint->scrollbars()->horizontalBar();
  QScrollBar* v = paint->scrollbars()->verticalBar();
  EXPECT_FALSE(h->isHidden());
  EXPECT_FALSE(v->isHidden());
  EXPECT_EQ(v->width(), 12);
  shotOf(*page, "view_camera_scroll_bars");
  // A wheel turn over the image scrolls nothing; the thumbs still do.
  page->enterView(QPointF(10, 10));
  QWidget* image = paint->imageView();
  ASSERT_NE(image, nullptr);
  // An angle delta of -120 is one notch of a usual wheel, turned down. The pixel delta is left
  // empty, as with a plain mouse.
  QWheelEvent wheel(QPointF(50, 50), image->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(image, &wheel);
  EXPECT_EQ(v->value(), 0);
  // Stands for dragging the thumb: the bar's new value has to arrive in the canvas model.
  v->setValue(40);
  EXPECT_EQ(ffi.canvasModel->vertical.position, 40);
}

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
 public:
  // Null is accepted, so the counters for absent scroll bars simply stay at 0.
  explicit PaintCounter(QWidget* widget) {
    if (widget != nullptr) widget->installEventFilter(this);
  }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // False passes the event on, so the widget paints as it would without the counter.
    return false;
  }
};

// Sums the differences of the three channels and ignores alpha: (10, 20, 30) against (12, 19, 30)
// gives 2 + 1 + 0 = 3.
int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(ViewCameraPageTest, AFrameRepaintsTheImageAloneAndKeepsItCurrentBesideTheThumbs) {
  // A frame repaints the image view only: not the page beneath it, and not
  // the scroll bars over it. What the window shows afterwards (its backing
  // store, not a fresh rendering) is the new frame everywhere, the thumbs
  // excepted.
  for (const bool scrollBars : {false, true}) {
    SCOPED_TRACE(scrollBars);
    CameraRig r;
    r.load(R"({"peer": {"id": "123456789", "displays": [[640, 480]]}})");
    // The 640 by 480 image does not fit into 400 by 300, while 900 by 700 leaves a black border
    // round it for the check further down.
    auto page = r.makePage(scrollBars ? QSize(400, 300) : QSize(900, 700));
    page->show();
    FFI& ffi = *page->ffi();
    r.paint(*page);
    ASSERT_TRUE(r.connect(ffi));
    if (scrollBars) {
      ASSERT_TRUE(bridge::test::await(
                      r.ctx->bridge().sessionSetScrollStyle(ffi.sessionId, QStringLiteral("scrollbar")))
                      .ok());
      ASSERT_TRUE(bridge::test::await(
                      r.ctx->bridge().sessionSetViewStyle(ffi.sessionId, QStringLiteral("original")))
                      .ok());
      ASSERT_TRUE(bridge::test::await(ffi.canvasModel->updateScrollStyle()).ok());
      ASSERT_TRUE(bridge::test::await(ffi.canvasModel->updateViewStyle()).ok());
    }
    r.layout(*page);
    ViewCameraImagePaint* paint = page->imagePaint();
    ASSERT_NE(paint, nullptr);
    ImagePainterView* image = paint->imageView();
    ASSERT_NE(image, nullptr);
    CrossScrollbars* bars = paint->scrollbars();
    ASSERT_EQ(bars != nullptr, scrollBars);
    // The counters are attached after the layout, so they start at 0 just before the one step that
    // is examined.
    PaintCounter pagePaints(page.get());
    PaintCounter imagePaints(image);
    PaintCounter horizontalPaints(bars != nullptr ? bars->horizontalBar() : nullptr);
    PaintCounter verticalPaints(bars != nullptr ? bars->verticalBar() : nullptr);

    const uint64_t shown = ffi.imageModel->framesShown();
    r.step();
    r.settle();
    // Makes sure that a frame did arrive; without one the zero counts below would prove nothing.
    ASSERT_GT(ffi.imageModel->framesShown(), shown);
    EXPECT_GE(imagePaints.count, 1);
    EXPECT_EQ(pagePaints.count, 0);
    EXPECT_EQ(horizontalPaints.count, 0);
    EXPECT_EQ(verticalPaints.count, 0);

    const QImage* frame = ffi.imageModel->image();
    ASSERT_NE(frame, nullptr);
    const double s = ffi.canvasModel->scale();
    const QImage shown2 = page->screen()->grabWindow(page->winId()).toImage();
    // The pixel of the frame that a point of the image view shows.
    const auto frameAt = [&](QPoint inView) {
      const ImagePainter& at = *paint->painter();
      // Reverses the painting: the view coordinate is divided by the scale and the painter's
      // truncated offset is taken off. At scale 1 with an offset of -40, view column 20 shows
      // frame column 20 + 40 = 60.
      return frame->pixelColor(static_cast<int>(inView.x() / s - std::trunc(at.x())),
                               static_cast<int>(inView.y() / s - std::trunc(at.y())));
    };
    std::vector<QPoint> points;  // in the image view
    if (bars == nullptr) {
      // Rounding the corner up and taking 1 off the size keeps the rectangle inside a picture with
      // a fractional offset. An offset of 130.5 at scale 1 gives columns 131 to 769, while the
      // picture covers 130.5 to 770.5.
      const QRect covered(QPoint(static_cast<int>(std::ceil(ffi.canvasModel->x())),
                                 static_cast<int>(std::ceil(ffi.canvasModel->y()))),
                          QSize(static_cast<int>(640 * s) - 1, static_cast<int>(480 * s) - 1));
      // The two corner points lie 3 pixels inside, away from the blending at the picture's edge.
      points = {covered.topLeft() + QPoint(3, 3), covered.center(), covered.bottomRight() - QPoint(3, 3)};
      // Around the image the page stays black.
      const QPoint outside = image->mapTo(page.get(), covered.topLeft() - QPoint(2, 2));
      EXPECT_EQ(shown2.pixelColor(outside), QColor(Qt::black));
    } else {
      QScrollBar* v = bars->verticalBar();
      ASSERT_FALSE(v->isHidden());
      // The bar's mask covers just the thumb. It is in the bar's own coordinates and is moved by
      // the bar's position into those of the scroll bar widget.
      const QRect thumb = v->mask().boundingRect().translated(v->pos());
      ASSERT_FALSE(thumb.isEmpty());
      // The track below the thumb shows the frame; the thumb is grey.
      const QPoint track(v->x() + v->width() / 2, thumb.bottom() + 20);
      // Checks that the sample point, 20 below the thumb, is still on the bar; beyond it the test
      // would not look at the track at all.
      ASSERT_LT(track.y(), v->geometry().bottom());
      points = {image->mapFrom(bars, QPoint(20, 20)), image->mapFrom(bars, track)};
      EXPECT_EQ(shown2.pixelColor(bars->mapTo(page.get(), thumb.center())), QColor(128, 128, 128));
    }
    // At scale 1 the pixels are the frame's own: a stale one (the frame
    // before differs by 2) shows.
    const int tolerance = bars != nullptr ? 0 : 24;
    for (const QPoint at : points) {
      SCOPED_TRACE(at.x());
      EXPECT_LE(colourDistance(shown2.pixelColor(image->mapTo(page.get(), at)), frameAt(at)), tolerance);
    }
    if (bars != nullptr) {
      // Moving a thumb repaints its bar.
      bars->verticalBar()->setValue(40);
      r.settle();
      // A count here also shows that the filter is attached, which gives meaning to the zero
      // counted for the frame.
      EXPECT_GE(verticalPaints.count, 1);
    }
  }
}

TEST(ViewCameraPageTest, LayoutPassesLeaveTheTexturesDisplayAlone) {
  // The textures follow the current display when the image area is built
  // and when the display changes; resizing the page only lays it out again.
  CameraRig r;
  r.load(R"({"peer": {"id": "123456789", "displays": [[640, 480], [320, 240]]}})");
  auto page = r.makePage();
  page->show();
  FFI& ffi = *page->ffi();
  r.paint(*page);
  ASSERT_TRUE(r.connect(ffi));
  r.layout(*page);
  ASSERT_NE(page->imagePaint(), nullptr);
  // Taken as the baseline, so it does not matter how many updates the start-up needed.
  const uint64_t built = ffi.textureModel->currentDisplayUpdates();
  EXPECT_GE(built, 1u);
  for (const QSize size : {QSize(500, 400), QSize(1000, 700), QSize(300, 200), QSize(800, 600)}) {
    SCOPED_TRACE(size.width());
    page->resize(size);
    r.layout(*page);
    // The pass did run: the canvas follows the new size.
    EXPECT_EQ(ffi.canvasModel->size().toSize(), page->imagePaint()->size());
    EXPECT_EQ(page->imagePaint()->size(), size);
  }
  EXPECT_EQ(ffi.textureModel->currentDisplayUpdates(), built);
  // Setting the shared state runs the page's listener, which updates the textures exactly once.
  CurrentDisplayState::find(*r.ctx, r.peer).set(1);
  r.layout(*page);
  EXPECT_EQ(ffi.textureModel->currentDisplayUpdates(), built + 1);
}

TEST(ViewCameraPageTest, AllCamerasShowAsOneTextureEachAndNothingWithoutARectangle) {
  CameraRig r;
  r.load(R"({"peer": {"id": "123456789", "displays": [[640, 480], [320, 240]]}})");
  auto page = r.makePage();
  page->show();
  FFI& ffi = *page->ffi();
  r.paint(*page);
  ASSERT_TRUE(r.connect(ffi));
  // Rules out the other way to textures: with texture rendering off, it is the choice of all
  // displays that makes the paint widget use them.
  ASSERT_FALSE(ffi.imageModel->useTextureRender());
  // A plain field that tells nobody about its change, so the listeners have to be notified by hand
  // on the next line.
  ffi.ffiModel->pi.currentDisplay = -1;
  ffi.ffiModel->notifyListeners();
  r.layout(*page);
  ViewCameraImagePaint* paint = page->imagePaint();
  ASSERT_NE(paint, nullptr);
  EXPECT_TRUE(paint->usesTextures());
  ASSERT_NE(paint->textureView(), nullptr);
  EXPECT_EQ(paint->textureView()->controls().size(), ffi.ffiModel->pi.getCurDisplays().size());
  // A zero view size paints nothing.
  page->resize(0, 0);
  r.layout(*page);
  // Both results count as painting nothing: the texture view may be gone, or it may remain without
  // any controls.
  EXPECT_TRUE(paint->textureView() == nullptr || paint->textureView()->controls().empty());
}

TEST(ViewCameraPageTest, AnAndroidPeerGetsTheMobileActions) {
  CameraRig r;
  r.load(R"({"peer": {"id": "123456789", "info": {"platform": "Android"}}})");
  auto page = r.makePage();
  FFI& ffi = *page->ffi();
  // There is no paint before this. The mobile actions are made by buildBody when the information
  // and the image arrive, not by the first paint.
  ASSERT_TRUE(r.connect(ffi));
  ASSERT_NE(page->mobileActionsLayer(), nullptr);
  EXPECT_FALSE(page->mobileActionsLayer()->isHidden());
  // The layer is hidden and not deleted, because the page's listener only changes the visibility
  // of the existing widget. That is why it can still be asked on the next line.
  ffi.dialogManager().setMobileActionsOverlayVisible(false, false);
  EXPECT_TRUE(page->mobileActionsLayer()->isHidden());
}

TEST(ViewCameraPageTest, EnterAndLeaveKeepTheirOrderAndSendNoInput) {
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard);
    CameraRig r;
    auto page = r.makePage();
    FFI& ffi = *page->ffi();
    ASSERT_TRUE(r.connect(ffi));
    // The permission decides only whether leaveView tries to move the edge on exit. The enter and
    // leave calls are expected in both runs.
    ffi.ffiModel->setPermissions({{QStringLiteral("keyboard"), keyboard}});
    auto* toolbar = dynamic_cast<RemoteToolbar*>(page->toolbarLayer());
    ASSERT_NE(toolbar, nullptr);
    // Earlier calls are counted first, so the two new records are found at the positions before
    // and before + 1, which also proves their order.
    const std::size_t before = r.standIn.calls("session_enter_or_leave").size();
    page->enterView(QPointF(5, 5));
    EXPECT_TRUE(page->cursorOverImage().get());
    page->leaveView(QPointF(5, 5));
    EXPECT_FALSE(page->cursorOverImage().get());
    r.settle();
    const auto calls = r.standIn.calls("session_enter_or_leave");
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_NE(calls[before].dump().find("true"), std::string::npos);
    EXPECT_NE(calls[before + 1].dump().find("false"), std::string::npos);
    // The camera session sends no mouse, key or touch input.
    EXPECT_TRUE(r.standIn.calls("session_send_mouse").empty());
    EXPECT_TRUE(r.standIn.calls("session_input_key").empty());
  }
}

TEST(ViewCameraPageTest, TheViewAreaStopsSystemKeysWhileThePointerIsOverIt) {
  CameraRig r;
  auto page = r.makePage();
  QWidget* region = page->keyRegion();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The events are sent straight to the region, with no real pointer involved. sendEvent returns
  // after delivery, so the two bridge calls are made in this order.
  QApplication::sendEvent(region, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(region, &leave);
  r.settle();
  const auto calls = r.standIn.calls("host_stop_system_key_propagate");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].dump().find("false"), std::string::npos);
  EXPECT_NE(calls[1].dump().find("true"), std::string::npos);
}

TEST(ViewCameraPageTest, WindowEventsSwitchTheWakeLockFocusAndFullScreen) {
  CameraRig r;
  auto page = r.makePage();
  using E = app::WindowEvent;
  // Reaches the page through the listener that startUp added for window 3. No session needs to be
  // connected for this.
  r.facility.emitEvent(3, E::minimize);
  EXPECT_FALSE(r.wakeLock->enabled);
  r.facility.emitEvent(3, E::restore);
  EXPECT_TRUE(r.wakeLock->enabled);
  // Switches the lock off again first, so that the check after maximize does not merely see what
  // restore left behind.
  r.facility.emitEvent(3, E::minimize);
  r.facility.emitEvent(3, E::maximize);
  EXPECT_TRUE(r.wakeLock->enabled);
  r.facility.emitEvent(3, E::focus);
  EXPECT_TRUE(stateGlobal(*r.ctx).isFocused.get());
  r.facility.emitEvent(3, E::blur);
  EXPECT_FALSE(stateGlobal(*r.ctx).isFocused.get());
  r.facility.emitEvent(3, E::enterFullScreen);
  EXPECT_TRUE(stateGlobal(*r.ctx).fullscreen.get());
  r.facility.emitEvent(3, E::leaveFullScreen);
  EXPECT_FALSE(stateGlobal(*r.ctx).fullscreen.get());
}

TEST(ViewCameraPageTest, ABuildWithin3sOfAPrivacyToggleKeepsTheDialogs) {
  // A body build after the first image dismisses the session's dialogs and
  // renews the overlay state only when the last toggle lies more than 3 s
  // (strictly) in the past.
  struct Case {
    int64_t sinceToggleMs;
    bool dismissed;
  };
  for (const Case c : {Case{3000, false}, Case{3001, true}}) {
    SCOPED_TRACE(c.sinceToggleMs);
    CameraRig r;
    auto page = r.makePage();
    FFI& ffi = *page->ffi();
    ASSERT_TRUE(r.connect(ffi));
    r.settle();
    // Serves as a marker: whether this dialog survives tells whether the build called dismissAll.
    showLoading(ffi.dialogManager(), QStringLiteral("Connecting..."));
    r.settle();
    ASSERT_EQ(ffi.dialogManager().tags().size(), 1u);
    // Holding the old state keeps it alive, so a renewed state cannot turn up at the same address
    // and look unchanged.
    const std::shared_ptr<BlockableOverlayState> state = page->blockableOverlayState();
    // Counted back from the virtual clock, which nobody advances before the builds below, so the
    // page computes exactly 3000 or 3001.
    setTogglePrivacyModeTime(*r.ctx, QDateTime::fromMSecsSinceEpoch(r.clock->wallMs() - c.sinceToggleMs));
    const int builds = page->bodyBuilds();
    // Waiting for an image again and the next image: two builds, the
    // second one after the first image.
    ffi.ffiModel->awaitingFirstImage.set(true);
    ffi.ffiModel->awaitingFirstImage.set(false);
    r.settle();
    EXPECT_EQ(page->bodyBuilds(), builds + 2);
    EXPECT_EQ(ffi.dialogManager().tags().empty(), c.dismissed);
    EXPECT_EQ(page->blockableOverlayState() != state, c.dismissed);
  }
}

TEST(ViewCameraPageTest, DisposeEndsTheSessionUnlessHandedOver) {
  for (const bool handedOver : {false, true}) {
    SCOPED_TRACE(handedOver);
    CameraRig r;
    test_support::LogCapture log;
    auto page = r.makePage();
    ASSERT_TRUE(r.connect(*page->ffi()));
    const QString uuid = page->ffi()->sessionId.toText();
    // A reference of the test's own keeps the session object alive after the page is deleted, for
    // the image check at the end.
    std::shared_ptr<FFI> ffi = page->ffi();
    // Entered before dispose(), which reads the entry for this peer and then erases it.
    if (handedOver) viewCameraCloseSessionOnDispose(*r.ctx).set(r.peer, false);
    const std::size_t enters = r.standIn.calls("session_enter_or_leave").size();
    auto done = page->dispose();
    // The page goes before the returned future is awaited, so the rest of the disposal must manage
    // without it.
    page.reset();
    EXPECT_TRUE(bridge::test::await(std::move(done)).ok());
    // One line and not two: the page's destructor did not dispose a second time.
    EXPECT_EQ(log.count_containing("VIEW CAMERA PAGE dispose session " + uuid.toStdString() + " " +
                                   r.peer.toStdString()),
              1u);
    EXPECT_EQ(r.standIn.calls("session_close").size(), handedOver ? 0u : 1u);
    // The leave call belongs to closing. A session that goes on in another window does not get one
    // from here.
    EXPECT_EQ(r.standIn.calls("session_enter_or_leave").size(), enters + (handedOver ? 0u : 1u));
    EXPECT_FALSE(r.wakeLock->enabled);
    EXPECT_EQ(r.ctx->registry().tryFind<FFI>(r.peer), nullptr);
    EXPECT_TRUE(r.facility.windows[3].listeners.empty());
    // The entry was used up, so a later page for the same peer in this context closes its session
    // normally.
    EXPECT_TRUE(viewCameraCloseSessionOnDispose(*r.ctx).entries().empty());
    EXPECT_EQ(ffi->imageModel->image(), nullptr);
  }
}

// The rig's window facility, telling a test when the page starts or stops
// listening to the window's events.
class ListenerHookedWindows final : public app::MultiWindow {
 public:
  // Passes the calls on to the inner facility, which it refers to and which must outlive it. Only
  // adding and removing a listener call the hook as well.
  ListenerHookedWindows(test::FakeMultiWindow& inner, std::function<void(bool added)> onListener)
      : inner_(inner), onListener_(std::move(onListener)) {}
  zyk::Result<int> createWindow(const std::string& a) override { return inner_.createWindow(a); }
  std::vector<int> subWindowIds() const override { return inner_.subWindowIds(); }
  bool setFrame(int id, const QRectF& f) override { return inner_.setFrame(id, f); }
  std::optional<QRectF> frame(int id) const override { return inner_.frame(id); }
  bool center(int id) override { return inner_.center(id); }
  bool setTitle(int id, const QString& t) override { return inner_.setTitle(id, t); }
  bool show(int id) override { return inner_.show(id); }
  bool hide(int id) override { return inner_.hide(id); }
  bool focus(int id) override { return inner_.focus(id); }
  zyk::Result<void> close(int id) override { return inner_.close(id); }
  bool setPreventClose(int id, bool on) override { return inner_.setPreventClose(id, on); }
  bool maximize(int id) override { return inner_.maximize(id); }
  std::optional<bool> isMaximized(int id) const override { return inner_.isMaximized(id); }
  bool setFullScreen(int id, bool on) override { return inner_.setFullScreen(id, on); }
  std::optional<bool> isFullScreen(int id) const override { return inner_.isFullScreen(id); }
  bool setMovable(int id, bool on) override { return inner_.setMovable(id, on); }
  bool addListener(int id, app::WindowEventListener* l) override {
    // The inner facility is called first, so the hook sees the listener already in place; removal
    // keeps the same order.
    const bool added = inner_.addListener(id, l);
    onListener_(true);
    return added;
  }
  void removeListener(int id, app::WindowEventListener* l) override {
    inner_.removeListener(id, l);
    onListener_(false);
  }

 private:
  test::FakeMultiWindow& inner_;
  std::function<void(bool)> onListener_;
};

// Reports each switch at the moment it happens, so that a test can examine the session's state
// right then. The hook can be replaced between two phases of a test.
class HookedWakeLock final : public WakeLock {
 public:
  std::function<void(bool)> onChange;
  void setEnabled(bool on) override {
    if (onChange) onChange(on);
  }
};

// The page's steps as they happen: the bridge calls of interest from the
// stand-in's call log, interleaved with the marks of the hooks. A call is
// of interest when its operation is watched and its record holds the text
// given with it (an option's name), if any.
struct CameraStepLog {
  const StandIn& standIn;
  std::map<std::string, std::string> watched;
  std::vector<std::string> steps;
  // The number of log records already examined. Each flush starts there, so no record is taken
  // twice.
  std::size_t seen = 0;

  void flush() {
    const nlohmann::json log = standIn.log();
    for (std::size_t i = seen; i < log.size(); ++i) {
      const nlohmann::json& e = log[i];
      // The log may also hold records without this field, which have no operation to look up.
      if (!e.contains("call")) continue;
      auto it = watched.find(e["call"].get<std::string>());
      if (it != watched.end() && e.dump().find(it->second) != std::string::npos) steps.push_back(it->first);
    }
    seen = log.size();
  }
  // Flushing first puts the calls made before the hook ahead of its mark. If two watched calls
  // were logged and then a hook fires, the order is first call, second call, mark.
  void mark(const std::string& step) {
    flush();
    steps.push_back(step);
  }
  std::vector<std::string> take() {
    flush();
    // Hands the steps over and leaves an empty list, so the next take() returns only what came
    // after this one.
    return std::exchange(steps, {});
  }
};

TEST(ViewCameraPageTest, StartAndDisposeRunTheirStepsInOrder) {
  auto lock = std::make_shared<HookedWakeLock>();
  CameraRig r(lock);
  test_support::LogCapture log;
  CameraStepLog steps{r.standIn,
                      {{"session_add_sync", ""},
                       {"session_start", ""},
                       {"session_get_toggle_option", "show-quality-monitor"},
                       {"get_local_ui_option", "showMobileActions"},
                       {"session_enter_or_leave", ""},
                       {"session_close", ""}},
                      {},
                      0};
  // The hook runs in the middle of startUp or dispose(), so it can check which parts of the
  // session exist at that very step.
  ListenerHookedWindows windows(r.facility, [&](bool added) {
    FFI* ffi = r.ctx->registry().tryFind<FFI>(r.peer);
    if (!added) {
      // Dispose: the image goes after the window listener (step 6 after 5).
      ASSERT_NE(ffi, nullptr);
      EXPECT_NE(ffi->imageModel->image(), nullptr);
    }
    steps.mark(added ? "window listener added" : "window listener removed");
  });
  // Replaces the host that the rig has set. It has to happen before the page is made, since
  // startUp takes the facility from the host.
  setWindowHost(*r.ctx, WindowHost{&r.wm, &windows, &r.screens, &r.hub});
  lock->onChange = [&](bool on) {
    FFI* ffi = r.ctx->registry().tryFind<FFI>(r.peer);
    // Start: the session object is registered (2) and has its first-image
    // step (3) before the wake lock (6). Dispose: the wake lock goes (10)
    // after the image (6) and the dialogs (8), and before the session
    // object (11) and the shared states (12).
    ASSERT_NE(ffi, nullptr);
    if (on) {
      // The page's own callback is the one expected, registered in startUp ahead of the wake lock.
      EXPECT_EQ(ffi->imageModel->callbacksOnFirstImage.size(), 1u);
    } else {
      EXPECT_EQ(ffi->imageModel->image(), nullptr);
      EXPECT_TRUE(ffi->dialogManager().tags().empty());
      EXPECT_NE(CurrentDisplayState::tryFind(*r.ctx, r.peer), nullptr);
    }
    steps.mark(on ? "wake lock on" : "wake lock off");
  };
  r.tabs->onSelected = [&](const QString& key) {
    // After the first paint: "Connecting..." (5) before the selection (12).
    FFI* ffi = r.ctx->registry().tryFind<FFI>(r.peer);
    ASSERT_NE(ffi, nullptr);
    EXPECT_EQ(ffi->dialogManager().tags().size(), 1u);
    steps.mark("selected " + key.toStdString());
  };

  ViewCameraPageArgs args;
  args.id = r.peer;
  args.toolbarState = std::make_shared<ToolbarState>(*r.ctx);
  args.tabController = r.tabs.get();
  // Drops what was logged before the page exists, so the next take() holds the constructor's steps
  // alone.
  steps.take();
  auto page = std::make_unique<ViewCameraPage>(*r.ctx, std::move(args));
  page->resize(800, 600);
  // The first two calls come from starting the session, step 4. The others belong to steps 6, 8, 9
  // and 10; the steps between them leave no record here.
  EXPECT_EQ(steps.take(), (std::vector<std::string>{"session_add_sync", "session_start", "wake lock on",
                                                      "session_get_toggle_option", "get_local_ui_option",
                                                      "window listener added"}));
  r.paint(*page);
  EXPECT_EQ(steps.take(), std::vector<std::string>{"selected 123456789"});

  ASSERT_TRUE(r.connect(*page->ffi()));
  r.layout(*page);
  // Drops the steps of connecting and laying out, so the list below begins with dispose().
  steps.take();
  const std::string line =
      "VIEW CAMERA PAGE dispose session " + page->ffi()->sessionId.toText().toStdString() + " 123456789";
  // The hooks also check that the line (2) came first.
  lock->onChange = [&, inner = lock->onChange](bool on) {
    EXPECT_EQ(log.count_containing(line), 1u);
    // The earlier hook was copied into inner before it was replaced, so its own checks and its
    // mark still take place.
    inner(on);
  };
  auto done = page->dispose();
  EXPECT_TRUE(bridge::test::await(std::move(done)).ok());
  // These are the steps 4, 5, 7 and 10 of the disposal. The first two run in dispose() itself, the
  // last two in its task.
  EXPECT_EQ(steps.take(), (std::vector<std::string>{"session_enter_or_leave", "window listener removed",
                                                      "session_close", "wake lock off"}));
  EXPECT_EQ(r.ctx->registry().tryFind<FFI>(r.peer), nullptr);
  EXPECT_EQ(CurrentDisplayState::tryFind(*r.ctx, r.peer), nullptr);
  // The page is kept until here, so the checks above concern dispose() and not the destructor,
  // which finds the page already disposed.
  page.reset();
}

// A second camera window (ID 4) in the same process, over the same stand-in
// core and the first window's facility and hub, as the host runs a tab moved
// to a window of its own.
struct SecondCameraWindow {
  explicit SecondCameraWindow(CameraRig& first) : rig(first) {
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::viewCamera;
    o.windowId = kWindowId;
    o.lookup = first.standIn.lookup();
    // The clock is shared with the first window, so advancing it drives the timers of both. The
    // wake lock and the lifecycle are the window's own.
    WindowContext::Services s{first.clock, first.clock, nullptr, wakeLock, nullptr, nullptr};
    s.appLifecycle = lifecycle;
    ctx = std::make_unique<WindowContext>(std::move(o), std::move(s));
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("view camera"))).ok());
    first.facility.windows[kWindowId].visible = true;
    setWindowHost(*ctx, WindowHost{&first.wm, &first.facility, &first.screens, &first.hub});
    ctx->registry().putPermanent<SessionWindowOps>(QString(), std::make_shared<WindowSessionOps>(*ctx));
  }
  // Deleting the page starts disposal tasks that still use the context. Settling gives them the
  // time to finish before the context goes.
  ~SecondCameraWindow() {
    page.reset();
    rig.settle();
    ctx.reset();
  }
  static constexpr int kWindowId = 4;
  CameraRig& rig;
  std::shared_ptr<test::FakeWakeLock> wakeLock = std::make_shared<test::FakeWakeLock>();
  std::shared_ptr<test::FakeAppLifecycle> lifecycle = std::make_shared<test::FakeAppLifecycle>();
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<ViewCameraTabPage> page;
};

TEST(ViewCameraHandOverTest, AMovedTabsFramesGoOnInTheOtherWindow) {
  CameraRig r;
  r.load(R"({"peer": {"id": "123456789", "displays": [[640, 480]]}})");
  auto first = std::make_unique<ViewCameraTabPage>(
      *r.ctx, Json{{"windowId", 3}, {"id", r.peer.toStdString()}});
  first->resize(900, 700);
  ViewCameraPage* source = first->pageOf(r.peer);
  ASSERT_NE(source, nullptr);
  // Held beyond the life of its page, so that its frame counter can still be read after the tab
  // has moved.
  std::shared_ptr<FFI> sourceFfi = source->ffi();
  r.paint(*source);
  ASSERT_TRUE(r.connect(*sourceFfi));
  // Makes sure that frames are flowing in the first window before the move, so that a stop there
  // can be noticed later.
  ASSERT_TRUE(bridge::test::waitUntil([&] {
    r.step();
    return sourceFfi->imageModel->framesShown() >= 2;
  }));
  const QString uuid = sourceFfi->sessionId.toText();

  // The other window opens the tab with the session and the window it came
  // from; its first item asks that window for the cached data, which takes
  // the tab away there without closing the session.
  SecondCameraWindow second(r);
  second.page = std::make_unique<ViewCameraTabPage>(
      *second.ctx, Json{{"windowId", SecondCameraWindow::kWindowId},
                        {"id", r.peer.toStdString()},
                        {"session_id", uuid.toStdString()},
                        {"tab_window_id", 3}});
  second.page->resize(900, 700);
  ViewCameraPage* moved = second.page->pageOf(r.peer);
  ASSERT_NE(moved, nullptr);
  std::shared_ptr<FFI> movedFfi = moved->ffi();
  // The second window continues the same session and does not open one of its own.
  EXPECT_EQ(movedFfi->sessionId.toText(), uuid);
  ASSERT_TRUE(bridge::test::waitUntil([&] {
    r.step();
    r.clock->advance(1);
    r.settle();
    // Waits for both halves of the move: the first window has dropped its page, and the second one
    // shows frames. They come about over several turns, so each turn steps the core and advances
    // the shared clock.
    return first->pageOf(r.peer) == nullptr && movedFfi->imageModel->framesShown() >= 3;
  }));
  const auto asked = r.hub.callsOf("get_cached_session_data");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].from, SecondCameraWindow::kWindowId);
  EXPECT_EQ(asked[0].to, 3);
  // The source page is gone by now, so its disposal went the hand-over way and left the core's
  // session open.
  EXPECT_TRUE(r.standIn.calls("session_close").empty());
  EXPECT_TRUE(first->controller().state().tabs.empty());
  // The session's information came with the cached data, and its frames
  // now reach only the second window.
  EXPECT_TRUE(movedFfi->ffiModel->pi.isSet.get());
  EXPECT_FALSE(movedFfi->ffiModel->awaitingFirstImage.get());
  // Both counters are read at the same moment, after the move is complete. Frames that the first
  // window showed earlier therefore do not disturb the comparison.
  const uint64_t shownBefore = sourceFfi->imageModel->framesShown();
  const uint64_t movedBefore = movedFfi->imageModel->framesShown();
  // The core goes on for three more steps. The second window's counter has to grow, and the first
  // one's must stand still.
  for (int i = 0; i < 3; ++i) {
    r.step();
    r.clock->advance(1);
    r.settle();
  }
  EXPECT_GT(movedFfi->imageModel->framesShown(), movedBefore);
  EXPECT_EQ(sourceFfi->imageModel->framesShown(), shownBefore);
  r.layout(*moved);
  ASSERT_NE(moved->imagePaint(), nullptr);
  EXPECT_NE(movedFfi->imageModel->image(), nullptr);
}

}  // namespace
}  // namespace ui
