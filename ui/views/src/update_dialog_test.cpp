// The update download's dialogs offscreen over the fake core and virtual
// time: the start, the progress, the restart question and the failures.
#include "ui/views/update_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/update_download.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The second address is what the code must derive from the first: both "tag" parts become
// "download", and the file name from the core's answer is added at the end.
const QString kUpdateRelease = QStringLiteral("https://example.com/tag/releases/tag/1.3.0");
const char* kUpdateDownload = "https://example.com/download/releases/download/1.3.0/tessaly-1.3.0.dmg";

// Builds a window with a host, a session object and a scripted core. A test sets fileAnswer and
// polls, sends the core's events through event(), and moves the virtual clock to make the polling
// happen.
class UpdateDialogTest : public ::testing::Test {
 protected:
  UpdateDialogTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_app_name_sync", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
    // One core method serves two purposes. Keys that begin with "download-file-" get the file
    // name, and other keys count as a progress poll that takes the next entry of polls. Once the
    // list is empty, a poll reports zero bytes and no total, so a test can let time pass without
    // failing the download.
    w.fake->setHandler("main_get_common_sync", [this](const FakeJson& a) -> bridge::FakeAnswer {
      const std::string key = a["key"].get<std::string>();
      if (key.rfind("download-file-", 0) == 0) return FakeJson(fileAnswer);
      if (polls.empty()) return FakeJson(R"({"downloaded_size":0})");
      std::string next = polls.front();
      polls.erase(polls.begin());
      return FakeJson(next);
    });
  }

  // Fails the test if no handler took the event. The drain must come before the check, because the
  // result may arrive on a later turn and the callback writes to a local variable.
  void event(const FakeJson& e) {
    bool handled = false;
    w.ctx->platformFFI().tryHandle(e).then([&](bridge::Outcome<bool> r) { handled = r && r.value(); });
    test::drain();
    EXPECT_TRUE(handled) << e.dump();
  }
  QPushButton* button(const QString& name) const { return host->findChild<QPushButton*>(name); }
  QPushButton* buttonText(const QString& text) const {
    // Goes by the visible text, for buttons that have no object name of their own in these tests.
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
  }
  // Layers go on a later turn (deleteLater); tests run that turn here.
  static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  UpdateProgress* progressView() const {
    // A dismissed widget stays findable until its deferred delete has run. Without the flush, a
    // null result could not show that the progress view is gone.
    flushDeletes();
    return dynamic_cast<UpdateProgress*>(host->findChild<QWidget*>(QStringLiteral("updateProgress")));
  }
  std::vector<FakeJson> setCommons() const { return w.fake->callsOf("main_set_common"); }
  OverlayDialogManager& mgr() { return ffi->dialogManager(); }
  // Starts and reaches the polling with download ID "d1".
  void startPolling() {
    handleUpdate(*w.ctx, kUpdateRelease);
    test::drain();
    // The event carries the ID that later calls such as "remove-downloader" must send back.
    event(FakeJson{{"name", "download-new-version"}, {"id", "d1"}});
  }

  // Declared first and so destroyed last: the host and the session object below both use its
  // context.
  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
  std::string fileAnswer = "tessaly-1.3.0.dmg";
  std::vector<std::string> polls;
};

