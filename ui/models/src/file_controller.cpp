/*
 * Runs one side, local or remote, of a two-sided file view: it lists folders, remembers where the
 * user has been, and asks the core over the bridge to send, create, rename and remove entries.
 * Longer work sits in static coroutines that get a weak pointer to the owner next to a raw self;
 * after a wait the weak pointer tells them whether self may still be used. A folder change goes
 * through openTask, which fetches, sorts and then publishes the listing. Values changed in place
 * inside an observable need a touch or notify before the views hear of them.
 */
#include "ui/models/file_controller.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <zyk_common/log.hpp>

#include "bridge/event_map.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_fetcher.hpp"
#include "ui/models/file_job_controller.hpp"
#include "ui/models/file_path_util.hpp"
#include "ui/models/file_transfer_dialogs.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/session_messages.hpp"
#include "ui/core/options.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kFileControllerLog{"ui::models"};

}  // namespace

// The selection is built with the same side flag as the controller; sendFiles and removeAction
// turn away a selection whose flag differs.
FileController::FileController(WindowContext& ctx, FFI& owner, bool local, FileFetcher& fileFetcher,
                               JobController& jobController, std::function<DirectoryData()> getOtherSideData)
    : isLocal(local),
      ctx_(ctx),
      owner_(owner),
      fileFetcher_(fileFetcher),
      jobController_(jobController),
      getOtherSideData_(std::move(getOtherSideData)),
      selectedItems_(local) {}

// Both sides store their settings under the same session, so the prefix keeps them apart: "dir"
// becomes "local_dir" on one side and "remote_dir" on the other.
QString FileController::sideKey(const char* what) const {
  return (isLocal ? QStringLiteral("local_") : QStringLiteral("remote_")) + QString::fromLatin1(what);
}

// Gives null once the owner is gone, so callers have to test the result before they show anything.
OverlayDialogManager* FileController::dialogManager() {
  if (owner_.weak().expired()) return nullptr;
  return &owner_.dialogManager();
}

// The home is written in place, which the observable does not notice by itself, hence the touch.
void FileController::setHomePath(const QString& home) {
  options.get()->home = home;
  options.touch();
}

// Records the folder being left, so it has to run before the directory changes. A folder already
// at the end is not added twice: with history [A, B] and B open, the list stays as it is.
void FileController::pushHistory() {
  const QString current = directory.get()->path;
  if (!history.get().empty() && history.get().back() == current) return;
  auto h = history.get();
  h.push_back(current);
  history.set(std::move(h));
}

// Handles the two relative names itself and passes everything else on as a path. "." reloads
// without a history entry, while ".." and plain paths record the folder being left.
bridge::Future<bool> FileController::openDirectory(const QString& path) {
  if (path == u".") return refresh();
  if (path == u"..") {
    const QString parent = PathUtil::dirname(directory.get()->path, options.get()->isWindows);
    // When dirname returns the path unchanged, there is no parent left. On Windows the step up
    // then goes to "/", the drive list; elsewhere the same root is simply opened again.
    const bool toDrives = parent == directory.get()->path && options.get()->isWindows;
    return toFuture(ctx_, openTask(owner_.weak(), this, toDrives ? QStringLiteral("/") : parent, false));
  }
  return toFuture(ctx_, openTask(owner_.weak(), this, path, false));
}

// Skips the history, since a reload does not leave the folder.
bridge::Future<bool> FileController::refresh() {
  return toFuture(ctx_, openTask(owner_.weak(), this, directory.get()->path, true));
}

