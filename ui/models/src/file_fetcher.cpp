/*
 * Turns directory reads into futures. A local read takes its result from the bridge call itself; a
 * remote or recursive read registers a task, sends the request and waits for an answer that
 * arrives separately through the tryComplete methods. An answer, a failed request, a timeout, a
 * job error or a session change may end such a task, and whichever comes first takes it out of its
 * table before settling its promises. Later events then find nothing to settle.
 */
#include "ui/models/file_fetcher.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include <zyk_common/log.hpp>

#include "bridge/event_map.hpp"
#include "ui/core/window_context.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kFileFetcherLog{"ui::models"};

bridge::BridgeError fileFetchError(const QString& text) { return bridge::BridgeError::exception(text); }

// Lets the coroutines treat an awaited outcome as a plain value: a failure becomes an exception
// carrying its text, which leaves the coroutine at that point.
template <class T>
T fileFetchValue(bridge::Outcome<T> r) {
  if (!r) throw std::runtime_error(r.error().toString().toStdString());
  return std::move(r).value();
}

// Local results are parsed under the same size limit as event texts.
std::size_t fileFetchMaxBytes() { return bridge::EventTextLimits{}.maxBytes; }

// All or nothing: one bad item, such as the 5 in [5], fails the whole array, so a caller never
// gets a partial list.
zyk::Result<std::vector<FileDirectory>> fileFetchListings(const Json& array) {
  if (!array.is_array()) return zyk::make_error(zyk::ErrorKind::InvalidData, "empty folders are not an array");
  std::vector<FileDirectory> out;
  out.reserve(array.size());
  for (const Json& item : array) {
    auto dir = FileDirectory::fromJson(item);
    if (!dir) return dir.error();
    out.push_back(std::move(dir).value());
  }
  return out;
}

}  // namespace

// One request to the other side, shared by every reader that wants the same folder with the same
// hidden-items choice.
struct FileFetcher::RemoteReadTask {
  bool showHidden = false;
  std::vector<bridge::Promise<FileDirectory>> waiters;
  // Readers of the same folder with the other choice. They are told only that this read has ended,
  // however it ended, and get no listing from it.
  std::vector<bridge::Promise<void>> doneWaiters;
  TimerId timer = 0;
};

// Has a single completer, because a second search of the same path is refused and not joined.
struct FileFetcher::EmptyDirsTask {
  bridge::Promise<std::vector<FileDirectory>> completer;
  TimerId timer = 0;
};

struct FileFetcher::RecursiveReadTask {
  bridge::Promise<FileDirectory> completer;
  TimerId timer = 0;
  // The side the folder is on; an answer from the other side under the same number must not
  // complete the read.
  bool isLocal = false;
};

FileFetcher::FileFetcher(WindowContext& ctx, std::function<bridge::SessionId()> getSessionID)
    : ctx_(ctx),
      timers_(ctx.timers()),
      getSessionID_(std::move(getSessionID)),
      scope_(std::make_unique<TaskScope>(ctx.timers())) {}

FileFetcher::~FileFetcher() {
  // Coroutines and reply handlers are tied to the scope, so it goes first, while the tables they
  // use still exist. The timer callbacks hold a bare this and must be cancelled one by one.
  scope_.reset();
  for (const auto& [path, task] : remoteReadTasks_) timers_.cancel(task->timer);
  for (const auto& [path, task] : emptyDirsTasks_) timers_.cancel(task->timer);
  for (const auto& [id, task] : recursiveReadTasks_) timers_.cancel(task->timer);
}

bridge::Future<FileDirectory> FileFetcher::fetchDirectory(const QString& path, bool isLocal, bool showHidden) {
  if (isLocal) return toFuture(*scope_, localListing(path, showHidden));
  return toFuture(*scope_, remoteListing(path, showHidden));
}

// The path is taken by value because the coroutine may still need it after a suspension, when the
// caller's string could be gone. Local reads enter no table, so they are neither shared nor timed
// here.
Task<FileDirectory> FileFetcher::localListing(QString path, bool showHidden) {
  const QString text = fileFetchValue(co_await ctx_.bridge().sessionReadLocalDirSync(sessionId(), path, showHidden));
  auto dir = FileDirectory::fromText(text.toStdString(), fileFetchMaxBytes());
  if (!dir) throw std::runtime_error(dir.error().text);
  co_return std::move(dir).value();
}

