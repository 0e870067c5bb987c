#include "ui/models/file_job_controller.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <zyk_common/log.hpp>

#include "bridge/event_map.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/session_messages.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kFileJobLog{"ui::models"};

// The window's fallback counter of job numbers (registry, empty tag).
struct FileJobIdCounter {
  int32_t value = 0;
};

std::string fileJobEventText(const Json& evt) { return evt.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A member written as the text of an integer.
std::optional<int64_t> fileJobTextInt(const Json& evt, std::string_view key) {
  const auto text = jsonText(evt, key);
  if (!text) return std::nullopt;
  return parseInteger(*text);
}

// A member as text: a string as it is, any other value in its JSON form,
// nothing when absent.
std::optional<std::string> fileJobTextForm(const Json& evt, std::string_view key) {
  if (!evt.is_object()) return std::nullopt;
  const auto it = evt.find(key);
  if (it == evt.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return fileJobEventText(*it);
}

std::optional<int32_t> fileJobInt32(std::optional<int64_t> v) {
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*v);
}

// A real that names a whole number of bytes within 64 bits.
std::optional<int64_t> fileJobRealBytes(double v) {
  if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(std::trunc(v));
}

Task<void> fileJobCancelEach(WindowContext& ctx, bridge::SessionId sessionId, std::vector<int32_t> ids) {
  for (const int32_t id : ids) {
    auto r = co_await ctx.bridge().sessionCancelJob(sessionId, id);
    if (!r) {
      ZLOG_DEBUG(kFileJobLog, "Failed to cancel transfer job {} in conflict batch: {}", id,
                 r.error().toString().toStdString());
    }
  }
}

Task<void> fileJobAddStored(WindowContext& ctx, bridge::SessionId sessionId, int32_t id, QString source,
                            QString destination, int32_t fileNum, bool showHidden, bool isRemote, bool autoStart) {
  auto added = co_await ctx.bridge().sessionAddJob(sessionId, id, source, destination, fileNum, showHidden, isRemote);
  if (!added) ZLOG_DEBUG(kFileJobLog, "session_add_job {}: {}", id, added.error().toString().toStdString());
  if (autoStart) {
    auto resumed = co_await ctx.bridge().sessionResumeJob(sessionId, id, isRemote);
    if (!resumed) ZLOG_DEBUG(kFileJobLog, "session_resume_job {}: {}", id, resumed.error().toString().toStdString());
  }
}

}  // namespace

QString toString(JobType type) {
  switch (type) {
    case JobType::transfer:
      return QStringLiteral("JobType.transfer");
    case JobType::deleteFile:
      return QStringLiteral("JobType.deleteFile");
    case JobType::deleteDir:
      return QStringLiteral("JobType.deleteDir");
  }
  return {};
}

QString toString(JobState state) {
  switch (state) {
    case JobState::none:
      return QStringLiteral("JobState.none");
    case JobState::inProgress:
      return QStringLiteral("JobState.inProgress");
    case JobState::done:
      return QStringLiteral("JobState.done");
    case JobState::error:
      return QStringLiteral("JobState.error");
    case JobState::paused:
      return QStringLiteral("JobState.paused");
  }
  return {};
}

QString jobStateWord(JobState state) {
  switch (state) {
    case JobState::none:
      return QStringLiteral("Waiting");
    case JobState::inProgress:
      return QStringLiteral("Transfer file");
    case JobState::done:
      return QStringLiteral("Finished");
    case JobState::error:
      return QStringLiteral("Error");
    case JobState::paused:
      return {};
  }
  return {};
}

QString jobStateDisplay(WindowContext& ctx, JobState state) {
  const QString word = jobStateWord(state);
  return word.isEmpty() ? word : translate(ctx, word);
}

