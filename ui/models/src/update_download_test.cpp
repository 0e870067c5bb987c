// The update download's model on the fake bridge and virtual time.
#include "ui/models/update_download.hpp"

#include <gtest/gtest.h>

#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Covers the two pure functions, which need neither a window nor a bridge.
TEST(UpdateDownloadRulesTest, UrlAndPollAnswers) {
  // The "tags" segment is there to pin down that every occurrence is replaced.
  EXPECT_EQ(updateDownloadUrl(QStringLiteral("https://h/tags/releases/tag/1.2")),
            QStringLiteral("https://h/downloads/releases/download/1.2"));
  struct PollCase {
    const char* answer;
    std::optional<int64_t> total;
    std::optional<int64_t> downloaded;
    const char* error;
    bool unreadable;
  };
  // The rows separate three outcomes: usable sizes, an error text, and an unreadable answer. A
  // missing or oversized total alone does not make an answer unreadable, whereas a downloaded_size
  // given as a string does.
  const PollCase cases[] = {
      {R"({"total_size":10,"downloaded_size":4,"error":null})", 10, 4, "", false},
      {R"({"downloaded_size":4})", {}, 4, "", false},
      {R"({"total_size":null,"downloaded_size":0,"error":"disk full"})", {}, 0, "disk full", false},
      {"error:Downloader not found", {}, {}, "Downloader not found", false},
      {"not json", {}, {}, "", true},
      {"[1,2]", {}, {}, "", true},
      {R"({"total_size":"10","downloaded_size":"4"})", {}, {}, "", true},
      {R"({"total_size":1e300,"downloaded_size":1})", {}, 1, "", false},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.answer);
    const DownloadPoll p = parseDownloadPoll(QString::fromUtf8(c.answer));
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.downloaded, c.downloaded);
    EXPECT_EQ(p.error, QString::fromUtf8(c.error));
    EXPECT_EQ(!p.unreadable.isEmpty(), c.unreadable);
  }
}

// Builds a started model on a fake window. The hooks write into the fixture's own members, so the
// tests read results from errors, extractErrors and ready.
class UpdateProgressTest : public ::testing::Test {
 protected:
  UpdateProgressTest() {
    model = std::make_unique<UpdateProgressModel>(
        *w.ctx, QStringLiteral("https://h/download/1.2/x.dmg"), id, hook,
        UpdateProgressModel::Hooks{[this](const QString& e, bool extracting) {
                                     errors << e;
                                     extractErrors += extracting ? 1 : 0;
                                   },
                                   [this] { ++ready; }});
    model->start();
  }
  // Queues poll answers, in order.
  void answers(std::initializer_list<const char*> list) {
    for (const char* a : list) w.fake->push("main_get_common_sync", FakeJson(a));
  }

  test::TestWindow w;
  std::shared_ptr<QString> id = std::make_shared<QString>();
  // Begins as an empty function; start() replaces its content through the shared pointer.
  std::shared_ptr<std::function<void()>> hook = std::make_shared<std::function<void()>>([] {});
  std::unique_ptr<UpdateProgressModel> model;
  QStringList errors;
  int extractErrors = 0;
  int ready = 0;
};

