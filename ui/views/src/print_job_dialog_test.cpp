// The print-job dialog offscreen: the list's height, choosing a printer by
// tapping, OK and Cancel with their stored options, keys, and its pictures.
#include "ui/views/print_job_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Runs the dialog in an 800 by 600 overlay against a fake bridge. The option handlers read and
// write the map local, so a test presets stored options there before show() and checks them
// afterwards with option().
class PrintJobDialogTest : public ::testing::Test {
 protected:
  PrintJobDialogTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    // The key tests send their keys to QApplication::focusWidget(), which is null unless a window
    // is active.
    QApplication::setActiveWindow(host.get());
    // Translations return their key, so the buttons can be looked up by the texts OK and Cancel.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      auto it = local.find(a["key"].get<std::string>());
      return FakeJson(it == local.end() ? std::string() : it->second);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    setPrinterCount(3);
  }
  // Replaces the printer list with "Printer 1" to "Printer n"; call it before show(). The answer
  // is a JSON array written out as a string, not the array itself.
  void setPrinterCount(int n) {
    nlohmann::json names = nlohmann::json::array();
    for (int i = 1; i <= n; ++i) names.push_back("Printer " + std::to_string(i));
    const std::string text = names.dump();
    w.fake->setHandler("main_get_printer_names", [text](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(text); });
  }
  void show() {
    showPrintJobDialog(mgr, w.ctx->bridge(), sid, PrintJob{3, QStringLiteral("/tmp/j.pdf")});
    test::drain();
  }
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // The row class is private to the dialog's source, so rows are found by object name and the
  // printerName property.
  QWidget* row(const QString& name) const {
    for (QWidget* r : host->findChildren<QWidget*>(QStringLiteral("printerRow"))) {
      if (r->property("printerName").toString() == name) return r;
    }
    return nullptr;
  }
  QPushButton* button(const QString& text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // A tap on the text beside a radio button or check box.
  static void tapLabel(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    // Clicks 8 pixels in from the right end of the size hint, which is on the text and not on the
    // indicator.
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->sizeHint().width() - 8, b->height() / 2));
  }
  std::string option(const std::string& key) {
    test::drain();
    auto it = local.find(key);
    // The marker tells an option that was never stored from one stored as an empty string, which
    // the read handler answers alike.
    return it == local.end() ? std::string("<unset>") : it->second;
  }

  // Declared first because host and mgr are built on its context; members are destroyed in reverse
  // order, so the window also outlives both.
  test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  std::map<std::string, std::string> local;
  bridge::SessionId sid = bridge::SessionId::createV4();
};

TEST_F(PrintJobDialogTest, ListIsThreeRowsHighForOnePrinterAndEightWithScrollingForTwelve) {
  setPrinterCount(1);
  show();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{QStringLiteral("0")});
  auto* list = find<QScrollArea>("printerList");
  ASSERT_NE(list, nullptr);
  // One printer still gets three rows of height: 3 * 30 = 90.
  EXPECT_EQ(list->height(), 90);
  EXPECT_EQ(list->width(), 500);
  EXPECT_EQ(row(QStringLiteral("Printer 1"))->height(), 30);
  mgr.dismissAll();
  // Runs the pending deletion of the first dialog. While it still exists, find() could return its
  // list instead of the second one's.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  setPrinterCount(12);
  show();
  list = find<QScrollArea>("printerList");
  // Twelve rows need 12 * 30 = 360 pixels but the height stops at 8 * 30 = 240, so the scroll bar
  // must have a range.
  EXPECT_EQ(list->height(), 240);
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(host->findChildren<QWidget*>(QStringLiteral("printerRow")).size(), 12);
}

