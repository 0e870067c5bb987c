// The connection-manager window's page over the fake bridge and window
// services: start, waiting, cards and their button sets (elevation, calls,
// switching sides, the audio menu), the header's side button and avatar,
// the session bar's end button, the remote blocks, closing, the side page
// by width, and pictures light and dark.
#include "ui/windows/server_page.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ui/models/chat_model.hpp"
#include "ui/models/cm_page_rules.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/session_messages.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/testing/cm_client_record.hpp"
#include "ui/views/chat_page.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_host.hpp"
#include "ui/windows/cm_window_fixture.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The peer id is built from the connection id: client 7 gets "123456787" and client 5 gets
// "123456785". The chat test's message key and the window title test spell these sums out, so a
// change of the base number has to be made there too.
Json cmClient(int id, const std::string& name, bool authorized, bool file = false) {
  Json client = test::cmClientRecord(id, name, std::to_string(123456780 + id), authorized, file);
  // Audio starts off whatever the shared record says, so the first tap on a card's audio tile has
  // to ask for enabled = true and the second for false.
  client["audio"] = false;
  return client;
}

// The window fixture of this suite: the shared one plus waiting for a shown window, counting
// bridge calls, finding card buttons, driving the audio menu and taking pictures. Time in it is
// the fake clock's, so a held action stays held until a test moves the clock.
struct CmWindow : test::CmWindowFixture {
  // The chat test expects a message stamped 09:05 UTC to read "9:05", so local time has to be UTC
  // on whatever machine runs the suite; the 1 overwrites a TZ that is already set.
  CmWindow() { setenv("TZ", "UTC", 1); }
  DesktopServerPage& open(QSize size = QSize(300, 490)) {
    // The base's open() is hidden by this one and has to be named in full, or the call would
    // recurse.
    auto& shown = CmWindowFixture::open(size);
    // Visibility checks, grabs and mouse events below count on a window that is really on the
    // screen, so this waits for the platform to expose it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown));
    return shown;
  }
  // Counts the calls recorded under one operation name. The cast to int lets tests compare with
  // plain literals without a signed/unsigned mismatch.
  int callCount(const std::string& op) { return static_cast<int>(fake->callsOf(op).size()); }
  // The technician's last driven click lies long before any tap: the click
  // guard lets a tap through once its 120 ms are over.
  void remoteClickedLongAgo() {
    // The time is worked out when the bridge is asked, not when the handler is set, so the click
    // stays 10 seconds in the past however far a test has moved the clock.
    fake->setHandler("cm_get_click_time", [this](const FakeJson&) -> bridge::FakeAnswer {
      return static_cast<double>(clock->wallMs() - 10'000);
    });
  }
  // Makes an operation answer with a bridge error until another handler is set for the same name;
  // the closing test relies on that to let a second attempt succeed.
  void fail(const std::string& op) {
    fake->setHandler(op, [](const FakeJson&) -> bridge::FakeAnswer {
      return bridge::BridgeError::bridge(QStringLiteral("refused"), QStringLiteral("refused"));
    });
  }
  // The page 700 wide with client 7 in session and selected, the option
  // "allow-remote-cm-modification" at `allowRemote`.
  DesktopServerPage& openWithClientSelected(const char* allowRemote) {
    // Stored before open(), so the page is built with the option already in place.
    local["allow-remote-cm-modification"] = allowRemote;
    auto& shown = open(QSize(700, 490));
    add(cmClient(7, "Ayşe", true));
    // A tab's key is the connection id as text, "7" for client 7.
    shown.onTabSelected(QStringLiteral("7"));
    settle();
    return shown;
  }
  // Presses the audio-input button of client `id` at `press` (its middle
  // by default). The menu runs its own loop: `onMenu` sees it from a timer
  // of that loop, then it is closed. Answers whether a menu showed.
  bool withAudioMenu(int id, const std::function<void(QMenu&)>& onMenu, QPoint press = QPoint()) {
    // Stays false when no menu comes up, which is what the test without an input device expects.
    bool shown = false;
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // The active popup can be a widget of another kind; the cast yields null for it and the poll
      // goes on as if nothing were open.
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) {
        // Bounds the wait: the 501st tick without a menu stops the timer, so a menu that never
        // comes cannot keep it firing.
        if (++tries > 500) poll.stop();
        return;
      }
      // Stopped before the callback runs: a callback that turns the event loop, by a grab or a
      // triggered action, would otherwise be entered again by the next tick.
      poll.stop();
      shown = true;
      onMenu(*menu);
      // Closing ends the menu's own loop; until then the code that opened it cannot return to the
      // test.
      menu->close();
    });
    // Has to run before the press, since control may not come back from the press or the settle
    // after it while the menu is open.
    poll.start(1);
    // A null point makes QTest use the widget's middle. The button must exist, as button() answers
    // null otherwise, so tests assert on it before calling this.
    QTest::mousePress(button(id, CmButton::audioInput), Qt::LeftButton, {}, press);
    settle();
    // The button is looked up again rather than kept from the press, because the event loop has
    // turned in between and the card may have changed its set.
    QTest::mouseRelease(button(id, CmButton::audioInput), Qt::LeftButton, {}, press);
    settle();
    poll.stop();
    return shown;
  }
  // Finds a card's button by its object name, "cmButton_" followed by the enum's number. Null
  // means either that the client has no card or that the present set lacks the button, so tests
  // use it to check for absence too.
  QPushButton* button(int id, CmButton b) {
    auto* card = page->cardOf(id);
    if (!card) return nullptr;
    return card->findChild<QPushButton*>(QStringLiteral("cmButton_") + QString::number(static_cast<int>(b)));
  }
  // Grabs the page twice, under a light and a dark palette, into cm_<name>_light.png and
  // cm_<name>_dark.png. Apart from checking that the grab is not null it compares nothing: the
  // pictures are for looking at.
  void shot(const QString& name) {
    for (bool dark : {false, true}) {
      // Each round starts from the application's palette, so the light picture carries none of the
      // dark colours.
      QPalette pal = QApplication::palette();
      if (dark) {
        pal.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
        pal.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        pal.setColor(QPalette::Base, QColor(0x33, 0x33, 0x33));
        pal.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        pal.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        pal.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
      }
      page->setPalette(pal);
      // Lets the page paint its own ground from the palette just set, so the picture shows the
      // intended background.
      page->setAutoFillBackground(true);
      QApplication::processEvents();
      const QString dir = QStringLiteral(FRAME_SCREENSHOT_DIR);
      QDir().mkpath(dir);
      const QImage image = page->grab().toImage();
      EXPECT_FALSE(image.isNull());
      image.save(dir + QStringLiteral("/cm_") + name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    }
    // An empty palette makes the page inherit again, so checks after a picture do not run with the
    // dark colours.
    page->setPalette(QPalette());
  }
};

