/*
 * Saves, restores and places window frames for the main window and the session windows. A save
 * samples the live frame, or the stored one while the window is maximised or in full screen, and
 * holds it in a per-window record until a timer or a flush writes it under a key shared by the
 * window kind; remote desktop and camera windows also copy it to each peer they list. A restore
 * reads the peer's text before the kind's, checks size and position, then places the window and
 * leaves maximising a session window or full screen to a delayed step. Stored texts pass through
 * the JSON conversions of LastWindowPosition in both directions.
 */
#include "ui/windows/window_frames.hpp"

#include <QRectF>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "ui/core/clock.hpp"
#include "ui/core/json.hpp"
#include "ui/core/optional_member.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kWindowFramesLog{"ui::windows"};
// Passed to readJson as its size limit; a longer stored text fails to load, as a malformed one
// does.
constexpr std::size_t kMaxFrameText = 64 * 1024;
// A stored position is kept only if at least this much of the window shows on a screen, in width
// and in height alike.
constexpr double kLeastOverlap = 10;
// Stands in for the right and the bottom edge alike when the screen list is empty.
constexpr double kScreenSizeWithoutScreens = 3840;
constexpr double kFullscreenTargetOffset = 30;
constexpr double kFullscreenTargetWidth = 600;
constexpr double kFullscreenTargetHeight = 400;

using Json = nlohmann::ordered_json;

// Goes through the JSON writer so that logged numbers look as they do in the stored text: 800 is
// shown as 800.0, an absent value as null.
std::string real(std::optional<double> v) { return v ? writeJson(Json(*v)) : std::string("null"); }
std::string flag(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "null"; }

bool isSessionKind(app::WindowType type) { return type != app::WindowType::Main; }
// These kinds also keep a frame for each peer, and their restored position is shifted by window id
// and display.
bool isPeerKind(app::WindowType type) {
  return type == app::WindowType::RemoteDesktop || type == app::WindowType::ViewCamera;
}

void logMissingWindowId() {
  ZLOG_DEBUG(kWindowFramesLog, "Error: windowId cannot be null when saving positions for sub window");
}

// Holds its own copy of the frame, so a write under way is not touched by later moves. Type and
// window id are part of its identity: equal frames of two windows are still two writes.
struct PendingWrite {
  LastWindowPosition frame;
  app::WindowType type;
  std::optional<int> windowId;
};

// A failed bridge call counts as false, so a build whose flags cannot be read is treated as the
// plain one.
bool syncFlag(bridge::Outcome<bool> r) { return r && r.value(); }

Task<void> writeFrame(WindowContext& ctx, PendingWrite write);

// The pending frame and the save timer of one window: the pending frame is
// written one second after the last change. Moves come many a second, so a
// change only notes its time, and the one running timer, when it fires
// early, waits out the rest; the record, its StateGlobal and the build flag
// are found once.
std::atomic<uint64_t> frameRecordsGone{0};

struct FrameRecord {
  explicit FrameRecord(WindowContext& window)
      : ctx(window), state(stateGlobal(window)), incomingOnly(syncFlag(window.bridge().isIncomingOnly())) {}
  // The timer callback holds a bare pointer to this record, so it must be cancelled before the
  // record goes. The counter then makes every thread's cached record pointer stale.
  ~FrameRecord() {
    cancel();
    frameRecordsGone.fetch_add(1, std::memory_order_relaxed);
  }
  // A copy would share the timer id, while the callback would still point at the first record.
  FrameRecord(const FrameRecord&) = delete;
  FrameRecord& operator=(const FrameRecord&) = delete;

  // Asks about the timer, not the pending member: that one stays filled after its write, as the
  // frame the next sample is compared with.
  bool isPending() const { return timer != 0; }
  void cancel() {
    if (timer != 0) ctx.timers().cancel(timer);
    timer = 0;
  }
  // With a delay of 1000 ms, a change at 0 arms the timer and one at 500 only moves lastChangeMs.
  // The timer fires at 1000, finds 500 ms waited, arms itself for the other 500 and writes at
  // 1500.
  void restart() {
    lastChangeMs = ctx.clock().monotonicMs();
    if (timer == 0) arm(kWindowSaveDelayMs);
  }

