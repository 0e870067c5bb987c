// The stand-in's test API (core_standin/standin_api.h): reset, the call
// record, counters, scripted replies and faults, posts, frames, debug lines.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "call_log.hpp"
#include "pacer.hpp"
#include "scenario.hpp"
#include "simulation.hpp"
#include "state_file.hpp"
#include "core_standin/standin_api.h"
#include "runtime_symbols.hpp"
#include "standin_runtime.hpp"
#include "state.hpp"
#include "value_tree.hpp"
#include "worker.hpp"

using standin::state;

namespace {

// Waits for the worker, then forgets every call, count, reply, fault, frame
// and store of the simulation.
void reset_stores() {
  // The wait comes before the lock: a worker job that needed `s.m` could never finish if this
  // thread waited while holding it.
  standin::wait_idle();
  standin::clear_record();
  auto& s = state();
  std::lock_guard lock(s.m);
  s.replies.clear();
  s.scripts.clear();
  s.faults.clear();
  s.ui_options.clear();
  // Falls together with the three maps above; each setter below raises it under the same lock in
  // which it fills its map.
  s.has_overrides = false;
  standin::clear_simulation();
  standin::clear_debug_lines();
  // Frames come from `calloc` in standin_set_frame, so pointers handed to tests end here. A slot
  // past `frame_count` keeps its old pointer, which is why standin_set_frame frees only the data
  // of a frame it found, not of a slot it newly takes.
  for (std::size_t i = 0; i < s.frame_count; ++i) std::free(s.frames[i].data);
  s.frame_count = 0;
  standin::reset_runtime_counts();
  standin::reset_external_releases();
}

}  // namespace

extern "C" {

// The environment's scenario and pace are applied after the stores are emptied; applied earlier,
// what they set could be wiped again by the same reset.
STANDIN_EXPORT void standin_reset(void) {
  standin::set_pace(0, false);
  reset_stores();
  standin::apply_env_scenario();
  standin::apply_env_pace();
}

STANDIN_EXPORT void standin_set_call_log(int enabled) { standin::set_recording(enabled != 0); }

namespace {

// Answers the full length without the terminator, whatever was copied, so a caller can ask with a
// null `buf` first and then allocate one byte more. A 10-byte text with `cap` 4 copies 3 bytes and
// a NUL and answers 10; an answer of `cap` or more means the text was cut.
size_t copy_out(const std::string& text, char* buf, size_t cap) {
  if (buf != nullptr && cap > 0) {
    // `cap` is at least 1 here; with 0 the subtraction would wrap to a huge size.
    const std::size_t n = std::min(cap - 1, text.size());
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size();
}

}  // namespace

STANDIN_EXPORT size_t standin_call_log(char* buf, size_t cap) {
  return copy_out(standin::record_text(), buf, cap);
}

STANDIN_EXPORT uint64_t standin_allocations(void) { return standin::allocations(); }
STANDIN_EXPORT uint64_t standin_sync_frees(void) { return standin::sync_frees(); }
STANDIN_EXPORT uint64_t standin_releases(void) { return standin::external_releases(); }
STANDIN_EXPORT uint64_t standin_live_externals(void) { return standin::live_externals(); }

// The parser is called with exceptions off, so malformed JSON arrives as a discarded value and
// becomes -1, leaving any earlier reply in place. A second reply for the same `op` replaces the
// first.
STANDIN_EXPORT int standin_set_reply(const char* op, const char* json_text, int raw) {
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || op == nullptr) return -1;
  std::lock_guard lock(state().m);
  state().replies[op] = standin::Reply{std::move(j), raw != 0};
  state().has_overrides = true;
  return 0;
}

STANDIN_EXPORT int standin_script_stream(const char* op, const char* json_replies) {
  auto j = nlohmann::json::parse(json_replies, nullptr, false);
  if (j.is_discarded() || !j.is_array() || op == nullptr) return -1;
  std::lock_guard lock(state().m);
  state().scripts[op] = std::move(j);
  state().has_overrides = true;
  return 0;
}

STANDIN_EXPORT int standin_set_fault(const char* op, int fault) {
  if (op == nullptr) return -1;
  std::lock_guard lock(state().m);
  // The number is stored as given, 0 included.
  state().faults[op] = fault;
  state().has_overrides = true;
  return 0;
}

STANDIN_EXPORT int standin_post(int64_t port, const char* json_reply) {
  auto j = nlohmann::json::parse(json_reply, nullptr, false);
  if (j.is_discarded()) return -1;
  // An exception must not cross the C interface, so a failed post is answered with -1.
  try {
    standin::post_value(port, j);
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

STANDIN_EXPORT void standin_wait_idle(void) { standin::wait_idle(); }

STANDIN_EXPORT const uint8_t* standin_set_frame(const char* session_text, int32_t display, int64_t bytes) {
  auto& s = state();
  std::lock_guard lock(s.m);
  // Only the length is checked, not the UUID form; the 36 characters and their NUL are the 37
  // bytes copied below.
  if (session_text == nullptr || std::strlen(session_text) != 36 || bytes < 0) return nullptr;
  standin::Frame* f = standin::find_frame(nullptr, session_text, display);
  if (f != nullptr) {
    std::free(f->data);  // replaced: the earlier frame's memory goes
  } else {
    // Capacity matters only for a new session and display pair: replacing a frame still works when
    // every slot is taken.
    if (s.frame_count == s.frames.size()) return nullptr;
    f = &s.frames[s.frame_count++];
    std::memcpy(f->text, session_text, 37);
    f->display = display;
  }
  f->size = bytes;
  // The extra byte makes a frame of 0 bytes a real allocation too, so null is left to mean
  // failure; `size` keeps the requested count.
  f->data = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(bytes) + 1, 1));
  return f->data;
}

STANDIN_EXPORT void standin_set_logging(int enabled) { standin::set_debug_lines(enabled != 0); }

}  // extern "C"