TEST(DesktopServerPage, StartsWaitingAndTheCloseButtonClosesTheWindow) {
  CmWindow w;
  auto& page = w.open();
  EXPECT_EQ(page.objectName(), QStringLiteral("desktopServerPage"));
  // Opening the page has to tell the chat model that it lives in this window, and has to put the
  // tab controller into the registry under the empty tag, where other parts look for the tab host.
  EXPECT_TRUE(w.ffi->chatModel.inConnectionManager);
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &w.server().tabController());
  EXPECT_GE(w.callCount("cm_get_clients_state"), 1);
  auto* waiting = page.findChild<QLabel*>(QStringLiteral("cmWaitingText"));
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(waiting->text(), QStringLiteral("Waiting"));
  // With no client there is no session to show, so the bar exists but stays hidden.
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("qorSessionBar"))->isVisible());
  w.shot(QStringLiteral("waiting"));
  auto* close = page.findChild<QPushButton*>(QStringLiteral("cmCloseButton"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  w.settle();
  // The fake window manager records each operation by name; the button's effect is read there
  // after settling, as closing goes through an asynchronous answer.
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
}

// Follows one client through request, session and disconnection. The card has to stay the same
// widget throughout while its button set and board are exchanged inside it.
TEST(DesktopServerPage, CardsFollowTheirClientThroughRequestSessionAndClosing) {
  CmWindow w;
  // With remote changes allowed a click acts at once; without this, Accept would be held by the
  // click guard and the checks after a mere settle() would fail.
  w.local["allow-remote-cm-modification"] = "Y";
  auto& page = w.open();
  w.add(cmClient(7, "Ayşe <b>", false));
  auto* card = page.cardOf(7);
  ASSERT_NE(card, nullptr);
  ASSERT_NE(w.button(7, CmButton::accept), nullptr);
  ASSERT_NE(w.button(7, CmButton::cancel), nullptr);
  EXPECT_NE(card->findChild<QWidget*>(QStringLiteral("cmPrivilegeBoard")), nullptr);
  auto* name = card->findChild<QLabel*>(QStringLiteral("cmName"));
  ASSERT_NE(name, nullptr);
  // The name holds "<b>" on purpose: a label left on automatic format could take peer text for
  // markup.
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  w.shot(QStringLiteral("pending_request"));

  QTest::mouseClick(w.button(7, CmButton::accept), Qt::LeftButton);
  w.settle();
  ASSERT_EQ(w.callCount("cm_login_res"), 1);
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("minimize")));
  // clients[0] is client 7, the single one added here.
  EXPECT_TRUE(w.server().clients[0]->authorized);
  ASSERT_NE(w.button(7, CmButton::disconnect), nullptr) << "the session set replaced the request set in place";
  // Compares pointers: the card must not be rebuilt on acceptance, or anything holding it would be
  // left with a dead widget.
  EXPECT_EQ(page.cardOf(7), card);
  auto* bar = page.findChild<QWidget*>(QStringLiteral("qorSessionBar"));
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("qorKayitBar"))->isVisible());
  // At 700 wide the side page fits beside the card, so the picture shows both.
  page.resize(700, 490);
  w.settle();
  w.shot(QStringLiteral("active_client"));

  QTest::mouseClick(w.button(7, CmButton::disconnect), Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.callCount("cm_close_connection"), 1);

  // Disconnected: no board, the closing set.
  w.server().clients[0]->disconnected = true;
  // The flag is a plain field that tells nobody of its change; the page learns of it through this
  // notification.
  w.server().notifier.notify();
  w.settle();
  // The board has to be gone from the card, not just hidden: findChild() would still find a hidden
  // one.
  EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("cmPrivilegeBoard")), nullptr);
  ASSERT_NE(w.button(7, CmButton::close), nullptr);
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("qorKayitBar"))->isVisible());
  page.resize(300, 490);
  w.settle();
  w.shot(QStringLiteral("disconnected"));
}

// The counterpart of the tests that set "allow-remote-cm-modification" to "Y": here the option is
// unset, so a click must first outlast the guard.
TEST(DesktopServerPage, GuardedActionsWaitForTheClickGuard) {
  CmWindow w;
  w.fake->setHandler("cm_get_click_time", [&](const FakeJson&) -> bridge::FakeAnswer {
    return static_cast<double>(w.clock->wallMs() - 10'000);
  });
  auto& page = w.open();
  static_cast<void>(page);
  w.add(cmClient(7, "Ayşe", true));
  QTest::mouseClick(w.button(7, CmButton::disconnect), Qt::LeftButton);
  w.settle();
  // Settling does not carry the fake clock past the guard, so the click is still waiting here and
  // the connection must be untouched.
  EXPECT_EQ(w.callCount("cm_close_connection"), 0);
  // One millisecond past the guard's length, so a comparison at the exact limit cannot decide the
  // result.
  w.run(kClickGuardMs + 1);
  EXPECT_EQ(w.callCount("cm_close_connection"), 1);
}

// Three authorized clients and one pending request: the end button must close 1, 2 and 3, and
// leave the pending client 4 alone.
TEST(DesktopServerPage, TheBarEndsEveryActiveConnectionWithoutTheGuard) {
  CmWindow w;
  auto& page = w.open(QSize(700, 490));
  for (int id : {1, 2, 3}) w.add(cmClient(id, "Client " + std::to_string(id), true));
  w.add(cmClient(4, "Pending", false));
  auto* end = page.findChild<QPushButton*>(QStringLiteral("qorEndSessions"));
  ASSERT_NE(end, nullptr);
  w.shot(QStringLiteral("two_clients"));
  QTest::mouseClick(end, Qt::LeftButton);
  // Read straight after the click, with no settle() and no clock step. The option is unset here,
  // so a guarded button would have recorded nothing yet.
  auto calls = w.fake->callsOf("cm_close_connection");
  ASSERT_EQ(calls.size(), 3u);
  // The calls follow the order in which the clients were added: the first is for connection 1, the
  // third for 3.
  EXPECT_EQ(calls[0]["connId"], 1);
  EXPECT_EQ(calls[2]["connId"], 3);
}

// The log is a list view over a model, and this test pins how it updates: an event for a known
// transfer changes that one row in place, and a finished row gets shorter so that the next moves
// up.
TEST(DesktopServerPage, FileClientShowsTheLogBesideItsCard) {
  CmWindow w;
  auto& page = w.open(QSize(700, 490));
  w.add(cmClient(9, "Files", true, true));
  w.settle();
  auto* log = page.findChild<QWidget*>(QStringLiteral("fileTransferLogPage"));
  ASSERT_NE(log, nullptr);
  auto* empty = log->findChild<QLabel*>(QStringLiteral("cmLogEmpty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("No transfers in progress"));
  // The outer event carries the transfer as JSON text, not as a nested object, hence the dump() of
  // the inner one. 880 of 1536 bytes leaves it in progress.
  w.ffi->cmFileModel.onFileTransferLog(Json{
      {"name", "cm_file_transfer_log"},
      {"transfer", Json{{"connId", 9}, {"id", 1}, {"dataSource", "/home/a/report.pdf"}, {"isRemote", true},
                        {"totalSize", 1536}, {"finishedSize", 880}, {"transferred", 880}}
                       .dump()}});
  w.ffi->cmFileModel.onFileTransferLog(
      Json{{"name", "cm_file_transfer_log"}, {"create_dir", Json{{"connId", 9}, {"id", 2}, {"path", "/home/a/new"}}.dump()}});
  w.settle();
  auto* view = qobject_cast<QListView*>(log);
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* rows = view->model();
  // One row for the transfer and one for the created folder, in the order the events came.
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->index(0, 0).data().toString(), QStringLiteral("/home/a/report.pdf"));
  // Asked relative to the log, so the answer tells whether the label itself was hidden and does
  // not depend on the log's own visibility.
  EXPECT_FALSE(empty->isVisibleTo(log));
  w.shot(QStringLiteral("file_log"));
  // Both measures are kept from the unfinished state, to be compared with the layout once the
  // transfer is done.
  const int inProgressHeight = view->visualRect(rows->index(0, 0)).height();
  const int folderTop = view->visualRect(rows->index(1, 0)).top();
  // The transfer moves on: only its row changes; no widget made, no row
  // made anew.
  const auto widgets = log->findChildren<QWidget*>().size();
  // The spies are attached after the two rows exist, so they count what the later updates cause
  // and not the first inserts.
  QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
  // Sends the same connection 9 and transfer id 1 again with new progress. Since the ids match row
  // 0, the model must update that row instead of adding a third.
  const auto transfer = [&](int64_t finished, bool done) {
    w.ffi->cmFileModel.onFileTransferLog(Json{
        {"name", "cm_file_transfer_log"},
        {"transfer", Json{{"connId", 9}, {"id", 1}, {"dataSource", "/home/a/report.pdf"}, {"isRemote", true},
                          {"totalSize", 1536}, {"finishedSize", finished}, {"transferred", finished}, {"done", done}}
                         .dump()}});
    w.settle();
  };
  transfer(1152, false);
  // Exactly one change signal, whose first and last index both name row 0; a wider range would
  // repaint rows that did not change.
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 0);
  EXPECT_EQ(inserted.size(), 0);
  EXPECT_EQ(reset.size(), 0);
  // Compared with the count taken before the update, this catches a log that builds widgets for
  // its rows.
  EXPECT_EQ(log->findChildren<QWidget*>().size(), widgets);
  // The role after Qt::UserRole holds the finished share: 1152 of 1536 bytes is 0.75.
  EXPECT_DOUBLE_EQ(rows->index(0, 0).data(Qt::UserRole + 1).toDouble(), 0.75);
  // Done: the speed and the bar go, the card shrinks and the next one
  // moves up to it.
  transfer(1536, true);
  // An invalid value, not 1.0, is what tells the view to draw no bar for a finished transfer.
  EXPECT_FALSE(rows->index(0, 0).data(Qt::UserRole + 1).isValid());
  EXPECT_LT(view->visualRect(rows->index(0, 0)).height(), inProgressHeight);
  EXPECT_LT(view->visualRect(rows->index(1, 0)).top(), folderTop);
  // QRect::bottom() is the last row of pixels inside the rectangle, so bottom() + 1 means the
  // second row starts right under the first with no gap.
  EXPECT_EQ(view->visualRect(rows->index(1, 0)).top(), view->visualRect(rows->index(0, 0)).bottom() + 1);
}

TEST(DesktopServerPage, ClosingAsksWithSeveralTabsAndEndsEveryConnection) {
  CmWindow w;
  auto& page = w.open();
  w.add(cmClient(1, "One", true));
  // One tab: at once.
  auto answer = page.handleWindowCloseButton();
  w.settle();
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
  // The record is emptied so that the next check sees a new close and not the one above.
  w.wm.ops.clear();
  // Two tabs with the option "N": at once as well.
  w.add(cmClient(2, "Two", true));
  w.local["enable-confirm-closing-tabs"] = "N";
  static_cast<void>(page.handleWindowCloseButton());
  w.settle();
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));

  // The window closes: every connection, then terminate.
  page.onWindowClose();
  w.settle();
  w.run(10);
  auto calls = w.fake->callsOf("cm_close_connection");
  // One call for each of the two clients still connected.
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_TRUE(w.server().clients.empty());
  ASSERT_FALSE(w.host->calls().empty());
  // Terminate has to be the last host call: the connections must be closed while the process is
  // still there to do it.
  EXPECT_EQ(w.host->calls().back().method, QStringLiteral("terminate"));
  static_cast<void>(answer);
}

