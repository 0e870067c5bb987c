#pragma once
// Coroutines of a window: `Task<T>` and the `TaskScope` that owns them.
//
// A Task is lazy: it starts when a task `co_await`s it or when it is detached
// with `spawn(scope, name, task)` (or `toFuture`). Inside a task, `co_await`
// takes a bridge `Future<T>` (answers its `Outcome<T>`), another `Task<T>`,
// `sleepFor(scope, ms)` and `whenAll(tasks)`.
//
// Resumption: after a future settles or a timer fires, the task resumes from
// the window's event loop (a queued call to its scope), never inside the code
// that settled the future or ran the timer. A finished child resumes its
// awaiting parent directly.
//
// Lifetime: the scope owns every detached task. Destroying the scope destroys
// the pending ones without resuming them (their locals, the child tasks they
// await and their timers go with them); a later settle or timer finds nothing
// to resume. A future whose producer abandons it destroys the detached task
// that awaits it, on the next turn of the loop. A coroutine that touches a
// session holds a std::weak_ptr to it and re-checks it after every co_await.
//
// Errors: an exception leaving a task is rethrown at its `co_await`; at a
// detached root it becomes the debug line "<name> failed: <what>". None
// escapes into a Qt handler.

#include <QObject>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"

namespace ui {

template <class T = void>
class Task;

// The pending tasks of one window and the queue through which they resume.
// Lives on the window's thread; the Timers must outlive it.
class TaskScope final : public QObject {
 public:
  explicit TaskScope(Timers& timers);
  ~TaskScope() override;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  Timers& timers() { return timers_; }
  // Detached tasks not finished yet.
  std::size_t pending() const { return roots_.size(); }

  // Internal: runs `fn` on a later turn of the event loop, unless this scope
  // is gone by then.
  void post(std::function<void()> fn);
  // Internal: adopts a root coroutine; `finish` destroys it.
  uint64_t adopt(std::coroutine_handle<> root);
  void finish(uint64_t id);
  // Internal: destroys a pending root on the next turn (its future was
  // abandoned). Unknown or finished ids are ignored.
  void abandon(uint64_t id);

 private:
  Timers& timers_;
  bool dying_ = false;
  uint64_t next_ = 1;
  std::map<uint64_t, std::coroutine_handle<>> roots_;
};

namespace detail {

// Cleared when the frame of a task goes; anything that may wake the task
// later holds it and checks it first.
struct TaskLife {
  bool alive = true;
};

struct TaskPromiseBase {
  TaskScope* scope = nullptr;
  uint64_t rootId = 0;
  std::coroutine_handle<> continuation;  // the awaiting task
  std::function<void()> whenDone;        // a root or a whenAll branch
  std::exception_ptr error;
  std::shared_ptr<TaskLife> life = std::make_shared<TaskLife>();

  TaskPromiseBase() = default;
  TaskPromiseBase(const TaskPromiseBase&) = delete;
  TaskPromiseBase& operator=(const TaskPromiseBase&) = delete;
  ~TaskPromiseBase() { life->alive = false; }

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      TaskPromiseBase& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.whenDone) {
        // `whenDone` may destroy this very frame: it runs from a local copy.
        std::function<void()> done = std::move(p.whenDone);
        done();
      }
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  void rethrowIfFailed() const {
    if (error) std::rethrow_exception(error);
  }

  // Resumes `h` from the event loop if its task still lives then.
  void resumeLater(std::coroutine_handle<> h) {
    scope->post([life = life, h] {
      if (life->alive) h.resume();
    });
  }
};

template <class T>
struct FutureAwaiter;
struct SleepAwaiter;
template <class T>
struct WhenAllAwaiter;

}  // namespace detail

// `co_await sleepFor(scope, ms)` resumes the task `ms` later on the scope's
// Timers (virtual time in tests).
struct SleepFor {
  TaskScope& scope;
  int64_t ms;
};
inline SleepFor sleepFor(TaskScope& scope, int64_t ms) { return SleepFor{scope, ms}; }

// `co_await nextTurn(scope)` resumes the task on the next turn of the loop.
struct NextTurn {
  TaskScope& scope;
};
inline NextTurn nextTurn(TaskScope& scope) { return NextTurn{scope}; }

template <class T>
struct WhenAll {
  std::vector<Task<T>> tasks;
};