// Yields false when the owner is gone or the read fails, and true when the folder was opened or a
// newer open has taken over. The history entry is made before the read, so a failed open leaves
// the current folder at the end of the history; goBack steps over such entries. The path is taken
// by value because the coroutine outlives the caller's string.
Task<bool> FileController::openTask(std::weak_ptr<FFI> owner, FileController* self, QString path, bool skipHistory) {
  if (owner.expired()) co_return false;
  if (!skipHistory) self->pushHistory();
  // Both options are copied before the wait, so a listing is formatted with the path style that
  // was in force when it was requested.
  const bool showHidden = self->options.get()->showHidden;
  const bool windows = self->options.get()->isWindows;
  // A drive picked from the drive list ("/C:") opens its root ("C:\").
  if (windows && path.size() > 1 && path.startsWith(u'/')) {
    path.remove(0, 1);
    if (!path.endsWith(u'\\')) path += u'\\';
  }
  // Each open takes the next number and compares it after the wait. If A takes 1 and B takes 2
  // before A is answered, A finds 2 and drops its listing, so a slow reply cannot replace the
  // newer folder.
  const int64_t seq = ++self->openDirectorySeq_;
  auto read = co_await self->fileFetcher_.fetchDirectory(path, self->isLocal, showHidden);
  if (owner.expired()) co_return false;
  if (self->openDirectorySeq_ != seq) co_return true;  // a later open wins
  if (!read) {
    ZLOG_DEBUG(kFileControllerLog, "Failed to openDirectory {}: {}", path.toStdString(),
               read.error().toString().toStdString());
    co_return false;
  }
  // The new listing is finished off to the side and the selection is matched to its entries before
  // it is published. Until then, and after a failed read, the old directory stays in view.
  auto listing = std::make_shared<FileDirectory>(std::move(read).value());
  listing->format(windows, self->sortBy.get());
  self->selectedItems_.reconcile(listing->entries);
  self->directory.set(std::move(listing));
  co_return true;
}

// Takes the last entry off before looking at it, so each call shortens the history and the
// recursion ends. With history [A, B] while B is open, the first call drops B, and the second
// drops A and opens it. The open skips the history, or going back would add the folder just left.
void FileController::goBack() {
  if (history.get().empty()) return;
  auto h = history.get();
  const QString entry = h.back();
  h.pop_back();
  history.set(std::move(h));
  if (entry.isEmpty()) return;
  if (entry == directory.get()->path) {
    goBack();
    return;
  }
  spawn(ctx_, "goBack", openTask(owner_.weak(), this, entry, true));
}

void FileController::goToParentDirectory() { openDirectory(QStringLiteral("..")).then([](bridge::Outcome<bool>) {}); }

// The local home is known from readyTask. For the remote side the stored home is cleared and an
// empty path is requested; an empty home is also what lets initDirAndHome accept a new one from
// the peer.
void FileController::goToHomeDirectory() {
  if (isLocal) {
    openDirectory(options.get()->home).then([](bridge::Outcome<bool>) {});
    return;
  }
  setHomePath(QString());
  openDirectory(QString()).then([](bridge::Outcome<bool>) {});
}

void FileController::toggleShowHidden() {
  // The flag must be flipped before the refresh, because openTask copies it as it starts.
  options.get()->showHidden = !options.get()->showHidden;
  options.touch();
  refresh().then([](bridge::Outcome<bool>) {});
}

void FileController::changeSortStyle(SortBy key, bool ascending) {
  sortBy.set(key);
  sortAscending = ascending;
  directory.get()->changeSortStyle(key, ascending);
  directory.touch();
}

// Handles a listing that arrives as an event, in one of two roles. A positive id ties it to a job,
// whose totals it fills in; otherwise it may tell the remote home. Text that is missing or cannot
// be parsed is logged and dropped.
void FileController::initDirAndHome(const Json& evt) {
  const auto text = jsonText(evt, "value");
  auto read = text ? FileDirectory::fromText(*text, bridge::EventTextLimits{}.maxBytes)
                   : zyk::Result<FileDirectory>(zyk::make_error(zyk::ErrorKind::InvalidData, "\"value\" is missing"));
  if (!read) {
    ZLOG_DEBUG(kFileControllerLog, "initDirAndHome err={}", read.error().text);
    return;
  }
  auto listing = std::make_shared<FileDirectory>(std::move(read).value());
  const bool likelyHome = fileFetcher_.isLikelyRemoteHomeResponse(listing->path);
  listing->format(options.get()->isWindows, sortBy.get());
  if (listing->id > 0) {
    const int64_t index = jobController_.getJob(listing->id);
    // A negative index means that no job has this id, so the listing is of no use here.
    if (index < 0) return;
    int64_t total = 0;
    for (const auto& e : listing->entries) {
      // The builtin stores the wrapped sum when it overflows, so the total is put back to the
      // largest value. Adding another positive size overflows again and leaves it there.
      if (__builtin_add_overflow(total, e->size, &total)) total = std::numeric_limits<int64_t>::max();
    }
    JobProgress& row = jobController_.jobTable.at(static_cast<std::size_t>(index));
    row.totalSize = total;
    row.entryCount = static_cast<int64_t>(listing->entries.size());
    ZLOG_DEBUG(kFileControllerLog, "update receive details: {}", listing->path.toStdString());
    // The row was changed through a reference, so the table has to be told which one to redraw.
    jobController_.jobTable.notify(static_cast<std::size_t>(index));
    return;
  }
  // A home already set is never replaced here. The listing is also shown only while the sequence
  // number is still 0, that is, before any open was started, so a late reply cannot pull the user
  // out of a folder.
  if (options.get()->home.isEmpty() && likelyHome) {
    setHomePath(listing->path);
    ZLOG_DEBUG(kFileControllerLog, "init remote home: {}", listing->path.toStdString());
    if (openDirectorySeq_ == 0) directory.set(std::move(listing));
  }
}

