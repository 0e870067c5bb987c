/*
 * Handles queued events one after another in batches. A periodic timer polls the queue; when it
 * finds work it stops itself and spawns a coroutine that drains the queue, reports the clear and
 * starts polling again.
 */
#include "ui/models/event_loop.hpp"

#include <nlohmann/json.hpp>

namespace ui {

BaseEvent::BaseEvent(QString type, Json data)
    : type_(std::move(type)), data_(std::make_unique<Json>(std::move(data))) {}

BaseEvent::~BaseEvent() = default;

Task<void> BaseEvent::consume() {
  Callback callback = findCallback(type_);
  if (!callback) co_return;
  auto r = co_await callback(*data_);
  static_cast<void>(r);  // a failed callback ends its event, not the batch
}

BaseEventLoop::BaseEventLoop(Timers& timers) : timers_(timers), scope_(std::make_unique<TaskScope>(timers)) {}

BaseEventLoop::~BaseEventLoop() {
  scope_.reset();
  if (timer_ != 0) timers_.cancel(timer_);
}

void BaseEventLoop::pushEvent(std::unique_ptr<BaseEvent> event) { queue_.push_back(std::move(event)); }

void BaseEventLoop::onReady() {
  // A running timer makes a repeated call harmless, and a closed loop cannot be restarted.
  if (closed_ || timer_ != 0) return;
  timer_ = timers_.periodic(kPollMs, [this] { tick(); });
}

void BaseEventLoop::close() {
  closed_ = true;
  if (timer_ != 0) timers_.cancel(std::exchange(timer_, 0));
}

Task<void> BaseEventLoop::onPreConsume(BaseEvent&) { co_return; }
Task<void> BaseEventLoop::onEventsClear() { co_return; }

void BaseEventLoop::tick() {
  if (queue_.empty()) return;
  // Zeroing timer_ is what lets onReady start a new timer after the batch.
  timers_.cancel(std::exchange(timer_, 0));
  spawn(*scope_, "event loop batch", runBatch());
}

Task<void> BaseEventLoop::runBatch() {
  // Both conditions are read again after each event, so events pushed by a callback join this
  // batch, and close leaves the rest queued.
  while (!queue_.empty() && !closed_) {
    std::unique_ptr<BaseEvent> event = std::move(queue_.front());
    queue_.pop_front();
    co_await onPreConsume(*event);
    co_await event->consume();
  }
  if (closed_) co_return;
  co_await onEventsClear();
  onReady();
}

}  // namespace ui