// Each turn of the loop finds one of three states: no read of this path, so start one; a read with
// the same choice, so join it; or a read with the other choice, so wait and look again. If several
// waiting readers wake together, the first registers a new read and the rest join it or wait once
// more.
Task<FileDirectory> FileFetcher::remoteListing(QString path, bool showHidden) {
  for (;;) {
    // Remembered before any wait, so that a session change during the wait can be noticed
    // afterwards.
    const uint64_t seq = remoteSessionSeq_;
    std::shared_ptr<RemoteReadTask> task = findRemote(path);
    if (!task) {
      task = registerRemoteReadTask(path, showHidden);
      // The waiter is in place before the request goes out, so even an answer that comes ahead of
      // the request's reply finds it.
      task->waiters.emplace_back();
      auto result = task->waiters.back().future();
      auto failSend = [this, path, task](const QString& error) {
        // Removal succeeds only while this very task is registered. A failure reported after the
        // answer or the timeout therefore settles nothing a second time.
        if (removeRemoteReadTask(path, task)) failRemote(task, error);
      };
      try {
        // A good reply completes nothing; the listing itself comes in through tryCompleteTask. A
        // call that throws is handled like a failed reply.
        ctx_.bridge().sessionReadRemoteDir(sessionId(), path, showHidden).then(scope_.get(), [failSend](bridge::Outcome<void> r) {
          if (!r) failSend(r.error().toString());
        });
      } catch (const std::exception& e) {
        failSend(QString::fromUtf8(e.what()));
      }
      co_return fileFetchValue(co_await std::move(result));
    }
    if (task->showHidden == showHidden) {
      task->waiters.emplace_back();
      auto result = task->waiters.back().future();
      co_return fileFetchValue(co_await std::move(result));
    }
    // The same folder with the other hidden-items choice: after that read.
    task->doneWaiters.emplace_back();
    auto done = task->doneWaiters.back().future();
    co_await std::move(done);
    // Without this check a reader waiting from the old session would go round the loop and send
    // its request in the new one.
    if (remoteSessionSeq_ != seq) throw std::runtime_error("Remote directory read cancelled because the session changed");
  }
}

std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::findRemote(const QString& path) const {
  for (const auto& [p, task] : remoteReadTasks_) {
    if (p == path) return task;
  }
  return nullptr;
}

bool FileFetcher::hasPendingRemoteRead(const QString& path) const { return findRemote(path) != nullptr; }

// Keeps at most one task per path, which lets an answer be matched by path alone.
std::shared_ptr<FileFetcher::RemoteReadTask> FileFetcher::registerRemoteReadTask(const QString& path, bool showHidden) {
  if (findRemote(path)) throw std::runtime_error("Failed to registerReadTask, already have same read job");
  auto task = std::make_shared<RemoteReadTask>();
  task->showHidden = showHidden;
  remoteReadTasks_.emplace_back(path, task);
  // The timer holds the task weakly, so a pending callback does not keep a finished read alive.
  std::weak_ptr<RemoteReadTask> weak = task;
  task->timer = timers_.singleShot(kRemoteReadTimeoutMs, [this, path, weak] {
    auto t = weak.lock();
    if (t && removeRemoteReadTask(path, t)) failRemote(t, QStringLiteral("Failed to read dir, timeout"));
  });
  return task;
}

// Matches the task as well as the path, so a late callback of an old read cannot remove a newer
// read of the same folder. Only the caller that gets true may settle the waiters. The erase
// destroys the table's own path and pointer, so callers must pass copies and not references into
// the table.
bool FileFetcher::removeRemoteReadTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task) {
  const auto it = std::find_if(remoteReadTasks_.begin(), remoteReadTasks_.end(),
                               [&](const auto& entry) { return entry.first == path && entry.second == task; });
  if (it == remoteReadTasks_.end()) return false;
  remoteReadTasks_.erase(it);
  timers_.cancel(task->timer);
  // Woken only after the erase: a reader that looked again and still found this task would queue
  // on a read that has ended.
  auto waiting = std::move(task->doneWaiters);
  for (auto& w : waiting) w.settle(bridge::Outcome<void>());
  return true;
}

// Expects a task already taken out of the table by removeRemoteReadTask.
void FileFetcher::failRemote(const std::shared_ptr<RemoteReadTask>& task, const QString& error) {
  auto waiters = std::move(task->waiters);
  for (auto& w : waiters) w.settle(fileFetchError(error));
}

bool FileFetcher::completeRemoteReadTask(const QString& path, const FileDirectory& listing) {
  auto task = findRemote(path);
  if (!task || !removeRemoteReadTask(path, task)) return false;
  auto waiters = std::move(task->waiters);
  for (auto& w : waiters) w.settle(listing);
  return true;
}

