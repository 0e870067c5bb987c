// The Security tab's rules without widgets: whitelist checks and their
// dialog form, number rows, the change-ID form and its poll on virtual
// time, two-factor set-up (the QR code read back by an independent
// decoder), the bot token and trusted devices with their table.
#include "ui/models/security_settings.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <zbar.h>

#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The fake `translate` returns the name it is given, so the tests compare messages with
// untranslated keys. The fake `is_custom_client` reads `custom` at the time of the call, so a test
// that wants a custom build must set the flag before it loads the form.
class SecuritySettingsTest : public ::testing::Test {
 protected:
  SecuritySettingsTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("is_custom_client",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(custom); });
  }
  // Runs `task` to its end on the event loop and virtual time.
  template <class T>
  T run(Task<T> task) {
    std::optional<bridge::Outcome<T>> out;
    toFuture(*w.ctx, std::move(task)).then([&out](bridge::Outcome<T> r) { out = std::move(r); });
    // Each round first drains the event loop and moves the clock by 100 ms only if the task is
    // still pending. A task that needs no timer therefore ends without virtual time moving, and a
    // stuck one is given up after 100 rounds, or 10 virtual seconds.
    for (int i = 0; i < 100 && !out; ++i) {
      test::drain();
      if (!out) w.clock->advance(100);
    }
    EXPECT_TRUE(out.has_value());
    EXPECT_TRUE(out && out->ok());
    return std::move(out->value());
  }
  // Unlike the overload for values, this one drains once and never moves the clock, so a task that
  // waits on a timer fails the check. It shows only that the task ended: the outcome itself is
  // dropped.
  void run(Task<void> task) {
    bool done = false;
    toFuture(*w.ctx, std::move(task)).then([&done](bridge::Outcome<void>) { done = true; });
    test::drain();
    EXPECT_TRUE(done);
  }
  // Joins each stored pair as "key=value" in call order, so one comparison covers keys, values,
  // order and the absence of further stores. An emptied option reads "2fa=".
  std::vector<std::string> setOptionCalls() const {
    std::vector<std::string> out;
    for (const FakeJson& a : w.fake->callsOf("main_set_option")) {
      out.push_back(a["key"].get<std::string>() + "=" + a["value"].get<std::string>());
    }
    return out;
  }

  test::TestWindow w{bridge::DesktopType::main};
  bool custom = false;
};

// ---- Whitelists ----

TEST(WhitelistRules, IpEntriesAndLists) {
  // `invalid` is compared only for refused fields. A blank one there means the refused piece was
  // itself empty, as between the start of the field and a leading comma.
  struct Case {
    const char* name;
    QString field;
    std::optional<QString> stored;  // none: refused
    QString invalid;
  };
  const QString blank;
  // The first row shows that a mixed run such as " ;, " between two entries counts as one
  // separator and leaves no empty piece. At the ends only white space is dropped: a leading comma
  // or a trailing semicolon leaves an empty piece, which refuses the list. Prefix lengths are
  // tried on both sides of their limits, 1 and 32 for IPv4 and 128 for IPv6.
  const std::vector<Case> cases = {
      {"mixed separators", QStringLiteral(" 10.0.0.1\n192.168.1.0/24 ;, ::1\t fe80::/64 "),
       QStringLiteral("10.0.0.1,192.168.1.0/24,::1,fe80::/64"), blank},
      {"prefix 1", QStringLiteral("1.2.3.4/1"), QStringLiteral("1.2.3.4/1"), blank},
      {"prefix 32", QStringLiteral("255.255.255.255/32"), QStringLiteral("255.255.255.255/32"), blank},
      {"prefix 33", QStringLiteral("1.2.3.4/33"), std::nullopt, QStringLiteral("1.2.3.4/33")},
      {"prefix 0", QStringLiteral("1.2.3.4/0"), std::nullopt, QStringLiteral("1.2.3.4/0")},
      {"leading zero", QStringLiteral("01.2.3.4"), std::nullopt, QStringLiteral("01.2.3.4")},
      {"group 256", QStringLiteral("1.2.3.256"), std::nullopt, QStringLiteral("1.2.3.256")},
      {"eight groups /128", QStringLiteral("2001:db8:0:0:0:0:0:1/128"),
       QStringLiteral("2001:db8:0:0:0:0:0:1/128"), blank},
      {"ipv6 /129", QStringLiteral("::1/129"), std::nullopt, QStringLiteral("::1/129")},
      {"seven groups", QStringLiteral("1:2:3:4:5:6:7"), std::nullopt, QStringLiteral("1:2:3:4:5:6:7")},
      {"leading comma", QStringLiteral(",1.2.3.4"), std::nullopt, blank},
      {"trailing semicolon", QStringLiteral("1.2.3.4;"), std::nullopt, blank},
      {"second bad", QStringLiteral("1.2.3.4 host.example"), std::nullopt, QStringLiteral("host.example")},
      // A vertical tab and the Unicode spaces separate as ECMAScript's "\s".
      {"vertical tab and nbsp", QStringLiteral("1.1.1.1\v2.2.2.2\u00A03.3.3.3\u30004.4.4.4"),
       QStringLiteral("1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4"), blank},
      {"empty", QStringLiteral("  \n "), QString(), blank},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WhitelistCheck r = checkIpWhitelist(c.field, QString());
    EXPECT_EQ(r.value, c.stored);
    if (!c.stored) {
      EXPECT_EQ(r.invalidPiece, c.invalid);
    }
  }
  // A custom build stores "," for the empty list, and shows it empty.
  EXPECT_EQ(checkIpWhitelist(QString(), QStringLiteral(",")).value, QStringLiteral(","));
  // The second argument is the value that stands for the empty list. A stored text equal to it
  // shows as an empty field; otherwise each comma becomes a line break.
  EXPECT_EQ(whitelistFieldText(QStringLiteral(","), QStringLiteral(",")), QString());
  EXPECT_EQ(whitelistFieldText(QStringLiteral("a,b,c"), QString()), QStringLiteral("a\nb\nc"));
}

