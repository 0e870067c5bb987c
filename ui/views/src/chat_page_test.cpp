// The chat page offscreen: rows under day separators, the time and side of
// bubbles, a long chat opening at its newest, the growing input, the Shift
// sides of Enter, copying, and the floating chat window in a session page's
// blockable overlay.
#include "ui/views/chat_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "ui/core/test_window.hpp"
#include "ui/models/blockable_overlay.hpp"
#include "ui/views/blockable_overlay_view.hpp"
#include "ui/views/chat_overlay_host.hpp"
#include "ui/views/draggable_view.hpp"

namespace ui {
namespace {

constexpr int64_t kDayMs = 86'400'000;
// 2026-03-10 00:00 UTC.
constexpr int64_t kMarch10Ms = 1'773'100'800'000;

// Microseconds since the epoch for a clock time on the day starting at dayMs. For 9:05 on March
// 10: 545 minutes are 32,700,000 ms, giving 1,773,133,500,000 ms, then times 1000.
int64_t atUs(int64_t dayMs, int h, int m) { return (dayMs + (h * 60 + m) * 60'000) * 1000; }

// Common ground for the tests: a fake window context, a model whose own user is "me", and one
// current chat. Zone, locale and translations are pinned so the expected strings hold on any
// machine.
struct ChatRig {
  ChatRig() {
    // The page takes its day bounds and clock times from the system zone, so this must come before
    // a page is built.
    setenv("TZ", "UTC", 1);
    tzset();
    // The separators use the locale's short date format; US English gives "3/10/26".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Translation answers with the name it was asked for, so labels can be compared with their
    // English keys.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    model.selfUser = ChatUser{QStringLiteral("me"), QStringLiteral("Me")};
    model.changeCurrentKey(key);
  }
  void add(const QString& text, const QString& sender, int64_t us) {
    model.insertMessage(key, ChatMessage{text, ChatUser{sender, {}}, us, QStringLiteral("none")});
    // The notification makes a listening page rebuild its rows through refresh().
    model.notifier.notify();
  }
  // The rows as the list shows them: "--" + day for a separator.
  QStringList rows(const ChatPage& page) const {
    // Reads the list's model, so older rows that have not joined the list yet are not included.
    QStringList out;
    auto* m = page.list()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      const QModelIndex i = m->index(r, 0);
      out << (i.data(kChatRowIsSeparator).toBool() ? QStringLiteral("--") + i.data().toString()
                                                   : i.data().toString());
    }
    return out;
  }
  void shot(QWidget& what, const QString& name) {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    what.grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
  }

  // The model is built from the window's context, so w has to stay declared before it.
  test::TestWindow w;
  ChatModel model{*w.ctx};
  MessageKey key{QStringLiteral("123456789"), kClientModeID};
};

// Four messages over two days must give six rows. The times 23:59 and 0:01 sit on either side of
// midnight, where refresh() has to start a new separator.
TEST(ChatPage, RowsUnderDaySeparatorsWithTimeAndSide) {
  ChatRig rig;
  ChatPage page(*rig.w.ctx, rig.model, std::nullopt);
  page.resize(300, 420);
  page.show();
  rig.add(QStringLiteral("Merhaba"), QStringLiteral("123456789"), atUs(kMarch10Ms, 9, 5));
  rig.add(QStringLiteral("Hello <b>there</b>"), QStringLiteral("me"), atUs(kMarch10Ms, 23, 59));
  rig.add(QStringLiteral("Next day"), QStringLiteral("123456789"), atUs(kMarch10Ms + kDayMs, 0, 1));
  // A sender id of blanks only is trimmed to empty, which marks the row as a blank sender and not
  // as an own message.
  rig.add(QStringLiteral("system"), QStringLiteral("  "), atUs(kMarch10Ms + kDayMs, 13, 30));
  EXPECT_EQ(rig.rows(page), (QStringList{QStringLiteral("--3/10/26"), QStringLiteral("Merhaba"),
                                         QStringLiteral("Hello <b>there</b>"), QStringLiteral("--3/11/26"),
                                         QStringLiteral("Next day"), QStringLiteral("system")}));
  auto* m = page.list()->model();
  struct Case {
    int row;
    const char* time;
    bool own;
    bool blank;
  };
  // Rows 0 and 3 are separators, hence the gap in the row numbers. The hour is not padded but the
  // minute is: 9:05, not 09:05.
  for (const Case c : {Case{1, "9:05", false, false}, Case{2, "23:59", true, false}, Case{4, "0:01", false, false},
                       Case{5, "13:30", false, true}}) {
    SCOPED_TRACE(c.row);
    const QModelIndex i = m->index(c.row, 0);
    EXPECT_EQ(i.data(kChatRowTime).toString(), QString::fromLatin1(c.time));
    EXPECT_EQ(i.data(kChatRowOwn).toBool(), c.own);
    EXPECT_EQ(i.data(kChatRowBlankSender).toBool(), c.blank);
  }
  // Separators cannot be selected; messages can.
  EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsSelectable);
  EXPECT_TRUE(m->flags(m->index(1, 0)) & Qt::ItemIsSelectable);
  // The floating window's chat is never read-only.
  EXPECT_FALSE(page.readOnly());
  EXPECT_FALSE(page.inputRow()->isHidden());
  QApplication::processEvents();
  rig.shot(page, QStringLiteral("chat_page_days"));

  // Copy: the selected messages, oldest first, the separator left out.
  page.list()->selectAll();
  // The copy shortcut works only while the list itself has the focus.
  page.list()->setFocus();
  QTest::keyClick(page.list(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(rig.w.clipboard->text(), QStringLiteral("Merhaba\nHello <b>there</b>\nNext day\nsystem"));

  // A chat that does not exist shows nothing.
  rig.model.changeCurrentKey(MessageKey{QStringLiteral("999"), kClientModeID});
  rig.model.notifier.notify();
  // With no chat body for the key, refresh() resets the list to no rows instead of keeping the old
  // ones.
  EXPECT_EQ(page.list()->model()->rowCount(), 0);
}

TEST(ChatPage, LongChatOpensAtTheNewestAndTakesOlderRowsInWhenScrolledUp) {
  ChatRig rig;
  // 1,000 messages of one day, a minute apart.
  constexpr int kMessages = 1000;
  for (int i = 0; i < kMessages; ++i) {
    // No notification is sent: the page is built afterwards and its constructor loads the chat.
    // The last message falls at minute 999, 16:39, so the whole chat needs one separator. The
    // 64-bit factor matters, as 999 times 60,000,000 does not fit a 32-bit int.
    rig.model.insertMessage(rig.key, ChatMessage{QStringLiteral("Message %1").arg(i),
                                                 ChatUser{QStringLiteral("123456789"), {}},
                                                 atUs(kMarch10Ms, 0, 0) + i * int64_t{60'000'000},
                                                 QStringLiteral("none")});
  }
  ChatPage page(*rig.w.ctx, rig.model, std::nullopt);
  page.resize(300, 420);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QApplication::processEvents();
  QListView* list = page.list();
  QAbstractItemModel* m = list->model();
  QScrollBar* bar = list->verticalScrollBar();
  auto inSight = [&](int row) { return list->viewport()->rect().intersects(list->visualRect(m->index(row, 0))); };
  // 1,001 rows exist, but only the newest batch is in the list at first.
  ASSERT_EQ(m->rowCount(), static_cast<int>(kChatRowsAtOnce));
  EXPECT_EQ(m->index(m->rowCount() - 1, 0).data().toString(), QStringLiteral("Message 999"));
  EXPECT_TRUE(inSight(m->rowCount() - 1)) << "the newest message is in sight";
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  rig.shot(page, QStringLiteral("chat_page_long"));

  // At the top the older rows join above, and the rows in sight stay where
  // they were, until the first message and its day's separator.
  for (int round = 0; round < 10 && m->rowCount() < kMessages + 1; ++round) {
    SCOPED_TRACE(round);
    // Reaching the top only queues showOlder(), so the values read next still describe the list
    // before the older rows join.
    bar->setValue(0);
    const int before = m->rowCount();
    const QString topText = m->index(0, 0).data().toString();
    const int topY = list->visualRect(m->index(0, 0)).top();
    // Several passes let the queued call run and then the list's layout and scroll range follow.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const int joined = m->rowCount() - before;
    ASSERT_GT(joined, 0);
    // If n rows joined, the former row 0 is now row n.
    EXPECT_EQ(m->index(joined, 0).data().toString(), topText);
    // The page restores the distance from the bottom when the range changes, so the row must not
    // move on screen.
    EXPECT_EQ(list->visualRect(m->index(joined, 0)).top(), topY);
  }
  // The loop gives up after ten rounds, so this also catches a list that stops loading early.
  EXPECT_EQ(m->rowCount(), kMessages + 1);
  EXPECT_TRUE(m->index(0, 0).data(kChatRowIsSeparator).toBool());
  EXPECT_EQ(m->index(1, 0).data().toString(), QStringLiteral("Message 0"));

  // A new message opens the chat at the newest again.
  rig.add(QStringLiteral("Newest"), QStringLiteral("123456789"), atUs(kMarch10Ms, 23, 0));
  QApplication::processEvents();
  // The refresh cut the list back to its newest batch, so the row is counted from the end.
  EXPECT_EQ(m->index(m->rowCount() - 1, 0).data().toString(), QStringLiteral("Newest"));
  EXPECT_TRUE(inSight(m->rowCount() - 1));
}

TEST(ChatPage, InputGrowsFromOneToFiveLinesAndEnterFollowsTheShiftSide) {
  ChatRig rig;
  ChatPage page(*rig.w.ctx, rig.model, std::nullopt);
  page.resize(300, 420);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QPlainTextEdit* input = page.input();
  EXPECT_EQ(input->font().pointSize(), kChatInputPointSize);
  EXPECT_EQ(input->placeholderText(), QStringLiteral("Write a message"));
  EXPECT_EQ(page.layout()->contentsMargins().bottom(), kChatBottomSpace);
  const int line = QFontMetrics(input->font()).lineSpacing();
  // The height of the empty field, one line, is the base for the later height checks.
  const int one = input->height();
  EXPECT_GE(one, line + 2 * kChatInputPadding);

  input->setFocus();
  // The focus event reaches the model through the page's event filter.
  EXPECT_TRUE(rig.model.inputNode.hasFocus().get());
  QTest::keyClicks(input, QStringLiteral("hi"));
  EXPECT_EQ(rig.model.textController.text(), QStringLiteral("hi"));
  auto shiftEnter = [&](quint32 scan) {
    // The events are built by hand to carry a native scan code, by which the page tells the left
    // Shift from the right. The press must come before Enter, and the release clears the side
    // again; otherwise a later right Shift would count as both.
    QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, scan, 0, 0);
    QApplication::sendEvent(input, &shiftDown);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, 36, 0, 0);
    QApplication::sendEvent(input, &enter);
    QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, scan, 0, 0);
    QApplication::sendEvent(input, &shiftUp);
  };
  // Left Shift+Enter adds lines; the field grows with them up to five.
  for (int i = 0; i < 2; ++i) shiftEnter(50);
  // Each new line is a paragraph of its own, so two of them make three blocks.
  EXPECT_EQ(input->document()->blockCount(), 3);
  EXPECT_EQ(input->height(), one + 2 * line);
  for (int i = 0; i < 4; ++i) shiftEnter(50);
  // Seven blocks are clamped to five lines, four more than the empty field.
  EXPECT_EQ(input->document()->blockCount(), 7);
  EXPECT_EQ(input->height(), one + 4 * line) << "five lines at most";
  EXPECT_EQ(rig.model.chatOf(rig.key)->chatMessages.size(), 0u);
  rig.shot(page, QStringLiteral("chat_page_input_five_lines"));

