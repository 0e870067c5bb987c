// Message-box pieces on virtual time, offscreen: the Reconnect count-down
// that never presses itself, and the loading notice with its spinner.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

// Puts a root overlay host with a plain page into a test window whose clock moves only when a test
// advances it, so that dialogs and notices can be examined as layers of that host.
class NoticeCountdownTest : public ::testing::Test {
 protected:
  NoticeCountdownTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    page = new QWidget();
    page->setObjectName(QStringLiteral("underlyingPage"));
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    QApplication::setActiveWindow(host.get());
    // Answers each translation request with the name asked for, so the tests can compare against
    // the untranslated text.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }
  QPushButton* reconnectButton() const { return host->findChild<QPushButton*>(QStringLiteral("reconnectButton")); }

  // Declared first and so destroyed last: the host's destructor and the manager still refer to its
  // context.
  test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<OverlayHost> host;
  // Owned by the host once setContent() has reparented it.
  QWidget* page = nullptr;
  OverlayDialogManager mgr{*w.ctx};
  bridge::SessionId sid = bridge::SessionId::createV4();
};

TEST_F(NoticeCountdownTest, ReconnectCountsDownToZeroOnceASecondAndWaitsForAPress) {
  int reconnects = 0;
  msgBox(sid, QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x"), QString(), mgr,
         {.onSubmit = {},
          .reconnect = [&](OverlayDialogManager&, const bridge::SessionId&, bool) { ++reconnects; },
          .reconnectTimeout = 3});
  ASSERT_NE(reconnectButton(), nullptr);
  QStringList seen{reconnectButton()->text()};
  // Each turn stops 1 ms short of the second and then completes it, so a tick that comes too early
  // or too late fails.
  for (int i = 0; i < 3; ++i) {
    w.clock->advance(999);
    EXPECT_EQ(reconnectButton()->text(), seen.last());  // not before the full second
    w.clock->advance(1);
    seen << reconnectButton()->text();
  }
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Reconnect (3s)"), QStringLiteral("Reconnect (2s)"),
                               QStringLiteral("Reconnect (1s)"), QStringLiteral("Reconnect (0s)")}));
  w.clock->advance(10000);  // the count-down stops at 0 without pressing
  EXPECT_EQ(reconnectButton()->text(), QStringLiteral("Reconnect (0s)"));
  EXPECT_EQ(reconnects, 0);
  EXPECT_TRUE(reconnectButton()->isEnabled());
  // The box is still open after the count-down has run out.
  EXPECT_EQ(mgr.tags().size(), 1u);
  // One press reconnects once and disables the button, so a second press can't start another
  // attempt.
  reconnectButton()->click();
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(reconnectButton()->isEnabled());
  mgr.dismissAll();
  // Widgets removed with deleteLater() wait for an event that no running loop delivers here.
  // Sending it by hand destroys them before the clock is checked for leftover timers.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.clock->pending(), 0u);  // the count-down went with its button
}

// Uses two notices: the first ends through its duration, the second through a click.
TEST_F(NoticeCountdownTest, LoadingNoticeTurnsASpinnerLetsClicksBesideItPassAndClosesOnAClick) {
  OverlayToastSink sink(*w.ctx);
  sink.showNotice(QString(), {.durationMs = 2000, .error = false, .loading = true, .closeOnClick = true, .tag = {}});
  ASSERT_EQ(host->layerCount(), 1u);
  QWidget* box = host->layers()[0]->contentView();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->objectName(), QStringLiteral("loadingToast"));
  QWidget* spinner = box->findChild<QWidget*>(QStringLiteral("loadingIndicator"));
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_EQ(box->findChild<QLabel*>(), nullptr);  // no text, no label
  const int before = spinner->property("angle").toInt();
  // These 240 ms count towards the notice's duration as well; the 1760 advanced further down bring
  // it to the full 2000.
  w.clock->advance(240);
  EXPECT_NE(spinner->property("angle").toInt(), before);

  // Beside the box the page takes the pointer; on it, the notice.
  const QPoint inBox = box->geometry().center();
  // The layer spans the whole host, but its mask is cut to the box, so a point in the corner finds
  // the page below.
  EXPECT_EQ(host->childAt(QPoint(5, 5)), page);
  QWidget* hit = host->childAt(inBox);
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit == box || box->isAncestorOf(hit));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("loading_notice")));
  w.clock->advance(1760);
  EXPECT_EQ(host->layerCount(), 0u);

  // The clock stands still from here on, so the 60 seconds can't run out and only the click can
  // close this notice.
  sink.showNotice(QStringLiteral("Waiting"), {.durationMs = 60000, .error = false, .loading = true, .closeOnClick = true, .tag = {}});
  ASSERT_EQ(host->layerCount(), 1u);
  box = host->layers()[0]->contentView();
  auto* label = box->findChild<QLabel*>(QStringLiteral("loadingToastText"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Waiting"));
  EXPECT_NE(box->findChild<QWidget*>(QStringLiteral("loadingIndicator")), nullptr);
  QTest::mouseClick(box, Qt::LeftButton);
  // Holds before the deletion is carried out, because layers() leaves out dismissed layers that
  // still exist.
  EXPECT_EQ(host->layerCount(), 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.clock->pending(), 0u);  // the spinner's timer went with it
}

}  // namespace
}  // namespace ui
