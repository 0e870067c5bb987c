/*
 * Places a session's toolbar on a window edge at a fraction along it, lets the user drag it, and
 * collapses it after a delay. The position comes from a per-window cache keyed by session or from
 * stored options; syncDockingOptions settles which applies, and commitDrag writes a new one to
 * both. During a drag only the preview values move, and a sync that meets a drag is put off until
 * it ends. After each awaited read, syncDockingOptions checks alive_ and generation_, so a
 * destroyed object or a newer sync stops the older one.
 */
#include "ui/models/toolbar_docking.hpp"

#include <algorithm>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/fraction_text.hpp"
#include "ui/models/remote_toolbar/control_actions.hpp"
#include "ui/models/toolbar_state.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kDockingLog{"ui::models"};
constexpr int64_t kDockingAutoHideMs = 5000;
const QString kDockingMultiEdgeKey = QStringLiteral("allow-multi-edge-toolbar-dock");
const QString kDockingEdgeKey = QStringLiteral("remote-menubar-edge");
const QString kDockingFracKey = QStringLiteral("remote-menubar-frac");
const QString kDockingDragXKey = QStringLiteral("remote-menubar-drag-x");
const QString kDockingDragLeftKey = QStringLiteral("remote-menubar-drag-left");
const QString kDockingDragRightKey = QStringLiteral("remote-menubar-drag-right");

// A failed read counts as off, which restricts docking to the top edge.
bool dockingReadMultiEdge(WindowContext& ctx) {
  auto r = mainGetLocalBoolOptionSync(ctx, kDockingMultiEdgeKey);
  return r && *r;
}

QString dockingLocalOptionText(WindowContext& ctx, const QString& key) {
  auto r = ctx.bridge().mainGetLocalOption(key);
  return r ? *r : QString();
}
}  // namespace

// The multi-edge setting is cached with the position, so a later sync can tell whether the entry
// was made under the same setting.
void cacheToolbarDockingOptions(WindowContext& ctx, ToolbarEdge edge, bool multiEdge,
                                const bridge::SessionId& sessionId, double fraction) {
  toolbarWindowState(ctx).dockingBySession[sessionId.toText()] =
      ToolbarDockingOptions{edge, fraction, multiEdge};
}

