// The directory fetcher: pending reads matched to their answers, shared
// and serialised requests, home answers, time limits, session changes and
// the side a recursive read is answered from.
#include "ui/models/file_fetcher.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// What one read ended with: a listing's path, or the error text.
struct FetchResult {
  std::optional<std::string> path;
  std::optional<std::string> error;
  // Stays -1 until a listing arrives, which tells "nothing yet" from a plain listing's id of 0.
  int64_t id = -1;
  std::size_t count = 0;
};

// Drives the fetcher with a fake bridge and a manual clock. Tests start a read through watch or
// remote, feed its answer by hand or move the clock, and then look at the FetchResult.
class FileFetcherTest : public ::testing::Test {
 public:
  // Returns at once with an empty result that the continuation fills in later. Both share
  // ownership, so the continuation can still write to it if the test has let its pointer go.
  std::shared_ptr<FetchResult> watch(bridge::Future<FileDirectory> f) {
    auto r = std::make_shared<FetchResult>();
    f.then([r](bridge::Outcome<FileDirectory> o) {
      if (o) {
        r->path = o.value().path.toStdString();
        r->id = o.value().id;
        r->count = o.value().entries.size();
      } else {
        r->error = o.error().toString().toStdString();
      }
    });
    return r;
  }
  // Records the number of folders and the first one's path. An empty list gives an empty path,
  // which still differs from no path at all, the sign of a read not yet answered.
  std::shared_ptr<FetchResult> watch(bridge::Future<std::vector<FileDirectory>> f) {
    auto r = std::make_shared<FetchResult>();
    f.then([r](bridge::Outcome<std::vector<FileDirectory>> o) {
      if (o) {
        r->count = o.value().size();
        r->path = o.value().empty() ? std::string() : o.value()[0].path.toStdString();
      } else {
        r->error = o.error().toString().toStdString();
      }
    });
    return r;
  }
  std::shared_ptr<FetchResult> remote(const char* path, bool hidden = false) {
    return watch(fetcher.fetchDirectory(QString::fromUtf8(path), false, hidden));
  }
  // Holds exactly one file, so a count of 1 shows that the entries came through with the path.
  static std::string listing(const std::string& path, int64_t id = 0) {
    return Json{{"id", id}, {"path", path}, {"entries", Json::array({Json{{"entry_type", 4}, {"modified_time", 1}, {"name", "f"}, {"size", 2}}})}}
        .dump();
  }
  // Hands over the listing the way an event would, with the side as text, then drains so that
  // waiting coroutines have run before the test looks. An id of 0 makes it a plain listing.
  void answer(const std::string& path, const char* isLocal = "false", int64_t id = 0) {
    fetcher.tryCompleteTask(listing(path, id), std::string(isLocal));
    test::drain();
  }
  std::size_t requests() const { return w.fake->callsOf("session_read_remote_dir").size(); }
  // Moving the clock only fires timers; the drain lets the failures reach their readers.
  void after(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }

  test_support::LogCapture capture;
  // Declared before the fetcher, which takes its context from here. Members are destroyed in
  // reverse order, so the fetcher can still cancel its timers on the window's context.
  test::TestWindow w{bridge::DesktopType::fileTransfer};
  const bridge::SessionId session = bridge::SessionId::createV4();
  FileFetcher fetcher{*w.ctx, [this] { return session; }};
};

TEST_F(FileFetcherTest, OneRequestServesEveryReaderOfTheSameFolderAndChoice) {
  auto a = remote("/srv");
  auto b = remote("/srv");
  test::drain();
  // Two readers but one request: the second joined the first one's task.
  EXPECT_EQ(requests(), 1u);
  answer("/srv");
  EXPECT_EQ(a->path, "/srv");
  EXPECT_EQ(b->path, "/srv");
  EXPECT_EQ(a->count, 1u);
  EXPECT_EQ(fetcher.pendingCount(), 0u);
}

