#pragma once

// Small waiting primitives for tasks on a multi-threaded Asio runtime: a
// lock whose waits can be cancelled, and a watch (one published value with
// a version). Every wait suspends only the awaiting task; a cancelled wait
// throws operation_aborted, as Asio's own operations do, and gives up
// nothing it did not get.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <zyk_common/lib_time.hpp>

namespace zyk_common::webrtc {

namespace detail {

// One suspended task, woken exactly once: by fire() or by its cancellation.
class Waiter : public std::enable_shared_from_this<Waiter> {
  struct Handler {
    virtual ~Handler() = default;
    virtual void invoke(boost::system::error_code ec) = 0;
  };
  template <typename H>
  struct HandlerOf final : Handler {
    explicit HandlerOf(H h) : handler(std::move(h)) {}
    void invoke(boost::system::error_code ec) override { std::move(handler)(ec); }
    H handler;
  };

 public:
  // Completes the wait with `ec`; false when it was already completed.
  bool fire(boost::system::error_code ec = {}) {
    std::unique_lock lock(mutex_);
    if (fired_) return false;
    fired_ = true;
    ec_ = ec;
    if (handler_) complete(lock);
    return true;
  }

  Awaitable<void> wait() {
    auto self = shared_from_this();
    auto init = [self](auto handler) {
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) {
        slot.assign(
            [self](boost::asio::cancellation_type) { self->fire(boost::asio::error::operation_aborted); });
      }
      std::unique_lock lock(self->mutex_);
      self->executor_ = boost::asio::get_associated_executor(handler);
      self->handler_ = std::make_shared<HandlerOf<decltype(handler)>>(std::move(handler));
      if (self->fired_) self->complete(lock);
    };
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [ec] =
        co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(init, token);
    if (ec) throw boost::system::system_error(ec);
  }

 private:
  void complete(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<Handler> h = std::move(handler_);
    boost::system::error_code ec = ec_;
    auto ex = executor_;
    lock.unlock();
    boost::asio::post(ex, [h = std::move(h), ec] { h->invoke(ec); });
  }

  std::mutex mutex_;
  bool fired_ = false;
  boost::system::error_code ec_;
  std::shared_ptr<Handler> handler_;
  boost::asio::any_io_executor executor_;
};

}  // namespace detail

// One holder at a time, first come first served. The holder is a guard
// object; its release hands the lock to the next waiter.
class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool holds() const { return m_ != nullptr; }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The guard, or an empty one once the mutex was closed.
  Awaitable<Guard> lock() {
    std::shared_ptr<detail::Waiter> w;
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return Guard();
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      w = std::make_shared<detail::Waiter>();
      waiters_.push_back(w);
    }
    try {
      co_await w->wait();
    } catch (const boost::system::system_error& e) {
      if (e.code() != boost::asio::error::broken_pipe) throw;
      co_return Guard();
    }
    co_return Guard(this);
  }

  // Waiters and later lock() calls get an empty guard; a held guard stays.
  void close() {
    std::deque<std::shared_ptr<detail::Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w->fire(boost::asio::error::broken_pipe);
  }

 private:
  void unlock() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      auto w = std::move(waiters_.front());
      waiters_.pop_front();
      if (w->fire()) return;  // ownership passes; a cancelled waiter is skipped
    }
    locked_ = false;
  }

  std::mutex mutex_;
  bool locked_ = false;
  bool closed_ = false;
  std::deque<std::shared_ptr<detail::Waiter>> waiters_;
};

// A published value with a version: readers look at the latest value
// without waiting or wait for the next publication. It closes when the
// last Publisher is released.
template <typename T>
class Watch {
  struct State {
    std::mutex mutex;
    T value;
    uint64_t version = 0;
    size_t publishers = 0;
    std::vector<std::shared_ptr<detail::Waiter>> waiters;

    // Called with `mutex` held; the waiters complete on their executors.
    void wake_all() {
      for (auto& w : waiters) w->fire();
      waiters.clear();
    }
  };

 public:
  class Publisher {
   public:
    explicit Publisher(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard lock(s_->mutex);
      ++s_->publishers;
    }
    Publisher(const Publisher& o) : Publisher(o.s_) {}
    Publisher& operator=(const Publisher&) = delete;
    ~Publisher() {
      std::lock_guard lock(s_->mutex);
      if (--s_->publishers == 0) s_->wake_all();
    }
    void publish(T value) {
      std::lock_guard lock(s_->mutex);
      s_->value = std::move(value);
      ++s_->version;
      s_->wake_all();
    }

   private:
    std::shared_ptr<State> s_;
  };

  explicit Watch(T initial) : s_(std::make_shared<State>()) { s_->value = std::move(initial); }

  Publisher publisher() const { return Publisher(s_); }

  // The latest value and its version.
  std::pair<T, uint64_t> borrow() const {
    std::lock_guard lock(s_->mutex);
    return {s_->value, s_->version};
  }

  // Completes once the version is past `seen`: true, or false when the
  // watch closed with nothing newer.
  Awaitable<bool> changed(uint64_t seen) const {
    while (true) {
      auto w = std::make_shared<detail::Waiter>();
      {
        std::lock_guard lock(s_->mutex);
        if (s_->version != seen) co_return true;
        if (s_->publishers == 0) co_return false;
        s_->waiters.push_back(w);
      }
      co_await w->wait();
    }
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace zyk_common::webrtc