// Where an IP list refuses empty pieces, an ID list drops them: ",,12*;; 345\n" has several and is
// stored as "12*,345". A field of nothing but separators is the empty list and takes the given
// empty value.
TEST(WhitelistRules, IdEntriesDropEmptyPiecesAndRefuseControlCharacters) {
  EXPECT_EQ(checkIdWhitelist(QStringLiteral(",,12*;; 345\n"), QString()).value, QStringLiteral("12*,345"));
  // The emoji takes two UTF-16 units, and the check must let the pair through unsplit.
  EXPECT_EQ(checkIdWhitelist(QStringLiteral("ab\U0001F600c"), QString()).value,
            QStringLiteral("ab\U0001F600c"));
  EXPECT_EQ(checkIdWhitelist(QStringLiteral(" ;, "), QStringLiteral(",")).value, QStringLiteral(","));
  // The samples cover a control character below U+0020, U+007F, and the range from U+0080 to
  // U+009F. Unicode counts U+0085 as white space, yet here it must be refused inside its piece and
  // not split "a" from "b".
  for (const QString& bad : {QStringLiteral("a\u0007b"), QStringLiteral("a\u0085b"), QStringLiteral("\u007F"),
                             QStringLiteral("x\u009F")}) {
    SCOPED_TRACE(bad.toStdString());
    // The valid "ok" in front shows that the check reports the faulty piece alone and not the
    // whole field.
    const WhitelistCheck r = checkIdWhitelist(QStringLiteral("ok ") + bad, QString());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.invalidPiece, bad);
  }
  // U+00A0 separates; U+00A1 is an ordinary character.
  EXPECT_EQ(checkIdWhitelist(QStringLiteral("a\u00A0b\u00A1"), QString()).value, QStringLiteral("a,b\u00A1"));
}

// The trailing "g" is no hexadecimal digit, so the second text fails only at its last character,
// which is where a backtracking matcher would start over from each position. No time is measured;
// the assertions check that the whole run comes back as one refused piece.
TEST(WhitelistRules, LongHexadecimalRunsAreRefusedInLinearTime) {
  const QString run(100'000, QLatin1Char('a'));
  for (const QString& text : {run, run + QLatin1Char('g')}) {
    const WhitelistCheck r = checkIpWhitelist(text, QString());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.invalidPiece.size(), text.size());
  }
}

