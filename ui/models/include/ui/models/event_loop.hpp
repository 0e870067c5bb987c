#pragma once
// A queue that handles events strictly one after another, each to the end of
// its asynchronous steps, and follows each batch with one "all done" step.
// The loop polls its queue every 100 ms while idle; during a batch the
// polling stops, and events pushed meanwhile join the batch.

#include <QString>

#include <deque>
#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/task.hpp"

namespace ui {

class BaseEvent {
 public:
  using Callback = std::function<bridge::Future<void>(const Json& data)>;

  BaseEvent(QString type, Json data);
  virtual ~BaseEvent();

  const QString& type() const { return type_; }
  const Json& data() const { return *data_; }

  // The callback for `type`, or none.
  virtual Callback findCallback(const QString& type) const = 0;

  // Runs the callback with the data and waits for it; completes at once
  // without a callback.
  Task<void> consume();

 private:
  QString type_;
  std::unique_ptr<Json> data_;
};

class BaseEventLoop {
 public:
  static constexpr int64_t kPollMs = 100;

  // The loop's batches run in a scope of its own: destroying the loop
  // destroys a batch under way.
  explicit BaseEventLoop(Timers& timers);
  virtual ~BaseEventLoop();
  BaseEventLoop(const BaseEventLoop&) = delete;
  BaseEventLoop& operator=(const BaseEventLoop&) = delete;

  void pushEvent(std::unique_ptr<BaseEvent> event);
  // Starts polling.
  void onReady();
  // Stops polling; queued events stay unhandled, and a batch under way stops
  // after the event it is consuming.
  void close();

  std::size_t queued() const { return queue_.size(); }

 protected:
  // Waited for before each event, and after the queue has run empty.
  virtual Task<void> onPreConsume(BaseEvent& event);
  virtual Task<void> onEventsClear();

 private:
  void tick();
  Task<void> runBatch();

  Timers& timers_;
  std::deque<std::unique_ptr<BaseEvent>> queue_;
  TimerId timer_ = 0;
  bool closed_ = false;
  std::unique_ptr<TaskScope> scope_;  // last: destroyed first
};

}  // namespace ui