  WindowContext& ctx;
  StateGlobal& state;
  bool incomingOnly;
  const WindowHost* host = nullptr;  // the window's; found at the first save
  // The last recorded frame, written or not. Only meaningful as a waiting write while the timer
  // runs.
  std::optional<PendingWrite> pending;
  TimerId timer = 0;
  int64_t lastChangeMs = 0;

 private:
  void arm(int64_t ms) {
    timer = ctx.timers().singleShot(ms, [this] {
      // Cleared first: the timer is spent, so isPending must answer false from here on unless arm
      // stores a new id.
      timer = 0;
      const int64_t waited = ctx.clock().monotonicMs() - lastChangeMs;
      if (waited < kWindowSaveDelayMs) {
        arm(kWindowSaveDelayMs - waited);
        return;
      }
      // The task gets a copy and the record keeps its own, so that an unchanged frame seen later
      // is not written again.
      if (pending) spawn(ctx, "save window frame", writeFrame(ctx, *pending));
    });
  }
};

// The record last found on this thread. Moves come in bursts from one
// window, and a registry lookup costs as much as the rest of a move. It is
// good while no record went since (a record goes only with its window, so
// another window at the same address cannot be taken for it).
struct LastFrameRecord {
  // Null matches no window, so the first call on a thread goes to the registry.
  const WindowContext* ctx = nullptr;
  FrameRecord* record = nullptr;
  uint64_t gone = 0;
};
thread_local LastFrameRecord lastFrameRecord;

FrameRecord& frameRecord(WindowContext& ctx) {
  LastFrameRecord& last = lastFrameRecord;
  // Read before the lookup: if a record goes after this point, the stored count no longer matches
  // and the next call looks the record up afresh.
  const uint64_t gone = frameRecordsGone.load(std::memory_order_relaxed);
  if (last.ctx == &ctx && last.gone == gone) return *last.record;
  static const RegistryKey kKey = RegistryKey::of<FrameRecord>(QStringLiteral("window_frames"));
  FrameRecord* r = ctx.registry().tryFind<FrameRecord>(kKey);
  // The first use for a window creates its record, which reads the build flag once and hands
  // ownership to the registry.
  if (r == nullptr) {
    r = &ctx.registry().putPermanent<FrameRecord>(kKey.tag(), std::make_shared<FrameRecord>(ctx));
  }
  last = {&ctx, r, gone};
  return *r;
}

// A failed read, an empty text and a text that does not load all give a frame with no members set,
// so callers only test the members.
LastWindowPosition storedKindFrame(WindowContext& ctx, app::WindowType type) {
  auto text = ctx.bridge().getLocalUiOption(windowFrameKey(ctx, type));
  if (!text) return {};
  return LastWindowPosition::loadFromString(text.value().toStdString()).value_or(LastWindowPosition{});
}

