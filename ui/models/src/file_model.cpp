/*
 * Joins the two file panes, the fetcher and the job controller of one session, passes the core's
 * events to them, and settles overwrite conflicts one at a time. A conflict is queued by
 * postOverrideFileConfirm, given any earlier answer for its batch in onPreConsume, and then
 * answered in answerTask, by a dialog if need be. An answer meant for the whole batch lives in two
 * places: in the event loop until the queue runs empty, and in the job controller beyond that. The
 * coroutines hold the session weakly and lock it again after each wait, since it may be gone by
 * then.
 */
#include "ui/models/file_model.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <utility>

#include <zyk_common/log.hpp>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_transfer_dialogs.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kFileModelLog{"ui::models"};

// Invalid UTF-8 is replaced; the default handler would throw, and this text is used for events
// from outside and for log lines.
std::string fileModelEventText(const Json& evt) { return evt.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A member converted to text ("5" and 5 alike), then read as a whole number.
std::optional<int64_t> fileModelWholeNumber(const Json& evt, std::string_view key) {
  if (!evt.is_object()) return std::nullopt;
  const auto it = evt.find(key);
  if (it == evt.end()) return std::nullopt;
  return parseInteger(it->is_string() ? it->get<std::string>() : fileModelEventText(*it));
}

std::string fileModelIdText(const Json& evt) {
  if (!evt.is_object()) return "null";
  const auto it = evt.find("id");
  if (it == evt.end()) return "null";
  return it->is_string() ? it->get<std::string>() : fileModelEventText(*it);
}

std::string fileModelOptionalText(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "null"; }
std::string fileModelOptionalText(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "null"; }

}  // namespace

// Null when no dialogs are registered, so callers must check; showFileConfirmDialog then lets the
// file be skipped.
FileTransferDialogs* fileTransferDialogs(WindowContext& ctx) {
  return ctx.registry().tryFind<FileTransferDialogs>(QString());
}

FileDialogEvent::FileDialogEvent(Json data, std::weak_ptr<FFI> owner)
    : BaseEvent(QStringLiteral("overwrite"), std::move(data)), model(std::move(owner)) {}

BaseEvent::Callback FileDialogEvent::findCallback(const QString& type) const {
  if (type != u"overwrite") return {};
  // Captures this, so the event must outlive the callback. overrideConfirm and skip are read when
  // it runs, after onPreConsume has filled them in. With the session gone it returns a finished
  // future, so nothing waits on it.
  return [this](const Json& data) -> bridge::Future<void> {
    auto p = model.lock();
    if (!p) return bridge::Future<void>::ready({});
    return p->fileModel.overrideFileConfirm(data, overrideConfirm, skip);
  };
}

FileDialogEventLoop::FileDialogEventLoop(Timers& timers, FileModel& model) : BaseEventLoop(timers), model_(model) {}

Task<void> FileDialogEventLoop::onPreConsume(BaseEvent& event) {
  auto& question = static_cast<FileDialogEvent&>(event);
  const bool modelAlive = !question.model.expired();
  const auto id = fileModelWholeNumber(question.data(), "id");
  const std::optional<int64_t> batch =
      modelAlive && id ? model_.jobController.transferConflictBatchId(*id) : std::nullopt;
  // The batch must be known first: otherwise an unknown batch would equal an empty remembered id
  // and count as remembered.
  const bool remembered = modelAlive && batch && batch == model_.jobController.rememberedConflictBatchId();
  // The last answer carries over only within its own batch. After batch 1, a question of batch 2
  // clears it and gets a dialog; a later question of batch 1 takes its answer back from the job
  // controller, if that one was remembered.
  if (!(batch == batchId || remembered)) {
    overrideConfirm.reset();
    skip = false;
  }
  batchId = batch;
  if (remembered) {
    overrideConfirm = model_.jobController.transferConflictRememberOverrideConfirm(batch);
    // A remembered answer without a value means skip, so no dialog is shown for it either.
    skip = !overrideConfirm.has_value();
  }
  question.overrideConfirm = overrideConfirm;
  question.skip = skip;
  ZLOG_DEBUG(kFileModelLog, "FileDialogEventLoop: consuming<jobId: {} batchId: {} overrideConfirm: {}, skip: {}>",
             fileModelIdText(question.data()), fileModelOptionalText(batchId), fileModelOptionalText(overrideConfirm),
             skip);
  co_return;
}

// Forgets the loop's answer once the queue is empty. A remembered batch stays in the job
// controller, where onPreConsume finds it for later questions.
Task<void> FileDialogEventLoop::onEventsClear() {
  batchId.reset();
  overrideConfirm.reset();
  skip = false;
  co_return;
}

