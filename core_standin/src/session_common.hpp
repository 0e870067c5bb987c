#pragma once
// What the session families share (session_subsystem.cpp): the session
// argument of an operation, its check, and the stream item of an event.

#include <nlohmann/json.hpp>

#include <string>

#include "standin_runtime.hpp"

namespace standin {

// The stream item [0, [0, text]] of an event map.
nlohmann::json event_item(const nlohmann::json& event);

// The argument index of the session id, or -1 for operations without one.
int session_arg(const OpInfo& op);

// Why a session argument is refused ("the session id is not 16 bytes",
// "unknown session"), or "" when it names a known session (or the
// operation has none). The caller holds `state().m`.
std::string check_session(const OpInfo& op, const CallArgs& a, bool must_exist);

}  // namespace standin
