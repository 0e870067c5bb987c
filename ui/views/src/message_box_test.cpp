// Message boxes offscreen: buttons as the rules give them, keys, the
// count-down on virtual time, insecure connections, links, notices and
// pictures of each kind.
#include "ui/views/message_box.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/message_box.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Stands in for the window's tabs and writes down each request to close one. A call without a key
// is recorded as "<selected>", so tests can tell it from a call with a key.
class RecordingConnectionTabs final : public ConnectionTabs {
 public:
  bool isTerminal() const override { return terminal; }
  std::function<bridge::Future<void>()> onCloseWindow() const override { return closeWindow; }
  void closeBy(const std::optional<QString>& key) override { closed.push_back(key.value_or(QStringLiteral("<selected>"))); }
  bool terminal = false;
  std::function<bridge::Future<void>()> closeWindow;
  QStringList closed;
};

// Gives each test an 800 by 600 host window with fake services. The tabs and the URL launcher are
// registered under their interface types, which is how closeConnection and the link handlers reach
// the fakes.
class MessageBoxViewTest : public ::testing::Test {
 protected:
  explicit MessageBoxViewTest(bridge::DesktopType type = bridge::DesktopType::remote) : w(type) {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    // Key events go to the focus widget, and there is none without an active window.
    QApplication::setActiveWindow(host.get());
    w.ctx->registry().put<ConnectionTabs>(QString(), tabs);
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
    // Texts come back untranslated.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }

  // Lists the button texts of the box from left to right. They are sorted by x because
  // findChildren follows the order of the object tree, not the layout. No box gives an empty list.
  QStringList buttonTexts() const {
    QStringList out;
    auto* frame = host->findChild<QWidget*>(QStringLiteral("customAlertDialog"));
    if (frame == nullptr) return out;
    std::vector<QPushButton*> buttons;
    for (auto* b : frame->findChildren<QPushButton*>()) buttons.push_back(b);
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    for (auto* b : buttons) out << b->text();
    return out;
  }
  // Matches the exact text, so a counting button must be asked for with its current number, such
  // as "Reconnect (3s)".
  QPushButton* button(const QString& text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  void key(int k) {
    // Opening a box may leave focus changes waiting in the event queue; they must be handled
    // before the focus widget is looked up.
    test::drain();
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k));
  }

  // The order matters: the members below use the context in `w`, so `w` is built first and
  // destroyed last. The manager, declared after the host, goes before it.
  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  std::shared_ptr<RecordingConnectionTabs> tabs = std::make_shared<RecordingConnectionTabs>();
  std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
  bridge::SessionId sid = bridge::SessionId::createV4();
};

// Runs one box for each case, sends Enter, and sends Escape only if Enter left the box open. The
// value of `escapeCloses` is therefore not checked for "custom-info".
TEST_F(MessageBoxViewTest, ButtonsKeysAndTagFollowTheType) {
  struct KeysCase {
    const char* type;
    QStringList buttons;
    bool enterCloses;
    bool escapeCloses;
  };
  const KeysCase cases[] = {
      {"connecting", {QStringLiteral("Cancel")}, false, true},
      {"custom-nocancel-nook-hasclose", {QStringLiteral("Close")}, false, false},
      {"custom-info", {QStringLiteral("Cancel"), QStringLiteral("OK")}, true, true},
      {"custom-error", {QStringLiteral("OK")}, true, false},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.type);
    const QString type = QString::fromUtf8(c.type);
    msgBox(sid, type, QStringLiteral("T"), QStringLiteral("x"), QString(), mgr);
    // The tag joins session, type, title, text and link with dashes. The link is empty here, which
    // leaves the dash at the end: "<session>-connecting-T-x-".
    EXPECT_EQ(mgr.tags(), std::vector<QString>{sid.toText() + QStringLiteral("-") + type + QStringLiteral("-T-x-")});
    EXPECT_EQ(buttonTexts(), c.buttons);
    key(Qt::Key_Return);
    EXPECT_EQ(mgr.tags().empty(), c.enterCloses);
    if (!mgr.tags().empty()) {
      key(Qt::Key_Escape);
      EXPECT_EQ(mgr.tags().empty(), c.escapeCloses);
    }
    mgr.dismissAll();
    // Deletes the dismissed frame now. If it were still waiting for its deletion, the next search
    // by name could find it instead of the new box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The "connecting" box closes through Cancel, which dismisses it and leaves the connection
  // alone; the other types contain "custom", so their OK does not close the tab either.
  EXPECT_TRUE(tabs->closed.empty());  // all "custom"
}

