#include "ui/models/file_job_controller.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/session_messages.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

class FileJobRecordingViews final : public SessionMessageViews {
 public:
  void msgBox(OverlayDialogManager&, const SessionMsgBoxRequest& r) override { boxes.push_back(r); }
  void choiceDialog(OverlayDialogManager&, const SessionChoiceDialog&) override {}
  QString showLoading(OverlayDialogManager&, const QString&, std::function<void()>) override { return {}; }
  std::vector<SessionMsgBoxRequest> boxes;
};

class FileJobsTest : public ::testing::Test {
 protected:
  FileJobsTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // The core numbers jobs from 100 unless a test scripts otherwise.
    w.fake->setHandler("main_get_common_sync",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(std::to_string(nextCoreId++)); });
    w.ctx->registry().put<SessionMessageViews>(QString(), views);
  }

  Entry entry(const char* path, int64_t size = 0) {
    Entry e;
    e.path = QString::fromUtf8(path);
    e.size = size;
    return e;
  }
  const JobProgress& row(std::size_t i) { return jobs.jobTable.rows().at(i); }
  std::vector<int64_t> cancelled() const {
    std::vector<int64_t> out;
    for (const auto& c : w.fake->callsOf("session_cancel_job")) out.push_back(c["actId"].get<int64_t>());
    return out;
  }

  test::TestWindow w;
  int nextCoreId = 100;
  std::shared_ptr<FileJobRecordingViews> views = std::make_shared<FileJobRecordingViews>();
  OverlayDialogManager manager{*w.ctx};
  bool hasManager = true;
  const bridge::SessionId session = bridge::SessionId::createV4();
  JobController jobs{*w.ctx, [this] { return session; },
                     [this]() -> OverlayDialogManager* { return hasManager ? &manager : nullptr; }};
  test_support::LogCapture capture;
};

TEST_F(FileJobsTest, JobNumbersComeFromTheCoreElseFromTheWindowsCounter) {
  EXPECT_EQ(JobID::next(*w.ctx), 100);
  w.fake->setHandler("main_get_common_sync", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("n/a"); });
  EXPECT_EQ(JobID::next(*w.ctx), 1);
  EXPECT_EQ(JobID::next(*w.ctx), 2);
  w.fake->push("main_get_common_sync", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("down")));
  EXPECT_EQ(JobID::next(*w.ctx), 3);
  w.fake->push("main_get_common_sync", FakeJson("99999999999"));  // beyond a job number
  EXPECT_EQ(JobID::next(*w.ctx), 4);
  EXPECT_EQ(capture.count_containing("Failed to get transfer job id: "), 4u);

  // Another window counts on its own.
  test::TestWindow other;
  EXPECT_EQ(JobID::next(*other.ctx), 1);
}

TEST_F(FileJobsTest, RowsStartAsTheirKindSaysAndTellTheRowThatChanged) {
  std::vector<std::optional<std::size_t>> told;
  auto sub = jobs.jobTable.listen([&] { told.push_back(jobs.jobTable.changedRow()); });
  const int32_t a = jobs.addTransferJob(entry("/h/a", 10), true);
  const int32_t b = jobs.addDeleteFileJob(entry("/h/b", 20), false);
  const int32_t c = jobs.addDeleteDirJob(entry("/h/c"), true, 4);
  EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{100, 101, 102}));
  EXPECT_EQ(row(0).state, JobState::inProgress);
  EXPECT_EQ(row(0).type, JobType::transfer);
  EXPECT_EQ(row(0).totalSize, 10);
  EXPECT_TRUE(row(0).isRemote);
  EXPECT_EQ(row(1).state, JobState::none);
  EXPECT_EQ(row(2).entryCount, 4);
  EXPECT_EQ(row(2).path, QStringLiteral("/h/c"));
  EXPECT_EQ(told, (std::vector<std::optional<std::size_t>>{0, 1, 2}));
  EXPECT_EQ(jobs.getJob(101), 1);
  jobs.jobTable.removeAt(0);
  EXPECT_EQ(jobs.getJob(101), 0);
  EXPECT_EQ(jobs.getJob(100), -1);
  EXPECT_EQ(toString(JobState::inProgress), QStringLiteral("JobState.inProgress"));
  EXPECT_EQ(toString(JobType::deleteDir), QStringLiteral("JobType.deleteDir"));
}