extern "C" {

STANDIN_EXPORT size_t standin_debug_log(char* buf, size_t cap) {
  return copy_out(standin::debug_lines_text(), buf, cap);
}

// `err` is written only on failure, so callers go by the return value.
STANDIN_EXPORT int standin_load_scenario(const char* jsonl, char* err, size_t cap) {
  const std::string e = jsonl == nullptr ? std::string("no text") : standin::load_scenario(jsonl);
  if (e.empty()) return 0;
  copy_out(e, err, cap);
  return -1;
}

// load_state_file leaves the stores alone when the file is missing or refused, so they are emptied
// first: a missing file gives empty stores and 0, a refused one empty stores and -1. Changes still
// pending are not lost by the clearing, as the load writes them out before reading.
STANDIN_EXPORT int standin_reload(char* err, size_t cap) {
  standin::wait_idle();
  std::lock_guard lock(state().m);
  auto& o = state().options;
  o.server.clear();
  o.local.clear();
  o.user_default.clear();
  o.peer.clear();
  o.peer_ui.clear();
  state().ui_options.clear();
  state().account.pin.clear();
  state().account.permanent_set = false;
  const std::string e = standin::load_state_file(state());
  if (e.empty()) return 0;
  copy_out(e, err, cap);
  return -1;
}

STANDIN_EXPORT int standin_add_session(const char* session_text, const char* peer) {
  std::array<uint8_t, 16> id{};
  if (!standin::uuid_from_text(session_text, id)) return -1;
  std::lock_guard lock(state().m);
  standin::add_session(id, peer != nullptr ? peer : "");
  return 0;
}

STANDIN_EXPORT size_t standin_step(void) { return standin::step_once(std::nullopt); }

STANDIN_EXPORT int standin_cm_end(int64_t id) {
  std::lock_guard lock(state().m);
  return standin::end_cm_client(id) ? 0 : -1;
}

STANDIN_EXPORT void standin_set_clock(int64_t ms) { standin::move_clock(ms); }

STANDIN_EXPORT int standin_set_fps(int fps, int virtual_time) {
  return standin::set_pace(fps, virtual_time != 0) ? 0 : -1;
}

STANDIN_EXPORT int standin_inject_global(const char* event_text) {
  if (event_text == nullptr) return -1;
  std::lock_guard lock(state().m);
  // The lock keeps the list of streams stable during the loop. With no stream open nothing is
  // posted and the answer is still 0.
  for (const auto& g : state().global_streams) {
    standin::post_value(g.port, nlohmann::json::array({0, event_text}));
  }
  return 0;
}

STANDIN_EXPORT int standin_inject_session(const char* session_text, const char* event_text) {
  std::array<uint8_t, 16> id{};
  if (event_text == nullptr || !standin::uuid_from_text(session_text, id)) return -1;
  std::lock_guard lock(state().m);
  auto it = state().sessions.find(id);
  // Unlike the global variant, a session that is unknown or has port 0 is an error.
  if (it == state().sessions.end() || it->second.port == 0) return -1;
  standin::post_value(it->second.port, nlohmann::json::array({0, nlohmann::json::array({0, event_text})}));
  return 0;
}

STANDIN_EXPORT size_t standin_input_log(char* buf, size_t cap) {
  std::string text;
  {
    // The text is built under the lock and copied out after its release, so the caller's buffer is
    // filled without holding up other users of the state.
    std::lock_guard lock(state().m);
    text = nlohmann::json(state().input_log).dump();
  }
  return copy_out(text, buf, cap);
}

STANDIN_EXPORT size_t standin_textures(char* buf, size_t cap) {
  std::string text;
  {
    std::lock_guard lock(state().m);
    text = nlohmann::json(state().textures).dump();
  }
  return copy_out(text, buf, cap);
}

STANDIN_EXPORT uint64_t standin_handshake_violations(void) {
  std::lock_guard lock(state().m);
  return state().handshake_violations;
}

}  // extern "C"