TEST_F(MessageBoxViewTest, SubmitWithoutOnSubmitClosesTheTabAndReconnectDisablesItself) {
  msgBox(sid, QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("x"), QString(), mgr,
         {.onSubmit = {}, .reconnect = [&](OverlayDialogManager&, const bridge::SessionId& id, bool relay) {
            EXPECT_EQ(id, sid);
            EXPECT_FALSE(relay);
            // Written into the same list as the closed tabs, so one comparison also checks the
            // order: first the reconnect, then the close.
            tabs->closed << QStringLiteral("reconnect");
          },
          .reconnectTimeout = 5});
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Reconnect (5s)"), QStringLiteral("OK")}));
  // Two seconds on the virtual clock take the label from 5 to 3 without real waiting.
  w.clock->advance(2000);
  QPushButton* reconnect = button(QStringLiteral("Reconnect (3s)"));
  ASSERT_NE(reconnect, nullptr);
  reconnect->click();
  EXPECT_FALSE(reconnect->isEnabled());
  EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("reconnect")});
  // The box is still open after the reconnect, since that button only disables itself. OK has no
  // handler here and the type is not "custom", so it closes the selected tab.
  button(QStringLiteral("OK"))->click();
  EXPECT_EQ(tabs->closed, (QStringList{QStringLiteral("reconnect"), QStringLiteral("<selected>")}));
  EXPECT_TRUE(mgr.tags().empty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  int submitted = 0;
  msgBox(sid, QStringLiteral("info"), QStringLiteral("T"), QStringLiteral("x"), QString(), mgr,
         {.onSubmit = [&] { ++submitted; }, .reconnect = {}, .reconnectTimeout = std::nullopt, .submitTimeout = 3});
  QStringList seen{buttonTexts()};
  for (int i = 0; i < 3; ++i) {
    w.clock->advance(1000);
    seen << buttonTexts();
  }
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK (3s)"), QStringLiteral("Cancel"),
                               QStringLiteral("OK (2s)"), QStringLiteral("Cancel"), QStringLiteral("OK (1s)"),
                               QStringLiteral("Cancel"), QStringLiteral("OK (0s)")}));
  // A limit of 3 takes four seconds: the label goes 3, 2, 1, 0 during the first three, and the
  // submit comes one tick after 0 was shown.
  EXPECT_EQ(submitted, 0);
  w.clock->advance(1000);
  EXPECT_EQ(submitted, 1);
  EXPECT_TRUE(mgr.tags().empty());
}

// Checks that both keys send "N" and close the tab, and that only the button sends "Y".
TEST_F(MessageBoxViewTest, InsecureConnectionSendsYOrNAndEnterOrEscapeDisconnect) {
  for (int k : {Qt::Key_Return, Qt::Key_Escape}) {
    w.fake->clearCalls();
    tabs->closed.clear();
    msgBox(sid, QStringLiteral("insecure-connection"), QStringLiteral("T"), QStringLiteral("x"), QString(), mgr);
    EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Continue"), QStringLiteral("Disconnect")}));
    key(k);
    // The tab closes only after the call for "N" has been answered, so the queue must run before
    // the results are checked.
    test::drain();
    ASSERT_EQ(w.fake->countOf("session_set_common"), 1u);
    EXPECT_EQ(w.fake->callsOf("session_set_common")[0]["value"], "N");
    EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("<selected>")});
    EXPECT_TRUE(mgr.tags().empty());
  }
  w.fake->clearCalls();
  msgBox(sid, QStringLiteral("insecure-connection"), QStringLiteral("T"), QStringLiteral("x"), QString(), mgr);
  button(QStringLiteral("Continue"))->click();
  test::drain();
  EXPECT_EQ(w.fake->callsOf("session_set_common")[0]["value"], "Y");
  EXPECT_TRUE(mgr.tags().empty());
}