QString JobProgress::display(WindowContext& ctx) const {
  const bool cancelled = err == u"cancel";
  // A folder delete the user cancelled says so too, not "Finished".
  if (state == JobState::done && cancelled && (type == JobType::transfer || type == JobType::deleteDir)) {
    return translate(ctx, QStringLiteral("Cancel"));
  }
  if (type == JobType::transfer && state == JobState::done && err == u"skipped") {
    return translate(ctx, QStringLiteral("Skipped"));
  }
  if (type == JobType::deleteFile && cancelled) return translate(ctx, QStringLiteral("Cancel"));
  return jobStateDisplay(ctx, state);
}

QString JobProgress::percentText() const {
  if (totalSize <= 0) return QStringLiteral("0%");
  const double percent = static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100.0;
  return QString::number(std::round(percent), 'f', 0) + u'%';
}

QString JobProgress::getStatus(WindowContext& ctx) {
  const int64_t current = updated && fileNum < std::numeric_limits<int64_t>::max() ? fileNum + 1 : fileNum;
  int64_t shown = 0;
  if (state == JobState::done) {
    finishedSize = totalSize;
    shown = entryCount;
  } else {
    shown = std::min(current, entryCount);
  }
  const QString count = QString::number(shown) + u'/' + QString::number(entryCount) + QStringLiteral(" files");
  const QString total = totalSize > 0 ? readableFileSize(static_cast<double>(totalSize)) : QString();
  const QString sizes = finishedSize > 0 && totalSize > 0
                            ? readableFileSize(static_cast<double>(finishedSize)) + QStringLiteral(" / ") + total
                            : QString();
  QString text;
  switch (type) {
    case JobType::deleteFile:
      return display(ctx);
    case JobType::deleteDir:
      if (state == JobState::done || state == JobState::error) text = display(ctx);
      text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + count;
      if (!total.isEmpty()) text += QStringLiteral(", ") + total;
      return text;
    case JobType::transfer:
      if (state != JobState::inProgress && state != JobState::none) text = display(ctx);
      text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + count;
      if (state != JobState::inProgress && !total.isEmpty()) text += QStringLiteral(", ") + total;
      if (state == JobState::inProgress && !sizes.isEmpty()) text += QStringLiteral(", ") + sizes;
      return text;
  }
  return text;
}

