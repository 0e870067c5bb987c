// The stored printer choice and what the print-job dialog's OK and Cancel
// store and send, over a window whose local options live in a map; and the
// screenshot file name.
#include "ui/models/printer_model.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bridge/bridge_api.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/screenshot_result.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The map stands in for the local option store: the handlers read and write it, so a test assigns
// to local to set the scene and looks at stored() for the outcome. The read handler uses
// operator[], so reading an unset key answers an empty string and also creates the entry.
class PrinterModelTest : public ::testing::Test {
 protected:
  PrinterModelTest() {
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_get_app_name_sync", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
    // One printer carries the app's name from the handler above; the load test expects it to be
    // left out of the list.
    setPrinters(R"(["Laser","Ink","Tessaly Printer"])");
  }
  // json is captured by value because the handler is called after this function has returned.
  void setPrinters(const std::string& json) {
    w.fake->setHandler("main_get_printer_names", [json](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(json); });
  }
  // Options as stored after the writes settled.
  std::map<std::string, std::string> stored() {
    test::drain();
    return local;
  }

  test::TestWindow w;
  std::map<std::string, std::string> local;
  bridge::SessionId sid = bridge::SessionId::createV4();
  // The blank in the path lets the submit test see that it is sent unchanged.
  PrintJob job{7, QStringLiteral("/tmp/job 7.pdf")};
};

// Only the exact words survive; other case, blanks, a newline, a joined list and bytes that are
// not UTF-8 all read as empty.
TEST_F(PrinterModelTest, StoredActionReadsAsOneOfTheThree) {
  struct ActionCase {
    const char* stored;
    const char* loaded;
  };
  const ActionCase cases[] = {{"dismiss", "dismiss"}, {"", ""},         {"selected", "selected"},
                              {"Selected", ""},       {" dismiss", ""}, {"selected\n", ""},
                              {"default", ""},        {"\xff\xfe", ""}, {"dismiss,selected", ""}};
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.stored);
    local["printer-incomming-job-action"] = c.stored;
    // Ink is in the printer list, so the "selected" case needs no repair and the count of writes
    // at the end stays zero.
    local["printer-selected-name"] = "Ink";
    EXPECT_EQ(PrinterOptions::load(*w.ctx).action, QString::fromUtf8(c.loaded));
    EXPECT_EQ(printerActionFromStored(QString::fromUtf8(c.stored)), QString::fromUtf8(c.loaded));
  }
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
}

TEST_F(PrinterModelTest, LoadRewritesASelectedPrinterThatIsGone) {
  local["printer-incomming-job-action"] = "selected";
  local["printer-selected-name"] = "Old";
  PrinterOptions o = PrinterOptions::load(*w.ctx);
  EXPECT_EQ(o.action, QString());
  EXPECT_EQ(o.printerNames, (QStringList{QStringLiteral("Laser"), QStringLiteral("Ink")}));
  // The first printer left in the list takes the place of the missing one.
  EXPECT_EQ(o.printerName, QStringLiteral("Laser"));
  EXPECT_EQ(stored()["printer-incomming-job-action"], "");
  EXPECT_EQ(stored()["printer-selected-name"], "Laser");

  // No printers at all: the name becomes empty.
  setPrinters("[]");
  // The load above cleared the stored action, so it has to be set again for the repair to run.
  local["printer-incomming-job-action"] = "selected";
  o = PrinterOptions::load(*w.ctx);
  EXPECT_EQ(o.action, QString());
  EXPECT_EQ(o.printerName, QString());
  EXPECT_EQ(stored()["printer-selected-name"], "");

  // A gone printer with another action, or a present one, is left alone.
  setPrinters(R"(["Laser","Ink"])");
  // Forgets the writes of the two repairs, so that the final count covers only the cases that must
  // not write.
  w.fake->clearCalls();
  local["printer-incomming-job-action"] = "dismiss";
  local["printer-selected-name"] = "Old";
  EXPECT_EQ(PrinterOptions::load(*w.ctx).printerName, QStringLiteral("Old"));
  local["printer-incomming-job-action"] = "selected";
  local["printer-selected-name"] = "Ink";
  o = PrinterOptions::load(*w.ctx);
  EXPECT_EQ(o.action, QStringLiteral("selected"));
  EXPECT_EQ(o.printerName, QStringLiteral("Ink"));
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
}

TEST_F(PrinterModelTest, ListShowsThreeToEightRows) {
  struct HeightCase {
    int printers;
    int height;
  };
  // A row is 30 high: 0 and 1 printers are raised to three rows, 90; 5 give 150; 12 are cut to
  // eight rows, 240.
  for (const HeightCase& c : {HeightCase{0, 90}, HeightCase{1, 90}, HeightCase{3, 90}, HeightCase{5, 150},
                              HeightCase{8, 240}, HeightCase{12, 240}}) {
    EXPECT_EQ(printerListHeight(c.printers), c.height) << c.printers;
  }
}

