// The Account, Printer and About tabs offscreen: the account button and
// box following the user model, the printer's four states with the install
// event, the incoming-job choices, the About values and links, and their
// pictures light and dark.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/account_fixture.hpp"
#include "ui/models/desktop_setting_page/account_printer_about.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/desktop_setting_page/about_tab.hpp"
#include "ui/views/desktop_setting_page/account_tab.hpp"
#include "ui/views/desktop_setting_page/printer_tab.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;

// `deleteLater` requests stay queued during ordinary event processing outside a running event
// loop, so they are delivered explicitly. The second drain handles whatever those deletions post
// in turn.
void pagesSettle() {
  test::drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::drain();
}

// A page of the main window in a root overlay that follows the theme.
struct PageHost {
  std::unique_ptr<OverlayHost> host;
  // Takes a page the test has just created, shows it at a fixed size and settles. Work the page
  // began in its constructor, such as the About fetch, gets its chance to finish before the test
  // looks.
  PageHost(WindowContext& ctx, QWidget* page) {
    host = std::make_unique<OverlayHost>(ctx, OverlayHost::Role::root, QString());
    host->setContent(page);
    new ThemeApplier(ctx, host.get());
    host->resize(760, 620);
    host->show();
    pagesSettle();
  }
  // The host goes first and the queue is settled afterwards. Tests declare their rig before the
  // `PageHost`, so the context is still alive while that late work runs.
  ~PageHost() {
    host.reset();
    pagesSettle();
  }
  // Saves `name_light` and then `name_dark`, settling after each switch so the widgets have taken
  // the new colours. Light is put back for the checks that follow.
  void pictures(WindowContext& ctx, const QString& name) {
    for (bool dark : {false, true}) {
      themeMode(ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
      pagesSettle();
      EXPECT_TRUE(
          test::saveScreenshot(*host, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"))));
    }
    themeMode(ctx).set(ThemeMode::light);
  }
  // Searches the whole tree under the host and gives null when the name is missing or the widget
  // is not a `T`. Call it again after a redraw, because a page may have replaced its widgets.
  template <class T = QWidget>
  T* find(const char* name) const {
    return host->findChild<T*>(QString::fromLatin1(name));
  }
};

// ---- Account ----------------------------------------------------------------

// A 40 × 30 red picture as a data address.
QString redAvatar() {
  QImage image(40, 30, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray png;
  // The encoder writes through the buffer into `png`, so no file is involved.
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Account fixture whose fake core gives an avatar address back unchanged and reports no option as
// fixed, so a test decides exactly what the page receives.
struct AccountRig {
  test::AccountFixture fx;
  AccountRig() {
    fx.w.fake->setHandler("main_resolve_avatar_url",
                          [](const FakeJson& a) -> bridge::FakeAnswer { return a["avatar"]; });
    fx.w.fake->setHandler("main_is_option_fixed",
                          [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
  }
  // Signs in first, then overwrites the display name and avatar. These sets notify the page's
  // listeners, and settling lets the redraws finish, so widgets fetched before this call must be
  // looked up again.
  void signIn(const QString& display, const QString& avatar = {}) {
    fx.signIn();
    fx.user().displayName.set(display);
    fx.user().avatar.set(avatar);
    pagesSettle();
  }
};

// Takes one page through signed out, signed in, another display name and signed out again. The
// page is not rebuilt by the test, so every change has to come through the user model.
TEST(AccountTabTest, FollowsTheUserModelAndOpensTheAccountDialogs) {
  AccountRig r;
  auto* page = new Account(*r.fx.w.ctx);
  PageHost h(*r.fx.w.ctx, page);
  EXPECT_EQ(page->actionButton()->text(), QStringLiteral("Login"));
  EXPECT_EQ(page->userBox(), nullptr);
  page->actionButton()->click();
  pagesSettle();
  EXPECT_FALSE(r.fx.ffi->dialogManager().tags().empty());  // the login dialog
  h.pictures(*r.fx.w.ctx, QStringLiteral("settings_account_signed_out"));
  // Clears the login dialog so that the later check for a non-empty list can be met only by the
  // logout question.
  r.fx.ffi->dialogManager().dismissAll();
  pagesSettle();

  r.signIn(QStringLiteral("Ann Lee"), redAvatar());
  // The button puts "Logout (" and ")" around the account label "Ann Lee (@ann)", hence the double
  // closing bracket.
  EXPECT_EQ(page->actionButton()->text(), QStringLiteral("Logout (Ann Lee (@ann))"));
  ASSERT_NE(page->userBox(), nullptr);
  auto* shown = page->userBox()->findChild<QLabel*>(QStringLiteral("accountDisplayName"));
  auto* handle = page->userBox()->findChild<QLabel*>(QStringLiteral("accountHandle"));
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(shown->text(), QStringLiteral("Ann Lee"));
  EXPECT_EQ(handle->text(), QStringLiteral("@ann"));
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);
  // The avatar is round: its corner is clear, its middle red.
  auto* avatar = page->userBox()->findChild<QLabel*>(QStringLiteral("avatar"));
  ASSERT_NE(avatar, nullptr);
  const QImage picture = avatar->pixmap().toImage();
  // Alpha 0 in the corner shows the square picture was cut to a circle; the centre still has the
  // source colour.
  EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
  EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::red));
  h.pictures(*r.fx.w.ctx, QStringLiteral("settings_account_signed_in"));

  page->actionButton()->click();
  pagesSettle();
  EXPECT_FALSE(r.fx.ffi->dialogManager().tags().empty());  // the logout question
  r.fx.ffi->dialogManager().dismissAll();

  // The same name twice; a web avatar shows nothing here.
  r.signIn(QStringLiteral("ann"), QStringLiteral("https://example.com/a.png"));
  // When the display name equals the user name, the label shrinks to the bare name without the
  // "@ann" part.
  EXPECT_EQ(page->actionButton()->text(), QStringLiteral("Logout (ann)"));
  EXPECT_EQ(page->userBox()->findChild<QLabel*>(QStringLiteral("accountDisplayName"))->text(),
            QStringLiteral("ann"));
  EXPECT_EQ(page->userBox()->findChild<QLabel*>(QStringLiteral("avatar")), nullptr);

  // Signed out elsewhere: the page follows without being opened again.
  r.fx.run(r.fx.user().reset(false));
  pagesSettle();
  EXPECT_EQ(page->actionButton()->text(), QStringLiteral("Login"));
  EXPECT_EQ(page->userBox(), nullptr);
}

// ---- Printer and About ----------------------------------------------------------

struct PagesRig {
  test::TestWindow w;
  // Installs its handlers on the fake inside `w`, so it must be declared after `w`.
  std::shared_ptr<test::OptionStoreFake> store = test::OptionStoreFake::install(*w.fake);
  // Backs both the get and set handlers below. It is read at call time, so a test changes the
  // printer state by editing the map before a page is drawn.
  std::map<std::string, std::string> common;
  bool installed = true;
  // JSON text, as the core would send it. "Tessaly Printer" matches the fake app name and stands
  // for the app's own printer, which the list leaves out.
  std::string printers = R"(["Office", "Tessaly Printer", "Lab"])";
  std::shared_ptr<FFI> global;
  std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();

  // The handlers capture `this`, so the rig has to stay at the same address for as long as the
  // fake may call them.
  PagesRig() {
    w.fake->setHandler("main_get_common_sync", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(test::OptionStoreFake::at(common, a["key"]));
    });
    w.fake->setHandler("main_set_common", [this](const FakeJson& a) -> bridge::FakeAnswer {
      common[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_is_installed",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(installed); });
    w.fake->setHandler("main_get_app_name_sync",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
    w.fake->setHandler("main_get_printer_names",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(printers); });
    global = std::make_shared<FFI>(*w.ctx);
    // Registered under the empty key, the same key the account page uses to look up its `FFI`.
    w.ctx->registry().put<FFI>(QString(), global);
    // The fake launcher records addresses in `opened`, so link tests can check them without
    // starting a browser.
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
  }
  // Feeds the text in as a platform event, drops the outcome and settles, so the page has reacted
  // by the time this returns.
  void event(const char* text) {
    w.ctx->platformFFI().handleEventText(QString::fromUtf8(text)).then([](bridge::Outcome<void>) {});
    pagesSettle();
  }
};

// Builds a new page for every row after setting that row's state. The row with a missing printer
// goes on through a failed install, a retry, a malformed answer and a success.
TEST(PrinterTabTest, TheOutgoingCardShowsTheFourStatesAndTheInstallEvent) {
  PagesRig r;
  struct Case {
    const char* name;
    const char* support;
    bool installed;
    const char* printer;
    const char* tip;
  };
  // The rows also fix which condition wins. The first has client and printer in place but still
  // shows the system requirement, and the second lacks both client and printer but shows only the
  // client tip.
  const Case cases[] = {
      {"no driver", "false", true, "true", "printer-os-requirement-tip"},
      {"client not installed", "true", false, "false", "printer-requires-installed-{Tessaly}-client-tip"},
      {"ready", "true", true, "true", "printer-{Tessaly}-ready-tip"},
      {"printer missing", "true", true, "false", "printer-{Tessaly}-not-installed-tip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.common["is-support-printer-driver"] = c.support;
    r.common["is-printer-installed"] = c.printer;
    r.installed = c.installed;
    auto* page = new Printer(*r.w.ctx);
    PageHost h(*r.w.ctx, page);
    ASSERT_NE(h.find<QLabel>("printerTip"), nullptr);
    EXPECT_EQ(h.find<QLabel>("printerTip")->text(), QString::fromLatin1(c.tip));
    // Installing is offered when the client is there and the printer is not. Of the four rows only
    // the last gives true; for the second, `c.installed` is false.
    const bool install = std::string(c.printer) == "false" && c.installed;
    ASSERT_EQ(h.find<Button>("installPrinter") != nullptr, install);
    if (!install) continue;
    EXPECT_EQ(h.find<Button>("installPrinter")->button()->text(),
              QStringLiteral("Install {Tessaly} Printer"));
    // A failure shows the core's text in red; a press clears it and asks again.
    r.event(R"({"name": "install-printer-res", "success": false, "msg": "<b>driver</b> refused"})");
    ASSERT_NE(h.find<QLabel>("printerError"), nullptr);
    EXPECT_EQ(h.find<QLabel>("printerError")->text(), QStringLiteral("<b>driver</b> refused"));
    EXPECT_EQ(h.find<QLabel>("printerError")->textFormat(), Qt::PlainText);
    // The error takes the place of the tip instead of standing beside it.
    EXPECT_EQ(h.find<QLabel>("printerTip"), nullptr);
    h.pictures(*r.w.ctx, QStringLiteral("settings_printer_failed"));
    h.find<Button>("installPrinter")->button()->click();
    pagesSettle();
    EXPECT_EQ(page->installError()(), QString());
    EXPECT_NE(h.find<QLabel>("printerTip"), nullptr);
    // The one request comes from the press just above; the failure event sent none of its own.
    EXPECT_EQ(r.w.fake->countOf("main_set_common"), 1u);
    // Odd members: "success" not a boolean fails, "msg" not text shows as JSON.
    r.event(R"({"name": "install-printer-res", "success": "true", "msg": {"code": 5}})");
    // A text "true" is not the boolean true, so this counts as a failure, and the object in "msg"
    // is shown as compact JSON.
    EXPECT_EQ(page->installError()(), QStringLiteral(R"({"code":5})"));
    // Success: the page is drawn again and finds the printer installed.
    r.common["is-printer-installed"] = "true";
    r.event(R"({"name": "install-printer-res", "success": true, "msg": ""})");
    EXPECT_EQ(h.find<QLabel>("printerTip")->text(), QStringLiteral("printer-{Tessaly}-ready-tip"));
  }
  // The handler outlives the page and then does nothing.
  r.event(R"({"name": "install-printer-res", "success": false, "msg": "late"})");
}

// Starts with the stored action "dismiss" and a stored printer name. The name alone must not
// enable the list; choosing the "selected" radio does.
TEST(PrinterTabTest, IncomingChoicesEnableTheListAndTheAutoPrintBox) {
  PagesRig r;
  r.common["is-support-printer-driver"] = "true";
  r.common["is-printer-installed"] = "true";
  r.store->local["printer-incomming-job-action"] = "dismiss";
  r.store->local["printer-selected-name"] = "Office";
  auto* page = new Printer(*r.w.ctx);
  PageHost h(*r.w.ctx, page);
  // Looked up on each use, since a redraw may replace the widgets and leave a kept pointer
  // dangling.
  auto list = [&] { return h.find<ComboBox>("printerList"); };
  auto autoPrint = [&] { return h.find<OptionCheckBox>("allow-printer-auto-print"); };
  ASSERT_NE(list(), nullptr);
  EXPECT_FALSE(list()->comboBox()->isEnabled());
  EXPECT_FALSE(autoPrint()->model().interactive());
  EXPECT_TRUE(h.find<Radio>("printerDismiss")->button()->isChecked());
  h.pictures(*r.w.ctx, QStringLiteral("settings_printer"));

  h.find<Radio>("printerSelected")->button()->click();
  pagesSettle();
  EXPECT_EQ(r.store->local["printer-incomming-job-action"], "selected");
  EXPECT_TRUE(h.find<Radio>("printerSelected")->button()->isChecked());
  EXPECT_TRUE(list()->comboBox()->isEnabled());
  EXPECT_TRUE(autoPrint()->model().interactive());
  // Our own virtual printer is not offered.
  EXPECT_EQ(list()->comboBox()->count(), 2);
  list()->comboBox()->setCurrentIndex(1);
  // `setCurrentIndex` does not emit `activated`, which Qt reserves for a choice by the user, so
  // the signal is sent by hand.
  Q_EMIT list()->comboBox()->activated(1);
  pagesSettle();
  EXPECT_EQ(r.store->local["printer-selected-name"], "Lab");
  EXPECT_EQ(list()->comboBox()->currentText(), QStringLiteral("Lab"));

  // A chosen printer that is gone falls back to the default printer.
  r.printers = R"(["Office"])";
  // "Lab" is stored but no longer reported. The redraw notices this, empties the stored action and
  // moves the stored name to "Office".
  page->redraw();
  pagesSettle();
  EXPECT_EQ(r.store->local["printer-incomming-job-action"], "");
  EXPECT_EQ(r.store->local["printer-selected-name"], "Office");
  EXPECT_TRUE(h.find<Radio>("printerDefault")->button()->isChecked());
  EXPECT_FALSE(list()->comboBox()->isEnabled());
}

// Checks the order of the requests, the text of each line and what the two links do.
TEST(AboutTabTest, ShowsTheFourValuesInOrderAndTheBuildTextsUntranslated) {
  PagesRig r;
  // Translation marks every text it sees.
  r.w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
    // The "~" prefix reveals what went through translation: "Version" becomes "~Version", while
    // the product, notice and credit texts must come out without it.
    return FakeJson("~" + a["name"].get<std::string>());
  });
  // The answers are queued before the page exists, because its constructor already starts the
  // fetch.
  r.w.fake->push("main_get_version", FakeJson("1.4.0"));
  r.w.fake->push("main_get_build_date", FakeJson("2026-12-01 10:00"));
  r.w.fake->push("main_get_fingerprint", FakeJson("ab cd ef"));
  r.w.fake->push("main_get_my_id", FakeJson("123456789"));
  auto* page = new About(*r.w.ctx, QStringLiteral("https://example.com/tessaly"));
  PageHost h(*r.w.ctx, page);
  ASSERT_TRUE(page->loaded());
  const std::vector<std::string> calls{"main_get_version", "main_get_build_date", "main_get_fingerprint",
                                       "main_get_my_id"};
  // The fake logs other calls too, such as "translate". Keeping just these four names in log order
  // lets one comparison prove both their order and that none was asked twice.
  std::vector<std::string> asked;
  for (const auto& n : r.w.fake->callNames()) {
    if (std::find(calls.begin(), calls.end(), n) != calls.end()) asked.push_back(n);
  }
  EXPECT_EQ(asked, calls);
  EXPECT_EQ(h.find<QLabel>("aboutVersion")->text(), QStringLiteral("~Version: 1.4.0"));
  EXPECT_EQ(h.find<QLabel>("aboutBuildDate")->text(), QStringLiteral("~Build Date: 2026-12-01 10:00"));
  EXPECT_EQ(h.find<QLabel>("aboutFingerprint")->text(), QStringLiteral("~Fingerprint: ab cd ef"));
  EXPECT_EQ(h.find<QLabel>("aboutId")->text(), QStringLiteral("~ID: 123456789"));
  EXPECT_EQ(h.find<QLabel>("aboutProduct")->text(), aboutProductText());
  EXPECT_EQ(h.find<QLabel>("aboutDataNotice")->text(), aboutDataNotice());
  EXPECT_EQ(h.find<QLabel>("aboutCreditLine")->text(), aboutCreditLine());
  EXPECT_EQ(h.find<QLabel>("aboutWebsite")->text(), QStringLiteral("~Website"));
  // Sends a press and a release at the label's centre, which meets the link's rule that the
  // release must fall inside it.
  QTest::mouseClick(h.find<QLabel>("aboutWebsite"), Qt::LeftButton);
  EXPECT_EQ(r.launcher->opened, QStringList{QStringLiteral("https://example.com/tessaly")});
  QTest::mouseClick(h.find<QLabel>("aboutPrivacy"), Qt::LeftButton);
  pagesSettle();
  EXPECT_EQ(r.global->dialogManager().tags().size(), 1u);
  r.global->dialogManager().dismissAll();
  pagesSettle();
  h.pictures(*r.w.ctx, QStringLiteral("settings_about"));
}

// Covers three pages: one whose fetch fails, one with a non-web address and one with no address.
TEST(AboutTabTest, AFailedRequestLeavesThePageEmptyAndOnlyWebAddressesOpen) {
  PagesRig r;
  // The fingerprint is the third of the four requests. Its error ends the fetch, so the ID is not
  // asked for and the count below stays 0.
  r.w.fake->push("main_get_fingerprint",
                 bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no key")));
  auto* failed = new About(*r.w.ctx, QStringLiteral("https://example.com"));
  {
    PageHost h(*r.w.ctx, failed);
    EXPECT_FALSE(failed->loaded());
    EXPECT_EQ(r.w.fake->countOf("main_get_my_id"), 0u);
  }
  // Not http or https: nothing opens; no address: no link.
  auto* other = new About(*r.w.ctx, QStringLiteral("file:///etc/passwd"));
  PageHost h(*r.w.ctx, other);
  ASSERT_TRUE(other->loaded());
  // Called directly, so the check is on the opening step itself and not on the link.
  other->openWebsite();
  EXPECT_TRUE(r.launcher->opened.isEmpty());
  auto* none = new About(*r.w.ctx, QString());
  PageHost n(*r.w.ctx, none);
  ASSERT_TRUE(none->loaded());
  EXPECT_EQ(n.find<QLabel>("aboutWebsite"), nullptr);
}

}  // namespace
}  // namespace ui::settings