TEST_F(UpdateDialogTest, AnErrorFileAnswerShowsOnlyTheErrorBoxWithTheReleaseLink) {
  fileAnswer = "error:no build for this machine";
  handleUpdate(*w.ctx, kUpdateRelease);
  test::drain();
  EXPECT_EQ(w.fake->callsOf("main_get_common_sync")[0]["key"], "download-file-1.3.0");
  // An error answer must end the start before the progress dialog is built and before the core is
  // told to download anything.
  EXPECT_EQ(progressView(), nullptr);
  EXPECT_TRUE(setCommons().empty());
  ASSERT_EQ(mgr().tags().size(), 1u);
  // The tag joins the type, the title, the message without its "error:" prefix, and the release
  // link, so this one check covers what was passed to the box.
  EXPECT_TRUE(mgr().tags()[0].contains(QStringLiteral("custom-nocancel-nook-hasclose-Error-no build for this machine-")
                                       + kUpdateRelease));
  auto* title = host->findChild<QWidget*>(QStringLiteral("msgboxTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_NE(buttonText(QStringLiteral("Close")), nullptr);
  QStringList texts;
  for (auto* l : host->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("no build for this machine")));
}

TEST_F(UpdateDialogTest, DownloadsUnpacksThenUpdatesAfterTheCountDown) {
  test_support::LogCapture logs;
  handleUpdate(*w.ctx, kUpdateRelease);
  test::drain();
  auto* title = host->findChild<QLabel*>(QStringLiteral("updateDialogTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Downloading {Tessaly}"));
  EXPECT_NE(button(QStringLiteral("updateCancelButton")), nullptr);
  ASSERT_FALSE(setCommons().empty());
  EXPECT_EQ(setCommons()[0], (FakeJson{{"key", "download-new-version"}, {"value", kUpdateDownload}}));

  event(FakeJson{{"name", "download-new-version"}, {"id", "d1"}});
  auto* bar = progressView();
  ASSERT_NE(bar, nullptr);
  // One entry is used up for every 300 ms of clock time. A null total gives 0.0, 50 of 200 gives
  // 0.25, and 200 of 200 ends the download and starts the unpacking.
  polls = {R"({"total_size":null,"downloaded_size":5})", R"({"total_size":200,"downloaded_size":50})",
           R"({"total_size":200,"downloaded_size":200})"};
  w.clock->advance(300);
  EXPECT_EQ(bar->barValue(), 0.0);
  w.clock->advance(300);
  EXPECT_EQ(bar->barValue(), 0.25);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("update_download_light")));
  w.clock->advance(300);
  test::drain();
  // No value means the sweeping bar: unpacking reports no progress.
  EXPECT_EQ(bar->barValue(), std::nullopt);
  EXPECT_EQ(title->text(), QStringLiteral("Preparing for installation ..."));
  host->setPalette(test::screenshotPalette(true));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("update_download_dark")));
  host->setPalette(QPalette());
  const auto sets = setCommons();
  // Exactly three calls, in order: the start, the removal of the finished downloader by its ID,
  // and the unpacking with the download address.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[1], (FakeJson{{"key", "remove-downloader"}, {"value", "d1"}}));
  EXPECT_EQ(sets[2], (FakeJson{{"key", "extract-update-dmg"}, {"value", kUpdateDownload}}));

  // An empty "err" means success. It clears the unpacking flag and puts the counting question in
  // place of the progress dialog.
  event(FakeJson{{"name", "extract-update-dmg"}, {"err", ""}});
  EXPECT_FALSE(isExtracting(*w.ctx).get());
  auto* ok = host->findChild<QPushButton*>(QStringLiteral("countDownButton"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), QStringLiteral("OK (5s)"));
  EXPECT_EQ(progressView(), nullptr);
  EXPECT_EQ(logs.count_containing("Downloaded, update to new version now"), 0u);
  // Seven steps of one second go past the five of the count, so the checks after the loop also
  // show that the question confirms once and does not repeat.
  for (int i = 0; i < 7; ++i) {
    w.clock->advance(1000);
    test::drain();
  }
  EXPECT_EQ(logs.count_containing("Downloaded, update to new version now"), 1u);
  ASSERT_EQ(setCommons().size(), 4u);
  EXPECT_EQ(setCommons()[3], (FakeJson{{"key", "update-me"}, {"value", kUpdateDownload}}));
  EXPECT_TRUE(mgr().tags().empty());
}

TEST_F(UpdateDialogTest, TheFourthUnreadablePollFailsWithRetryThatStartsAgain) {
  startPolling();
  // The readable answer between the bad ones does not set the count back. At 1200 ms four polls
  // have been made, three of them unreadable, and the dialog is still there; the fifth poll at
  // 1500 ms is the fourth bad one and fails. With a reset the count would then be only three.
  polls = {"x", R"({"downloaded_size":1})", "x", "x", "x"};
  w.clock->advance(1200);
  EXPECT_NE(progressView(), nullptr);
  w.clock->advance(300);
  test::drain();
  EXPECT_EQ(mgr().tags(), std::vector<QString>{QStringLiteral("custom-nocancel-nook-hasclose-Error-Error")});
  // Polling stopped with the error: no later poll (the window's other timers,
  // such as the address book's tick, keep running).
  const std::size_t pollsAtError = w.fake->countOf("main_get_common_sync");
  // Five seconds would have room for 16 more polls.
  w.clock->advance(5000);
  test::drain();
  EXPECT_EQ(w.fake->countOf("main_get_common_sync"), pollsAtError);
  ASSERT_NE(button(QStringLiteral("updateRetryButton")), nullptr);
  EXPECT_NE(button(QStringLiteral("updateDownloadButton")), nullptr);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("update_error")));

  flushDeletes();
  // Forgetting the earlier calls means that the count checked below comes from the Retry click
  // alone.
  w.fake->clearCalls();
  QTest::mouseClick(button(QStringLiteral("updateRetryButton")), Qt::LeftButton);
  test::drain();
  EXPECT_NE(progressView(), nullptr);
  EXPECT_EQ(w.fake->countOf("main_set_common"), 1u);  // download-new-version again
}

