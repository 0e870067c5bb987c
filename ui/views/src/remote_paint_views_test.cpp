// The remote screen's widgets offscreen, over a session object on the fake
// bridge: the image painter's pixels, the frame view's forms, textures and
// pointer shape, the remote cursor's repaints and the coalesced view-style
// update.
#include "ui/views/remote_paint_views.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/fake_relative_mouse.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/texture_model.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

QImage remotePaintChecker() {
  QImage image(2, 2, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(0, 255, 0));
  image.setPixel(0, 1, qRgb(0, 0, 255));
  image.setPixel(1, 1, qRgb(255, 255, 255));
  return image;
}

TEST(ImagePainterTest, CheckerAtScaleTwoIsExactAndTheImageStaysShared) {
  const QImage model = remotePaintChecker();
  const uchar* bits = model.constBits();
  QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  {
    // A painter at two device pixels per pixel, the image unscaled: no
    // filter, each pixel a 2 × 2 block.
    QPainter p(&target);
    p.scale(2, 2);
    const ImagePainter painter(&model, 0, 0, 1);
    EXPECT_EQ(painter.filter(), PaintFilter::none);
    painter.paint(p, QSizeF(2, 2));
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(target.pixel(x, y), model.pixel(x / 2, y / 2)) << x << "," << y;
    }
  }
  EXPECT_EQ(model.constBits(), bits);
  EXPECT_TRUE(model.isDetached());  // nobody else holds the pixels

  // An offset is truncated toward zero in scaled coordinates.
  target.fill(Qt::black);
  {
    QPainter p(&target);
    ImagePainter(&model, 1.9, -0.9, 2).paint(p, QSizeF(4, 4));
  }
  EXPECT_EQ(target.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(target.pixel(2, 0), model.pixel(0, 0));
}

TEST(ImagePainterTest, UnusableOffsetsOrScalesDrawNothing) {
  const QImage model = remotePaintChecker();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y, scale;
  } cases[] = {{nan, 0, 1}, {0, nan, 1}, {inf, 0, 1}, {0, -inf, 1}, {3e9, 0, 1}, {0, 0, inf}, {0, 0, 0}};
  for (const auto& c : cases) {
    QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    {
      QPainter p(&target);
      ImagePainter(&model, c.x, c.y, c.scale).paint(p, QSizeF(4, 4));
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(target.pixel(i % 4, i / 4), qRgb(0, 0, 0)) << c.x << " " << c.scale;
  }
  QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&target);
  ImagePainter(nullptr, 0, 0, 1).paint(p, QSizeF(4, 4));  // no image: no crash, nothing drawn
  EXPECT_TRUE(ImagePainter(nullptr, 0, 0, 1).shouldRepaint(nullptr));
}

// A session on the fake bridge with a view of `viewSize` and one 8-bit BGRA
// frame source.
struct RemotePaintSession {
  test::TestWindow w{bridge::DesktopType::remote};
  test::FakeRelativeMice mice = test::installFakeRelativeMouse(*w.ctx);
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
  CanvasModel& canvas = *ffi->canvasModel;
  Observable<bool> zoomCursor{false};
  Observable<bool> over{true};
  Observable<bool> keyboard{true};
  Observable<bool> moved{false};
  QSizeF viewSize{400, 300};
  int wraps = 0;

