#pragma once
// The moving parts of the simulation, driven by standin_step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

// Posts every session's waiting stream items and draws and announces the
// next frame of each display whose last frame was handed back. Answers the
// count of items posted.
std::size_t step_all_sessions();

// Registers a remote-desktop session to `peer`, replacing one of that id;
// the caller holds `state().m`.
void add_session(const std::array<uint8_t, 16>& id, const std::string& peer);

// Announces the connection-manager clients that arrive ("add_connection" on
// every global event stream). Answers the count.
std::size_t step_cm_clients();

}  // namespace standin