TEST_F(FileFetcherTest, TheOtherHiddenChoiceWaitsForTheFirstReadThenAsksItself) {
  auto plain = remote("/srv", false);
  auto hidden = remote("/srv", true);
  test::drain();
  ASSERT_EQ(requests(), 1u);
  // Completes only the plain read. The hidden reader is merely woken by it and sends a request of
  // its own, hence no path yet but a second call.
  answer("/srv");
  EXPECT_TRUE(plain->path);
  EXPECT_FALSE(hidden->path);
  ASSERT_EQ(requests(), 2u);
  EXPECT_EQ(w.fake->callsOf("session_read_remote_dir")[1]["includeHidden"], true);
  answer("/srv");
  EXPECT_EQ(hidden->path, "/srv");

  // The first read ended by a new connection: the waiting one fails too.
  auto first = remote("/x", false);
  auto second = remote("/x", true);
  test::drain();
  // The waiting reader has sent nothing itself. It fails because the session number changed during
  // its wait, and without that check it would ask for "/x" in the new session.
  fetcher.beginRemoteSession();
  test::drain();
  EXPECT_EQ(first->error, "Remote directory read cancelled because the session changed");
  EXPECT_EQ(second->error, "Remote directory read cancelled because the session changed");
  answer("/x");  // late: ignored
  EXPECT_EQ(fetcher.pendingCount(), 0u);
}

TEST_F(FileFetcherTest, TheHomeRequestIsAnsweredUnderTheRealPathWhenNothingElseWaits) {
  auto home = remote("");
  test::drain();
  // No read is pending under this path, but the only pending one has the empty path, so the answer
  // is taken as home.
  answer("/home/standin");
  EXPECT_EQ(home->path, "/home/standin");

  auto home2 = remote("");
  auto other = remote("/x");
  test::drain();
  answer("/y");  // two pending: neither
  EXPECT_FALSE(home2->path);
  EXPECT_FALSE(other->path);
  answer("/x");
  EXPECT_EQ(other->path, "/x");
  EXPECT_FALSE(home2->path);
  // Once "/x" is answered the home request is alone again, so the guess that was refused for "/y"
  // now applies.
  answer("/home/standin");
  EXPECT_EQ(home2->path, "/home/standin");

  // A local answer of id 0 is no one's.
  auto pending = remote("/z");
  test::drain();
  answer("/z", "true");
  EXPECT_FALSE(pending->path);
}

TEST_F(FileFetcherTest, AJobErrorOfIdZeroFailsOnlyASinglePendingListing) {
  auto a = remote("/a");
  auto b = remote("/b");
  test::drain();
  // With two reads pending the error could belong to either, so neither fails. After "/a" is
  // answered only "/b" is left and takes it.
  EXPECT_FALSE(fetcher.tryCompleteRemoteTaskWithError(QStringLiteral("denied")));
  answer("/a");
  EXPECT_TRUE(fetcher.tryCompleteRemoteTaskWithError(QStringLiteral("denied")));
  test::drain();
  EXPECT_EQ(b->error, "denied");
}