int32_t JobID::next(WindowContext& ctx) {
  std::string error;
  try {
    auto r = ctx.bridge().mainGetCommonSync(QStringLiteral("transfer-job-id"));
    if (!r) {
      error = r.error().toString().toStdString();
    } else if (auto id = fileJobInt32(parseInteger(r.value().toStdString()))) {
      return *id;
    } else {
      error = "not a job number";
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  ZLOG_DEBUG(kFileJobLog, "Failed to get transfer job id: {}", error);
  auto* counter = ctx.registry().tryFind<FileJobIdCounter>(QString());
  if (counter == nullptr) counter = &ctx.registry().put(QString(), std::make_shared<FileJobIdCounter>());
  return ++counter->value;
}

void JobTable::append(JobProgress row) {
  firstRow_.try_emplace(row.id, rows_.size());
  rows_.push_back(std::move(row));
  notify(rows_.size() - 1);
}

void JobTable::removeAt(std::size_t index) {
  if (index >= rows_.size()) return;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  rebuildIndex();
  notify();
}

int64_t JobTable::indexOf(int64_t id) const {
  const auto it = firstRow_.find(id);
  return it == firstRow_.end() ? -1 : static_cast<int64_t>(it->second);
}

void JobTable::notify(std::optional<std::size_t> changedRow) {
  const auto outer = std::exchange(changedRow_, changedRow);
  notifier_.notify();
  changedRow_ = outer;
}

void JobTable::rebuildIndex() {
  firstRow_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) firstRow_.try_emplace(rows_[i].id, i);
}

struct JobResultListener::Wait {
  bridge::Promise<Json> completer;
  TimerId timer = 0;
  int64_t jobId = 0;
};

JobResultListener::JobResultListener(Timers& timers) : timers_(timers) {}

JobResultListener::~JobResultListener() {
  if (wait_) timers_.cancel(wait_->timer);
}

bridge::Future<Json> JobResultListener::start(int64_t jobId) {
  if (wait_) return bridge::Future<Json>::failed(bridge::BridgeError::exception(QStringLiteral("Already start listen")));
  wait_ = std::make_unique<Wait>();
  wait_->jobId = jobId;
  auto future = wait_->completer.future();
  wait_->timer = timers_.singleShot(int64_t{timeoutSeconds} * 1000, [this] { finish(nullptr); });
  return future;
}

void JobResultListener::complete(const Json& evt) {
  if (!wait_) return;
  // Only a result of the awaited job ends the wait: another job's result
  // must not decide this job's next step.
  const auto text = fileJobTextForm(evt, "id");
  const auto id = text ? parseInteger(*text) : std::nullopt;
  if (!id || *id != wait_->jobId) return;
  finish(&evt);
}

void JobResultListener::finish(const Json* result) {
  auto wait = std::move(wait_);
  timers_.cancel(wait->timer);
  if (result != nullptr) {
    wait->completer.settle(*result);
  } else {
    wait->completer.settle(bridge::BridgeError::exception(QStringLiteral("Time out")));
  }
}

JobController::JobController(WindowContext& ctx, std::function<bridge::SessionId()> getSessionID,
                             std::function<OverlayDialogManager*()> getDialogManager)
    : jobResultListener(ctx.timers()),
      ctx_(ctx),
      getSessionID_(std::move(getSessionID)),
      getDialogManager_(std::move(getDialogManager)),
      lastOneWayTipTime_(ctx.clock().wallMs()) {}

int32_t JobController::addJob(const Entry& entry, bool isRemote, JobType type, JobState state, int64_t count) {
  const int32_t id = JobID::next(ctx_);
  JobProgress row;
  row.type = type;
  row.state = state;
  row.id = id;
  row.path = entry.path;
  row.totalSize = entry.size;
  row.isRemote = isRemote;
  row.entryCount = count;
  jobTable.append(std::move(row));
  return id;
}

int32_t JobController::addTransferJob(const Entry& entry, bool isRemote) {
  return addJob(entry, isRemote, JobType::transfer, JobState::inProgress, 0);
}

int32_t JobController::addDeleteFileJob(const Entry& entry, bool isRemote) {
  return addJob(entry, isRemote, JobType::deleteFile, JobState::none, 0);
}

int32_t JobController::addDeleteDirJob(const Entry& entry, bool isRemote, int64_t count) {
  return addJob(entry, isRemote, JobType::deleteDir, JobState::none, count);
}

void JobController::updateJobStatus(int64_t id, std::optional<int64_t> fileNum, std::optional<JobState> state) {
  const int64_t index = getJob(id);
  if (index < 0) return;
  JobProgress& row = jobTable.at(static_cast<std::size_t>(index));
  row.updated = true;
  if (fileNum) row.fileNum = *fileNum;
  row.err = QStringLiteral("cancel");
  row.state = state.value_or(JobState::error);
  jobTable.notify(static_cast<std::size_t>(index));
}

bridge::Future<void> JobController::cancelJob(int32_t id) {
  unregisterTransferConflictJob(id);
  try {
    return ctx_.bridge().sessionCancelJob(sessionId(), id);
  } catch (const std::exception& e) {
    return bridge::Future<void>::failed(bridge::BridgeError::exception(QString::fromStdString(e.what())));
  }
}

void JobController::resumeJob(int64_t id) {
  const int64_t index = getJob(id);
  const auto id32 = fileJobInt32(id);
  if (index < 0 || !id32) {
    ZLOG_DEBUG(kFileJobLog, "jobId {} is not exists", id);
    return;
  }
  JobProgress& row = jobTable.at(static_cast<std::size_t>(index));
  try {
    // Not waited for: the core reports the job's progress.
    ctx_.bridge().sessionResumeJob(sessionId(), *id32, row.isRemote).then([id](bridge::Outcome<void> r) {
      if (!r) ZLOG_DEBUG(kFileJobLog, "session_resume_job {}: {}", id, r.error().toString().toStdString());
    });
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFileJobLog, "resumeJob {}: {}", id, e.what());
    return;
  }
  row.state = JobState::inProgress;
  jobTable.notify(static_cast<std::size_t>(index));
}