TEST_F(FileJobsTest, StatusTextsOfEachKindAndState) {
  struct StatusCase {
    const char* name;
    JobProgress row;
    const char* status;
    const char* percent;
  };
  auto make = [](JobType type, JobState state, bool updated, int64_t fileNum, int64_t count, int64_t finished,
                 int64_t total, const char* err = "") {
    JobProgress r;
    r.type = type;
    r.state = state;
    r.updated = updated;
    r.fileNum = fileNum;
    r.entryCount = count;
    r.finishedSize = finished;
    r.totalSize = total;
    r.err = QString::fromUtf8(err);
    return r;
  };
  constexpr int64_t kMb = 1024 * 1024;
  const StatusCase cases[] = {
      {"running", make(JobType::transfer, JobState::inProgress, true, 1, 5, 3 * kMb / 2, 3 * kMb),
       "2/5 files, 1.50 MB / 3.00 MB", "50%"},
      {"finished", make(JobType::transfer, JobState::done, true, 4, 5, 0, 3 * kMb), "Finished, 5/5 files, 3.00 MB",
       "100%"},
      {"paused", make(JobType::transfer, JobState::paused, true, 1, 5, 0, 3 * kMb), "2/5 files, 3.00 MB", "0%"},
      {"not yet counted", make(JobType::transfer, JobState::inProgress, false, 0, 0, 0, 0), "0/0 files", "0%"},
      {"skipped", make(JobType::transfer, JobState::done, true, 0, 1, 0, 2048, "skipped"), "Skipped, 1/1 files, 2.00 KB",
       "100%"},
      {"cancelled transfer", make(JobType::transfer, JobState::done, true, 0, 2, 0, 0, "cancel"), "Cancel, 2/2 files",
       "0%"},
      {"failed folder delete", make(JobType::deleteDir, JobState::error, true, 3, 9, 0, 12 * 1024),
       "Error 4/9 files, 12.00 KB", "0%"},
      {"waiting folder delete", make(JobType::deleteDir, JobState::none, false, 0, 9, 0, 0), "0/9 files", "0%"},
      {"cancelled folder delete", make(JobType::deleteDir, JobState::done, true, 9, 9, 0, 0, "cancel"),
       "Cancel 9/9 files", "0%"},
      {"declined file delete", make(JobType::deleteFile, JobState::error, true, 0, 0, 0, 5, "cancel"), "Cancel",
       "0%"},
      {"file delete done", make(JobType::deleteFile, JobState::done, true, 0, 0, 0, 5), "Finished", "100%"},
      {"more than all", make(JobType::transfer, JobState::inProgress, true, 0, 1, 150, 100),
       "1/1 files, 150.00 B / 100.00 B", "150%"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.row.getStatus(*w.ctx), QString::fromUtf8(c.status));
    EXPECT_EQ(c.row.percentText(), QString::fromUtf8(c.percent));
  }
}

TEST_F(FileJobsTest, ProgressUpdatesInOrderAndStopsAtTheFirstBadMember) {
  jobs.addTransferJob(entry("/h/a", 100), false);
  int told = 0;
  auto sub = jobs.jobTable.listen([&] { ++told; });
  jobs.tryUpdateJobProgress({{"id", "100"}, {"file_num", "2"}, {"speed", "12.5"}, {"finished_size", "40"}});
  EXPECT_EQ(row(0).fileNum, 2);
  EXPECT_DOUBLE_EQ(row(0).speed, 12.5);
  EXPECT_EQ(row(0).finishedSize, 40);
  EXPECT_TRUE(row(0).updated);
  EXPECT_EQ(told, 1);

  jobs.tryUpdateJobProgress({{"id", "100"}, {"file_num", "3"}, {"speed", "fast"}, {"finished_size", "50"}});
  EXPECT_EQ(row(0).fileNum, 3);  // applied before the bad member
  EXPECT_EQ(row(0).finishedSize, 40);
  jobs.tryUpdateJobProgress({{"id", 100}, {"file_num", "4"}});
  jobs.tryUpdateJobProgress({{"id", "555"}, {"file_num", "4"}, {"speed", "1"}, {"finished_size", "1"}});
  EXPECT_EQ(told, 1);
  EXPECT_EQ(capture.count_containing("Failed to tryUpdateJobProgress, evt: "), 2u);
}