std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(WindowContext& ctx,
                                                                 const bridge::SessionId& sessionId) {
  const auto& cache = toolbarWindowState(ctx).dockingBySession;
  auto it = cache.find(sessionId.toText());
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

ToolbarDocking::ToolbarDocking(WindowContext& ctx, std::weak_ptr<FFI> session,
                               std::shared_ptr<ToolbarState> state)
    : ctx_(ctx),
      session_(std::move(session)),
      state_(std::move(state)),
      hideDebouncer_(ctx.timers(), kDockingAutoHideMs) {
  const bool multi = dockingReadMultiEdge(ctx_);
  if (auto sid = sessionId()) {
    auto cached = cachedToolbarDockingOptions(ctx_, *sid);
    // An entry made with multi-edge docking on is stale once it is off.
    const bool stale = cached && cached->multiEdge && !multi;
    if (cached && !stale) {
      // With a usable entry the toolbar is ready at once, in its last position, and the first sync
      // need not be forced to read the options again.
      edge.set(cached->edge);
      fraction.set(cached->fraction);
      allowMultiEdgeDock.set(multi);
      dockingReady.set(true);
      forceFirstSync_ = false;
    }
  }
}

ToolbarDocking::~ToolbarDocking() {
  // Outdates syncs still waiting. Clearing the shared flag next tells callbacks and coroutines
  // that this object is gone.
  ++generation_;
  *alive_ = false;
  hideDebouncer_.cancel();
}

std::optional<bridge::SessionId> ToolbarDocking::sessionId() const {
  if (auto f = session_.lock()) return f->sessionId;
  return std::nullopt;
}

void ToolbarDocking::runAfterDrawingPass(std::function<void()> fn) {
  // The shared flag is copied into the callback, because the callback may run after this object is
  // destroyed and must not touch its members then.
  auto alive = alive_;
  auto guarded = [alive, fn = std::move(fn)] {
    if (*alive) fn();
  };
  if (afterDrawingPass) {
    afterDrawingPass(std::move(guarded));
  } else {
    ctx_.timers().singleShot(0, std::move(guarded));
  }
}

void ToolbarDocking::spawnSync(bool force) { spawn(ctx_, "toolbar docking sync", syncDockingOptions(force)); }

void ToolbarDocking::firstDrawingPassDone() {
  runAfterDrawingPass([this] {
    // The lambda captures nothing and takes everything as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would die with the lambda object while the
    // coroutine is still suspended.
    auto sync = [](ToolbarDocking* self, std::shared_ptr<bool> token, bool forced) -> Task<void> {
      co_await self->syncDockingOptions(forced);
      // The object may have been destroyed during the wait, so the flag is read before self is
      // used again.
      if (!*token) co_return;
      auto sid = self->sessionId();
      if (!sid) co_return;
      try {
        co_await self->state_->init(*sid);
      } catch (const std::exception& e) {
        // The toolbar shows with collapse and hide false.
        ZLOG_DEBUG(kDockingLog, "toolbar state: {}", e.what());
      }
    };
    spawn(ctx_, "toolbar first sync", sync(this, alive_, forceFirstSync_));
  });
}

void ToolbarDocking::frameUpdated() {
  runAfterDrawingPass([this] { spawnSync(false); });
}

Task<void> ToolbarDocking::syncDockingOptions(bool force) {
  // Each call outdates the earlier ones, even if it returns early itself, so just the latest sync
  // may apply its result.
  const int g = ++generation_;
  if (dragging.get()) {
    deferDockingOptionsSync();
    co_return;
  }
  const int e = dragEpoch_;
  const bool multi = dockingReadMultiEdge(ctx_);
  auto session = session_.lock();
  if (!session) co_return;
  const bridge::SessionId sid = session->sessionId;
  const bool peerInfoArrived = session->ffiModel && session->ffiModel->pi.isSet.get();
  // Releases the session before the first wait, so that this coroutine does not keep it alive.
  session.reset();
  const auto cached = cachedToolbarDockingOptions(ctx_, sid);
  if (!cached && !peerInfoArrived) co_return;  // hidden until a later sync
  const bool cm = cached ? cached->multiEdge : allowMultiEdgeDock.get();
  // An unforced sync with an entry made under the same setting has nothing to do. This keeps the
  // calls from frameUpdated cheap.
  if (!force && cached && multi == cm) {
    pendingDockingSync_ = false;
    co_return;
  }

  auto alive = alive_;
  // The order matters: once the flag is false the object is gone and generation_ must not be read.
  auto stale = [&] { return !*alive || g != generation_; };
  auto fracRead = co_await ctx_.bridge().sessionGetOption(sid, kDockingFracKey);
  if (stale()) co_return;
  auto dragXRead = co_await ctx_.bridge().sessionGetOption(sid, kDockingDragXKey);
  if (stale()) co_return;
  QString fracText = fracRead ? fracRead->value_or(QString()) : QString();
  const QString dragX = dragXRead ? dragXRead->value_or(QString()) : QString();

  ToolbarEdge chosen = ToolbarEdge::top;
  bool fromCache = false;
  // Three cases: with multi-edge docking off, the edge is top; if the sync is forced, the setting
  // was already on or nothing is cached, the stored edge is read; otherwise the setting has just
  // been turned on and the cached position is kept.
  if (!multi) {
    chosen = ToolbarEdge::top;
  } else if (force || cm || !cached) {
    auto edgeRead = co_await ctx_.bridge().sessionGetOption(sid, kDockingEdgeKey);
    if (stale()) co_return;
    chosen = parseToolbarEdge(edgeRead ? *edgeRead : std::nullopt);
  } else {
    // The entry was made with multi-edge docking off, and it is on now.
    chosen = cached->edge;
    fracText = fractionText(cached->fraction);
    fromCache = true;
  }

  const QString raw = toolbarRawFraction(chosen, dragX, multi, fracText);
  const QString leftText = dockingLocalOptionText(ctx_, kDockingDragLeftKey);
  const QString rightText = dockingLocalOptionText(ctx_, kDockingDragRightKey);
  double left = parseFraction(leftText).value_or(0.0);
  double right = parseFraction(rightText).value_or(1.0);
  // Crossed bounds, such as 0.8 and 0.2, are dropped as a pair. std::clamp below has undefined
  // behaviour if its lower bound is above its upper one.
  if (left > right) {
    ZLOG_DEBUG(kDockingLog, "toolbar drag bounds \"{}\" > \"{}\": using 0.0 and 1.0", leftText.toStdString(),
               rightText.toStdString());
    left = 0.0;
    right = 1.0;
  }
  const auto [lo, hi] = fractionBoundsForEdge(chosen, left, right);
  // A missing or unreadable fraction becomes 0.5 before the clamp, which puts the toolbar at the
  // middle if the bounds allow it.
  const double f = std::clamp(parseFraction(raw).value_or(0.5), lo, hi);

  if (stale()) co_return;
  // Comparing the epoch also catches a drag that both began and ended during the reads. Applying
  // the older values then would undo the user's new position.
  if (dragging.get() || dragEpoch_ != e) {
    deferDockingOptionsSync();
    co_return;
  }
  edge.set(chosen);
  fraction.set(f);
  allowMultiEdgeDock.set(multi);
  dockingReady.set(true);
  cacheToolbarDockingOptions(ctx_, chosen, multi, sid, f);
  pendingDockingSync_ = false;
  // These two cases may differ from the stored options, so they are written back. A position just
  // read with multi-edge docking on needs no write.
  if (!multi || fromCache) {
    storePeerOption(kDockingEdgeKey, toolbarEdgeText(chosen));
    storePeerOption(kDockingFracKey, fractionText(f));
  }
}

void ToolbarDocking::deferDockingOptionsSync() {
  pendingDockingSync_ = true;
  // If the drag has already ended, commitDrag will not come to pick up the pending sync, so it is
  // scheduled here.
  if (!dragging.get()) syncDockingOptionsAfterDragIfNeeded();
}

void ToolbarDocking::syncDockingOptionsAfterDragIfNeeded() {
  if (!pendingDockingSync_) return;
  runAfterDrawingPass([this] { spawnSync(false); });
}

void ToolbarDocking::storePeerOption(const QString& key, const QString& value) {
  auto sid = sessionId();
  if (!sid) return;
  ctx_.bridge().sessionPeerOption(*sid, key, value).then([key](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kDockingLog, "storing {}: {}", key.toStdString(), r.error().toString().toStdString());
  });
}

