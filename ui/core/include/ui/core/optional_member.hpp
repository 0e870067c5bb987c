// Members a sender may leave out. An absent or null member is "not given"
// and leaves `out` empty; a member of the expected kind is read into `out`;
// a member of any other kind makes the read fail (false), for the caller to
// name in its own error. Argument maps of windows and stored records use
// these, so "left out" and "wrong" are told apart the same way everywhere.
#pragma once

#include "ui/core/json.hpp"

#include <QString>

#include <optional>
#include <string_view>

namespace ui {

bool readOptionalMember(const Json& object, std::string_view key, std::optional<QString>& out);
bool readOptionalMember(const Json& object, std::string_view key, std::optional<bool>& out);
// A real only: an integer such as 800 is of another kind (see jsonReal).
bool readOptionalMember(const Json& object, std::string_view key, std::optional<double>& out);

}  // namespace ui
