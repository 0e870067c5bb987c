/*
 * Renders a tree of menu rows as plain text, one line per row, so that a whole menu can be
 * compared as a list of strings. The public function owns the output list and the recursive helper
 * appends to it, which puts a submenu's children right after its own line, two spaces deeper.
 */
#include "ui/models/remote_toolbar/menu_rows.hpp"

namespace ui {
namespace {

void describeInto(const std::vector<MenuRow>& rows, const std::string& indent, std::vector<std::string>& out) {
  for (const MenuRow& r : rows) {
    std::string line = indent;
    switch (r.kind) {
      case MenuRow::Kind::divider:
        out.push_back(indent + "--");
        continue;
      case MenuRow::Kind::radio:
        line += r.checked ? "(x) " : "( ) ";
        break;
      case MenuRow::Kind::check:
        line += r.checked ? "[x] " : "[ ] ";
        break;
      case MenuRow::Kind::submenu:
        line += "> ";
        break;
      case MenuRow::Kind::control:
        // Ends here, so a control shows neither label nor disabled mark.
        line += "# " + r.control.toStdString() + (r.hidden ? " hidden" : "");
        out.push_back(line);
        continue;
      case MenuRow::Kind::action:
        break;
    }
    line += r.label.toStdString();
    // A submenu is left unmarked even when it is disabled.
    if (r.kind != MenuRow::Kind::submenu && !r.enabled()) line += " -";
    out.push_back(line);
    if (r.kind == MenuRow::Kind::submenu) describeInto(r.children, indent + "  ", out);
  }
}

}  // namespace

std::vector<std::string> describeMenuRows(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  describeInto(rows, std::string(), out);
  return out;
}

}  // namespace ui
