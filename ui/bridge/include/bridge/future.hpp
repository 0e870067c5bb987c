#pragma once
// A single-shot future of the bridge, settled on the window thread.
//
// A future has one consumer: either `then(callback)`, `then(context,
// callback)` or `co_await` (the awaiting coroutine is resumed inline when the
// future settles, on the window thread); a second one, through any copy of
// the future, is a programming error (ZYK_CHECK). A coroutine whose return
// type is Future<T> runs eagerly and settles its future with `co_return`, or
// with an error of kind Exception when its body throws.
//
// Context: a continuation given with a context object runs only while that
// object lives (checked through QPointer on the window's thread). When the
// outcome comes after the context was destroyed, nothing runs and the
// continuation and the outcome (kind-8 values included) are released.
//
// Failures: a callback or a resumed coroutine that throws is stopped at the
// barrier (barrier.hpp) and logged ("continuation failed: …").
//
// Abandonment: when the producing side goes away without settling (its
// window is destroyed), the consumer is dropped: a pending `then` callback is
// destroyed uncalled and an awaiting coroutine is destroyed, which in turn
// abandons the future that coroutine returned. Nothing is left waiting for
// ever and nothing leaks.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <result/check.hpp>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/barrier.hpp"
#include "bridge/outcome.hpp"

namespace bridge {

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

template <class T>
struct FutureState {
  std::optional<Outcome<T>> result;
  std::function<void(Outcome<T>)> then;
  QPointer<QObject> context;  // with `bound`: `then` runs only while it lives
  bool bound = false;
  std::coroutine_handle<> waiter;
  bool settled = false;
  bool consumed = false;
  std::atomic<int> producers{0};  // Promise copies; the last one abandons

  void consume() {
    ZYK_CHECK(!consumed, "a future has one consumer: then or co_await, once");
    consumed = true;
  }

  void settle(Outcome<T> r) {
    if (settled) return;
    settled = true;
    if (then) {
      auto cb = std::move(then);
      then = nullptr;
      // A context gone: `cb` and `r` are released on return, nothing runs.
      if (bound && context.isNull()) return;
      runContinuation(cb, std::move(r));
      return;
    }
    result.emplace(std::move(r));
    if (waiter) {
      auto h = std::exchange(waiter, {});
      if (auto failed = guarded([&] { h.resume(); })) logDropped("continuation", *failed);
    }
  }

  static void runContinuation(std::function<void(Outcome<T>)>& cb, Outcome<T>&& r) {
    if (auto failed = guarded([&] { cb(std::move(r)); })) logDropped("continuation", *failed);
  }

  void abandon() {
    if (settled) return;
    then = nullptr;
    if (waiter) {
      auto h = std::exchange(waiter, {});
      h.destroy();
    }
  }
};

template <class T>
struct FuturePromiseBase {
  std::shared_ptr<FutureState<T>> state = std::make_shared<FutureState<T>>();

  FuturePromiseBase() = default;
  FuturePromiseBase(const FuturePromiseBase&) = delete;
  FuturePromiseBase& operator=(const FuturePromiseBase&) = delete;
  ~FuturePromiseBase() { state->abandon(); }  // a destroyed, unfinished coroutine

  Future<T> get_return_object();
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { state->settle(currentException()); }
};

template <class T>
struct FuturePromise : FuturePromiseBase<T> {
  void return_value(Outcome<T> v) { this->state->settle(std::move(v)); }
};

template <>
struct FuturePromise<void> : FuturePromiseBase<void> {
  void return_value(Outcome<void> v) { this->state->settle(std::move(v)); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
 public:
  using promise_type = detail::FuturePromise<T>;

  Future() = default;

  static Future ready(Outcome<T> value) {
    Future f(std::make_shared<detail::FutureState<T>>());
    f.state_->settle(std::move(value));
    return f;
  }
  static Future failed(BridgeError error) { return ready(Outcome<T>(std::move(error))); }

  bool valid() const { return state_ != nullptr; }
  // Settled already (an argument or lookup failure settles at the call).
  bool isReady() const { return state_ && state_->settled; }

  // Runs `cb` with the outcome: at once when settled, else when it settles.
  void then(std::function<void(Outcome<T>)> cb) { attach(nullptr, std::move(cb)); }

  // The same, tied to `context` (not null, living on this thread, which is
  // the window's): an outcome that comes after `context` was destroyed runs
  // nothing, and `cb` and the outcome are released then.
  void then(QObject* context, std::function<void(Outcome<T>)> cb) {
    ZYK_CHECK(context != nullptr, "then: the context object is null");
    ZYK_CHECK(context->thread() == QThread::currentThread(),
              "then: the context object lives on another thread");
    attach(context, std::move(cb));
  }

  struct Awaiter {
    std::shared_ptr<detail::FutureState<T>> state;
    bool await_ready() const noexcept { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    Outcome<T> await_resume() { return std::move(*state->result); }
  };
  Awaiter operator co_await() const {
    consume();
    return Awaiter{state_};
  }

 private:
  friend class Promise<T>;
  friend struct detail::FuturePromiseBase<T>;
  explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}
  void consume() const {
    ZYK_CHECK(state_ != nullptr, "a default-made future has nothing to consume");
    state_->consume();
  }
  void attach(QObject* context, std::function<void(Outcome<T>)> cb) {
    consume();
    if (state_->result) {
      Outcome<T> r = std::move(*state_->result);
      state_->result.reset();
      detail::FutureState<T>::runContinuation(cb, std::move(r));
      return;
    }
    if (context != nullptr) {
      state_->context = context;
      state_->bound = true;
    }
    state_->then = std::move(cb);
  }
  std::shared_ptr<detail::FutureState<T>> state_;
};

// The producing side. Copies share one state. The last copy to go away
// without settling abandons the future.
template <class T>
class Promise {
 public:
  Promise() : state_(std::make_shared<detail::FutureState<T>>()) { state_->producers = 1; }
  Promise(const Promise& o) : state_(o.state_) { state_->producers.fetch_add(1, std::memory_order_relaxed); }
  Promise(Promise&& o) noexcept = default;
  Promise& operator=(const Promise& o) {
    if (this != &o) {
      Promise copy(o);
      swap(copy);
    }
    return *this;
  }
  Promise& operator=(Promise&& o) noexcept {
    if (this != &o) {
      Promise gone(std::move(*this));
      swap(o);
    }
    return *this;
  }
  ~Promise() {
    if (state_ && state_->producers.fetch_sub(1, std::memory_order_acq_rel) == 1) state_->abandon();
  }

  Future<T> future() const { return Future<T>(state_); }
  void settle(Outcome<T> value) const { state_->settle(std::move(value)); }

 private:
  void swap(Promise& o) noexcept { state_.swap(o.state_); }
  std::shared_ptr<detail::FutureState<T>> state_;
};

namespace detail {
template <class T>
Future<T> FuturePromiseBase<T>::get_return_object() {
  return Future<T>(state);
}
}  // namespace detail

}  // namespace bridge