// The accepted texts are the decimal numbers 0 to 65535 without sign, space or leading zero.
// Values such as 65529 and 59999 sit where a pattern written digit by digit changes branch.
TEST(WhitelistRules, NumberFieldPattern) {
  for (const char* ok : {"0", "9", "10", "21118", "65535", "65529", "59999"}) {
    EXPECT_TRUE(isPortNumberText(QString::fromLatin1(ok))) << ok;
  }
  // The last text is the UTF-8 form of U+0661, an Arabic-Indic digit one. Only ASCII digits may
  // pass, although Unicode calls this character a digit too.
  for (const char* bad : {"", "01", "00", "65536", "70000", "100000", "-1", "1 ", "+1", "\xd9\xa1"}) {
    EXPECT_FALSE(isPortNumberText(QString::fromUtf8(bad))) << bad;
  }
}

TEST_F(SecuritySettingsTest, WhitelistFormStoresCheckedListsAndReportsTheFirstBadEntry) {
  w.fake->push("main_get_option", FakeJson("10.0.0.1,::1"));
  auto form = run(WhitelistForm::load(*w.ctx, WhitelistKind::ip));
  EXPECT_EQ(form->initialText(), QStringLiteral("10.0.0.1\n::1"));
  EXPECT_FALSE(form->fixed());

  // The piece before the comma is empty, so the message ends right after its label and a space.
  // The refusal must also end the progress state and must not reach the core.
  EXPECT_FALSE(run(form->submit(QStringLiteral(",1.2.3.4"))));
  EXPECT_EQ(form->error.get(), QStringLiteral("Invalid IP "));
  EXPECT_FALSE(form->inProgress.get());
  EXPECT_TRUE(setOptionCalls().empty());

  // A successful submission clears the earlier error and joins the lines with commas before
  // storing.
  EXPECT_TRUE(run(form->submit(QStringLiteral("1.2.3.4\n5.6.7.8"))));
  EXPECT_EQ(form->error.get(), QString());
  EXPECT_EQ(setOptionCalls(), std::vector<std::string>{"whitelist=1.2.3.4,5.6.7.8"});

  // A store the core refuses is not a saved list.
  w.fake->push("main_set_option",
               bridge::BridgeError::bridge(QStringLiteral("io"), QStringLiteral("disk full")));
  EXPECT_FALSE(run(form->submit(QStringLiteral("1.1.1.1"))));
  EXPECT_EQ(form->error.get(), QStringLiteral("disk full"));
}

// The empty list is stored as "," here, and loading that value gives an empty field again. The
// refused entry in between stores nothing, so exactly two stores remain: one from submitting a
// blank field and one from `clear()`.
TEST_F(SecuritySettingsTest, IdWhitelistFormInACustomBuildStoresACommaForTheEmptyList) {
  custom = true;
  w.fake->push("main_get_option", FakeJson(","));
  w.fake->push("main_is_option_fixed", FakeJson(true));
  auto ids = run(WhitelistForm::load(*w.ctx, WhitelistKind::id));
  EXPECT_EQ(ids->initialText(), QString());
  EXPECT_TRUE(ids->fixed());
  EXPECT_FALSE(run(ids->submit(QStringLiteral("a\u0007"))));
  EXPECT_EQ(ids->error.get(), QStringLiteral("Invalid ID a\u0007"));
  EXPECT_TRUE(run(ids->submit(QStringLiteral(" "))));
  run(ids->clear());
  EXPECT_EQ(setOptionCalls(), (std::vector<std::string>{"id-whitelist=,", "id-whitelist=,"}));
}

TEST_F(SecuritySettingsTest, NumberRowAppliesOnlyAfterAnEditAndRefusesBadText) {
  w.fake->push("main_get_option_sync", FakeJson("021118"));  // stored outside the pattern: shown as stored
  NumberRow row(*w.ctx, QStringLiteral("direct-access-port"));
  EXPECT_EQ(row.text(), QStringLiteral("021118"));
  EXPECT_FALSE(row.canApply(true));
  // Refused edits leave `edited` false, so mistyped text alone never makes the row ready to apply.
  EXPECT_FALSE(row.edit(QStringLiteral("65536")));
  EXPECT_FALSE(row.edit(QStringLiteral("01")));
  EXPECT_FALSE(row.edited.get());
  EXPECT_TRUE(row.edit(QStringLiteral("2")));
  // An empty text is accepted as an edit although `isPortNumberText` refuses it; that is how a
  // stored number can be removed again.
  EXPECT_TRUE(row.edit(QString()));
  EXPECT_TRUE(row.canApply(true));
  // A false argument blocks applying even while an edit is pending.
  EXPECT_FALSE(row.canApply(false));
  // The row is passed as a parameter and not captured, because captures live in the closure object
  // while parameters are kept in the coroutine frame. Applying also ends the edit, so the row
  // cannot be applied twice in a row.
  run([](NumberRow& r) -> Task<void> { co_await r.apply(); }(row));
  EXPECT_FALSE(row.canApply(true));
  EXPECT_EQ(setOptionCalls(), std::vector<std::string>{"direct-access-port="});
}