void ToolbarDocking::setMeasuredSize(QSizeF size) {
  // The measured size stays frozen during a drag, so the geometry the drag began with does not
  // shift under the pointer.
  if (dragging.get()) return;
  if (toolbarSize.get() != std::optional<QSizeF>(size)) toolbarSize.set(size);
}

// ---- auto-collapse

void ToolbarDocking::triggerAutoHide() {
  ++hideTriggers_;
  hideDebouncer_.call([this] { debouncerHideProc(); });
}

void ToolbarDocking::imageEnteredOrLeft(bool entered) {
  // Only entering starts the countdown. Leaving clears the flag, so a countdown still running
  // finds the cursor gone and does not collapse the toolbar.
  if (entered) triggerAutoHide();
  cursorOverImage_ = entered;
}

void ToolbarDocking::handleSlotBuilt() {
  // A toolbar that is built expanded gets a countdown too, even if the cursor does not enter the
  // image again.
  if (!state_->collapse.get() && !dragging.get()) triggerAutoHide();
}

void ToolbarDocking::debouncerHideProc() {
  // The conditions are tested when the delay ends, not when it starts, because the pin, the cursor
  // or a drag may have changed in between.
  if (state_->pin()) return;
  // Held in memory only: "collapse_toolbar" keeps its stored value.
  if (!state_->collapse.get() && cursorOverImage_ && !dragging.get()) state_->collapse.set(true);
}

// ---- drag

void ToolbarDocking::readDragBounds() {
  // Ties an option key to the member it fills and to the text written back if the option cannot be
  // parsed. In that case the member keeps the value it had.
  struct Bound {
    const QString& key;
    double& value;
    const char* writtenBack;
  };
  for (const Bound& b :
       {Bound{kDockingDragLeftKey, dragLeft_, "0.0"}, Bound{kDockingDragRightKey, dragRight_, "1.0"}}) {
    if (auto v = parseFraction(dockingLocalOptionText(ctx_, b.key))) {
      b.value = *v;
    } else {
      ctx_.bridge()
          .mainSetLocalOption(b.key, QString::fromLatin1(b.writtenBack))
          .then([](bridge::Outcome<void> r) {
            if (!r) ZLOG_DEBUG(kDockingLog, "drag bound: {}", r.error().toString().toStdString());
          });
    }
  }
}

