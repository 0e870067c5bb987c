#pragma once
// The peer's side of a file-transfer session (file_peer.cpp): listings of
// both sides, empty-folder searches, the recursive reads before a delete,
// and the job engine that copies files one at a time, asks before it
// overwrites, and keeps unfinished jobs for the next connection.
//
// A peer is Windows-style when its scenario "info" says platform
// "Windows": its drives are the sandbox's one-letter sub-folders ("C" is
// "C:\"), "/" lists them, and its paths use "\". The scenario's "transfer"
// member of a peer sets "home" (the folder "" lists), "hidden" (names a
// Windows peer hides), "pace" ("step": one file per standin_step),
// "direction" ("upload" or "download": the only way files may go) and
// "paths": per folder, how the peer answers its listing, empty-folder search
// and removal read: {"delay": n} holds the answer for n steps (so answers of
// later reads overtake it), {"before_reply": true} sends it before the
// call's reply.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "standin_runtime.hpp"

namespace standin {

struct Session;

// Answers the file-transfer operation `name` of session `s` (the caller
// holds `state().m`): false for operations it does not know. `answer` is the
// call's reply value; `refused` is set to an error reply instead.
bool file_peer_answer(Session& s, std::string_view name, const CallArgs& a, nlohmann::json& answer,
                      nlohmann::json& refused);

// A new connection of the session: its unfinished jobs stop and are offered
// again as "load_last_job", each once.
void file_peer_reconnect(Session& s);

// One step of the simulation: each paced job copies its next file (its
// first went when it started). Answers the count of jobs moved.
std::size_t file_peer_step(Session& s);

}  // namespace standin