// One link in the text turns the whole label into rich text, so the markup around it has to arrive
// escaped. Without a link the same markup is shown as it is, in a plain label.
TEST_F(MessageBoxViewTest, TextIsPlainAndLinksOpenWithoutTheirStop) {
  msgBox(sid, QStringLiteral("custom-nocancel"), QStringLiteral("T"),
         QStringLiteral("<b>x</b> see https://a.org/p. httpx://a"), QStringLiteral("httpx://a"), mgr);
  auto* text = host->findChild<QLabel*>(QStringLiteral("dialogText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::RichText);
  EXPECT_TRUE(text->text().startsWith(QStringLiteral("&lt;b&gt;x&lt;/b&gt; see <a href=")));
  // Emits the signal in place of a click on the anchor. The full stop that ends the sentence is
  // part of the activated link here and must be gone from the address that is opened.
  Q_EMIT text->linkActivated(QStringLiteral("https://a.org/p."));
  // The address begins with "http" and so passes the prefix test of the button; it is openWebLink
  // that turns it down, and the launcher's list keeps its single entry.
  button(QStringLiteral("JumpLink"))->click();  // "httpx://a": refused
  EXPECT_EQ(launcher->opened, QStringList{QStringLiteral("https://a.org/p")});
  mgr.dismissAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  msgBox(sid, QStringLiteral("custom-nocancel"), QStringLiteral("<i>T</i>"), QStringLiteral("<b>x</b>"), QString(), mgr);
  text = host->findChild<QLabel*>(QStringLiteral("dialogText"));
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->text(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(host->findChild<QLabel*>(QStringLiteral("msgboxTitle"))->textFormat(), Qt::PlainText);
}

// The box text keeps its size answers; they must still follow a new text or
// font: each matches what the label itself computes afresh.
TEST_F(MessageBoxViewTest, BoxTextSizesFollowItsTextAndFont) {
  std::unique_ptr<QWidget> made(createDialogContent(*w.ctx, QStringLiteral("A short text")));
  auto* text = qobject_cast<QLabel*>(made.get());
  ASSERT_NE(text, nullptr);
  // The calls qualified with QLabel:: skip the overrides that keep answers and compute each size
  // anew, which makes them the reference for the kept ones.
  const auto expectFresh = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(text->sizeHint(), text->QLabel::sizeHint());
    EXPECT_EQ(text->minimumSizeHint(), text->QLabel::minimumSizeHint());
    // More widths than are kept: the oldest answers give way.
    for (int width : {80, 120, 200, 300, 434, 80}) {
      EXPECT_EQ(text->heightForWidth(width), text->QLabel::heightForWidth(width)) << width;
    }
  };
  expectFresh("first");
  // The same questions with nothing changed, so this pass can be answered from the kept sizes.
  expectFresh("asked again");
  const int shortHeight = text->heightForWidth(200);
  text->setText(QStringLiteral("A much longer text that needs several lines at two hundred pixels wide, and more"));
  expectFresh("new text");
  const int longHeight = text->heightForWidth(200);
  // Makes sure that the new text really needs another height. If both heights were equal, a stale
  // answer would go unnoticed.
  EXPECT_GT(longHeight, shortHeight);
  QFont bigger = text->font();
  bigger.setPointSizeF(30);
  text->setFont(bigger);
  expectFresh("new font");
  EXPECT_GT(text->heightForWidth(200), longHeight);
}

// A plain box text becomes selectable on first use (press or focus) and
// does not move when it does: a height for a width is the same with the text
// document as without, and the answers it gave before stay.
TEST_F(MessageBoxViewTest, PlainBoxTextSelectsOnFirstUseWithoutMoving) {
  // The texts cover a single line, wrapping over several lines, and a hard line break with a word
  // too long for the narrow widths.
  const char* const texts[] = {
      "A short text",
      "A much longer text that needs several lines at two hundred pixels wide, and more after that",
      "Two lines\nand a wordfarlongerthananyboxcouldholdwithoutbreakingitsomewhere, then the end.",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const QString text = QString::fromUtf8(t);
    std::unique_ptr<QWidget> made(createDialogContent(*w.ctx, text));
    auto* label = qobject_cast<QLabel*>(made.get());
    ASSERT_NE(label, nullptr);
    // Polishing is the moment when a plain text gets its focus policy; an unpolished label would
    // still refuse the focus.
    label->ensurePolished();
    EXPECT_EQ(label->focusPolicy(), Qt::StrongFocus);  // Tab reaches it as before
    const QSize hint = label->sizeHint();
    EXPECT_EQ(label->findChild<QTextDocument*>(), nullptr) << "no document before first use";
    const int height = label->heightForWidth(300);

    // A label that is selectable from the start and so uses a text document. With the same font
    // and wrapping it must give the same heights as the one without, or the box would jump at the
    // first press.
    QLabel selectable(text);
    selectable.setFont(label->font());
    selectable.setWordWrap(true);
    selectable.setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (int width : {60, 150, 233, 300, 434, 500}) {
      EXPECT_EQ(selectable.heightForWidth(width), label->heightForWidth(width)) << width;
    }

    label->resize(hint);
    // The double click selects the word under the pointer. This works only if the press that comes
    // with it has already made the label selectable.
    QTest::mouseDClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(8, label->height() / 2));
    EXPECT_TRUE(label->hasSelectedText());
    EXPECT_NE(label->findChild<QTextDocument*>(), nullptr);
    // The preferred width can differ once the document exists, so this holds only because the
    // earlier answer is kept.
    EXPECT_EQ(label->sizeHint(), hint);
    EXPECT_EQ(label->heightForWidth(300), height);
  }

  // The focus alone (Tab) lets the keyboard select.
  std::unique_ptr<QWidget> made(createDialogContent(*w.ctx, QStringLiteral("Keys select this")));
  auto* label = qobject_cast<QLabel*>(made.get());
  label->show();
  // The label has no parent and is a window of its own; it must be shown and active before
  // setFocus can succeed.
  QApplication::setActiveWindow(label);
  label->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(label->hasFocus());
  // No press comes before this, so selecting everything works only if the focus alone has made the
  // text selectable.
  QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(label->selectedText(), QStringLiteral("Keys select this"));
  made.reset();

  // Nor does a box build it when it opens, after another one or not.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    msgBox(sid, QStringLiteral("custom-info"), QStringLiteral("Title"), QStringLiteral("The text of the box"),
           QString(), mgr, {.onSubmit = [] {}});
    // Lets the events of the opening run first. A text label that took the focus during them would
    // have built its document by the check below.
    test::drain();
    auto* shown = host->findChild<QLabel*>(QStringLiteral("dialogText"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<QTextDocument*>(), nullptr);
    mgr.dismissAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The same fixture in a port forward window, a choice that must be made before the context is
// built and so goes through the constructor.
class PortForwardMessageBoxTest : public MessageBoxViewTest {
 protected:
  PortForwardMessageBoxTest() : MessageBoxViewTest(bridge::DesktopType::portForward) {}
};

// An "error" box without a handler closes the tab in a remote window; here the kind of window
// alone prevents it.
TEST_F(PortForwardMessageBoxTest, SubmitKeepsTheTab) {
  msgBox(sid, QStringLiteral("error"), QStringLiteral("T"), QStringLiteral("x"), QString(), mgr);
  button(QStringLiteral("OK"))->click();
  EXPECT_TRUE(tabs->closed.empty());
}

// A terminal window with a close function gets that function called instead of closeBy. Its failed
// future must not throw, and no tab may be closed as a fallback.
TEST_F(MessageBoxViewTest, CloseConnectionRunsATerminalWindowsCloseAndLogsItsFailure) {
  tabs->terminal = true;
  int closes = 0;
  tabs->closeWindow = [&] {
    ++closes;
    return bridge::Future<void>::failed(bridge::BridgeError::exception(QStringLiteral("gone")));
  };
  closeConnection(*w.ctx);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(tabs->closed.empty());
  // With no close function the terminal flag alone changes nothing: the key goes to closeBy as in
  // other windows.
  tabs->closeWindow = nullptr;
  closeConnection(*w.ctx, QStringLiteral("k"));
  EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("k")});
}

