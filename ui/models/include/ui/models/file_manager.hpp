#pragma once
// The rules of the file-transfer window that are not drawing: one pane's
// state over its side's `FileController` (column widths, sort marks, row
// clicks and the selection they make, type-to-find, the location bar's
// modes, breadcrumbs, the folder dialog's answer), what a job card shows,
// the texts of a row, the dropped files' entries and the window's
// "new_file_transfer" arguments. The views in ui/views draw them and
// forward input; they keep no copy of what these hold.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <result/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/file_job_controller.hpp"

namespace ui {

class Clock;
class FFI;
class FileController;
class WindowContext;

// ---- columns ----

// The widths of the name, modified and size columns. They start at a share
// of the window's width and follow it in proportion; dragging a divider
// moves width between two neighbours, never below the smallest width.
class FileColumnWidths {
 public:
  static constexpr double kShare = 0.115;

  Observable<double> nameColWidth{0};
  Observable<double> modifiedColWidth{0};
  Observable<double> sizeColWidth{0};
  double fileColMinWidth = 0;
  std::optional<double> windowWidthPrev;

  // Run at every build with the window's width. A width of 0 or less
  // computes nothing (a hidden or not yet laid-out window): dividing by it
  // later would make every column infinite.
  void handleColumnPorportions(double windowWidth);
  // Moves `dx` of width from `b` to `a` (a grows); nothing when either
  // would not stay above the smallest width.
  void onDrag(Observable<double>& a, Observable<double>& b, double dx);
};

// The sort mark of a column title: the controller's order on its current
// column, none on the others.
std::optional<bool> headerSortMark(SortBy column, SortBy current, bool ascending);
// What a tap makes of a mark: none becomes ascending, a set one turns over.
bool headerTapMark(std::optional<bool> mark);

// ---- row texts ----

// "YYYY-MM-DD HH:MM:SS" of the local time and three spaces; " " for a drive.
QString fileModifiedText(const Entry& entry);
// `readableFileSize` for files, "" for folders and drives.
QString fileSizeText(const Entry& entry);

// ---- the location bar ----

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// One breadcrumb: its label and the parts it opens (joined from "").
struct BreadCrumbItem {
  QString label;
  QStringList parts;
  bool thisPc = false;  // the "This PC" item of a Windows side at "/"
};
std::vector<BreadCrumbItem> getPathBreadCrumbItems(const QString& path, bool windows);
// The path a breadcrumb opens.
QString breadCrumbPath(const QStringList& parts, bool windows);

// The folder dialog's answer to a typed name.
struct FolderNameAnswer {
  enum class Kind { nothing, invalid, create } kind = Kind::nothing;
  QString path;  // the folder to create
};
FolderNameAnswer folderNameAnswer(const QString& name, const QString& folder, bool windows);

// ---- one pane ----

// Modifier keys held at a click.
struct ClickModifiers {
  bool control = false;
  bool shift = false;
};

// The state of one pane (`FileManagerView`) over its side's controller.
// Lives as long as the pane; the session object may go first, after which
// the steps that need it do nothing.
class FileManagerViewState {
 public:
  static constexpr int kRowHeight = 30;
  static constexpr int kHeaderHeight = 25;

  // `scrollTo` receives the wanted vertical offset of the list (the view
  // clamps it to its range); `doubleClickTime` asks the core.
  FileManagerViewState(WindowContext& ctx, std::weak_ptr<FFI> ffi, FileController& controller);
  ~FileManagerViewState();
  FileManagerViewState(const FileManagerViewState&) = delete;
  FileManagerViewState& operator=(const FileManagerViewState&) = delete;

  FileController& controller() { return controller_; }
  bool isLocal() const;
  SelectedItems& selectedItems();

  Observable<LocationStatus> locationStatus{LocationStatus::bread};
  Observable<QString> searchText;
  FileColumnWidths columns;
  // The row whose context menu is open (red border), or none.
  Observable<std::shared_ptr<Entry>> contextMenuRow;
  // Asked to move the list: a wanted offset in pixels.
  std::function<void(double offset)> scrollTo;

  // The entries shown: the folder's, filtered by the search text
  // (case-sensitive contains).
  EntryList shownEntries() const;
  // Keeps the folder's entries for type-to-find (at every build of the list).
  void keepEntries();
  const EntryList& keptEntries() const { return kept_; }

  // ---- clicks ----
  // The system's double-click time in milliseconds (asked of the core).
  int64_t doubleClickTime() const;
  bool checkDoubleClick(const std::shared_ptr<Entry>& entry);
  void onSelectedChanged(const EntryList& shown, const std::shared_ptr<Entry>& entry, ClickModifiers mods);
  // A click on a row: a double click opens the entry and clears the
  // selection; else the selection changes by the modifiers.
  void onTap(const std::shared_ptr<Entry>& entry, ClickModifiers mods);

  // ---- context menu ----
  // "Rename" is offered for a non-drive when the peer's version is at least
  // "1.3.0" (on the local pane too).
  bool renameAllowed(const Entry& entry) const;

  // ---- type-to-find ----
  void onSearch(const QString& buffer);
  void onNext(const QString& buffer);
  void jumpToEntry(const std::shared_ptr<Entry>& entry);

  // ---- location bar ----
  void tapLocationBar();
  void search();
  void clearSearch();
  void onLocationFocusChanged(bool hasFocus);
  void onSearchText(const QString& text);
  // Enter in the text field: the text is opened as a path.
  void submitLocation(const QString& text);
  // Asked for the focus of the location field after a change to a state
  // with a field.
  std::function<void()> focusLocation;

 private:
  WindowContext& ctx_;
  std::weak_ptr<FFI> ffi_;
  FileController& controller_;
  EntryList kept_;
  // The kept entries' lower-case names, made once per build of the list.
  std::vector<QString> keptLower_;
  int64_t lastClickTime_;
  std::shared_ptr<Entry> lastClickEntry_;
};

// ---- the job list ----

// What one card of the job list shows.
struct JobCardView {
  enum class Icon { deleteIcon, chevronRight, chevronLeft } icon = Icon::chevronRight;
  bool showProgress = false;
  // The drawn fraction (at most 1) and the bar's text.
  double fraction = 0;
  QString progressText;
  bool showResume = false;
};
JobCardView jobCardView(const JobProgress& job);

// ---- drops ----

// The local files of a drop, in its order; other URLs are skipped (one
// debug line each).
QStringList droppedLocalPaths(const QList<QUrl>& urls);
// The entry a dropped path becomes: a file entry (type 4) named after the
// text past the last "/", size 0 for a folder, else the file's length.
// "Cannot retrieve length of file" when the length cannot be read.
zyk::Result<std::shared_ptr<Entry>> droppedEntry(const QString& path);

// ---- the window's arguments ----

// The members a file-transfer tab is made from.
struct FileTransferArgs {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
};
// Reads an argument map (or "new_file_transfer"'s object): "id" must be
// text; the others, when present and not null, of their kinds.
zyk::Result<FileTransferArgs> readFileTransferArgs(const Json& params);
// "new_file_transfer"'s argument: JSON text of such an object.
zyk::Result<FileTransferArgs> decodeNewFileTransfer(const Json& arguments);
// The method handler's debug line, with "password" and "connToken" values
// left out.
std::string fileTransferCallLine(const std::string& method, const Json& arguments, int fromWindow,
                                 int toWindow);

}  // namespace ui