// Fifty clients of every kind come and go: the widgets, timers and registry
// entries of the window return to where they were (ASan's leak check sees
// the rest).
TEST(DesktopServerPage, FiftyClientsComeAndGoLeavingNothingBehind) {
  CmWindow w;
  w.open(QSize(700, 490));
  // Each client ends (the first end opens the summary, which is dismissed),
  // then goes; hidden timers and counters run out.
  auto comeAndGo = [&](int first, int n) {
    for (int i = 0; i < n; ++i) {
      const int id = first + i;
      // The remainders mix the kinds. Of fifty clients 17 are pending (every third), 10 are file
      // clients (every fifth) and 8 are camera clients (every seventh); index 0 is all three at
      // once.
      Json client = cmClient(id, "Client " + std::to_string(id), i % 3 != 0, i % 5 == 0);
      if (i % 7 == 0) client["is_view_camera"] = true;
      w.add(client);
    }
    w.run(10);
    for (int i = 0; i < n; ++i) {
      // The flags in these events are texts. "false" ends the client but leaves its tab; the
      // second event with "true" takes the tab away.
      w.server().onClientRemove(Json{{"name", "on_client_remove"}, {"id", std::to_string(first + i)}, {"close", "false"}});
      // Not every end brings a summary, so it is dismissed only when there is one; left open, its
      // widgets would be counted as leftovers.
      if (auto summary = w.server().summary()) summary->dismiss();
      w.server().onClientRemove(Json{{"name", "on_client_remove"}, {"id", std::to_string(first + i)}, {"close", "true"}});
    }
    w.settle();
    // Moves the fake clock five seconds on, so timers started by the clients fire and cannot show
    // up as pending in the counts below.
    w.clock->advance(5000);
    w.settle();
    // deleteLater() is carried out by the event loop at a suitable level, which a test body may
    // not reach; this delivers those deletions now, so that dead widgets are not counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  // Parts built once per window (the first card's kinds) are in the start
  // level.
  comeAndGo(1, 10);
  ASSERT_TRUE(w.server().clients.empty());
  // The baseline is taken after ten clients, not on the empty window. Indices 0 to 9 already
  // include pending, file and camera clients, so parts built on first use are in the count.
  const auto widgets = QApplication::allWidgets().size();
  const auto timers = w.clock->pending();
  const auto entries = w.ctx->registry().size();

  // Ids 100 to 149 do not meet the first round's 1 to 10, so no record of an earlier client can be
  // reused by chance.
  comeAndGo(100, 50);
  EXPECT_TRUE(w.server().clients.empty());
  EXPECT_EQ(w.server().tabController().length(), 0);
  // Equality is demanded, not an upper limit: a single widget, timer or registry entry kept per
  // client would show as fifty more.
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
  EXPECT_EQ(w.clock->pending(), timers);
  EXPECT_EQ(w.ctx->registry().size(), entries);
}

TEST(DesktopServerPage, TwoTabsAskBeforeClosingUnlessTheOptionIsN) {
  CmWindow w;
  // The window's root overlay, where the question shows.
  OverlayHost root(*w.ctx, OverlayHost::Role::root, QString());
  root.resize(700, 490);
  root.show();
  auto& page = w.open();
  w.add(cmClient(1, "One", true));
  w.add(cmClient(2, "Two", true));
  auto ask = [&] {
    // Shared with the callback, so an answer that comes after ask() has returned still finds its
    // place. It stays empty while the question is open, which is how the tests tell "asked" from
    // "answered".
    auto out = std::make_shared<std::optional<bool>>();
    page.handleWindowCloseButton().then([out](bridge::Outcome<std::optional<bool>> r) {
      // A failed outcome stores nothing and so looks like an unanswered question.
      if (r.ok()) *out = r.value();
    });
    w.settle();
    return out;
  };
  auto pressed = [&](const QString& text) {
    for (QPushButton* b : root.findChildren<QPushButton*>()) {
      // Hidden buttons are passed over, as a dismissed question's buttons may still be children of
      // the overlay with the same text.
      if (b->text() == text && b->isVisible()) {
        b->click();
        w.settle();
        // Returns at once after the click: answering may delete the dialog, and with it buttons
        // still in the list being walked.
        return true;
      }
    }
    return false;
  };
  // Unset: the question; Cancel keeps the window and every client.
  auto answer = ask();
  // No answer yet: the future is pending for as long as the question stands.
  EXPECT_FALSE(answer->has_value());
  EXPECT_NE(root.findChild<QCheckBox*>(QStringLiteral("confirmClosingTabs")), nullptr);
  EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("close")));
  ASSERT_TRUE(pressed(QStringLiteral("Cancel")));
  // Cancel is a real answer, false, and not an absent one.
  EXPECT_EQ(*answer, std::optional<bool>(false));
  EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("close")));
  EXPECT_EQ(w.callCount("cm_close_connection"), 0);
  // OK closes the window.
  answer = ask();
  ASSERT_TRUE(pressed(QStringLiteral("OK")));
  EXPECT_EQ(*answer, std::optional<bool>(true));
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
  w.wm.ops.clear();
  // "Y" asks as well; "N" does not.
  w.local["enable-confirm-closing-tabs"] = "Y";
  answer = ask();
  EXPECT_FALSE(answer->has_value());
  // The question is answered before the option changes, so the next ask() starts with none open.
  ASSERT_TRUE(pressed(QStringLiteral("Cancel")));
  w.local["enable-confirm-closing-tabs"] = "N";
  answer = ask();
  // With "N" the answer is there after settling alone; no button was pressed.
  EXPECT_EQ(*answer, std::optional<bool>(true));
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
}

TEST(DesktopServerPage, PagesAreBlockedUnlessRemoteChangesAreAllowed) {
  // The empty text stands for the option not being set to "Y", which is the blocked case.
  for (const char* option : {"", "Y"}) {
    SCOPED_TRACE(option);
    CmWindow w;
    auto& page = w.openWithClientSelected(option);
    // The block has no meta-object of its own: found by its C++ type.
    std::vector<RemoteBlock*> blocks;
    for (auto* widget : page.findChildren<QWidget*>()) {
      if (auto* b = dynamic_cast<RemoteBlock*>(widget)) blocks.push_back(b);
    }
    EXPECT_EQ(blocks.size(), option[0] == 'Y' ? 0u : 2u) << "the client page unmasked, the side page masked";
    if (option[0] != 'Y') {
      // A blocked client page must not take keys either, so the card itself gives up its focus
      // policy.
      EXPECT_EQ(page.cardOf(7)->focusPolicy(), Qt::NoFocus);
      // A remote move 100 ms before the pointer enters blocks; 150 ms does not.
      RemoteBlock* side = nullptr;
      for (auto* b : blocks) {
        // The two blocks are told apart by the state object they drive, compared by address with
        // the one the page gives out for its side page.
        if (b->block() == page.sidePageBlock()) side = b;
      }
      ASSERT_NE(side, nullptr);
      for (int64_t before : {100, 150}) {
        // The moment of entry is fixed here, and the handler captures it by value, so the remote
        // move stays exactly 100 or 150 ms before the entry even though the clock runs on before
        // the check.
        const int64_t entry = w.clock->wallMs();
        w.fake->setHandler("main_get_mouse_time", [entry, before](const FakeJson&) -> bridge::FakeAnswer {
          return static_cast<double>(entry - before);
        });
        // Leaving first makes the following enter a fresh entry; in the second round the pointer
        // would otherwise already be inside.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(side, &leave);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(side, &enter);
        w.run(kRemoteMouseBlockMs + 5);
        // Blocked for 100, free for 150. The second round starts from a blocked page, so it also
        // shows that a later check lifts the block.
        EXPECT_EQ(page.sidePageBlock()->get(), before == 100) << before;
      }
    }
  }
}

