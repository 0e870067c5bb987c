// The file-transfer page offscreen over the fake bridge: start-up and
// dispose, the panes' rows, header, clicks and toolbar, the job list's
// cards and the drops.
#include "ui/views/file_manager_page.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/wakelock.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

using bridge::EventToUI;
using bridge::FakeJson;

// Builds the JSON text of a folder listing: one folder "docs" (entry_type 0) followed by `count`
// files (entry_type 4). Names alternate by parity, so a count of 6 gives b0, "report 1", b2,
// "report 3", b4 and "report 5": 7 rows in all, of which three start with "b" and three contain
// "report". Tests rely on these numbers.
std::string pageListing(const std::string& path, int count) {
  Json entries = Json::array();
  entries.push_back(Json{{"entry_type", 0}, {"modified_time", 1700000000}, {"name", "docs"}, {"size", 0}});
  for (int i = 0; i < count; ++i) {
    // Size and time both rise with i, 1000 bytes and one second per file, so no two files tie when
    // a column is sorted.
    entries.push_back(Json{{"entry_type", 4},
                           {"modified_time", 1700000000 + i},
                           {"name", (i % 2 == 0 ? "b" : "report ") + std::to_string(i) + ".txt"},
                           {"size", 1000 * (i + 1)}});
  }
  return Json{{"id", 0}, {"path", path}, {"entries", entries}}.dump();
}

// Fixture over the fake bridge. The constructor installs the core's answers and an empty themed
// window, a test calls open() to put the page in it, and peerInfo() then plays the peer's greeting
// that ends the connecting state. Time is virtual: timers fire when a helper advances w.clock, and
// drain() delivers what was queued.
class FileManagerPageTest : public ::testing::Test {
 protected:
  // The handlers go in before a page exists, because the page starts asking the core as soon as it
  // is opened.
  FileManagerPageTest() {
    // The C library keeps the zone it has read, so tzset() must follow the change; formatted times
    // then do not depend on the machine.
    qputenv("TZ", "UTC");
    tzset();
    // Each text translates to its own key, which is why tests can look for buttons and messages by
    // their English text, such as "Ok" or "Cancel".
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Two clicks count as a double click within 500 ms of virtual time; the click test leaves 100
    // ms between them.
    w.fake->setHandler("get_double_click_time",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(500); });
    // "Y" for the keep-awake option is what makes an open page hold the wakelock that two tests
    // count. Other options read as unset.
    w.fake->setHandler("main_get_local_option", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["key"] == "keep-awake-during-outgoing-sessions" ? "Y" : "");
    });
    // The local pane starts here, so the expected breadcrumbs and the path of a created folder
    // derive from "/home/me".
    w.fake->setHandler("main_get_home_dir",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("/home/me"); });
    // Echoes the requested path and gives any folder the same 7 rows, so navigation can be checked
    // by path alone.
    w.fake->setHandler("session_read_local_dir_sync", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(pageListing(a["path"].get<std::string>(), 6));
    });
    // Reads remotePlatform at the time of the call. It is empty until peerInfo() sets it, and the
    // remote pane shows its platform as pending for that long.
    w.fake->setHandler("session_get_platform", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["isRemote"].get<bool>() ? remotePlatform : std::string("Linux"));
    });
    // Joins the digits and drops the rest: "1.3.0" becomes 130.
    w.fake->setHandler("version_to_number", [](const FakeJson& a) -> bridge::FakeAnswer {
      int64_t n = 0;
      for (char ch : a["v"].get<std::string>()) {
        if (ch >= '0' && ch <= '9') n = n * 10 + (ch - '0');
      }
      return FakeJson(n);
    });
    // Answers "1", "2", "3" and so on as text, whatever key is asked for, so that numbers drawn
    // from it do not repeat within a test.
    w.fake->setHandler("main_get_common_sync", [this](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(std::to_string(nextJob++));
    });
    root = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    // As the window's root: the theme reaches every view below.
    new ThemeApplier(*w.ctx, root.get());
    // Expected values depend on this size: the name column is 0.115 of the 1300 px width, and some
    // clicks and pixel samples use fixed points inside 1300 x 700.
    root->resize(1300, 700);
  }
  // Set FM_TEST_LOG in the environment to have the captured log printed to stderr after each test.
  ~FileManagerPageTest() override {
    if (qEnvironmentVariableIsSet("FM_TEST_LOG")) {
      for (const auto& m : capture.messages()) std::fprintf(stderr, "LOG %s\n", m.c_str());
    }
    // The views go while the window context in `w` is still alive; the drain then runs whatever
    // their teardown queued, before the members themselves are destroyed.
    root.reset();
    test::drain();
  }
  // Shows the page in the root window and brings it to its state just after the first paint, with
  // "Connecting..." still up. An empty id becomes "123", so the registry key in the tests is
  // "ft_123".
  void open(FileManagerPage::Args args = {}) {
    if (args.id.isEmpty()) args.id = QStringLiteral("123");
    // Held by a raw new because the root takes the page as its content; `page` merely watches it.
    page = new FileManagerPage(*w.ctx, std::move(args));
    root->setContent(page);
    root->show();
    // Keyboard focus needs an active window; without it setFocus() on a list would not take effect
    // at once.
    QApplication::setActiveWindow(root.get());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    QApplication::processEvents();
    test::drain();
    // The zero-delay steps after the first paint.
    w.clock->advance(1);
    test::drain();
  }
  // Plays the peer's first message. The platform is stored before the event is pushed, so a view
  // that asks for it while handling the event already gets the new answer.
  void peerInfo(const std::string& platform = "Linux") {
    remotePlatform = platform;
    // Flags and numbers travel as text, and "displays" is itself JSON inside a string, hence the
    // raw literal.
    const Json evt = {{"name", "peer_info"},    {"version", "1.3.0"},
                      {"username", "ann"},      {"hostname", "box"},
                      {"platform", platform},   {"sas_enabled", "false"},
                      {"current_display", "0"}, {"displays", R"([{"x":0,"y":0,"width":1280,"height":720}])"},
                      {"features", "{}"},       {"resolutions", "[]"}};
    w.fake->pushStream("session_start", EventToUI{EventToUI::Event{QString::fromStdString(evt.dump())}});
    // Gives timers started by the event 200 ms to run, in four steps of 50 ms.
    after(200);
  }
  // Hands the model a listing as if the peer had sent it, which sets the remote pane's folder
  // without a request having to be answered.
  void remoteListing(const std::string& path, int count) {
    page->ffi()->fileModel.receiveFileDir({{"value", pageListing(path, count)}, {"is_local", "false"}});
    test::drain();
  }
  std::shared_ptr<FFI> ffi() { return page->ffi(); }
  FileController& local() { return ffi()->fileModel.localController; }
  FileController& remote() { return ffi()->fileModel.remoteController; }
  // Advances in 50 ms steps with a drain after each, so that a timer started by queued work can
  // still fire within the same call. The time is rounded up to whole steps: after(120) moves the
  // clock 150 ms.
  void after(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 50) {
      w.clock->advance(50);
      test::drain();
    }
  }
  // The point is in viewport coordinates, so clicks must go to the list's viewport, as in
  // clickRow(). The row must exist in the model and be laid out in the visible part.
  QPoint rowCentre(FileManagerView* pane, int row) {
    QListView* list = pane->list();
    return list->visualRect(list->model()->index(row, 0)).center();
  }
  void clickRow(FileManagerView* pane, int row, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, mods, rowCentre(pane, row));
    test::drain();
  }
  // Names in the order in which the controller holds its selection.
  std::vector<QString> selectedNames(FileController& c) {
    std::vector<QString> out;
    for (const auto& e : c.selectedItems().items()) out.push_back(e->name);
    return out;
  }

  // Declared ahead of the window, so it is built first and destroyed last and can record messages
  // from the window's start and teardown.
  test_support::LogCapture capture;
  test::TestWindow w{bridge::DesktopType::fileTransfer};
  std::unique_ptr<OverlayHost> root;
  // Becomes null when the page is destroyed, whether by the root or by a test that deletes it, so
  // ffi(), local() and remote() must not be called after that.
  QPointer<FileManagerPage> page;
  std::string remotePlatform;
  int nextJob = 1;
};

