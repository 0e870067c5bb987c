/*
 * Checks the shape of a JSON argument by the name of the method it came with, and returns nothing
 * when it fits or a text about the first mismatch. The method picks a list of expected members,
 * which is walked in order against the argument. A method without a rule passes with whatever
 * argument it has.
 */
#include "ui/windows/main_window_args.hpp"

#include <nlohmann/json.hpp>

namespace ui {
namespace {

enum class ArgKind { text, boolean, integer };

const char* kindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return "a text";
    case ArgKind::boolean:
      return "a boolean";
    case ArgKind::integer:
      return "an integer";
  }
  return "";
}

bool isKind(const Json& v, ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return v.is_string();
    case ArgKind::boolean:
      return v.is_boolean();
    case ArgKind::integer:
      // A number written as 3.0 is a float to the JSON library and is refused here.
      return v.is_number_integer();
  }
  // A new kind needs a case here and in `kindName`; without one it ends here and no value matches.
  return false;
}

struct Member {
  const char* name;
  ArgKind kind;
  bool required;
};

// Members of the argument that are not in the list are ignored.
std::optional<std::string> checkMembers(const Json& arg, std::initializer_list<Member> members) {
  if (!arg.is_object()) return std::string("the argument is not a map");
  for (const Member& m : members) {
    const auto it = arg.find(m.name);
    // Null counts as absent: for "connect" a null "password" passes and a null "id" is reported as
    // missing, while a "password" of 5 is reported as not a text.
    if (it == arg.end() || it->is_null()) {
      if (m.required) return std::string("missing member \"") + m.name + "\"";
      continue;
    }
    if (!isKind(*it, m.kind)) return std::string("member \"") + m.name + "\" is not " + kindName(m.kind);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkMainWindowCallArgs(const std::string& method, const Json& arg) {
  if (method == "show" || method == "hide") return checkMembers(arg, {{"id", ArgKind::integer, true}});
  if (method == "connect") {
    return checkMembers(arg, {{"id", ArgKind::text, true},
                              {"isFileTransfer", ArgKind::boolean, true},
                              {"isViewCamera", ArgKind::boolean, true},
                              {"isTerminal", ArgKind::boolean, true},
                              {"isTcpTunneling", ArgKind::boolean, true},
                              {"isRDP", ArgKind::boolean, true},
                              {"password", ArgKind::text, false},
                              {"isSharedPassword", ArgKind::boolean, false},
                              {"forceRelay", ArgKind::boolean, false},
                              {"connToken", ArgKind::text, false}});
  }
  if (method == "bump_mouse")
    return checkMembers(arg, {{"dx", ArgKind::integer, true}, {"dy", ArgKind::integer, true}});
  if (method == "move_tab_to_new_window" || method == "open_monitor_session") {
    if (!arg.is_string()) return std::string("the argument is not a text");
  }
  return std::nullopt;
}

}  // namespace ui
