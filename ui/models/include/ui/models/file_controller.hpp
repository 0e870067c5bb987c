#pragma once
// One side of a file transfer (the local computer or the remote one): its
// options, the listing shown now, the back history, the sort choice and the
// selection. It opens folders through the model's fetcher (the open started
// last wins), keeps the last folder and the hidden-items choice per peer,
// and learns the remote home folder from the first remote listing.
//
// The controller lives inside its session object's file model; its
// asynchronous steps re-check the session object after every wait and stop
// once it is gone.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/file_directory.hpp"

namespace ui {

class WindowContext;
class FFI;
class FileFetcher;
class JobController;
class OverlayDialogManager;

class FileController {
 public:
  FileController(WindowContext& ctx, FFI& owner, bool isLocal, FileFetcher& fileFetcher, JobController& jobController,
                 std::function<DirectoryData()> getOtherSideData);
  FileController(const FileController&) = delete;
  FileController& operator=(const FileController&) = delete;

  const bool isLocal;
  // Replaced (or touched) whenever they change; the objects are the ones
  // `directoryData` hands to the other side.
  Observable<std::shared_ptr<DirectoryOptions>> options{std::make_shared<DirectoryOptions>()};
  Observable<std::shared_ptr<FileDirectory>> directory{std::make_shared<FileDirectory>()};
  Observable<std::vector<QString>> history;
  Observable<SortBy> sortBy{SortBy::name};
  bool sortAscending = true;
  SelectedItems& selectedItems() { return selectedItems_; }
  int64_t openDirectorySeq() const { return openDirectorySeq_; }

  bridge::Future<void> onReady();
  bridge::Future<void> close();
  // False only when the open failed and no later open had started.
  bridge::Future<bool> openDirectory(const QString& path);
  bridge::Future<bool> refresh();
  void goBack();
  void goToParentDirectory();
  void goToHomeDirectory();
  void toggleShowHidden();
  void changeSortStyle(SortBy key, bool ascending);
  DirectoryData directoryData() const { return {options.get(), directory.get()}; }
  // The remote side's "file_dir" answers, before the fetcher matches them.
  void initDirAndHome(const Json& evt);
  const QString& homePath() const { return options.get()->home; }
  void setHomePath(const QString& home);
  void pushHistory();
  // The session's dialog manager, or null once the session object is gone.
  OverlayDialogManager* dialogManager();

  // Copies the selected entries of this side into the other side's shown
  // folder: one job each, all one conflict batch; then the empty folders
  // inside the sent folders are made on the receiving side. An entry whose
  // name is not one plain name in the target's style is refused.
  bridge::Future<void> sendFiles(const SelectedItems& items, const DirectoryData& data);
  // A new folder at `path` on this side (the view checks and joins the
  // name); shown once the core reports the job done and both sides reload.
  void createDir(const QString& path);
  void createDirWithRemote(const QString& path, bool isRemote);
  // Shows the rename dialog and returns; its answer checks the name against
  // the shown listing and the side's name rules before asking the core.
  void renameAction(const std::shared_ptr<Entry>& entry, bool entryIsLocal);

  // Deletes the selected entries of this side one after the other, asking
  // before each file (a folder's files are read first); "Do this for all
  // conflicts" answers the remaining files of that entry. Only files strictly
  // inside the chosen folder are ever removed.
  bridge::Future<void> removeAction(const SelectedItems& items);
  // True: OK; false: Cancel; none: no dialog manager, or no answer.
  bridge::Future<std::optional<bool>> showRemoveDialog(const QString& title, const QString& content, bool showCheckbox);
  void sendRemoveFile(const QString& path, int64_t fileNum, int32_t actId);
  // Drops the folder from the back history, then removes it once empty.
  bridge::Future<void> sendRemoveEmptyDir(const QString& path, int32_t actId);
  // The delete question's "Do this for all conflicts"; reset by every
  // `removeAction`.
  bool removeApplyToAll = false;

 private:
  static Task<void> removeTask(std::weak_ptr<FFI> owner, FileController* self, EntryList entries, bool itemsLocal);
  static Task<bool> openTask(std::weak_ptr<FFI> owner, FileController* self, QString path, bool skipHistory);
  static Task<void> readyTask(std::weak_ptr<FFI> owner, FileController* self);
  static Task<bool> tryOpenReadyDirs(std::weak_ptr<FFI> owner, FileController* self, QString stored);
  static Task<void> closeTask(std::weak_ptr<FFI> owner, FileController* self);
  static Task<void> emptyDirsTask(std::weak_ptr<FFI> owner, FileController* self, EntryList folders, QString fromFolder,
                                  bool fromWindows, QString targetFolder, bool targetWindows, bool targetHidden);
  QString sideKey(const char* what) const;

  WindowContext& ctx_;
  FFI& owner_;
  FileFetcher& fileFetcher_;
  JobController& jobController_;
  std::function<DirectoryData()> getOtherSideData_;
  SelectedItems selectedItems_;
  int64_t openDirectorySeq_ = 0;
};

}  // namespace ui