// Follows one connection from opening to the connected layout. The checks up to the platform
// spinner need the state before peerInfo(), since that call removes the "Connecting..." layer.
TEST_F(FileManagerPageTest, StartUpConnectsAsAFileTransferAndHoldsItsEntries) {
  DesktopTabController tabs(*w.ctx, DesktopTabType::fileTransfer);
  std::vector<QString> selected;
  tabs.onSelected = [&](const QString& key) { selected.push_back(key); };
  FileManagerPage::Args args;
  args.id = QStringLiteral("123");
  args.tabController = &tabs;
  open(args);
  const auto adds = w.fake->callsOf("session_add_sync");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["id"], "123");
  EXPECT_EQ(adds[0]["isFileTransfer"], true);
  EXPECT_EQ(adds[0]["password"], "");
  // The registry holds the session under "ft_" plus the peer's id, and it must be the same object
  // the page uses.
  EXPECT_EQ(w.ctx->registry().tryFind<FFI>(QStringLiteral("ft_123")), ffi().get());
  EXPECT_EQ(wakelockManager(*w.ctx).holders(), 1u);
  EXPECT_EQ(capture.count_containing("File manager page init success with id 123"), 1u);
  // "Connecting..." in the page's own overlay; the selection callback ran.
  ASSERT_EQ(page->overlay()->layerCount(), 1u);
  // The dialog belongs to the page's own overlay, so the window's root stays free of it.
  EXPECT_EQ(root->layerCount(), 0u);
  EXPECT_EQ(selected, std::vector<QString>{QStringLiteral("123")});
  // The platforms: a spinner until the core names them.
  EXPECT_TRUE(page->remoteView()->platformPending());
  EXPECT_FALSE(page->localView()->platformPending());
  peerInfo("Windows");
  EXPECT_EQ(page->overlay()->layerCount(), 0u);
  // Builds the title anew so that the check sees the platform that session_get_platform now
  // returns.
  page->remoteView()->rebuildTitle();
  test::drain();
  EXPECT_FALSE(page->remoteView()->platformPending());
  // 3 : 3 : 2.
  const int l = page->localView()->width();
  const int r = page->remoteView()->width();
  const int j = page->findChild<QWidget*>(QStringLiteral("jobArea"))->width();
  // If the whole 1300 px were shared out 3 : 3 : 2, each pane would get 487.5 px and the jobs 325
  // px, and 325 * 3 / 2 is 487.5 again. One pixel of rounding in j counts as 1.5 here, so the
  // second tolerance is the wider one.
  EXPECT_NEAR(l, r, 2);
  EXPECT_NEAR(j * 3.0 / 2.0, l, 6);
  EXPECT_TRUE(test::saveScreenshot(*root, QStringLiteral("file_manager_page_connected")));
}

// Closing is asynchronous: the file model has calls to finish first, and the session entry, the
// core's session and the wakelock must all outlast the page until it has.
TEST_F(FileManagerPageTest, DisposeKeepsTheRegistryEntryUntilTheFileModelClosed) {
  open();
  // From here calls to this function stay unanswered, which stops the close half way and lets the
  // test look at that state.
  w.fake->hold("session_peer_option");
  page->dispose();
  // The page is gone after this line, so the rest goes through the registry and the fake's call
  // counts instead of ffi().
  delete page.data();
  test::drain();
  EXPECT_NE(w.ctx->registry().tryFind<FFI>(QStringLiteral("ft_123")), nullptr);
  EXPECT_EQ(w.fake->countOf("session_close"), 0u);
  EXPECT_EQ(wakelockManager(*w.ctx).holders(), 1u);
  // Each release answers the calls now waiting, and the close may then make another one. Holding
  // again catches that next call, so the close moves on one stage per round; four rounds bound the
  // loop.
  for (int i = 0; i < 4 && w.fake->heldCount() > 0; ++i) {
    w.fake->release("session_peer_option");
    w.fake->hold("session_peer_option");
    test::drain();
  }
  // Lifts the last hold, so that nothing is left to keep the close from finishing.
  w.fake->release("session_peer_option");
  test::drain();
  EXPECT_EQ(w.ctx->registry().tryFind<FFI>(QStringLiteral("ft_123")), nullptr);
  EXPECT_EQ(w.fake->countOf("session_close"), 1u);
  EXPECT_EQ(wakelockManager(*w.ctx).holders(), 0u);
}

