#pragma once
// How the simulation moves: manual mode (the default), where only
// standin_step moves it, or timed mode at a number of steps per second.
// Timed mode runs on real time (a thread of the stand-in steps it and the
// simulated clock follows the system clock) or on virtual time (nothing runs
// by itself; moving the clock with standin_set_clock runs the steps due).
//
// Either way one step is what standin_step does; replies to calls never
// wait for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace standin {

inline constexpr int kMaxFps = 240;

// One step of the simulation at `now_ms` (none in manual mode, where
// per-session frame rates do not apply). Answers the count of items posted.
std::size_t step_once(std::optional<int64_t> now_ms);

// Manual mode for fps 0, else timed mode; false (nothing changed) for an
// fps outside 0..kMaxFps.
bool set_pace(int fps, bool virtual_time);

// Sets the simulated clock; in timed mode on virtual time, runs the steps
// due since the mode was set (at most one second's worth per call: a longer
// jump drops the steps beyond it, as a paused process would).
void move_clock(int64_t ms);

// Manual mode, or real-time timed mode when $CORE_STANDIN_FPS holds an fps
// of 1..kMaxFps (anything else: one error line, manual mode). Runs when the
// library loads and after reset.
void apply_env_pace();

}  // namespace standin