// The write is taken by value because the coroutine suspends and reads it afterwards. The kind's
// key is stored first; if that fails, the exception ends the task before any peer's frame is
// touched.
Task<void> writeFrame(WindowContext& ctx, PendingWrite write) {
  const LastWindowPosition& f = write.frame;
  ZLOG_DEBUG(kWindowFramesLog, "Saving frame: {}: {}/{}, offset:{}/{}, isMaximized:{}, isFullscreen:{}",
             write.windowId ? std::to_string(*write.windowId) : std::string("null"), real(f.width),
             real(f.height), real(f.offsetWidth), real(f.offsetHeight), flag(f.isMaximized),
             flag(f.isFullscreen));
  const QString key = windowFrameKey(ctx, write.type);
  const QString text = QString::fromStdString(f.toString());
  auto stored = co_await ctx.bridge().setLocalUiOption(key, text);
  // The caller logs the failure (a debounced write: the task's own line).
  if (!stored) {
    throw std::runtime_error("set_local_ui_option " + key.toStdString() + ": " +
                             stored.error().toString().toStdString());
  }
  if (!isPeerKind(write.type) || !write.windowId) co_return;

  auto list =
      co_await windowHub(ctx).invokeMethod(ownWindowId(ctx), *write.windowId, "get_remote_list", nullptr);
  // The kind's frame is already stored here, so a window that gives no usable answer only leaves
  // the peers without an update.
  if (!list || !list.value().is_string()) co_return;
  const bool normal = !f.isMaximized.value_or(false) && !f.isFullscreen.value_or(false);
  const QStringList peers = QString::fromStdString(list.value().get<std::string>()).split(QLatin1Char(','));
  for (const QString& peer : peers) {
    // Splitting an empty list still gives one empty piece, which must not be used as a peer id.
    if (peer.isEmpty()) continue;
    LastWindowPosition peerFrame = f;
    if (!normal) {
      // The peer keeps its last normal frame, with the current flags.
      auto old = ctx.bridge().mainGetPeerUiOptionSync(peer, key);
      if (auto prev = old ? LastWindowPosition::loadFromString(old.value().toStdString()) : std::nullopt) {
        // Each member falls back on its own. With 900, 500, 5 and no offsetHeight stored for the
        // peer, and 100 as offsetHeight in the new frame, the result is 900, 500, 5 and 100.
        peerFrame.width = prev->width ? prev->width : f.width;
        peerFrame.height = prev->height ? prev->height : f.height;
        peerFrame.offsetWidth = prev->offsetWidth ? prev->offsetWidth : f.offsetWidth;
        peerFrame.offsetHeight = prev->offsetHeight ? prev->offsetHeight : f.offsetHeight;
      }
    }
    auto set = ctx.bridge().mainSetPeerUiOptionSync(peer, key, QString::fromStdString(peerFrame.toString()));
    // A failure for one peer is only logged, so the rest of the list is still written.
    if (!set)
      ZLOG_DEBUG(kWindowFramesLog, "main_set_peer_ui_option_sync: {}", set.error().toString().toStdString());
  }
}

// A frame as read from the window, in plain values: the record compares and
// updates its pending frame member by member, in place (the per-move path;
// building a whole frame and copying it costs more than the rest together).
struct FrameSample {
  bool hasSize = false;
  bool hasPosition = false;
  // Not in pairs: the compiler would move a pair as one 16-byte value
  // right after storing its halves one by one, and stall on it.
  double width = 0;
  double x = 0;
  double height = 0;
  double y = 0;
  bool maximized = false;
  bool fullscreen = false;

  void setSize(double w, double h) { hasSize = true, width = w, height = h; }
  void setPosition(double left, double top) { hasPosition = true, x = left, y = top; }

  // An absent member equals only an absent sample; the sample's value counts for nothing while its
  // has flag is false.
  static bool same(const std::optional<double>& member, bool has, double value) {
    return has ? member.has_value() && *member == value : !member.has_value();
  }
  static void put(std::optional<double>& member, bool has, double value) {
    if (has) {
      member = value;
    } else {
      member.reset();
    }
  }
  bool sameAs(const LastWindowPosition& f) const {
    return same(f.width, hasSize, width) && same(f.height, hasSize, height) &&
           same(f.offsetWidth, hasPosition, x) && same(f.offsetHeight, hasPosition, y) &&
           f.isMaximized == maximized && f.isFullscreen == fullscreen;
  }
  void writeTo(LastWindowPosition& f) const {
    put(f.width, hasSize, width);
    put(f.height, hasSize, height);
    put(f.offsetWidth, hasPosition, x);
    put(f.offsetHeight, hasPosition, y);
    f.isMaximized = maximized;
    f.isFullscreen = fullscreen;
  }
  LastWindowPosition frame() const {
    LastWindowPosition f;
    writeTo(f);
    return f;
  }
};

