#pragma once
// The file-transfer model of one session object: its directory fetcher,
// its job controller, one controller per side, the queue of overwrite
// questions, and the entry points the session's event dispatch calls.

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/models/event_loop.hpp"
#include "ui/models/file_controller.hpp"
#include "ui/models/file_fetcher.hpp"
#include "ui/models/file_job_controller.hpp"

namespace ui {

class WindowContext;
class FFI;
class FileModel;

enum class FileDialogType { overwrite };

// One queued overwrite question; reaches its model only through the
// session object, so the queue never keeps either alive.
class FileDialogEvent final : public BaseEvent {
 public:
  FileDialogEvent(Json data, std::weak_ptr<FFI> model);
  Callback findCallback(const QString& type) const override;

  std::weak_ptr<FFI> model;
  std::optional<bool> overrideConfirm;
  bool skip = false;
};

// The questions of one file model, answered one at a time; consecutive
// questions of one conflict batch share the answer carried in the loop.
class FileDialogEventLoop final : public BaseEventLoop {
 public:
  FileDialogEventLoop(Timers& timers, FileModel& model);

  std::optional<int64_t> batchId;
  std::optional<bool> overrideConfirm;
  bool skip = false;

 protected:
  Task<void> onPreConsume(BaseEvent& event) override;
  Task<void> onEventsClear() override;

 private:
  FileModel& model_;
};

class FileModel {
 public:
  // Lives inside `owner` and goes with it.
  FileModel(WindowContext& ctx, FFI& owner);

  FileFetcher fileFetcher;
  JobController jobController;
  FileController localController;
  FileController remoteController;
  FileDialogEventLoop evtLoop;
  // The "Do this for all conflicts" box of the overwrite dialog.
  bool overrideApplyToAll = false;

  // "job_error": fails the reads waiting on the job, then the job's row.
  void handleJobError(const Json& evt);
  // "override_file_confirm": queues the question of a job in a batch.
  void postOverrideFileConfirm(const Json& evt);
  bridge::Future<void> overrideFileConfirm(const Json& evt, std::optional<bool> overrideConfirm, bool skip);
  // True OK, false Cancel, none Skip (or nothing to ask with).
  bridge::Future<std::optional<bool>> showFileConfirmDialog(const QString& title, const QString& content,
                                                            bool showCheckbox, bool isIdentical);
  // "file_dir" and "empty_dirs": answers of pending reads.
  void receiveFileDir(const Json& evt);
  void receiveEmptyDirs(const Json& evt);
  // A new connection: the old remote reads fail, questions are answered,
  // then each side gets ready.
  void onReady();
  // The page goes: questions stop, dialogs close, both sides are stored.
  bridge::Future<void> close();
  // Both sides read again.
  void refreshAll();

 private:
  static Task<void> answerTask(std::weak_ptr<FFI> owner, Json evt, std::optional<bool> overrideConfirm, bool skip);
  static Task<void> readyTask(std::weak_ptr<FFI> owner);
  static Task<void> closeTask(std::weak_ptr<FFI> owner);
  static Task<void> refreshTask(std::weak_ptr<FFI> owner);

  WindowContext& ctx_;
  FFI& owner_;
};

}  // namespace ui
