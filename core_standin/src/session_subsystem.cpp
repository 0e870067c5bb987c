// Outgoing sessions: registration, the scripted stream of a peer (sign-in,
// "connection_ready", "peer_info", the cursor, frame notices), the frame
// handshake with its double-buffered frames, reconnect, take-over and close,
// and the per-session stores that input and option setters write.
//
// Contract with the interface: a display's next rgba notice is posted only
// after its session_next_rgba, and the memory of the announced frame is not
// written until then. A session_next_rgba without an announced frame counts
// as a handshake violation.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "file_peer.hpp"
#include "session_common.hpp"
#include "simulation.hpp"
#include "state.hpp"
#include "state_file.hpp"
#include "subsystem.hpp"
#include "value_tree.hpp"
#include "worker.hpp"

namespace standin {

using nlohmann::json;

// An event travels as JSON text inside the item: {"name":"x"} becomes [0, [0,
// "{\"name\":\"x\"}"]]. The receiver has to parse that inner string again.
json event_item(const json& event) { return json::array({0, json::array({0, event.dump()})}); }

// Turns one scripted entry into an item. The keys are tried in order, so an entry with both
// "event" and "text" counts as an event. "item" is passed on unserialised for payloads that are
// not text, and an entry with none of the three keys ends the stream.
json entry_item(const json& e) {
  if (e.contains("event")) return event_item(e["event"]);
  if (e.contains("text")) return json::array({0, json::array({0, e["text"]})});
  if (e.contains("item")) return json::array({0, e["item"]});
  return json::array({2});  // "end"
}

namespace {

// Set only while a CallAnswers for an item-answering operation lives on this thread. It diverts
// answer_item into that object's list, and being thread-local it leaves sessions stepped on other
// threads unaffected.
thread_local std::vector<json>* t_answers = nullptr;

// Posts at once only when the stream is open and nothing is queued. With items still in pending, a
// direct post would overtake them, so the new one joins the end and step_session sends them all in
// order.
void emit_item(Session& s, const json& item) {
  if (s.port != 0 && !s.closed && s.pending.empty()) {
    post_value(s.port, item);
  } else {
    s.pending.push_back(item);
  }
}

}  // namespace

// Handlers use this for what the peer says in reply to a call. Inside a CallAnswers the item is
// held back until the call is over, so that a scripted answer can still replace it.
void answer_item(Session& s, const json& item) {
  if (t_answers != nullptr) {
    t_answers->push_back(item);
  } else {
    emit_item(s, item);
  }
}

// Skips the collection of CallAnswers, so the item can neither be delayed nor replaced by a
// scripted answer. The order behind pending items is still kept by emit_item.
void answer_item_now(Session& s, const json& item) { emit_item(s, item); }

// Decides which operations CallAnswers watches: names that start with "session_" and take a
// session id, minus the ones listed here. Listed operations deliver their items, if any, without
// passing through the collection.
bool answers_with_items(const OpInfo& op) {
  static constexpr std::string_view kNot[] = {"session_add_sync",
                                              "session_add_existed_sync",
                                              "session_start",
                                              "session_start_with_displays",
                                              "session_close",
                                              "session_get_rgba_size",
                                              "session_next_rgba",
                                              "session_register_gpu_texture",
                                              "session_register_pixelbuffer_texture"};
  const std::string_view name = op.name;
  if (name.substr(0, 8) != "session_" || session_arg(op) < 0) return false;
  for (auto n : kNot) {
    if (n == name) return false;
  }
  return true;
}

// Starts collecting for the current thread. For other operations op_ stays null, which tells the
// destructor to do nothing. Construction and destruction must happen on the same thread, because
// t_answers is thread-local.
CallAnswers::CallAnswers(const OpInfo& op, const CallArgs& a) : args_(a) {
  if (!answers_with_items(op)) return;
  op_ = &op;
  t_answers = &items_;
}

// Delivers the collected items once the handler has returned. It takes the state lock itself, so
// the handler's own lock has to be released before this object goes out of scope.
CallAnswers::~CallAnswers() {
  if (op_ == nullptr) return;
  // Reset before any of the returns below; otherwise the pointer would outlive items_ and the next
  // answer_item on this thread would write into a destroyed vector.
  t_answers = nullptr;
  const ArgValue& id = args_[static_cast<std::size_t>(session_arg(*op_))];
  if (id.null || id.count != 16) return;
  State& st = state();
  std::lock_guard lock(st.m);
  auto it = st.sessions.find(id.uuid);
  // The call may have ended the session, in which case the collected items have no receiver and
  // are dropped.
  if (it == st.sessions.end()) return;
  Session& s = it->second;
  if (auto p = st.peers.find(s.peer); p != st.peers.end()) {
    // An answer scripted for this operation name replaces everything the handler collected. An
    // empty script list therefore silences the operation, while the state changes made by the
    // handler remain.
    if (auto scripted = p->second.answers.find(std::string_view(op_->name));
        scripted != p->second.answers.end()) {
      items_.clear();
      for (const auto& e : scripted->second) items_.push_back(entry_item(e));
    }
  }
  for (const auto& item : items_) emit_item(s, item);
}

// Finds the id by its form and not by a fixed position, since session_add_existed_sync has it
// second, after the peer. Answers -1 for an operation without an id, so the result must be tested
// before it is used as an index.
int session_arg(const OpInfo& op) {
  for (std::size_t i = 0; i < op.args.size(); ++i) {
    if (op.args[i].form == Form::Uuid) return static_cast<int>(i);
  }
  return -1;
}

// Answers an error text, or an empty string when the id is acceptable. With must_exist false only
// the form of the id is tested, as the add operations need. The lookup reads the shared state, so
// the caller holds the lock.
std::string check_session(const OpInfo& op, const CallArgs& a, bool must_exist) {
  const int i = session_arg(op);
  if (i < 0) return {};
  const ArgValue& v = a[static_cast<std::size_t>(i)];
  if (v.null || v.count != 16) return "the session id is not 16 bytes";
  if (must_exist && !state().sessions.count(v.uuid)) return "unknown session";
  return {};
}

namespace {

using Id = std::array<uint8_t, 16>;

// With this side the largest colour value in cursor_item is 31 * 8 = 248, which still fits a byte.
constexpr int32_t kCursorSide = 32;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

json error_reply(const std::string& code, const std::string& message) {
  return json::array({1, code, message, nullptr});
}

// A peer the scenario does not describe behaves like a default-constructed Peer, so callers need
// no null test. The reference may point into the shared map and is to be used only while the state
// lock is held.
const Peer& peer_of(const std::string& id) {
  static const Peer kDefault;
  auto it = state().peers.find(id);
  return it == state().peers.end() ? kDefault : it->second;
}

// Only these kinds get a cursor on connecting and frame notices from step_session.
bool gets_frames(const Session& s) {
  return s.kind == SessionKind::RemoteDesktop || s.kind == SessionKind::ViewCamera;
}

// Lays the displays out from left to right: widths 1920 and 1280 give x = 0 and x = 1920.
// "displays", "features" and "resolutions" are themselves JSON text inside the event, hence the
// dump() calls.
json peer_info_event(const Session& s) {
  const Peer& p = peer_of(s.peer);
  json displays = json::array();
  int32_t x = 0;
  for (const auto& [w, h] : p.displays) {
    displays.push_back({{"x", x},
                        {"y", 0},
                        {"width", w},
                        {"height", h},
                        {"cursor_embedded", 0},
                        {"original_width", w},
                        {"original_height", h}});
    x += w;
  }
  json e = {{"name", "peer_info"},
            {"version", "1.4.6"},
            {"username", "standin"},
            {"hostname", "standin-host"},
            {"platform", "Linux"},
            {"sas_enabled", "false"},
            {"current_display", std::to_string(s.current_display)},
            {"displays", displays.dump()},
            {"features", json({{"privacy_mode", false}}).dump()},
            {"resolutions",
             json::array({{{"width", 1920}, {"height", 1080}}, {{"width", 1280}, {"height", 720}}}).dump()},
            {"platform_additions", "{}"}};
  // Applied last, so a key in the scenario's info replaces the default built above and an unknown
  // key is added. Values are copied as they stand; a replaced "displays" must already be text if
  // the receiver is to read it like the default.
  if (p.info.is_object()) {
    for (const auto& [k, v] : p.info.items()) e[k] = v;
  }
  return e;
}

// "switch_display" for display d of the session (known to exist): its place
// among the peer's displays side by side, its size and the resolutions.
json switch_display_event(const Session& s, std::size_t d) {
  const Peer& p = peer_of(s.peer);
  int32_t x = 0;
  // Sums the widths to the left of d, the same layout peer_info_event uses, so both events agree
  // on positions. Unlike the display list there, the numbers in this event are sent as strings.
  for (std::size_t i = 0; i < d; ++i) x += p.displays[i].first;
  const auto [w, h] = p.displays[d];
  return {{"name", "switch_display"},
          {"display", std::to_string(d)},
          {"x", std::to_string(x)},
          {"y", "0"},
          {"width", std::to_string(w)},
          {"height", std::to_string(h)},
          {"cursor_embedded", "0"},
          {"original_width", std::to_string(w)},
          {"original_height", std::to_string(h)},
          {"resolutions",
           json::array({{{"width", 1920}, {"height", 1080}}, {{"width", 1280}, {"height", 720}}}).dump()}};
}

// The platform of the local side: the machine the stand-in runs on (Linux)
// unless the scenario's fact "platform" says otherwise.
std::string local_platform() {
  const std::string set = fact("platform");
  return set.empty() ? std::string("Linux") : set;
}

// The cursor image: a 32x32 RGBA square whose pixel (x, y) is (x*8, y*8, 128, 255).
json cursor_item() {
  // Filled row by row as a flat list of 32 * 32 * 4 = 4096 numbers. The "1" in the item below is
  // the id that the "cursor_id" event in connected_items then selects.
  json bytes = json::array();
  for (int32_t y = 0; y < kCursorSide; ++y) {
    for (int32_t x = 0; x < kCursorSide; ++x) {
      bytes.push_back(x * 8);
      bytes.push_back(y * 8);
      bytes.push_back(128);
      bytes.push_back(255);
    }
  }
  return json::array({0, json::array({3, "1", 4, 4, kCursorSide, kCursorSide, {{"u8", bytes}}})});
}

using Items = std::vector<json>;

// What the peer sends once connected: "connection_ready", "peer_info" and,
// with frames, the cursor. Its script runs behind these, one step at a time.
Items connected_items(Session& s) {
  Items out;
  out.push_back(event_item(
      {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", ""}}));
  out.push_back(event_item(peer_info_event(s)));
  if (gets_frames(s)) {
    out.push_back(cursor_item());
    out.push_back(event_item({{"name", "cursor_id"}, {"id", "1"}}));
  }
  // Building the list also readies the displays: no notice counts as outstanding, and each display
  // is wanted, so the next step may draw for a signed-in session without waiting for a
  // session_next_rgba.
  for (auto& d : s.displays) {
    d.in_flight = false;
    d.wanted = true;
  }
  return out;
}

json msgbox(const std::string& type, const std::string& title, const std::string& text) {
  return event_item({{"name", "msgbox"},
                     {"type", type},
                     {"title", title},
                     {"text", text},
                     {"link", ""},
                     {"hasRetry", "false"}});
}

// What the peer sends when the stream starts or a sign-in step passed: the
// next question it asks, or, with all answered, the connection.
Items sign_in_or_connect(Session& s) {
  // Returns only the first question still open. Each answering handler sets its own flag and calls
  // this again, so the order of the tests is the order of the dialogue: with a password and a 2FA
  // code set, the first call asks "input-password", the one after session_login "input-2fa", and
  // the one after session_send2fa connects.
  const Peer& p = peer_of(s.peer);
  if (p.insecure && !s.insecure_ok) {
    return {msgbox("insecure-connection", "Insecure Connection", "The connection is not encrypted.")};
  }
  if (!p.password.empty() && !s.password_ok) return {msgbox("input-password", "Password Required", "")};
  if (!p.code_2fa.empty() && !s.twofa_ok) return {msgbox("input-2fa", "2FA", "")};
  if (!p.windows_sessions.empty() && s.windows_sid.empty()) {
    return {event_item(
        {{"name", "set_multiple_windows_session"}, {"windows_sessions", p.windows_sessions.dump()}})};
  }
  // signed_in opens the frame path in step_session, and script_on lets run_script begin.
  // session_start_with_displays goes straight to connected_items and so does not pass through
  // here.
  s.signed_in = true;
  s.script_on = true;
  return connected_items(s);
}

void answer_all(Session& s, const Items& items) {
  for (const auto& item : items) answer_item(s, item);
}

// Gives the session one frame slot for each display of its peer, with the same index. It reads
// s.peer, which must be set before the call.
void make_displays(Session& s) {
  const Peer& p = peer_of(s.peer);
  s.displays.resize(p.displays.size());
  for (std::size_t i = 0; i < p.displays.size(); ++i) {
    s.displays[i].width = p.displays[i].first;
    s.displays[i].height = p.displays[i].second;
  }
}

// Releases the malloc'ed memory of draw. Callers run it before erasing a session from the map.
// Clearing the pointers makes a second call harmless and lets a later draw allocate afresh.
void free_displays(Session& s) {
  for (auto& d : s.displays) {
    std::free(d.buffers[0]);
    std::free(d.buffers[1]);
    d.buffers[0] = d.buffers[1] = nullptr;
  }
}

// An empty list means that the session never picked displays, so only the current one is shown.
// Once the list has entries, current_display plays no part here.
bool shows(const Session& s, int32_t display) {
  if (s.shown.empty()) return display == s.current_display;
  for (int32_t d : s.shown) {
    if (d == display) return true;
  }
  return false;
}

// Frame k of display d: at (x, y) the bytes B = (x + k), G = (y + 64 d),
// R = k (all mod 256), A = 255.
void draw(DisplayFrames& f, int32_t display) {
  // A frame number below zero means nothing is drawn yet, and buffer 0 is used. After that the
  // buffers alternate (0, 1, 0, ...), so drawing never writes into the one that holds the latest
  // finished frame.
  const int next = f.frame < 0 ? 0 : 1 - f.current;
  // Each factor is widened before multiplying, so a large display cannot overflow 32-bit
  // arithmetic.
  const std::size_t size = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 4;
  // Allocated on first use and kept for later frames, so width and height must not change while a
  // buffer exists.
  if (f.buffers[next] == nullptr) f.buffers[next] = static_cast<uint8_t*>(std::malloc(size));
  // Frame numbers start at 0. As an example, frame 3 of display 1 has at pixel (10, 20) the bytes
  // B = 13, G = 20 + 64 = 84, R = 3, A = 255.
  const int64_t k = f.frame + 1;
  uint8_t* p = f.buffers[next];
  for (int32_t y = 0; y < f.height; ++y) {
    const auto g = static_cast<uint8_t>((y + 64 * display) & 255);
    for (int32_t x = 0; x < f.width; ++x) {
      *p++ = static_cast<uint8_t>((x + k) & 255);
      *p++ = g;
      *p++ = static_cast<uint8_t>(k & 255);
      *p++ = 255;
    }
  }
  // Switched only after the buffer is filled, so current refers to a complete picture.
  f.current = next;
  f.frame = k;
}

// Posts the peer's script entries due at this step; answers their count.
std::size_t run_script(Session& s) {
  if (!s.script_on) return 0;
  const json& script = peer_of(s.peer).script;
  // A wait of 3 makes the next two steps return here (3 to 2, 2 to 1); the third brings it to 0
  // and goes on with the script. A wait of 0 or 1 just moves the rest to the next step.
  if (s.script_wait > 0 && --s.script_wait > 0) return 0;
  std::size_t n = 0;
  while (s.script_pos < script.size()) {
    // The position moves on before the entry is looked at, so a "wait" is used up when it is read
    // and not met again afterwards.
    const json& e = script[s.script_pos++];
    if (e.contains("wait")) {
      s.script_wait = e["wait"].get<int64_t>();
      break;
    }
    // Posts without looking at pending or at the port. That is right only because step_session has
    // checked the port and emptied the queue before calling.
    post_value(s.port, entry_item(e));
    ++n;
  }
  return n;
}

// Whether a display of the session may get its next frame at `now_ms`: in
// timed mode, one frame period of the session's own frame rate after the last.
bool frame_due(const Session& s, const DisplayFrames& f, std::optional<int64_t> now_ms) {
  // Without a clock, or before the first timed frame, nothing holds the frame back; the handshake
  // alone sets the pace.
  if (!now_ms || !f.drawn_ms) return true;
  auto it = s.options.find("custom_fps");
  if (it == s.options.end()) return true;
  const int fps = std::atoi(it->second.c_str());
  if (fps <= 0) return true;
  // Integer division: 30 frames a second give a period of 33 ms. The cap at 1000 keeps the period
  // at 1 ms or more. The option is the one stored_answer writes for session_set_custom_fps.
  return *now_ms - *f.drawn_ms >= 1000 / std::min(fps, 1000);
}

// Moves a session forward by one step; answers the count of items posted.
std::size_t step_session(Session& s, std::optional<int64_t> now_ms) {
  // Without an open stream nothing is lost: pending items stay queued and the script does not
  // advance.
  if (s.port == 0 || s.closed) return 0;
  std::size_t n = 0;
  // Queued items go first, since they were answered before this step. The script, the file peer
  // and the frames follow in that order, and each posts directly.
  for (auto& item : s.pending) {
    post_value(s.port, item);
    ++n;
  }
  s.pending.clear();
  n += run_script(s);
  n += file_peer_step(s);
  if (!s.signed_in || !gets_frames(s)) return n;
  for (std::size_t i = 0; i < s.displays.size(); ++i) {
    DisplayFrames& f = s.displays[i];
    const auto d = static_cast<int32_t>(i);
    // in_flight allows one unanswered notice per display; session_next_rgba clears it. A display
    // that is not shown or not yet due is passed over and tried again at the next step.
    if (f.in_flight || !f.wanted || !shows(s, d) || !frame_due(s, f, now_ms)) continue;
    draw(f, d);
    // In untimed mode now_ms is empty and clears the stored time, so the first timed step
    // afterwards is not held back.
    f.drawn_ms = now_ms;
    f.in_flight = true;
    // The notice carries only the display number. The frame must therefore be drawn and marked in
    // flight already, because the receiver fetches size and pixels separately.
    post_value(s.port, json::array({0, json::array({1, d})}));
    ++n;
  }
  return n;
}

// Records a call under its argument names so that a test can read it back. a and op.args run in
// parallel, and the id is left out because "session" already holds its text.
void log_input(const OpInfo& op, const CallArgs& a, const Session& s) {
  json entry = {{"op", op.name}, {"session", s.text}};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ArgInfo& info = op.args[i];
    const ArgValue& v = a[i];
    if (v.form == Form::Uuid) continue;
    // Tested before the form, so a secret argument is masked whatever its type.
    if (info.secret) {
      entry[info.name] = "<secret>";
    } else if (v.form == Form::Text || v.form == Form::OptText) {
      entry[info.name] = v.null ? json(nullptr) : json(v.text);
    } else if (v.form == Form::Bool) {
      entry[info.name] = v.b;
    } else if (v.form == Form::Int32) {
      entry[info.name] = v.num;
    } else {
      entry[info.name] = v.unum;
    }
  }
  state().input_log.push_back(std::move(entry));
}

// Operations that are only recorded. Both the sync and the async path ask here, so a name added to
// the list is logged on either one.
bool is_input(std::string_view name) {
  static constexpr std::string_view kInput[] = {
      "session_send_mouse",       "session_send_pointer",        "session_input_key",
      "session_input_string",     "session_handle_ui_key_event", "session_handle_ui_raw_key_event",
      "session_ctrl_alt_del",     "session_lock_screen",         "session_enter_or_leave",
      "session_input_os_password"};
  for (auto n : kInput) {
    if (n == name) return true;
  }
  return false;
}

UiCObject scalar_u64(uint64_t v) {
  UiCObject n{};
  n.kind = UI_KIND_INT64;
  n.v.i64 = static_cast<int64_t>(v);
  return n;
}

// Turns stored text into the result form an operation declares; a null pointer means the value was
// never set. Then "bool" gives false, "text" an empty string and the remaining forms null.
// Integers go through atoi, so text without leading digits reads as 0.
json form_value(std::string_view form, const std::string* stored) {
  if (form == "bool") return stored != nullptr && (*stored == "Y" || *stored == "true");
  if (form == "optional bool") {
    return stored == nullptr ? json(nullptr) : json(*stored == "Y" || *stored == "true");
  }
  if (form == "optional int32") return stored == nullptr ? json(nullptr) : json(std::atoi(stored->c_str()));
  if (form == "text") return stored == nullptr ? std::string() : *stored;
  return stored == nullptr ? json(nullptr) : json(*stored);
}

// Counterpart of form_value: what a setter stores here, the matching getter can read. A true bool
// becomes "Y", one of the two spellings form_value takes as true.
std::string arg_text(const ArgValue& v) {
  if (v.form == Form::Int32) return std::to_string(v.num);
  if (v.form == Form::Bool) return v.b ? "Y" : "N";
  if (v.form == Form::Uint32 || v.form == Form::Usize) return std::to_string(v.unum);
  return v.text;
}

// The per-session and per-peer stores behind the setters and getters:
// session_set_X(value) and session_get_X(); keyed getters and setters of
// session, UI-side, toggle and peer options. Null for other operations.
std::optional<json> stored_answer(const OpInfo& op, const CallArgs& a, Session& s) {
  // Special names come first, the general session_set_ and session_get_ rules last. s.options
  // holds several families in one map, kept apart by key prefixes such as "ui:" and "toggle:",
  // while the general rules use the bare name.
  std::string_view name = op.name;
  auto find = [&](const std::string& key) -> const std::string* {
    auto it = s.options.find(key);
    return it == s.options.end() ? nullptr : &it->second;
  };
  // A value the session has not set falls back to the peer's options (a
  // scenario's "options": "view_style", "show-remote-cursor", ...).
  auto peer_option = [&](const std::string& key) -> const std::string* {
    auto peer = state().options.peer.find(s.peer);
    if (peer == state().options.peer.end()) return nullptr;
    auto it = peer->second.find(key);
    return it == peer->second.end() ? nullptr : &it->second;
  };
  auto find_or_peer = [&](const std::string& key, const std::string& peer_key) -> const std::string* {
    const std::string* own = find(key);
    return own != nullptr ? own : peer_option(peer_key);
  };
  if (name == "session_peer_option") {
    // Kept per peer and not per session, so other sessions to the same peer see it, and it is
    // written to the state file at once. Values in s.options disappear with the session.
    state().options.peer[s.peer][a[1].text] = a[2].text;
    save_state_file(state());
    return json(nullptr);
  }
  if (name == "session_get_peer_option") {
    auto& m = state().options.peer[s.peer];
    auto it = m.find(a[1].text);
    return json(it == m.end() ? std::string() : it->second);
  }
  if (name == "session_set_ui_option") {
    s.options["ui:" + a[1].text] = a[2].text;
    return json(nullptr);
  }
  if (name == "session_get_ui_option") return form_value(op.result, find("ui:" + a[1].text));
  if (name == "session_get_option") {
    // What the session's own setters stored ("custom-fps" from
    // session_set_custom_fps), before the peer's options.
    std::string setter = a[1].text;
    std::replace(setter.begin(), setter.end(), '-', '_');
    // Three places in order: the "opt:" key, the underscore name a general setter would have used,
    // then the peer's option under the spelling that was asked for.
    const std::string* own = find("opt:" + a[1].text);
    if (own == nullptr) own = find(setter);
    return form_value(op.result, own != nullptr ? own : peer_option(a[1].text));
  }
  if (name == "session_toggle_option") {
    const std::string key = "toggle:" + a[1].text;
    // Flips the effective value, including one inherited from the peer. If the peer's option is
    // "Y" and the session has none, the first toggle stores "N" for this session and leaves the
    // peer's option alone. A value set nowhere becomes "Y".
    const std::string* now = find_or_peer(key, a[1].text);
    s.options[key] = (now != nullptr && *now == "Y") ? "N" : "Y";
    // Scripted: a peer whose info has "view_only_clears_cursor" true stops
    // showing the technician's cursor when view-only is turned off.
    const json& info = peer_of(s.peer).info;
    // Runs after the flip, so the comparison sees the new state. is_object() is tested before
    // value(), which throws on anything but an object.
    if (a[1].text == "view-only" && s.options[key] == "N" && info.is_object() &&
        info.value("view_only_clears_cursor", false))
      s.options["toggle:show-my-cursor"] = "N";
    return json(nullptr);
  }
  if (name == "session_get_toggle_option" || name == "session_get_toggle_option_sync") {
    return form_value(op.result, find_or_peer("toggle:" + a[1].text, a[1].text));
  }
  // Two arguments means the id and one value. The rest of the name is the key:
  // session_set_custom_fps with 30 stores "30" under "custom_fps".
  if (starts_with(name, "session_set_") && op.args.size() == 2) {
    s.options[std::string(name.substr(12))] = arg_text(a[1]);
    return json(nullptr);
  }
  // Must stand before the general getter, which would also match and give no default. If the
  // session or the peer has a value, this branch is skipped and the getter below answers.
  if (name == "session_get_view_style" && find_or_peer("view_style", "view_style") == nullptr) {
    // A peer's view style starts as the user's default one, "original"
    // when none is set.
    const auto& defaults = state().options.user_default;
    auto it = defaults.find("view_style");
    return json(it == defaults.end() || it->second.empty() ? std::string("original") : it->second);
  }
  if (starts_with(name, "session_get_") && op.args.size() == 1) {
    std::string key(name.substr(12));
    // Drops the suffix so that the "_sync" variant of a getter reads the key its setter wrote. The
    // length test keeps a key that is nothing but "_sync" from becoming empty.
    if (key.size() > 5 && key.ends_with("_sync")) key.resize(key.size() - 5);
    return form_value(op.result, find_or_peer(key, key));
  }
  // No value means the operation does not belong here; the callers then report it as not answered.
  // That differs from a JSON null, which is a valid answer.
  return std::nullopt;
}

// Whether a test set frames for the session with standin_set_frame.
bool has_set_frames(const Id& id) {
  // Looks at displays 0 to 15 and stops at the first one with a frame.
  for (int32_t d = 0; d < 16; ++d) {
    if (find_frame(id.data(), nullptr, d) != nullptr) return true;
  }
  return false;
}

// The frame path: pooled results, no allocation. A simulated session
// answers from its frames; frames set by a test answer for the displays the
// simulation has not announced. The caller holds the lock.
WireSyncReturn answer_frame_op(std::string_view name, const CallArgs& a) {
  State& st = state();
  if (a[0].null || a[0].count != 16) return sync_value("the session id is not 16 bytes", false);
  auto it = st.sessions.find(a[0].uuid);
  const bool simulated = it != st.sessions.end();
  // An id without a simulated session is still accepted when a test has set frames for it, which
  // is why these operations bypass check_session.
  if (!simulated && !has_set_frames(a[0].uuid)) return sync_value("unknown session", false);
  const auto display = static_cast<int32_t>(a[1].unum);
  if (name == "session_get_rgba_size") {
    // Stays 0 when neither source has a frame for the display. A simulated 1920x1080 frame gives
    // 1920 * 1080 * 4 = 8294400 bytes.
    uint64_t size = 0;
    if (const DisplayFrames* f = simulated ? session_frame(a[0].uuid, display) : nullptr) {
      size = static_cast<uint64_t>(f->width) * static_cast<uint64_t>(f->height) * 4;
    } else if (const Frame* set = find_frame(a[0].uuid.data(), nullptr, display)) {
      size = static_cast<uint64_t>(set->size);
    }
    return pooled_result(scalar_u64(size), true);
  }
  if (name == "session_next_rgba") {
    if (simulated) {
      auto& ds = it->second.displays;
      const auto d = static_cast<std::size_t>(a[1].unum);
      // Clearing the flag is what allows step_session to announce the next frame. If nothing was
      // announced and no test frame exists either, the call is counted as a violation, yet the
      // caller still gets a normal result.
      if (d < ds.size() && ds[d].in_flight) {
        ds[d].in_flight = false;
      } else if (find_frame(a[0].uuid.data(), nullptr, display) == nullptr) {
        ++st.handshake_violations;
      }
    }
    return pooled_result(UiCObject{}, true);
  }
  // The texture is only recorded. Its pointer is kept as a number and not followed here.
  st.textures.push_back({{"session", uuid_text(a[0].uuid)},
                         {"display", a[1].unum},
                         {"ptr", a[2].unum},
                         {"gpu", name == "session_register_gpu_texture"}});
  return pooled_result(UiCObject{}, true);
}

// False means the operation is not answered here and result is untouched. The last argument of
// sync_value is true for a normal value and false for an error.
bool session_answer_sync(const OpInfo& op, const CallArgs& a, WireSyncReturn& result) {
  const std::string_view name = op.name;
  if (!starts_with(name, "session_")) return false;
  State& st = state();
  // Held for the whole call; the helpers below read and change the shared state without locking it
  // themselves.
  std::lock_guard lock(st.m);
  if (name == "session_add_sync" || name == "session_add_existed_sync") {
    const bool fresh = name == "session_add_sync";
    // The id need not exist yet, since this call creates the session, so only its form is checked.
    if (auto why = check_session(op, a, false); !why.empty()) {
      result = sync_value(why, true);  // an error text, as the caller reads it
      return true;
    }
    const ArgValue& id = fresh ? a[0] : a[1];
    const std::string& peer = fresh ? a[1].text : a[0].text;
    if (!fresh) {
      bool running = false;
      // Joining needs a session to the same peer that has started and is not closed, because the
      // new one counts as signed in without asking the peer's questions.
      for (const auto& [k, s] : st.sessions) running = running || (s.peer == peer && s.started && !s.closed);
      if (!running) {
        result = sync_value("no running session to " + peer, true);
        return true;
      }
    }
    // An id that is already registered is replaced, not refused. The frame buffers of the old
    // session are released before its entry goes.
    auto old = st.sessions.find(id.uuid);
    if (old != st.sessions.end()) {
      free_displays(old->second);
      st.sessions.erase(old);
    }
    Session s;
    s.id = id.uuid;
    s.text = uuid_text(id.uuid);
    s.peer = peer;
    if (fresh) {
      // The first true flag wins, so a[2] and a[3] together give a file transfer; with none set it
      // is a remote desktop. The rdp flag a[5] is kept beside the kind and does not choose it.
      s.kind = a[2].b   ? SessionKind::FileTransfer
               : a[3].b ? SessionKind::ViewCamera
               : a[4].b ? SessionKind::PortForward
               : a[6].b ? SessionKind::Terminal
                        : SessionKind::RemoteDesktop;
      s.rdp = a[5].b;
    } else {
      s.kind = a[3].b ? SessionKind::ViewCamera : SessionKind::RemoteDesktop;
      s.shown = a[2].ints;
      s.signed_in = true;  // the connection is already made
      s.password_ok = true;
    }
    // Has to follow the assignment of s.peer, from which the display list is taken, and come
    // before s is moved into the map.
    make_displays(s);
    st.sessions.emplace(id.uuid, std::move(s));
    // An empty text tells the caller that the session was added.
    result = sync_value("", true);
    return true;
  }
  const bool frame_op = name == "session_get_rgba_size" || name == "session_next_rgba" ||
                        name == "session_register_gpu_texture" ||
                        name == "session_register_pixelbuffer_texture";
  // Handled before the check for a known session, because ids that only have test frames are valid
  // for these operations.
  if (frame_op) {
    result = answer_frame_op(name, a);
    return true;
  }
  if (auto why = check_session(op, a, true); !why.empty()) {
    result = sync_value(why, false);
    return true;
  }
  Session& s = st.sessions.at(a[static_cast<std::size_t>(session_arg(op))].uuid);
  // The named cases come before stored_answer, whose general session_get_ rule would otherwise
  // claim a getter that takes just the id and answer from the stores.
  if (is_input(name)) {
    log_input(op, a, s);
    result = sync_value(nullptr, true);
  } else if (name == "session_get_conn_token") {
    result = sync_value("token-" + s.text, true);
  } else if (name == "session_is_multi_ui_session") {
    result = sync_value(peer_of(s.peer).multi_ui_session, true);
  } else if (name == "session_get_conn_session_id") {
    result = sync_value("conn-" + s.text, true);
  } else if (name == "session_is_keyboard_mode_supported") {
    // The peer's "keyboard_modes" list, every mode without one.
    const json& info = peer_of(s.peer).info;
    bool ok = true;
    if (info.is_object() && info.contains("keyboard_modes") && info["keyboard_modes"].is_array()) {
      ok = false;
      // Once a list exists, only the modes in it are supported, so an empty list supports none.
      for (const json& m : info["keyboard_modes"]) ok = ok || (m.is_string() && m.get<std::string>() == a[1].text);
    }
    result = sync_value(ok, true);
  } else if (auto v = stored_answer(op, a, s)) {
    result = sync_value(*v, true);
  } else {
    return false;
  }
  return true;
}

// Two ports are in play: port receives the result of this call, while s.port is the session's
// stream, where the peer's items go. For a stream operation, port becomes that stream.
bool session_answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  if (!starts_with(name, "session_")) return false;
  State& st = state();
  std::lock_guard lock(st.m);
  const bool stream = op.kind == OpKind::Stream;
  if (auto why = check_session(op, a, true); !why.empty()) {
    post_value(port, error_reply("INVALID_ARGUMENT", why));
    return true;
  }
  Session& s = st.sessions.at(a[static_cast<std::size_t>(session_arg(op))].uuid);
  if (stream) {
    if (s.started && s.port != 0 && !s.closed) {
      // A moved tab: the session's items go to the new stream from now on;
      // frames the old window held are forgotten.
      s.port = port;
      // The old window will not send session_next_rgba for the notices it got, so a display left
      // in flight would never be announced again. The greeting is not repeated.
      for (auto& d : s.displays) d.in_flight = false;
      return true;
    }
    s.port = port;
    s.started = true;
    // session_start_with_displays skips the sign-in questions, in line with
    // session_add_existed_sync, which has already marked the session as signed in.
    Items items = name == "session_start_with_displays" ? connected_items(s) : sign_in_or_connect(s);
    if (s.kind == SessionKind::Terminal) {
      // A terminal session has no frame request that would step it: its
      // first items go out at once.
      for (const auto& item : items) post_value(port, item);
      return true;
    }
    // Queued and not posted, so the stream's first items come out with the next step_session,
    // ahead of the script and the first frames.
    s.pending.insert(s.pending.end(), items.begin(), items.end());
    return true;
  }
  if (name == "session_close") {
    if (s.port != 0) {
      // The stream gets a "close" event and then its end marker. Items still pending are not sent.
      post_value(s.port, json::array({0, json::array({0, "close"})}));
      post_value(s.port, json::array({2}));
    }
    // Both helpers need the live session, so they run before the erase. After it s is a dangling
    // reference, and only port may still be used.
    keep_terminals(s);
    free_displays(s);
    st.sessions.erase(s.id);
    post_done(port);
    return true;
  }
  if (name == "session_login") {
    const Peer& p = peer_of(s.peer);
    // The call itself is completed first; whether the password was right is told on the stream. A
    // peer without a password accepts whatever is entered.
    post_done(port);
    if (p.password.empty() || a[3].text == p.password) {
      s.password_ok = true;
      answer_all(s, sign_in_or_connect(s));
    } else {
      answer_item(s, msgbox("re-input-password", "Wrong Password", "Wrong Password"));
    }
    return true;
  }
  if (name == "session_send2fa") {
    const Peer& p = peer_of(s.peer);
    post_done(port);
    // A code sent while the password is still open is ignored: the call completes, but no item
    // follows and twofa_ok stays unset.
    if (s.password_ok || p.password.empty()) {
      if (a[1].text == p.code_2fa) {
        s.twofa_ok = true;
        answer_all(s, sign_in_or_connect(s));
      } else {
        answer_item(s, msgbox("input-2fa", "2FA", "Wrong 2FA Code"));
      }
    }
    return true;
  }
  if (name == "session_set_common") {
    s.options["common:" + a[1].text] = a[2].text;
    post_done(port);
    // Any key is stored, but only this one with "Y" moves the dialogue on. The two flags keep a
    // repeated "Y" from sending the greeting a second time.
    if (a[1].text == "continue-insecure-connection" && !s.insecure_ok && !s.signed_in && a[2].text == "Y") {
      s.insecure_ok = true;
      answer_all(s, sign_in_or_connect(s));
    }
    return true;
  }
  if (name == "session_send_selected_session_id") {
    const Peer& p = peer_of(s.peer);
    post_done(port);
    bool known = false;
    for (const auto& w : p.windows_sessions) known = known || w.value("sid", "") == a[1].text;
    // The choice counts once and only before sign-in. A known id selected later completes the call
    // without changing anything.
    if (known && s.windows_sid.empty() && !s.signed_in) {
      s.windows_sid = a[1].text;
      answer_all(s, sign_in_or_connect(s));
    } else if (!known && !s.signed_in) {
      answer_all(s, sign_in_or_connect(s));  // asked again
    }
    return true;
  }
  if (name == "session_reconnect") {
    post_done(port);
    // Repeats the first two greeting items for a session that was connected; one still in the
    // sign-in dialogue only gets its call completed. The cursor is not sent again and the script
    // keeps its position.
    if (s.signed_in) {
      answer_item(
          s,
          event_item(
              {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", ""}}));
      answer_item(s, event_item(peer_info_event(s)));
      file_peer_reconnect(s);
    }
    return true;
  }
  if (name == "session_refresh") {
    const auto d = static_cast<std::size_t>(a[1].unum);
    // A display number out of range is ignored, and the call still completes normally.
    if (d < s.displays.size()) s.displays[d].wanted = true;
    post_done(port);
    return true;
  }
  if (is_input(name)) {
    log_input(op, a, s);
    post_done(port);
    return true;
  }
  // Must come before stored_answer, which would flip a stored toggle. These two names state the
  // wanted condition outright, so repeating "block-input" reports "on" again.
  if (name == "session_toggle_option" && (a[1].text == "block-input" || a[1].text == "unblock-input")) {
    // The peer reports its input state once it applied the request.
    post_done(port);
    answer_item(s, event_item({{"name", "update_block_input_state"},
                               {"input_state", a[1].text == "block-input" ? "on" : "off"}}));
    return true;
  }
  if (name == "session_alternative_codecs") {
    const json& codecs = peer_of(s.peer).codecs;
    // A string is passed on as written, which lets a scenario send text that is not valid JSON;
    // any other value is serialised.
    post_value(port, json::array({0, codecs.is_string() ? codecs.get<std::string>() : codecs.dump()}));
    return true;
  }
  if (name == "session_get_platform") {
    const bool remote = a[1].b;
    // Taken from the finished event so that a platform set in the peer's info counts. An override
    // that is not a string gives empty text.
    const json info = peer_info_event(s);
    const std::string peer = info.contains("platform") && info["platform"].is_string()
                                 ? info["platform"].get<std::string>()
                                 : std::string();
    post_value(port, json::array({0, remote ? peer : local_platform()}));
    return true;
  }
  if (name == "session_switch_display") {
    // Recorded as an action of the local side; the peer then streams the
    // displays of the list it has and reports the first as the one it now
    // shows. A list whose first display it does not have is refused without
    // an event.
    const std::vector<int32_t>& wanted = a[2].ints;
    // Logged before the list is checked, so a refused request shows up in the log too.
    st.input_log.push_back({{"op", "session_switch_display"}, {"session", s.text}, {"value", wanted}});
    post_done(port);
    const std::size_t count = peer_of(s.peer).displays.size();
    const auto exists = [count](int32_t d) { return d >= 0 && static_cast<std::size_t>(d) < count; };
    // The first entry decides for the whole list. With two displays, [1, 5, 1, 0] makes 1 the
    // current display and shows [1, 0]: 5 does not exist and the second 1 is a repeat. [5, 0]
    // changes nothing.
    if (!wanted.empty() && exists(wanted[0])) {
      s.current_display = wanted[0];
      s.shown.clear();
      for (int32_t d : wanted) {
        if (exists(d) && std::find(s.shown.begin(), s.shown.end(), d) == s.shown.end()) s.shown.push_back(d);
      }
      answer_item(s, event_item(switch_display_event(s, static_cast<std::size_t>(wanted[0]))));
    }
    return true;
  }
  if (name == "session_change_resolution") {
    // Recorded; a size that is not positive is refused, otherwise the peer
    // reports the display at its new size.
    const auto display = static_cast<int32_t>(a[1].num);
    const auto width = static_cast<int32_t>(a[2].num);
    const auto height = static_cast<int32_t>(a[3].num);
    st.input_log.push_back(
        {{"op", "session_change_resolution"}, {"session", s.text}, {"display", display}, {"width", width}, {"height", height}});
    const std::size_t count = peer_of(s.peer).displays.size();
    // Also refuses a display the peer does not have, which protects the unchecked index in
    // switch_display_event.
    if (width <= 0 || height <= 0 || display < 0 || static_cast<std::size_t>(display) >= count) {
      post_value(port, error_reply("INVALID_ARGUMENT", "no such resolution"));
      return true;
    }
    post_done(port);
    // Starts from the configured size and replaces only width and height. A 1920x1080 display
    // changed to 1280x720 therefore reports "1280" and "720" and keeps "1920" and "1080" as its
    // original size.
    json event = switch_display_event(s, static_cast<std::size_t>(display));
    event["width"] = std::to_string(width);
    event["height"] = std::to_string(height);
    answer_item(s, event_item(event));
    return true;
  }
  if (name == "session_get_custom_image_quality") {
    // Answered here because the result is a list of integers, here [50] when nothing is set, and
    // not the single value the general getter in stored_answer would give.
    const std::string q = s.options.count("custom_image_quality") ? s.options["custom_image_quality"] : "50";
    post_value(port, json::array({0, {{"ext_i32", {std::stoi(q)}}}}));
    return true;
  }
  if (auto v = stored_answer(op, a, s)) {
    post_value(port, json::array({0, *v}));
    return true;
  }
  return false;
}

}  // namespace

// Registers a session without an operation call and leaves kind and sign-in flags at their
// defaults. It takes no lock itself, unlike step_all_sessions, and replaces a session with the
// same id just as session_add_sync does.
void add_session(const Id& id, const std::string& peer) {
  State& st = state();
  if (auto old = st.sessions.find(id); old != st.sessions.end()) {
    free_displays(old->second);
    st.sessions.erase(old);
  }
  Session s;
  s.id = id;
  s.text = uuid_text(id);
  s.peer = peer;
  make_displays(s);
  st.sessions.emplace(id, std::move(s));
}

// Steps each session once under a single lock, so no call handled here can change a session midway
// through a round. The sum counts posted items, and 0 means that this round had nothing to send.
// Passing no time switches the frame-rate limit off.
std::size_t step_all_sessions(std::optional<int64_t> now_ms) {
  std::lock_guard lock(state().m);
  std::size_t n = 0;
  for (auto& [id, s] : state().sessions) n += step_session(s, now_ms);
  return n;
}

// The sync handler comes first, the async one second; each reports by its return value whether it
// took the operation.
const Subsystem kSessionSubsystem{session_answer_sync, session_answer_async};

}  // namespace standin