// Records the window's frame; answers the write that is due at once (a
// flush of a new or still pending frame), if any.
std::optional<PendingWrite> recordFrame(WindowContext& ctx, app::WindowType type, std::optional<int> windowId,
                                        bool flush) {
  if (isSessionKind(type) && !windowId) {
    logMissingWindowId();
    return std::nullopt;
  }
  FrameRecord& rec = frameRecord(ctx);
  // Found on the first save rather than with the record, since the record can also be created by a
  // mere query such as windowFrameSavePending.
  if (rec.host == nullptr) rec.host = &windowHost(ctx);
  FrameSample sample;
  sample.fullscreen = rec.state.fullscreen.get();
  // A maximised or full-screen window covers the screen, and saving that geometry would lose the
  // normal frame, so the frame last stored for the kind is carried over. Position and size are
  // each taken as a whole pair or not at all.
  auto fromStored = [&] {
    const LastWindowPosition stored = storedKindFrame(ctx, type);
    if (stored.offsetWidth && stored.offsetHeight)
      sample.setPosition(*stored.offsetWidth, *stored.offsetHeight);
    if (stored.width && stored.height) sample.setSize(*stored.width, *stored.height);
  };
  if (isSessionKind(type)) {
    app::MultiWindow& facility = *rec.host->multiWindow;
    // A state that cannot be read counts as not maximised, and the live frame is then used.
    sample.maximized = facility.isMaximized(*windowId).value_or(false);
    if (sample.fullscreen || sample.maximized) {
      fromStored();
    } else {
      auto frame = facility.frame(*windowId);
      if (!frame) {
        ZLOG_DEBUG(kWindowFramesLog, "Failed to get frame of window {}, it may be hidden", *windowId);
        // Leaves before the record is changed, so a frame already waiting keeps both its values
        // and its timer.
        return std::nullopt;
      }
      sample.setPosition(frame->x(), frame->y());
      sample.setSize(frame->width(), frame->height());
    }
  } else {
    app::WindowManager& wm = *rec.host->windowManager;
    // An incoming-only build is never recorded as maximised, which means its live frame is saved
    // even when it fills the screen.
    sample.maximized = rec.incomingOnly ? false : wm.isMaximized();
    if (sample.fullscreen || sample.maximized) {
      fromStored();
    } else {
      const QPointF pos = wm.position();
      const QSizeF size = wm.size();
      sample.setPosition(pos.x(), pos.y());
      sample.setSize(size.width(), size.height());
    }
  }

  // The pending frame belongs to one window: the same frame of another
  // window (two maximised windows read the same stored frame) is a change.
  const bool sameTarget = rec.pending && rec.pending->type == type && rec.pending->windowId == windowId;
  if (flush && !sameTarget && rec.isPending()) {
    // The main window closing a session window while its own frame waits:
    // that one is written at once, the waiting write keeps its time.
    return PendingWrite{sample.frame(), type, windowId};
  }
  // The pending frame is read only when sameTarget holds, which includes that there is one.
  const bool changed = !sameTarget || !sample.sameAs(rec.pending->frame);
  // A flush writes even an unchanged frame: the kind's key is shared by all
  // its windows, and the window closed last is the one to reopen.
  if (!changed && !rec.isPending() && !flush) return std::nullopt;
  if (sameTarget) {
    sample.writeTo(rec.pending->frame);
  } else {
    rec.pending = PendingWrite{sample.frame(), type, windowId};
  }
  if (flush) {
    // Stopped before the write is handed out; otherwise the timer would write the same frame a
    // second time.
    rec.cancel();
    return rec.pending;
  }
  // An unchanged sample during the wait does not start the delay anew, so repeated calls with the
  // same frame cannot hold off the write.
  if (changed) rec.restart();
  return std::nullopt;
}

// Owns its step, so what the lambda captured by value lives on until the delay is over.
Task<void> delayed(WindowContext& ctx, int64_t ms, std::function<void()> step) {
  co_await sleepFor(ctx, ms);
  step();
}

