#pragma once
// A toolbar menu as the view shows it: a flat list of rows (actions,
// checks, radios, dividers, submenus, and rows the view fills with its own
// controls). The display and keyboard menus compose their sections into
// such a list each time the menu is built; the view turns each row into a
// menu item and keeps nothing else.

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace ui {

struct MenuRow {
  enum class Kind { action, check, radio, divider, submenu, control };
  Kind kind = Kind::action;
  // Unique within its list; the view keeps a row's item across rebuilds by
  // it.
  QString key;
  QString label;
  // Absent: disabled. A check row's action flips it; a radio row's selects
  // it.
  std::function<void()> action;
  bool checked = false;
  // Activating the row closes the menu (before the action runs).
  bool closesMenu = true;
  int indent = 0;  // logical pixels before the label
  // Submenus: their rows.
  std::vector<MenuRow> children;
  // Control rows: which control the view places ("customScale",
  // "edgeThickness", "customResolution", "tervaneCount"); `hidden` lays it
  // out without showing it.
  QString control;
  bool hidden = false;
  // Control rows with a minus and a plus button; absent: disabled.
  std::function<void()> decrease;
  std::function<void()> increase;

  bool enabled() const { return static_cast<bool>(action); }
  static MenuRow divider(QString key) {
    MenuRow r;
    r.kind = Kind::divider;
    r.key = std::move(key);
    return r;
  }
};

// One line per row, for tests and debug lines: "--" for a divider, "(x) "
// or "( ) " before a radio, "[x] " or "[ ] " before a check, "> " before a
// submenu (its rows follow indented), "# " before a control, and " -"
// after a disabled row.
std::vector<std::string> describeMenuRows(const std::vector<MenuRow>& rows);

}  // namespace ui
