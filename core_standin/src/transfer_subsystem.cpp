// What a session asks of the peer beyond the screen: file transfer (its
// own file, file_peer.cpp), terminals, tunnels and the remote actions
// (recording, screenshots, chat, voice calls, audit). Answers go out as the
// session's events right after the call's reply (answer_item).
//
// Terminals echo their input unless the peer's scenario asks for a real
// shell (pty_shell.hpp). An echoed line may name one of the canned streams
// below (colours, the alternate screen, mouse tracking, a clipboard write,
// erasing the saved lines, a cursor position request, a flood of output or
// one very large event) or "exit" / "exit N", which ends the terminal.
//
// A terminal session with the toggle "terminal-persistent" on leaves its
// open terminals with the peer when it closes (KeptTerminal, state.hpp):
// the next session lists them in "opened", and opening one again answers
// "replay_terminal_output" with its last output, which ends in a cursor
// position request as a real peer's replay may.

#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "file_peer.hpp"
#include "pty_shell.hpp"
#include "session_common.hpp"
#include "state.hpp"
#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool transfer_has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A terminal size from the call, within what a terminal can have.
uint32_t dim(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xffff)); }

void queue(Session& s, const json& event) { answer_item(s, event_item(event)); }

constexpr std::size_t kDataChunk = 64 * 1024;
constexpr int kMaxFloodMiB = 256;
constexpr int kMaxBigMiB = 64;

void terminal_data(Session& s, int32_t tid, std::string_view bytes) {
  keep_terminal_tail(s.terminal_tails[tid], bytes);
  queue(s, {{"name", "terminal_response"},
            {"type", "data"},
            {"terminal_id", tid},
            {"data", zyk_common::base64_encode(bytes)}});
}

// The canned output of a typed line, or none for an ordinary line.
std::optional<std::string> terminal_demo(const std::string& line) {
  if (line == "demo-colours") {
    std::string out = "Colours:\r\n";
    for (int i = 0; i < 8; ++i) {
      out += "\x1b[" + std::to_string(30 + i) + "m fg" + std::to_string(i) + " \x1b[0m";
    }
    out += "\r\n";
    for (int i = 0; i < 8; ++i) {
      out += "\x1b[" + std::to_string(40 + i) + "m bg" + std::to_string(i) + " \x1b[0m";
    }
    out +=
        "\r\n\x1b[1mbold\x1b[0m \x1b[4munderline\x1b[0m \x1b[7mreverse\x1b[0m "
        "\x1b[38;2;255;128;0mtruecolour\x1b[0m \x1b[38;5;201m256-colour\x1b[0m\r\n";
    return out;
  }
  if (line == "demo-alt") {
    return std::string(
        "\x1b[?1049h\x1b[2J\x1b[H\x1b[44m Alternate screen \x1b[0m\r\n"
        "A full-screen program draws here; the scroll-back stays behind it.\r\n");
  }
  if (line == "demo-mouse") return std::string("\x1b[?1003;1006hMouse tracking on (any motion, SGR)\r\n");
  if (line == "demo-clear") return std::string("\x1b[3J");
  if (line == "demo-cpr") return std::string("\x1b[6n");
  if (line == "demo-utf8") return std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\r\n");
  if (line.rfind("demo-osc52 ", 0) == 0) {
    return "\x1b]52;c;" + zyk_common::base64_encode(std::string_view(line).substr(11)) + "\x07";
  }
  return std::nullopt;
}

// The MiB count after a demo's name ("demo-flood 100"), within 1..limit;
// none when the line is not that demo.
std::optional<int> demo_size(const std::string& line, std::string_view demo, int limit) {
  if (line.rfind(demo, 0) != 0) return std::nullopt;
  const std::string rest = line.substr(demo.size());
  if (!rest.empty() && rest[0] != ' ') return std::nullopt;
  const int n = rest.empty() ? 1 : std::atoi(rest.c_str() + 1);
  return std::clamp(n, 1, limit);
}