void JobController::tryUpdateJobProgress(const Json& evt) {
  const auto id = fileJobTextInt(evt, "id");
  if (!id) {
    ZLOG_DEBUG(kFileJobLog, "Failed to tryUpdateJobProgress, evt: {}", fileJobEventText(evt));
    return;
  }
  const int64_t index = getJob(*id);
  if (index < 0 || static_cast<std::size_t>(index) >= jobTable.size()) return;
  JobProgress& row = jobTable.at(static_cast<std::size_t>(index));
  const auto fileNum = fileJobTextInt(evt, "file_num");
  if (fileNum) row.fileNum = *fileNum;
  const auto speed = fileNum ? bridge::memberDouble(evt, "speed") : std::nullopt;
  if (speed) row.speed = *speed;
  const auto finished = speed ? fileJobTextInt(evt, "finished_size") : std::nullopt;
  if (!finished) {
    ZLOG_DEBUG(kFileJobLog, "Failed to tryUpdateJobProgress, evt: {}", fileJobEventText(evt));
    return;
  }
  row.finishedSize = *finished;
  row.updated = true;
  jobTable.notify(static_cast<std::size_t>(index));
}

bridge::Future<bool> JobController::jobDone(const Json& evt) {
  jobResultListener.complete(evt);
  const int64_t id = fileJobTextInt(evt, "id").value_or(-1);
  const int64_t index = getJob(id);
  if (index < 0) {
    unregisterTransferConflictJob(id);
    return bridge::Future<bool>::ready(true);
  }
  JobProgress& row = jobTable.at(static_cast<std::size_t>(index));
  row.updated = true;
  switch (row.type) {
    case JobType::deleteFile:
      row.state = JobState::done;
      break;
    case JobType::deleteDir: {
      const auto text = jsonText(evt, "file_num");
      const auto n = text ? parseInteger(*text) : std::optional<int64_t>(0);
      if (n) {
        if (*n < row.fileNum) return bridge::Future<bool>::ready(true);  // an old report
        row.fileNum = *n;
        if (*n >= row.entryCount - 1) row.state = JobState::done;
      }
      break;
    }
    case JobType::transfer:
      if (const auto text = jsonText(evt, "file_num")) {
        if (const auto n = parseInteger(*text)) row.fileNum = *n;
        row.speed = jsonText(evt, "speed") ? bridge::memberDouble(evt, "speed").value_or(0.0) : 0.0;
      } else {
        row.fileNum = 0;
        row.speed = 0.0;
      }
      row.state = JobState::done;
      break;
  }
  const bool isDone = row.state == JobState::done;
  const bool finished = isDone || row.state == JobState::error;
  const bool deleteDir = row.type == JobType::deleteDir;
  jobTable.notify(static_cast<std::size_t>(index));
  if (finished) unregisterTransferConflictJob(id);
  return bridge::Future<bool>::ready(deleteDir ? isDone : true);
}