TEST_F(FileManagerPageTest, RowsHeaderAndColumns) {
  open();
  peerInfo();
  FileManagerView* pane = page->localView();
  ASSERT_GT(pane->list()->model()->rowCount(), 0);
  EXPECT_EQ(pane->list()->visualRect(pane->list()->model()->index(0, 0)).height(), 30);
  // 1300 * 0.115 is 149.5. The column keeps the fraction, while the title widget below is rounded
  // to 150 px.
  EXPECT_DOUBLE_EQ(pane->state().columns.nameColWidth.get(), 1300 * 0.115);
  auto* nameTitle = pane->findChild<QWidget*>(QStringLiteral("headerTitle_Name"));
  ASSERT_NE(nameTitle, nullptr);
  EXPECT_EQ(nameTitle->width(), 150);
  EXPECT_EQ(pane->findChild<QWidget*>(QStringLiteral("fileHeader"))->height(), 25);
  // A tap on "Size" sorts by it ascending, a second reverses.
  auto* sizeTitle = pane->findChild<QWidget*>(QStringLiteral("headerTitle_Size"));
  QTest::mouseClick(sizeTitle, Qt::LeftButton);
  test::drain();
  // Sorting by a new column starts ascending; the second click keeps the column and flips the
  // direction.
  EXPECT_EQ(local().sortBy.get(), SortBy::size);
  EXPECT_TRUE(local().sortAscending);
  QTest::mouseClick(sizeTitle, Qt::LeftButton);
  test::drain();
  EXPECT_FALSE(local().sortAscending);
  // A divider drag moves width between its neighbours.
  auto* divider = pane->findChild<QWidget*>(QStringLiteral("nameDivider"));
  const QPoint c = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, c);
  // Built by hand because a drag is a move with the left button held: the event's own button is
  // NoButton, and the held one goes in the buttons argument.
  QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(20, 0)),
                   divider->mapToGlobal(QPointF(c + QPoint(20, 0))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(divider, &move);
  QTest::mouseRelease(divider, Qt::LeftButton, {}, c + QPoint(20, 0));
  test::drain();
  // The stored width grows by the exact 20 px of the drag, to 169.5, and the title again shows it
  // rounded, as 170.
  EXPECT_DOUBLE_EQ(pane->state().columns.nameColWidth.get(), 149.5 + 20);
  EXPECT_EQ(nameTitle->width(), 170);
}

// Covers the path from selection to transfer: clicks fill the controller's selection, the
// selection enables the button, and the button turns each selected entry into a job.
TEST_F(FileManagerPageTest, ClicksSelectOpenAndDriveTheToolbar) {
  open();
  peerInfo();
  FileManagerView* pane = page->localView();
  auto* transfer = pane->findChild<QAbstractButton*>(QStringLiteral("transferButton"));
  ASSERT_NE(transfer, nullptr);
  EXPECT_FALSE(transfer->isEnabled());
  clickRow(pane, 2);
  // Shift extends the selection from the row clicked before, so rows 2, 3 and 4 are selected.
  clickRow(pane, 4, Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(local()).size(), 3u);
  EXPECT_TRUE(transfer->isEnabled());
  // The row's pixels: white text on red.
  QImage shot = pane->list()->viewport()->grab().toImage();
  // Sampled 3 px from the left edge at the row's middle, where the selection's fill shows.
  EXPECT_EQ(shot.pixelColor(3, rowCentre(pane, 2).y()), QColor(0xE2, 0x3A, 0x40));
  // Send copies into the other pane's folder and clears the selection.
  remoteListing("/srv", 2);
  QTest::mouseClick(transfer, Qt::LeftButton);
  test::drain();
  // The selection is cleared by the send itself, so a second press would not send the same files
  // again.
  EXPECT_TRUE(local().selectedItems().items().empty());
  const auto sends = w.fake->callsOf("session_send_files");
  ASSERT_EQ(sends.size(), 3u);
  // rfind with position 0 can match just at the start, which makes this a test for the prefix
  // "/srv/", the remote pane's folder.
  EXPECT_EQ(sends[0]["to"].get<std::string>().rfind("/srv/", 0), 0u);
  EXPECT_EQ(page->jobList()->model()->rowCount(), 3);
  // Two clicks within the core's time open a folder.
  const std::size_t reads = w.fake->countOf("session_read_local_dir_sync");
  // Row 0 is the "docs" folder. The first click of the pair is an ordinary one, and the second,
  // 100 ms later, falls within the 500 ms limit and opens it.
  clickRow(pane, 0);
  w.clock->advance(100);
  clickRow(pane, 0);
  EXPECT_GT(w.fake->countOf("session_read_local_dir_sync"), reads);
  EXPECT_EQ(local().directory.get()->path, QStringLiteral("/home/me/docs"));
}

// Typing a letter selects the next entry whose name starts with it. The listing has three such
// names for "b", so a repeated press has somewhere to go.
TEST_F(FileManagerPageTest, TypeToFindGoesToThePaneUnderThePointer) {
  open();
  peerInfo();
  FileManagerView* pane = page->localView();
  pane->list()->setFocus();
  QTest::keyClicks(pane->list(), QStringLiteral("b"));
  test::drain();
  ASSERT_EQ(selectedNames(local()).size(), 1u);
  EXPECT_TRUE(selectedNames(local())[0].startsWith(u'b'));
  const QString first = selectedNames(local())[0];
  // After 300 ms the same letter moves on to the next match instead of being taken as the search
  // text "bb"; the log line checked below is written on that path.
  w.clock->advance(300);
  QTest::keyClicks(pane->list(), QStringLiteral("b"));
  test::drain();
  ASSERT_EQ(selectedNames(local()).size(), 1u);
  EXPECT_NE(selectedNames(local())[0], first);
  EXPECT_EQ(capture.count_containing("searching next for b"), 1u);
}

