/*
 * Drives the sign-on controller and its entries against a fake core, a virtual clock and a fake
 * launcher. Tests press an entry, queue or hold the core's answers, advance the clock to fire
 * polls, and then check the entry's state and the core calls made. Holding an answer is how they
 * create overlap between attempts. Tasks run when the test drains them, so a press or release is
 * followed by a drain before anything is checked.
 */
#include "ui/models/oidc_auth.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// One controller is shared by the entries a test makes, as replacing one provider by another
// depends on that. Bodies handed to the dialog callback are collected in order.
struct OidcAuthTest : ::testing::Test {
  test::TestWindow w;
  std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
  std::shared_ptr<OidcAuthController> controller = std::make_shared<OidcAuthController>(*w.ctx);
  std::vector<Json> bodies;

  OidcAuthTest() {
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // An empty answer means no news, so polls without a queued status change nothing.
    w.fake->setHandler("main_account_auth_result", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(""); });
  }
  std::shared_ptr<OidcEntryState> entry(const char* provider) {
    return std::make_shared<OidcEntryState>(*w.ctx, controller, QString::fromUtf8(provider),
                                            [this](const Json& body) { bodies.push_back(body); });
  }
  // Advancing the clock fires the timers; draining then runs the tasks and answers they set off.
  // Both are needed for a poll to take effect.
  void after(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }
  // Queues one answer for the next poll, dumped to text because the entry receives a string and
  // parses it itself.
  void status(const Json& s) { w.fake->push("main_account_auth_result", FakeJson(s.dump())); }
  std::vector<std::string> coreCalls() const {
    std::vector<std::string> out;
    for (const auto& n : w.fake->callNames()) {
      // Polls share the name prefix but are left out, so the lists show just the order of cancels
      // and starts.
      if (n.rfind("main_account_auth", 0) == 0 && n != "main_account_auth_result") out.push_back(n);
    }
    return out;
  }
};

TEST_F(OidcAuthTest, ControllerRunsCancelThenStartInOrderAndDropsReplacedAttempts) {
  // Keeps the first start open, so the second attempt has something to queue behind.
  w.fake->hold("main_account_auth");
  std::optional<bool> first, second;
  controller->start(QStringLiteral("github")).then([&](bridge::Outcome<bool> r) { first = r.value(); });
  test::drain();
  controller->start(QStringLiteral("google")).then([&](bridge::Outcome<bool> r) { second = r.value(); });
  test::drain();
  EXPECT_EQ(controller->activeLogin.get(), QStringLiteral("google"));
  // The second waits for the first's start to end.
  EXPECT_EQ(coreCalls(), (std::vector<std::string>{"main_account_auth_cancel", "main_account_auth"}));
  w.fake->release("main_account_auth");
  test::drain();
  // The first start succeeded in the core, but the generation had moved from 1 to 2 by then, so
  // its result is false.
  EXPECT_EQ(first, false);
  EXPECT_EQ(second, true);
  EXPECT_EQ(coreCalls(), (std::vector<std::string>{"main_account_auth_cancel", "main_account_auth",
                                                   "main_account_auth_cancel", "main_account_auth"}));
  const auto starts = w.fake->callsOf("main_account_auth");
  EXPECT_EQ(starts[1]["op"], "google");
  EXPECT_EQ(starts[1]["rememberMe"], true);
}

TEST_F(OidcAuthTest, ClosingMidAttemptCancelsAtOnceAndAfterTheQueue) {
  w.fake->hold("main_account_auth");
  static_cast<void>(controller->start(QStringLiteral("github")));
  test::drain();
  // Drops the cancel and start made by the attempt itself, leaving those of the close to be
  // counted.
  w.fake->clearCalls();
  test_support::LogCapture log;
  // The first cancel fails on purpose: the close must log it and go on to the second.
  w.fake->push("main_account_auth_cancel", bridge::BridgeError::exception(QStringLiteral("E1")));
  bool closed = false;
  controller->close().then([&](bridge::Outcome<void>) { closed = true; });
  test::drain();
  EXPECT_EQ(coreCalls(), std::vector<std::string>{"main_account_auth_cancel"});
  // The held start still occupies the queue, so the close has sent its first cancel but cannot
  // finish.
  EXPECT_FALSE(closed);
  EXPECT_TRUE(controller->activeLogin.get().isEmpty());
  EXPECT_FALSE(controller->canStart());
  w.fake->release("main_account_auth");
  test::drain();
  EXPECT_TRUE(closed);
  EXPECT_EQ(coreCalls(), (std::vector<std::string>{"main_account_auth_cancel", "main_account_auth_cancel"}));
  EXPECT_EQ(log.count_containing("Failed to cancel account authentication E1"), 1u);

  // A password login running: nothing to cancel.
  OidcAuthController other(*w.ctx);
  other.activeLogin.set(kPasswordLoginMark);
  w.fake->clearCalls();
  static_cast<void>(other.close());
  test::drain();
  EXPECT_TRUE(coreCalls().empty());
}

