#pragma once
// The page of one peer in the file-transfer window (`FileManagerPage`): the
// local and the remote pane (`FileManagerView`: title, navigation and
// action rows, location bar, column header and the list of the folder) and
// the job list, over the session object the page owns. The rules live in
// ui/models (file_manager.hpp); these widgets draw them and forward input.

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/file_manager.hpp"

class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;
class QStackedLayout;

namespace ui {

class DesktopTabController;
class FFI;
class FileController;
class FileListModel;
class JobListModel;
class OverlayHost;
class TimeoutStringBuffer;
class WindowContext;

// A picture of the views' assets in one colour, turned by quarter turns,
// rendered once per asset, size, colour and turn.
QPixmap fileManagerIcon(const QString& asset, int size, const QColor& colour, int quarterTurns = 0);

// The colours the file-transfer views take from the window's theme.
struct FileManagerColors {
  QColor background;
  QColor card;
  QColor hover;
  QColor tabLabel;
  QColor icon;
  QColor disabled;
  QColor border;
  bool dark = false;
};
FileManagerColors fileManagerColors(WindowContext& ctx);

// Tooltips as plain text after a delay of the window's timers.
class DelayedToolTip {
 public:
  DelayedToolTip(WindowContext& ctx, int64_t delayMs) : ctx_(ctx), delayMs_(delayMs) {}
  ~DelayedToolTip();
  // Shows `text` near `globalPos` once the pointer stayed for the delay;
  // an empty text hides it.
  void hoverAt(QWidget* owner, const QPoint& globalPos, const QString& text);
  void leave();

 private:
  WindowContext& ctx_;
  int64_t delayMs_;
  std::optional<uint64_t> timer_;
  QString text_;
};
// `text` for a rich-text tooltip that shows it literally.
QString plainToolTip(const QString& text);

// One pane.
class FileManagerView final : public QWidget {
 public:
  FileManagerView(WindowContext& ctx, std::shared_ptr<FFI> ffi, bool isLocal, QWidget* parent = nullptr);
  ~FileManagerView() override;

  FileManagerViewState& state() { return *state_; }
  FileController& controller();
  bool isLocal() const { return isLocal_; }
  QListView* list() const { return list_; }
  // The platform answer being waited for (tests).
  bool platformPending() const { return platformPending_; }

  // Actions of the buttons (the widgets call them; tests may too).
  void openFolderDialog();
  void openMoreMenu(const QPoint& globalPos);
  void openRootMenu();
  void sendSelection();
  void deleteSelection();
  void openContextMenu(const std::shared_ptr<Entry>& entry, const QPoint& globalPos);
  // The whole view again (`reloadCurrentWindow`): asks the platform again.
  void rebuildTitle();

  // Files dropped on the pane (local paths in the drop's order).
  std::function<void(const QStringList& paths)> onDropped;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildTitleRow();
  QWidget* buildNavigationRow();
  QWidget* buildActionRow();
  QWidget* buildHeader();
  void rebuildLocation();
  void rebuildBreadcrumbs();
  void refreshActions();
  void refreshHeader();
  void updateColumns();
  void breadCrumbScrollToEnd();
  QWidget* toolButton(const QString& asset, const QString& tooltip, std::function<void()> onPressed,
                      int quarterTurns = 0);

  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  bool isLocal_;
  std::unique_ptr<FileManagerViewState> state_;
  std::unique_ptr<TimeoutStringBuffer> searchBuffer_;
  FileListModel* model_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* platformBox_ = nullptr;
  QWidget* locationBox_ = nullptr;
  QWidget* searchSlot_ = nullptr;
  QScrollArea* breadScroll_ = nullptr;
  QWidget* breadRow_ = nullptr;
  QLineEdit* locationField_ = nullptr;
  QWidget* deleteButton_ = nullptr;
  QWidget* transferButton_ = nullptr;
  bool platformPending_ = true;
  QString platform_;
  uint64_t spinnerTimer_ = 0;
  int spinnerStep_ = 0;
  std::vector<Subscription> subs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  friend class FileHeaderView;
  friend class FilePlatformBox;
};

// The page of one peer.
class FileManagerPage final : public QWidget {
 public:
  struct Args {
    QString id;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<bool> forceRelay;
    std::optional<QString> connToken;
    DesktopTabController* tabController = nullptr;
  };
  FileManagerPage(WindowContext& ctx, Args args, QWidget* parent = nullptr);
  // Runs `dispose` when not done yet.
  ~FileManagerPage() override;

  const QString& id() const { return args_.id; }
  // The page's session object (the tab window's close check reads it).
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  FileManagerView* localView() const { return local_; }
  FileManagerView* remoteView() const { return remote_; }
  QListView* jobList() const { return jobList_; }
  OverlayHost* overlay() const { return overlay_; }

  // Dropped files: nothing on the local pane; on the remote pane one upload
  // job per file into the remote pane's folder. False when a file's length
  // could not be read (nothing is sent then).
  bool handleDragDone(const QStringList& paths, bool isLocal);
  // The page goes: the steps run on after the widget is gone.
  void dispose();
  // After `reloadCurrentWindow`: the panes ask their platforms again.
  void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void afterFirstPaint();

  WindowContext& ctx_;
  Args args_;
  std::shared_ptr<FFI> ffi_;
  QString wakeLockKey_;
  OverlayHost* overlay_ = nullptr;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  QListView* jobList_ = nullptr;
  JobListModel* jobModel_ = nullptr;
  QStackedLayout* jobStack_ = nullptr;
  bool painted_ = false;
  bool disposed_ = false;
  int64_t lifecycleObserver_ = 0;  // the life cycle's observer
  bool lifecycleObserved_ = false;
  std::vector<Subscription> subs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
