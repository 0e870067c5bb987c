#pragma once
// Scenario files: JSON Lines, one record per line, each an object with one
// member naming the record. A file is applied only when every line reads;
// else nothing of it. Records:
// - {"option": {"store", "key", "value", "fixed"?}}: store "server", "local",
//   "user_default", "buildin", "ui" (local UI-side) or "common";
// - {"fact": {"key", "value"}}: an answer of the device and build (status,
//   version, app_name, uri_prefix, displays, update_url, hide_cm, the
//   is_*/main_* flags as "true", ...; see fact() in state.cpp);
// - {"steps": {"key", "values"}}: a fact that changes each time it is asked
//   (my_id, error, status): the values in turn, the last one staying;
// - {"env": {"key", "value"}}: the environment table of main_get_env;
// - {"translate": {"key", "text"}}, {"relay_id": {"id", "relay"}};
// - {"peer": {"id", ...}}: a peer; "password", "2fa", "insecure",
//   "windows_sessions" ([{"sid", "name"}]) are its sign-in questions;
//   "displays" ([[w, h]]), "info" (peer_info members), "record" (the stored
//   peer record), "options" and "ui_options" (its per-peer stores),
//   "recent"/"fav"/"lan"/"discover" (its lists), "script" (entries run step
//   by step once connected) and "answers" (session operation -> entries
//   sent at once as its answer; see Peer in state.hpp);
// - {"global": {"script": entries}}: global events ({"event"}, {"text"},
//   {"wait"}) posted on every global event stream, step by step; a later
//   record's entries follow those of earlier ones;
// - {"http": {"url", "polls"?, "answer"?}}, {"cm_client": {client record}}:
//   a connection-manager client arriving at the next step; "leave_after"
//   (steps) makes its peer end the connection that many steps later.

#include <string>
#include <string_view>

namespace standin {

// "" when applied, else the error with its 1-based line number.
std::string load_scenario(std::string_view text);
// The same for a file; the error names the file.
std::string load_scenario_file(const std::string& path);

// Seeds the simulation from $CORE_STANDIN_SEED and applies the scenario file
// named by $CORE_STANDIN_SCENARIO (a bad file: one error line on stderr, and
// the built-in default stays). Runs when the library loads and after reset.
void apply_env_scenario();

}  // namespace standin