namespace detail {

template <class Promise>
struct TaskPromiseAwaits : TaskPromiseBase {
  template <class U>
  FutureAwaiter<U> await_transform(bridge::Future<U> f);
  SleepAwaiter await_transform(SleepFor s);
  struct NextTurnAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
      h.promise().resumeLater(h);
    }
    void await_resume() const noexcept {}
  };
  NextTurnAwaiter await_transform(NextTurn) { return {}; }
  template <class U>
  WhenAllAwaiter<U> await_transform(WhenAll<U> w);
  template <class U>
  Task<U>&& await_transform(Task<U>&& t) {
    return std::move(t);
  }
};

template <class T>
struct TaskPromise : TaskPromiseAwaits<TaskPromise<T>> {
  std::optional<T> value;
  Task<T> get_return_object();
  template <class V>
  void return_value(V&& v) {
    value.emplace(std::forward<V>(v));
  }
  T take() {
    this->rethrowIfFailed();
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseAwaits<TaskPromise<void>> {
  Task<void> get_return_object();
  void return_void() {}
  void take() { rethrowIfFailed(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(h_); }

  struct Awaiter {
    Handle child;
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      auto& cp = child.promise();
      auto& pp = parent.promise();
      cp.scope = pp.scope;
      cp.rootId = pp.rootId;
      cp.continuation = parent;
      return child;
    }
    T await_resume() { return child.promise().take(); }
  };
  Awaiter operator co_await() && {
    ZYK_CHECK(h_ && !h_.done(), "co_await of an empty or finished task");
    return Awaiter{h_};
  }

  // Internal: gives the frame up to a new owner, or lends it.
  Handle release() { return std::exchange(h_, {}); }
  Handle handle() const { return h_; }

 private:
  void reset() {
    if (h_) std::exchange(h_, {}).destroy();
  }
  Handle h_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Sets a task up as a root of `scope` and starts it; the scope destroys it
// when it finishes.
template <class T>
void startRoot(TaskScope& scope, Task<T> task) {
  auto h = task.release();
  auto& p = h.promise();
  p.scope = &scope;
  p.rootId = scope.adopt(h);
  p.whenDone = [s = &scope, id = p.rootId] { s->finish(id); };
  h.resume();
}

// Logs "<name> failed: <what>" for an exception nobody awaits.
void logTaskFailure(const std::string& name, std::exception_ptr error) noexcept;

// Marks whether a `then` callback ran; when the callback is destroyed uncalled
// (the producer abandoned the future) while the task still waits, the task's
// root is destroyed.
struct AbandonGuard {
  AbandonGuard(std::shared_ptr<TaskLife> l, TaskScope* s, uint64_t id)
      : life(std::move(l)), scope(s), rootId(id) {}
  // One per wait: a copy going away would count as an abandonment.
  AbandonGuard(const AbandonGuard&) = delete;
  AbandonGuard& operator=(const AbandonGuard&) = delete;

  std::shared_ptr<TaskLife> life;
  TaskScope* scope;
  uint64_t rootId;
  bool fired = false;
  ~AbandonGuard() {
    if (!fired && life->alive && rootId != 0) scope->abandon(rootId);
  }
};

template <class T>
struct FutureAwaiter {
  bridge::Future<T> future;
  std::optional<bridge::Outcome<T>> out;

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& p = h.promise();
    auto guard = std::make_shared<AbandonGuard>(p.life, p.scope, p.rootId);
    // Bound to the scope: a settle after the window is gone runs nothing.
    // `this` is only touched while the task's life says the frame is there.
    future.then(p.scope, [this, guard, h, scope = p.scope](bridge::Outcome<T> r) {
      guard->fired = true;
      if (!guard->life->alive) return;
      out.emplace(std::move(r));
      scope->post([life = guard->life, h] {
        if (life->alive) h.resume();
      });
    });
  }
  bridge::Outcome<T> await_resume() { return std::move(*out); }
};

struct SleepAwaiter {
  TaskScope& scope;
  int64_t ms;
  TimerId timer = 0;

  SleepAwaiter(TaskScope& s, int64_t m) : scope(s), ms(m) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  // A task destroyed while asleep takes its timer with it.
  ~SleepAwaiter() {
    if (timer != 0) scope.timers().cancel(timer);
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& p = h.promise();
    timer = scope.timers().singleShot(ms, [this, h, life = p.life, s = &scope] {
      timer = 0;
      s->post([life, h] {
        if (life->alive) h.resume();
      });
    });
  }
  void await_resume() const noexcept {}
};

template <class T>
using WhenAllResult = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;

template <class T>
struct WhenAllState {
  std::size_t left = 0;
  std::vector<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>> values;
  std::exception_ptr error;
};

template <class T>
struct WhenAllAwaiter {
  std::vector<Task<T>> tasks;
  std::shared_ptr<WhenAllState<T>> state = std::make_shared<WhenAllState<T>>();
  std::vector<Task<void>> branches;  // owned here: they go with the awaiting frame

  static Task<void> branch(Task<T> t, std::shared_ptr<WhenAllState<T>> st, std::size_t i) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        st->values[i].emplace();
      } else {
        st->values[i].emplace(co_await std::move(t));
      }
    } catch (...) {
      if (!st->error) st->error = std::current_exception();
    }
  }

  bool await_ready() const noexcept { return tasks.empty(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& p = h.promise();
    state->left = tasks.size();
    state->values.resize(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) branches.push_back(branch(std::move(tasks[i]), state, i));
    for (auto& b : branches) {
      auto& bp = b.handle().promise();
      bp.scope = p.scope;
      bp.rootId = p.rootId;
      bp.whenDone = [st = state.get(), life = p.life, h, scope = p.scope] {
        if (--st->left == 0) {
          scope->post([life, h] {
            if (life->alive) h.resume();
          });
        }
      };
    }
    // Each branch runs until its first wait; one may finish at once.
    for (auto& b : branches) b.handle().resume();
  }
  WhenAllResult<T> await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) {
      std::vector<T> out;
      out.reserve(state->values.size());
      for (auto& v : state->values) out.push_back(std::move(*v));
      return out;
    }
  }
};

