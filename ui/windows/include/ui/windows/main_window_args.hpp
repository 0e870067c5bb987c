#pragma once
// The main window's inter-window methods check their argument before any
// effect: a missing required member, or one of another kind, refuses the
// call with the reason. Members sent as null count as absent.

#include <optional>
#include <string>

#include "ui/core/json.hpp"

namespace ui {

// None when `method` may run with `arg`; else why not. Methods without
// rules of their own (and unknown ones) always pass.
std::optional<std::string> checkMainWindowCallArgs(const std::string& method, const Json& arg);

}  // namespace ui
