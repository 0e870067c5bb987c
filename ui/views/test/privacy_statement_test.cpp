/*
 * Checks the privacy statement dialog: its exact wording, which labels go through translation, and
 * how it may be closed. The first test opens it through the session's dialog manager and follows
 * the returned future, first closing with Escape and then with the button. The second builds the
 * frame directly, without a manager, to take a picture in each palette.
 */
#include "ui/views/privacy_statement.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

// The statement as the maker publishes it, byte for byte.
const char* const kPrivacyStatementLiteral =
    "Varnholt — Tessaly Gizlilik Beyanı\n\n"
    "Tessaly, Varnholt IT destek ekibinin kurumsal uzaktan destek uygulamasıdır ve yalnızca yetkili QOR "
    "teknisyenleri tarafından, destek hizmeti vermek amacıyla kullanılır.\n\n"
    "İşlenen veriler: Uzak destek oturumlarında bağlantı kayıtları (hangi teknisyen, ne zaman, hangi bilgisayar), "
    "bilgisayar adı, kullanıcı adı, hesaba bağlı e-posta ve işletim sistemi bilgisi, oturum ekran kaydı ve oturum "
    "sonunda verdiğiniz değerlendirme.\n\n"
    "Amaç: Destek hizmetinin yürütülmesi, güvenliği ve kalitesinin izlenmesi; şikâyet ve taleplerin takibi.\n\n"
    "Hukuki dayanak ve saklama: Veriler 6698 sayılı KVKK kapsamında, hizmet sözleşmesinin ifası ve meşru menfaat "
    "dayanaklarıyla, veri sorumlusu Varnholt tarafından işlenir; mevzuatta öngörülen süre boyunca QOR "
    "sistemlerinde saklanır ve üçüncü kişilerle paylaşılmaz.\n\n"
    "Haklarınız: KVKK'nın 11. maddesi kapsamındaki haklarınızı (bilgi talebi, düzeltme, silme, itiraz) "
    "Varnholt'e başvurarak kullanabilirsiniz.\n\n"
    "Bağlantı sırasında ekranınızın izlendiği kırmızı şeritle bildirilir; oturum bittiğinde ekranınız izlenmez.";

// Sets up a session and an active root host, as the dialog is opened with nothing but the window
// context and must find the session from there. The active window matters for the key tests, which
// send to whichever widget has the focus.
struct PrivacyStatementTest : ::testing::Test {
  test::TestWindow w;
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
  std::unique_ptr<OverlayHost> host;
  // Every key asked of translate, in order. The handler returns keys unchanged, so a label's text
  // cannot show whether it was translated; this list can.
  std::vector<std::string> translated;
  PrivacyStatementTest() {
    w.fake->setHandler("translate", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      translated.push_back(a["name"].get<std::string>());
      return bridge::FakeJson(a["name"].get<std::string>());
    });
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    host->resize(800, 600);
    host->show();
    QApplication::setActiveWindow(host.get());
  }
};

TEST_F(PrivacyStatementTest, TitleTextAndCloseButtonEscapeClosesEnterDoesNot) {
  // Compares the whole text, so any changed character, space or line break in either copy fails
  // the test.
  EXPECT_EQ(privacyStatementText(), QString::fromUtf8(kPrivacyStatementLiteral));
  std::optional<bool> done;
  int completions = 0;
  qorGizlilikGoster(*w.ctx).then([&](bridge::Outcome<std::optional<bool>> r) {
    ++completions;
    // True only when the dialog ended without an error and without a value, which is how a plain
    // close is told from an answer.
    done = r.ok() && !r.value().has_value();
  });
  test::drain();
  EXPECT_EQ(ffi->dialogManager().tags(), std::vector<QString>{QStringLiteral("0")});
  auto* title = host->findChild<QLabel*>(QStringLiteral("privacyTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Gizlilik Beyanı"));
  // As plain text, the title is shown literally and never read as markup.
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  auto* text = host->findChild<QTextBrowser*>(QStringLiteral("privacyText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText(), QString::fromUtf8(kPrivacyStatementLiteral));
  EXPECT_EQ(text->width(), 500);
  EXPECT_EQ(text->height(), 360);
  auto* close = host->findChild<QPushButton*>(QStringLiteral("privacyClose"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Kapat"));
  // The button label is looked up in the translations, while the title is fixed and must not be.
  EXPECT_NE(std::find(translated.begin(), translated.end(), "Kapat"), translated.end());
  EXPECT_EQ(std::find(translated.begin(), translated.end(), "Gizlilik Beyanı"), translated.end());

  // QTest delivers keys to the widget it is given, so the test has to find the focus itself.
  // Return must leave the dialog open, with no completion.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, Qt::Key_Return);
  test::drain();
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(ffi->dialogManager().existing(QStringLiteral("0")));
  // The focus is asked for again, since handling Return may have moved it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  test::drain();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(done, std::optional<bool>(true));
  EXPECT_TRUE(ffi->dialogManager().tags().empty());

  // The button closes it too.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The deferred deletions just flushed must have removed the first dialog's button. Otherwise the
  // search below could find the old one and click a dialog that is already closed.
  ASSERT_EQ(host->findChild<QPushButton*>(QStringLiteral("privacyClose")), nullptr);
  qorGizlilikGoster(*w.ctx).then([&](bridge::Outcome<std::optional<bool>>) { ++completions; });
  test::drain();
  QTest::mouseClick(host->findChild<QPushButton*>(QStringLiteral("privacyClose")), Qt::LeftButton);
  test::drain();
  // One completion from Escape and one from the button; a future that completed twice would raise
  // the count.
  EXPECT_EQ(completions, 2);
}

TEST_F(PrivacyStatementTest, ScreenshotsLightAndDark) {
  for (bool dark : {false, true}) {
    QWidget page;
    page.setPalette(test::screenshotPalette(dark));
    page.setAutoFillBackground(true);
    page.resize(620, 560);
    // The close callback does nothing, as no one clicks here. The page owns the frame and deletes
    // it at the end of each round.
    auto* frame = buildPrivacyStatement(*w.ctx, [] {}, &page);
    frame->adjustSize();
    frame->move(10, 10);
    page.show();
    test::drain();
    EXPECT_TRUE(test::saveScreenshot(
        page, dark ? QStringLiteral("privacy_statement_dark") : QStringLiteral("privacy_statement_light")));
  }
}

}  // namespace
}  // namespace ui