  RemotePaintSession() {
    ffi->id = QStringLiteral("123456789");
    canvas.id = ffi->id;
    StateGlobal& g = stateGlobal(*w.ctx);
    canvas.windowMetrics = [this, &g] {
      return CanvasWindowMetrics{QSizeF(viewSize.width() + 2 * g.windowBorderWidth.get(),
                                        viewSize.height() + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                 1};
    };
    style("session_get_view_style", "original");
    style("session_get_scroll_style", "scrollauto");
  }
  void style(const char* op, const char* value) {
    w.fake->setHandler(op, [v = std::string(value)](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(v); });
  }
  void displays(std::vector<Display> list, int current = 0) {
    ffi->ffiModel->pi.currentDisplay = current;
    ffi->ffiModel->pi.displays.set(std::move(list));
    ffi->ffiModel->rect = ffi->ffiModel->displaysRect();
  }
  void apply() {
    static_cast<void>(canvas.updateScrollStyle());
    test::drain();
    static_cast<void>(canvas.updateViewStyle());
    test::drain();
  }
  // A frame whose pixel (x, y) is (x, y, 77) in red, green and blue.
  void frame(int width, int height) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* px = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
        px[0] = 77;
        px[1] = static_cast<uint8_t>(y);
        px[2] = static_cast<uint8_t>(x);
        px[3] = 255;
      }
    }
    ASSERT_TRUE(ffi->imageModel->onRgba(ffi->ffiModel->pi.currentDisplay, bytes).ok());
    test::drain();
    ASSERT_TRUE(ffi->imageModel->hasImage());
  }
  std::unique_ptr<ImagePaint> paint() {
    auto view = std::make_unique<ImagePaint>(ffi->weak(), zoomCursor, over, keyboard, moved, [this](QWidget* child) {
      ++wraps;
      auto* region = new QWidget;
      region->setObjectName(QStringLiteral("pointerRegion"));
      region->setMouseTracking(true);
      child->setParent(region);
      return region;
    });
    view->resize(viewSize.toSize());
    return view;
  }
};

QRgb remotePaintPattern(int x, int y) { return qRgb(x & 255, y & 255, 77); }

TEST(ImagePaintTest, AutoFormPaintsTheFrameAtTheCanvasOffset) {
  RemotePaintSession s;
  s.displays({Display{0, 0, 200, 100}});
  s.frame(200, 100);
  s.apply();
  ASSERT_DOUBLE_EQ(s.canvas.scale(), 1);
  ASSERT_FALSE(s.canvas.imageOverflow.get());
  auto view = s.paint();
  EXPECT_EQ(view->form(), FrameForm::autoScroll);
  EXPECT_FALSE(view->usesTextures());
  EXPECT_EQ(s.wraps, 1);
  const int cx = static_cast<int>(s.canvas.x());
  const int cy = static_cast<int>(s.canvas.y());
  ASSERT_EQ(cx, 100);
  ASSERT_EQ(cy, 100);
  QImage shot = view->grab().toImage();
  for (QPoint at : {QPoint(0, 0), QPoint(199, 99), QPoint(57, 31)}) {
    EXPECT_EQ(shot.pixel(at + QPoint(cx, cy)), remotePaintPattern(at.x(), at.y())) << at.x() << "," << at.y();
  }
  EXPECT_NE(shot.pixel(cx - 2, cy - 2) & 0xffffff, remotePaintPattern(0, 0) & 0xffffff);
  // A new frame repaints without building the view again.
  s.frame(200, 100);
  EXPECT_EQ(s.wraps, 1);

  // A current display out of range, or an empty view, draws nothing.
  s.ffi->ffiModel->pi.currentDisplay = 4;
  s.ffi->ffiModel->notifyListeners();
  shot = view->grab().toImage();
  EXPECT_NE(shot.pixel(cx + 57, cy + 31), remotePaintPattern(57, 31));
  s.ffi->ffiModel->pi.currentDisplay = 0;
  s.viewSize = QSizeF(0, 300);
  s.canvas.updateSize();
  s.canvas.notifyListeners();
  shot = view->grab().toImage();
  EXPECT_NE(shot.pixel(cx + 57, cy + 31), remotePaintPattern(57, 31));
}

