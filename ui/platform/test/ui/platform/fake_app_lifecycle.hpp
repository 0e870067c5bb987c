#pragma once
// Recording fake of the application's lifecycle: a test reports states
// with `report`, as the host would.

#include <optional>
#include <vector>

#include "ui/platform/app_lifecycle.hpp"

namespace ui::test {

class FakeAppLifecycle final : public AppLifecycle {
 public:
  std::optional<AppLifecycleState> current() const override { return state; }
  ObserverId addObserver(Observer observer) override { return observers_.add(std::move(observer)); }
  void removeObserver(ObserverId id) override { observers_.remove(id); }

  // Sets the state and tells every observer, as the host does on a change.
  void report(AppLifecycleState s) {
    state = s;
    reported.push_back(s);
    observers_.notify(s);
  }
  std::size_t observerCount() const { return observers_.size(); }

  std::optional<AppLifecycleState> state = AppLifecycleState::resumed;
  std::vector<AppLifecycleState> reported;

 private:
  AppLifecycleObservers observers_;
};

}  // namespace ui::test
