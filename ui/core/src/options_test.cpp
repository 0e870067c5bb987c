/*
 * Checks the option rules, the calls that carry them to the core, translation and version
 * comparison. Pure rules run through tables. The rest uses a TestWindow, whose fake core takes
 * pushed answers or a handler and records the arguments of each call, so a test can check both
 * what came back and what was asked. Asynchronous results are looked at only after draining.
 */
#include "ui/core/options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::TestWindow;

TEST(OptionRulesTest, ReadsByKeyFamily) {
  struct Case {
    const char* key;
    const char* value;
    bool on;
  };
  // The empty value shows each family's default: on for enable- keys and for keys outside both
  // families, off for the allow family. The lower-case "n" and "y" must not count as "N" and "Y".
  const Case cases[] = {
      {"enable-audio", "", true},
      {"enable-audio", "n", true},
      {"enable-audio", "no", true},
      {"enable-audio", "N", false},
      {"allow-remote-restart", "", false},
      {"allow-remote-restart", "y", false},
      {"allow-remote-restart", "Y", true},
      {"stop-service", "Y", true},
      {"stop-service", "", false},
      {"direct-server", "", false},
      {"force-always-relay", "N", false},
      {"keep-awake-during-outgoing-sessions", "", true},
      {"keep-awake-during-outgoing-sessions", "N", false},
      {"theme", "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(option2bool(QString::fromLatin1(c.key), QString::fromLatin1(c.value)), c.on);
  }
}

TEST(OptionRulesTest, WritesByKeyFamilyInBothBuilds) {
  struct Case {
    const char* key;
    bool on;
    const char* standard;
    const char* custom;
  };
  // Each row gives the stored text for a standard build, then for a custom client. They differ
  // only where the switch is in its family's default state, and the three punch and webrtc keys do
  // not differ at all.
  const Case cases[] = {
      {"enable-audio", true, "", "Y"},
      {"enable-audio", false, "N", "N"},
      {"enable-webrtc", true, "Y", "Y"},
      {"enable-udp-punch", true, "Y", "Y"},
      {"enable-ipv6-punch", false, "N", "N"},
      {"allow-remote-restart", true, "Y", "Y"},
      {"allow-remote-restart", false, "", "N"},
      {"direct-server", true, "Y", "Y"},
      {"stop-service", false, "", "N"},
      {"force-always-relay", false, "", "N"},
      {"theme-x", true, "Y", "Y"},
      {"theme-x", false, "N", "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.on ? " on" : " off"));
    EXPECT_EQ(bool2option(QString::fromLatin1(c.key), c.on, false), QString::fromLatin1(c.standard));
    EXPECT_EQ(bool2option(QString::fromLatin1(c.key), c.on, true), QString::fromLatin1(c.custom));
  }
}

TEST(OptionDefaultsTest, SevenDefaultsInBothBuildsAndTheCoreIsAskedOncePerWindow) {
  TestWindow standard;
  TestWindow custom;
  // Only this window's core says it is a custom client; the standard one gets no pushed answer and
  // must still count as standard.
  custom.fake->push("is_custom_client", FakeJson(true));
  using Getter = QString (*)(WindowContext&);
  struct Case {
    const char* name;
    Getter get;
    const char* customValue;
  };
  const Case cases[] = {
      {"yes", defaultOptionYes, "Y"},
      {"no", defaultOptionNo, "N"},
      {"lang", defaultOptionLang, "default"},
      {"theme", defaultOptionTheme, "system"},
      {"whitelist", defaultOptionWhitelist, ","},
      {"approve", defaultOptionApproveMode, "password-click"},
      {"access", defaultOptionAccessMode, "custom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.get(*standard.ctx), QString());
    EXPECT_EQ(c.get(*custom.ctx), QString::fromLatin1(c.customValue));
  }
  // Seven getters have run on each window, so a count of one shows that the context remembers the
  // answer.
  EXPECT_EQ(standard.fake->countOf("is_custom_client"), 1u);
  EXPECT_EQ(custom.fake->countOf("is_custom_client"), 1u);
}

TEST(OptionStoresTest, EachReadAndWriteReachesItsStore) {
  TestWindow w;
  auto& ctx = *w.ctx;
  // Each answer is pushed just before the read that uses it, under the name of the operation that
  // read should call. A read that went to another store would not get it.
  w.fake->push("main_get_option_sync", FakeJson("N"));
  EXPECT_FALSE(mainGetBoolOptionSync(ctx, QStringLiteral("enable-audio")).value());
  w.fake->push("main_get_local_option", FakeJson(""));
  EXPECT_TRUE(mainGetLocalBoolOptionSync(ctx, QStringLiteral("keep-awake-during-outgoing-sessions")).value());
  w.fake->push("main_get_peer_option_sync", FakeJson("Y"));
  EXPECT_TRUE(mainGetPeerBoolOptionSync(ctx, QStringLiteral("123")).value());
  w.fake->push("main_is_option_fixed", FakeJson(true));
  EXPECT_TRUE(isOptionFixed(ctx, QStringLiteral("enable-audio")).value());
  w.fake->push("main_get_buildin_option", FakeJson("Y"));
  EXPECT_TRUE(isChangeIdDisabled(ctx));

  // The returned futures are dropped on purpose; the recorded calls are checked further down.
  static_cast<void>(mainSetBoolOption(ctx, QStringLiteral("allow-remote-restart"), false));
  static_cast<void>(mainSetLocalBoolOption(ctx, QStringLiteral("enable-audio"), true));

  // Starts as true and receives the negated result, so it ends up false only if the callback ran
  // and the option read as on.
  bool asyncRead = true;
  w.fake->push("main_get_option", FakeJson("Y"));
  mainGetBoolOption(ctx, QStringLiteral("allow-x")).then([&](bridge::Outcome<bool> r) {
    asyncRead = !r.value();
  });
  test::drain();
  EXPECT_FALSE(asyncRead);

  EXPECT_EQ(w.fake->callsOf("main_get_option_sync")[0], FakeJson::parse(R"({"key":"enable-audio"})"));
  // The caller passed only the peer id, so the option key in this call comes from the function
  // itself.
  EXPECT_EQ(w.fake->callsOf("main_get_peer_option_sync")[0],
            FakeJson::parse(R"({"id":"123","key":"allow-wayland-keyboard"})"));
  EXPECT_EQ(w.fake->callsOf("main_get_buildin_option")[0], FakeJson::parse(R"({"key":"disable-change-id"})"));
  // Off for an allow- key and on for an enable- key are both the default state, so a standard
  // build writes an empty string for each.
  EXPECT_EQ(w.fake->callsOf("main_set_option")[0],
            FakeJson::parse(R"({"key":"allow-remote-restart","value":""})"));
  EXPECT_EQ(w.fake->callsOf("main_set_local_option")[0],
            FakeJson::parse(R"({"key":"enable-audio","value":""})"));
}

// A failed core call is the caller's to see: it never reads as the empty
// value (a failing "stop-service" read would read as "service running").
TEST(OptionStoresTest, AFailedCallReachesTheCaller) {
  TestWindow w;
  auto& ctx = *w.ctx;
  // Builds a fresh error for each push, with a text the checks can recognise when it comes out at
  // the other end.
  const auto down = [] { return bridge::BridgeError::bridge({}, QStringLiteral("core down")); };
  struct FailingRead {
    const char* op;
    std::function<bridge::Outcome<bool>()> read;
  };
  // Each row pairs the core operation that is made to fail with the read that depends on it.
  const FailingRead reads[] = {
      {"main_get_option_sync", [&] { return mainGetBoolOptionSync(ctx, QStringLiteral("stop-service")); }},
      {"main_get_local_option",
       [&] { return mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-open-new-connections-in-tabs")); }},
      {"main_get_peer_option_sync", [&] { return mainGetPeerBoolOptionSync(ctx, QStringLiteral("123")); }},
      {"main_is_option_fixed", [&] { return isOptionFixed(ctx, QStringLiteral("access-mode")); }},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.op);
    w.fake->push(r.op, down());
    const auto got = r.read();
    ASSERT_FALSE(got.ok());
    // The text must come through as well, so that the caller gets the core's own reason and not a
    // substitute.
    EXPECT_TRUE(got.error().toString().contains(QStringLiteral("core down")));
  }

  // The outer optional tells a callback that never ran from one that ran with an error.
  std::optional<bridge::Outcome<bool>> asyncRead;
  w.fake->push("main_get_option", down());
  mainGetBoolOption(ctx, QStringLiteral("stop-service")).then([&](bridge::Outcome<bool> r) { asyncRead = r; });
  test::drain();
  ASSERT_TRUE(asyncRead.has_value());
  EXPECT_FALSE(asyncRead->ok());

  // Either version that does not convert fails the comparison.
  w.fake->push("version_to_number", FakeJson(1004000));
  // The first version converts and the second fails, so this covers the later of the two error
  // paths.
  w.fake->push("version_to_number", down());
  EXPECT_FALSE(versionCmp(ctx, QStringLiteral("1.4.0"), QStringLiteral("x")).ok());
  // One answer is enough here, because the comparison stops at the first version that fails.
  w.fake->push("version_to_number", down());
  EXPECT_FALSE(versionCmp(ctx, QStringLiteral("x"), QStringLiteral("1.4.0")).ok());
}

TEST(OptionStoresTest, WhitelistsAreEmptyForNothingAndAComma) {
  TestWindow w;
  // The comma is what a custom client has by default, and both values must read as a list without
  // entries.
  for (const char* v : {"", ","}) {
    w.fake->push("main_get_option_sync", FakeJson(v));
    EXPECT_FALSE(idWhitelistNotEmpty(*w.ctx)) << v;
  }
  w.fake->push("main_get_option_sync", FakeJson("1,2"));
  EXPECT_TRUE(idWhitelistNotEmpty(*w.ctx));
}

TEST(TranslateTest, FailedToTextsAreTranslatedPieceByPiece) {
  TestWindow w;
  // The brackets mark what was sent to the core in one call, so the expected texts show where a
  // message was split.
  w.fake->setHandler("translate", [](const FakeJson& args) -> bridge::FakeAnswer {
    return FakeJson("<" + args["name"].get<std::string>() + ">");
  });
  struct Case {
    const char* text;
    const char* want;
  };
  // Only a text that starts with "Failed to" is split, so "a: b" goes out whole. The last row
  // splits into three pieces in one go, though its second piece starts with "Failed to" again.
  const Case cases[] = {
      {"Failed to a: b", "<Failed to a>: <b>"},
      {"Failed to x", "<Failed to x>"},
      {"a: b", "<a: b>"},
      {"Failed to a: Failed to b: c", "<Failed to a>: <Failed to b>: <c>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(translate(*w.ctx, QString::fromLatin1(c.text)), QString::fromLatin1(c.want));
  }
  // Nothing cached: every call asks the core.
  translate(*w.ctx, QStringLiteral("x"));
  translate(*w.ctx, QStringLiteral("x"));
  // The first four numbers are the pieces of the four rows in order, and the final 2 is the
  // repeated "x".
  EXPECT_EQ(w.fake->countOf("translate"), 2u + 1u + 1u + 3u + 2u);
}

TEST(VersionCmpTest, ComparesThroughTheCoresNumbers) {
  TestWindow w;
  // Any version other than 1.4.0 gets the lower number, which is enough to give the comparison a
  // larger and a smaller side.
  w.fake->setHandler("version_to_number", [](const FakeJson& args) -> bridge::FakeAnswer {
    return FakeJson(args["v"] == "1.4.0" ? 1004000 : 1003009);
  });
  EXPECT_EQ(versionCmp(*w.ctx, QStringLiteral("1.4.0"), QStringLiteral("1.4.0")).value(), 0);
  // The difference is 1004000 - 1003009 = 991; only its sign matters to callers here.
  EXPECT_GT(versionCmp(*w.ctx, QStringLiteral("1.4.0"), QStringLiteral("1.3.9")).value(), 0);
  EXPECT_LT(versionCmp(*w.ctx, QStringLiteral("1.3.9"), QStringLiteral("1.4.0")).value(), 0);
}

TEST(WindowContextTest, TwoWindowsKeepRegistriesCachesAndTimersApart) {
  TestWindow a;
  TestWindow b;
  // The answer is given to the first window alone, so the second would show it only if the two
  // shared a cache.
  a.fake->push("is_custom_client", FakeJson(true));
  EXPECT_TRUE(a.ctx->isCustomClient());
  EXPECT_FALSE(b.ctx->isCustomClient());
  a.ctx->registry().put(QStringLiteral("t"), std::make_shared<int>(1));
  EXPECT_EQ(b.ctx->registry().tryFind<int>(QStringLiteral("t")), nullptr);
  bool fired = false;
  a.ctx->timers().singleShot(10, [&] { fired = true; });
  // The timer is due after 10, and the other window's clock moves well past that, so a shared
  // clock would fire it here.
  b.clock->advance(100);
  EXPECT_FALSE(fired);
  a.clock->advance(100);
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace ui
