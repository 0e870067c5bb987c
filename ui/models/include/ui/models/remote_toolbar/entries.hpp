#pragma once
// The entry records every menu of the session toolbar is filled from. A
// list of them is built anew each time a menu opens; the menu turns each
// record into a row and keeps no record beyond that row's life.

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace ui {

// An action row. Without an action the row is shown disabled. A divider
// row is drawn as a line; its other fields are ignored.
struct TTextMenu {
  QString label;
  std::function<void()> onPressed{};
  // The action of an icon button after the label (the OS-password entry's
  // edit icon); none: no icon.
  std::function<void()> trailingAction{};
  bool divider = false;

  bool enabled() const { return static_cast<bool>(onPressed); }
  bool hasTrailing() const { return static_cast<bool>(trailingAction); }
  static TTextMenu makeDivider() {
    return TTextMenu{QString(), [] {}, {}, true};
  }
};

// A check row, showing `value`. The action receives the new state; none
// (nothing handed over) does nothing. Without an action: disabled.
struct TToggleMenu {
  QString label;
  bool value = false;
  std::function<void(std::optional<bool>)> onChanged{};

  bool enabled() const { return static_cast<bool>(onChanged); }
};

// A radio row over text values, selected when its value is the group's.
struct TRadioMenu {
  QString label;
  QString value;
  QString groupValue;
  std::function<void(std::optional<QString>)> onChanged{};

  bool enabled() const { return static_cast<bool>(onChanged); }
  bool selected() const { return value == groupValue; }
};

}  // namespace ui