// `mib` MiB of numbered, coloured lines: the output of a busy program.
std::string flood_bytes(int mib) {
  const std::size_t total = static_cast<std::size_t>(mib) << 20;
  std::string out;
  out.reserve(total + 128);
  for (uint64_t n = 0; out.size() < total; ++n) {
    out += "\x1b[3" + std::to_string(1 + n % 6) + "m" + std::to_string(n) +
           "\x1b[0m the quick brown fox jumps over the lazy dog, line after line\r\n";
  }
  out.resize(total);
  return out;
}

// Sends the output of the demos that are too large for one echo: a flood
// in events of at most 64 KiB, or one event of the whole size. True when
// the line was one of them.
bool terminal_big_demo(Session& s, int32_t tid, const std::string& line) {
  if (auto mib = demo_size(line, "demo-flood", kMaxFloodMiB)) {
    const std::string bytes = flood_bytes(*mib);
    for (std::size_t at = 0; at < bytes.size(); at += kDataChunk) {
      terminal_data(s, tid, std::string_view(bytes).substr(at, kDataChunk));
    }
    return true;
  }
  if (auto mib = demo_size(line, "demo-big", kMaxBigMiB)) {
    terminal_data(s, tid, flood_bytes(*mib));
    return true;
  }
  return false;
}

// Echoes typed input; a finished line may run a canned stream or end the
// terminal (then answers its exit code).
std::optional<int> terminal_type(Session& s, int32_t tid, std::string_view input) {
  std::string echo;
  std::string& line = s.terminal_lines[tid];
  for (char c : input) {
    if (c == '\r' || c == '\n') {
      echo += "\r\n";
      const std::string typed = std::exchange(line, {});
      if (typed == "exit" || typed.rfind("exit ", 0) == 0) {
        if (!echo.empty()) terminal_data(s, tid, echo);
        return typed.size() > 5 ? std::atoi(typed.c_str() + 5) : 0;
      }
      if (auto demo = terminal_demo(typed)) {
        echo += *demo;
      } else if (typed.rfind("demo-", 0) == 0) {
        terminal_data(s, tid, std::exchange(echo, {}));
        terminal_big_demo(s, tid, typed);
      }
    } else if (c == '\x7f' || c == '\b') {
      if (!line.empty()) {
        line.pop_back();
        echo += "\b \b";
      }
    } else {
      if (line.size() < 4096) line += c;
      echo += c;
    }
  }
  if (!echo.empty()) terminal_data(s, tid, echo);
  return std::nullopt;
}

void post_port_forwards(const std::string& peer, json& record, int32_t local, const std::string* host,
                        int32_t remote) {
  json list = record.contains("port_forwards") && record["port_forwards"].is_array() ? record["port_forwards"]
                                                                                     : json::array();
  json kept = json::array();
  for (const auto& pf : list) {
    if (!(pf.is_array() && !pf.empty() && pf[0] == local)) kept.push_back(pf);
  }
  if (host != nullptr) kept.push_back(json::array({local, *host, remote}));
  record["port_forwards"] = kept;
  record["id"] = peer;
}

