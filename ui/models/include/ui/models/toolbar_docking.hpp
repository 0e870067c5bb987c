#pragma once
// The session toolbar's frame state without its widgets: where it docks
// (edge and fraction, from the peer's stored options, with a per-session
// cache so that a toolbar built again shows at once in its last place), the
// guarded docking sync, the drag of its handle bar with the preview place,
// and the collapse 5 s after the last trigger while the pointer is over the
// remote image.
//
// One per toolbar instance; the tab's ToolbarState outlives it. Destroying
// it makes a sync under way apply nothing and stops the auto-collapse
// timer.

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "bridge/types.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/toolbar_placement.hpp"

namespace ui {

class FFI;
class ToolbarState;
class WindowContext;

// The window's cache of docking places by session (in the window's toolbar
// state, an entry of its registry): added or overwritten, never removed.
void cacheToolbarDockingOptions(WindowContext& ctx, ToolbarEdge edge, bool multiEdge,
                                const bridge::SessionId& sessionId, double fraction);
std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(WindowContext& ctx,
                                                                 const bridge::SessionId& sessionId);

class ToolbarDocking {
 public:
  ToolbarDocking(WindowContext& ctx, std::weak_ptr<FFI> session, std::shared_ptr<ToolbarState> state);
  ~ToolbarDocking();
  ToolbarDocking(const ToolbarDocking&) = delete;
  ToolbarDocking& operator=(const ToolbarDocking&) = delete;

  // Committed place.
  Observable<double> fraction{0.5};
  Observable<ToolbarEdge> edge{ToolbarEdge::top};
  // A drag of the handle bar is under way, with the preview place.
  Observable<bool> dragging{false};
  Observable<std::optional<ToolbarEdge>> previewEdge;
  Observable<std::optional<double>> previewFraction;
  // The laid-out toolbar as last measured (none before the first).
  Observable<std::optional<QSizeF>> toolbarSize;
  Observable<bool> allowMultiEdgeDock{false};
  // The place is known: the toolbar may show.
  Observable<bool> dockingReady{false};

  ToolbarState& state() const { return *state_; }
  std::optional<bridge::SessionId> sessionId() const;

  // How "after the next drawing pass" is reached; by default a zero-delay
  // timer of the window's Timers (the widget's paint runs first).
  std::function<void(std::function<void()>)> afterDrawingPass;

  // The frame's first drawing pass: the first docking sync (forced when the
  // cache had no usable entry), then the tab state's `init`.
  void firstDrawingPassDone();
  // The parent updated the frame: a sync without force after the next pass.
  void frameUpdated();
  // The docking sync (see the toolbar's docking rules); completes when it
  // applied, stopped or deferred.
  Task<void> syncDockingOptions(bool force);
  void markToolbarDragEpoch() { ++dragEpoch_; }
  // Runs a sync deferred by a drag, after the next drawing pass.
  void syncDockingOptionsAfterDragIfNeeded();
  bool pendingDockingSync() const { return pendingDockingSync_; }
  int dragEpoch() const { return dragEpoch_; }
  int syncGeneration() const { return generation_; }

  // A measured size of the laid-out toolbar; kept unless a drag is under way.
  void setMeasuredSize(QSizeF size);

  // Auto-collapse.
  void triggerAutoHide();
  void imageEnteredOrLeft(bool entered);
  bool cursorOverImage() const { return cursorOverImage_; }
  // The handle bar slot was built: triggers the auto-collapse while
  // expanded and not dragging.
  void handleSlotBuilt();

  // The handle bar's drag, in window coordinates.
  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }
  // Reads "remote-menubar-drag-left"/"-right"; a text that is no number
  // keeps the default and is written back as "0.0"/"1.0".
  void readDragBounds();
  void pointerDown(QPointF position) { pointerDownPosition_ = position; }
  void dragStart(QSizeF window);
  void dragUpdate(QPointF position, QSizeF window);
  void commitDrag();

 private:
  void ensureDragGrabOffset(QPointF position, QSizeF window);
  void resetDragTracking();
  void deferDockingOptionsSync();
  void debouncerHideProc();
  void storePeerOption(const QString& key, const QString& value);
  void runAfterDrawingPass(std::function<void()> fn);
  void spawnSync(bool force);

  WindowContext& ctx_;
  std::weak_ptr<FFI> session_;
  std::shared_ptr<ToolbarState> state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool forceFirstSync_ = true;
  bool pendingDockingSync_ = false;
  int generation_ = 0;
  int dragEpoch_ = 0;
  bool cursorOverImage_ = false;
  int hideTriggers_ = 0;
  Debouncer hideDebouncer_;
  double dragLeft_ = 0;
  double dragRight_ = 1;
  std::optional<QPointF> pointerDownPosition_;
  std::optional<QPointF> dragGrabOffset_;
  std::optional<double> dragGrabAxisOffset_;
  std::optional<QSizeF> dragStartToolbarSize_;
};

}  // namespace ui