void ToolbarDocking::ensureDragGrabOffset(QPointF position, QSizeF window) {
  // The first call in a drag fixes the grab point; later ones must not move it. dragStart makes
  // that call if the press position is known, otherwise the first dragUpdate does.
  if (dragGrabOffset_) return;
  dragStartToolbarSize_ = toolbarSizeForEdge(edge.get(), toolbarSize.get());
  // The distance from the toolbar's origin to the pointer: a press at x = 500 on a toolbar placed
  // at x = 400 gives 100. Keeping it stops the toolbar from jumping to the pointer.
  const QPointF offset =
      position - toolbarOffsetForEdge(edge.get(), window, *dragStartToolbarSize_, fraction.get());
  dragGrabOffset_ = offset;
  dragGrabAxisOffset_ = isHorizontalEdge(edge.get()) ? offset.x() : offset.y();
}

void ToolbarDocking::dragStart(QSizeF window) {
  markToolbarDragEpoch();
  // Has to come before the previews are set, since the offset is measured from the committed edge
  // and fraction.
  if (pointerDownPosition_) ensureDragGrabOffset(*pointerDownPosition_, window);
  dragging.set(true);
  previewEdge.set(edge.get());
  previewFraction.set(fraction.get());
}

void ToolbarDocking::dragUpdate(QPointF position, QSizeF window) {
  ensureDragGrabOffset(position, window);
  const ToolbarEdge e =
      nearestToolbarEdge(position, window, allowMultiEdgeDock.get(), edge.get(), previewEdge.get());
  const QSizeF size = toolbarSizeForEdge(e, dragStartToolbarSize_);
  const double grab = dragGrabOffsetForEdge(e, size, dragGrabAxisOffset_);
  double f = 0;
  // The stored left and right bounds apply to the horizontal edges. On the vertical ones the
  // toolbar may use the full range from 0 to 1.
  if (isHorizontalEdge(e)) {
    f = fractionForAlignedDrag(position.x(), grab, dragLeft_, window.width(), dragRight_, size.width());
  } else {
    f = fractionForAlignedDrag(position.y(), grab, 0, window.height(), 1, size.height());
  }
  previewEdge.set(e);
  previewFraction.set(f);
}

void ToolbarDocking::resetDragTracking() {
  pointerDownPosition_.reset();
  dragGrabOffset_.reset();
  dragGrabAxisOffset_.reset();
  dragStartToolbarSize_.reset();
}

void ToolbarDocking::commitDrag() {
  // The previews are copied before they are cleared below, because the copies become the new
  // position.
  const auto takenEdge = previewEdge.get();
  const auto takenFraction = previewFraction.get();
  previewEdge.set(std::nullopt);
  previewFraction.set(std::nullopt);
  dragging.set(false);
  markToolbarDragEpoch();
  resetDragTracking();
  // Runs after dragging is cleared, so the queued sync is not put off again. If the multi-edge
  // setting is unchanged, that sync finds the entry cached below and leaves the new position
  // alone.
  syncDockingOptionsAfterDragIfNeeded();
  // Without a preview there is nothing to commit, and the edge and fraction stay as they were.
  if (!takenEdge || !takenFraction) return;
  edge.set(*takenEdge);
  fraction.set(*takenFraction);
  const bool multi = allowMultiEdgeDock.get();
  if (auto sid = sessionId()) cacheToolbarDockingOptions(ctx_, *takenEdge, multi, *sid, *takenFraction);
  const QString text = fractionText(*takenFraction);
  storePeerOption(kDockingEdgeKey, toolbarEdgeText(*takenEdge));
  storePeerOption(kDockingFracKey, text);
  // With multi-edge docking off the fraction is also stored under the drag-x key, which
  // syncDockingOptions reads alongside the fraction key.
  if (!multi) storePeerOption(kDockingDragXKey, text);
}

}  // namespace ui
