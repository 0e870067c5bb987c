// Message-box rules: buttons, icon and colour by type, the tag, the text's
// translation, links and the count-down.
#include "ui/models/message_box.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using B = MsgBoxButton;

// Each row sends one type through three separate functions, so a new type needs its buttons, icon
// and colour settled together. Words inside the type steer the buttons: the "nocancel", "nook" and
// "hasclose" rows lose cancel, lose ok or gain close.
TEST(MessageBoxRulesTest, ButtonsIconAndColourByType) {
  struct MsgBoxCase {
    const char* type;
    const char* title;
    const char* link;
    bool reconnect;
    std::optional<int> reconnectTimeout;
    std::vector<B> buttons;
    MsgBoxIcon icon;
    QRgb colour;
  };
  // The three "error" rows isolate the reconnect button: with the reconnect flag set, it still
  // takes both the title "Connection Error" and a timeout value, and without either one just ok
  // remains. "re-input-password" contains "input-password" but must get the error icon and colour,
  // so the two may not be matched alike. Comparing whole vectors fixes the button order too.
  const MsgBoxCase cases[] = {
      {"connecting", "", "", false, {}, {B::cancel}, MsgBoxIcon::none, 0xFFE23A40},
      {"success", "", "", false, {}, {B::cancel}, MsgBoxIcon::check, 0xFF32BEA6},
      {"custom-success", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::check, 0xFF32BEA6},
      {"custom-nocancel-nook-hasclose", "", "", false, {}, {B::close}, MsgBoxIcon::none, 0xFFE23A40},
      {"error", "Connection Error", "", true, 5, {B::reconnect, B::ok}, MsgBoxIcon::cancel, 0xFFE04F5F},
      {"error", "Connection Error", "", true, {}, {B::ok}, MsgBoxIcon::cancel, 0xFFE04F5F},
      {"error", "Other", "", true, 5, {B::ok}, MsgBoxIcon::cancel, 0xFFE04F5F},
      {"re-input-password", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::cancel, 0xFFE04F5F},
      {"input-password", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::none, 0xFFAD448E},
      {"custom-os-password", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::none, 0xFFAD448E},
      {"info", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::info, 0xFFE23A40},
      {"custom-nook-nocancel-hasclose-info", "", "", false, {}, {B::close}, MsgBoxIcon::info, 0xFFE23A40},
      {"restarting", "", "", false, {}, {B::ok}, MsgBoxIcon::none, 0xFFE23A40},
      {"wait-uac", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::hourglass, 0xFFE23A40},
      {"wait-remote-accept-nook", "", "", false, {}, {B::cancel}, MsgBoxIcon::hourglass, 0xFFE23A40},
      {"on-uac", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::shield, 0xFFE23A40},
      {"on-foreground-elevated", "", "", false, {}, {B::cancel, B::ok}, MsgBoxIcon::shield, 0xFFE23A40},
      {"custom-error-hasclose", "", "https://x.org", false, {}, {B::jumpLink, B::close, B::ok}, MsgBoxIcon::cancel,
       0xFFE04F5F},
  };
  for (const MsgBoxCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.title);
    const QString type = QString::fromUtf8(c.type);
    EXPECT_EQ(msgBoxButtons({type, QString::fromUtf8(c.title), QString::fromUtf8(c.link), c.reconnect,
                             c.reconnectTimeout}),
              c.buttons);
    EXPECT_EQ(msgboxIcon(type), c.icon);
    EXPECT_EQ(msgboxColor(type), c.colour);
  }
  // The tag joins its five parts with dashes; an empty link still leaves its dash, hence the
  // trailing one.
  EXPECT_EQ(msgBoxTag(QStringLiteral("u"), QStringLiteral("error"), QStringLiteral("T"), QStringLiteral("x"),
                      QString()),
            QStringLiteral("u-error-T-x-"));
}

TEST(MessageBoxRulesTest, TranslateTextSplitsFailedPartsAndTipWords) {
  test::TestWindow w;
  // The brackets show where the text was cut: each pair in the result is one separate lookup.
  w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson("<" + a["name"].get<std::string>() + ">");
  });
  // A text starting with "Failed" is cut at the colon and both halves are looked up; ": Failed"
  // does not start that way and stays one key. For a first word ending in "_tip", that word and
  // the rest are two keys.
  const std::pair<const char*, const char*> cases[] = {
      {"Failed to connect: timeout", "<Failed to connect>: <timeout>"},
      {"Failed to connect", "<Failed to connect>"},
      {": Failed", "<: Failed>"},
      {"x_tip more words here", "<x_tip> <more words here>"},
      {"x_tip", "<x_tip>"},
      {"plain words", "<plain words>"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(translateText(*w.ctx, QString::fromUtf8(in)), QString::fromUtf8(out));
  }
}