TEST_F(OidcAuthTest, PollsEverySecondOneAtATimeAndOpensANewAddressOnce) {
  auto github = entry("github");
  github->press();
  test::drain();
  EXPECT_TRUE(github->polling());
  EXPECT_EQ(github->stateMsg(), QStringLiteral("Waiting account auth"));
  // The first poll does not wait for the timer; the second comes after 1000 ms.
  EXPECT_EQ(w.fake->countOf("main_account_auth_result"), 1u);
  after(1000);
  EXPECT_EQ(w.fake->countOf("main_account_auth_result"), 2u);

  // While the core holds an answer, ticks ask nothing more.
  status({{"state_msg", "Requesting account auth"}, {"failed_msg", ""}, {"url", nullptr}});
  w.fake->hold("main_account_auth_result");
  after(1000);
  after(1000);
  after(1000);
  // Three ticks add a single call, from 2 to 3, because the first of them is still unanswered.
  EXPECT_EQ(w.fake->countOf("main_account_auth_result"), 3u);
  w.fake->release("main_account_auth_result");
  test::drain();
  // The address was null, so the requesting state is shown as waiting.
  EXPECT_EQ(github->stateMsg(), QStringLiteral("Waiting account auth"));

  status({{"state_msg", "Requesting account auth"}, {"url", "https://idp.example.org/a"}, {"url_launched", true}});
  after(1000);
  EXPECT_EQ(github->authUrl(), QStringLiteral("https://idp.example.org/a"));
  EXPECT_EQ(github->stateMsg(), QStringLiteral("Requesting account auth"));
  // The core reports that it opened the address itself, so the entry stores it without opening it
  // again.
  EXPECT_TRUE(launcher->opened.isEmpty());

  // A fresh attempt whose address the core did not open: opened once.
  github->press();
  test::drain();
  // The same address arrives three times; after the first it is already stored and no longer
  // counts as new.
  for (int i = 0; i < 3; ++i) {
    status({{"state_msg", "Waiting account auth"}, {"url", "https://idp.example.org/b"}, {"url_launched", false}});
    after(1000);
  }
  EXPECT_EQ(launcher->opened, QStringList{QStringLiteral("https://idp.example.org/b")});

  // The core's failure ends the attempt; a new press hides it.
  status({{"state_msg", ""}, {"failed_msg", "Timeout"}});
  after(1000);
  EXPECT_EQ(github->failedMsg(), QStringLiteral("Timeout"));
  EXPECT_FALSE(github->polling());
  EXPECT_TRUE(controller->activeLogin.get().isEmpty());
  EXPECT_TRUE(github->statusVisible());
  // The count is taken after the failure, and three more seconds must not raise it: the timer is
  // really gone.
  const auto asked = w.fake->countOf("main_account_auth_result");
  after(3000);
  EXPECT_EQ(w.fake->countOf("main_account_auth_result"), asked);
  github->press();
  test::drain();
  EXPECT_TRUE(github->failedMsg().isEmpty());
  EXPECT_TRUE(github->polling());
}

TEST_F(OidcAuthTest, AuthBodyGoesToTheDialogAndABadStatusFailsWithACancel) {
  auto github = entry("github");
  github->press();
  test::drain();
  status({{"state_msg", "Login account auth"}, {"auth_body", {{"type", "access_token"}, {"access_token", "t"}}}});
  after(1000);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["type"], "access_token");
  EXPECT_FALSE(github->polling());
  EXPECT_TRUE(controller->activeLogin.get().isEmpty());

  // One row for each way to be unreadable: no JSON at all, three members of the wrong type, and a
  // top level that is not an object.
  for (const char* bad : {"not json", R"({"url":5})", R"({"url_launched":"yes"})", R"({"auth_body":[]})", "[1]"}) {
    SCOPED_TRACE(bad);
    github->press();
    test::drain();
    // Clears the cancel and start of the press, so the single cancel expected below is the one
    // made by the failure.
    w.fake->clearCalls();
    w.fake->push("main_account_auth_result", FakeJson(bad));
    after(1000);
    EXPECT_EQ(github->failedMsg(), QStringLiteral("Failed"));
    EXPECT_EQ(coreCalls(), std::vector<std::string>{"main_account_auth_cancel"});
    EXPECT_TRUE(controller->activeLogin.get().isEmpty());
    EXPECT_FALSE(github->polling());
  }
  // Empty texts and null are no news.
  github->press();
  test::drain();
  w.fake->push("main_account_auth_result", FakeJson("null"));
  after(1000);
  EXPECT_TRUE(github->failedMsg().isEmpty());
  EXPECT_TRUE(github->polling());
}