template <class Promise>
template <class U>
FutureAwaiter<U> TaskPromiseAwaits<Promise>::await_transform(bridge::Future<U> f) {
  return FutureAwaiter<U>{std::move(f), std::nullopt};
}
template <class Promise>
SleepAwaiter TaskPromiseAwaits<Promise>::await_transform(SleepFor s) {
  return SleepAwaiter(s.scope, s.ms);
}
template <class Promise>
template <class U>
WhenAllAwaiter<U> TaskPromiseAwaits<Promise>::await_transform(WhenAll<U> w) {
  return WhenAllAwaiter<U>{std::move(w.tasks), std::make_shared<WhenAllState<U>>(), {}};
}

template <class T>
Task<void> detachedRoot(Task<T> task, std::string name) {
  try {
    co_await std::move(task);
  } catch (...) {
    logTaskFailure(name, std::current_exception());
  }
}

template <class T>
Task<void> futureRoot(Task<T> task, bridge::Promise<T> promise) {
  std::optional<bridge::BridgeError> failed;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.settle(bridge::Outcome<void>());
    } else {
      promise.settle(bridge::Outcome<T>(co_await std::move(task)));
    }
  } catch (...) {
    failed = bridge::detail::currentException();
  }
  if (failed) promise.settle(std::move(*failed));
}

}  // namespace detail

// Runs the tasks side by side; answers their results in the given order once
// all have finished, or rethrows the first failure (after all have finished).
template <class T>
WhenAll<T> whenAll(std::vector<Task<T>> tasks) {
  return WhenAll<T>{std::move(tasks)};
}

// Answers the outcome of whichever of `a` and `b` settles first; the later
// one's outcome is dropped. Neither is stopped: each runs to its own end.
template <class T>
bridge::Future<T> whenFirst(bridge::Future<T> a, bridge::Future<T> b) {
  bridge::Promise<T> first;
  auto out = first.future();
  a.then([first](bridge::Outcome<T> r) { first.settle(std::move(r)); });
  b.then([first](bridge::Outcome<T> r) { first.settle(std::move(r)); });
  return out;
}

// Starts `task` detached, owned by `scope`; a failure is logged under `name`.
template <class T>
void spawn(TaskScope& scope, std::string name, Task<T> task) {
  detail::startRoot(scope, detail::detachedRoot(std::move(task), std::move(name)));
}

// Starts `task` detached and answers a bridge future of its result (an
// exception becomes an error of kind Exception). When the scope goes first,
// the future is abandoned.
template <class T>
bridge::Future<T> toFuture(TaskScope& scope, Task<T> task) {
  bridge::Promise<T> promise;
  auto future = promise.future();
  detail::startRoot(scope, detail::futureRoot(std::move(task), std::move(promise)));
  return future;
}

}  // namespace ui