TEST(ImagePaintTest, ScrollbarFormCentresAFittingSideAndScrollsEachAxisAlone) {
  RemotePaintSession s;
  s.viewSize = QSizeF(1000, 800);
  s.style("session_get_scroll_style", "scrolledge");
  // 101 pixels narrower than the view, taller than it.
  s.displays({Display{0, 0, 899, 2000}});
  s.frame(899, 2000);
  s.apply();
  ASSERT_TRUE(s.canvas.imageOverflow.get());
  auto view = s.paint();
  ASSERT_EQ(view->form(), FrameForm::scrollbar);
  CrossScrollbars* bars = view->scrollbars();
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->child()->pos(), QPoint(50, 0));
  EXPECT_EQ(bars->child()->size(), QSize(899, 2000));
  EXPECT_TRUE(bars->verticalBar()->isVisibleTo(bars));
  EXPECT_FALSE(bars->horizontalBar()->isVisibleTo(bars));
  EXPECT_EQ(bars->verticalBar()->width(), CrossScrollbars::kThickness);
  EXPECT_TRUE(s.canvas.vertical.attached);
  EXPECT_FALSE(s.canvas.horizontal.attached);

  // Both directions overflow: the horizontal bar moves only its own
  // controller, and the percentages follow.
  s.displays({Display{0, 0, 3000, 2000}});
  s.frame(3000, 2000);
  s.apply();
  ASSERT_EQ(view->form(), FrameForm::scrollbar);
  bars = view->scrollbars();
  ASSERT_TRUE(bars->horizontalBar()->isVisibleTo(bars));
  bars->horizontalBar()->setValue(300);
  EXPECT_DOUBLE_EQ(s.canvas.horizontal.position, 300);
  EXPECT_DOUBLE_EQ(s.canvas.vertical.position, 0);
  EXPECT_DOUBLE_EQ(s.canvas.scrollX(), 300.0 / 3000.0);
  EXPECT_DOUBLE_EQ(s.canvas.scrollY(), 0);
  EXPECT_EQ(bars->child()->pos(), QPoint(-300, 0));
  // The canvas jumping a controller moves the bar.
  s.canvas.vertical.jumpTo(120);
  EXPECT_EQ(bars->verticalBar()->value(), 120);
  EXPECT_EQ(bars->child()->pos(), QPoint(-300, -120));
  QImage shot = view->grab().toImage();
  EXPECT_EQ(shot.pixel(10, 10), remotePaintPattern(310, 130));
  EXPECT_TRUE(test::saveScreenshot(*view, QStringLiteral("remote_paint_scrollbars")));

  // The same image in "scrollauto" takes the auto form.
  s.style("session_get_scroll_style", "scrollauto");
  s.apply();
  EXPECT_EQ(view->form(), FrameForm::autoScroll);
  EXPECT_EQ(view->scrollbars(), nullptr);
  EXPECT_FALSE(s.canvas.horizontal.attached);
  // And back: the bars of the old view, deleted later, leave the new view's
  // controllers alone.
  s.style("session_get_scroll_style", "scrolledge");
  s.apply();
  ASSERT_EQ(view->form(), FrameForm::scrollbar);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(s.canvas.horizontal.attached);
  s.canvas.horizontal.jumpTo(42);
  EXPECT_EQ(view->scrollbars()->horizontalBar()->value(), 42);
}

TEST(ImagePaintTest, PointerShapeOverTheImage) {
  RemotePaintSession s;
  s.displays({Display{0, 0, 200, 100}});
  auto view = s.paint();
  // The cursor model has no cursor yet: the default one, made by the host.
  EXPECT_EQ(view->pointerShape(), PointerShape::cursor);
  ASSERT_EQ(s.w.cursors->registrations.size(), 1u);
  EXPECT_TRUE(view->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);  // the fake host's pointer

  s.keyboard.set(false);
  EXPECT_EQ(view->pointerShape(), PointerShape::forbidden);
  ASSERT_EQ(s.w.cursors->registrations.size(), 2u);
  EXPECT_NE(s.w.cursors->registrations[1].key, s.w.cursors->registrations[0].key);

  s.keyboard.set(true);
  s.ffi->ffiModel->pi.platformAdditions["qor_imlec_isareti"] = Json(true);
  s.ffi->ffiModel->notifyListeners();
  EXPECT_EQ(view->pointerShape(), PointerShape::none);
  EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
  s.ffi->ffiModel->pi.platformAdditions.clear();
  s.ffi->ffiModel->notifyListeners();
  EXPECT_EQ(view->pointerShape(), PointerShape::cursor);

  s.over.set(false);
  EXPECT_EQ(view->pointerShape(), PointerShape::deferred);
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);  // what a window shows of its own
  s.over.set(true);

  // Pointer moves under an unchanged cursor make no new pointer.
  const uint64_t built = view->cursorsBuilt();
  const std::size_t registered = s.w.cursors->registrations.size();
  for (int i = 0; i < 1000; ++i) {
    static_cast<void>(s.ffi->cursorModel->updateCursorPosition(
        Json{{"x", std::to_string(i % 200)}, {"y", std::to_string(i % 100)}}, s.ffi->id));
    s.canvas.notifyListeners();
  }
  EXPECT_EQ(view->cursorsBuilt(), built);
  EXPECT_EQ(s.w.cursors->registrations.size(), registered);
}