TEST_F(FileJobsTest, JobDoneOfEachKind) {
  const int32_t transfer = jobs.addTransferJob(entry("/h/a"), false);
  const int32_t dir = jobs.addDeleteDirJob(entry("/h/d"), false, 3);
  const int32_t file = jobs.addDeleteFileJob(entry("/h/f"), false);
  auto done = [&](const Json& evt) {
    auto f = jobs.jobDone(evt);
    EXPECT_TRUE(f.isReady());
    std::optional<bool> out;
    f.then([&](bridge::Outcome<bool> r) { out = r.value(); });
    return out.value_or(false);
  };
  EXPECT_TRUE(done({{"id", std::to_string(transfer)}, {"file_num", "4"}, {"speed", "2.5"}}));
  EXPECT_EQ(row(0).state, JobState::done);
  EXPECT_EQ(row(0).fileNum, 4);
  EXPECT_DOUBLE_EQ(row(0).speed, 2.5);

  // A folder delete is finished by the report of its last file only.
  EXPECT_FALSE(done({{"id", std::to_string(dir)}, {"file_num", "1"}}));
  EXPECT_EQ(row(1).fileNum, 1);
  int told = 0;
  auto sub = jobs.jobTable.listen([&] { ++told; });
  EXPECT_TRUE(done({{"id", std::to_string(dir)}, {"file_num", "0"}}));  // an old report
  EXPECT_EQ(told, 0);
  EXPECT_EQ(row(1).fileNum, 1);
  EXPECT_EQ(row(1).state, JobState::none);
  EXPECT_TRUE(done({{"id", std::to_string(dir)}, {"file_num", "2"}}));
  EXPECT_EQ(row(1).state, JobState::done);

  EXPECT_TRUE(done({{"id", std::to_string(file)}}));
  EXPECT_EQ(row(2).state, JobState::done);
  EXPECT_TRUE(done({{"id", "777"}}));  // no row: both sides are read again
  EXPECT_TRUE(done({{"id", 101}}));    // not text: no job
  EXPECT_EQ(row(1).state, JobState::done);
}

TEST_F(FileJobsTest, JobErrorMarksTheRowUnlessTheUserCancelledIt) {
  const int32_t a = jobs.addTransferJob(entry("/h/a", 50), false);
  const int32_t b = jobs.addTransferJob(entry("/h/b", 70), false);
  jobs.registerTransferConflictBatch({a, b});
  jobs.jobError({{"id", a}, {"err", "disk full"}, {"file_num", "3"}});
  EXPECT_EQ(row(0).state, JobState::error);
  EXPECT_EQ(row(0).err, QStringLiteral("disk full"));
  EXPECT_EQ(row(0).fileNum, 3);
  EXPECT_FALSE(jobs.hasTransferConflictJob(a));
  jobs.jobError({{"id", std::to_string(b)}, {"err", "skipped"}});
  EXPECT_EQ(row(1).state, JobState::done);
  EXPECT_EQ(row(1).finishedSize, 70);

  jobs.updateJobStatus(a, std::nullopt, JobState::done);
  jobs.jobError({{"id", a}, {"err", "one-way-file-transfer-tip"}});
  EXPECT_EQ(row(0).err, QStringLiteral("cancel"));
  w.clock->advance(10'000);
  jobs.jobError({{"id", a}, {"err", "one-way-file-transfer-tip"}});
  EXPECT_TRUE(views->boxes.empty());

  jobs.jobError({{"id", "x1"}, {"err", "e"}});
  jobs.jobError({{"err", "e"}});
  EXPECT_EQ(capture.count_containing("Ignore job error with invalid id: "), 2u);
}

TEST_F(FileJobsTest, OneWayTipShowsAtMostOneBoxEveryThreeSeconds) {
  const Json tip = {{"id", "9"}, {"err", "one-way-file-transfer-tip"}};
  jobs.jobError(tip);  // just created
  EXPECT_TRUE(views->boxes.empty());
  w.clock->advance(3001);
  jobs.jobError(tip);
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_EQ(views->boxes[0].type, QStringLiteral("custom-nocancel"));
  EXPECT_EQ(views->boxes[0].title, QStringLiteral("Error"));
  EXPECT_EQ(views->boxes[0].text, QStringLiteral("one-way-file-transfer-tip"));
  EXPECT_EQ(views->boxes[0].sessionId, session);
  w.clock->advance(1000);
  jobs.jobError(tip);
  EXPECT_EQ(views->boxes.size(), 1u);
  w.clock->advance(2100);
  jobs.jobError(tip);
  EXPECT_EQ(views->boxes.size(), 2u);
  hasManager = false;
  w.clock->advance(5000);
  jobs.jobError(tip);
  EXPECT_EQ(views->boxes.size(), 2u);
  hasManager = true;
  jobs.jobError(tip);  // the time was not taken without a manager
  EXPECT_EQ(views->boxes.size(), 3u);
  EXPECT_EQ(capture.count_containing("jobError "), 6u);
}

TEST_F(FileJobsTest, BatchesCancelTogetherAndForgetTheirDecisionWithTheirLastJob) {
  jobs.registerTransferConflictBatch({});
  EXPECT_EQ(jobs.nextConflictBatchId(), 1);
  const int32_t a = jobs.addTransferJob(entry("/a"), false);
  const int32_t b = jobs.addTransferJob(entry("/b"), false);
  jobs.registerTransferConflictBatch({a, b});
  const int32_t c = jobs.addTransferJob(entry("/c"), false);
  jobs.registerTransferConflictBatch({c});
  EXPECT_EQ(jobs.transferConflictBatchId(a), 1);
  EXPECT_EQ(jobs.transferConflictBatchId(c), 2);

  jobs.rememberTransferConflictBatch(a, true);
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(1), true);
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(2), std::nullopt);
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(std::nullopt), std::nullopt);
  static_cast<void>(jobs.jobDone({{"id", std::to_string(a)}}));
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(1), true);  // b is left
  static_cast<void>(jobs.jobDone({{"id", std::to_string(b)}}));
  EXPECT_EQ(jobs.transferConflictRememberOverrideConfirm(1), std::nullopt);

  // A cancel of the second send's batch touches only its rows.
  const int32_t d = jobs.addTransferJob(entry("/d"), false);
  const int32_t e = jobs.addTransferJob(entry("/e"), false);
  jobs.registerTransferConflictBatch({d, e});
  int told = 0;
  auto sub = jobs.jobTable.listen([&] { ++told; });
  w.fake->push("session_cancel_job", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("gone")));
  bool finished = false;
  jobs.cancelTransferConflictBatch(d).then([&](bridge::Outcome<void> r) { finished = r.ok(); });
  EXPECT_EQ(told, 1);
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(row(i).state, JobState::done);
    EXPECT_EQ(row(i).err, QStringLiteral("cancel"));
  }
  EXPECT_EQ(row(2).state, JobState::inProgress);
  EXPECT_TRUE(row(0).err.isEmpty());
  test::drain();
  EXPECT_TRUE(finished);
  EXPECT_EQ(cancelled(), (std::vector<int64_t>{d, e}));
  EXPECT_EQ(capture.count_containing("Failed to cancel transfer job " + std::to_string(d) + " in conflict batch: "), 1u);
  EXPECT_FALSE(jobs.hasTransferConflictJob(e));

  // A job without a batch is cancelled alone.
  w.fake->clearCalls();
  static_cast<void>(jobs.cancelTransferConflictBatch(c));
  test::drain();
  EXPECT_EQ(cancelled(), (std::vector<int64_t>{c}));
}