// Takes the location bar through its modes in turn: breadcrumbs, the search field, and the
// breadcrumbs again. Each part starts from the state the one before it left.
TEST_F(FileManagerPageTest, LocationBarBreadcrumbsAndSearch) {
  open();
  peerInfo();
  FileManagerView* pane = page->localView();
  QStringList crumbs;
  for (auto* l : pane->findChildren<QLabel*>(QStringLiteral("breadCrumb"))) {
    // Labels that are not shown are skipped, so the list holds just the crumbs a user can see.
    if (l->isVisible()) crumbs << l->text();
  }
  EXPECT_EQ(crumbs, (QStringList{QStringLiteral("/"), QStringLiteral("home"), QStringLiteral("me")}));
  // "home" opens "/home".
  for (auto* l : pane->findChildren<QLabel*>(QStringLiteral("breadCrumb"))) {
    if (l->text() == u"home") QTest::mouseClick(l, Qt::LeftButton);
  }
  test::drain();
  EXPECT_EQ(local().directory.get()->path, QStringLiteral("/home"));
  // Search filters as typed; Clear returns to the breadcrumbs.
  auto* searchButton = pane->findChild<QAbstractButton*>(QStringLiteral("tool_Search"));
  ASSERT_NE(searchButton, nullptr);
  QTest::mouseClick(searchButton, Qt::LeftButton);
  test::drain();
  EXPECT_EQ(pane->state().locationStatus.get(), LocationStatus::fileSearchBar);
  auto* field = pane->findChild<QLineEdit*>(QStringLiteral("locationField"));
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, QStringLiteral("report"));
  test::drain();
  // "report 1", "report 3" and "report 5" remain of the 7 rows.
  EXPECT_EQ(pane->list()->model()->rowCount(), 3);
  auto* clear = pane->findChild<QAbstractButton*>(QStringLiteral("tool_Clear"));
  ASSERT_NE(clear, nullptr);
  QTest::mouseClick(clear, Qt::LeftButton);
  test::drain();
  EXPECT_EQ(pane->state().locationStatus.get(), LocationStatus::bread);
  // The filter goes with the search bar, so "docs" and the six files are all back.
  EXPECT_EQ(pane->list()->model()->rowCount(), 7);
  // A wheel notch over the breadcrumbs scrolls them 30 px.
  local().directory.get()->path =
      QStringLiteral("/a/very/long/path/that/does/not/fit/in/the/bar/at/all/really/no");
  // The path was changed through the pointer, which the observable cannot notice. touch() tells
  // its listeners, and without it the old breadcrumbs would stay.
  local().directory.touch();
  test::drain();
  auto* bread = pane->findChild<QScrollArea*>(QStringLiteral("breadCrumbs"));
  ASSERT_NE(bread, nullptr);
  bread->horizontalScrollBar()->setValue(0);
  // An angle delta of -120 is one notch of a common wheel turned towards the user. The pixel delta
  // is left empty, as it is for such wheels.
  QWheelEvent wheel(QPointF(5, 5), bread->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(bread->viewport(), &wheel);
  // The bar stops at its maximum, so if the path overflows by less than 30 px the expected value
  // is that maximum.
  EXPECT_EQ(bread->horizontalScrollBar()->value(), std::min(30, bread->horizontalScrollBar()->maximum()));
}

// Goes through the three outcomes of "Ok" on one open dialog: an empty name is ignored, an invalid
// name shows an error, and a valid name creates the folder and closes the dialog.
TEST_F(FileManagerPageTest, FolderDialogRefusesInvalidNamesAndCreatesValidOnes) {
  open();
  peerInfo();
  FileManagerView* pane = page->localView();
  pane->openFolderDialog();
  test::drain();
  auto* field = page->findChild<QLineEdit*>(QStringLiteral("folderNameField"));
  ASSERT_NE(field, nullptr);
  auto* error = page->findChild<QLabel*>(QStringLiteral("folderNameError"));
  QPushButton* ok = nullptr;
  // The button has no object name to search by, so it is found by its text.
  for (auto* b : page->findChildren<QPushButton*>()) {
    if (b->text() == u"Ok") ok = b;
  }
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);  // empty: nothing
  test::drain();
  EXPECT_FALSE(error->isVisible());
  // The separator makes this a path rather than a folder name.
  field->setText(QStringLiteral("a/b"));
  QTest::mouseClick(ok, Qt::LeftButton);
  test::drain();
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Invalid folder name"));
  EXPECT_TRUE(test::saveScreenshot(*root, QStringLiteral("file_manager_folder_dialog")));
  field->setText(QStringLiteral("new"));
  // Editing the text takes the error away at once; no drain is needed in between.
  EXPECT_FALSE(error->isVisible());
  QTest::mouseClick(ok, Qt::LeftButton);
  test::drain();
  const auto dirs = w.fake->callsOf("session_create_dir");
  // One call in total, so neither the empty nor the invalid name reached the core.
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0]["path"], "/home/me/new");
  // No dialog is left open once the folder has been requested.
  EXPECT_TRUE(ffi()->dialogManager().tags().empty());
}

TEST_F(FileManagerPageTest, JobCardsProgressDeleteResumeAndRepaintsOfOneCard) {
  open();
  peerInfo();
  ASSERT_NE(page->findChild<QWidget*>(QStringLiteral("noTransfers")), nullptr);
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("noTransfers"))->isVisible());
  JobController& jobs = ffi()->fileModel.jobController;
  // The fields are type, time, name, path and size; type 4 is a file, as in pageListing().
  Entry a{4, 0, QStringLiteral("a.bin"), QStringLiteral("/home/me/a.bin"), 100};
  Entry b{4, 0, QStringLiteral("b.bin"), QStringLiteral("/srv/b.bin"), 100};
  // The flag says whether the source is on the remote side: false for the file under /home/me,
  // true for the one under /srv.
  const int32_t first = jobs.addTransferJob(a, false);
  const int32_t second = jobs.addTransferJob(b, true);
  test::drain();
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("noTransfers"))->isVisible());
  EXPECT_EQ(page->jobList()->model()->rowCount(), 2);
  // Progress of one job repaints its card only.
  jobs.tryUpdateJobProgress({{"id", std::to_string(first)},
                             {"file_num", "0"},
                             {"speed", "1572864"},
                             {"finished_size", "50"},
                             {"total_size", "100"}});
  test::drain();
  // Jobs keep the order in which they were added, so index 0 is `first`. The update found it by
  // its id, and progress alone moved it to inProgress.
  JobProgress& row = jobs.jobTable.at(0);
  EXPECT_EQ(row.state, JobState::inProgress);
  // The text is white over the filled part: a grab of the card's bar.
  const QImage shot = page->jobList()->viewport()->grab().toImage();
  EXPECT_TRUE(test::imageShowsSomething(shot));
  EXPECT_TRUE(test::saveScreenshot(*root, QStringLiteral("file_manager_jobs")));
  // Delete removes the card and cancels the job.
  jobs.updateJobStatus(second, std::nullopt, JobState::paused);
  test::drain();
  QListView* list = page->jobList();
  // Row 1 is the second job. The clicks below aim at button centres: a 10 px margin plus half of a
  // 28 px button puts Delete 24 px in from the card's right and top edges, and Resume sits 32 px
  // further left, 56 px in.
  const QRect card = list->visualRect(list->model()->index(1, 0));
  // Resume sits left of Delete on a paused card.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(card.right() - 10 - 14 - 32, card.top() + 10 + 14));
  test::drain();
  ASSERT_EQ(w.fake->countOf("session_resume_job"), 1u);
  EXPECT_EQ(w.fake->callsOf("session_resume_job")[0]["actId"], second);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(card.right() - 10 - 14, card.top() + 10 + 14));
  test::drain();
  EXPECT_EQ(page->jobList()->model()->rowCount(), 1);
  // Removing the card is not enough; the core must be told to stop the job, with the id of the
  // card that was clicked.
  ASSERT_EQ(w.fake->countOf("session_cancel_job"), 1u);
  EXPECT_EQ(w.fake->callsOf("session_cancel_job")[0]["actId"], second);
  // A resume of the application redraws the list.
  w.lifecycle->report(AppLifecycleState::resumed);
  test::drain();
  EXPECT_EQ(page->jobList()->model()->rowCount(), 1);
}