  // Right Shift+Enter sends (trimmed) and empties the field, which shrinks.
  shiftEnter(62);
  // The text held "hi" and six new lines; only "hi" may arrive.
  ASSERT_EQ(rig.model.chatOf(rig.key)->chatMessages.size(), 1u);
  EXPECT_EQ(rig.model.chatOf(rig.key)->chatMessages.front().text, QStringLiteral("hi"));
  EXPECT_TRUE(input->toPlainText().isEmpty());
  EXPECT_EQ(input->height(), one);

  // The send button: the field's text with the own user and the time now.
  rig.w.clock->setWallUs(atUs(kMarch10Ms, 9, 5));
  QTest::keyClicks(input, QStringLiteral("bye"));
  QTest::mouseClick(page.findChild<QWidget*>(QStringLiteral("chatSend")), Qt::LeftButton);
  // The model keeps the newest message first, while the list shows it last.
  const auto& sent = rig.model.chatOf(rig.key)->chatMessages.front();
  EXPECT_EQ(sent.text, QStringLiteral("bye"));
  EXPECT_EQ(sent.user.id, QStringLiteral("me"));
  EXPECT_EQ(page.list()->model()->index(page.list()->model()->rowCount() - 1, 0).data(kChatRowTime).toString(),
            QStringLiteral("9:05"));
  EXPECT_TRUE(rig.model.textController.text().isEmpty());
}

// The overlay is declared after the rig and so destroyed before it, while the model and context
// that its pages use still exist.
TEST(ChatOverlay, FloatingWindowSitsInTheBlockableOverlayAndGoesWithTheModel) {
  ChatRig rig;
  rig.add(QStringLiteral("Merhaba"), QStringLiteral("123456789"), atUs(kMarch10Ms, 9, 5));
  rig.add(QStringLiteral("Welcome, how can I help?"), QStringLiteral("me"), atUs(kMarch10Ms, 9, 6));
  auto state = BlockableOverlayState::make(*rig.w.ctx);
  auto* body = new QLabel(QStringLiteral("remote screen"));
  body->setAlignment(Qt::AlignCenter);
  body->setStyleSheet(QStringLiteral("background:#335;color:white;"));
  BlockableOverlay overlay(*rig.w.ctx, body, state);
  overlay.resize(800, 560);
  overlay.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
  // insert() finds the OverlayHost through this state and refuses a model without one, so it must
  // be set before the window is shown.
  rig.model.setOverlayState(state);
  attachChatOverlayHost(*rig.w.ctx);
  auto* host = dynamic_cast<WidgetChatOverlayHost*>(rig.w.ctx->registry().tryFind<ChatOverlayHost>(QString()));
  ASSERT_NE(host, nullptr);

  rig.model.showChatWindowOverlay(QPointF(40, 60));
  ASSERT_TRUE(rig.model.chatOverlayShown);
  auto* window = dynamic_cast<Draggable*>(host->windowOf(rig.model));
  ASSERT_NE(window, nullptr);
  QApplication::processEvents();
  // The window itself covers the whole overlay, so its panel is what must match the position asked
  // for.
  EXPECT_EQ(window->panelGeometry(), QRect(40, 60, 250, 350));
  EXPECT_TRUE(state->middleBlocked().get()) << "the page below is blocked while the chat has the focus";
  auto* page = findChatPage(window);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->inputRow()->isHidden());
  // One separator and two messages.
  EXPECT_EQ(page->list()->model()->rowCount(), 3);
  // A press beside the panel reaches the page's middle layer, not the chat.
  EXPECT_FALSE(window->mask().contains(QPoint(500, 400)));
  rig.shot(overlay, QStringLiteral("chat_window_overlay"));

  // The close button hides it through the model.
  auto* close = window->findChild<QWidget*>(QStringLiteral("chatClose"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(rig.model.chatOverlayShown);
  EXPECT_FALSE(state->middleBlocked().get());
  // The window is deleted through deleteLater(), and this delivers that deletion without an event
  // loop. The window, page and close pointers must not be used after it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(host->windowOf(rig.model), nullptr);

  // A model that goes while its window shows takes the window with it.
  auto other = std::make_unique<ChatModel>(*rig.w.ctx);
  other->setOverlayState(state);
  other->showChatWindowOverlay(std::nullopt);
  ASSERT_NE(host->windowOf(*other), nullptr);
  // The page was detached when its window was disposed of, so its later destructor does not touch
  // the dead model.
  other.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The search covers the whole overlay, so a page left over from either window would be found.
  EXPECT_EQ(findChatPage(&overlay), nullptr);
}

}  // namespace
}  // namespace ui
