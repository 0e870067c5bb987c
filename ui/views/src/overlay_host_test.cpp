// The overlay widget offscreen: layers above the page, the shade, release
// inside versus outside, the Back key, and registration by key and root.
#include "ui/views/overlay_host.hpp"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/theme.hpp"

namespace ui {
namespace {

// Each test starts from a root host of 800 by 600 with a page already in it. The dialog manager is
// never handed the host, nor the host the manager; both are built on the same window context, and
// that is how a dialog shown by one ends up as a layer of the other.
class OverlayHostTest : public ::testing::Test {
 protected:
  OverlayHostTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    host->setContent(new QLabel(QStringLiteral("page")));
    host->resize(800, 600);
    host->show();
  }

  // A dialog view of fixed size.
  static QObject* fixedView(const DialogControl<int>& c) {
    auto* label = new QLabel(QStringLiteral("dialog"), qobject_cast<QWidget*>(c.parent));
    label->setObjectName(QStringLiteral("dialogView"));
    label->setFixedSize(200, 100);
    return label;
  }

  // Declared first because the host and the manager are built on its context. Members are
  // destroyed in reverse order, so the context outlives both.
  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
};

TEST_F(OverlayHostTest, DialogLayerCentresItsViewAndGoesWithItsDialog) {
  int settled = 0;
  mgr.show<int>(fixedView).then([&](bridge::Outcome<std::optional<int>>) { ++settled; });
  ASSERT_EQ(host->layerCount(), 1u);
  OverlayLayer* layer = host->layers()[0];
  EXPECT_EQ(layer->geometry(), host->rect());
  // Centred: (800 - 200) / 2 = 300 across and (600 - 100) / 2 = 250 down.
  EXPECT_EQ(layer->contentView()->geometry(), QRect(300, 250, 200, 100));
  // Shaded light, then dark under a dark window.
  EXPECT_EQ(host->shadeColour().rgba(), 0x1F000000u);
  w.appearance->appearance = Appearance::dark;
  themeMode(*w.ctx).set(ThemeMode::system);
  EXPECT_EQ(host->shadeColour().rgba(), 0x73000000u);

  mgr.dismissAll();
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(host->layerCount(), 0u);
  // A widget released with deleteLater stays a child until its DeferredDelete event is delivered.
  // No event loop runs here, so the event is sent by hand before the children are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host->findChildren<QWidget*>(QStringLiteral("OverlayModalLayer")).size(), 0);
  EXPECT_EQ(host->findChildren<QLabel*>().size(), 1);  // the page alone
}

TEST_F(OverlayHostTest, DialogIsPlacedAgainWhenItsContentGrowsOrShrinks) {
  // A dialog with a nested part that appears after it was built, as a list
  // that arrives from a server does.
  QPointer<QWidget> later;
  auto shown = mgr.show<int>([&](const DialogControl<int>& c) -> QObject* {
    auto* view = new QWidget(qobject_cast<QWidget*>(c.parent));
    auto* column = new QVBoxLayout(view);
    auto* top = new QLabel(QStringLiteral("top"), view);
    top->setFixedSize(200, 40);
    column->addWidget(top);
    auto* nested = new QWidget(view);
    new QVBoxLayout(nested);
    column->addWidget(nested);
    later = new QLabel(QStringLiteral("later"), nested);
    later->setFixedSize(300, 200);
    later->hide();
    nested->layout()->addWidget(later);
    return view;
  });
  OverlayLayer* layer = host->layers()[0];
  QWidget* view = layer->contentView();
  const QSize before = view->size();
  EXPECT_EQ(view->geometry().center(), host->rect().center());

  later->show();
  // Showing a child only posts the layout requests, so the new size can be read after the queue
  // has been worked off.
  test::drain();
  EXPECT_GE(view->width(), 300);
  EXPECT_GE(view->height(), before.height() + 200);
  // QRect::center() works in whole pixels, so an even and an odd height may differ by one.
  EXPECT_LE(std::abs(view->geometry().center().y() - host->rect().center().y()), 1);
  // Growing the view is not enough: each visible descendant, mapped into the view's coordinates,
  // must also lie wholly inside it.
  for (QWidget* child : view->findChildren<QWidget*>()) {
    if (child->isVisible()) {
      EXPECT_TRUE(view->rect().contains(QRect(child->mapTo(view, QPoint()), child->size())));
    }
  }

  later->hide();
  test::drain();
  EXPECT_EQ(view->size(), before);
  mgr.dismissAll();
}

TEST_F(OverlayHostTest, ReleaseOnTheShadeClosesOnlyOutsideTheViewAndOnlyWithClickMaskDismiss) {
  int settled = 0;
  mgr.show<int>(fixedView).then([&](bridge::Outcome<std::optional<int>>) { ++settled; });
  OverlayLayer* plain = host->layers()[0];
  // The view covers 300 to 499 by 250 to 349, so (10, 10) is on the shade. This dialog did not ask
  // for clickMaskDismiss and must stay.
  QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(host->layerCount(), 1u);

  mgr.show<int>(fixedView, {.tag = std::nullopt, .clickMaskDismiss = true}).then([&](bridge::Outcome<std::optional<int>>) { ++settled; });
  OverlayLayer* maskable = host->layers()[1];
  // The point is in the view's own coordinates, which is (305, 255) on the layer: inside, so
  // nothing closes.
  QTest::mouseClick(maskable->contentView(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(host->layerCount(), 2u);
  QTest::mouseClick(maskable, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(host->layerCount(), 1u);
  // Only the upper dialog has settled; the plain one below it is still waiting.
  EXPECT_EQ(settled, 1);
}

TEST_F(OverlayHostTest, BackKeyGoesToTheNewestInterceptorAndToastLayersLetClicksThrough) {
  int settled = 0;
  mgr.show<int>(fixedView, {.tag = std::nullopt, .backDismiss = true}).then([&](bridge::Outcome<std::optional<int>>) { ++settled; });
  // The key is sent to the host, not to the dialog, so the host has to pass it on.
  QTest::keyClick(host.get(), Qt::Key_Back);
  EXPECT_EQ(settled, 1);

  LayerSpec toast;
  toast.modal = false;
  toast.alignY = 0.8;
  toast.builder = [](QObject* parent) -> QObject* {
    auto* label = new QLabel(QStringLiteral("toast"), qobject_cast<QWidget*>(parent));
    label->setFixedSize(100, 40);
    return label;
  };
  auto entry = host->insert(std::move(toast));
  OverlayLayer* layer = host->layers().back();
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  // alignY runs from -1 at the top to 1 at the bottom. The free height is 600 - 40 = 560, and 560
  // * (1 + 0.8) / 2 = 504; across, the default centres it at (800 - 100) / 2 = 350.
  EXPECT_EQ(layer->contentView()->geometry(), QRect(350, 504, 100, 40));
  entry->remove();
  EXPECT_FALSE(entry->mounted());
  EXPECT_EQ(host->layerCount(), 0u);
}

TEST_F(OverlayHostTest, KeyedHostIsFoundByItsKeyWhileItLivesThenTheRoot) {
  OverlayKeyState holder(*w.ctx, QStringLiteral("files"));
  // No host has the key yet, so the lookup falls back to the root.
  EXPECT_EQ(holder.state(), host.get());
  {
    OverlayHost page(*w.ctx, OverlayHost::Role::keyed, QStringLiteral("files"));
    EXPECT_EQ(holder.state(), &page);
  }
  EXPECT_EQ(holder.state(), host.get());
  host.reset();
  // With the root gone too there is nothing to fall back to, and the holder reports null instead
  // of a stale pointer.
  EXPECT_EQ(holder.state(), nullptr);
}

}  // namespace
}  // namespace ui