bool overlapsAScreen(WindowContext& ctx, const QRectF& rect) {
  const auto list = screens(ctx).screens();
  if (list.empty()) {
    // Without screens only rough bounds can be tested: the left and top edges must lie at least
    // kLeastOverlap inside the assumed size, the right edge that far past zero, and the top not
    // above zero.
    return !(rect.x() + kLeastOverlap > kScreenSizeWithoutScreens ||
             rect.y() + kLeastOverlap > kScreenSizeWithoutScreens ||
             rect.x() + rect.width() - kLeastOverlap < 0 || rect.y() < 0);
  }
  for (const auto& s : list) {
    // Rectangles that do not meet intersect in an empty one, which fails both tests below.
    const QRectF common = s.visibleFrame.intersected(rect);
    if (common.width() >= kLeastOverlap && common.height() >= kLeastOverlap) return true;
  }
  return false;
}

// Replaces a missing, too small or too large side by the default. Width and height are checked
// apart, so one bad side does not discard the other.
double side(std::optional<double> v, double fallback) {
  if (!v || *v < 1 || *v > kMaxWindowSide) return fallback;
  return *v;
}

Task<void> restoreTask(WindowContext& ctx, app::WindowType type, std::optional<int> windowId,
                       std::optional<QString> peerId, std::optional<int> display) {
  auto env = ctx.bridge().mainGetEnv(QStringLiteral("DISABLE_PALLORIN_RESTORE_WINDOW_POSITION"));
  // Any non-empty value turns restoring off, even "0"; a failed read leaves it on.
  if (env && !env.value().isEmpty()) co_return;
  if (isSessionKind(type) && !windowId) {
    logMissingWindowId();
    co_return;
  }
  const QString key = windowFrameKey(ctx, type);
  QString text;
  bool peerFrame = false;
  if (isPeerKind(type) && windowId && peerId) {
    auto own = ctx.bridge().mainGetPeerUiOptionSync(*peerId, key);
    // An empty text means that the peer has no frame of its own, and the kind's frame is used
    // instead.
    if (own && !own.value().isEmpty()) {
      text = own.value();
      peerFrame = true;
    }
  }
  if (!peerFrame) {
    auto kind = ctx.bridge().getLocalUiOption(key);
    if (kind) text = kind.value();
  }
  auto lpos = LastWindowPosition::loadFromString(text.toStdString());
  if (!lpos) {
    ZLOG_DEBUG(kWindowFramesLog, "No window position saved, trying to center the window.");
    co_return;
  }
  if (isPeerKind(type)) {
    auto shift = [&](double by) {
      if (lpos->offsetWidth) *lpos->offsetWidth += by;
      if (lpos->offsetHeight) *lpos->offsetHeight += by;
    };
    // The kind's frame is shared, so windows opened from it are stepped by their id to keep them
    // from covering each other; a peer's own frame is not. With a step of 30, offset 100, window 2
    // and display 1 give 100 + 60 + 30 = 190.
    if (!peerFrame && windowId) shift(kNewWindowOffset * *windowId);
    if (display) shift(kNewWindowOffset * *display);
  }
  const QSizeF size(side(lpos->width, kDefaultWindowWidth), side(lpos->height, kDefaultWindowHeight));
  std::optional<QPointF> pos;
  if (lpos->offsetWidth && lpos->offsetHeight) {
    const QPointF at(*lpos->offsetWidth, *lpos->offsetHeight);
    // Tested after the shift and with the corrected size, since that is the frame the window would
    // get. If it fails, pos stays empty and the window is centred.
    if (overlapsAScreen(ctx, QRectF(at, size))) pos = at;
  }
  ZLOG_DEBUG(kWindowFramesLog, "restore lpos: {}/{}, offset:{}/{}, isMaximized: {}, isFullscreen: {}",
             real(size.width()), real(size.height()),
             real(pos ? std::optional<double>(pos->x()) : std::nullopt),
             real(pos ? std::optional<double>(pos->y()) : std::nullopt), flag(lpos->isMaximized),
             flag(lpos->isFullscreen));

  const bool maximized = lpos->isMaximized.value_or(false);
  if (isSessionKind(type)) {
    const int id = *windowId;
    auto restoreFrame = [&ctx, id, pos, size] {
      if (pos) {
        multiWindow(ctx).setFrame(id, QRectF(*pos, size));
      } else {
        multiWindow(ctx).center(id);
      }
    };
    // Full screen wins when both flags are set, and the stored frame is then not applied. The
    // delayed steps are spawned, so the caller's future completes before they run.
    if (lpos->isFullscreen.value_or(false)) {
      spawn(
          ctx, "restore full screen", delayed(ctx, kFullscreenDelayMs, [&ctx, id] {
            // The window's own StateGlobal can be set directly; another window has to be told
            // through the hub, and its answer is not waited for.
            if (id == ownWindowId(ctx) && ctx.windowId()) {
              stateGlobal(ctx).setFullscreen(true);
            } else {
              static_cast<void>(windowHub(ctx).invokeMethod(ownWindowId(ctx), id, "set_fullscreen", "true"));
            }
          }));
    } else if (maximized) {
      restoreFrame();
      spawn(ctx, "restore maximised",
            delayed(ctx, kFullscreenDelayMs, [&ctx, id] { multiWindow(ctx).maximize(id); }));
    } else {
      restoreFrame();
    }
    co_return;
  }
  app::WindowManager& wm = windowManager(ctx);
  auto restorePosition = [&] {
    if (pos) {
      wm.setPosition(*pos);
    } else {
      wm.center();
    }
  };
  const bool incomingOnly = syncFlag(ctx.bridge().isIncomingOnly());
  const bool outgoingOnly = syncFlag(ctx.bridge().isOutgoingOnly());
  if (maximized) {
    restorePosition();
    // The stored size is not applied on this path. A stored full-screen flag has no effect on the
    // main window on either path.
    if (!incomingOnly && !outgoingOnly) wm.maximize();
  } else {
    // The size goes first so that centring works from the final one. An incoming-only build keeps
    // the size it has.
    if (!incomingOnly || outgoingOnly) wm.setSize(size);
    restorePosition();
  }
}