TEST(DesktopServerPage, ABadSelectedKeyChangesNothing) {
  CmWindow w;
  auto& page = w.open();
  w.add(cmClient(5, "Five", true));
  const auto before = w.ffi->chatModel.currentKey;
  // "abc" is no number and "77" is a number without a client; both must be ignored instead of
  // moving the chat to a connection that does not exist.
  page.onTabSelected(QStringLiteral("abc"));
  page.onTabSelected(QStringLiteral("77"));
  EXPECT_EQ(w.ffi->chatModel.currentKey.connId, before.connId);
  page.onTabSelected(QStringLiteral("5"));
  EXPECT_EQ(w.ffi->chatModel.currentKey.connId, 5);
  // 123456780 + 5 gives the peer id in the title, which is set by the valid selection alone.
  EXPECT_EQ(w.wm.titleText, QStringLiteral("123456785 - Tessaly"));
}

TEST(DesktopServerPage, ChatBesideTheCardShowsSendsAndCopiesMessages) {
  CmWindow w;
  w.local["allow-remote-cm-modification"] = "Y";
  auto& page = w.open(QSize(700, 490));
  w.add(cmClient(7, "Ayşe", true));
  page.onTabSelected(QStringLiteral("7"));
  w.settle();
  auto& chat = w.ffi->chatModel;
  // Has to match what cmClient(7) builds, peer id and connection id together; with another key the
  // messages would go to a different conversation.
  const MessageKey key{QStringLiteral("123456787"), 7};
  // 09:05 UTC on the fixture's day.
  const int64_t day = w.clock->wallMs() / 86'400'000 * 86'400'000;
  // The stamp is in microseconds, hence the factor 1000 around a sum in milliseconds: 9 * 60 + 5
  // is 545 minutes, or 32,700,000 ms after midnight.
  chat.insertMessage(key, ChatMessage{QStringLiteral("Merhaba <i>"), ChatUser{QStringLiteral("123456787"), {}},
                                      (day + (9 * 60 + 5) * 60'000) * 1000, QStringLiteral("none")});
  chat.insertMessage(key, ChatMessage{QStringLiteral("Second line"), ChatUser{QStringLiteral("123456787"), {}},
                                      (day + (9 * 60 + 6) * 60'000) * 1000, QStringLiteral("none")});
  chat.notifier.notify();
  w.settle();
  auto* chatPage = findChatPage(page.findChild<QWidget*>(QStringLiteral("cmChatPage")));
  ASSERT_NE(chatPage, nullptr);
  auto* list = chatPage->list();
  // The support user's system message came with the accepted client, then
  // a separator for the day of the two messages.
  const int rows = list->model()->rowCount();
  // System message, day separator and two messages make four. The test asks for at least that many
  // and counts from the end, so further rows at the top do no harm.
  ASSERT_GE(rows, 4);
  const QModelIndex first = list->model()->index(rows - 2, 0);
  EXPECT_EQ(first.data().toString(), QStringLiteral("Merhaba <i>")) << "oldest at the top";
  EXPECT_EQ(first.data(kChatRowTime).toString(), QStringLiteral("9:05"));
  w.shot(QStringLiteral("active_client_chat"));

  // Copy: the selected texts, oldest first, one per line.
  list->selectionModel()->select(QItemSelection(first, list->model()->index(rows - 1, 0)),
                                 QItemSelectionModel::Select);
  // The copy key goes to the list, so it needs the focus before the key is sent.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(w.ctx->clipboard().text(), QStringLiteral("Merhaba <i>\nSecond line"));

  // Left Shift+Enter adds a line; right Shift+Enter sends.
  auto* input = chatPage->input();
  ASSERT_NE(input, nullptr);
  input->setFocus();
  QTest::keyClicks(input, QStringLiteral("hi"));
  // Qt reports both Shift keys as Key_Shift, so the native scan code is all that tells them apart:
  // 50 stands for the left one here and 62 for the right. The events are built by hand because
  // QTest's key functions take no scan code.
  auto shiftEnter = [&](quint32 scan) {
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, scan, 0, 0);
    QApplication::sendEvent(input, &shift);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, 36, 0, 0);
    QApplication::sendEvent(input, &enter);
    // The release clears what the input remembers of the held Shift, so the left key of one call
    // cannot count as held in the next.
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, scan, 0, 0);
    QApplication::sendEvent(input, &shiftUp);
    w.settle();
  };
  shiftEnter(50);
  EXPECT_EQ(w.callCount("cm_send_chat"), 0);
  // Two blocks: "hi" and the new empty line. Nothing was sent.
  EXPECT_EQ(input->document()->blockCount(), 2);
  shiftEnter(62);
  ASSERT_EQ(w.callCount("cm_send_chat"), 1);
  EXPECT_EQ(w.fake->callsOf("cm_send_chat")[0]["connId"], 7);
  // Sending empties the input, the added line included.
  EXPECT_TRUE(input->toPlainText().isEmpty());

  // A disconnected client's chat keeps its messages and loses its input row.
  w.server().clients[0]->disconnected = true;
  w.server().notifier.notify();
  chat.notifier.notify();
  w.settle();
  // Looked up again, since the page shown for a disconnected client need not be the widget found
  // above.
  chatPage = findChatPage(page.findChild<QWidget*>(QStringLiteral("cmChatPage")));
  ASSERT_NE(chatPage, nullptr);
  EXPECT_TRUE(chatPage->readOnly());
  EXPECT_TRUE(chatPage->inputRow()->isHidden());
  EXPECT_GE(chatPage->list()->model()->rowCount(), 4);
}

TEST(DesktopServerPage, BoardTapsHiddenTimerAndTheCloseButtonOfAGoneClient) {
  CmWindow w;
  w.fake->setHandler("cm_get_click_time", [&](const FakeJson&) -> bridge::FakeAnswer {
    return static_cast<double>(w.clock->wallMs() - 10'000);
  });
  // Captured by reference in the handler below, so changing it later changes what the core answers
  // about the clients left.
  int clientsLeft = 1;
  w.fake->setHandler("cm_get_clients_length", [&](const FakeJson&) -> bridge::FakeAnswer { return clientsLeft; });
  auto& page = w.open();
  w.add(cmClient(7, "Ayşe", true));
  // An authorized tab started the hidden timer; a press on the body ends it.
  EXPECT_NE(w.server().hiddenTimer, 0u);
  QTest::mousePress(page.cardOf(7), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(page.cardOf(7), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(w.server().hiddenTimer, 0u);

  // A tile switches its permission once the guard let it through.
  auto* tile = page.cardOf(7)->findChild<QAbstractButton*>(QStringLiteral("cmTile_audio"));
  ASSERT_NE(tile, nullptr);
  QTest::mouseClick(tile, Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.callCount("cm_switch_permission"), 0);
  w.run(kClickGuardMs + 1);
  ASSERT_EQ(w.callCount("cm_switch_permission"), 1);
  EXPECT_EQ(w.fake->callsOf("cm_switch_permission")[0]["name"], "audio");
  // The client came with audio off, so the first tap asks to turn it on.
  EXPECT_EQ(w.fake->callsOf("cm_switch_permission")[0]["enabled"], true);
  w.settle();
  EXPECT_TRUE(w.server().clients[0]->audio);
  // The same tile, updated in place, taps the other way.
  EXPECT_EQ(page.cardOf(7)->findChild<QAbstractButton*>(QStringLiteral("cmTile_audio")), tile);
  QTest::mouseClick(tile, Qt::LeftButton);
  w.run(kClickGuardMs + 1);
  ASSERT_EQ(w.callCount("cm_switch_permission"), 2);
  EXPECT_EQ(w.fake->callsOf("cm_switch_permission")[1]["enabled"], false);
  w.settle();
  EXPECT_FALSE(w.server().clients[0]->audio);

  // "Close" of a gone client closes the window only when none is left.
  w.local["allow-remote-cm-modification"] = "Y";
  w.server().clients[0]->disconnected = true;
  w.server().notifier.notify();
  w.settle();
  ASSERT_NE(w.button(7, CmButton::close), nullptr);
  w.wm.ops.clear();
  QTest::mouseClick(w.button(7, CmButton::close), Qt::LeftButton);
  w.settle();
  EXPECT_EQ(w.callCount("cm_remove_disconnected_connection"), 1);
  // The connection is removed, but the core still counts one client, so the window stays.
  EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("close")));
  clientsLeft = 0;
  // Close can be tapped again because the card is still there; with the count now zero the same
  // tap closes the window.
  QTest::mouseClick(w.button(7, CmButton::close), Qt::LeftButton);
  w.settle();
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
}

TEST(DesktopServerPage, PeerTextsOfAnyContentStayPlainOnOneLine) {
  CmWindow w;
  auto& page = w.open();
  std::string huge(64 * 1024, 'x');
  // One name with everything a peer might send: markup, a line break, an ampersand, the
  // right-to-left override U+202E, an emoji written as its four UTF-8 bytes, and 64 KiB of text
  // without a space.
  w.add(cmClient(3, "<b>A</b>\nline two & \u202eevil \xF0\x9F\x98\x80 " + huge, true));
  auto* card = page.cardOf(3);
  ASSERT_NE(card, nullptr);
  auto* name = card->findChild<QLabel*>(QStringLiteral("cmName"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_FALSE(name->text().contains(QLatin1Char('\n')));
  // The shown text must have been shortened to the label's width. Two pixels are allowed for
  // rounding, and the 1 keeps the limit sensible for a label of no width.
  EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), std::max(name->width(), 1) + 2);
  auto* bar = page.findChild<QWidget*>(QStringLiteral("qorSessionBar"));
  ASSERT_NE(bar, nullptr);
  // A long or multi-line name must not make the session bar grow.
  EXPECT_LE(bar->height(), 44);
  w.shot(QStringLiteral("hostile_name"));
}

TEST(DesktopServerPage, SelectingATabWithUnreadMessagesClearsThemAndOpensTheChat) {
  CmWindow w;
  auto& page = w.open();
  w.add(cmClient(4, "Four", true));
  // A reference to the client itself, so the counts below are read from the object the page
  // changes.
  auto& client = *w.server().clients[0];
  client.unreadChatMessageCount.set(3);
  page.onTabSelected(QStringLiteral("4"));
  EXPECT_EQ(client.unreadChatMessageCount.get(), 3) << "cleared after the next frame";
  w.settle();
  EXPECT_EQ(client.unreadChatMessageCount.get(), 0);
  EXPECT_TRUE(w.ffi->chatModel.isShowCMSidePage());
}

// Stands in for the audio devices: it answers with a prepared list and writes down what is chosen.
// Its futures are ready at once, and it checks that the page asks as the connection manager in
// both calls.
class ScriptedAudioInput final : public AudioInput {
 public:
  bridge::Future<AudioDevicesInfo> getDevicesInfo(bool isCm) override {
    EXPECT_TRUE(isCm);
    return bridge::Future<AudioDevicesInfo>::ready(info);
  }
  bridge::Future<void> setDevice(const QString& name, bool isCm) override {
    EXPECT_TRUE(isCm);
    chosen.push_back(name);
    return bridge::Future<void>::ready({});
  }
  AudioDevicesInfo info;
  std::vector<QString> chosen;
};

// The audio input of window `w`, scripted with `devices` (`current` the one
// in use), clicks taken at once.
std::shared_ptr<ScriptedAudioInput> scriptAudio(CmWindow& w, QStringList devices = {}, QString current = {}) {
  w.local["allow-remote-cm-modification"] = "Y";
  auto audio = std::make_shared<ScriptedAudioInput>();
  audio->info.devices.assign(devices.begin(), devices.end());
  audio->info.current = std::move(current);
  // Registered under the empty tag, where the page looks it up. The registry and the caller share
  // it, so a test can read the choices afterwards.
  w.ctx->registry().put<AudioInput>(QString(), audio);
  return audio;
}

// Client 7 in a voice call: its card has the audio-input button.
void addClientInACall(CmWindow& w) {
  Json client = cmClient(7, "Ayşe", true);
  // This key is what gives the session its call buttons, the audio-input one among them.
  client["in_voice_call"] = true;
  w.add(client);
}

TEST(DesktopServerPage, TheAudioMenuMarksTheCurrentDeviceAndStoresAChoice) {
  CmWindow w;
  auto audio = scriptAudio(w, {QStringLiteral("Built-in & USB"), QStringLiteral("Headset")}, QStringLiteral("Headset"));
  w.open();
  addClientInACall(w);
  ASSERT_NE(w.button(7, CmButton::audioInput), nullptr);
  QStringList shown;
  QString checked;
  QPoint menuAt;
  // The menu stands where the button was pressed.
  const QPoint press(6, 4);
  // Worked out before the press, as the button's place on the screen is what the menu's position
  // is held against.
  const QPoint pressAt = w.button(7, CmButton::audioInput)->mapToGlobal(press);
  const bool opened = w.withAudioMenu(
      7,
      [&](QMenu& menu) {
        menuAt = menu.pos();
        for (QAction* a : menu.actions()) {
          shown << a->text();
          // The action's data holds the device name as the system gives it, while its text is
          // altered for display, so the check goes by the data.
          if (a->isChecked()) checked = a->data().toString();
        }
        menu.grab().save(QStringLiteral(FRAME_SCREENSHOT_DIR) + QStringLiteral("/cm_audio_menu_light.png"));
        // The first line is "Built-in & USB" while "Headset" is in use, so the stored choice is a
        // real change.
        menu.actions().at(0)->trigger();
      },
      press);
  ASSERT_TRUE(opened);
  EXPECT_EQ(menuAt, pressAt);
  // A single "&" in an action's text marks a shortcut letter and is not drawn, so the menu has to
  // double it. The stored name checked below still has one.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Built-in && USB"), QStringLiteral("Headset")}));
  EXPECT_EQ(checked, QStringLiteral("Headset"));
  ASSERT_EQ(audio->chosen.size(), 1u);
  EXPECT_EQ(audio->chosen[0], QStringLiteral("Built-in & USB"));
}

// While remote changes are not allowed, nothing in a card takes the
// keyboard focus: not the buttons of a set that came later, nor a widget
// made after the card, even when asked to directly.
TEST(DesktopServerPage, TheClientPageNeverTakesTheFocusWhileRemoteChangesAreBlocked) {
  CmWindow w;
  w.fake->setHandler("cm_get_click_time", [&](const FakeJson&) -> bridge::FakeAnswer {
    return static_cast<double>(w.clock->wallMs() - 10'000);
  });
  auto& page = w.open();
  // Without an active window no widget reports the focus, and the hasFocus() checks below would
  // pass without proving anything.
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  w.add(cmClient(7, "Ayşe", false));
  QTest::mouseClick(w.button(7, CmButton::accept), Qt::LeftButton);
  w.run(kClickGuardMs + 1);
  w.settle();
  QPushButton* disconnect = w.button(7, CmButton::disconnect);
  ASSERT_NE(disconnect, nullptr) << "the session set came after the card";
  // A text edit takes the focus on its own by default, which makes it a good probe for a widget
  // added after the card was set up. The card owns it.
  auto* later = new QPlainTextEdit(page.cardOf(7));
  later->show();
  w.settle();
  // The search is recursive, so the text edit's inner viewport and the tiles of the board are
  // checked as well as the buttons.
  for (QWidget* widget : page.cardOf(7)->findChildren<QWidget*>()) {
    EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << widget->metaObject()->className();
  }
  for (QWidget* widget : {static_cast<QWidget*>(disconnect), static_cast<QWidget*>(later)}) {
    // A focus policy governs clicks and Tab, whereas setFocus() asks directly, so the refusal is
    // tested on its own here.
    widget->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(widget->hasFocus()) << widget->metaObject()->className();
  }
}

// ---- Control panel: elevation, calls and switching sides ----

bridge::FakeAnswer canElevate(const FakeJson&) { return true; }

// "Accept and Elevate" stands above Accept only while the elevation is
// offered and accepting is; it answers the request, elevates, minimises the
// window, and the session set that follows has no "Elevate". "Elevate" in a
// session does the same without answering again.
TEST(DesktopServerPage, ElevationAcceptsOrNotElevatesMinimisesAndLeavesNoElevateButton) {
  // One case: whether elevation is offered, the approve mode, and whether "Accept and Elevate" is
  // to show. With "password" the request cannot be accepted by a click, so the offer alone is not
  // enough.
  struct Offer {
    bool showElevation;
    const char* approveMode;
    bool shown;
  };
  for (const Offer offer : {Offer{true, "", true}, Offer{false, "", false}, Offer{true, "password", false}}) {
    SCOPED_TRACE(testing::Message() << offer.showElevation << " " << offer.approveMode);
    CmWindow w;
    w.fake->setHandler("cm_can_elevate", canElevate);
    w.open();
    // Mode and offer are set before the client arrives, so its card is built with them from the
    // start.
    w.server().approveMode = QString::fromLatin1(offer.approveMode);
    w.server().setShowElevation(offer.showElevation);
    w.add(cmClient(7, "Ayşe", false));
    EXPECT_EQ(w.button(7, CmButton::acceptAndElevate) != nullptr, offer.shown);
    // Cancel is there in all three cases: a request can be turned down whatever the mode.
    EXPECT_NE(w.button(7, CmButton::cancel), nullptr);
  }

  // "Accept and Elevate" of a request, and "Elevate" alone in a session,
  // which answers nothing again.
  for (const bool request : {true, false}) {
    SCOPED_TRACE(request ? "Accept and Elevate" : "Elevate");
    const CmButton button = request ? CmButton::acceptAndElevate : CmButton::elevate;
    CmWindow w;
    w.remoteClickedLongAgo();
    w.fake->setHandler("cm_can_elevate", canElevate);
    w.open();
    w.server().setShowElevation(true);
    // A request is a client not yet authorized, a session one that is; the rest of the steps are
    // shared.
    w.add(cmClient(7, "Ayşe", !request));
    ASSERT_NE(w.button(7, button), nullptr);
    QTest::mouseClick(w.button(7, button), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(w.callCount("cm_elevate_portable"), 0) << "held by the click guard";
    w.run(kClickGuardMs + 1);
    const auto login = w.fake->callsOf("cm_login_res");
    // A session was already answered, so elevating it must not send a second login answer.
    ASSERT_EQ(login.size(), request ? 1u : 0u);
    if (request) {
      EXPECT_EQ(login[0]["connId"], 7);
      EXPECT_EQ(login[0]["res"], true);
    }
    const auto elevate = w.fake->callsOf("cm_elevate_portable");
    ASSERT_EQ(elevate.size(), 1u);
    EXPECT_EQ(elevate[0]["connId"], 7);
    EXPECT_TRUE(w.server().clients[0]->authorized);
    // The offer is withdrawn in the model as part of elevating, which is why the rebuilt set below
    // has neither elevate button.
    EXPECT_FALSE(w.server().showElevation);
    EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("minimize")));
    w.settle();
    EXPECT_NE(w.button(7, CmButton::disconnect), nullptr);
    EXPECT_EQ(w.button(7, CmButton::elevate), nullptr);
    EXPECT_EQ(w.button(7, CmButton::acceptAndElevate), nullptr);
  }
}

// The rows a session gains with a call or a switch: each button waits for
// the click guard, then calls its own operation for its connection, and
// nothing else of the panel's.
TEST(DesktopServerPage, CallAndSwitchRowsCallTheirOperationsThroughTheGuard) {
  // One button of a session: the client key that brings it, the operation it must call and the
  // arguments that must be in the call.
  struct Row {
    const char* flag;  // the client's key that brings the row
    CmButton button;
    const char* op;
    FakeJson args;
  };
  // Accepting and dismissing a call share their key and their operation, and differ in the
  // "accept" argument alone, so comparing the arguments is what tells them apart.
  const Row rows[] = {
      {"in_voice_call", CmButton::stopVoiceCall, "cm_close_voice_call", {{"id", 7}}},
      {"incoming_voice_call", CmButton::acceptCall, "cm_handle_incoming_voice_call", {{"id", 7}, {"accept", true}}},
      {"incoming_voice_call", CmButton::dismissCall, "cm_handle_incoming_voice_call", {{"id", 7}, {"accept", false}}},
      {"from_switch", CmButton::switchSides, "cm_switch_back", {{"connId", 7}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(cmButtonTextKey(row.button).toStdString());
    CmWindow w;
    w.remoteClickedLongAgo();
    w.open();
    Json client = cmClient(7, "Ayşe", true);
    client[row.flag] = true;
    w.add(client);
    ASSERT_NE(w.button(7, row.button), nullptr);
    QTest::mouseClick(w.button(7, row.button), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(w.callCount(row.op), 0) << "held by the click guard";
    w.run(kClickGuardMs + 1);
    const auto calls = w.fake->callsOf(row.op);
    ASSERT_EQ(calls.size(), 1u);
    for (auto arg = row.args.begin(); arg != row.args.end(); ++arg) {
      // Reading with a null default turns a missing argument into a failed comparison instead of
      // an exception. Arguments beyond the listed ones are not looked at.
      EXPECT_EQ(calls[0].value(arg.key(), FakeJson()), arg.value()) << arg.key();
    }
    for (const char* other : {"cm_close_connection", "cm_login_res", "cm_elevate_portable", "cm_close_voice_call",
                              "cm_handle_incoming_voice_call", "cm_switch_back"}) {
      // Compared as a std::string: both sides are C strings, and a plain comparison would look at
      // their addresses.
      if (std::string(other) != row.op) {
        EXPECT_EQ(w.callCount(other), 0) << other;
      }
    }
    EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("minimize")));
  }
}

// ---- Audio menu ----

class RecordingMessageViews final : public SessionMessageViews {
 public:
  // Keeps a copy of each request instead of showing it, so the test can read type, title and text
  // afterwards.
  void msgBox(OverlayDialogManager&, const SessionMsgBoxRequest& request) override { boxes.push_back(request); }
  void choiceDialog(OverlayDialogManager&, const SessionChoiceDialog&) override {}
  QString showLoading(OverlayDialogManager&, const QString&, std::function<void()>) override { return {}; }
  std::vector<SessionMsgBoxRequest> boxes;
};

TEST(DesktopServerPage, WithoutAnInputDeviceTheAudioButtonTellsSoInsteadOfAMenu) {
  CmWindow w;
  auto audio = scriptAudio(w);
  auto views = std::make_shared<RecordingMessageViews>();
  // Registered before the window opens, so the page finds these views and not real dialogs.
  w.ctx->registry().put<SessionMessageViews>(QString(), views);
  w.open();
  addClientInACall(w);
  ASSERT_NE(w.button(7, CmButton::audioInput), nullptr);
  // The callback is empty because it must not run: the press ends without a menu, and the answer
  // is false.
  EXPECT_FALSE(w.withAudioMenu(7, [](QMenu&) {}));
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_EQ(views->boxes[0].type, QStringLiteral("custom-nocancel-info"));
  EXPECT_EQ(views->boxes[0].title, QStringLiteral("Prompt"));
  EXPECT_EQ(views->boxes[0].text, QStringLiteral("no_audio_input_device_tip"));
  EXPECT_EQ(views->boxes[0].sessionId, w.ffi->sessionId);
  // Telling the user that there is no device must not store a choice.
  EXPECT_TRUE(audio->chosen.empty());
}

// A menu line's ground (its most common colour) and how far in grey level
// its farthest pixel lies from it: how well its text stands out.
struct Ink {
  QRgb ground = 0;
  int contrast = 0;
};
// Counts the pixels of each colour in the area. The ground covers more of a menu line than its
// letters do, so the most frequent colour is taken for it, and the farthest grey from it for the
// text.
Ink inkOf(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  // bottom() and right() of a QRect lie inside it, hence the comparisons with <=.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  Ink ink;
  // An empty area gives a contrast of 0, which fails the tests' lower limit of 100 instead of
  // passing unseen.
  if (counts.empty()) return ink;
  ink.ground =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  // With a ground of grey 240 and text pixels down to 30 the contrast is 210. Smoothed letter
  // edges lie between the two and do not raise it.
  for (const auto& [colour, n] : counts) ink.contrast = std::max(ink.contrast, std::abs(qGray(colour) - qGray(ink.ground)));
  return ink;
}

// The audio menu of a window under the theme `mode`, as drawn: one Ink per
// device line (none when no menu showed).
std::vector<Ink> themedAudioMenu(ThemeMode mode, const QString& picture = QString()) {
  CmWindow w;
  auto audio =
      scriptAudio(w, {QStringLiteral("Built-in Microphone"), QStringLiteral("USB Headset")}, QStringLiteral("USB Headset"));
  auto& page = w.open();
  new ThemeApplier(*w.ctx, &page);
  // The mode is set before the client and its menu exist, so both are made under the theme in
  // question.
  themeMode(*w.ctx).set(mode);
  addClientInACall(w);
  std::vector<Ink> lines;
  // An empty list makes the callers' size check fail with a plain message, where a press on a null
  // button would end the whole run.
  if (w.button(7, CmButton::audioInput) == nullptr) return lines;
  w.withAudioMenu(7, [&](QMenu& menu) {
    const QImage image = menu.grab().toImage();
    if (!picture.isEmpty()) image.save(QStringLiteral(FRAME_SCREENSHOT_DIR) + QLatin1Char('/') + picture);
    // The line's rectangle is cut to the image, so inkOf() reads no pixel outside it.
    for (QAction* a : menu.actions()) lines.push_back(inkOf(image, menu.actionGeometry(a) & image.rect()));
  });
  // Opening and closing the menu without a pick must leave the device alone.
  EXPECT_TRUE(audio->chosen.empty());
  return lines;
}

// The menu takes the window's theme: a light ground with dark text, or a
// dark ground.
TEST(DesktopServerPage, TheAudioMenuTakesTheThemeLightAndDark) {
  const auto light = themedAudioMenu(ThemeMode::light);
  ASSERT_EQ(light.size(), 2u);
  for (const Ink& line : light) {
    // The limits 160 here and 96 for the dark theme leave a wide gap, so a ground that ignores the
    // theme cannot pass both.
    EXPECT_GT(qGray(line.ground), 160);
    EXPECT_GE(line.contrast, 100);
  }
  const auto dark = themedAudioMenu(ThemeMode::dark, QStringLiteral("cm_audio_menu_dark.png"));
  ASSERT_EQ(dark.size(), 2u);
  for (const Ink& line : dark) EXPECT_LT(qGray(line.ground), 96);
}

// The menu is a window of its own: without the theme's palette its text
// would be drawn dim on the dark theme's dark ground.
TEST(DesktopServerPage, TheAudioMenuTextReadsInTheDarkTheme) {
  const auto dark = themedAudioMenu(ThemeMode::dark);
  ASSERT_EQ(dark.size(), 2u);
  for (const Ink& line : dark) EXPECT_GE(line.contrast, 100);
}

// ---- Header ----

// The side button: for authorized remote, file and camera clients only. A
// tap opens or closes the side page once the click guard let it through.
TEST(DesktopServerPage, TheSideButtonShowsForSessionsWithASidePageAndTogglesIt) {
  CmWindow w;
  w.remoteClickedLongAgo();
  auto& page = w.open(QSize(700, 490));
  struct Kind {
    int id;
    const char* what;
    Json client;
    bool shown;
  };
  // The flag at the end says whether the side button is to show. The kinds a record cannot take
  // from cmClient() are set below by index, which is one less than the id.
  std::vector<Kind> kinds = {
      {1, "remote", cmClient(1, "Remote", true), true},
      {2, "file", cmClient(2, "File", true, true), true},
      {3, "camera", cmClient(3, "Camera", true), true},
      {4, "terminal", cmClient(4, "Terminal", true), false},
      {5, "port forward", cmClient(5, "Forward", true), false},
      {6, "pending remote", cmClient(6, "Pending", false), false},
  };
  kinds[2].client["is_view_camera"] = true;
  kinds[3].client["is_terminal"] = true;
  kinds[4].client["port_forward"] = "22:host:22";
  for (const auto& k : kinds) w.add(k.client);
  auto sideButton = [&](int id) { return page.cardOf(id)->findChild<QPushButton*>(QStringLiteral("cmSideButton")); };
  for (const auto& k : kinds) {
    ASSERT_NE(sideButton(k.id), nullptr) << k.what;
    // Asks whether the button itself is hidden, not whether it is visible: a card in an unselected
    // tab is invisible together with its parts.
    EXPECT_EQ(!sideButton(k.id)->isHidden(), k.shown) << k.what;
  }

  auto& chat = w.ffi->chatModel;
  // Selects the client, taps its side button and expects the page unchanged until the guard's time
  // is over, then turned the other way. Working from the state found, the same steps serve for
  // opening and for closing.
  auto tap = [&](int id) {
    w.server().jumpTo(id);
    w.settle();
    const bool before = chat.isShowCMSidePage();
    QTest::mouseClick(sideButton(id), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(chat.isShowCMSidePage(), before) << "held by the click guard";
    w.run(kClickGuardMs + 1);
    EXPECT_EQ(chat.isShowCMSidePage(), !before) << id;
  };
  tap(1);
  // Opening by the button also moves the chat to that client's conversation.
  EXPECT_EQ(chat.currentKey.connId, 1);
  tap(1);
  tap(2);
  tap(2);
}

// An embedded PNG shows as the rounded picture; any other avatar text shows
// the name's initial, as no avatar does.
TEST(DesktopServerPage, AnEmbeddedPictureIsTheAvatarAnyOtherTextShowsTheInitial) {
  const QColor blue(0x20, 0x60, 0xE0);
  // One flat colour, so the picture scaled up to the avatar's size still has exactly this blue in
  // its middle.
  QImage dot(8, 8, QImage::Format_ARGB32);
  dot.fill(blue);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(dot.save(&buffer, "PNG"));
  const std::string picture = "data:image/png;base64," + png.toBase64().toStdString();

  CmWindow w;
  auto& page = w.open();
  // Client ids are the indices plus one: client 1 has the picture, 2 no avatar, 3 a web address, 4
  // broken base64 and 5 plain text.
  const std::vector<std::string> avatars = {picture, "", "https://example.org/a.png",
                                            "data:image/png;base64,@@not base64@@", "Ayşe"};
  for (std::size_t i = 0; i < avatars.size(); ++i) {
    Json client = cmClient(static_cast<int>(i) + 1, "Ayşe", true);
    client["avatar"] = avatars[i];
    w.add(client);
  }
  auto avatarOf = [&](int id) {
    auto* label = page.cardOf(id)->findChild<QLabel*>(QStringLiteral("cmAvatar"));
    // Converted to one format with alpha, so corner transparency can be read and two avatars
    // compared pixel by pixel.
    return label == nullptr ? QImage() : label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const QImage shown = avatarOf(1);
  ASSERT_EQ(shown.size(), QSize(70, 70));
  EXPECT_EQ(shown.pixelColor(35, 35), blue);
  EXPECT_EQ(shown.pixelColor(1, 1).alpha(), 0) << "rounded corners";
  EXPECT_EQ(shown.pixelColor(68, 68).alpha(), 0);

  const QImage initial = avatarOf(2);
  ASSERT_EQ(initial.size(), QSize(70, 70));
  EXPECT_EQ(initial.pixelColor(1, 1).alpha(), 0);
  // The point at the middle of the top edge lies above the letter, so it shows the ground colour,
  // which is derived from the name.
  EXPECT_EQ(initial.pixelColor(35, 4), str2color(QStringLiteral("Ayşe")));
  EXPECT_FALSE(initial == shown);
  // The clients share one name and so one initial and colour; whatever their avatar text, the
  // images must be equal to that of client 2.
  for (int id : {3, 4, 5}) EXPECT_TRUE(avatarOf(id) == initial) << avatars[static_cast<std::size_t>(id) - 1];
  w.server().jumpTo(1);
  w.settle();
  w.shot(QStringLiteral("picture_avatar"));
}

// ---- Remote blocks ----

// Coming back to the foreground checks both blocks again, unless remote
// changes are allowed; other lifecycle states check nothing.
TEST(DesktopServerPage, ResumingChecksBothBlocksAgain) {
  for (const char* option : {"", "Y"}) {
    SCOPED_TRACE(option);
    int64_t remoteMove = 0;  // outlives the window's last checks
    CmWindow w;
    auto& page = w.openWithClientSelected(option);
    w.fake->setHandler("main_get_mouse_time", [&remoteMove](const FakeJson&) -> bridge::FakeAnswer {
      return static_cast<double>(remoteMove);
    });
    // Opening the page may have made checks already, so the later counts are taken relative to
    // this one.
    const int checks = w.callCount("main_check_mouse_time");
    w.lifecycle->report(AppLifecycleState::inactive);
    // The clock is run as long as a real check would need, so an unwanted one would have shown by
    // now.
    w.run(kRemoteMouseBlockMs + 5);
    EXPECT_EQ(w.callCount("main_check_mouse_time"), checks);
    // The technician moves the mouse just as the window comes back.
    remoteMove = w.clock->wallMs();
    w.lifecycle->report(AppLifecycleState::resumed);
    w.run(kRemoteMouseBlockMs + 5);
    const bool blocking = option[0] != 'Y';
    // Two more checks, one for each block; with "Y" none is made, and both blocks stay open below.
    EXPECT_EQ(w.callCount("main_check_mouse_time"), checks + (blocking ? 2 : 0));
    EXPECT_EQ(page.controlPageBlock()->get(), blocking);
    EXPECT_EQ(page.sidePageBlock()->get(), blocking);
    // Long after the last move, the next return unblocks both.
    remoteMove = w.clock->wallMs() - 10'000;
    w.lifecycle->report(AppLifecycleState::resumed);
    w.run(kRemoteMouseBlockMs + 5);
    EXPECT_FALSE(page.controlPageBlock()->get());
    EXPECT_FALSE(page.sidePageBlock()->get());
  }
}

TEST(DesktopServerPage, APointerHoveringOverTheCardEndsTheHiddenTimer) {
  CmWindow w;
  auto& page = w.open();
  w.add(cmClient(7, "Ayşe", true));
  ASSERT_NE(w.server().hiddenTimer, 0u);
  const auto timers = w.clock->pending();
  // No button down: the card hears of the move as a hover only.
  auto* name = page.cardOf(7)->findChild<QLabel*>(QStringLiteral("cmName"));
  ASSERT_NE(name, nullptr);
  // Two moves to different points, so that at least one is a movement within the label and not
  // just the pointer's arrival.
  QTest::mouseMove(name, QPoint(4, 4));
  QTest::mouseMove(name, QPoint(6, 5));
  EXPECT_EQ(w.server().hiddenTimer, 0u);
  // Exactly one timer fewer: the hidden timer was really cancelled on the clock, not merely
  // forgotten by the model.
  EXPECT_EQ(w.clock->pending(), timers - 1);
}

// ---- Closing ----

TEST(DesktopServerPage, RemovingTheLastTabClosesTheWindow) {
  CmWindow w;
  w.open();
  w.add(cmClient(1, "One", true));
  w.add(cmClient(2, "Two", false));
  auto remove = [&](int id) {
    // With close = "true" the tab goes together with the client, for a session and a pending
    // request alike.
    w.server().onClientRemove(Json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}});
    if (auto summary = w.server().summary()) summary->dismiss();
    w.settle();
  };
  remove(1);
  EXPECT_EQ(w.server().tabController().length(), 1);
  // Client 2 still has a tab, so the window must stay although no session is left.
  EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("close")));
  remove(2);
  EXPECT_EQ(w.server().tabController().length(), 0);
  EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
}

// "Close" of a gone client: when the core refuses to remove it or to count
// what is left, the window stays, and the next tap does it all.
TEST(DesktopServerPage, AFailingStepOfCloseLeavesTheWindowOpen) {
  for (const char* failing : {"cm_remove_disconnected_connection", "cm_get_clients_length"}) {
    SCOPED_TRACE(failing);
    CmWindow w;
    w.local["allow-remote-cm-modification"] = "Y";
    w.fake->setHandler("cm_get_clients_length", [](const FakeJson&) -> bridge::FakeAnswer { return 0; });
    // Has to come after the handler above: in the round where counting fails, the order reversed
    // would put the working answer back.
    w.fail(failing);
    auto& page = w.open();
    w.add(cmClient(7, "Ayşe", true));
    w.server().clients[0]->disconnected = true;
    w.server().notifier.notify();
    w.settle();
    ASSERT_NE(w.button(7, CmButton::close), nullptr);
    QTest::mouseClick(w.button(7, CmButton::close), Qt::LeftButton);
    w.settle();
    w.run(10);
    EXPECT_EQ(w.callCount("cm_remove_disconnected_connection"), 1);
    // The steps run in order and stop at the first failure: when the removal is refused the count
    // is not asked for, and when the count fails it has been asked once.
    EXPECT_EQ(w.callCount("cm_get_clients_length"), std::string(failing) == "cm_get_clients_length" ? 1 : 0);
    EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("close")));
    // Card and button have to survive the failure, as the retry below is made through them.
    ASSERT_NE(page.cardOf(7), nullptr);
    ASSERT_NE(w.button(7, CmButton::close), nullptr);

    // Replaces the failing answer with a working one, so the second tap goes through both steps.
    w.fake->setHandler(failing, [](const FakeJson&) -> bridge::FakeAnswer { return 0; });
    QTest::mouseClick(w.button(7, CmButton::close), Qt::LeftButton);
    w.settle();
    w.run(10);
    EXPECT_TRUE(w.wm.ops.contains(QStringLiteral("close")));
  }
}

// ---- Layout ----

TEST(DesktopServerPage, TheSidePageShowsBesideTheCardAt700WideNotAt300) {
  CmWindow w;
  auto& page = w.open(QSize(300, 490));
  w.add(cmClient(7, "Ayşe", true));
  page.onTabSelected(QStringLiteral("7"));
  w.settle();
  auto* side = page.findChild<QWidget*>(QStringLiteral("cmSideHolder"));
  ASSERT_NE(side, nullptr);
  auto* card = page.cardOf(7);
  EXPECT_FALSE(side->isVisible());
  // In the narrow window the card takes the full 300.
  EXPECT_EQ(card->width(), 300);

  page.resize(700, 490);
  w.settle();
  EXPECT_TRUE(side->isVisible());
  // What the 300 wide card leaves of 700.
  EXPECT_EQ(side->width(), 400);
  auto* chat = side->findChild<QWidget*>(QStringLiteral("cmChatPage"));
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(chat->isVisible());
  EXPECT_EQ(card->width(), 300);
  // The side page stands to the left of the card: the card starts at or after its right edge. Both
  // points are mapped to the page, because positions within different parents cannot be compared.
  EXPECT_GE(card->mapTo(&page, QPoint(0, 0)).x(), side->mapTo(&page, QPoint(side->width(), 0)).x());

  page.resize(300, 490);
  w.settle();
  // Narrowing hides the side page again, so the width is followed in both directions and not just
  // when first shown.
  EXPECT_FALSE(side->isVisible());
}

// The side page follows the tab picked in the strip: the chat beside a
// remote client's card, the file log beside a file client's.
TEST(DesktopServerPage, TheSidePageFollowsTheTabPickedInTheStrip) {
  CmWindow w;
  auto& page = w.open(QSize(700, 490));
  // Client 7 becomes tab 0 and client 8, a file client, tab 1; the checks below rely on this
  // order.
  w.add(cmClient(7, "Ayşe", false));
  w.add(cmClient(8, "Deniz", true, true));
  auto* strip = page.findChild<TabStripView*>(QStringLiteral("tabStrip"));
  ASSERT_NE(strip, nullptr);
  auto* side = page.findChild<QWidget*>(QStringLiteral("cmSideHolder"));
  ASSERT_NE(side, nullptr);
  auto shown = [&](const char* name) {
    auto* widget = side->findChild<QWidget*>(QString::fromLatin1(name));
    // A part may not have been built yet or may be hidden; both count as not shown.
    return widget != nullptr && widget->isVisible();
  };
  // Going back to tab 0 shows that the log gives way to the chat again, which a single change
  // would not.
  for (const int tab : {0, 1, 0}) {
    SCOPED_TRACE(tab);
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->itemRect(tab).center().toPoint() - QPoint(10, 0));
    w.settle();
    EXPECT_EQ(w.server().tabController().state().selected, tab);
    EXPECT_TRUE(page.cardOf(tab == 0 ? 7 : 8)->isVisible());
    EXPECT_EQ(shown("cmChatPage"), tab == 0);
    EXPECT_EQ(shown("fileTransferLogPage"), tab == 1);
  }
}

}  // namespace
}  // namespace ui