// The lambdas read the session id and the other pane's directory when called, not now. The local
// controller's lambda names remoteController, so it must not run before construction is over.
FileModel::FileModel(WindowContext& ctx, FFI& owner)
    : fileFetcher(ctx, [&owner] { return owner.sessionId; }),
      jobController(
          ctx, [&owner] { return owner.sessionId; },
          [&owner]() -> OverlayDialogManager* { return &owner.dialogManager(); }),
      localController(ctx, owner, true, fileFetcher, jobController, [this] { return remoteController.directoryData(); }),
      remoteController(ctx, owner, false, fileFetcher, jobController, [this] { return localController.directoryData(); }),
      evtLoop(ctx.timers(), *this),
      ctx_(ctx),
      owner_(owner) {}

void FileModel::handleJobError(const Json& evt) {
  if (const auto id = fileModelWholeNumber(evt, "id")) {
    const QString error = QString::fromStdString(jsonText(evt, "err").value_or("Unknown error"));
    // A non-zero id ends the recursive read waiting under it; id 0 ends a waiting remote read. The
    // job controller hears of the error in either case.
    if (*id != 0) {
      fileFetcher.tryCompleteRecursiveTaskWithError(*id, error);
    } else {
      fileFetcher.tryCompleteRemoteTaskWithError(error);
    }
  }
  jobController.jobError(evt);
}

void FileModel::receiveFileDir(const Json& evt) {
  // The flag is compared as text, so a missing one counts as not remote. The remote pane is set up
  // before the waiting read is completed.
  if (jsonText(evt, "is_local") == std::optional<std::string>("false")) remoteController.initDirAndHome(evt);
  fileFetcher.tryCompleteTask(jsonText(evt, "value"), jsonText(evt, "is_local"));
}

void FileModel::receiveEmptyDirs(const Json& evt) {
  fileFetcher.tryCompleteEmptyDirsTask(jsonText(evt, "value"), jsonText(evt, "is_local"));
}

void FileModel::onReady() {
  fileFetcher.beginRemoteSession();
  evtLoop.onReady();
  spawn(ctx_, "file model ready", readyTask(owner_.weak()));
}

Task<void> FileModel::readyTask(std::weak_ptr<FFI> owner) {
  auto p = owner.lock();
  if (!p) co_return;
  auto local = p->fileModel.localController.onReady();
  // The strong reference is dropped before the wait, so a slow read does not keep the session
  // alive, and the remote pane starts only if the session still exists. closeTask and refreshTask
  // follow the same pattern.
  p.reset();
  co_await std::move(local);
  p = owner.lock();
  if (!p) co_return;
  auto remote = p->fileModel.remoteController.onReady();
  p.reset();
  co_await std::move(remote);
}

bridge::Future<void> FileModel::close() {
  evtLoop.close();
  // The loop is closed first, so no new question follows the dialogs dismissed here. The check
  // skips the dialog manager when the owner can no longer be locked.
  if (!owner_.weak().expired()) owner_.dialogManager().dismissAll();
  return toFuture(ctx_, closeTask(owner_.weak()));
}

Task<void> FileModel::closeTask(std::weak_ptr<FFI> owner) {
  auto p = owner.lock();
  if (!p) co_return;
  auto local = p->fileModel.localController.close();
  p.reset();
  co_await std::move(local);
  p = owner.lock();
  if (!p) co_return;
  auto remote = p->fileModel.remoteController.close();
  p.reset();
  co_await std::move(remote);
}

void FileModel::refreshAll() { spawn(ctx_, "refreshAll", refreshTask(owner_.weak())); }

Task<void> FileModel::refreshTask(std::weak_ptr<FFI> owner) {
  auto p = owner.lock();
  if (!p) co_return;
  auto local = p->fileModel.localController.refresh();
  p.reset();
  co_await std::move(local);
  p = owner.lock();
  if (!p) co_return;
  auto remote = p->fileModel.remoteController.refresh();
  p.reset();
  co_await std::move(remote);
}

void FileModel::postOverrideFileConfirm(const Json& evt) {
  const auto id = fileModelWholeNumber(evt, "id");
  if (!id || !jobController.hasTransferConflictJob(*id)) {
    ZLOG_DEBUG(kFileModelLog, "Ignore stale override confirm event: {}", fileModelEventText(evt));
    return;
  }
  evtLoop.pushEvent(std::make_unique<FileDialogEvent>(evt, owner_.weak()));
}

bridge::Future<void> FileModel::overrideFileConfirm(const Json& evt, std::optional<bool> overrideConfirm, bool skip) {
  return toFuture(ctx_, answerTask(owner_.weak(), evt, overrideConfirm, skip));
}