void JobController::jobError(const Json& evt) {
  const QString err = QString::fromStdString(fileJobTextForm(evt, "err").value_or(std::string()));
  const auto idText = fileJobTextForm(evt, "id");
  const auto id = idText ? parseInteger(*idText) : std::nullopt;
  if (!id) {
    ZLOG_DEBUG(kFileJobLog, "Ignore job error with invalid id: {}", fileJobEventText(evt));
    return;
  }
  const int64_t index = getJob(*id);
  if (index < 0) {
    unregisterTransferConflictJob(*id);
  } else {
    JobProgress& row = jobTable.at(static_cast<std::size_t>(index));
    if (row.state == JobState::done && row.err == u"cancel") return;  // stays cancelled
    row.state = JobState::error;
    row.err = err;
    row.updated = true;
    const auto fileNum = fileJobTextInt(evt, "file_num");
    switch (row.type) {
      case JobType::transfer:
        if (fileNum) row.fileNum = *fileNum;
        if (err == u"skipped") {
          row.state = JobState::done;
          row.finishedSize = row.totalSize;
        }
        break;
      case JobType::deleteDir:
        if (fileNum) row.fileNum = *fileNum;
        break;
      case JobType::deleteFile:
        break;
    }
    const bool deleting = row.type != JobType::transfer;
    if (deleting) jobResultListener.complete(evt);
    jobTable.notify(static_cast<std::size_t>(index));
    unregisterTransferConflictJob(*id);
  }
  const int64_t now = ctx_.clock().wallMs();
  if (err == u"one-way-file-transfer-tip" && now - lastOneWayTipTime_ > 3000) {
    if (OverlayDialogManager* manager = getDialogManager_()) {
      lastOneWayTipTime_ = now;
      try {
        SessionMsgBoxRequest request;
        request.sessionId = sessionId();
        request.type = QStringLiteral("custom-nocancel");
        request.title = QStringLiteral("Error");
        request.text = QStringLiteral("one-way-file-transfer-tip");
        if (SessionMessageViews* views = sessionMessageViews(ctx_)) {
          views->msgBox(*manager, request);
        } else {
          ZLOG_DEBUG(kFileJobLog, "one-way-file-transfer-tip: no message views");
        }
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kFileJobLog, "one-way-file-transfer-tip: {}", e.what());
      }
    }
  }
  ZLOG_DEBUG(kFileJobLog, "jobError {}", fileJobEventText(evt));
}

void JobController::loadLastJob(const Json& evt) {
  ZLOG_DEBUG(kFileJobLog, "load last job: {}", fileJobEventText(evt));
  auto reject = [](const std::string& why) { ZLOG_DEBUG(kFileJobLog, "load last job rejected: {}", why); };
  const auto text = jsonText(evt, "value");
  if (!text) return reject("\"value\" is missing or not text");
  auto value = readJson(*text, bridge::EventTextLimits{}.maxBytes);
  if (!value) return reject(value.error().text);
  const Json& job = value.value();
  const auto remote = jsonText(job, "remote");
  const auto to = jsonText(job, "to");
  const auto showHidden = jsonBool(job, "show_hidden");
  const auto fileNum = fileJobInt32(jsonInteger(job, "file_num"));
  const auto isRemote = jsonBool(job, "is_remote");
  if (!remote || !to || !showHidden || !fileNum || !isRemote) {
    return reject("a member is missing or of another form");
  }
  bool autoStart = jsonBool(job, "auto_start") == std::optional<bool>(true);
  const auto storedId = fileJobInt32(jsonInteger(job, "id"));
  int32_t id = 0;
  if (autoStart && storedId && *storedId >= 0) {
    id = *storedId;
  } else {
    id = JobID::next(ctx_);
    autoStart = false;
  }
  const QString source = QString::fromStdString(*isRemote ? *remote : *to);
  const QString destination = QString::fromStdString(*isRemote ? *to : *remote);
  bridge::SessionId session;
  try {
    session = sessionId();
  } catch (const std::exception& e) {
    return reject(e.what());
  }
  if (!autoStart) {
    JobProgress row;
    row.type = JobType::transfer;
    row.state = JobState::paused;
    row.id = id;
    row.isRemote = *isRemote;
    row.fileNum = *fileNum;
    row.path = source;
    jobTable.append(std::move(row));
  }
  registerTransferConflictBatch({id});
  spawn(ctx_, "load last job",
        fileJobAddStored(ctx_, session, id, source, destination, *fileNum, *showHidden, *isRemote, autoStart));
}