// ---- Change ID ----

TEST_F(SecuritySettingsTest, ChangeIdRulesCounterAndMessages) {
  auto form = ChangeIdForm::create(*w.ctx);
  ASSERT_EQ(form->rules().size(), 3u);
  struct Case {
    QString text;
    std::vector<bool> states;  // starts with a letter, length, allowed characters
  };
  // Both length limits are tried: five characters fail and sixteen pass. The accented letter
  // breaks the first and last rules but still counts towards the length of six. Outer spaces are
  // trimmed before the rules run, while the inner space in "ab cdef" stays and breaks the last
  // one.
  const std::vector<Case> cases = {
      {QString(), {false, false, false}},
      {QStringLiteral("abcde"), {true, false, true}},
      {QStringLiteral("abcdefghijklmnop"), {true, true, true}},
      {QStringLiteral("1abcdef"), {false, true, true}},
      {QStringLiteral("ab cdef"), {true, true, false}},
      {QStringLiteral("\u00E9bcdef"), {false, true, false}},
      {QStringLiteral("  abc_-12  "), {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    form->edit(c.text);
    EXPECT_EQ(form->ruleStates(), c.states);
    // The counter uses the trimmed text, so "  abc_-12  " shows "7/16".
    EXPECT_EQ(form->counterText(), QString::number(c.text.trimmed().size()) + QStringLiteral("/16"));
  }
  // An empty ID breaks all three rules, so the message names each of them, separated by commas.
  // The next edit clears the message, and the core is never asked.
  form->submit(QString());
  EXPECT_EQ(form->message.get(),
            QStringLiteral("Prompt:  starts with a letter, length 6 to 16, allowed characters"));
  form->edit(QStringLiteral("x"));
  EXPECT_EQ(form->message.get(), QString());
  EXPECT_EQ(w.fake->countOf("main_change_id"), 0u);
}

// A status of one space means the job is still running, an empty one means success, and other text
// is the reason for a failure.
TEST_F(SecuritySettingsTest, ChangeIdPollsUntilTheJobEndsAndClosesOnSuccess) {
  test_support::LogCapture log;
  auto form = ChangeIdForm::create(*w.ctx);
  int closed = 0;
  form->onChanged = [&closed] { ++closed; };
  // Three replies say "still running" and the fourth ends the job, so the form must poll exactly
  // four times.
  for (const char* s : {" ", " ", " ", ""}) w.fake->push("main_get_async_status", FakeJson(s));
  form->submit(QStringLiteral(" newid01 "));
  // The flag is checked before the event loop runs, so it must be set by `submit()` itself and not
  // by a later step of the task.
  EXPECT_TRUE(form->inProgress.get());
  test::drain();
  EXPECT_EQ(w.fake->callsOf("main_change_id").at(0)["newId"], "newid01");
  EXPECT_EQ(w.fake->countOf("main_get_async_status"), 1u);
  // The first status read followed the change without a wait; each later one comes 100 ms after
  // the last. Stopping at 99 ms shows that no read comes early, and the next millisecond brings
  // exactly one. Round i thus ends with i + 1 reads, four after the third round.
  for (int i = 1; i <= 3; ++i) {
    w.clock->advance(99);
    test::drain();
    EXPECT_EQ(w.fake->countOf("main_get_async_status"), static_cast<std::size_t>(i));
    w.clock->advance(1);
    test::drain();
    EXPECT_EQ(w.fake->countOf("main_get_async_status"), static_cast<std::size_t>(i + 1));
  }
  EXPECT_EQ(closed, 1);
  // One submission may write only one such log entry, however many polls it takes.
  EXPECT_EQ(log.count_containing("onSubmit"), 1u);
}

TEST_F(SecuritySettingsTest, ChangeIdShowsTheCoreReasonAndAllowsAnotherTry) {
  auto form = ChangeIdForm::create(*w.ctx);
  int closed = 0;
  form->onChanged = [&closed] { ++closed; };
  // The job fails on its first poll. The form must show the reason, stay open and drop its
  // progress state, or the second submission would be blocked.
  w.fake->push("main_get_async_status", FakeJson("Not available"));
  form->submit(QStringLiteral("abcdef"));
  test::drain();
  EXPECT_EQ(form->message.get(), QStringLiteral("Prompt: Not available"));
  EXPECT_FALSE(form->inProgress.get());
  EXPECT_EQ(closed, 0);
  // No status is queued for this try, so the fake's default reply ends the poll as a success.
  form->submit(QStringLiteral("abcdefg"));
  test::drain();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(w.fake->countOf("main_change_id"), 2u);
}

TEST_F(SecuritySettingsTest, ChangeIdReadsNoStatusBeforeTheChangeIsRegisteredNorAfterClosing) {
  auto form = ChangeIdForm::create(*w.ctx);
  int closed = 0;
  form->onChanged = [&closed] { ++closed; };
  // Holding the reply keeps the change request unanswered. Even 1000 ms of virtual time must then
  // bring no status read, since a status read so early could not belong to this change.
  w.fake->hold("main_change_id");
  form->submit(QStringLiteral("abcdef"));
  test::drain();
  w.clock->advance(1000);
  test::drain();
  EXPECT_EQ(w.fake->countOf("main_get_async_status"), 0u);

  // From here on the job never ends, so only closing or destroying the form can stop the poll.
  w.fake->setHandler("main_get_async_status",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(" "); });
  w.fake->release("main_change_id");
  test::drain();
  w.clock->advance(100);
  test::drain();
  // One read came as soon as the change was answered and one after the 100 ms that followed.
  EXPECT_EQ(w.fake->countOf("main_get_async_status"), 2u);
  // Closing ends the poll without reporting success: five more intervals add no read, and
  // `onChanged` stays silent.
  form->close();
  for (int i = 0; i < 5; ++i) {
    w.clock->advance(100);
    test::drain();
  }
  EXPECT_EQ(w.fake->countOf("main_get_async_status"), 2u);
  EXPECT_EQ(closed, 0);
  // The form going away mid-poll stops it as well.
  auto other = ChangeIdForm::create(*w.ctx);
  other->submit(QStringLiteral("abcdef"));
  test::drain();
  // The new form made its first read before it was destroyed, which brings the total from two to
  // three. The 500 ms that follow must add none.
  other.reset();
  w.clock->advance(500);
  test::drain();
  EXPECT_EQ(w.fake->countOf("main_get_async_status"), 3u);
}

// ---- Two-factor sign-in ----

std::vector<std::string> decodeQr(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  std::string bytes;
  // The rows are copied one at a time because QImage pads each scan line to a multiple of four
  // bytes, while the Y800 format expects rows of exactly `width` bytes. Copying the whole buffer
  // would skew images of other widths.
  for (int y = 0; y < grey.height(); ++y) {
    bytes.append(reinterpret_cast<const char*>(grey.constScanLine(y)),
                 static_cast<std::size_t>(grey.width()));
  }
  zbar::ImageScanner scanner;
  // All symbol types are switched off first and only QR is switched back on, so the pattern cannot
  // be read as some other code. Binary mode returns the stored bytes without a character set
  // conversion.
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  // The image refers to `bytes` without copying it, so the buffer must outlive the scan. The
  // symbols are read out before the buffer is detached at the end.
  zbar::Image z(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()), "Y800",
                bytes.data(), bytes.size());
  scanner.scan(z);
  std::vector<std::string> out;
  for (auto s = z.symbol_begin(); s != z.symbol_end(); ++s) out.push_back(s->get_data());
  z.set_data(nullptr, 0);
  return out;
}