// Answers once the frame is set; full screen follows later.
Task<void> tryMoveTask(WindowContext& ctx, ScreenRect rect) {
  const int id = ownWindowId(ctx);
  // A small frame inside the wanted screen, for full screen to start from there: a screen at
  // 1920,0 gives 1950,30 and 600x400.
  const QRectF target(rect.l + kFullscreenTargetOffset, rect.t + kFullscreenTargetOffset,
                      kFullscreenTargetWidth, kFullscreenTargetHeight);
  if (stateGlobal(ctx).fullscreen.get()) {
    if (auto frame = multiWindow(ctx).frame(id)) {
      if (frame->left() <= target.left() && frame->top() <= target.top() &&
          frame->width() >= kFullscreenTargetWidth && frame->height() >= kFullscreenTargetHeight) {
        co_return;
      }
    }
  }
  multiWindow(ctx).setFrame(id, target);
  spawn(ctx, "full screen on the new screen",
        delayed(ctx, kFullscreenDelayMs, [&ctx] { stateGlobal(ctx).setFullscreen(true); }));
}

}  // namespace

// An empty text is the usual case of nothing stored and gives no log line; any other failure is
// logged. One bad member refuses the whole text, so callers never get a half-read frame.
std::optional<LastWindowPosition> LastWindowPosition::loadFromString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto fail = [&](const std::string& error) -> std::optional<LastWindowPosition> {
    ZLOG_DEBUG(kWindowFramesLog, "Failed to load LastWindowPosition \"{}\" {}", text, error);
    return std::nullopt;
  };
  auto parsed = readJson(text, kMaxFrameText);
  if (!parsed) return fail(parsed.error().text);
  const Json& j = parsed.value();
  if (!j.is_object()) return fail("not an object");
  LastWindowPosition p;
  for (auto [key, member] :
       {std::pair{"width", &p.width}, std::pair{"height", &p.height},
        std::pair{"offsetWidth", &p.offsetWidth}, std::pair{"offsetHeight", &p.offsetHeight}}) {
    // A missing key or null leaves the member empty, but an integer is refused: 800.0 loads and
    // 800 does not.
    if (!readOptionalMember(j, key, *member))
      return fail(std::string("\"") + key + "\" is not a floating-point number");
  }
  for (auto [key, member] :
       {std::pair{"isMaximized", &p.isMaximized}, std::pair{"isFullscreen", &p.isFullscreen}}) {
    if (!readOptionalMember(j, key, *member)) return fail(std::string("\"") + key + "\" is not a boolean");
  }
  return p;
}