TEST_F(FileJobsTest, FolderFileCountsTakeOnlyARealTotal) {
  const int32_t id = jobs.addTransferJob(entry("/a"), true);
  auto info = [&](const char* total) {
    return Json{{"info", "{\"id\":" + std::to_string(id) + ",\"num_entries\":3,\"total_size\":" + total + "}"}};
  };
  jobs.updateFolderFiles(info("1024"));
  EXPECT_EQ(row(0).totalSize, 0);
  jobs.updateFolderFiles(info("1e30"));
  EXPECT_EQ(row(0).totalSize, 0);
  jobs.updateFolderFiles(Json{{"info", "{not json"}});
  jobs.updateFolderFiles(Json{{"info", 5}});
  EXPECT_EQ(row(0).entryCount, 0);
  jobs.updateFolderFiles(info("1024.0"));
  EXPECT_EQ(row(0).totalSize, 1024);
  EXPECT_EQ(row(0).entryCount, 3);
  EXPECT_EQ(capture.count_containing("update folder files: "), 1u);
}

TEST_F(FileJobsTest, StoredJobsComeBackPausedOrResumeUnderTheirNumber) {
  auto stored = [](Json value) { return Json{{"value", value.dump()}}; };
  Json base = {{"remote", "/r/x"}, {"to", "/l/x"}, {"show_hidden", true}, {"file_num", 2}, {"is_remote", true}};

  Json autoStart = base;
  autoStart["auto_start"] = true;
  autoStart["id"] = 42;
  static_cast<void>(jobs.loadLastJob(stored(autoStart)));
  test::drain();
  EXPECT_EQ(jobs.jobTable.size(), 0u);
  EXPECT_TRUE(jobs.hasTransferConflictJob(42));
  auto added = w.fake->callsOf("session_add_job");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["actId"], 42);
  EXPECT_EQ(added[0]["path"], "/r/x");
  EXPECT_EQ(added[0]["to"], "/l/x");
  EXPECT_EQ(added[0]["fileNum"], 2);
  EXPECT_EQ(w.fake->callsOf("session_resume_job").size(), 1u);

  Json noId = base;
  noId["auto_start"] = true;
  noId["is_remote"] = false;
  static_cast<void>(jobs.loadLastJob(stored(noId)));
  test::drain();
  ASSERT_EQ(jobs.jobTable.size(), 1u);
  EXPECT_EQ(row(0).state, JobState::paused);
  EXPECT_EQ(row(0).id, 100);
  EXPECT_EQ(row(0).path, QStringLiteral("/l/x"));  // an upload starts from the local side
  EXPECT_EQ(row(0).fileNum, 2);
  EXPECT_EQ(w.fake->callsOf("session_add_job").size(), 2u);
  EXPECT_EQ(w.fake->callsOf("session_resume_job").size(), 1u);

  auto with = [&](const char* key, Json value) {
    Json j = base;
    j[key] = std::move(value);
    return j;
  };
  for (const Json& bad : {with("file_num", "2"), with("show_hidden", nullptr), Json::object()}) {
    static_cast<void>(jobs.loadLastJob(stored(bad)));
  }
  static_cast<void>(jobs.loadLastJob(Json{{"value", "[1"}}));
  test::drain();
  EXPECT_EQ(jobs.jobTable.size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_add_job").size(), 2u);
  EXPECT_EQ(capture.count_containing("load last job rejected: "), 4u);
}

