#pragma once
// The stand-in's state file: "core_standin.toml" in $CORE_STANDIN_HOME
// (default "$HOME/.core_standin"), mode 0600, replaced through a temporary
// file and a rename, without fsync (a simulation: a crash may lose the last
// changes). Writes are coalesced: at most one per 100 ms, by a thread of the
// stand-in, the last one when the process ends; no other process reads the
// file while it runs (each reads it at its start). It holds the server, local, user-default, UI-side,
// per-peer and per-peer UI-side option stores, the unlock PIN and whether a
// permanent password is set (never the password itself). A file that does not read gives one error line
// naming it; it then stays untouched (no later write replaces it) and the
// stand-in runs from memory until a reload reads it.

#include <string>

namespace standin {

struct State;

std::string state_file_path();
// The file's text for the stores of `s`.
std::string state_file_text(const State& s);
// Hands the stores over for the next coalesced write; the caller holds
// `state().m`.
void save_state_file(const State& s);
// Writes what is pending now (before the file is read again).
void flush_state_file();
// Replaces the stores by the file's (a missing file changes nothing).
// Answers "" or the error line. The caller holds `state().m`.
std::string load_state_file(State& s);

}  // namespace standin