bridge::Future<void> FileController::onReady() { return toFuture(ctx_, readyTask(owner_.weak(), this)); }

// Loads the stored settings first and opens a folder afterwards, because openTask reads the hidden
// flag and the path style. The owner is locked only for short stretches and released before the
// waits, so this task does not keep it alive.
Task<void> FileController::readyTask(std::weak_ptr<FFI> owner, FileController* self) {
  auto p = owner.lock();
  if (!p) co_return;
  const bridge::SessionId session = p->sessionId;
  WindowContext& ctx = self->ctx_;
  p.reset();
  // Only the local side asks for the home here; the remote one is learned through initDirAndHome.
  if (self->isLocal) {
    auto home = co_await ctx.bridge().mainGetHomeDir();
    if (owner.expired()) co_return;
    if (home) self->options.get()->home = home.value();
  }
  auto hidden = co_await ctx.bridge().sessionGetPeerOption(session, self->sideKey("show_hidden"));
  p = owner.lock();
  if (!p) co_return;
  // Any non-empty text counts as on; closeTask writes "Y" for on and an empty string for off.
  self->options.get()->showHidden = hidden && !hidden.value().isEmpty();
  // This computer runs Linux; the peer writes Windows paths when its
  // platform says so.
  self->options.get()->isWindows =
      !self->isLocal && p->ffiModel && p->ffiModel->pi.platform == QStringLiteral("Windows");
  self->options.touch();
  p.reset();
  co_await sleepFor(ctx, 100);
  auto stored = co_await ctx.bridge().sessionGetPeerOption(session, self->sideKey("dir"));
  if (owner.expired()) co_return;
  const QString storedDir = stored ? stored.value() : QString();
  const bool first = co_await tryOpenReadyDirs(owner, self, storedDir);
  if (owner.expired()) co_return;
  // A second round follows only if the first opened nothing. It reads the home afresh, so a remote
  // home that arrived in the meantime gets its turn.
  co_await sleepFor(ctx, 1000);
  if (owner.expired() || first) co_return;
  co_await tryOpenReadyDirs(owner, self, storedDir);
}

// Tries the folder now shown, then the stored one, then the home, and stops at the first that
// opens. Duplicates are tried once: "/a", "/a" and "/h" give two attempts. The home is added even
// when empty, so there is at least one candidate. None of these opens enters the history.
Task<bool> FileController::tryOpenReadyDirs(std::weak_ptr<FFI> owner, FileController* self, QString stored) {
  std::vector<QString> candidates;
  auto add = [&candidates](const QString& c) {
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) candidates.push_back(c);
  };
  if (!self->directory.get()->path.isEmpty()) add(self->directory.get()->path);
  if (!stored.isEmpty()) add(stored);
  add(self->options.get()->home);
  for (const QString& candidate : candidates) {
    const bool opened = co_await openTask(owner, self, candidate, true);
    if (owner.expired()) co_return false;
    if (opened) co_return true;
  }
  co_return false;
}

bridge::Future<void> FileController::close() { return toFuture(ctx_, closeTask(owner_.weak(), this)); }

// Saves the folder and the hidden flag before both are cleared, since the saved values are read
// from the live state. A failed save is only logged and the clearing still happens; if the owner
// goes away during a wait, the task just ends.
Task<void> FileController::closeTask(std::weak_ptr<FFI> owner, FileController* self) {
  auto p = owner.lock();
  if (!p) co_return;
  const bridge::SessionId session = p->sessionId;
  WindowContext& ctx = self->ctx_;
  p.reset();
  // Stored per peer: only ever opened again as a path.
  auto dir = co_await ctx.bridge().sessionPeerOption(session, self->sideKey("dir"), self->directory.get()->path);
  if (owner.expired()) co_return;
  if (!dir) ZLOG_DEBUG(kFileControllerLog, "session_peer_option: {}", dir.error().toString().toStdString());
  auto hidden = co_await ctx.bridge().sessionPeerOption(session, self->sideKey("show_hidden"),
                                                        self->options.get()->showHidden ? QStringLiteral("Y") : QString());
  if (owner.expired()) co_return;
  if (!hidden) ZLOG_DEBUG(kFileControllerLog, "session_peer_option: {}", hidden.error().toString().toStdString());
  // Emptied in place: the views hear of it with the next change.
  *self->directory.get() = FileDirectory{};
  self->options.get()->clear();
}