TEST(ImagePaintTest, AllDisplaysShowRegistryTextures) {
  RemotePaintSession s;
  s.viewSize = QSizeF(600, 300);
  s.ffi->ffiModel->pi.platform = QStringLiteral("Linux");
  s.displays({Display{0, 0, 200, 100, false, -1, -1, 1.0}, Display{200, 0, 200, 100, false, -1, -1, 2.0}}, -1);
  ASSERT_FALSE(s.ffi->imageModel->useTextureRender());
  s.apply();
  TextureModel& textures = *s.ffi->textureModel;
  QImage red(20, 10, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QImage blue(20, 10, QImage::Format_ARGB32);
  blue.fill(Qt::blue);
  s.w.textures->images[7] = red;
  s.w.textures->images[8] = blue;
  textures.ensureControl(0).textureId.set(7);
  textures.ensureControl(1).textureId.set(8);

  auto view = s.paint();
  ASSERT_TRUE(view->usesTextures());
  ASSERT_NE(view->textureView(), nullptr);
  const std::vector<TextureControlView*> controls = view->textureView()->controls();
  ASSERT_EQ(controls.size(), 2u);
  const int cx = static_cast<int>(s.canvas.x());
  const int cy = static_cast<int>(s.canvas.y());
  // Display 1 sits at (200 − 0) × s + canvas x and, on Linux, is 200 ÷ 2
  // wide at its scale of 2.
  EXPECT_EQ(controls[0]->geometry(), QRect(cx, cy, 200, 100));
  EXPECT_EQ(controls[1]->geometry(), QRect(cx + 200, cy, 100, 50));
  QImage shot = view->grab().toImage();
  EXPECT_EQ(shot.pixel(cx + 100, cy + 50), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(cx + 250, cy + 25), qRgb(0, 0, 255));
  // A new texture id repaints that control alone, without a rebuild.
  s.w.textures->images[9] = red;
  textures.controls.at(1)->textureId.set(9);
  shot = view->grab().toImage();
  EXPECT_EQ(shot.pixel(cx + 250, cy + 25), qRgb(255, 0, 0));
  EXPECT_EQ(s.wraps, 1);

  // Hovering the second display takes its scale for the pointer.
  QWidget* region = view->findChild<QWidget*>(QStringLiteral("pointerRegion"));
  ASSERT_NE(region, nullptr);
  const QPointF at = view->textureView()->mapTo(region, QPointF(cx + 250, cy + 25));
  QMouseEvent move(QEvent::MouseMove, at, region->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(region, &move);
  EXPECT_DOUBLE_EQ(view->displayScale().get(), 2.0);

  // One display: the decoded image, until the core asks for textures.
  s.ffi->ffiModel->pi.currentDisplay = 0;
  s.ffi->ffiModel->notifyListeners();
  EXPECT_FALSE(view->usesTextures());
  EXPECT_NE(view->imageView(), nullptr);
  s.ffi->imageModel->setUseTextureRender(true);
  EXPECT_TRUE(view->usesTextures());
  ASSERT_NE(view->textureView(), nullptr);
  EXPECT_EQ(view->textureView()->controls().size(), 1u);
}

// Counts and unites the regions a widget is asked to paint.
class RemotePaintRegionSpy final : public QObject {
 public:
  QRegion painted;
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      painted += static_cast<QPaintEvent*>(event)->region();
    }
    return QObject::eventFilter(watched, event);
  }
};