// The comparison includes the alpha channel, as `qRgb` gives an opaque colour: a transparent
// border would fail. Readers need this quiet zone to find the symbol.
bool borderIsWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const bool inBorder = x < kQrQuietBorder || y < kQrQuietBorder || x >= image.width() - kQrQuietBorder ||
                            y >= image.height() - kQrQuietBorder;
      if (inBorder && image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    }
  }
  return true;
}

// The secret ends at the next "&" or at the end of the text, and its place among the parameters
// does not matter. An empty value counts as no secret, and characters outside ASCII are kept as
// they are.
TEST(TwoFactorRules, SecretExtraction) {
  EXPECT_EQ(twoFactorSecret(QStringLiteral("otpauth://totp/x?secret=ABC&issuer=y")), QStringLiteral("ABC"));
  EXPECT_EQ(twoFactorSecret(QStringLiteral("otpauth://totp/x?issuer=y&secret=XYZ")), QStringLiteral("XYZ"));
  EXPECT_EQ(twoFactorSecret(QStringLiteral("otpauth://totp/x?issuer=y")), std::nullopt);
  EXPECT_EQ(twoFactorSecret(QStringLiteral("secret=&a")), std::nullopt);
  EXPECT_EQ(twoFactorSecret(QStringLiteral("secret=\u00E9\u00E8")), QStringLiteral("\u00E9\u00E8"));
}

