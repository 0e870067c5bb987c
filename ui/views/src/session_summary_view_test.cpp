// The end-of-session summary dialog offscreen, shown by the server model of
// a connection-manager window through the view's host: its texts, the stars
// following taps, "Gönder" appending one rating line and "Kapat" none, and
// its pictures in light and dark.
#include "ui/views/session_summary_view.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/cm_summary_files.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/testing/cm_client_record.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Goes through the same JSON parser as a real client record. A parse error fails the test but
// still gives an empty client, so callers never get a null pointer.
std::shared_ptr<Client> summaryClient(const std::string& name, const std::string& peer) {
  auto client = Client::fromJson(test::cmClientRecord(7, name, peer, true));
  EXPECT_TRUE(client.ok()) << (client.ok() ? std::string() : client.error().text);
  return client.ok() ? client.value() : std::make_shared<Client>();
}

class SessionSummaryViewTest : public ::testing::Test {
 protected:
  SessionSummaryViewTest() {
    // The rating file is looked up under HOME, so the temporary directory keeps the test away from
    // the user's own files. The fixed zone makes the local time in a rating line the same on every
    // machine; tzset makes the C library take it up.
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(760, 560);
    host->show();
    QApplication::setActiveWindow(host.get());
    ffi = std::make_shared<FFI>(*w.ctx);
    // The session object and the summary host are registered under the empty tag before a dialog
    // is opened, so that the server model can find the view's host.
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    w.ctx->registry().put<SessionSummaryHost>(QString(), makeSessionSummaryHost());
    // Wall time in microseconds: the milliseconds end in 123 and are multiplied by 1000, which in
    // UTC reads 09:05:07.123, as the sent line expects.
    w.clock->setWallUs(1709629507123LL * 1000);
  }