Task<void> FileModel::answerTask(std::weak_ptr<FFI> owner, Json evt, std::optional<bool> overrideConfirm, bool skip) {
  auto p = owner.lock();
  if (!p) co_return;
  const int64_t id = fileModelWholeNumber(evt, "id").value_or(0);
  // Checked again although the question passed this when queued: an earlier answer may have
  // cancelled its whole batch since.
  if (id == 0 || !p->fileModel.jobController.hasTransferConflictJob(id)) {
    ZLOG_DEBUG(kFileModelLog, "Ignore override confirm for inactive job: {}", fileModelEventText(evt));
    co_return;
  }
  // Without a file number there is nothing to answer: dropped before any
  // dialog, and the queue goes on.
  const auto fileNum = fileModelWholeNumber(evt, "file_num");
  // The bridge call takes 32-bit numbers, so 2147483648 is dropped here instead of being narrowed
  // to another file or job.
  if (!fileNum || *fileNum < std::numeric_limits<int32_t>::min() || *fileNum > std::numeric_limits<int32_t>::max() ||
      id > std::numeric_limits<int32_t>::max() || id < std::numeric_limits<int32_t>::min()) {
    ZLOG_DEBUG(kFileModelLog, "Ignore override confirm without file number: {}", fileModelEventText(evt));
    co_return;
  }
  std::optional<bool> result = overrideConfirm;
  if (!result && !skip) {
    const QString readPath = QString::fromStdString(jsonText(evt, "read_path").value_or(std::string()));
    const bool identical = jsonText(evt, "is_identical") == std::optional<std::string>("true");
    auto asked = p->fileModel.showFileConfirmDialog(translate(p->ctx(), QStringLiteral("Overwrite")), readPath, true,
                                                    identical);
    p.reset();
    auto answer = co_await std::move(asked);
    p = owner.lock();
    if (!p) co_return;
    // A failed dialog leaves the result empty, which counts as skip and not as cancel.
    if (answer) result = answer.value();
  }
  FileModel& model = p->fileModel;
  // The job may have ended while the dialog was open, and its answer must not be sent then.
  if (!model.jobController.hasTransferConflictJob(id)) {
    ZLOG_DEBUG(kFileModelLog, "Ignore override confirm result for inactive job: {}", fileModelEventText(evt));
    co_return;
  }
  // Three answers: true overwrites, empty skips this file, and false cancels every job of the
  // batch without sending a reply.
  if (result == std::optional<bool>(false)) {
    auto cancelled = model.jobController.cancelTransferConflictBatch(id);
    p.reset();
    co_await std::move(cancelled);
  } else {
    const bool needOverride = result == std::optional<bool>(true);
    const bool remember = model.overrideApplyToAll;
    if (remember) {
      model.jobController.rememberTransferConflictBatch(id, result);
      model.evtLoop.skip = !needOverride;
    }
    const bool isUpload = jsonText(evt, "is_upload") == std::optional<std::string>("true");
    auto sent = p->ctx().bridge().sessionSetConfirmOverrideFile(p->sessionId, static_cast<int32_t>(id),
                                                                 static_cast<int32_t>(*fileNum), needOverride, remember,
                                                                 isUpload);
    p.reset();
    auto r = co_await std::move(sent);
    if (!r) ZLOG_DEBUG(kFileModelLog, "session_set_confirm_override_file: {}", r.error().toString().toStdString());
  }
  p = owner.lock();
  if (!p) co_return;
  // Kept for the next question in the queue, which uses it without a dialog; onPreConsume clears
  // it if that question belongs to another batch.
  if (p->fileModel.overrideApplyToAll) p->fileModel.evtLoop.overrideConfirm = result;
}

bridge::Future<std::optional<bool>> FileModel::showFileConfirmDialog(const QString& title, const QString& content,
                                                                     bool showCheckbox, bool isIdentical) {
  // Cleared for each dialog, so a tick from an earlier question does not apply to this one.
  overrideApplyToAll = false;
  FileTransferDialogs* dialogs = fileTransferDialogs(ctx_);
  if (dialogs == nullptr) {
    ZLOG_DEBUG(kFileModelLog, "[FileModel] no file-transfer dialogs: the file is skipped");
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
  FileOverwriteQuestion question;
  question.title = title;
  question.content = content;
  question.showCheckbox = showCheckbox;
  question.isIdentical = isIdentical;
  question.applyToAll = overrideApplyToAll;
  question.setApplyToAll = [owner = owner_.weak()](bool value) {
    if (auto p = owner.lock()) p->fileModel.overrideApplyToAll = value;
  };
  return dialogs->overwriteQuestion(owner_.dialogManager(), question);
}

}  // namespace ui