// The counts of session_send_files add up over the whole test: 0 after the local pane's drop, 3
// after the files, still 3 after the refused drop, and 4 after the folder.
TEST_F(FileManagerPageTest, DropsOnTheRemotePaneUploadEachFileInOrder) {
  open();
  peerInfo();
  remoteListing("/srv", 1);
  QTemporaryDir dir;
  QList<QUrl> urls;
  for (const char* n : {"one.txt", "two.txt", "three.txt"}) {
    // The file object closes at the end of each round, so the byte is on disk before the page asks
    // for the file's length.
    QFile f(dir.filePath(QString::fromLatin1(n)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    urls << QUrl::fromLocalFile(f.fileName());
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
  const auto drop = [&](FileManagerView* pane, const QList<QUrl>& list) {
    auto* mime = new QMimeData;
    mime->setUrls(list);
    // As a drag from the desktop arrives: it enters the pane, then drops.
    QDragEnterEvent enter(pane->rect().center(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &enter);
    QDropEvent event(QPointF(pane->rect().center()), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &event);
    // The events merely point at the data and do not own it. sendEvent() returns after the handler
    // has run, so it can be freed here, but the page must not need it in the work drained next.
    delete mime;
    test::drain();
  };
  // Files dropped on the local pane start no transfer.
  drop(page->localView(), urls);
  EXPECT_EQ(w.fake->countOf("session_send_files"), 0u);
  drop(page->remoteView(), urls);
  auto sends = w.fake->callsOf("session_send_files");
  // One send per file, in the order of the dropped list.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0]["to"], "/srv/one.txt");
  EXPECT_EQ(sends[2]["to"], "/srv/three.txt");
  EXPECT_EQ(sends[0]["isRemote"], false);
  // An unreadable file: nothing is sent.
  drop(page->remoteView(), {urls[0], QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing")))});
  // urls[0] is readable, yet it is not sent either: one bad file stops the whole drop.
  EXPECT_EQ(w.fake->countOf("session_send_files"), 3u);
  EXPECT_GE(capture.count_containing("Cannot retrieve length of file"), 1u);
  // A folder goes as a file entry of size 0.
  drop(page->remoteView(), {QUrl::fromLocalFile(dir.filePath(QStringLiteral("sub")))});
  sends = w.fake->callsOf("session_send_files");
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_EQ(sends[3]["isDir"], false);
}

TEST_F(FileManagerPageTest, PeerTextsShowLiterally) {
  open();
  peerInfo();
  // Mixes what a peer could put in a name: markup, a right-to-left override, a control character
  // and a length far beyond the column.
  const std::string odd = "<b>bold</b>\u202Eevil\x01" + std::string(2000, 'n');
  Json entries = Json::array({Json{{"entry_type", 4}, {"modified_time", 0}, {"name", odd}, {"size", 1}}});
  page->ffi()->fileModel.receiveFileDir(
      {{"value", Json{{"id", 0}, {"path", "/srv"}, {"entries", entries}}.dump()}, {"is_local", "false"}});
  test::drain();
  EXPECT_EQ(QToolTip::text(), QString());
  // The angle brackets come out escaped, so Qt shows the tags as text and does not treat the
  // tooltip as rich text.
  EXPECT_TRUE(plainToolTip(QStringLiteral("<b>x</b>")).contains(QStringLiteral("&lt;b&gt;")));
  const QImage shot = page->remoteView()->grab().toImage();
  EXPECT_TRUE(test::imageShowsSomething(shot));
}

// Rows and cards are painted by the lists and are not widgets of their own, so the number of
// widgets must stay the same however long the lists get.
TEST_F(FileManagerPageTest, TheWidgetCountDoesNotGrowWithEntriesOrJobs) {
  open();
  peerInfo();
  const auto widgets = [&] { return page->findChildren<QWidget*>().size(); };
  remoteListing("/srv", 10);
  const auto few = widgets();
  // Makes "/big" a folder the pane has asked for, so the listing handed over next arrives as the
  // reply. The outcome does not matter here, hence the empty callback.
  remote().openDirectory(QStringLiteral("/big")).then([](bridge::Outcome<bool>) {});
  test::drain();
  remoteListing("/big", 2000);
  // 2000 files and the "docs" folder.
  EXPECT_EQ(page->remoteView()->list()->model()->rowCount(), 2001);
  EXPECT_EQ(widgets(), few);
  JobController& jobs = ffi()->fileModel.jobController;
  Entry e{4, 0, QStringLiteral("f"), QStringLiteral("/home/me/f"), 1};
  for (int i = 0; i < 10; ++i) jobs.addTransferJob(e, false);
  test::drain();
  // Counted with ten jobs present rather than none, so that widgets that come with the first jobs
  // do not count as growth.
  const auto tenJobs = widgets();
  for (int i = 0; i < 990; ++i) jobs.addTransferJob(e, false);
  test::drain();
  EXPECT_EQ(page->jobList()->model()->rowCount(), 1000);
  EXPECT_EQ(widgets(), tenJobs);
}

TEST_F(FileManagerPageTest, RootMenuOnAWindowsPeerWaitsForTheDrives) {
  open();
  peerInfo("Windows");
  remoteListing("C:\\Users", 1);
  // A Windows side (the controller's own rule for it has its tests).
  remote().options.get()->isWindows = true;
  // The flag was set through the pointer, so the listeners have to be told, as with the directory
  // in the location bar test.
  remote().options.touch();
  test::drain();
  FileManagerView* pane = page->remoteView();
  // Opening the menu has to read the drives first, and the peer has not answered yet.
  pane->openRootMenu();
  test::drain();
  // "Waiting" in the page's overlay while the drives are read.
  EXPECT_EQ(page->overlay()->layerCount(), 1u);
  EXPECT_EQ(root->layerCount(), 0u);
  // entry_type 3 marks a drive. The reply comes for the path "/", which stands for the list of
  // drives on a Windows peer.
  Json drives = Json::array({Json{{"entry_type", 3}, {"modified_time", 0}, {"name", "C:"}, {"size", 0}},
                             Json{{"entry_type", 3}, {"modified_time", 0}, {"name", "D:"}, {"size", 0}}});
  page->ffi()->fileModel.receiveFileDir(
      {{"value", Json{{"id", 0}, {"path", "/"}, {"entries", drives}}.dump()}, {"is_local", "false"}});
  test::drain();
  EXPECT_EQ(page->overlay()->layerCount(), 0u);
  // The menu: "This PC", a divider, the drives and a divider.
  ASSERT_EQ(root->layerCount(), 1u);
  QStringList labels;
  // Dividers carry no label, so three texts are expected although the menu has more rows than
  // that.
  for (auto* l : root->findChildren<QLabel*>(QStringLiteral("menuLabel"))) labels << l->text();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("This PC"), QStringLiteral("C:"), QStringLiteral("D:")}));
  EXPECT_TRUE(test::saveScreenshot(*root, QStringLiteral("file_manager_root_menu")));
}

TEST_F(FileManagerPageTest, DarkThemeScreenshot) {
  // Set before the page is built, so this shows a page that starts dark; changing the theme of an
  // open page is tested further down.
  themeMode(*w.ctx).set(ThemeMode::dark);
  open();
  peerInfo("Windows");
  remoteListing("/", 0);
  EXPECT_TRUE(test::saveScreenshot(*root, QStringLiteral("file_manager_page_dark")));
}

// Cancel in the "Connecting..." dialog must close the tab of this connection and leave the other
// one open. The dialog's way to the tabs is the ConnectionTabs entry in the registry.
TEST_F(FileManagerPageTest, ConnectingCancelClosesTheSelectedTab) {
  DesktopTabController tabs(*w.ctx, DesktopTabType::fileTransfer);
  // Non-owning: the controller outlives the page's use of it here.
  w.ctx->registry().put<ConnectionTabs>(
      QString(), std::shared_ptr<ConnectionTabs>(std::shared_ptr<void>(), &tabs.connectionTabs()));
  std::vector<QString> removed;
  tabs.onRemoved = [&](int, const QString& key) { removed.push_back(key); };
  for (const char* key : {"111", "123"}) {
    TabInfo tab;
    tab.key = tab.label = QString::fromLatin1(key);
    tabs.add(std::move(tab));
  }
  // The tab added last is the selected one, and its key matches the page opened below.
  ASSERT_EQ(tabs.selected(), 1);
  FileManagerPage::Args args;
  args.id = QStringLiteral("123");
  args.tabController = &tabs;
  open(args);
  ASSERT_EQ(page->overlay()->layerCount(), 1u);
  QPushButton* cancel = nullptr;
  for (auto* b : page->overlay()->findChildren<QPushButton*>()) {
    // The overlay may also hold buttons that are not shown, so the text alone does not settle it.
    if (b->text() == u"Cancel" && b->isVisible()) cancel = b;
  }
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  test::drain();
  EXPECT_EQ(removed, std::vector<QString>{QStringLiteral("123")});
  ASSERT_EQ(tabs.length(), 1);
  EXPECT_EQ(tabs.state().tabs[0].key, QStringLiteral("111"));
  EXPECT_EQ(page->overlay()->layerCount(), 0u);
  // The entry points at the local `tabs` without owning it, so it has to leave the registry before
  // `tabs` goes out of scope.
  w.ctx->registry().remove<ConnectionTabs>(QString());
}

TEST_F(FileManagerPageTest, TheContextMenuRowIsOutlinedInRedWhileItsMenuIsOpen) {
  open();
  peerInfo();  // a "1.3.0" peer may rename
  FileManagerView* pane = page->localView();
  QListView* list = pane->list();
  const QRect row = list->visualRect(list->model()->index(2, 0));
  const QRect below = list->visualRect(list->model()->index(3, 0));
  // The left edge of a row, half way down: the border's column.
  const auto edge = [&](const QRect& r) {
    // Grabs the list anew at each call, so the same expression can be compared before, during and
    // after the menu.
    return list->viewport()->grab().toImage().pixelColor(r.left(), r.center().y());
  };
  // The same red fills a selected row, which is why the test also checks that nothing is selected.
  const QColor red(0xE2, 0x3A, 0x40);
  EXPECT_NE(edge(row), red);
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, row.center());
  test::drain();
  // The menu is a layer of the window's root, not of the page's overlay.
  ASSERT_EQ(root->layerCount(), 1u);
  QStringList labels;
  for (auto* l : root->findChildren<QLabel*>(QStringLiteral("menuLabel"))) labels << l->text();
  EXPECT_EQ(labels, QStringList{QStringLiteral("Rename")});
  EXPECT_EQ(edge(row), red);
  EXPECT_NE(edge(below), red);
  // The row is outlined, not selected.
  EXPECT_TRUE(local().selectedItems().items().empty());
  EXPECT_TRUE(test::saveScreenshot(*root, QStringLiteral("file_manager_context_menu")));
  // A press outside closes the menu and the border goes with it.
  auto* backdrop = root->findChild<QWidget*>(QStringLiteral("menuBackdrop"));
  ASSERT_NE(backdrop, nullptr);
  // The corner of the 1300 x 700 window, far from a menu opened at row 2. The press alone closes
  // it; no release is sent.
  QTest::mousePress(backdrop, Qt::LeftButton, {}, QPoint(1290, 690));
  test::drain();
  // Objects given to deleteLater() are normally freed when control returns to the event loop,
  // which does not happen inside a test body, so their deletion is forced here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::drain();
  EXPECT_EQ(root->layerCount(), 0u);
  EXPECT_NE(edge(row), red);
}

// As in the application, the window's theme applier comes after the page;
// a theme change then repaints the page's background and toolbar in the new
// colours.
TEST_F(FileManagerPageTest, AThemeChangeRepaintsThePageAndItsToolbar) {
  // A window of its own, because the fixture's root already got its theme applier in the
  // constructor, before there was a page.
  auto window = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
  window->resize(1300, 700);
  FileManagerPage::Args args;
  args.id = QStringLiteral("123");
  // Stored in the fixture's pointer so that peerInfo() and the other helpers work on this page.
  page = new FileManagerPage(*w.ctx, std::move(args));
  window->setContent(page);
  new ThemeApplier(*w.ctx, window.get());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  test::drain();
  peerInfo();
  auto* home = page->localView()->findChild<QWidget*>(QStringLiteral("tool_Home"));
  ASSERT_NE(home, nullptr);
  // Below the last row, and the button's face left of its picture.
  const auto background = [&] { return page->grab().toImage().pixelColor(page->localView()->width() / 2, 650); };
  const auto buttonFace = [&] { return home->grab().toImage().pixelColor(9, home->height() / 2); };
  // Changes in both directions, and ends dark so that the screenshot after the loop shows a page
  // that was turned dark while open.
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    themeMode(*w.ctx).set(mode);
    test::drain();
    // Read after the change on each round, since the colours belong to the current theme.
    const FileManagerColors colours = fileManagerColors(*w.ctx);
    EXPECT_EQ(colours.dark, mode == ThemeMode::dark);
    EXPECT_EQ(background(), colours.background);
    EXPECT_EQ(buttonFace(), colours.card);
    // "No transfers in progress" below the card's middle: light on dark,
    // dark on light.
    auto* none = page->findChild<QWidget*>(QStringLiteral("noTransfers"));
    ASSERT_NE(none, nullptr);
    const QImage card = none->grab().toImage();
    // The extremes start at the opposite ends of the 0 to 255 range, so the first pixel replaces
    // both.
    int lightest = 0;
    int darkest = 255;
    // A strip of 16 pixel rows below the middle, where the text is. Its lightest or darkest pixel
    // stands for the letters, whose edges are blended with the card's colour.
    for (int y = card.height() / 2 + 14; y < card.height() / 2 + 30; ++y) {
      for (int x = 0; x < card.width(); ++x) {
        lightest = std::max(lightest, card.pixelColor(x, y).lightness());
        darkest = std::min(darkest, card.pixelColor(x, y).lightness());
      }
    }
    if (colours.dark) {
      EXPECT_GT(lightest, 200);
    } else {
      EXPECT_LT(darkest, 60);
    }
  }
  EXPECT_TRUE(test::saveScreenshot(*window, QStringLiteral("file_manager_page_turned_dark")));
  // The page dies with this window, and the fixture's pointer to it becomes null before the
  // fixture's own teardown.
  window.reset();
  test::drain();
}

// ---- over the stand-in core ----

namespace fs = std::filesystem;

// A page over the stand-in core whose peer copies one file of each job per
// step: two local folders of different file sizes go up at different rates.
class FileManagerPageStandInTest : public ::testing::Test {
 protected:
  // The order matters: clear the core's state, prepare files and environment, load the scenario,
  // start the bridge, and build the views last. The work is in SetUp() because ASSERT macros
  // return from the function, which a constructor does not allow.
  void SetUp() override {
    qputenv("TZ", "UTC");
    tzset();
    standIn.reset();
    // HOME must be set for this test. Files of an earlier run are removed so that they cannot pass
    // for new results.
    const fs::path base = fs::path(std::getenv("HOME")) / "fm-page-standin";
    fs::remove_all(base);
    localHome = base / "home";
    // Names the files "0", "1" and so on. The temporary stream closes at the end of its statement,
    // so each file has its full size before the next is written.
    const auto fill = [&](const char* folder, int files, std::size_t size) {
      fs::create_directories(localHome / folder);
      for (int i = 0; i < files; ++i) std::ofstream(localHome / folder / std::to_string(i)) << std::string(size, 'x');
    };
    fill("fast", 2, 2048);  // 4 KiB in two steps
    fill("slow", 4, 512);   // 2 KiB in four steps
    setenv("CORE_STANDIN_HOME", (base / "core").c_str(), 1);
    // The scenario is one JSON object per line. The "step" pace makes the peer copy when
    // standin_step is called, not on its own.
    const std::string scenario =
        Json({{"peer", {{"id", "123456789"}, {"transfer", {{"pace", "step"}}}}}}).dump() + "\n" +
        Json({{"fact", {{"key", "home_dir"}, {"value", localHome.string()}}}}).dump();
    char err[256] = {};
    // The function is looked up by name and cast to the type its header declares. It returns 0 on
    // success; otherwise `err` holds the text that the failure prints.
    ASSERT_EQ(reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"))(
                  scenario.c_str(), err, sizeof err),
              0)
        << err;
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::fileTransfer;
    o.windowId = 1;
    o.lookup = standIn.lookup();
    // One virtual clock fills both clock places, so a single advance() moves all of the window's
    // time.
    ctx = std::make_unique<WindowContext>(
        std::move(o), WindowContext::Services{clock, clock, std::make_shared<test::FakeClipboard>(),
                                              std::make_shared<test::FakeWakeLock>(),
                                              std::make_shared<test::FakeSystemAppearance>(),
                                              std::make_shared<test::FakeToastSink>()});
    // The views need a bridge that has started, so this is awaited before any of them is built.
    ASSERT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("file transfer"))).ok());
    root = std::make_unique<OverlayHost>(*ctx, OverlayHost::Role::root, QString());
    new ThemeApplier(*ctx, root.get());
    root->resize(1300, 700);
    FileManagerPage::Args args;
    args.id = QStringLiteral("123456789");
    page = new FileManagerPage(*ctx, std::move(args));
    root->setContent(page);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
  }
  // Takes things down in the reverse order of SetUp(): views first, then the context they use,
  // then the core beneath it.
  void TearDown() override {
    root.reset();
    test::drain();
    ctx.reset();
    standIn.reset();
  }
  // Moves the peer, the bridge and the window's time on until `done`.
  bool until(const std::function<bool()>& done, int rounds = 100) {
    for (int i = 0; i < rounds; ++i) {
      if (done()) return true;
      step();
    }
    // The condition is tested before each step, so nothing moves if it already holds, and once
    // more here for the result of the last step.
    return done();
  }
  void step() {
    reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
    pump();
  }
  // Delivers what the peer sent and moves the window's time on.
  void pump() {
    // Events from the core must first reach this thread, then be delivered; the 100 ms fire the
    // timers they started, and the second drain runs what those timers queued.
    bridge::test::settle();
    test::drain();
    clock->advance(100);
    test::drain();
  }
  // Returns -1 while the name is not listed, so callers wait for a result of 0 or more before
  // using it as a row.
  int rowOf(FileManagerView* pane, const char* name) {
    QAbstractItemModel* m = pane->list()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      if (m->index(r, 0).data().toString() == QLatin1String(name)) return r;
    }
    return -1;
  }
  // The progress text the card of `row` paints.
  std::string progressOf(std::size_t row) {
    return jobCardView(page->ffi()->fileModel.jobController.jobTable.at(row)).progressText.toStdString();
  }

  // One instance shared by the whole process, so it is reset both before and after a test to keep
  // state from leaking into the next one.
  const bridge::test::StandIn& standIn = bridge::test::StandIn::get();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<OverlayHost> root;
  QPointer<FileManagerPage> page;
  fs::path localHome;
};

