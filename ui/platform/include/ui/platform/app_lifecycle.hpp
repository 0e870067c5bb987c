#pragma once
// The application's lifecycle as the host reports it. Each window's
// WindowContext holds one; the host gives its Qt form (application state
// and quit), tests the recording fake of ui/platform/test.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

// resumed: shown and active; inactive: shown, another application has the
// input; hidden: no window shows; paused: suspended by the system;
// detached: the application is going.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class AppLifecycle {
 public:
  using Observer = std::function<void(AppLifecycleState)>;
  using ObserverId = int64_t;

  virtual ~AppLifecycle() = default;
  // The last state reported; none before the host reported any.
  virtual std::optional<AppLifecycleState> current() const = 0;
  // Observers run on the window's thread, in the order they were added, for
  // every reported change. An observer may remove itself or another while
  // it runs; one removed is not called again.
  virtual ObserverId addObserver(Observer observer) = 0;
  virtual void removeObserver(ObserverId id) = 0;
};

// "resumed", "inactive", …
inline const char* toString(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::resumed:
      return "resumed";
    case AppLifecycleState::inactive:
      return "inactive";
    case AppLifecycleState::hidden:
      return "hidden";
    case AppLifecycleState::paused:
      return "paused";
    case AppLifecycleState::detached:
      return "detached";
  }
  return "?";
}

// The observer list both forms share: safe against removal while notifying.
class AppLifecycleObservers {
 public:
  AppLifecycle::ObserverId add(AppLifecycle::Observer observer) {
    const auto id = ++lastId_;
    entries_.push_back({id, std::make_shared<AppLifecycle::Observer>(std::move(observer))});
    return id;
  }
  void remove(AppLifecycle::ObserverId id) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == id) {
        entries_.erase(it);
        return;
      }
    }
  }
  void notify(AppLifecycleState state) {
    const auto copy = entries_;
    for (const auto& e : copy) {
      if (!contains(e.id)) continue;
      auto fn = e.fn;  // kept alive while it runs
      (*fn)(state);
    }
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    AppLifecycle::ObserverId id;
    std::shared_ptr<AppLifecycle::Observer> fn;
  };
  bool contains(AppLifecycle::ObserverId id) const {
    for (const auto& e : entries_) {
      if (e.id == id) return true;
    }
    return false;
  }
  AppLifecycle::ObserverId lastId_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace ui