// Here items belong to this side, while data describes the folder, path style and hidden flag of
// the receiving side. The returned future covers only the making of empty folders; the transfers
// report through their own callbacks and may still be running when it completes.
bridge::Future<void> FileController::sendFiles(const SelectedItems& items, const DirectoryData& data) {
  if (items.isLocal != isLocal || !data.directory || !data.options || owner_.weak().expired()) {
    return bridge::Future<void>::ready({});
  }
  const QString target = data.directory->path;
  const bool targetWindows = data.options->isWindows;
  const bool targetHidden = data.options->showHidden;
  std::vector<std::pair<std::shared_ptr<Entry>, int32_t>> jobs;
  for (const auto& entry : items.items()) {
    // Every target path must be a direct child of the target folder.
    if (!isPlainEntryName(entry->name, targetWindows) || (targetWindows && entry->name.contains(u':'))) {
      ZLOG_DEBUG(kFileControllerLog, "sendFiles: refused the name of {}", entry->path.toStdString());
      continue;
    }
    jobs.emplace_back(entry, jobController_.addTransferJob(*entry, !isLocal));
  }
  // All jobs are created and their ids registered as one batch before the first send, so a
  // conflict raised by an early transfer already finds the whole batch.
  std::vector<int32_t> ids;
  for (const auto& job : jobs) ids.push_back(job.second);
  jobController_.registerTransferConflictBatch(ids);
  for (const auto& [entry, id] : jobs) {
    const QString to = PathUtil::join(target, entry->name, targetWindows);
    ctx_.bridge()
        .sessionSendFiles(owner_.sessionId, id, entry->path, to, 0, targetHidden, !isLocal, entry->isDirectory())
        .then([id = id](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kFileControllerLog, "session_send_files {}: {}", id, r.error().toString().toStdString());
        });
    ZLOG_DEBUG(kFileControllerLog, "path: {}, toPath: {}, to: {}", entry->path.toStdString(), target.toStdString(),
               to.toStdString());
  }
  if (!isLocal && owner_.ffiModel) {
    // The empty folders are read on the sending side. When that is the peer, a version below
    // 1.3.3, or one that cannot be compared, ends the work here, with the transfers already
    // started.
    const auto cmp = versionCmp(ctx_, owner_.ffiModel->pi.version, QStringLiteral("1.3.3"));
    if (!cmp || cmp.value() < 0) return bridge::Future<void>::ready({});
  }
  EntryList folders;
  for (const auto& [entry, id] : jobs) {
    if (entry->isDirectory()) folders.push_back(entry);
  }
  // Both folders and path styles are handed over by value, so the mapping stays right if the user
  // moves to another folder meanwhile.
  return toFuture(ctx_, emptyDirsTask(owner_.weak(), this, std::move(folders), directory.get()->path,
                                      options.get()->isWindows, target, targetWindows, targetHidden));
}

// Recreates the empty folders of each sent folder on the other side, one sent folder after
// another.
Task<void> FileController::emptyDirsTask(std::weak_ptr<FFI> owner, FileController* self, EntryList folders,
                                         QString fromFolder, bool fromWindows, QString targetFolder, bool targetWindows,
                                         bool targetHidden) {
  for (const auto& folder : folders) {
    auto found = co_await self->fileFetcher_.readEmptyDirs(folder->path, self->isLocal, targetHidden);
    if (owner.expired()) co_return;
    if (!found) {
      ZLOG_DEBUG(kFileControllerLog, "readEmptyDirs {}: {}", folder->path.toStdString(),
                 found.error().toString().toStdString());
      co_return;  // the transfers go on; no more folders are made
    }
    for (const FileDirectory& empty : found.value()) {
      // Only folders strictly inside the sent one, mapped from the folder
      // the send started from.
      if (!PathUtil::mapsBelow(folder->path, empty.path, fromWindows, targetWindows) ||
          !PathUtil::mapsBelow(fromFolder, empty.path, fromWindows, targetWindows)) {
        ZLOG_DEBUG(kFileControllerLog, "sendFiles: skipped the empty folder {}", empty.path.toStdString());
        continue;
      }
      // The part below the starting folder is kept: sending "/a/b" from "/a" to "/t" turns the
      // empty folder "/a/b/c" into "/t/b/c".
      const QString mapped = PathUtil::getOtherSidePath(fromFolder, empty.path, fromWindows, targetFolder, targetWindows);
      // The receiving side is the opposite one, so a local sender creates the folder on the remote
      // side, whereas createDir works on its own side.
      self->createDirWithRemote(mapped, self->isLocal);
    }
  }
}

