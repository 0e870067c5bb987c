/*
 * Checks the shared helpers against a test window whose bridge, clock, clipboard and toasts are
 * fakes. Handlers give a standing answer to a bridge call, while pushed answers are queued just
 * before the call that uses them. Time moves only when a test advances the clock, and queued tasks
 * run when it turns or drains the loop, which lets the tests pin down exact run counts and order.
 */
#include "ui/models/common_functions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The fake translation puts "T:" before its key, so expected texts show which part was translated
// and which was added afterwards.
struct CommonFunctionsTest : ::testing::Test {
  test::TestWindow w;
  CommonFunctionsTest() {
    w.fake->setHandler("translate", [](const FakeJson& args) -> bridge::FakeAnswer {
      return FakeJson("T:" + args["name"].get<std::string>());
    });
  }
};

TEST_F(CommonFunctionsTest, ConnectionText) {
  // "Relay" is displayed as TCP, and the bracketed type stays outside the translated text. An
  // empty type adds no brackets.
  EXPECT_EQ(getConnectionText(*w.ctx, true, true, QStringLiteral("Relay")),
            QStringLiteral("T:Direct and encrypted connection (TCP)"));
  EXPECT_EQ(getConnectionText(*w.ctx, true, false, QString()),
            QStringLiteral("T:Relayed and encrypted connection"));
  EXPECT_EQ(getConnectionText(*w.ctx, false, true, QStringLiteral("UDP")),
            QStringLiteral("T:Direct and unencrypted connection (UDP)"));
  EXPECT_EQ(getConnectionText(*w.ctx, false, false, QString()),
            QStringLiteral("T:Relayed and unencrypted connection"));
}

TEST_F(CommonFunctionsTest, MatchPeerSearchesNotesOnlyOnBookAndGroupTabs) {
  Peer peer;
  peer.id = QStringLiteral("123456");
  peer.hostname = QStringLiteral("Host");
  peer.username = QStringLiteral("User");
  peer.alias = QStringLiteral("Alias");
  peer.note = QStringLiteral("Office Mac");
  // Returning out right after then() works because matchPeer hands back a completed future, whose
  // callback runs at once. The searches are lower case, as the matcher requires.
  const auto matches = [&](const char* search, PeerTabIndex tab) {
    bool out = false;
    matchPeer(QString::fromLatin1(search), peer, tab).then([&](bridge::Outcome<bool> r) { out = r.value(); });
    return out;
  };
  EXPECT_TRUE(matches("", PeerTabIndex::recent));
  EXPECT_TRUE(matches("345", PeerTabIndex::recent));
  EXPECT_TRUE(matches("host", PeerTabIndex::fav));
  EXPECT_TRUE(matches("alias", PeerTabIndex::lan));
  EXPECT_FALSE(matches("office", PeerTabIndex::recent));
  EXPECT_FALSE(matches("office", PeerTabIndex::lan));
  EXPECT_TRUE(matches("office", PeerTabIndex::ab));
  EXPECT_TRUE(matches("office", PeerTabIndex::group));
  EXPECT_FALSE(matches("nothing", PeerTabIndex::group));
}

TEST_F(CommonFunctionsTest, PrinterNamesLeaveOutTheProductsOwnAndRefuseNonLists) {
  w.fake->setHandler("main_get_app_name_sync",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
  // A list holding just the application's own printer comes out empty, not as an error.
  w.fake->push("main_get_printer_names", FakeJson(R"(["Tessaly Printer"])"));
  EXPECT_TRUE(getPrinterNames(*w.ctx).isEmpty());
  w.fake->push("main_get_printer_names", FakeJson(R"(["Laser","Tessaly Printer","Ink"])"));
  EXPECT_EQ(getPrinterNames(*w.ctx), (QStringList{QStringLiteral("Laser"), QStringLiteral("Ink")}));
  w.fake->push("main_get_printer_names", FakeJson(""));
  EXPECT_TRUE(getPrinterNames(*w.ctx).isEmpty());
  // Capturing starts after the empty answer, so the count of two below belongs to the two
  // malformed ones: an object and a text that is not JSON.
  test_support::LogCapture capture;
  for (const char* bad : {R"({"a":1})", "not json"}) {
    w.fake->push("main_get_printer_names", FakeJson(bad));
    EXPECT_TRUE(getPrinterNames(*w.ctx).isEmpty());
  }
  EXPECT_EQ(capture.count_containing("failed to parse printer names, err: "), 2u);
  EXPECT_EQ(w.fake->countOf("main_get_app_name_sync"), 1u);  // cached
}

TEST_F(CommonFunctionsTest, CopyFingerprintToasts) {
  onCopyFingerprint(*w.ctx, QStringLiteral("ab:cd"));
  onCopyFingerprint(*w.ctx, QString());
  // The empty fingerprint must leave the clipboard alone, so there is one write for two calls.
  EXPECT_EQ(w.clipboard->writes, QStringList{QStringLiteral("ab:cd")});
  EXPECT_EQ(w.toasts->toasts,
            (QStringList{QStringLiteral("ab:cd\nT:Copied"), QStringLiteral("T:no fingerprints")}));
}

TEST_F(CommonFunctionsTest, PeriodicImmediateRunsOnTheNextTurnThenPerPeriod) {
  int runs = 0;
  auto callback = [&] {
    ++runs;
    return bridge::Future<void>::ready({});
  };
  TimerId t = periodicImmediate(*w.ctx, 1000, callback);
  // Nothing may run inside the call itself; the first run needs a turn of the loop.
  EXPECT_EQ(runs, 0);
  test::turn();
  EXPECT_EQ(runs, 1);
  // Two periods of 1000 ms add two runs to the first one, which makes three.
  w.clock->advance(2000);
  test::drain();
  EXPECT_EQ(runs, 3);
  w.ctx->timers().cancel(t);
  w.clock->advance(5000);
  test::drain();
  EXPECT_EQ(runs, 3);

  // Cancelled before the loop turns: the first run still happens.
  int early = 0;
  TimerId t2 = periodicImmediate(*w.ctx, 1000, [&] {
    ++early;
    return bridge::Future<void>::ready({});
  });
  w.ctx->timers().cancel(t2);
  test::drain();
  w.clock->advance(5000);
  // The single run is the deferred one; the cancelled timer adds none in the five periods that
  // follow.
  EXPECT_EQ(early, 1);
}

TEST_F(CommonFunctionsTest, SuperUserCheckShowsTheMainWindowAgainThenAnswers) {
  std::vector<std::string> order;
  w.ctx->showMainWindow = [&] {
    order.push_back("show");
    return bridge::Future<void>::ready({});
  };
  w.fake->push("main_check_super_user_permission", FakeJson(true));
  // Starts without a value, so a check that never answers cannot pass for one that answered false.
  std::optional<bool> answer;
  callMainCheckSuperUserPermission(*w.ctx).then([&](bridge::Outcome<bool> r) {
    order.push_back("answer");
    answer = r.value();
  });
  test::drain();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(order, (std::vector<std::string>{"show", "answer"}));
}

}  // namespace
}  // namespace ui