// A request for the home folder is sent with an empty path but answered under the real one. With
// only "" pending, an answer for "/home/u" can be taken as home; with "" and "/x" pending it is
// ambiguous and the result is false. With nothing pending it returns true, which is harmless, as
// the caller then finds no read to complete.
bool FileFetcher::isLikelyRemoteHomeResponse(const QString& path) const {
  if (remoteReadTasks_.empty()) return true;
  return remoteReadTasks_.size() == 1 && remoteReadTasks_.front().first.isEmpty() && !hasPendingRemoteRead(path);
}

void FileFetcher::tryCompleteTask(const std::optional<std::string>& value, const std::optional<std::string>& isLocal) {
  if (!value || !isLocal) return;
  auto read = FileDirectory::fromText(*value, fileFetchMaxBytes());
  if (!read) {
    ZLOG_DEBUG(kFileFetcherLog, "tryCompleteJob err: {}", read.error().text);
    return;
  }
  const FileDirectory& listing = read.value();
  // Only the exact text "false" means the remote side; any other value counts as local.
  const bool remote = *isLocal == "false";
  // Ids below 1 mark plain listings, matched by path; from 1 up the id is the number of a
  // recursive read. A plain listing with an empty path is dropped, since it would otherwise match
  // the key of a pending home request.
  if (listing.id < 1) {
    if (!remote || listing.path.isEmpty()) return;
    // The exact path is tried first, and the home guess only when no read has that path.
    if (!completeRemoteReadTask(listing.path, listing) && isLikelyRemoteHomeResponse(listing.path)) {
      completeRemoteReadTask(QString(), listing);
    }
    return;
  }
  // A recursive read is answered only from the side of its folder.
  const auto it = recursiveReadTasks_.find(listing.id);
  // The flags are opposites, so equal values mean the sides differ: a local read (true) met by a
  // remote answer (true) is left pending.
  if (it == recursiveReadTasks_.end() || it->second->isLocal == remote) return;
  // Keeps the task alive past the erase, which invalidates the iterator.
  auto task = it->second;
  recursiveReadTasks_.erase(it);
  timers_.cancel(task->timer);
  task->completer.settle(listing);
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<std::string>& value,
                                           const std::optional<std::string>& isLocal) {
  if (!value || !isLocal) return;
  auto json = readJson(*value, fileFetchMaxBytes());
  if (!json) {
    ZLOG_DEBUG(kFileFetcherLog, "tryCompleteJob err: {}", json.error().text);
    return;
  }
  const auto path = jsonText(json.value(), "path");
  // The type is checked before indexing, because looking up a key in, say, an array would throw.
  const auto dirs = json.value().is_object() && json.value().contains("empty_dirs")
                        ? fileFetchListings(json.value()["empty_dirs"])
                        : zyk::Result<std::vector<FileDirectory>>(
                              zyk::make_error(zyk::ErrorKind::InvalidData, "\"empty_dirs\" is missing"));
  if (!path || !dirs) {
    ZLOG_DEBUG(kFileFetcherLog, "tryCompleteJob err: {}",
               !path ? std::string("\"path\" is missing or not text") : dirs.error().text);
    return;
  }
  const auto it = emptyDirsTasks_.find(QString::fromStdString(*path));
  if (it == emptyDirsTasks_.end()) return;
  auto task = it->second;
  emptyDirsTasks_.erase(it);
  timers_.cancel(task->timer);
  task->completer.settle(dirs.value());
}

// Remote searches are keyed by path alone, so a second one is refused while the first runs, even
// with another hidden-items choice.
bridge::Future<std::vector<FileDirectory>> FileFetcher::readEmptyDirs(const QString& path, bool isLocal,
                                                                      bool showHidden) {
  if (isLocal) return toFuture(*scope_, localEmptyDirs(path, showHidden));
  if (emptyDirsTasks_.count(path) != 0) {
    return bridge::Future<std::vector<FileDirectory>>::failed(
        fileFetchError(QStringLiteral("Failed to registerReadEmptyDirsTask, already have same read job")));
  }
  auto task = std::make_shared<EmptyDirsTask>();
  emptyDirsTasks_.emplace(path, task);
  auto result = task->completer.future();
  // Shared by the timeout, a failed reply and a thrown call. It acts only if the table still holds
  // this same task, so a late failure cannot end a newer search of the path.
  auto fail = [this, path, weak = std::weak_ptr<EmptyDirsTask>(task)](const QString& error) {
    auto t = weak.lock();
    const auto it = emptyDirsTasks_.find(path);
    if (!t || it == emptyDirsTasks_.end() || it->second != t) return;
    emptyDirsTasks_.erase(it);
    timers_.cancel(t->timer);
    t->completer.settle(fileFetchError(error));
  };
  task->timer = timers_.singleShot(kShortReadTimeoutMs, [fail] { fail(QStringLiteral("Failed to read empty dirs, timeout")); });
  try {
    ctx_.bridge().sessionReadRemoteEmptyDirsRecursiveSync(sessionId(), path, showHidden).then(scope_.get(), [fail](bridge::Outcome<void> r) {
      if (!r) fail(r.error().toString());
    });
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()));
  }
  // If sending has already failed, this future carries the error.
  return result;
}

