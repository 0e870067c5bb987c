#pragma once
// The stand-in's scripted state: replies, stream scripts and faults that
// tests set per operation, the local options, and the frames of sessions.
// Everything is guarded by `State::m`.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "standin_runtime.hpp"

namespace standin {

struct Frame {
  char text[37] = {};  // the session's text form
  int32_t display = 0;
  uint8_t* data = nullptr;
  int64_t size = 0;
};

struct Reply {
  nlohmann::json value;
  bool raw = false;  // the whole reply or sync result, not only its data
};

struct State {
  std::mutex m;
  std::map<std::string, Reply, std::less<>> replies;
  std::map<std::string, nlohmann::json, std::less<>> scripts;
  std::map<std::string, int, std::less<>> faults;
  std::map<std::string, std::string, std::less<>> ui_options;
  // One frame per session and display; setting one again replaces it.
  std::array<Frame, 16> frames;
  std::size_t frame_count = 0;
  bool has_overrides = false;  // replies, scripts or faults set: look them up
};

// Never destroyed: the worker may still use it while the process exits.
State& state();

// What tests scripted for `op`, copied under the lock (a test may change it
// while the call runs): false when nothing is scripted for any operation;
// else fills whichever of the three is set for `op`.
struct Override {
  int fault = 0;  // STANDIN_FAULT_NONE
  std::optional<Reply> reply;
  std::optional<nlohmann::json> script;
};
bool override_for(const OpInfo& op, Override& out);

// The frame of a session (by its 16 bytes or its text form) and display;
// the caller holds `state().m`.
Frame* find_frame(const uint8_t* uuid_or_null, const char* text, int32_t display);

}  // namespace standin
