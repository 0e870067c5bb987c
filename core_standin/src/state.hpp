#pragma once
// The stand-in's scripted state: replies, stream scripts and faults that
// tests set per operation, the local options, and the frames of sessions.
// Everything is guarded by `State::m`.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One display of a simulated session. Frames are double-buffered: frame k
// is drawn into one buffer and announced; the next one is drawn into the
// other buffer only after the interface handed frame k back, so the memory
// it reads in place never changes under it.
struct DisplayFrames {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* buffers[2] = {nullptr, nullptr};
  int current = 0;                  // the buffer of the announced frame
  int64_t frame = -1;               // the number of the announced frame, -1 before the first
  bool in_flight = false;           // announced and not handed back yet
  bool wanted = true;               // a next frame may be drawn at the next step
  std::optional<int64_t> drawn_ms;  // when the announced frame was drawn, in timed mode
};

// The kinds of session, as session_add_sync's flags give them.
enum class SessionKind { RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal };

class ShellHandle;

struct Session {
  std::array<uint8_t, 16> id{};
  std::string text;  // lower-case hyphenated form
  std::string peer;
  SessionKind kind = SessionKind::RemoteDesktop;
  bool rdp = false;
  int64_t port = 0;      // the stream's reply port, 0 before session_start
  bool started = false;  // its script was queued
  // Sign-in, in the order the peer asks: insecure connection, password,
  // second factor, Windows session; then connected.
  bool insecure_ok = false;
  bool password_ok = false;
  bool twofa_ok = false;
  std::string windows_sid;  // the chosen Windows session, "" before
  bool signed_in = false;   // connected: frames may flow
  bool closed = false;
  // The peer's script after the connection: the next entry, and the steps
  // left of a "wait" entry.
  bool script_on = false;
  std::size_t script_pos = 0;
  int64_t script_wait = 0;
  // The displays the peer streams, as a peer in single-display mode does:
  // those attached by session_add_existed_sync or chosen by the last
  // session_switch_display; empty: the current display alone.
  std::vector<int32_t> shown;
  int32_t current_display = 0;  // the last display switched to (session_switch_display)
  std::vector<DisplayFrames> displays;
  std::vector<nlohmann::json> pending;  // stream items waiting for the next step
  std::map<std::string, std::string, std::less<>> options;
  std::map<int32_t, bool> terminals;  // open terminals
  std::map<int32_t, std::string> terminal_lines;  // the line typed so far, per terminal
  // The last output of each terminal (kTerminalTail bytes), replayed when a
  // kept terminal is opened again.
  std::map<int32_t, std::string> terminal_tails;
  // The real shells of a peer whose terminals run one (pty_shell.hpp).
  std::map<int32_t, std::shared_ptr<ShellHandle>> shells;
  std::vector<int32_t> jobs;
};

// A simulated peer, from the scenario. Script and answer entries are
// objects of one member: {"event": map}, {"text": event text as is},
// {"item": stream item in the value notation}, {"end": true} (the stream's
// end) and, in scripts only, {"wait": steps}.
struct Peer {
  std::string id;
  std::string password;   // empty: no password asked
  std::string code_2fa;   // empty: no second factor asked
  bool insecure = false;  // asks to go on over an insecure connection first
  nlohmann::json windows_sessions = nlohmann::json::array();  // [{"sid", "name"}]: one is to be chosen
  nlohmann::json info;  // members of "peer_info" that the scenario overrides
  // File transfer: "home", "hidden", "pace", "direction" (file_peer.hpp).
  nlohmann::json transfer = nlohmann::json::object();
  std::vector<std::pair<int32_t, int32_t>> displays{{1280, 720}, {1920, 1080}};
  // What session_alternative_codecs offers: the booleans "vp8", "av1",
  // "h264" and "h265" (VP8 alone unless the scenario says otherwise).
  // A text instead is answered as it is (a core whose answer does not
  // decode).
  nlohmann::json codecs = {{"vp8", true}, {"av1", false}, {"h264", false}, {"h265", false}};
  // Whether a session with this peer is one of several interface sessions
  // on it (session_is_multi_ui_session).
  bool multi_ui_session = false;
  // Whether its terminals run a real shell ("terminal": "pty") instead of
  // echoing their input.
  bool terminal_pty = false;
  nlohmann::json script = nlohmann::json::array();             // entries run step by step once connected
  std::map<std::string, nlohmann::json, std::less<>> answers;  // session operation -> entries sent at once
};

using TextMap = std::map<std::string, std::string, std::less<>>;

// The local device's stores.
struct Options {
  TextMap server;
  TextMap local;
  TextMap user_default;
  TextMap buildin;
  std::set<std::string, std::less<>> fixed;
  TextMap common;
  std::map<std::string, TextMap, std::less<>> peer;     // per-peer options
  std::map<std::string, TextMap, std::less<>> peer_ui;  // per-peer UI-side options
  std::map<std::string, nlohmann::json, std::less<>> peer_records;
  TextMap translations;
  TextMap relay_ids;
  std::vector<nlohmann::json> recent;  // peer records in the full form
  // IDs of recent records stored since main_get_new_stored_peers last drained them.
  std::vector<std::string> new_stored;
  std::vector<std::string> favs;
  std::vector<nlohmann::json> lan;           // discovered so far
  std::vector<nlohmann::json> lan_found;     // what main_discover finds
  std::map<std::string, int64_t> downloads;  // download id -> bytes so far
  int64_t job_id = 0;
  std::string ab_cache;
  std::string group_cache;
  // Answers the scenario fixes (status text, version, app name, build
  // flags, device lists, ...), by key; see fact() for the built-in values.
  TextMap facts;
  // Facts that change from one asking to the next: each asking takes the
  // next value, the last one staying (see next_fact()).
  struct FactSteps {
    std::vector<std::string> values;
    std::size_t next = 0;
  };
  std::map<std::string, FactSteps, std::less<>> fact_steps;
};