TEST(CursorPaintTest, DrawsTheCursorAndRepaintsOnlyItsOldAndNewPlaces) {
  RemotePaintSession s;
  s.displays({Display{0, 0, 200, 100}});
  s.frame(200, 100);
  s.apply();
  QWidget window;
  window.resize(400, 300);
  ImagePaint* frameView = s.paint().release();
  frameView->setParent(&window);
  frameView->show();
  auto* layer = new CursorPaint(s.ffi->weak(), s.zoomCursor, &window);
  layer->resize(400, 300);
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int cx = static_cast<int>(s.canvas.x());
  const int cy = static_cast<int>(s.canvas.y());

  static_cast<void>(s.ffi->cursorModel->updateCursorPosition(Json{{"x", "40"}, {"y", "30"}}, s.ffi->id));
  ASSERT_TRUE(layer->cursorRect().has_value());
  const QRect first = *layer->cursorRect();
  // The default cursor's hot spot (its centre) sits at the remote position.
  EXPECT_TRUE(first.contains(QPoint(cx + 40, cy + 30)));
  EXPECT_LE(std::abs(first.center().x() - (cx + 40)), 1);
  QApplication::processEvents();

  RemotePaintRegionSpy spy;
  layer->installEventFilter(&spy);
  static_cast<void>(s.ffi->cursorModel->updateCursorPosition(Json{{"x", "140"}, {"y", "70"}}, s.ffi->id));
  const QRect second = *layer->cursorRect();
  EXPECT_TRUE(second.contains(QPoint(cx + 140, cy + 70)));
  QTRY_VERIFY(spy.paints > 0);
  EXPECT_TRUE((spy.painted - QRegion(first) - QRegion(second)).isEmpty());
  // The cursor's pixels: its picture around the hot spot, nothing elsewhere.
  const QImage shot = window.grab().toImage();
  const QImage& cursorImage = preDefaultCursor().image();
  EXPECT_EQ(shot.pixel(cx + 140, cy + 70),
            cursorImage.pixel(cursorImage.width() / 2, cursorImage.height() / 2) | 0xff000000u);

  EXPECT_EQ(shot.pixel(cx + 10, cy + 90), remotePaintPattern(10, 90));  // the frame below
  EXPECT_TRUE(test::saveScreenshot(window, QStringLiteral("remote_paint_cursor")));

  // A position that cannot be drawn draws nothing.
  s.zoomCursor.set(true);
  static_cast<void>(s.ffi->cursorModel->updateCursorPosition(Json{{"x", "1e300"}, {"y", "70"}}, s.ffi->id));
  EXPECT_FALSE(layer->cursorRect().has_value());
}

TEST(ViewStyleUpdaterTest, FiftyResizesInOneTurnGiveOneUpdate) {
  RemotePaintSession s;
  auto* child = new QWidget;
  ViewStyleUpdater updater(s.ffi->weak(), child);
  updater.resize(300, 200);
  updater.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&updater));
  s.w.clock->advance(0);
  test::drain();
  s.w.fake->clearCalls();
  ASSERT_EQ(s.mice->size(), 1u);
  auto& calls = s.mice->front()->calls;
  calls.clear();

  for (int i = 0; i < 50; ++i) updater.resize(300 + i, 200 + i);
  EXPECT_TRUE(updater.updateScheduled());
  EXPECT_EQ(child->size(), QSize(349, 249));  // the child follows at once
  s.w.clock->advance(0);
  test::drain();
  EXPECT_FALSE(updater.updateScheduled());
  EXPECT_EQ(s.w.fake->countOf("session_get_view_style"), 1u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "updateImageWidgetSize"), 1);

  // The same size again changes nothing; a new one updates again.
  updater.resize(349, 249);
  EXPECT_FALSE(updater.updateScheduled());
  updater.resize(360, 249);
  s.w.clock->advance(0);
  test::drain();
  EXPECT_EQ(s.w.fake->countOf("session_get_view_style"), 2u);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(ImagePaintTest, WidgetsOutlivingTheSessionDrawNothing) {
  RemotePaintSession s;
  s.viewSize = QSizeF(300, 200);
  s.style("session_get_scroll_style", "scrolledge");
  s.displays({Display{0, 0, 600, 400}});
  s.frame(600, 400);
  s.apply();
  auto view = s.paint();
  ASSERT_EQ(view->form(), FrameForm::scrollbar);
  CursorPaint cursor(s.ffi->weak(), s.zoomCursor);
  cursor.resize(300, 200);
  ViewStyleUpdater updater(s.ffi->weak(), new QWidget);
  updater.resize(300, 200);
  updater.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&updater));
  updater.resize(310, 200);  // an update is scheduled when the session goes
  EXPECT_EQ(view->grab().toImage().pixel(10, 10), remotePaintPattern(10, 10));

  s.ffi.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  s.w.clock->advance(0);
  view->refresh();
  view->resize(320, 240);
  EXPECT_NE(view->grab().toImage().pixel(10, 10), remotePaintPattern(10, 10));
  EXPECT_FALSE(test::imageShowsSomething(cursor.grab().toImage()));
  view.reset();  // the bars give up controllers of a session that is gone
}

}  // namespace
}  // namespace ui