TEST_F(UpdateDialogTest, ZeroTotalFailsAndUnpackingErrorsOfferNoRetry) {
  test_support::LogCapture logs;
  startPolling();
  polls = {R"({"total_size":0,"downloaded_size":0})"};
  // Cleared after the start, so the exact list checked below holds just what the first poll
  // caused: the downloader is removed and no unpacking is requested.
  w.fake->clearCalls();
  w.clock->advance(300);
  test::drain();
  EXPECT_EQ(logs.count_containing("Download new version error: The download file size is 0."), 1u);
  EXPECT_EQ(setCommons(), (std::vector<FakeJson>{{{"key", "remove-downloader"}, {"value", "d1"}}}));
  EXPECT_NE(button(QStringLiteral("updateRetryButton")), nullptr);

  QTest::mouseClick(button(QStringLiteral("updateCloseButton")), Qt::LeftButton);
  test::drain();
  EXPECT_TRUE(mgr().tags().empty());
  // Needed for the second half: the old Retry button would still be found by name until its
  // deletion has run, and the check that none is offered would fail.
  flushDeletes();

  startPolling();
  // 10 of 10 bytes completes the download in one poll, so the error sent next belongs to the
  // unpacking.
  polls = {R"({"total_size":10,"downloaded_size":10})"};
  w.clock->advance(300);
  event(FakeJson{{"name", "extract-update-dmg"}, {"err", "image damaged"}});
  EXPECT_EQ(logs.count_containing("Extract new version error: image damaged"), 1u);
  EXPECT_EQ(button(QStringLiteral("updateRetryButton")), nullptr);
  ASSERT_NE(button(QStringLiteral("updateDownloadButton")), nullptr);
  EXPECT_NE(button(QStringLiteral("updateCloseButton")), nullptr);
  QTest::mouseClick(button(QStringLiteral("updateDownloadButton")), Qt::LeftButton);
  test::drain();
  // The browser gets the release page, not the address of the file.
  EXPECT_EQ(launcher->opened, QStringList{kUpdateRelease});
  EXPECT_TRUE(mgr().tags().empty());
}

TEST_F(UpdateDialogTest, CancelStopsPollingAsksTheCoreAndUnregistersTheHandlers) {
  startPolling();
  int gonePolls = 0;
  // After Cancel the core is asked through the asynchronous call, not the synchronous one used for
  // progress. The fourth answer says that the downloader no longer exists, which ends the wait.
  w.fake->setHandler("main_get_common", [&](const FakeJson&) -> bridge::FakeAnswer {
    return FakeJson(++gonePolls == 4 ? "error:Downloader not found" : "{}");
  });
  QTest::mouseClick(button(QStringLiteral("updateCancelButton")), Qt::LeftButton);
  // Taken straight after the click, so a single further progress poll would show up as a
  // difference.
  const std::size_t syncPolls = w.fake->countOf("main_get_common_sync");
  // Six seconds in steps of 100 ms. Draining before each step delivers the pending answer before
  // the clock moves on.
  for (int i = 0; i < 60; ++i) {
    test::drain();
    w.clock->advance(100);
  }
  test::drain();
  EXPECT_EQ(gonePolls, 4);
  EXPECT_EQ(w.fake->countOf("main_get_common_sync"), syncPolls);  // the timer stopped at once
  EXPECT_EQ(setCommons().back(), (FakeJson{{"key", "cancel-downloader"}, {"value", "d1"}}));
  EXPECT_TRUE(mgr().tags().empty());
  // Has to stand before the loop below: progressView runs the deferred deletes, and the handlers
  // go only when the widget is really destroyed.
  EXPECT_EQ(progressView(), nullptr);  // and with it the handlers
  for (const char* name : {"download-new-version", "extract-update-dmg"}) {
    // Starts as true so that a callback that never runs fails the check as well.
    bool handled = true;
    w.ctx->platformFFI().tryHandle(FakeJson{{"name", name}, {"id", "x"}}).then([&](bridge::Outcome<bool> r) {
      handled = r && r.value();
    });
    test::drain();
    EXPECT_FALSE(handled) << name;
  }
}

TEST_F(UpdateDialogTest, CancelGivesUpAfterTenPolls) {
  startPolling();
  int gonePolls = 0;
  w.fake->setHandler("main_get_common", [&](const FakeJson&) -> bridge::FakeAnswer {
    ++gonePolls;
    // This answer never says that the downloader is gone, so only the limit on the number of polls
    // can end the wait.
    return FakeJson("{}");
  });
  QTest::mouseClick(button(QStringLiteral("updateCancelButton")), Qt::LeftButton);
  // Eight seconds leave time for more than ten polls, so the exact count shows the limit at work
  // and not the end of the loop. The dialog closes even though the core never confirmed.
  for (int i = 0; i < 80; ++i) {
    test::drain();
    w.clock->advance(100);
  }
  EXPECT_EQ(gonePolls, 10);
  EXPECT_TRUE(mgr().tags().empty());
}

}  // namespace
}  // namespace ui