void JobController::updateFolderFiles(const Json& evt) {
  const auto text = jsonText(evt, "info");
  if (!text) {
    ZLOG_DEBUG(kFileJobLog, "update folder files rejected: \"info\" is missing or not text");
    return;
  }
  auto info = readJson(*text, bridge::EventTextLimits{}.maxBytes);
  if (!info) {
    ZLOG_DEBUG(kFileJobLog, "update folder files rejected: {}", info.error().text);
    return;
  }
  const auto id = jsonInteger(info.value(), "id");
  const auto entries = jsonInteger(info.value(), "num_entries");
  const auto total = jsonReal(info.value(), "total_size");
  const auto totalBytes = total ? fileJobRealBytes(*total) : std::nullopt;
  if (!id || !entries || !totalBytes) {
    ZLOG_DEBUG(kFileJobLog, "update folder files rejected: {}", fileJobEventText(info.value()));
    return;
  }
  const int64_t index = getJob(*id);
  if (index >= 0) {
    JobProgress& row = jobTable.at(static_cast<std::size_t>(index));
    row.entryCount = *entries;
    row.totalSize = *totalBytes;
    jobTable.notify(static_cast<std::size_t>(index));
  }
  ZLOG_DEBUG(kFileJobLog, "update folder files: {}", fileJobEventText(info.value()));
}

void JobController::registerTransferConflictBatch(const std::vector<int32_t>& ids) {
  if (ids.empty()) return;
  const int64_t batch = nextConflictBatchId_++;
  for (const int32_t id : ids) conflictBatchIds_[id] = batch;
}

void JobController::unregisterTransferConflictJob(int64_t id) {
  const auto it = conflictBatchIds_.find(id);
  if (it == conflictBatchIds_.end()) return;
  const int64_t batch = it->second;
  conflictBatchIds_.erase(it);
  const bool batchLeft = std::any_of(conflictBatchIds_.begin(), conflictBatchIds_.end(),
                                     [batch](const auto& kv) { return kv.second == batch; });
  if (!batchLeft && rememberedConflictBatchId_ == batch) {
    rememberedConflictBatchId_.reset();
    rememberedOverrideConfirm_.reset();
  }
}

std::optional<int64_t> JobController::transferConflictBatchId(int64_t id) const {
  const auto it = conflictBatchIds_.find(id);
  if (it == conflictBatchIds_.end()) return std::nullopt;
  return it->second;
}

void JobController::rememberTransferConflictBatch(int64_t id, std::optional<bool> value) {
  rememberedConflictBatchId_ = transferConflictBatchId(id);
  rememberedOverrideConfirm_ = value;
}

std::optional<bool> JobController::transferConflictRememberOverrideConfirm(std::optional<int64_t> batchId) const {
  if (!batchId || !rememberedConflictBatchId_ || *batchId != *rememberedConflictBatchId_) return std::nullopt;
  return rememberedOverrideConfirm_;
}

bridge::Future<void> JobController::cancelTransferConflictBatch(int64_t id) {
  std::vector<int64_t> jobs;
  if (const auto batch = transferConflictBatchId(id)) {
    for (const auto& [job, b] : conflictBatchIds_) {
      if (b == *batch) jobs.push_back(job);
    }
    for (const int64_t job : jobs) unregisterTransferConflictJob(job);
  } else {
    jobs.push_back(id);
  }
  for (std::size_t i = 0; i < jobTable.size(); ++i) {
    JobProgress& row = jobTable.at(i);
    if (row.state == JobState::done || std::find(jobs.begin(), jobs.end(), row.id) == jobs.end()) continue;
    row.state = JobState::done;
    row.err = QStringLiteral("cancel");
    row.updated = true;
  }
  jobTable.notify();
  std::vector<int32_t> ids;
  for (const int64_t job : jobs) {
    if (const auto id32 = fileJobInt32(job)) ids.push_back(*id32);
  }
  bridge::SessionId session;
  try {
    session = sessionId();
  } catch (const std::exception& e) {
    return bridge::Future<void>::failed(bridge::BridgeError::exception(QString::fromStdString(e.what())));
  }
  return toFuture(ctx_, fileJobCancelEach(ctx_, session, std::move(ids)));
}

}  // namespace ui