void FileController::createDir(const QString& path) { createDirWithRemote(path, !isLocal); }

// The flag names the side on which the folder is made, which need not be this controller's. The
// outcome is only logged, and the listing is not reloaded here.
void FileController::createDirWithRemote(const QString& path, bool isRemote) {
  if (owner_.weak().expired()) return;
  const int32_t id = JobID::next(ctx_);
  ctx_.bridge().sessionCreateDir(owner_.sessionId, id, path, isRemote).then([id](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kFileControllerLog, "session_create_dir {}: {}", id, r.error().toString().toStdString());
  });
}

void FileController::renameAction(const std::shared_ptr<Entry>& entry, bool entryIsLocal) {
  OverlayDialogManager* manager = dialogManager();
  FileTransferDialogs* dialogs = fileTransferDialogs(ctx_);
  if (manager == nullptr || dialogs == nullptr || !entry) return;
  FileRenameRequest request;
  request.label = translate(ctx_, QStringLiteral("Rename")) + u' ' + entry->name;
  request.initialName = entry->name;
  // The dialog may still be open when the owner is gone, so the callback holds a weak pointer and
  // does nothing in that case. The entry is held by a shared pointer and outlives a reload of the
  // listing. A rejected name sets an error and leaves the dialog open for another try.
  request.submit = [owner = owner_.weak(), self = this, entry, entryIsLocal](
                       const QString& name, std::function<void(const QString&)> setError, std::function<void()> close) {
    auto p = owner.lock();
    if (!p) return;
    // An empty or unchanged name counts as a cancel: the dialog closes and no request is sent.
    if (name.isEmpty() || name == entry->name) {
      close();
      return;
    }
    for (const auto& other : self->directory.get()->entries) {
      // The check runs against the folder shown at the moment of submitting, and the comparison is
      // exact, so names that differ only in case do not clash here.
      if (other != entry && other->name == name) {
        setError(translate(self->ctx_, QStringLiteral("Already exists")));
        return;
      }
    }
    if (!PathUtil::validName(name, self->options.get()->isWindows)) {
      setError(translate(self->ctx_, entry->isDirectory() ? QStringLiteral("Invalid folder name")
                                                          : QStringLiteral("Invalid file name")));
      return;
    }
    const int32_t id = JobID::next(self->ctx_);
    // The dialog stays open until the core answers, then closes on success and failure alike.
    self->ctx_.bridge()
        .sessionRenameFile(p->sessionId, id, entry->path, name, !entryIsLocal)
        .then([close, id](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kFileControllerLog, "session_rename_file {}: {}", id, r.error().toString().toStdString());
          close();
        });
  };
  dialogs->renameDialog(*manager, std::move(request));
}

bridge::Future<void> FileController::removeAction(const SelectedItems& items) {
  // An "apply to all" from an earlier removal must not carry over into this one.
  removeApplyToAll = false;
  if (items.isLocal != isLocal) {
    ZLOG_DEBUG(kFileControllerLog, "Failed to removeFile, wrong files");
    return bridge::Future<void>::ready({});
  }
  return toFuture(ctx_, removeTask(owner_.weak(), this, items.items(), items.isLocal));
}