  ServerModel& server() { return *ffi->serverModel; }
  // Ends a session on the server model and drains the queue, so the dialog is built when this
  // returns.
  void open(const std::string& name, const std::string& peer = "123456789") {
    server().qorOturumOzeti(summaryClient(name, peer));
    test::drain();
  }
  // The dialog shown now; a closed one's widgets go on the next turn.
  QWidget* frame() const {
    // Without this a closed dialog waiting for deletion would still be found by name and look
    // open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return host->findChild<QWidget*>(QStringLiteral("customAlertDialog"));
  }
  // The marker tells a missing label from one whose text is empty.
  QString text(const char* name) const {
    auto* label = host->findChild<QLabel*>(QString::fromLatin1(name));
    return label == nullptr ? QStringLiteral("<none>") : label->text();
  }
  QAbstractButton* star(int n) const {
    return host->findChild<QAbstractButton*>(QStringLiteral("summaryStar%1").arg(n));
  }
  // Reads the stars through their dynamic property, since the button class is private to the view.
  // A missing star counts as not filled, so the list has five entries in any case.
  std::vector<bool> filled() const {
    std::vector<bool> out;
    for (int n = 1; n <= 5; ++n) out.push_back(star(n) != nullptr && star(n)->property("filled").toBool());
    return out;
  }
  QPushButton* button(const char* name) const {
    return host->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  // Reads the rating file anew on each call. A file that was never created gives an empty list,
  // the same as an empty file.
  std::vector<std::string> ratingLines() const {
    std::ifstream in(home.path().toStdString() + "/Library/Application Support/Tessaly/" + kRatingFileName);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Comes first so that the directory exists before the window context is made and is removed
  // after it has gone.
  QTemporaryDir home;
  test::TestWindow w{bridge::DesktopType::cm};
  std::unique_ptr<OverlayHost> host;
  std::shared_ptr<FFI> ffi;
};

TEST_F(SessionSummaryViewTest, ShowsTheNoticeTheNameAsPlainTextAndFiveEmptyStars) {
  open("<b>Ayşe</b>");
  ASSERT_NE(frame(), nullptr);
  EXPECT_NE(host->findChild<QWidget*>(QStringLiteral("summaryIcon")), nullptr);
  EXPECT_EQ(text("summaryTitleText"), QStringLiteral("Bağlantı sona erdi"));
  EXPECT_EQ(text("summaryNotice"),
            QStringLiteral("Uzaktan bağlantı sonlandırıldı. Ekranınız artık izlenmiyor ve kaydedilmiyor."));
  EXPECT_EQ(text("summaryQuestion"), QStringLiteral("Hizmetimizden memnun kaldınız mı? Puan verin:"));
  auto* name = host->findChild<QLabel*>(QStringLiteral("summaryTechnician"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("Teknisyen: <b>Ayşe</b>"));
  // The text alone proves little, as a rich text label returns its markup unchanged too; the
  // format is what shows that the tags are not rendered.
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_EQ(filled(), std::vector<bool>(5, false));
  auto* content = host->findChild<QWidget*>(QStringLiteral("summaryContent"));
  ASSERT_NE(content, nullptr);
  // The upper bound is the view's width limit, which also has to hold after the dialog has been
  // laid out.
  EXPECT_LE(content->width(), 500);
  EXPECT_GT(content->width(), 0);
  // The stars sit centred under the text.
  const int left = star(1)->mapTo(content, QPoint(0, 0)).x();
  const int right = content->width() - star(5)->mapTo(content, QPoint(star(5)->width(), 0)).x();
  EXPECT_LE(std::abs(left - right), 2);
  ASSERT_NE(button("summarySend"), nullptr);
  ASSERT_NE(button("summaryClose"), nullptr);
  EXPECT_EQ(button("summarySend")->text(), QStringLiteral("Gönder"));
  EXPECT_EQ(button("summaryClose")->text(), QStringLiteral("Kapat"));
  // Keys do not close it: only its buttons and its time limit do.
  QTest::keyClick(host.get(), Qt::Key_Escape);
  test::drain();
  EXPECT_NE(frame(), nullptr);
  EXPECT_TRUE(server().summaryOpen);
}

TEST_F(SessionSummaryViewTest, AnEmptyNameShowsThePeerId) {
  open("", "987654321");
  EXPECT_EQ(text("summaryTechnician"), QStringLiteral("Teknisyen: 987654321"));
}

TEST_F(SessionSummaryViewTest, TheThirdStarFillsThreeAndSendAppendsOneLine) {
  open("Ayşe");
  ASSERT_NE(star(3), nullptr);
  QTest::mouseClick(star(3), Qt::LeftButton);
  test::drain();
  EXPECT_EQ(filled(), (std::vector<bool>{true, true, true, false, false}));
  // The click has reached the model as well as the stars, which take their fill from the summary's
  // rating.
  EXPECT_EQ(server().summaryRating, 3);
  // A later tap lowers the fill again; the last one counts.
  QTest::mouseClick(star(5), Qt::LeftButton);
  // Going from five back to three shows that stars are emptied as well as filled.
  QTest::mouseClick(star(3), Qt::LeftButton);
  test::drain();
  EXPECT_EQ(filled(), (std::vector<bool>{true, true, true, false, false}));
  // Taps alone write nothing; the line is appended by the send button.
  EXPECT_TRUE(ratingLines().empty());

  QTest::mouseClick(button("summarySend"), Qt::LeftButton);
  test::drain();
  // A line holds the local time with milliseconds, the name and the last rating, separated by
  // commas. An exact match of the whole list also rules out a second line from the earlier taps.
  EXPECT_EQ(ratingLines(), std::vector<std::string>{"2024-03-05T09:05:07.123,Ayşe,3"});
  EXPECT_FALSE(server().summaryOpen);
  EXPECT_EQ(frame(), nullptr);
  // The overlay has no layer left, so nothing stays behind to cover the page.
  EXPECT_EQ(host->layerCount(), 0u);

  // The next ended session may ask again.
  open("Deniz");
  EXPECT_NE(frame(), nullptr);
  EXPECT_TRUE(server().summaryOpen);
}

TEST_F(SessionSummaryViewTest, CloseAndTheTimeLimitWriteNothing) {
  open("Ayşe");
  // A star is chosen before both ways of closing, so an empty file at the end means the rating was
  // dropped and not that there was none.
  QTest::mouseClick(star(4), Qt::LeftButton);
  QTest::mouseClick(button("summaryClose"), Qt::LeftButton);
  test::drain();
  EXPECT_EQ(frame(), nullptr);
  EXPECT_FALSE(server().summaryOpen);

  open("Deniz");
  QTest::mouseClick(star(2), Qt::LeftButton);
  // Moves the fake clock by the model's whole limit, which closes the dialog without a button and
  // without real waiting.
  w.clock->advance(ServerModel::kSummaryCloseMs);
  test::drain();
  EXPECT_EQ(frame(), nullptr);
  EXPECT_FALSE(server().summaryOpen);
  EXPECT_TRUE(ratingLines().empty());
}

TEST_F(SessionSummaryViewTest, PicturesLightAndDark) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    host->setPalette(test::screenshotPalette(dark));
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    themeMode(*w.ctx).set(ThemeMode::system);
    open("Ayşe Yılmaz");
    // Three chosen stars put both looks, filled and outlined, in the same picture.
    QTest::mouseClick(star(3), Qt::LeftButton);
    test::drain();
    EXPECT_TRUE(test::saveScreenshot(*host, dark ? QStringLiteral("session_summary_dark")
                                                 : QStringLiteral("session_summary_light")));
    // Closes the dialog before the next pass, so that the second picture is taken of a new one
    // built under the dark theme.
    QTest::mouseClick(button("summaryClose"), Qt::LeftButton);
    test::drain();
    EXPECT_EQ(frame(), nullptr);
  }
}

}  // namespace
}  // namespace ui