// Follows a plain notice to the end of its time, then a clickable one through replacement and
// click.
TEST_F(MessageBoxViewTest, ToastsLetClicksPassAndGoAfterTheirTime) {
  OverlayToastSink sink(*w.ctx);
  sink.showToast(QStringLiteral("<b>hi</b>"));
  ASSERT_EQ(host->layerCount(), 1u);
  OverlayLayer* layer = host->layers()[0];
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  auto* label = qobject_cast<QLabel*>(layer->contentView());
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  const QRect g = label->geometry();
  EXPECT_NEAR(g.center().x(), 400, 1);
  // The notice sits at nine tenths of the free height, not of the window. A notice 40 high, for
  // example, would start at (600 - 40) * 0.9 = 504.
  EXPECT_EQ(g.y(), static_cast<int>((600 - g.height()) * 0.9));
  // The default time is 3000 ms: one millisecond earlier the notice is still there.
  w.clock->advance(2999);
  EXPECT_EQ(host->layerCount(), 1u);
  w.clock->advance(1);
  EXPECT_EQ(host->layerCount(), 0u);

  // A clickable red notice, replaced by its tag, closed by a click.
  sink.showNotice(QStringLiteral("a"), {.durationMs = 10000, .error = true, .loading = false, .closeOnClick = true, .tag = QStringLiteral("t")});
  sink.showNotice(QStringLiteral("b"), {.durationMs = 10000, .error = true, .loading = false, .closeOnClick = true, .tag = QStringLiteral("t")});
  // One layer and not two, because the second notice has the tag of the first and takes its place.
  ASSERT_EQ(host->layerCount(), 1u);
  QWidget* red = host->layers()[0]->contentView();
  EXPECT_EQ(red->objectName(), QStringLiteral("errorToast"));
  QTest::mouseClick(red, Qt::LeftButton);
  EXPECT_EQ(host->layerCount(), 0u);
  // Neither the replaced notice nor the clicked one may leave its 10 second timer behind.
  EXPECT_EQ(w.clock->pending(), 0u);
}