// Works through the chosen entries in turn: it collects the files of an entry, asks about them,
// and waits for each removal before the next step. An entry that cannot be read is reported and
// skipped, and the others still get their turn.
Task<void> FileController::removeTask(std::weak_ptr<FFI> owner, FileController* self, EntryList entries,
                                      bool itemsLocal) {
  WindowContext& ctx = self->ctx_;
  JobController& jobs = self->jobController_;
  const bool windows = self->options.get()->isWindows;
  // Waits for the core's answer to one removal; for a folder, its last file
  // removes the then empty folder.
  auto removed = [](std::weak_ptr<FFI> guard, FileController* ctl, std::shared_ptr<Entry> entry, int64_t n,
                    int32_t job) -> Task<void> {
    auto result = co_await ctl->jobController_.jobResultListener.start(job);
    if (guard.expired()) co_return;
    if (!result) {
      ZLOG_DEBUG(kFileControllerLog, "remove error: {}", result.error().toString().toStdString());
      co_return;
    }
    // File numbers start at 0, so with 3 files the answer carrying "2" is the one that triggers
    // the removal of the folder.
    if (entry->isDirectory() && jsonText(result.value(), "file_num") == std::to_string(n - 1)) {
      auto gone = co_await ctl->sendRemoveEmptyDir(entry->path, job);
      if (!gone) ZLOG_DEBUG(kFileControllerLog, "remove error: {}", gone.error().toString().toStdString());
    }
  };
  for (const auto& entry : entries) {
    if (owner.expired()) co_return;
    const int32_t readId = JobID::next(ctx);
    EntryList files;
    QString title;
    if (entry->isFile()) {
      files.push_back(entry);
      title = translate(ctx, QStringLiteral("Are you sure you want to delete this file?"));
    } else if (entry->isDirectory()) {
      title = translate(ctx, QStringLiteral("Not an empty directory"));
      SessionMessageViews* views = sessionMessageViews(ctx);
      if (OverlayDialogManager* manager = self->dialogManager(); manager != nullptr && views != nullptr) {
        views->showLoading(*manager, translate(ctx, QStringLiteral("Waiting")), {});
      }
      auto read = co_await self->fileFetcher_.fetchDirectoryRecursiveToRemove(readId, entry->path, itemsLocal);
      if (owner.expired()) co_return;
      OverlayDialogManager* manager = self->dialogManager();
      if (!read) {
        if (manager == nullptr || views == nullptr) {
          ZLOG_DEBUG(kFileControllerLog, "removeAction error msgbox failed: {}", read.error().toString().toStdString());
          continue;
        }
        // Clears the waiting dialog first, so the error box does not open beneath or beside it.
        manager->dismissAll();
        SessionMsgBoxRequest request;
        request.sessionId = self->owner_.sessionId;
        request.type = QStringLiteral("custom-error-nook-nocancel-hasclose");
        request.title = translate(ctx, QStringLiteral("Error"));
        request.text = read.error().toString();
        views->msgBox(*manager, request);
        continue;
      }
      FileDirectory listing = std::move(read).value();
      if (listing.path.isEmpty()) listing.path = entry->path;
      listing.format(windows);
      // Whatever the listing says, only files inside the chosen folder go.
      for (const auto& file : listing.entries) {
        if (PathUtil::isStrictlyBelow(entry->path, file->path, windows)) {
          files.push_back(file);
        } else {
          ZLOG_DEBUG(kFileControllerLog, "removeAction: skipped {} outside {}", file->path.toStdString(),
                     entry->path.toStdString());
        }
      }
      if (manager != nullptr) manager->dismissAll();
      // With nothing to delete inside, one question covers the folder itself. If it is not
      // confirmed, the job row is still marked done, as no answer from the core will ever finish
      // it.
      if (files.empty()) {
        const int32_t job = jobs.addDeleteDirJob(*entry, !self->isLocal, 0);
        auto answer = co_await self->showRemoveDialog(
            translate(ctx, QStringLiteral("Are you sure you want to delete this empty directory?")), entry->name, false);
        if (owner.expired()) co_return;
        if (answer && answer.value() == std::optional<bool>(true)) {
          auto gone = co_await self->sendRemoveEmptyDir(entry->path, job);
          if (owner.expired()) co_return;
          if (!gone) ZLOG_DEBUG(kFileControllerLog, "remove error: {}", gone.error().toString().toStdString());
        } else {
          jobs.updateJobStatus(job, std::nullopt, JobState::done);
        }
        continue;
      }
    }
    // The count and the file numbers below refer to the filtered list, so entries skipped above
    // leave no gaps and the last file is always n - 1.
    const int64_t n = static_cast<int64_t>(files.size());
    const int32_t job = entry->isDirectory() ? jobs.addDeleteDirJob(*entry, !self->isLocal, n)
                                             : jobs.addDeleteFileJob(*entry, !self->isLocal);
    for (int64_t i = 0; i < n; ++i) {
      const auto& file = files[static_cast<std::size_t>(i)];
      QString fileTitle = title;
      // For the first of three files this adds " (1/3)"; a single file gets no counter.
      if (n > 1) fileTitle += QStringLiteral(" (%1/%2)").arg(i + 1).arg(n);
      const QString content =
          entry->isDirectory()
              ? (translate(ctx, QStringLiteral("Are you sure you want to delete the file of this directory?")) +
                 QStringLiteral("\n\n\n") + file->path)
                    .trimmed()
              : file->path.trimmed();
      auto answer = co_await self->showRemoveDialog(fileTitle, content, entry->isDirectory());
      if (owner.expired()) co_return;
      // Only an explicit yes removes anything. A failed dialog, one closed without a choice and a
      // plain no all count as a refusal.
      const bool ok = answer && answer.value() == std::optional<bool>(true);
      if (ok) {
        self->sendRemoveFile(file->path, i, job);
        co_await removed(owner, self, entry, n, job);
        if (owner.expired()) co_return;
      } else {
        jobs.updateJobStatus(job, i);
      }
      // The dialog's checkbox sets this flag while the question is open, so it is read after the
      // answer. With 5 files and a ticked yes at index 1, files 2, 3 and 4 go without further
      // questions; a ticked no closes the job. The break ends only this entry, so the next one
      // asks at least once again.
      if (!self->removeApplyToAll) continue;
      if (ok) {
        for (int64_t j = i + 1; j < n; ++j) {
          self->sendRemoveFile(files[static_cast<std::size_t>(j)]->path, j, job);
          co_await removed(owner, self, entry, n, job);
          if (owner.expired()) co_return;
        }
      } else {
        jobs.updateJobStatus(job, n, JobState::done);
      }
      break;
    }
  }
  if (!owner.expired()) static_cast<void>(self->refresh());
}

