#pragma once
// Observable values of the models. Views listen and re-read; they keep no
// copy of their own.
//
// A listener is held by a Subscription: destroying or resetting it stops the
// calls. Listening and unsubscribing during a notification are safe: a
// listener added then is first called by the next notification, one removed
// then is not called again (also later in the same notification). A
// notifier may be destroyed by one of its own listeners; the notification
// stops there. A Subscription may outlive its notifier.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

namespace detail {

struct NotifierCore {
  struct Entry {
    uint64_t id;
    std::function<void()> fn;
    bool live;
  };
  std::vector<Entry> entries;
  std::vector<Entry> added;  // listeners added during a notification
  uint64_t nextId = 1;
  int depth = 0;                           // notifications under way
  bool removed = false;                    // dead entries wait for the end of the notification
  std::shared_ptr<NotifierCore> selfHold;  // set when the owner dies during a notification

  void unlisten(uint64_t id) noexcept;
  void compact() noexcept;
};

}  // namespace detail

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::NotifierCore> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  Subscription(Subscription&& o) noexcept : core_(std::move(o.core_)), id_(std::exchange(o.id_, 0)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() noexcept {
    if (id_ == 0) return;
    if (auto c = core_.lock()) c->unlisten(id_);
    core_.reset();
    id_ = 0;
  }
  bool active() const { return id_ != 0 && !core_.expired(); }

 private:
  std::weak_ptr<detail::NotifierCore> core_;
  uint64_t id_ = 0;
};

class Notifier {
 public:
  Notifier() : core_(std::make_shared<detail::NotifierCore>()) {}
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Listening does not change the value: views listen through a const ref.
  Subscription listen(std::function<void()> fn) const;
  void notify();
  std::size_t listenerCount() const;

 private:
  std::shared_ptr<detail::NotifierCore> core_;
};

// A value that notifies its listeners when `set` changes it (compared with
// ==); setting an equal value notifies nobody.
template <class T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  const T& get() const { return value_; }
  const T& operator()() const { return value_; }

  // True when the value changed (and the listeners were told).
  bool set(T value) {
    if (value_ == value) return false;
    value_ = std::move(value);
    notifier_.notify();
    return true;
  }
  // Notifies even when the value is unchanged (a value changed in place).
  void touch() { notifier_.notify(); }
  // Changes the value without telling anyone: listeners see it at their
  // next read (for updates that stop half-way without a notification).
  void setQuietly(T value) { value_ = std::move(value); }

  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }
  std::size_t listenerCount() const { return notifier_.listenerCount(); }

 private:
  T value_{};
  Notifier notifier_;
};

// A map whose writes notify on change: a new key, a changed value, a removed
// key. Ordered by key.
template <class K, class V>
class ObservableMap {
 public:
  const std::map<K, V>& entries() const { return map_; }
  std::optional<V> get(const K& key) const {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const K& key) const { return map_.count(key) != 0; }
  std::size_t size() const { return map_.size(); }

  bool set(const K& key, V value) {
    auto it = map_.find(key);
    if (it != map_.end()) {
      if (it->second == value) return false;
      it->second = std::move(value);
    } else {
      map_.emplace(key, std::move(value));
    }
    notifier_.notify();
    return true;
  }
  bool remove(const K& key) {
    if (map_.erase(key) == 0) return false;
    notifier_.notify();
    return true;
  }
  void clear() {
    if (map_.empty()) return;
    map_.clear();
    notifier_.notify();
  }

  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }

 private:
  std::map<K, V> map_;
  Notifier notifier_;
};

}  // namespace ui