// Decoding with a separate library shows that other apps can read the image, which comparing
// pixels with our own encoder could not. The text with lower case letters and spaces checks that
// case survives, since the QR alphanumeric mode has capitals only.
TEST(TwoFactorRules, QrCodeDecodesToTheSetUpTextInsideAWhiteBorder) {
  const std::vector<QString> texts = {
      QStringLiteral("otpauth://totp/x?secret=ABC&issuer=y"),
      QStringLiteral(
          "otpauth://totp/Tessaly:user%40example.com?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer="
          "Tessaly&algorithm=SHA1&digits=6&period=30"),
      QStringLiteral("Lower and UPPER case"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QImage qr = twoFactorQrImage(text);
    EXPECT_EQ(qr.size(), QSize(kQrImageSize, kQrImageSize));
    EXPECT_TRUE(borderIsWhite(qr));
    EXPECT_EQ(decodeQr(qr), std::vector<std::string>{text.toStdString()});
  }
  // Too long for a symbol that fits: the white square.
  const QImage blank = twoFactorQrImage(QString(3000, QLatin1Char('x')));
  EXPECT_EQ(blank.size(), QSize(kQrImageSize, kQrImageSize));
  EXPECT_TRUE(decodeQr(blank).empty());
  EXPECT_EQ(blank.pixel(80, 80), qRgb(255, 255, 255));
}

TEST_F(SecuritySettingsTest, TurningTwoFactorOffEmptiesTheOptionBeforeClearingDevices) {
  run(turnOffTwoFactor(*w.ctx));
  // The complete list of calls is compared, so the order is fixed and an extra call would fail as
  // well.
  EXPECT_EQ(w.fake->callNames(), (std::vector<std::string>{"main_set_option", "main_clear_trusted_devices"}));
  EXPECT_EQ(setOptionCalls(), std::vector<std::string>{"2fa="});
}

// A refused code leaves an error that stays until `codeChanged()` resets it to no value at all,
// which is not the same as an empty text. The form can then verify again with the same secret.
TEST_F(SecuritySettingsTest, EnablingFormVerifiesTheTrimmedCode) {
  w.fake->push("main_generate2fa", FakeJson("otpauth://totp/x?secret=ABC&issuer=y"));
  auto form = run(TwoFactorEnableForm::generate(*w.ctx));
  EXPECT_EQ(form->secret(), QStringLiteral("ABC"));
  w.fake->push("main_verify2fa", FakeJson(false));
  EXPECT_FALSE(run(form->verify(QStringLiteral(" 123456 "))));
  EXPECT_EQ(w.fake->callsOf("main_verify2fa").at(0)["code"], "123456");
  EXPECT_EQ(form->error.get(), QStringLiteral("wrong-2fa-code"));
  form->codeChanged();
  EXPECT_EQ(form->error.get(), std::nullopt);
  w.fake->push("main_verify2fa", FakeJson(true));
  EXPECT_TRUE(run(form->verify(QStringLiteral("654321"))));
}

TEST_F(SecuritySettingsTest, BotTokenForm) {
  BotTokenForm form(*w.ctx);
  // A token of spaces only is refused before the core is asked.
  EXPECT_FALSE(run(form.submit(QStringLiteral("   "))));
  EXPECT_EQ(w.fake->countOf("main_verify_bot"), 0u);

  // A refusal shows the reply, never the token it repeats; busy blocks a
  // second submission.
  w.fake->hold("main_verify_bot");
  w.fake->push("main_verify_bot", FakeJson("token 123:abc is invalid"));
  // Starts as true so that the later check for false also proves that the callback ran.
  bool first = true;
  toFuture(*w.ctx, form.submit(QStringLiteral(" 123:abc "))).then([&first](bridge::Outcome<bool> r) {
    first = r.ok() && r.value();
  });
  // The drain brings the first submission as far as the held call; from then on `busy` must turn
  // away a second one without another call to the core.
  test::drain();
  EXPECT_TRUE(form.busy.get());
  EXPECT_FALSE(run(form.submit(QStringLiteral("123:abc"))));
  EXPECT_EQ(w.fake->countOf("main_verify_bot"), 1u);
  w.fake->release("main_verify_bot");
  test::drain();
  EXPECT_FALSE(first);
  EXPECT_FALSE(form.busy.get());
  // The reply repeats the token as typed after trimming, so "123:abc" becomes "***" and the rest
  // of the reply is kept.
  EXPECT_EQ(form.error.get(), QStringLiteral("token *** is invalid"));

  // An empty reply means that the token was accepted.
  w.fake->push("main_verify_bot", FakeJson(""));
  EXPECT_TRUE(run(form.submit(QStringLiteral("123:abc"))));
}

// ---- Trusted devices ----

std::string deviceJson(int hwid, int64_t time, const char* id = "1") {
  return R"({"hwid":[)" + std::to_string(hwid) + R"(,1],"time":)" + std::to_string(time) + R"(,"id":")" + id +
         R"(","name":"n","platform":"Mac OS"})";
}