bool transfer_answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  if (!transfer_has_prefix(name, "session_")) return false;
  State& st = state();
  std::lock_guard lock(st.m);
  if (!check_session(op, a, true).empty()) return false;  // the session family answers the refusal
  Session& s = st.sessions.at(a[static_cast<std::size_t>(session_arg(op))].uuid);
  json answer = nullptr;
  json refused = nullptr;
  if (file_peer_answer(s, name, a, answer, refused)) {
    if (!refused.is_null()) {
      post_value(port, refused);
      return true;
    }
  } else if (name == "session_open_terminal") {
    const auto tid = static_cast<int32_t>(a[1].num);
    const uint32_t rows = dim(a[2].unum);
    const uint32_t cols = dim(a[3].unum);
    const auto peer = st.peers.find(s.peer);
    const bool pty = peer != st.peers.end() && peer->second.terminal_pty;
    // A terminal the peer kept for this session's predecessor.
    std::optional<KeptTerminal> resumed;
    if (auto kept = st.kept_terminals.find(s.peer); kept != st.kept_terminals.end()) {
      if (auto t = kept->second.find(tid); t != kept->second.end()) {
        resumed = std::move(t->second);
        kept->second.erase(t);
      }
    }
    if (resumed) {
      if (resumed->shell) {
        resumed->shell->attach(s.id);
        resumed->shell->resize(rows, cols);
        s.shells[tid] = std::move(resumed->shell);
      } else {
        s.terminal_lines[tid] = std::move(resumed->line);
      }
    } else if (pty) {
      if (auto running = s.shells.find(tid); running != s.shells.end()) {
        running->second->resize(rows, cols);
      } else {
        std::string error;
        auto shell = start_shell(s.id, tid, rows, cols, error);
        if (!shell) {
          queue(s, {{"name", "terminal_response"},
                    {"type", "opened"},
                    {"terminal_id", tid},
                    {"success", false},
                    {"message", error}});
          post_value(port, json::array({0, answer}));
          return true;
        }
        s.shells[tid] = std::move(shell);
      }
    }
    s.terminals[tid] = true;
    if (!s.shells.count(tid)) {
      s.options["terminal:" + std::to_string(tid)] =
          std::to_string(a[2].unum) + "x" + std::to_string(a[3].unum);
    }
    // The terminals open on the peer: this session's and the kept ones.
    std::set<int32_t> ids;
    for (const auto& [t, on] : s.terminals) {
      if (on) ids.insert(t);
    }
    if (auto kept = st.kept_terminals.find(s.peer); kept != st.kept_terminals.end()) {
      for (const auto& [t, k] : kept->second) ids.insert(t);
    }
    json open = json::array();
    for (int32_t t : ids) open.push_back(t);
    json opened = {{"name", "terminal_response"},
                   {"type", "opened"},
                   {"terminal_id", tid},
                   {"success", true},
                   {"message", resumed ? "Reconnected to existing terminal" : ""},
                   {"service_id", "standin"},
                   {"persistent_sessions", open}};
    if (resumed) opened["replay_terminal_output"] = true;
    std::optional<json> replay;
    if (resumed) {
      // Replayed from a character's start; the peer's screen query at the
      // end must not be answered by the client.
      std::string_view tail = resumed->tail;
      while (!tail.empty() && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) tail.remove_prefix(1);
      std::string bytes(tail);
      bytes += "\x1b[6n";
      s.terminal_tails[tid] = resumed->tail;
      replay = json{{"name", "terminal_response"},
                    {"type", "data"},
                    {"terminal_id", tid},
                    {"data", zyk_common::base64_encode(bytes)}};
    }
    if (s.shells.count(tid)) {
      // Sent now: the shell's output may follow before the reply.
      answer_item_now(s, event_item(opened));
      if (replay) answer_item_now(s, event_item(*replay));
      post_value(port, json::array({0, answer}));
      return true;
    }
    queue(s, opened);
    if (replay) queue(s, *replay);
  } else if (name == "session_send_terminal_input" || name == "session_resize_terminal" ||
             name == "session_close_terminal") {
    const auto tid = static_cast<int32_t>(a[1].num);
    if (!s.terminals.count(tid) || !s.terminals[tid]) {
      queue(s, {{"name", "terminal_response"},
                {"type", "error"},
                {"terminal_id", tid},
                {"message", "terminal " + std::to_string(tid) + " is not open"}});
    } else if (auto shell = s.shells.find(tid); shell != s.shells.end()) {
      if (name == "session_send_terminal_input") {
        shell->second->input(a[2].text);
      } else if (name == "session_resize_terminal") {
        shell->second->resize(dim(a[2].unum), dim(a[3].unum));
      } else {
        s.shells.erase(shell);  // ends its process group
        s.terminals[tid] = false;
        s.terminal_tails.erase(tid);
        queue(s, {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", tid}, {"exit_code", 0}});
      }
    } else if (name == "session_send_terminal_input") {
      if (auto code = terminal_type(s, tid, a[2].text)) {
        s.terminals[tid] = false;
        s.terminal_lines.erase(tid);
        s.terminal_tails.erase(tid);
        queue(
            s,
            {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", tid}, {"exit_code", *code}});
      }
    } else if (name == "session_resize_terminal") {
      s.options["terminal:" + std::to_string(tid)] =
          std::to_string(a[2].unum) + "x" + std::to_string(a[3].unum);
    } else {
      s.terminals[tid] = false;
      s.terminal_lines.erase(tid);
      s.terminal_tails.erase(tid);
      queue(s, {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", tid}, {"exit_code", 0}});
    }
  } else if (name == "session_add_port_forward") {
    post_port_forwards(s.peer, st.options.peer_records[s.peer], static_cast<int32_t>(a[1].num), &a[2].text,
                       static_cast<int32_t>(a[3].num));
  } else if (name == "session_remove_port_forward") {
    post_port_forwards(s.peer, st.options.peer_records[s.peer], static_cast<int32_t>(a[1].num), nullptr, 0);
  } else if (name == "session_record_screen") {
    s.options["recording"] = a[1].b ? "Y" : "N";
    queue(s, {{"name", "record_status"}, {"start", a[1].b ? "true" : "false"}});
  } else if (name == "session_take_screenshot") {
    queue(s, {{"name", "screenshot"}, {"msg", ""}});
  } else if (name == "session_handle_screenshot") {
    answer = "";
  } else if (name == "session_send_chat") {
    st.input_log.push_back({{"op", op.name}, {"session", s.text}, {"text", a[1].text}});
  } else if (name == "session_request_voice_call") {
    queue(s, {{"name", "on_voice_call_waiting"}});
    queue(s, {{"name", "on_voice_call_started"}});
  } else if (name == "session_close_voice_call") {
    queue(s, {{"name", "on_voice_call_closed"}, {"reason", ""}});
  } else if (name == "session_set_audit_guid") {
    s.options["audit_guid"] = a[1].text;
  } else if (name == "session_send_note") {
    s.options["last_audit_note"] = a[1].text;
  } else {
    return false;
  }
  post_value(port, json::array({0, answer}));
  return true;
}

bool transfer_answer_sync(const OpInfo& op, const CallArgs& a, WireSyncReturn& result) {
  const std::string_view name = op.name;
  if (!transfer_has_prefix(name, "session_")) return false;
  State& st = state();
  std::lock_guard lock(st.m);
  if (!check_session(op, a, true).empty()) return false;
  Session& s = st.sessions.at(a[static_cast<std::size_t>(session_arg(op))].uuid);
  if (name == "session_get_common_sync") {
    result = sync_value(a[1].text == "is_screenshot_supported" ? json("true") : json(nullptr), true);
  } else if (name == "session_get_is_recording") {
    result = sync_value(s.options["recording"] == "Y", true);
  } else if (name == "session_get_audit_server_sync") {
    const std::string base = fact("audit_server");
    result = sync_value(base.empty() ? std::string() : base + "/" + a[1].text, true);
  } else {
    return false;
  }
  return true;
}

}  // namespace

void keep_terminals(Session& s) {
  if (s.kind != SessionKind::Terminal) return;
  auto own = s.options.find("toggle:terminal-persistent");
  bool on = own != s.options.end() && own->second == "Y";
  if (own == s.options.end()) {
    auto peer = state().options.peer.find(s.peer);
    if (peer != state().options.peer.end()) {
      auto it = peer->second.find("terminal-persistent");
      on = it != peer->second.end() && it->second == "Y";
    }
  }
  if (!on) return;
  auto& kept = state().kept_terminals[s.peer];
  for (const auto& [tid, open] : s.terminals) {
    if (!open) continue;
    KeptTerminal k;
    k.tail = std::move(s.terminal_tails[tid]);
    k.line = std::move(s.terminal_lines[tid]);
    if (auto shell = s.shells.find(tid); shell != s.shells.end()) {
      k.shell = std::move(shell->second);
      s.shells.erase(shell);
    }
    kept[tid] = std::move(k);
  }
}

const Subsystem kTransferSubsystem{transfer_answer_sync, transfer_answer_async};

}  // namespace standin
