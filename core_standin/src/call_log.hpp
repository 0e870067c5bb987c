#pragma once
// What crossed the wire, for tests and tools: a record of raw wire facts
// (each call with its arguments as received, each post with whether the
// interface accepted it) read through standin_call_log, and debug lines of
// calls (secret arguments by size only) on stderr.

#include <cstdint>
#include <string>

#include "standin_runtime.hpp"

namespace standin {

void record_call(const OpInfo& op, const CallArgs& args, int64_t port);
void record_post(int64_t port, bool accepted);

// Whether calls and posts are recorded (on by default).
void set_recording(bool on);
// Whether calls are logged as debug lines (off by default).
void set_debug_lines(bool on);

// The debug lines written since the last clear, joined by "\n".
std::string debug_lines_text();
void clear_debug_lines();

// The record as a JSON array (invalid UTF-8 replaced).
std::string record_text();
void clear_record();

}  // namespace standin