// Checks both sides of each limit: one millisecond before it the read is still open, and at the
// limit it fails with its own text. A plain remote listing gets 30 seconds, the other two kinds 2
// seconds.
TEST_F(FileFetcherTest, EveryReadFailsAtItsLimit) {
  struct LimitCase {
    const char* name;
    // Takes the fixture as an argument, so the table's lambdas need no captures.
    std::function<std::shared_ptr<FetchResult>(FileFetcherTest&)> start;
    int64_t limitMs;
    const char* error;
  };
  const LimitCase cases[] = {
      {"remote listing", [](FileFetcherTest& t) { return t.remote("/slow"); }, 30'000, "Failed to read dir, timeout"},
      {"empty folders",
       [](FileFetcherTest& t) { return t.watch(t.fetcher.readEmptyDirs(QStringLiteral("/slow"), false, false)); },
       2'000, "Failed to read empty dirs, timeout"},
      {"recursive read",
       [](FileFetcherTest& t) {
         return t.watch(t.fetcher.fetchDirectoryRecursiveToRemove(7, QStringLiteral("/slow"), false));
       },
       2'000, "Failed to read dir, timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.start(*this);
    after(c.limitMs - 1);
    EXPECT_FALSE(r->error);
    after(1);
    EXPECT_EQ(r->error, c.error);
    EXPECT_EQ(fetcher.pendingCount(), 0u);
  }
  // No timer may be left running once its read has ended.
  EXPECT_EQ(w.clock->pending(), 0u);
}

// Refusal comes as a failed future and leaves the first read untouched, so the answer sent
// afterwards still completes it.
TEST_F(FileFetcherTest, ASecondSearchOrRecursiveReadOfTheSameKeyIsRefused) {
  auto first = watch(fetcher.readEmptyDirs(QStringLiteral("/e"), false, false));
  auto again = watch(fetcher.readEmptyDirs(QStringLiteral("/e"), false, false));
  auto job = watch(fetcher.fetchDirectoryRecursiveToRemove(3, QStringLiteral("/d"), false));
  auto jobAgain = watch(fetcher.fetchDirectoryRecursiveToRemove(3, QStringLiteral("/d"), false));
  test::drain();
  EXPECT_EQ(again->error, "Failed to registerReadEmptyDirsTask, already have same read job");
  EXPECT_EQ(jobAgain->error, "Failed to registerRemoveTask, already have same ReadRecursive job");
  // The listing is parsed back to JSON first, so that it is nested as an object and not as a
  // string.
  fetcher.tryCompleteEmptyDirsTask(
      Json{{"path", "/e"}, {"empty_dirs", Json::array({Json::parse(listing("/e/x"))})}}.dump(), std::string("false"));
  test::drain();
  EXPECT_EQ(first->count, 1u);
  EXPECT_EQ(first->path, "/e/x");
}

TEST_F(FileFetcherTest, ARecursiveReadIsAnsweredOnlyFromItsOwnSide) {
  auto remoteDelete = watch(fetcher.fetchDirectoryRecursiveToRemove(5, QStringLiteral("/srv/d"), false));
  // The same folder is read both ways at once. The answer with id 5 goes by its number to the
  // recursive read only, and the plain read, matched by path, stays open.
  auto plain = remote("/srv/d");
  test::drain();
  EXPECT_EQ(w.fake->callsOf("session_read_dir_to_remove_recursive")[0]["isRemote"], true);
  answer("/srv/d", "false", 5);
  EXPECT_EQ(remoteDelete->id, 5);
  EXPECT_FALSE(plain->path);

  // A local delete's read: a remote answer under its number completes
  // nothing, and the read ends at its limit.
  auto localDelete = watch(fetcher.fetchDirectoryRecursiveToRemove(6, QStringLiteral("/home/u/d"), true));
  test::drain();
  answer("/home/u/d", "false", 6);
  EXPECT_FALSE(localDelete->path);
  answer("/home/u/d", "yes", 6);  // not "false": the local side
  EXPECT_EQ(localDelete->path, "/home/u/d");

  auto failing = watch(fetcher.fetchDirectoryRecursiveToRemove(8, QStringLiteral("/d"), false));
  // A job error ends the read by number and passes its text on unchanged.
  fetcher.tryCompleteRecursiveTaskWithError(8, QStringLiteral("Unknown error"));
  test::drain();
  EXPECT_EQ(failing->error, "Unknown error");
}

TEST_F(FileFetcherTest, AnAnswerBeforeTheRequestsReplyStillCompletesItsRead) {
  // Holds back the replies to both requests so that the answers arrive first, an order the fetcher
  // must accept because it registers a read before sending.
  w.fake->hold("session_read_remote_empty_dirs_recursive_sync");
  w.fake->hold("session_read_dir_to_remove_recursive");
  auto empty = watch(fetcher.readEmptyDirs(QStringLiteral("/e"), false, false));
  auto recursive = watch(fetcher.fetchDirectoryRecursiveToRemove(4, QStringLiteral("/d"), false));
  fetcher.tryCompleteEmptyDirsTask(Json{{"path", "/e"}, {"empty_dirs", Json::array()}}.dump(), std::string("false"));
  answer("/d", "false", 4);
  // The replies released now find their reads already gone and must not disturb the results.
  w.fake->release("session_read_remote_empty_dirs_recursive_sync");
  w.fake->release("session_read_dir_to_remove_recursive");
  test::drain();
  EXPECT_EQ(empty->count, 0u);
  EXPECT_FALSE(empty->error);
  EXPECT_EQ(recursive->id, 4);

  // A failed request fails its read and leaves nothing behind.
  w.fake->push("session_read_dir_to_remove_recursive", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no session")));
  auto failed = watch(fetcher.fetchDirectoryRecursiveToRemove(9, QStringLiteral("/d"), false));
  test::drain();
  ASSERT_TRUE(failed->error);
  // Looks for the message inside the error, as its text form may hold more than the message.
  EXPECT_NE(failed->error->find("no session"), std::string::npos);
  EXPECT_EQ(fetcher.pendingCount(), 0u);
}

// Five bad answers give four log lines: broken JSON, a null size, a missing "empty_dirs" and a
// folder that is a number. The absent value returns before any parsing and is not logged. Both
// reads stay pending, since a bad answer can't be tied to either.
TEST_F(FileFetcherTest, BadAnswersAreLoggedAndChangeNothing) {
  auto pending = remote("/srv");
  auto empty = watch(fetcher.readEmptyDirs(QStringLiteral("/srv"), false, false));
  test::drain();
  fetcher.tryCompleteTask(std::string("{"), std::string("false"));
  fetcher.tryCompleteTask(std::string(R"({"id":0,"path":"/srv","entries":[{"entry_type":4,"modified_time":1,"name":"a","size":null}]})"),
                          std::string("false"));
  fetcher.tryCompleteTask(std::nullopt, std::string("false"));
  fetcher.tryCompleteEmptyDirsTask(std::string(R"({"path":"/srv"})"), std::string("false"));
  fetcher.tryCompleteEmptyDirsTask(std::string(R"({"path":"/srv","empty_dirs":[5]})"), std::string("false"));
  test::drain();
  EXPECT_EQ(capture.count_containing("tryCompleteJob err: "), 4u);
  EXPECT_FALSE(pending->path);
  EXPECT_FALSE(empty->error);
  EXPECT_EQ(fetcher.pendingCount(), 2u);
  // Sends answers nobody asked for: even turns are plain listings of unknown paths, odd turns
  // carry unused job numbers from 101 to 1099. The home guess does not apply either, because the
  // one pending listing has a path.
  for (int i = 0; i < 1000; ++i) answer("/nobody/" + std::to_string(i), "false", i % 2 == 0 ? 0 : 100 + i);
  EXPECT_EQ(fetcher.pendingCount(), 2u);
}

TEST_F(FileFetcherTest, LocalReadsParseTheCoresText) {
  // Queued results are handed out in call order, so the good listing goes to the first read and
  // "[]" to the second. That text is valid JSON but not an object, so the second read fails.
  w.fake->push("session_read_local_dir_sync", FakeJson(listing("/home/u")));
  w.fake->push("session_read_local_dir_sync", FakeJson("[]"));
  w.fake->push("session_read_local_empty_dirs_recursive_sync",
               FakeJson("[" + listing("/home/u/a") + "," + listing("/home/u/b") + "]"));
  auto ok = watch(fetcher.fetchDirectory(QStringLiteral("/home/u"), true, true));
  // Same folder, other hidden-items choice: local reads do not wait for each other, and each makes
  // its own call.
  auto bad = watch(fetcher.fetchDirectory(QStringLiteral("/home/u"), true, false));
  auto empty = watch(fetcher.readEmptyDirs(QStringLiteral("/home/u"), true, false));
  test::drain();
  EXPECT_EQ(ok->path, "/home/u");
  EXPECT_EQ(w.fake->callsOf("session_read_local_dir_sync")[0]["showHidden"], true);
  EXPECT_TRUE(bad->error);
  EXPECT_EQ(empty->count, 2u);
}

}  // namespace
}  // namespace ui