TEST(TrustedDeviceRules, DaysRemaining) {
  const int64_t now = 1'700'000'000'000;
  const int64_t day = 86'400'000;
  struct Case {
    int64_t trusted;
    const char* days;
  };
  // Trust lasts 90 days, and the rest is rounded to the nearest day: after 89.6 days 0.4 remain
  // and show as "0", after 89.5 days 0.5 remain and show as "1". Older entries stop at "0". For
  // the smallest time a plain `now - time` would overflow, so it must be handled apart.
  const std::vector<Case> cases = {
      {now - 90 * day, "0"},
      {now - 896 * day / 10, "0"},
      {now - 10 * day, "80"},
      {now - 91 * day, "0"},
      {now, "90"},
      {now - 895 * day / 10, "1"},
      {std::numeric_limits<int64_t>::min(), "0"},
  };
  for (const Case& c : cases) {
    TrustedDevice d;
    d.time = c.trusted;
    EXPECT_EQ(d.daysRemaining(now), QString::fromLatin1(c.days)) << c.trusted;
  }
  // For the largest time only the sign is checked: the subtraction must not wrap round to a
  // negative count.
  TrustedDevice far;
  far.time = std::numeric_limits<int64_t>::max();
  EXPECT_FALSE(far.daysRemaining(now).startsWith(QLatin1Char('-')));
}