TEST_F(OidcAuthTest, ASecondProviderReplacesTheFirst) {
  auto github = entry("github");
  auto google = entry("google");
  // The first's answer, held by the core until the second provider runs.
  status({{"state_msg", "x"}, {"url", "https://idp.example.org/old"}, {"url_launched", false}});
  w.fake->hold("main_account_auth_result");
  github->press();
  test::drain();
  google->press();
  test::drain();
  // Another provider is active, so the first entry hides its status although its attempt was never
  // ended by itself.
  EXPECT_FALSE(github->statusVisible());
  EXPECT_TRUE(google->statusVisible());
  EXPECT_EQ(coreCalls(), (std::vector<std::string>{"main_account_auth_cancel", "main_account_auth",
                                                   "main_account_auth_cancel", "main_account_auth"}));
  w.fake->release("main_account_auth_result");
  test::drain();
  // The late answer carries the first entry's attempt, which is no longer current, so its address
  // is neither stored nor opened.
  EXPECT_TRUE(github->authUrl().isEmpty());
  EXPECT_TRUE(launcher->opened.isEmpty());
  // The first entry's timer is stopped by its own next tick, which finds the attempt replaced;
  // hence the extra second before the check.
  after(1000);
  EXPECT_FALSE(github->polling());
  EXPECT_TRUE(google->polling());
}

TEST_F(OidcAuthTest, OnlyWebAddressesOpenAndLauncherFailuresAreLines) {
  test_support::LogCapture log;
  auto github = entry("github");
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "ftp://x.example.org/", "//x", "tessaly://x",
                          "https://", "http:x"}) {
    SCOPED_TRACE(url);
    github->press();
    test::drain();
    status({{"state_msg", "Waiting account auth"}, {"url", url}});
    after(1000);
    EXPECT_EQ(github->authUrl(), QString::fromUtf8(url));  // shown as text with its copy action
  }
  EXPECT_TRUE(launcher->opened.isEmpty());
  EXPECT_EQ(log.count_containing("Refused OIDC authentication URL scheme"), 7u);

  launcher->answer = test::FakeUrlLauncher::Answer::no;
  github->press();
  test::drain();
  status({{"url", "https://idp.example.org/no"}});
  after(1000);
  launcher->answer = test::FakeUrlLauncher::Answer::fail;
  github->press();
  test::drain();
  status({{"url", "https://idp.example.org/fail"}});
  after(1000);
  EXPECT_EQ(launcher->opened.size(), 2);
  // The shorter text matches both failures; with the opening bracket it matches just the one where
  // the launcher threw. So a refusal gives one line and an exception another.
  EXPECT_EQ(log.count_containing("Failed to open OIDC authentication URL"), 2u);
  EXPECT_EQ(log.count_containing("Failed to open OIDC authentication URL ("), 1u);
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("idp.example.org"), std::string::npos) << m;

  // Copy: only the current attempt's address.
  github->copyUrl(github->attemptId() - 1, github->authUrl());
  github->copyUrl(github->attemptId(), QStringLiteral("https://other"));
  EXPECT_TRUE(w.clipboard->writes.isEmpty());
  github->copyUrl(github->attemptId(), github->authUrl());
  EXPECT_EQ(w.clipboard->writes, QStringList{QStringLiteral("https://idp.example.org/fail")});
  EXPECT_EQ(w.toasts->toasts.back(), QStringLiteral("Copied"));
  // A clipboard that refuses: "Failed", and still no address in the log.
  w.clipboard->failing = true;
  github->copyUrl(github->attemptId(), github->authUrl());
  EXPECT_EQ(w.toasts->toasts.back(), QStringLiteral("Failed"));
  EXPECT_EQ(log.count_containing("Failed to copy OIDC authentication URL"), 1u);
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("idp.example.org"), std::string::npos) << m;
}

// Label and icon are checked as a chain, the key from the first function feeding the second.
// "Okta" finds its icon because the key is lowercased, "azure" uses the microsoft file, and "../x"
// falls back to the default icon.
TEST(OidcBrandingTest, LabelsAndIcons) {
  struct BrandCase {
    const char* name;
    const char* label;
    const char* icon;
  };
  const BrandCase cases[] = {{"azure", "Microsoft", "assets/auth-microsoft.svg"},
                             {"AZURE", "Microsoft", "assets/auth-microsoft.svg"},
                             {"github", "GitHub", "assets/auth-github.svg"},
                             {"GitLab", "GitLab", "assets/auth-gitlab.svg"},
                             {"keycloak", "Keycloak", "assets/auth-default.svg"},
                             {"Okta", "Okta", "assets/auth-okta.svg"},
                             {"../x", "../x", "assets/auth-default.svg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = oidcProviderBranding(QString::fromUtf8(c.name));
    EXPECT_EQ(b.label, QString::fromUtf8(c.label));
    EXPECT_EQ(oidcIconAsset(b.iconKey), QString::fromUtf8(c.icon));
  }
}

}  // namespace
}  // namespace ui