TEST_F(FileJobsTest, ResumeAndStatusChangesOfTheJobList) {
  const int32_t id = jobs.addDeleteDirJob(entry("/d"), true, 5);
  jobs.resumeJob(9);
  EXPECT_EQ(capture.count_containing("jobId 9 is not exists"), 1u);
  jobs.resumeJob(id);
  EXPECT_EQ(row(0).state, JobState::inProgress);
  ASSERT_EQ(w.fake->callsOf("session_resume_job").size(), 1u);
  EXPECT_EQ(w.fake->callsOf("session_resume_job")[0]["isRemote"], true);
  jobs.updateJobStatus(id, 2);
  EXPECT_EQ(row(0).state, JobState::error);
  EXPECT_EQ(row(0).fileNum, 2);
  EXPECT_EQ(row(0).err, QStringLiteral("cancel"));
  jobs.updateJobStatus(id, 5, JobState::done);
  EXPECT_EQ(row(0).state, JobState::done);
  EXPECT_EQ(jobs.jobTable.at(0).getStatus(*w.ctx), QStringLiteral("Cancel 5/5 files"));

  jobs.registerTransferConflictBatch({id});
  static_cast<void>(jobs.cancelJob(id));
  test::drain();
  EXPECT_FALSE(jobs.hasTransferConflictJob(id));
  EXPECT_EQ(cancelled(), (std::vector<int64_t>{id}));
}

TEST_F(FileJobsTest, TheResultWaitTakesOnlyItsOwnJobAndTimesOutAfterFiveSeconds) {
  const int32_t transfer = jobs.addTransferJob(entry("/a"), false);
  const int32_t del = jobs.addDeleteFileJob(entry("/b"), false);
  std::optional<std::string> got;
  jobs.jobResultListener.start(del).then([&](bridge::Outcome<Json> r) {
    got = r ? r.value().value("id", std::string()) : r.error().toString().toStdString();
  });
  bool second = false;
  jobs.jobResultListener.start(del).then([&](bridge::Outcome<Json> r) {
    second = !r && r.error().toString() == QStringLiteral("Already start listen");
  });
  test::drain();
  EXPECT_TRUE(second);
  // A transfer finishing meanwhile does not answer the delete's wait.
  static_cast<void>(jobs.jobDone({{"id", std::to_string(transfer)}, {"file_num", "0"}}));
  EXPECT_FALSE(got);
  EXPECT_TRUE(jobs.jobResultListener.isWaiting());
  jobs.jobError({{"id", std::to_string(del)}, {"err", "denied"}});
  test::drain();
  EXPECT_EQ(got, std::to_string(del));
  EXPECT_EQ(w.clock->pending(), 0u);

  got.reset();
  jobs.jobResultListener.start(del).then([&](bridge::Outcome<Json> r) {
    got = r ? std::string("value") : r.error().toString().toStdString();
  });
  w.clock->advance(4999);
  test::drain();
  EXPECT_FALSE(got);
  w.clock->advance(1);
  test::drain();
  EXPECT_EQ(got, "Time out");
  EXPECT_FALSE(jobs.jobResultListener.isWaiting());
}

}  // namespace
}  // namespace ui
