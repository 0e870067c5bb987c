#pragma once
// The rules behind the settings pages' controls: a check box bound to one
// option (which store, reversed or replaced, fixed by an administrator,
// written as its boolean form and read back) and a radio row of a group.
// The views of ui/views/desktop_setting_page show these and keep nothing
// of their own.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

namespace settings {

struct OptionCheckParams {
  bool reverse = false;
  // Called after a toggle with the stored boolean read back (not reversed).
  std::function<void(bool)> update;
  // The main (service-wide) store; false: the local (per-user) store.
  bool isServer = true;
  // Shown instead of the stored value; the control is then disabled.
  std::optional<bool> fakeValue;
};

// One build of an option check box. Reads its option and the fixed mark
// when made; a later change elsewhere shows at the next build.
class OptionCheckModel final : public std::enable_shared_from_this<OptionCheckModel> {
 public:
  OptionCheckModel(WindowContext& ctx, QString optionKey, bool enabled, OptionCheckParams params = {});

  const QString& optionKey() const { return key_; }
  // The value the box shows.
  const Observable<bool>& shown() const { return shown_; }
  // False with a fake value or when the page disables the row; dims the label.
  bool enabled() const { return enabled_; }
  bool fixed() const { return fixed_; }
  // The box and a tap on the row act only then.
  bool interactive() const { return enabled_ && !fixed_; }

  // The user's toggle to `value` (none: the third state, ignored): writes
  // the boolean form, reads it back, shows it and calls `update`. Nothing
  // while not interactive.
  void toggle(std::optional<bool> value);
  // The same, awaitable (tests and callers that chain on it).
  Task<void> toggleTask(std::optional<bool> value);

  // The stored boolean of the store, "" when the read fails.
  bool readStored() const;

 private:
  WindowContext& ctx_;
  QString key_;
  bool enabled_;
  OptionCheckParams params_;
  bool fixed_ = false;
  Observable<bool> shown_;
};

// A radio row: on when its value is the group's; without a change action
// its label is dimmed and it ignores choices.
template <class T>
class RadioRule {
 public:
  RadioRule(T value, T groupValue, std::function<void(T)> onChanged)
      : value_(std::move(value)), group_(std::move(groupValue)), onChanged_(std::move(onChanged)) {}
  bool selected() const { return value_ == group_; }
  bool enabled() const { return static_cast<bool>(onChanged_); }
  const T& value() const { return value_; }
  // A choice of the row (the button or a tap on the row).
  void choose() const {
    if (onChanged_) onChanged_(value_);
  }

 private:
  T value_;
  T group_;
  std::function<void(T)> onChanged_;
};

}  // namespace settings
}  // namespace ui