TEST(TrustedDeviceRules, ParseKeepsTheDevicesBeforeTheFirstFaultNewestFirst) {
  const std::string a = deviceJson(1, 100, "a");
  const std::string b = deviceJson(2, 300, "b");
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> ids;
  };
  // A reply that is not a JSON array gives no devices at all. Inside an array the first faulty
  // element ends the reading and those before it are kept, so a fault in first place also loses
  // the valid device behind it. Sorting by time comes out as "b" (300) before "a" (100).
  const std::vector<Case> cases = {
      {"two", "[" + a + "," + b + "]", {"b", "a"}},
      {"empty reply", "", {}},
      {"not json", "[" + a + ",", {}},
      {"not an array", "{\"hwid\":[]}", {}},
      {"malformed third",
       "[" + a + "," + b + R"(,{"hwid":[1],"time":"5","id":"c","name":"n","platform":"p"}])",
       {"b", "a"}},
      {"hwid 256", "[" + a + "," + deviceJson(256, 500, "c") + "]", {"a"}},
      {"hwid -1", "[" + deviceJson(-1, 500, "c") + "," + a + "]", {}},
      {"real time", R"([{"hwid":[],"time":1.5,"id":"c","name":"n","platform":"p"}])", {}},
      {"missing name", R"([{"hwid":[],"time":1,"id":"c","platform":"p"}])", {}},
      {"element not object", "[" + a + ",3]", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const TrustedDevice& d : parseTrustedDevices(QString::fromStdString(c.reply)))
      ids.push_back(d.id.toStdString());
    EXPECT_EQ(ids, c.ids);
  }
  const auto devices = parseTrustedDevices(QString::fromStdString("[" + a + "]"));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].hwid, QByteArray("\x01\x01", 2));
  EXPECT_EQ(devices[0].platform, QStringLiteral("Mac OS"));
  // The byte 0xff must be written as 255 and not as -1, which a signed char would give. An empty
  // hwid stays an empty array.
  EXPECT_EQ(trustedDevicesRemoveJson({QByteArray("\x01\xff", 2), QByteArray()}),
            QStringLiteral("[[1,255],[]]"));
}

TEST_F(SecuritySettingsTest, TrustedDeviceTableSelectionAndDeletion) {
  w.fake->push("main_get_trusted_devices",
               FakeJson("[" + deviceJson(1, 100, "a") + "," + deviceJson(2, 200, "b") + "," +
                        deviceJson(3, 300, "c") + "]"));
  TrustedDeviceTable table(run(getTrustedDevices(*w.ctx)));
  ASSERT_EQ(table.devices.get().size(), 3u);
  // These keys match the [n,1] arrays of `deviceJson`. The table lists the newest device first, so
  // h3 leads.
  const QByteArray h1("\x01\x01", 2), h2("\x02\x01", 2), h3("\x03\x01", 2);

  table.setAllTicked(true);
  EXPECT_EQ(table.selection.get(), (std::vector<QByteArray>{h3, h2, h1}));
  EXPECT_TRUE(table.selectAll.get());
  // Clearing one row also clears select-all, and ticking it again restores it because every row is
  // ticked once more. The row returns at the end: the selection keeps the order of ticking, not
  // that of the table.
  table.setRowTicked(h2, false);
  EXPECT_FALSE(table.selectAll.get());
  table.setRowTicked(h2, true);
  EXPECT_TRUE(table.selectAll.get());
  EXPECT_EQ(table.selection.get(), (std::vector<QByteArray>{h3, h1, h2}));
  table.setRowTicked(h2, true);  // held once
  EXPECT_EQ(table.selection.get().size(), 3u);

  // Some: removed by hwid.
  table.setAllTicked(false);
  table.setRowTicked(h1, true);
  table.setRowTicked(h3, true);
  // Only part of the table is ticked, so the hwids are sent in ticking order. Afterwards just "b"
  // is left and the selection is empty, so no removed device stays ticked.
  run(table.deleteSelection(*w.ctx));
  ASSERT_EQ(w.fake->countOf("main_remove_trusted_devices"), 1u);
  EXPECT_EQ(w.fake->callsOf("main_remove_trusted_devices")[0]["json"], "[[1,1],[3,1]]");
  ASSERT_EQ(table.devices.get().size(), 1u);
  EXPECT_EQ(table.devices.get()[0].id, QStringLiteral("b"));
  EXPECT_TRUE(table.selection.get().empty());

  // All: one clear.
  table.setAllTicked(true);
  // The single device left is also the whole table, so this takes the path that clears everything
  // and the count of remove calls stays at one.
  run(table.deleteSelection(*w.ctx));
  EXPECT_EQ(w.fake->countOf("main_clear_trusted_devices"), 1u);
  EXPECT_EQ(w.fake->countOf("main_remove_trusted_devices"), 1u);
  EXPECT_TRUE(table.devices.get().empty());

  // None listed: select-all stays clear, nothing to delete.
  table.setAllTicked(true);
  EXPECT_FALSE(table.selectAll.get());
  run(table.deleteSelection(*w.ctx));
  EXPECT_EQ(w.fake->countOf("main_clear_trusted_devices"), 1u);
}

}  // namespace
}  // namespace ui