// A scenario fact, else its built-in value; the caller holds the lock.
std::string fact(std::string_view key);
// The fact's next scripted value when the scenario steps it ("steps"
// records), else fact(key); the caller holds the lock.
std::string next_fact(std::string_view key);

// Account, HTTP and password state.
struct Account {
  struct Http {
    int polls_left = 0;     // polls answered " " before the answer
    nlohmann::json answer;  // {"status_code", "headers", "body"}, or null for a failed request
  };
  std::map<std::string, Http, std::less<>> http_canned;   // from the scenario, by URL
  std::map<std::string, Http, std::less<>> http_pending;  // requested, by URL
  int auth_step = -1;                                     // -1: no sign-in runs
  bool permanent_set = false;
  std::string pin;
  bool twofa_valid = false;
  bool bot_valid = false;
  int change_id_polls = 0;
  std::string change_id_result;
  nlohmann::json socks = nlohmann::json::array();
  int admin_prompts = 0;  // main_check_super_user_permission calls so far
};

struct GlobalStream {
  int64_t port = 0;
  std::string app_type;
};

// A terminal that a peer keeps while no session shows it: the terminals
// still open when a session with "terminal-persistent" on closes. The next
// session to the peer lists them as "persistent_sessions" and re-opening
// one replays its tail.
struct KeptTerminal {
  std::string tail;                    // its last output
  std::string line;                    // echo terminals: the line typed so far
  std::shared_ptr<ShellHandle> shell;  // real shells go on running
};

inline constexpr std::size_t kTerminalTail = 4096;

// Keeps the last kTerminalTail bytes of a terminal's output in `tail`.
inline void keep_terminal_tail(std::string& tail, std::string_view bytes) {
  if (bytes.size() >= kTerminalTail) {
    tail.assign(bytes.substr(bytes.size() - kTerminalTail));
    return;
  }
  tail.append(bytes);
  if (tail.size() > kTerminalTail) tail.erase(0, tail.size() - kTerminalTail);
}

struct State {
  std::mutex m;
  std::map<std::string, Reply, std::less<>> replies;
  std::map<std::string, nlohmann::json, std::less<>> scripts;
  std::map<std::string, int, std::less<>> faults;
  TextMap ui_options;
  // One frame per session and display; setting one again replaces it.
  std::array<Frame, 16> frames;
  std::size_t frame_count = 0;
  bool has_overrides = false;  // replies, scripts or faults set: look them up

  // The simulation. Replies to calls go out at once; stream items of
  // sessions and new frames wait for standin_step.
  Options options;
  Account account;
  std::map<std::array<uint8_t, 16>, Session> sessions;
  std::map<std::string, Peer, std::less<>> peers;
  // Per peer ID: its kept terminals by terminal ID.
  std::map<std::string, std::map<int32_t, KeptTerminal>, std::less<>> kept_terminals;
  std::vector<GlobalStream> global_streams;
  int64_t clock_ms = 0;
  uint64_t handshake_violations = 0;
  std::vector<nlohmann::json> input_log;
  std::vector<nlohmann::json> textures;
  // Connection-manager clients: announced ones, and those the scenario
  // brings in at the next step.
  std::vector<nlohmann::json> cm_clients;
  std::vector<nlohmann::json> cm_arriving;
  // Announced clients whose peer ends the connection by itself: the steps
  // left before it does, by connection ID.
  std::map<int64_t, int64_t> cm_leaving;
  // One-time passwords made since the seeded one (main_update_temporary_password).
  uint64_t password_renewals = 0;
  // Global events the scenario scripts: entries as a peer's script has them
  // ({"event"}, {"text"}, {"wait"}), run from the next step on.
  nlohmann::json global_script = nlohmann::json::array();
  std::size_t global_pos = 0;
  int64_t global_wait = 0;
  int32_t next_texture_key = 0;
  uint64_t seed = 1;
  // main_get_env/main_set_env: seeded from the process environment, never
  // written back (setenv is unsafe beside other threads).
  TextMap env;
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

// The text form of session bytes, and the bytes of a text form (false when
// it is not 36 characters of hyphenated hexadecimal).
std::string uuid_text(const std::array<uint8_t, 16>& id);
bool uuid_from_text(const char* text, std::array<uint8_t, 16>& out);

// The display's frame memory of a simulated session and its size; the
// caller holds `state().m`. Null when there is no announced frame.
const DisplayFrames* session_frame(const std::array<uint8_t, 16>& id, int32_t display);

// Posts a global event to every global event stream of the process but
// those opened with `except_app_type` (null: to all); the caller holds the lock.
void post_global(const nlohmann::json& event, const char* except_app_type);

// Forgets every session (frees their frames) and peer; the caller holds the lock.
void clear_simulation();

// The one-time password of `seed`: round 0 is the seeded one (eight
// letters and digits), each later round a renewal, `length` characters,
// digits only when `numeric`.
std::string one_time_password(uint64_t seed, uint64_t round, std::size_t length, bool numeric);

}  // namespace standin
