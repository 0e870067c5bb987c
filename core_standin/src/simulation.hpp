#pragma once
// The moving parts of the simulation, driven by standin_step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace standin {

// Posts every session's waiting stream items and the entries of its peer's
// script due at this step, and draws and announces the next frame of each
// display whose last frame was handed back. Answers the
// count of items posted. In timed mode `now_ms` is the step's time: a
// session whose frame rate was set (session_set_custom_fps) then gets a
// display's next frame no sooner than one frame period after the last.
std::size_t step_all_sessions(std::optional<int64_t> now_ms = std::nullopt);

// Registers a remote-desktop session to `peer`, replacing one of that id;
// the caller holds `state().m`.
void add_session(const std::array<uint8_t, 16>& id, const std::string& peer);

// Announces the connection-manager clients that arrive ("add_connection" on
// every global event stream) and ends those whose "leave_after" steps have
// passed. Answers the count of events.
std::size_t step_cm_clients();

// The peer of a listed, still connected client ends the connection: it
// stays listed as disconnected, announced by "on_client_remove" with close
// "false". False when no such client is listed; the caller holds the lock.
bool end_cm_client(int64_t id);

// Posts the scenario's global events due at this step on every global
// event stream. Answers the count of events.
std::size_t step_global_script();

}  // namespace standin
