#pragma once
// Reads folder listings for one file model. A local listing is one call
// into the core; a remote listing, an empty-folder search and the recursive
// read before a delete are requests answered later by session events, so
// the fetcher keeps tables of pending reads, matches each answer to its
// read and fails a read after its time limit (remote listing 30 s, the
// others 2 s).
//
// Each caller gets a future of its own; a pending read is settled exactly
// once. Reads are registered before their request is sent, so an answer
// that comes back before the request call returns still finds its read.
// Destroying the fetcher drops every pending read (their futures are
// abandoned) and its timers.

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/task.hpp"
#include "ui/models/file_directory.hpp"

namespace ui {

class WindowContext;

class FileFetcher {
 public:
  static constexpr int64_t kRemoteReadTimeoutMs = 30'000;
  static constexpr int64_t kShortReadTimeoutMs = 2'000;

  FileFetcher(WindowContext& ctx, std::function<bridge::SessionId()> getSessionID);
  ~FileFetcher();
  FileFetcher(const FileFetcher&) = delete;
  FileFetcher& operator=(const FileFetcher&) = delete;

  // The listing of `path`, not yet formatted.
  bridge::Future<FileDirectory> fetchDirectory(const QString& path, bool isLocal, bool showHidden);
  // The listings of the empty folders below `path`.
  bridge::Future<std::vector<FileDirectory>> readEmptyDirs(const QString& path, bool isLocal, bool showHidden);
  // Every file below the folder `path`, read under job number `jobId`; only
  // an answer from the same side completes it.
  bridge::Future<FileDirectory> fetchDirectoryRecursiveToRemove(int32_t jobId, const QString& path, bool isLocal);

  // The answers: the "value" and "is_local" members of "file_dir" and
  // "empty_dirs" (absent members change nothing).
  void tryCompleteTask(const std::optional<std::string>& value, const std::optional<std::string>& isLocal);
  void tryCompleteEmptyDirsTask(const std::optional<std::string>& value, const std::optional<std::string>& isLocal);
  void tryCompleteRecursiveTaskWithError(int64_t jobId, const QString& error);
  // Fails the pending remote listing when it is the only one.
  bool tryCompleteRemoteTaskWithError(const QString& error);
  bool isLikelyRemoteHomeResponse(const QString& path) const;
  // A new connection: every pending remote listing fails.
  void beginRemoteSession();
  bool hasPendingRemoteRead(const QString& path) const;

  bridge::SessionId sessionId() const { return getSessionID_(); }
  uint64_t remoteSessionSeq() const { return remoteSessionSeq_; }
  // Entries of the three tables (for checks that nothing lingers).
  std::size_t pendingCount() const { return remoteReadTasks_.size() + emptyDirsTasks_.size() + recursiveReadTasks_.size(); }

 private:
  struct RemoteReadTask;
  struct EmptyDirsTask;
  struct RecursiveReadTask;

  Task<FileDirectory> localListing(QString path, bool showHidden);
  Task<FileDirectory> remoteListing(QString path, bool showHidden);
  Task<std::vector<FileDirectory>> localEmptyDirs(QString path, bool showHidden);

  std::shared_ptr<RemoteReadTask> findRemote(const QString& path) const;
  std::shared_ptr<RemoteReadTask> registerRemoteReadTask(const QString& path, bool showHidden);
  bool removeRemoteReadTask(const QString& path, const std::shared_ptr<RemoteReadTask>& task);
  bool completeRemoteReadTask(const QString& path, const FileDirectory& listing);
  void failRemote(const std::shared_ptr<RemoteReadTask>& task, const QString& error);

  WindowContext& ctx_;
  Timers& timers_;
  std::function<bridge::SessionId()> getSessionID_;
  // In insertion order, one per path.
  std::vector<std::pair<QString, std::shared_ptr<RemoteReadTask>>> remoteReadTasks_;
  std::map<QString, std::shared_ptr<EmptyDirsTask>> emptyDirsTasks_;
  std::map<int64_t, std::shared_ptr<RecursiveReadTask>> recursiveReadTasks_;
  uint64_t remoteSessionSeq_ = 0;
  std::unique_ptr<TaskScope> scope_;  // last: destroyed first
};

}  // namespace ui
