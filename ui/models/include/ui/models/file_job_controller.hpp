#pragma once
// The job table of one file-transfer session: one row per transfer, per
// deleted file and per deleted folder, in the order the jobs started. The
// controller hands out job numbers, turns the core's job events into row
// updates, re-creates stored jobs after a reconnect, cancels and resumes
// jobs, lets the delete flow wait for the result of its next step, and
// groups the jobs of one send into a conflict batch (one overwrite decision
// or one cancel for all of them).
//
// Everything runs on the window's thread. Asynchronous operations change
// their rows first and then wait for the core; they never touch the
// controller after a wait, so the controller may go while they run.

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/job_state.hpp"

namespace ui {

class WindowContext;
class OverlayDialogManager;
struct Entry;

// One row of the job table: a plain record.
struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  // Any progress, completion, failure or cancellation recorded; from then
  // on `fileNum` is the file being worked on.
  bool updated = false;
  int64_t id = 0;
  int64_t fileNum = 0;
  double speed = 0.0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int64_t entryCount = 0;
  // The source is the remote computer.
  bool isRemote = false;
  QString path;
  // "" fine, "cancel" by the user, "skipped" by the core, else the core's
  // error text.
  QString err;

  QString display(WindowContext& ctx) const;
  // "0%" without a total; not capped at 100.
  QString percentText() const;
  // The row's status line; a finished row first takes its total as done.
  QString getStatus(WindowContext& ctx);
};

// The source of job numbers: the core's "transfer-job-id", else a counter
// of the window (1, 2, …) kept in its registry.
class JobID {
 public:
  static int32_t next(WindowContext& ctx);
};

// The rows, with an index from job number to the first row carrying it.
// Listeners are told of every change; during the notification
// `changedRow()` names the one row that changed (none: any may have).
class JobTable {
 public:
  const std::vector<JobProgress>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  // Outside writers (the job list, the remote side's receive details)
  // change a row in place and then call `notify`.
  JobProgress& at(std::size_t index) { return rows_.at(index); }
  void append(JobProgress row);
  void removeAt(std::size_t index);
  // Index of the first row with `id`, or -1.
  int64_t indexOf(int64_t id) const;

  void notify(std::optional<std::size_t> changedRow = std::nullopt);
  std::optional<std::size_t> changedRow() const { return changedRow_; }
  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }

 private:
  void rebuildIndex();
  std::vector<JobProgress> rows_;
  std::unordered_map<int64_t, std::size_t> firstRow_;
  std::optional<std::size_t> changedRow_;
  Notifier notifier_;
};

// The wait of the delete flow for the result of its step on one job: the
// next "job_done" or "job_error" of that job, or "Time out" after 5 s.
class JobResultListener {
 public:
  explicit JobResultListener(Timers& timers);
  ~JobResultListener();
  JobResultListener(const JobResultListener&) = delete;
  JobResultListener& operator=(const JobResultListener&) = delete;

  static constexpr int timeoutSeconds = 5;

  // Fails at once with "Already start listen" while a wait is pending.
  bridge::Future<Json> start(int64_t jobId);
  // Completes the pending wait when `evt` is about its job.
  void complete(const Json& evt);
  bool isWaiting() const { return wait_ != nullptr; }

 private:
  struct Wait;  // the completer, its timer and its job
  void finish(const Json* result);
  Timers& timers_;
  std::unique_ptr<Wait> wait_;
};

class JobController {
 public:
  // `getSessionID` throws when the session object is gone;
  // `getDialogManager` gives null then.
  JobController(WindowContext& ctx, std::function<bridge::SessionId()> getSessionID,
                std::function<OverlayDialogManager*()> getDialogManager);

  JobTable jobTable;
  JobResultListener jobResultListener;

  bridge::SessionId sessionId() const { return getSessionID_(); }

  int64_t getJob(int64_t id) const { return jobTable.indexOf(id); }
  int32_t addTransferJob(const Entry& entry, bool isRemote);
  int32_t addDeleteFileJob(const Entry& entry, bool isRemote);
  int32_t addDeleteDirJob(const Entry& entry, bool isRemote, int64_t count);
  void updateJobStatus(int64_t id, std::optional<int64_t> fileNum = std::nullopt,
                       std::optional<JobState> state = std::nullopt);
  bridge::Future<void> cancelJob(int32_t id);
  void resumeJob(int64_t id);

  // The core's job events (event maps).
  void tryUpdateJobProgress(const Json& evt);
  // True when both sides are to be read again.
  bridge::Future<bool> jobDone(const Json& evt);
  void jobError(const Json& evt);
  // Adds the row and batch at once; the core is told in the background.
  void loadLastJob(const Json& evt);
  void updateFolderFiles(const Json& evt);

  // Conflict batches.
  void registerTransferConflictBatch(const std::vector<int32_t>& ids);
  void unregisterTransferConflictJob(int64_t id);
  bool hasTransferConflictJob(int64_t id) const { return conflictBatchIds_.count(id) != 0; }
  std::optional<int64_t> transferConflictBatchId(int64_t id) const;
  void rememberTransferConflictBatch(int64_t id, std::optional<bool> value);
  std::optional<bool> transferConflictRememberOverrideConfirm(std::optional<int64_t> batchId) const;
  bridge::Future<void> cancelTransferConflictBatch(int64_t id);

  int64_t nextConflictBatchId() const { return nextConflictBatchId_; }
  std::optional<int64_t> rememberedConflictBatchId() const { return rememberedConflictBatchId_; }
  int64_t lastOneWayTipTime() const { return lastOneWayTipTime_; }

 private:
  int32_t addJob(const Entry& entry, bool isRemote, JobType type, JobState state, int64_t count);

  WindowContext& ctx_;
  std::function<bridge::SessionId()> getSessionID_;
  std::function<OverlayDialogManager*()> getDialogManager_;
  int64_t nextConflictBatchId_ = 1;
  std::map<int64_t, int64_t> conflictBatchIds_;
  std::optional<int64_t> rememberedConflictBatchId_;
  std::optional<bool> rememberedOverrideConfirm_;
  int64_t lastOneWayTipTime_;
};

}  // namespace ui