TEST(MessageBoxRulesTest, LinksAreSplitEscapedAndOpenedOnlyWhenWeb) {
  using P = TextPiece;
  // The full stop stays inside the link piece here; it is linkTarget that drops trailing
  // punctuation from the address to open.
  EXPECT_EQ(splitLinks(QStringLiteral("see https://a.org/x. now")),
            (std::vector<P>{{QStringLiteral("see "), false},
                            {QStringLiteral("https://a.org/x."), true},
                            {QStringLiteral(" now"), false}}));
  EXPECT_EQ(splitLinks(QStringLiteral("<b>x</b> httpx://a http://")),
            (std::vector<P>{{QStringLiteral("<b>x</b> httpx://a http://"), false}}));
  EXPECT_EQ(linkTarget(QStringLiteral("https://a.org/x.!?")), QStringLiteral("https://a.org/x"));
  // Plain text and link are both escaped, so markup in a message is shown rather than rendered,
  // and the ampersand becomes an entity in the href as well as in the visible text.
  EXPECT_EQ(linkedRichText(splitLinks(QStringLiteral("<b>x</b> http://h/?a=1&b=2"))),
            QStringLiteral("&lt;b&gt;x&lt;/b&gt; <a href=\"http://h/?a=1&amp;b=2\" "
                           "style=\"color:#0071ff;text-decoration:underline\">http://h/?a=1&amp;b=2</a>"));
  // Over 64 KiB: cut before links are looked for.
  const QString longText = QString(70000, QLatin1Char('a')) + QStringLiteral(" https://late.org");
  const auto pieces = splitLinks(longText);
  // The link begins after 70000 letters, past the cut, so one plain piece is left. The assertion
  // must stop the test here, since the next line indexes the vector.
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].text.size(), kMaxDialogTextBytes);

  test::FakeUrlLauncher launcher;
  EXPECT_TRUE(openWebLink(&launcher, QStringLiteral("https://a.org/x")));
  EXPECT_FALSE(openWebLink(&launcher, QStringLiteral("httpx://a")));
  EXPECT_FALSE(openWebLink(&launcher, QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(openWebLink(&launcher, QStringLiteral("http://")));
  // The refused addresses are missing from the list, so they were turned down before the launcher
  // was asked.
  EXPECT_EQ(launcher.opened, QStringList{QStringLiteral("https://a.org/x")});
  launcher.answer = test::FakeUrlLauncher::Answer::fail;
  EXPECT_FALSE(openWebLink(&launcher, QStringLiteral("http://b.org")));
}

// With 3 seconds the labels change at 1000, 2000 and 3000 ms, and the press comes at 4000 ms, so
// "0s" is shown for a full period.
TEST(CountDownTest, LabelsDownToZeroThenSubmitsOnePeriodLater) {
  VirtualClock clock;
  int pressed = 0;
  QStringList labels;
  {
    CountDown down(clock, 3, true, [&] { ++pressed; });
    auto sub = down.secondsLeft().listen([&] { labels << CountDown::label(QStringLiteral("OK"), down.secondsLeft()()); });
    // The listener reports changes, so the starting label is added by hand; without this line "OK
    // (3s)" would be missing from the list.
    labels << CountDown::label(QStringLiteral("OK"), down.secondsLeft()());
    down.start();
    clock.advance(3000);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("OK (3s)"), QStringLiteral("OK (2s)"), QStringLiteral("OK (1s)"),
                                   QStringLiteral("OK (0s)")}));
    EXPECT_EQ(pressed, 0);
    clock.advance(1000);
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(down.running());
    clock.advance(5000);
    EXPECT_EQ(pressed, 1);

    // With false as third argument the count-down runs out without calling back: 10 seconds is
    // well past the 3 at which a pressing one of 2 seconds would have fired.
    CountDown reconnect(clock, 2, false, [&] { ++pressed; });
    reconnect.start();
    clock.advance(10000);
    EXPECT_EQ(pressed, 1);
  }
  // Both count-downs have left their scope, and neither may leave a timer on the clock that would
  // call into a destroyed object.
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
}  // namespace ui
