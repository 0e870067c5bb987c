// The unlock PIN's check and set form on the fake bridge and virtual time:
// trimming, the doubling refusals after failures, the reset on success,
// the set form's errors, and no PIN in the debug log.
#include "ui/models/desktop_setting_page/unlock_pin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;

class UnlockPinTest : public ::testing::Test {
 protected:
  UnlockPinTest() {
    w.fake->setHandler("main_get_unlock_pin", [this](const FakeJson&) -> bridge::FakeAnswer { return pin; });
    w.fake->setHandler("main_set_unlock_pin", [this](const FakeJson& a) -> bridge::FakeAnswer {
      const std::string p = a["pin"].get<std::string>();
      if (p.size() > 8) return FakeJson("pin_too_long");
      pin = p;
      return FakeJson("");
    });
    w.fake->setHandler("main_max_encrypt_len", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(128); });
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson("T:" + a["name"].get<std::string>());
    });
  }
  test::TestWindow w;
  std::string pin = "4321";
};

TEST_F(UnlockPinTest, CheckTrimsAndRefusesWithDoublingWaitsUntilASuccess) {
  test_support::LogCapture log;
  UnlockPinCheck& check = UnlockPinCheck::of(*w.ctx);
  EXPECT_EQ(&check, &UnlockPinCheck::of(*w.ctx));  // one per window
  EXPECT_EQ(check.submit(QStringLiteral(" 4321 ")), UnlockPinCheck::Result::unlocked);
  EXPECT_EQ(check.failures(), 0);

  // 1 s, 2 s, 4 s … capped at 60 s.
  const std::vector<int64_t> waits = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(check.submit(QStringLiteral("1111")), UnlockPinCheck::Result::wrong);
    EXPECT_TRUE(check.waiting().get());
    const auto reads = w.fake->countOf("main_get_unlock_pin");
    w.clock->advance(waits[i] - 1);
    // Even the right PIN is refused while waiting, and nothing is read.
    EXPECT_EQ(check.submit(QStringLiteral("4321")), UnlockPinCheck::Result::waiting);
    EXPECT_EQ(w.fake->countOf("main_get_unlock_pin"), reads);
    w.clock->advance(1);
    EXPECT_FALSE(check.waiting().get());
  }
  EXPECT_EQ(check.failures(), static_cast<int>(waits.size()));
  // A success resets the count: the next failure waits 1 s again.
  EXPECT_EQ(check.submit(QStringLiteral("4321")), UnlockPinCheck::Result::unlocked);
  EXPECT_EQ(check.submit(QStringLiteral("0000")), UnlockPinCheck::Result::wrong);
  w.clock->advance(1000);
  EXPECT_FALSE(check.waiting().get());
  // The PIN is read afresh for each submission.
  pin = "9";
  EXPECT_EQ(check.submit(QStringLiteral("9")), UnlockPinCheck::Result::unlocked);
  // No PIN set unlocks nothing, not even the empty text.
  pin = "";
  EXPECT_EQ(check.submit(QString()), UnlockPinCheck::Result::wrong);
  EXPECT_GT(log.count_containing("wrong unlock PIN"), 0u);
  EXPECT_EQ(log.count_containing("4321"), 0u);
  EXPECT_EQ(log.count_containing("1111"), 0u);
}

TEST(SamePinTest, ComparesWholeTexts) {
  EXPECT_TRUE(samePin(QStringLiteral("4321"), QStringLiteral("4321")));
  EXPECT_FALSE(samePin(QStringLiteral("4321"), QStringLiteral("43210")));
  EXPECT_FALSE(samePin(QStringLiteral("4321"), QString()));
  EXPECT_TRUE(samePin(QStringLiteral("é"), QString::fromUtf8("\xc3\xa9")));
}

TEST_F(UnlockPinTest, SetFormTrimsComparesAndShowsTheCoresReason) {
  struct Case {
    const char* name;
    const char* pin;
    const char* confirmation;
    bool stored;
    std::string after;
    std::optional<QString> pinError;
    std::optional<QString> confirmationError;
  };
  const std::vector<Case> cases = {
      {"unchanged", "4321", "4321", true, "4321", {}, {}},
      {"trimmed", " 12 ", "12\t", true, "12", {}, {}},
      {"mismatch", "12", "13", false, "4321", {}, QStringLiteral("T:The confirmation is not identical.")},
      {"refused", "123456789", "123456789", false, "4321", QStringLiteral("T:pin_too_long"), {}},
      {"removed", "", "  ", true, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pin = "4321";
    UnlockPinForm form(*w.ctx, QString::fromStdString(pin));
    EXPECT_EQ(form.initialPin(), QStringLiteral("4321"));
    EXPECT_EQ(form.maxLength(), 128);
    EXPECT_EQ(form.submit(QString::fromLatin1(c.pin), QString::fromLatin1(c.confirmation)), c.stored);
    EXPECT_EQ(pin, c.after);
    EXPECT_EQ(form.pinError(), c.pinError);
    EXPECT_EQ(form.confirmationError(), c.confirmationError);
  }
  // A failed submission's errors go at the next one.
  UnlockPinForm form(*w.ctx, QString());
  EXPECT_FALSE(form.submit(QStringLiteral("1"), QStringLiteral("2")));
  EXPECT_TRUE(form.submit(QStringLiteral("1"), QStringLiteral("1")));
  EXPECT_FALSE(form.confirmationError());
}

}  // namespace
}  // namespace ui::settings