// Absent members are written as null, so all six keys are there, and the ordered JSON type keeps
// them in the order below.
Json LastWindowPosition::toJson() const {
  Json j = Json::object();
  auto put = [&j](const char* key, const auto& v) {
    if (v) {
      j[key] = *v;
    } else {
      j[key] = nullptr;
    }
  };
  put("width", width);
  put("height", height);
  put("offsetWidth", offsetWidth);
  put("offsetHeight", offsetHeight);
  put("isMaximized", isMaximized);
  put("isFullscreen", isFullscreen);
  return j;
}

std::string LastWindowPosition::toString() const { return writeJson(toJson()); }

// Incoming-only is asked first and wins if both flags are set. The prefix keeps the builds' frames
// apart in the store.
QString windowFramePrefix(WindowContext& ctx) {
  if (syncFlag(ctx.bridge().isIncomingOnly())) return QStringLiteral("wm_incoming_");
  if (syncFlag(ctx.bridge().isOutgoingOnly())) return QStringLiteral("wm_outgoing_");
  return QStringLiteral("wm_");
}

QString windowFrameKey(WindowContext& ctx, app::WindowType type) {
  const auto name = app::windowTypeName(type);
  return windowFramePrefix(ctx) + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// With flush the future follows the write and carries its failure. Without it the future is ready
// at once, and a later failure of the delayed write does not reach the caller.
bridge::Future<void> saveWindowPosition(WindowContext& ctx, app::WindowType type, std::optional<int> windowId,
                                        bool flush) {
  if (auto write = recordFrame(ctx, type, windowId, flush))
    return toFuture(ctx, writeFrame(ctx, std::move(*write)));
  return bridge::Future<void>::ready(bridge::Outcome<void>());
}

bridge::Future<void> restoreWindowPosition(WindowContext& ctx, app::WindowType type,
                                           std::optional<int> windowId, std::optional<QString> peerId,
                                           std::optional<int> display) {
  return toFuture(ctx, restoreTask(ctx, type, windowId, std::move(peerId), display));
}

bridge::Future<void> setNewConnectWindowFrame(WindowContext& ctx, int windowId, const QString& peerId,
                                              int preSessionCount, app::WindowType type,
                                              std::optional<int> display,
                                              std::optional<ScreenRect> screenRect) {
  // A wanted screen goes before any stored frame. Otherwise only the first session of a window
  // restores one, so that further sessions do not move a window already in use.
  if (screenRect) return tryMoveToScreenAndSetFullscreen(ctx, *screenRect);
  if (preSessionCount == 0) return restoreWindowPosition(ctx, type, windowId, peerId, display);
  return bridge::Future<void>::ready(bridge::Outcome<void>());
}

bridge::Future<void> tryMoveToScreenAndSetFullscreen(WindowContext& ctx, const ScreenRect& rect) {
  return toFuture(ctx, tryMoveTask(ctx, rect));
}

bool windowFrameSavePending(WindowContext& ctx) { return frameRecord(ctx).isPending(); }

}  // namespace ui
