// The widgets of a session's message dialogs offscreen: the row of buttons
// in the caller's order and colours, their actions, Escape, the message
// box's reconnect count-down, the loading dialog, and pictures.
#include "ui/views/session_message_widgets.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

class SessionMessageWidgetsTest : public ::testing::Test {
 protected:
  SessionMessageWidgetsTest() : w(bridge::DesktopType::remote) {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    QApplication::setActiveWindow(host.get());
    // Translation answers with the key itself, so the tests can compare button texts with the
    // English keys.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }

  // Lists the dialog's buttons from left to right. findChildren follows the object tree rather
  // than the layout, hence the sort by x, which needs a laid-out dialog: call settle first.
  // Without a dialog the list is empty.
  std::vector<QPushButton*> buttons() const {
    std::vector<QPushButton*> out;
    auto* frame = host->findChild<QWidget*>(QStringLiteral("customAlertDialog"));
    if (frame == nullptr) return out;
    for (auto* b : frame->findChildren<QPushButton*>()) out.push_back(b);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return out;
  }
  QStringList buttonTexts() const {
    QStringList out;
    for (auto* b : buttons()) out << b->text();
    return out;
  }
  // Builds the relay hint with the buttons relayHintButtons gives for its type. Each press appends
  // the button's label to the caller's list, and cancel appends a marker, so the list records
  // which actions ran and in what order. The list is captured by reference and must outlive the
  // dialog.
  SessionChoiceDialog relayDialog(QStringList& pressed) {
    SessionChoiceDialog d;
    d.tag = sid.toText() + QStringLiteral("-relay-hint2");
    d.type = QStringLiteral("relay-hint2");
    d.title = QStringLiteral("Connection Error");
    d.text = QStringLiteral("Failed to connect via rendezvous server\n\nPlease try to connect via relay.");
    for (const RelayHintButton& b : relayHintButtons(d.type)) {
      const QString label = QString::fromUtf8(b.label);
      d.buttons.push_back({label, b.outlined, b.background, [&pressed, label] { pressed << label; }});
    }
    d.onCancel = [&pressed] { pressed << QStringLiteral("<cancel>"); };
    return d;
  }
  // Runs pending work, then sends the deferred deletes explicitly. Until those are delivered,
  // widgets released with deleteLater stay in the tree and a search by name could still find a
  // closed dialog.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Declared first because the members below are built on its context. Destruction runs in
  // reverse, so the manager and then the host go while that context still exists.
  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  SessionMessageWidgets views;
  bridge::SessionId sid = bridge::SessionId::createV4();
};

TEST_F(SessionMessageWidgetsTest, ChoiceDialogShowsTheButtonsInOrderUnderItsTag) {
  QStringList pressed;
  views.choiceDialog(mgr, relayDialog(pressed));
  settle();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{sid.toText() + QStringLiteral("-relay-hint2")});
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Close"), QStringLiteral("Retry"), QStringLiteral("Connect via relay")}));
  const auto row = buttons();
  ASSERT_EQ(row.size(), 3u);
  EXPECT_TRUE(row[0]->property("outline").toBool());
  EXPECT_FALSE(row[1]->property("outline").toBool());
  // The relay button's own colour ends up in its style sheet, written in lower case by
  // QColor::name.
  EXPECT_TRUE(row[2]->styleSheet().contains(QStringLiteral("#388e3c")));
  // The clicks run the callers' actions and leave the dialog open, which is why Escape can still
  // reach it below.
  for (auto* b : row) b->click();
  EXPECT_EQ(pressed, (QStringList{QStringLiteral("Close"), QStringLiteral("Retry"), QStringLiteral("Connect via relay")}));

  // Escape is the dialog's cancel action; Enter submits nothing.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(pressed.back(), QStringLiteral("<cancel>"));
  // Three clicks and one cancel make 4; a button set off by Enter would have made it 5.
  EXPECT_EQ(pressed.size(), 4);
}

TEST_F(SessionMessageWidgetsTest, MsgBoxCarriesTheReconnectCountDownAndLoadingAnswersItsTag) {
  int reconnects = 0;
  SessionMsgBoxRequest r;
  r.sessionId = sid;
  r.type = QStringLiteral("error");
  r.title = QStringLiteral("Connection Error");
  r.text = QStringLiteral("Remote desktop is offline");
  // The callback gets back the session id from the request, and relay stays false for this plain
  // error box.
  r.reconnect = [&](OverlayDialogManager&, const bridge::SessionId& id, bool relay) {
    EXPECT_EQ(id, sid);
    EXPECT_FALSE(relay);
    ++reconnects;
  };
  r.reconnectTimeout = 1;
  views.msgBox(mgr, r);
  settle();
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Reconnect (1s)"), QStringLiteral("OK")}));
  // The fake clock moves the count-down from 1 to 0 without real waiting.
  w.clock->advance(1000);
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Reconnect (0s)"), QStringLiteral("OK")}));
  buttons()[0]->click();
  // A total of 1 covers the count-down and the click together: reaching 0 must not have added a
  // call of its own.
  EXPECT_EQ(reconnects, 1);

  bool cancelled = false;
  const QString tag = views.showLoading(mgr, QStringLiteral("Connecting..."), [&] { cancelled = true; });
  settle();
  EXPECT_TRUE(mgr.existing(tag));
  // The message box is still listed beside the loading dialog, hence 2. Escape then runs the
  // loading dialog's cancel action and leaves no tag of either.
  EXPECT_EQ(mgr.tags().size(), 2u);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(mgr.tags().empty());
}

TEST_F(SessionMessageWidgetsTest, PicturesOfTheRelayHintAndWaitingDialogs) {
  for (bool dark : {false, true}) {
    host->setPalette(test::screenshotPalette(dark));
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    // In system mode the theme follows the appearance faked on the line above; the host's palette
    // is set separately to match.
    themeMode(*w.ctx).set(ThemeMode::system);
    const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");

    QStringList pressed;
    views.choiceDialog(mgr, relayDialog(pressed));
    settle();
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("session_relay_hint2") + suffix));
    // The dialog's callbacks refer to this pass's list, so it has to be gone before the pass ends.
    // Clearing it also keeps buttonTexts from finding the old frame when the waiting dialog is up.
    mgr.dismissAll();
    settle();

    SessionChoiceDialog waiting;
    waiting.tag = sid.toText() + QStringLiteral("-waiting-for-image");
    waiting.type = QStringLiteral("success");
    waiting.title = QStringLiteral("Successful");
    waiting.text = QString::fromLatin1(kWaitingForImageText);
    // One outlined button without a colour of its own, so it keeps the style dialogButton gives
    // it.
    waiting.buttons.push_back({QStringLiteral("Cancel"), true, std::nullopt, [] {}});
    views.choiceDialog(mgr, waiting);
    settle();
    EXPECT_EQ(buttonTexts(), QStringList{QStringLiteral("Cancel")});
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("session_waiting_for_image") + suffix));
    mgr.dismissAll();
    settle();
  }
}

}  // namespace
}  // namespace ui