// Without a manager or dialogs it answers at once with an empty optional, which removeTask treats
// as a refusal.
bridge::Future<std::optional<bool>> FileController::showRemoveDialog(const QString& title, const QString& content,
                                                                     bool showCheckbox) {
  OverlayDialogManager* manager = dialogManager();
  FileTransferDialogs* dialogs = fileTransferDialogs(ctx_);
  if (manager == nullptr || dialogs == nullptr) return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  FileDeleteQuestion question;
  question.title = title;
  question.content = content;
  question.showCheckbox = showCheckbox;
  question.applyToAll = removeApplyToAll;
  // The choice goes straight into the controller, where it also presets the checkbox of the next
  // question.
  question.setApplyToAll = [owner = owner_.weak(), self = this](bool value) {
    if (!owner.expired()) self->removeApplyToAll = value;
  };
  return dialogs->deleteQuestion(*manager, question);
}

// The file number is the index in removeTask's list, which compares the "file_num" of the answer
// with it. Errors thrown by the call and errors delivered later are both only logged.
void FileController::sendRemoveFile(const QString& path, int64_t fileNum, int32_t actId) {
  if (owner_.weak().expired()) return;
  try {
    ctx_.bridge()
        .sessionRemoveFile(owner_.sessionId, actId, path, static_cast<int32_t>(fileNum), !isLocal)
        .then([actId](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kFileControllerLog, "session_remove_file {}: {}", actId, r.error().toString().toStdString());
        });
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kFileControllerLog, "session_remove_file {}: {}", actId, e.what());
  }
}

// The history is pruned before the request, so goBack does not lead into a folder that is about to
// vanish. It is set again only if something was dropped, which spares the views a needless change.
bridge::Future<void> FileController::sendRemoveEmptyDir(const QString& path, int32_t actId) {
  auto h = history.get();
  h.erase(std::remove_if(h.begin(), h.end(), [&path](const QString& e) { return e.contains(path); }), h.end());
  if (h.size() != history.get().size()) history.set(std::move(h));
  if (owner_.weak().expired()) return bridge::Future<void>::ready({});
  try {
    return ctx_.bridge().sessionRemoveAllEmptyDirs(owner_.sessionId, actId, path, !isLocal);
  } catch (const std::exception& e) {
    // An exception becomes a failed future, so callers have a single error path to check.
    return bridge::Future<void>::failed(bridge::BridgeError::exception(QString::fromUtf8(e.what())));
  }
}

}  // namespace ui