// Saves a picture of each kind of box and of the loading notice in both themes. The success text
// contains a link, so the rich text label is pictured as well as the plain one.
TEST_F(MessageBoxViewTest, PicturesOfEachKindLightAndDark) {
  struct PictureCase {
    const char* name;
    const char* type;
    const char* title;
    const char* text;
  };
  const PictureCase kinds[] = {
      {"msgbox_error", "error", "Connection Error", "Failed to connect: timeout"},
      {"msgbox_success", "custom-success", "Success", "Connected, see https://example.org/help."},
      {"msgbox_info", "custom-nook-nocancel-hasclose-info", "Info", "The peer has been notified."},
      {"msgbox_password", "input-password", "Password Required", "Please enter the password."},
  };
  for (bool dark : {false, true}) {
    host->setPalette(test::screenshotPalette(dark));
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    // In system mode the theme follows the fake appearance set above, and the boxes choose their
    // colours from it; the palette covers the page behind them.
    themeMode(*w.ctx).set(ThemeMode::system);
    for (const PictureCase& k : kinds) {
      SCOPED_TRACE(k.name);
      msgBox(sid, QString::fromUtf8(k.type), QString::fromUtf8(k.title), QString::fromUtf8(k.text),
             QString(), mgr);
      // Layout and painting requests still wait in the queue after the box opens; they must run
      // before the picture is taken.
      test::drain();
      EXPECT_TRUE(test::saveScreenshot(*host, QString::fromUtf8(k.name) + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"))));
      mgr.dismissAll();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    showLoading(mgr, QStringLiteral("Connecting..."));
    test::drain();
    EXPECT_TRUE(test::saveScreenshot(*host, dark ? QStringLiteral("loading_dark") : QStringLiteral("loading_light")));
    mgr.dismissAll();
  }
}

}  // namespace
}  // namespace ui
