#pragma once
// The connection manager's file-operation log: per connection, the
// transfers, removals, new folders and renames a technician ran on this
// computer, with progress, speed and state, and unread marks for clients
// whose log is not in view.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/job_state.hpp"

namespace ui {

class WindowContext;
class FFI;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };
// "CmFileAction.remoteToLocal", …
QString toString(CmFileAction action);

struct CmFileLog {
  JobState state = JobState::none;
  int64_t id = 0;
  // Bytes over the last sampling interval.
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString path;
  QString error;
  int64_t lastTransferred = 0;
  // The state's word: "Skipped" for a skipped or cancelled transfer;
  // `displayWord` untranslated.
  QString display(WindowContext& ctx) const;
  QString displayWord() const;
};

// The payload records of "cm_file_transfer_log"; `fromJson` throws
// std::runtime_error on a value of the wrong type.
struct TransferJobRecord {
  int64_t connId = 0;
  int64_t id = 0;
  QString dataSource;
  bool isRemote = false;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;
  static TransferJobRecord fromJson(const Json& json);
};
struct FileActionLog {
  int64_t connId = 0;
  int64_t id = 0;
  QString path;
  bool dir = false;
  static FileActionLog fromJson(const Json& json, bool readDir);
};
struct FileRenamenLog {
  int64_t connId = 0;
  QString path;
  QString newName;
  static FileRenamenLog fromJson(const Json& json);
};

// One connection's log, oldest row first, with the first row of each job
// id at hand.
class CmFileLogList {
 public:
  const std::vector<CmFileLog>& rows() const { return rows_; }
  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }
  void refresh() { changed_.notify(); }
  // The first row of `id`, if any.
  CmFileLog* findFirst(int64_t id);
  CmFileLog& append(CmFileLog row);
  // Removes the rows `drop` says so; the number removed.
  int removeIf(const std::function<bool(const CmFileLog&)>& drop);

 private:
  void reindex();
  std::vector<CmFileLog> rows_;
  std::unordered_map<int64_t, std::size_t> firstOf_;
  Notifier changed_;
};

class CmFileModel {
 public:
  explicit CmFileModel(WindowContext& ctx);
  ~CmFileModel();
  CmFileModel(const CmFileModel&) = delete;
  CmFileModel& operator=(const CmFileModel&) = delete;
  void setParent(std::weak_ptr<FFI> parent) { parent_ = std::move(parent); }

  void onFileTransferLog(const Json& evt);
  // Makes the log of connection `id` the one shown, on the next turn.
  void updateCurrentClientId(int id);

  // The log shown (that of the selected client); empty before any.
  const std::vector<CmFileLog>& currentJobTable() const;
  Subscription listenCurrent(std::function<void()> fn) const { return currentChanged_.listen(std::move(fn)); }
  std::map<int64_t, std::shared_ptr<CmFileLogList>> jobTables;
  int64_t lastElapsed = 0;

 private:
  // The event's text as it came, UTF-8: a transfer of many jobs is long.
  void onFileTransfer(std::string_view text);
  void dealOneJob(const Json& json, bool sampling);
  void onFileRemove(const QString& text);
  void onDirCreate(const QString& text);
  void onRename(const QString& text);
  void addUnread(int64_t connId);
  bool logInView(int64_t connId) const;
  CmFileLogList* tableOf(int64_t connId);

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  std::shared_ptr<CmFileLogList> current_;
  Notifier currentChanged_;
  bool stopwatchRunning_ = false;
  int64_t stopwatchStartMs_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