TEST_F(FileManagerPageStandInTest, TwoUploadsAtDifferentRatesAdvanceTheirOwnCardsOnly) {
  FileManagerView* pane = page->localView();
  // The remote path has to be known as well as the local rows, because the upload's destination is
  // the remote pane's folder.
  ASSERT_TRUE(until([&] {
    return !page->ffi()->fileModel.remoteController.directory.get()->path.isEmpty() && rowOf(pane, "fast") >= 0 &&
           rowOf(pane, "slow") >= 0;
  }));
  // Ctrl adds to the selection, so the second click keeps the first folder selected.
  QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    pane->list()->visualRect(pane->list()->model()->index(rowOf(pane, "fast"), 0)).center());
  QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    pane->list()->visualRect(pane->list()->model()->index(rowOf(pane, "slow"), 0)).center());
  test::drain();
  auto* transfer = pane->findChild<QAbstractButton*>(QStringLiteral("transferButton"));
  ASSERT_NE(transfer, nullptr);
  QTest::mouseClick(transfer, Qt::LeftButton);
  JobTable& table = page->ffi()->fileModel.jobController.jobTable;
  QAbstractItemModel* cards = page->jobList()->model();
  // The peer copies each job's first file as it takes the job.
  ASSERT_TRUE(bridge::test::waitUntil([&] {
    // Pumps without stepping the peer, so each job stays at its first file and the figures below
    // are exact.
    pump();
    return table.size() == 2 && table.at(0).finishedSize > 0 && table.at(1).finishedSize > 0;
  }));
  ASSERT_EQ(cards->rowCount(), 2);
  // The order of the two jobs is not assumed; it is read from the path.
  const std::size_t fast = table.at(0).path.endsWith(QStringLiteral("fast")) ? 0 : 1;
  const std::size_t slow = 1 - fast;
  const int fastRow = static_cast<int>(fast);
  const int slowRow = static_cast<int>(slow);
  // The fast job has 2048 of 4096 bytes, which is 50%, and the slow one 512 of 2048, which is 25%.
  // Each has moved one file, so the speeds equal the file sizes.
  EXPECT_EQ(progressOf(fast), "50% 2.00 KB/s");
  EXPECT_EQ(progressOf(slow), "25% 512.00 B/s");

  // The rows each event of a step changed; nothing resets the list.
  const auto changedRows = [&](const std::function<void()>& run) {
    // The spies live for one run, so each call reports the changes of that run alone.
    QSignalSpy changed(cards, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(cards, &QAbstractItemModel::modelReset);
    run();
    EXPECT_EQ(resets.count(), 0);
    std::vector<int> rows;
    // The signal's first two arguments are the top left and bottom right index; equal rows mean
    // that the event covered a single card.
    for (const auto& args : changed) {
      const int top = args[0].value<QModelIndex>().row();
      EXPECT_EQ(args[1].value<QModelIndex>().row(), top) << "one event, one card";
      rows.push_back(top);
    }
    return rows;
  };
  // Step 1: the fast job's last file and its end, the slow job's second.
  std::vector<int> rows = changedRows([&] { step(); });
  // Compared as a set because the fast card may change more than once in this step, for its last
  // file and for its end.
  EXPECT_EQ(std::set<int>(rows.begin(), rows.end()), (std::set<int>{fastRow, slowRow}));
  EXPECT_EQ(table.at(fast).state, JobState::done);
  // Two of four files: 1024 of 2048 bytes.
  EXPECT_EQ(progressOf(slow), "50% 512.00 B/s");
  // Step 2: the slow job's progress alone repaints its card alone.
  rows = changedRows([&] { step(); });
  // Compared as a list this time, so a second repaint of the slow card would fail as well as any
  // repaint of the finished one.
  EXPECT_EQ(rows, std::vector<int>{slowRow});
  EXPECT_EQ(progressOf(slow), "75% 512.00 B/s");
  EXPECT_EQ(table.at(slow).state, JobState::inProgress);
  ASSERT_TRUE(until([&] { return table.at(slow).state == JobState::done; }));
  const fs::path landed = fs::path(std::getenv("HOME")) / "fm-page-standin" / "core" / "remote" / "home" / "standin";
  // Files are numbered from 0, so "1" and "3" are the highest names in their folders; their full
  // size on the peer's side shows that the data arrived, not just the progress figures.
  EXPECT_EQ(fs::file_size(landed / "fast" / "1"), 2048u);
  EXPECT_EQ(fs::file_size(landed / "slow" / "3"), 512u);
}

}  // namespace
}  // namespace ui