TEST_F(PrintJobDialogTest, TappingChoosesThePrinterOnlyUnderTheSelectedChoiceAndOkAnswersTheCore) {
  // A printer name is stored but no action, so the dialog opens on the default choice with that
  // printer highlighted at half strength.
  local["printer-selected-name"] = "Printer 1";
  show();
  auto* defaultChoice = find<QRadioButton>("defaultPrinterChoice");
  auto* selectedChoice = find<QRadioButton>("selectedPrinterChoice");
  ASSERT_NE(selectedChoice, nullptr);
  EXPECT_TRUE(defaultChoice->isChecked());
  EXPECT_TRUE(row(QStringLiteral("Printer 1"))->property("chosen").toBool());
  EXPECT_TRUE(row(QStringLiteral("Printer 1"))->property("dimmed").toBool());
  // Under the default choice a tap on another printer must change nothing. The same tap is
  // repeated below once the selected choice is on.
  QTest::mouseClick(row(QStringLiteral("Printer 2")), Qt::LeftButton);
  EXPECT_TRUE(row(QStringLiteral("Printer 1"))->property("chosen").toBool());

  tapLabel(selectedChoice);
  EXPECT_TRUE(selectedChoice->isChecked());
  QTest::mouseClick(row(QStringLiteral("Printer 2")), Qt::LeftButton);
  EXPECT_FALSE(row(QStringLiteral("Printer 1"))->property("chosen").toBool());
  EXPECT_TRUE(row(QStringLiteral("Printer 2"))->property("chosen").toBool());
  EXPECT_FALSE(row(QStringLiteral("Printer 2"))->property("dimmed").toBool());

  tapLabel(find<QCheckBox>("saveSettingsBox"));
  EXPECT_EQ(option("allow-printer-dialog-save"), "Y");  // stored at once
  button(QStringLiteral("OK"))->click();
  test::drain();
  ASSERT_EQ(w.fake->countOf("session_printer_response"), 1u);
  // The ID and path must be those of the job passed in by show(), and the printer the one tapped
  // last.
  const FakeJson sent = w.fake->callsOf("session_printer_response")[0];
  EXPECT_EQ(sent["id"], 3);
  EXPECT_EQ(sent["path"], "/tmp/j.pdf");
  EXPECT_EQ(sent["printerName"], "Printer 2");
  // The box for saving the settings was ticked, so OK also stores the action and the printer's
  // name, replacing "Printer 1".
  EXPECT_EQ(option("printer-incomming-job-action"), "selected");
  EXPECT_EQ(option("printer-selected-name"), "Printer 2");
  EXPECT_TRUE(mgr.tags().empty());
}

TEST_F(PrintJobDialogTest, CancelWithDontShowAgainStoresDismissAndSendsNothing) {
  show();
  tapLabel(find<QCheckBox>("dontShowAgainBox"));
  button(QStringLiteral("Cancel"))->click();
  test::drain();
  EXPECT_EQ(option("printer-incomming-job-action"), "dismiss");
  EXPECT_EQ(w.fake->countOf("session_printer_response"), 0u);
  // Cancel leaves the auto-print option untouched even with the box ticked.
  EXPECT_EQ(option("allow-printer-auto-print"), "<unset>");
  EXPECT_TRUE(mgr.tags().empty());

  // Escape cancels without the box: no option changes; Enter submits.
  w.fake->clearCalls();
  // The "dismiss" stored above doesn't keep the dialog from opening: showPrintJobDialog() doesn't
  // look at it. The calls were cleared first, so the counts below cover only what follows.
  show();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  show();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  test::drain();
  ASSERT_EQ(w.fake->countOf("session_printer_response"), 1u);
  EXPECT_EQ(w.fake->callsOf("session_printer_response")[0]["printerName"], "");
}

TEST_F(PrintJobDialogTest, PicturesLightAndDark) {
  setPrinterCount(4);
  // Presets the selected choice, so the pictures show "Printer 2" highlighted at full strength.
  local["printer-incomming-job-action"] = "selected";
  local["printer-selected-name"] = "Printer 2";
  for (bool dark : {false, true}) {
    host->setPalette(test::screenshotPalette(dark));
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    // The system mode makes the theme follow the appearance set just above, so one loop covers
    // both looks.
    themeMode(*w.ctx).set(ThemeMode::system);
    show();
    EXPECT_TRUE(test::saveScreenshot(*host, dark ? QStringLiteral("print_job_dark") : QStringLiteral("print_job_light")));
    mgr.dismissAll();
    // The old dialog has to be gone before the next round, or it could end up in the second
    // picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace ui