Task<std::vector<FileDirectory>> FileFetcher::localEmptyDirs(QString path, bool showHidden) {
  // The local call returns a bare array of listings, whereas the remote answer wraps it in an
  // object with its path.
  const QString text =
      fileFetchValue(co_await ctx_.bridge().sessionReadLocalEmptyDirsRecursiveSync(sessionId(), path, showHidden));
  auto json = readJson(text.toStdString(), fileFetchMaxBytes());
  if (!json) throw std::runtime_error(json.error().text);
  auto dirs = fileFetchListings(json.value());
  if (!dirs) throw std::runtime_error(dirs.error().text);
  co_return std::move(dirs).value();
}

// Keyed by job number and not by path, so a recursive and a plain read of one folder can be
// pending together.
bridge::Future<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(int32_t jobId, const QString& path,
                                                                           bool isLocal) {
  if (recursiveReadTasks_.count(jobId) != 0) {
    return bridge::Future<FileDirectory>::failed(
        fileFetchError(QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job")));
  }
  auto task = std::make_shared<RecursiveReadTask>();
  task->isLocal = isLocal;
  recursiveReadTasks_.emplace(jobId, task);
  auto result = task->completer.future();
  auto fail = [this, jobId, weak = std::weak_ptr<RecursiveReadTask>(task)](const QString& error) {
    auto t = weak.lock();
    const auto it = recursiveReadTasks_.find(jobId);
    if (!t || it == recursiveReadTasks_.end() || it->second != t) return;
    recursiveReadTasks_.erase(it);
    timers_.cancel(t->timer);
    t->completer.settle(fileFetchError(error));
  };
  task->timer = timers_.singleShot(kShortReadTimeoutMs, [fail] { fail(QStringLiteral("Failed to read dir, timeout")); });
  try {
    // The bridge asks whether the folder is remote, hence the negated flag.
    ctx_.bridge().sessionReadDirToRemoveRecursive(sessionId(), jobId, path, !isLocal, true).then(scope_.get(), [fail](bridge::Outcome<void> r) {
      if (!r) fail(r.error().toString());
    });
  } catch (const std::exception& e) {
    fail(QString::fromUtf8(e.what()));
  }
  return result;
}

// Ends the read of that number whichever side it is on; an unknown number is ignored.
void FileFetcher::tryCompleteRecursiveTaskWithError(int64_t jobId, const QString& error) {
  const auto it = recursiveReadTasks_.find(jobId);
  if (it == recursiveReadTasks_.end()) return;
  auto task = it->second;
  recursiveReadTasks_.erase(it);
  timers_.cancel(task->timer);
  task->completer.settle(fileFetchError(error));
}

// The error names no folder, so it can be assigned only when a single read is pending. With none
// or several it returns false and leaves them as they are.
bool FileFetcher::tryCompleteRemoteTaskWithError(const QString& error) {
  if (remoteReadTasks_.size() != 1) return false;
  // A copy on purpose: removal erases the front element, and references into it would dangle.
  auto [path, task] = remoteReadTasks_.front();
  if (!removeRemoteReadTask(path, task)) return false;
  failRemote(task, error);
  return true;
}

void FileFetcher::beginRemoteSession() {
  // Raised before any read is ended, so that readers woken by the removal see the new number and
  // fail instead of asking again.
  ++remoteSessionSeq_;
  // Iterates over a copy, because each removal changes the table.
  const auto pending = remoteReadTasks_;
  for (const auto& [path, task] : pending) {
    if (removeRemoteReadTask(path, task)) {
      failRemote(task, QStringLiteral("Remote directory read cancelled because the session changed"));
    }
  }
}

}  // namespace ui
