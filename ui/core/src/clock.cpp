/*
 * Runs callbacks after a delay, once or repeatedly, on real time through Qt's event loop or on a
 * virtual time that moves only inside advance(). Both timer sources hand out their own ids and
 * keep two maps in step: one holds the callback, the other leads from an id to it, so cancelling
 * an unknown or finished id does nothing. The debouncer sits on top and keeps at most one timer
 * pending.
 */
#include "ui/core/clock.hpp"

#include <QDateTime>
#include <QTimerEvent>

#include <result/check.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

namespace ui {
namespace {

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Qt timers take an int interval.
int qtInterval(int64_t ms) {
  // A negative delay becomes 0, and 3'000'000'000 ms becomes 2'147'483'647; a bare cast would turn
  // that into a negative interval.
  return static_cast<int>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

}  // namespace

QtClock::QtClock() : startNs_(steadyNs()) {}

// Whole milliseconds since construction, rounded down: 1'999'999 ns reads as 1.
int64_t QtClock::monotonicMs() const { return (steadyNs() - startNs_) / 1'000'000; }

int64_t QtClock::wallMs() const { return QDateTime::currentMSecsSinceEpoch(); }

int64_t QtClock::wallUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QtTimers::QtTimers() = default;

QtTimers::~QtTimers() {
  for (const auto& [qtId, entry] : byQtId_) killTimer(qtId);
}

TimerId QtTimers::start(int64_t ms, bool periodic, std::function<void()> fn) {
  const int qtId = startTimer(qtInterval(ms), Qt::PreciseTimer);
  ZYK_CHECK(qtId != 0, "QtTimers: the event loop refused a timer");
  // Callers get this counter value, not Qt's id: Qt reuses ids of killed timers, so a stale id
  // could otherwise cancel someone else's timer.
  const TimerId id = next_++;
  byQtId_.emplace(qtId, Entry{id, periodic, std::move(fn)});
  qtIds_.emplace(id, qtId);
  return id;
}

TimerId QtTimers::singleShot(int64_t ms, std::function<void()> fn) { return start(ms, false, std::move(fn)); }

TimerId QtTimers::periodic(int64_t ms, std::function<void()> fn) {
  ZYK_CHECK(ms > 0, "a periodic timer needs a period above 0");
  return start(ms, true, std::move(fn));
}

void QtTimers::cancel(TimerId id) {
  auto it = qtIds_.find(id);
  if (it == qtIds_.end()) return;
  killTimer(it->second);
  byQtId_.erase(it->second);
  qtIds_.erase(it);
}

bool QtTimers::isActive(TimerId id) const { return qtIds_.count(id) != 0; }

void QtTimers::timerEvent(QTimerEvent* event) {
  auto it = byQtId_.find(event->timerId());
  if (it == byQtId_.end()) return;
  const TimerId id = it->second.id;
  if (!it->second.periodic) {
    // Take the function out first, since cancel() destroys the entry; by the time it runs, the
    // timer is already inactive.
    std::function<void()> fn = std::move(it->second.fn);
    cancel(id);
    fn();
    return;
  }
  // The callback may cancel its own timer; it runs from a local copy so that
  // cancelling never destroys the function while it runs.
  std::function<void()> fn = std::move(it->second.fn);
  fn();
  // Look the timer up afresh, because the callback may have erased the entry `it` points to. If it
  // did, the function is simply dropped.
  auto again = qtIds_.find(id);
  if (again != qtIds_.end()) byQtId_.at(again->second).fn = std::move(fn);
}

VirtualClock::VirtualClock(int64_t startMonotonicMs, int64_t startWallMs)
    : now_(startMonotonicMs), monotonicStart_(startMonotonicMs), wallStartUs_(startWallMs * 1000) {}

TimerId VirtualClock::add(int64_t ms, int64_t period, std::function<void()> fn) {
  const TimerId id = next_++;
  const int64_t due = now_ + std::max<int64_t>(ms, 0);
  queue_.emplace(Key{due, id}, Entry{period, std::move(fn)});
  dueOf_.emplace(id, due);
  return id;
}

TimerId VirtualClock::singleShot(int64_t ms, std::function<void()> fn) { return add(ms, 0, std::move(fn)); }

TimerId VirtualClock::periodic(int64_t ms, std::function<void()> fn) {
  // A period of 0 marks a single shot in the queue, so it can't be allowed here.
  ZYK_CHECK(ms > 0, "a periodic timer needs a period above 0");
  return add(ms, ms, std::move(fn));
}

void VirtualClock::cancel(TimerId id) {
  auto it = dueOf_.find(id);
  if (it == dueOf_.end()) return;
  // The queue is keyed by due time and id together, so the due time has to come from dueOf_.
  queue_.erase(Key{it->second, id});
  dueOf_.erase(it);
}

void VirtualClock::advance(int64_t ms) {
  const int64_t end = now_ + std::max<int64_t>(ms, 0);
  while (!queue_.empty() && queue_.begin()->first.due <= end) {
    auto first = queue_.begin();
    const Key key = first->first;
    Entry entry = std::move(first->second);
    queue_.erase(first);
    // Time stands at the due moment during the callback, so a 5 ms timer started by one due at 10
    // falls due at 15, not 5 ms after the end of the span.
    now_ = key.due;
    if (entry.period == 0) {
      dueOf_.erase(key.id);
      entry.fn();
      continue;
    }
    // A periodic timer is queued again before it runs, so that the callback
    // can cancel it; the queued copy gets the function back afterwards.
    const Key nextKey{key.due + entry.period, key.id};
    queue_.emplace(nextKey, Entry{entry.period, nullptr});
    dueOf_[key.id] = nextKey.due;
    entry.fn();
    auto still = queue_.find(nextKey);
    if (still != queue_.end()) still->second.fn = std::move(entry.fn);
  }
  now_ = end;
}

void Debouncer::call(std::function<void()> fn) {
  cancel();
  id_ = timers_.singleShot(ms_, [this, fn = std::move(fn)] {
    // Cleared before the call, so that `fn` sees nothing pending and may itself call() again.
    id_ = 0;
    fn();
  });
}

void Debouncer::cancel() {
  if (id_ != 0) timers_.cancel(std::exchange(id_, 0));
}

}  // namespace ui