// Runs the dialog from load to submit for several tick combinations, then checks both what was
// sent and what was stored.
TEST_F(PrinterModelTest, SubmitSendsThePrinterAndStoresOnlyWhenAsked) {
  struct SubmitCase {
    const char* name;
    bool chooseSelected;
    bool save;
    bool dontShow;
    const char* sentPrinter;
    bool stores;
  };
  // The empty sentPrinter is what goes out when no printer was selected, even though the model
  // still holds Laser.
  const SubmitCase cases[] = {
      {"default, nothing ticked", false, false, false, "", false},
      {"selected, nothing ticked", true, false, false, "Ink", false},
      {"default with save", false, true, false, "", true},
      {"selected with save", true, true, false, "Ink", true},
      {"selected, don't show again", true, false, true, "Ink", true},
  };
  for (const SubmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    local.clear();
    // No action is stored, so load leaves the name alone and the dialog starts with Laser under
    // the default choice.
    local["printer-selected-name"] = "Laser";
    // The loop shares one fake, so the calls of the case before must go for the counts below to
    // hold.
    w.fake->clearCalls();
    PrintJobChoice choice(*w.ctx, PrinterOptions::load(*w.ctx));
    EXPECT_EQ(choice.printer()(), QStringLiteral("Laser"));
    choice.tapPrinter(QStringLiteral("Ink"));  // ignored under the default printer
    EXPECT_EQ(choice.printer()(), QStringLiteral("Laser"));
    if (c.chooseSelected) {
      // The choice has to be set before the tap, since tapPrinter does nothing until a printer may
      // be selected.
      choice.setChoice(QStringLiteral("selected"));
      choice.tapPrinter(QStringLiteral("Ink"));
    }
    if (c.save) choice.setSaveSettings(true);
    if (c.dontShow) choice.setDontShowAgain(true);
    choice.submit(w.ctx->bridge(), sid, job);
    // Draining here also lets the writes from setSaveSettings and submit reach the map before the
    // checks.
    const auto after = stored();
    ASSERT_EQ(w.fake->countOf("session_printer_response"), 1u);
    const FakeJson sent = w.fake->callsOf("session_printer_response")[0];
    EXPECT_EQ(sent["id"], 7);
    EXPECT_EQ(sent["path"], "/tmp/job 7.pdf");
    EXPECT_EQ(sent["printerName"], c.sentPrinter);
    if (c.stores) {
      // In "default with save" this is empty: the earlier Laser is overwritten by the name that
      // was sent.
      EXPECT_EQ(after.at("printer-selected-name"), c.sentPrinter);
      EXPECT_EQ(after.at("printer-incomming-job-action"), c.chooseSelected ? "selected" : "");
    } else {
      EXPECT_EQ(after.at("printer-selected-name"), "Laser");
      // With nothing ticked, not one option may be written, not even with its old value.
      EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
    }
    // The key may be absent, which counts as empty here. Auto-print is turned on only by the
    // don't-show tick, and a true option is stored as "Y".
    EXPECT_EQ(after.count("allow-printer-auto-print") ? after.at("allow-printer-auto-print") : "",
              c.dontShow ? "Y" : "");
    // The save option follows its own tick, not the don't-show one, although either makes submit
    // store the choice.
    EXPECT_EQ(after.count("allow-printer-dialog-save") ? after.at("allow-printer-dialog-save") : "",
              c.save ? "Y" : "");
  }
}

// The first dialog is cancelled without a tick and must leave the store untouched; the second has
// the tick and changes the action alone.
TEST_F(PrinterModelTest, CancelStoresDismissOnlyWithDontShowAgainAndSendsNothing) {
  local["printer-incomming-job-action"] = "selected";
  local["printer-selected-name"] = "Ink";
  {
    PrintJobChoice choice(*w.ctx, PrinterOptions::load(*w.ctx));
    choice.cancel();
  }
  EXPECT_EQ(stored()["printer-incomming-job-action"], "selected");
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
  {
    PrintJobChoice choice(*w.ctx, PrinterOptions::load(*w.ctx));
    choice.setDontShowAgain(true);
    choice.cancel();
  }
  EXPECT_EQ(stored()["printer-incomming-job-action"], "dismiss");
  EXPECT_EQ(stored()["printer-selected-name"], "Ink");
  EXPECT_EQ(w.fake->countOf("session_printer_response"), 0u);
  // Auto-print belongs to submit, so a cancel with the tick must not set it.
  EXPECT_EQ(stored().count("allow-printer-auto-print"), 0u);
}

TEST_F(PrinterModelTest, DismissShowsAsTheDefaultPrinterAndSaveBoxStartsFromItsOption) {
  local["printer-incomming-job-action"] = "dismiss";
  local["allow-printer-dialog-save"] = "Y";
  PrintJobChoice choice(*w.ctx, PrinterOptions::load(*w.ctx));
  // A stored dismiss is not offered as a choice in the dialog; it shows as the empty one.
  EXPECT_EQ(choice.choice()(), QString());
  EXPECT_TRUE(choice.saveSettings()());
  EXPECT_FALSE(choice.dontShowAgain()());
  choice.setSaveSettings(false);
  // The box writes its option without any submit, and false is stored as empty text.
  EXPECT_EQ(stored()["allow-printer-dialog-save"], "");
}

TEST(ScreenshotResultTest, FileNameUsesWholeSecondsAndSaveActionCarriesThePath) {
  // The milliseconds are divided by 1000 and the rest dropped: 1700000000900 gives 1700000000, and
  // 999 gives 0.
  EXPECT_EQ(screenshotFileName(1'700'000'000'900), QStringLiteral("screenshot_1700000000.png"));
  EXPECT_EQ(screenshotFileName(999), QStringLiteral("screenshot_0.png"));
  // The path follows the prefix as it is, with its blank neither quoted nor escaped.
  EXPECT_EQ(screenshotSaveAction(QStringLiteral("/home/u/a b.png")), QStringLiteral("0:/home/u/a b.png"));
}

}  // namespace
}  // namespace ui