// The full good path: request, id, three polls, removal of the downloader, unpacking, and the call
// to update.
TEST_F(UpdateProgressTest, PollsUntilCompleteThenUnpacksAndAsksToUpdate) {
  // Lets the bridge call queued by start() reach the fake before its calls are read.
  test::drain();
  EXPECT_EQ(w.fake->callsOf("main_set_common")[0], (FakeJson{{"key", "download-new-version"}, {"value", "https://h/download/1.2/x.dmg"}}));
  model->onDownloadEvent(FakeJson{{"id", "d1"}});
  EXPECT_EQ(*id, QStringLiteral("d1"));
  // The first answer has no total, so progress stays at 0.0; the second gives 40 / 100 = 0.4, and
  // the third completes the download.
  answers({R"({"downloaded_size":0})", R"({"total_size":100,"downloaded_size":40})",
           R"({"total_size":100,"downloaded_size":100})"});
  // One step of 300 ms fires one poll, which takes one queued answer.
  w.clock->advance(300);
  EXPECT_EQ(model->fraction(), 0.0);
  w.clock->advance(300);
  EXPECT_EQ(model->fraction(), 0.4);
  w.clock->advance(300);
  EXPECT_TRUE(isExtracting(*w.ctx).get());
  EXPECT_EQ(model->fraction(), std::nullopt);
  // No timer is left, so polling stopped on completion and not later when unpacking ends.
  EXPECT_EQ(w.clock->pending(), 0u);
  test::drain();
  const auto sets = w.fake->callsOf("main_set_common");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[1], (FakeJson{{"key", "remove-downloader"}, {"value", "d1"}}));
  EXPECT_EQ(sets[2], (FakeJson{{"key", "extract-update-dmg"}, {"value", "https://h/download/1.2/x.dmg"}}));
  // An empty err text means that unpacking succeeded.
  model->onExtractEvent(FakeJson{{"err", ""}});
  EXPECT_FALSE(isExtracting(*w.ctx).get());
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(UpdateProgressTest, TheFourthUnreadableAnswerFailsAndZeroTotalFails) {
  model->onDownloadEvent(FakeJson{{"id", "d1"}});
  // The readable answer in second place shows that the count is not reset: after four polls there
  // are three bad answers, and the fifth poll brings the fourth.
  answers({"bad", R"({"downloaded_size":1})", "bad", "bad", "bad"});
  w.clock->advance(1200);
  EXPECT_TRUE(errors.isEmpty());
  w.clock->advance(300);
  EXPECT_EQ(errors, QStringList{QStringLiteral("not JSON")});
  EXPECT_EQ(w.clock->pending(), 0u);

  errors.clear();
  // The same model takes a new id after a failure and polls again.
  model->onDownloadEvent(FakeJson{{"id", "d2"}});
  answers({R"({"total_size":0,"downloaded_size":0})"});
  w.fake->clearCalls();
  w.clock->advance(300);
  EXPECT_EQ(errors, QStringList{QStringLiteral("The download file size is 0.")});
  test::drain();
  // The downloader is still removed, but no unpacking request follows.
  EXPECT_EQ(w.fake->callsOf("main_set_common"), (std::vector<FakeJson>{{{"key", "remove-downloader"}, {"value", "d2"}}}));
}

TEST_F(UpdateProgressTest, EventErrorsAndUnpackingErrorsFailAndHandlersGoWithTheModel) {
  model->onDownloadEvent(FakeJson{{"error", "no space"}});
  // An event with neither id nor error fails with its whole JSON as the text.
  model->onDownloadEvent(FakeJson{{"other", 1}});
  model->onExtractEvent(FakeJson{{"err", "bad image"}});
  EXPECT_EQ(errors, (QStringList{QStringLiteral("no space"), QStringLiteral("{\"other\":1}"), QStringLiteral("bad image")}));
  // Of the three failures, only the one from the extract event is flagged as extracting.
  EXPECT_EQ(extractErrors, 1);
  model.reset();
  // Starts as true so that the check passes only if the callback really ran and reported no
  // handler.
  bool handled = true;
  w.ctx->platformFFI().tryHandle(FakeJson{{"name", "download-new-version"}, {"id", "x"}}).then(
      [&](bridge::Outcome<bool> r) { handled = r && r.value(); });
  test::drain();
  EXPECT_FALSE(handled);
}

TEST(UpdateCancelTest, PollsAtMostTenTimesStoppingAtDownloaderNotFound) {
  // With 3 the downloader is gone at the third poll. With 0 the condition is not met, because
  // polls is at least 1 by then, so the loop runs to its limit.
  for (int goneAt : {3, 0}) {
    SCOPED_TRACE(goneAt);
    test::TestWindow w;
    int polls = 0;
    w.fake->setHandler("main_get_common", [&](const FakeJson&) -> bridge::FakeAnswer {
      ++polls;
      return FakeJson(polls == goneAt ? "error:Downloader not found" : "{}");
    });
    bool done = false;
    cancelUpdateDownload(*w.ctx, QStringLiteral("d1"), [&] { done = true; });
    // Forty steps of 100 ms give 4000 ms, enough for ten waits of 300 ms. Draining before each
    // step lets the coroutine arm its next timer first.
    for (int i = 0; i < 40 && !done; ++i) {
      test::drain();
      w.clock->advance(100);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(polls, goneAt == 0 ? 10 : goneAt);
    EXPECT_EQ(w.fake->callsOf("main_set_common")[0], (FakeJson{{"key", "cancel-downloader"}, {"value", "d1"}}));
  }
}

}  // namespace
}  // namespace ui
