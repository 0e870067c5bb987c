#pragma once
// Time for the interface: every timer of the window's models comes from its
// `Timers`, and every "now" from its `Clock`, so that model tests run on
// virtual time (VirtualClock) and production on the Qt event loop.

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace ui {

// Milliseconds: a monotonic count for durations, and the wall clock (since
// the Unix epoch) for times that are compared with the core's.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t monotonicMs() const = 0;
  virtual int64_t wallMs() const = 0;
  // The wall clock in microseconds since the Unix epoch (time stamps that
  // keep their sub-millisecond part).
  virtual int64_t wallUs() const = 0;
};

// 0 is never a timer; ids are never reused within one Timers.
using TimerId = uint64_t;

// Timers whose callbacks run on the window's thread, from its event loop
// (or from VirtualClock::advance). A callback may cancel any timer, itself
// included, and start new ones. Cancelling an unknown, finished or
// cancelled timer does nothing. The Timers must outlive every timer's owner.
class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `fn` once, `ms` (>= 0) from now.
  virtual TimerId singleShot(int64_t ms, std::function<void()> fn) = 0;
  // Runs `fn` every `ms` (> 0) until cancelled; the first run is `ms` from now.
  virtual TimerId periodic(int64_t ms, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
  virtual bool isActive(TimerId id) const = 0;
};

// The Qt implementation: QElapsedTimer and the system's wall clock.
class QtClock final : public Clock {
 public:
  QtClock();
  int64_t monotonicMs() const override;
  int64_t wallMs() const override;
  int64_t wallUs() const override;

 private:
  int64_t startNs_;
};

// The Qt implementation of timers: precise QObject timers of the window's
// thread. Destroying it cancels every timer.
class QtTimers final : public QObject, public Timers {
 public:
  QtTimers();
  ~QtTimers() override;

  TimerId singleShot(int64_t ms, std::function<void()> fn) override;
  TimerId periodic(int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool isActive(TimerId id) const override;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Entry {
    TimerId id;
    bool periodic;
    std::function<void()> fn;
  };
  TimerId start(int64_t ms, bool periodic, std::function<void()> fn);

  TimerId next_ = 1;
  std::map<int, Entry> byQtId_;  // Qt reuses its ids; ours are never reused
  std::map<TimerId, int> qtIds_;
};

// Virtual time for tests: time moves only in `advance`, which runs every
// timer that falls due on the way in time order (equal times in the order
// they were started), also timers started meanwhile, and stops at the end of
// the span. Both clocks move together.
class VirtualClock final : public Clock, public Timers {
 public:
  explicit VirtualClock(int64_t startMonotonicMs = 0, int64_t startWallMs = 1'700'000'000'000);

  int64_t monotonicMs() const override { return now_; }
  int64_t wallMs() const override { return wallUs() / 1000; }
  int64_t wallUs() const override { return wallStartUs_ + (now_ - monotonicStart_) * 1000; }
  // Moves the wall clock to `us` now (the monotonic clock stays).
  void setWallUs(int64_t us) { wallStartUs_ = us - (now_ - monotonicStart_) * 1000; }

  TimerId singleShot(int64_t ms, std::function<void()> fn) override;
  TimerId periodic(int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool isActive(TimerId id) const override { return dueOf_.count(id) != 0; }

  void advance(int64_t ms);
  // Timers waiting now.
  std::size_t pending() const { return dueOf_.size(); }

 private:
  struct Key {
    int64_t due;
    TimerId id;  // ids grow, so equal times run in start order
    friend bool operator<(const Key& a, const Key& b) { return a.due != b.due ? a.due < b.due : a.id < b.id; }
  };
  struct Entry {
    int64_t period;  // 0: single shot
    std::function<void()> fn;
  };
  TimerId add(int64_t ms, int64_t period, std::function<void()> fn);

  int64_t now_;
  int64_t monotonicStart_;
  int64_t wallStartUs_;
  TimerId next_ = 1;
  std::map<Key, Entry> queue_;
  std::map<TimerId, int64_t> dueOf_;
};

// Runs the last call given within `ms`: each `call` restarts the wait, and
// only the latest callback runs, `ms` after the latest call. Destroying the
// debouncer cancels a pending call.
class Debouncer {
 public:
  Debouncer(Timers& timers, int64_t ms) : timers_(timers), ms_(ms) {}
  ~Debouncer() { cancel(); }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void call(std::function<void()> fn);
  void cancel();
  bool isPending() const { return id_ != 0 && timers_.isActive(id_); }

 private:
  Timers& timers_;
  int64_t ms_;
  TimerId id_ = 0;
};

}  // namespace ui
