// What a session asks of the peer beyond the screen: file transfer (its
// own file, file_peer.cpp), terminals, tunnels and the remote actions
// (recording, screenshots, chat, voice calls, audit). Answers go out as the
// session's events right after the call's reply (answer_item).
//
// Terminals echo their input unless the peer's scenario asks for a real
// shell (pty_shell.hpp). An echoed line may name one of the canned streams
// below (colours, the alternate screen, mouse tracking, a clipboard write,
// erasing the saved lines, a cursor position request) or "exit" /
// "exit N", which ends the terminal.

#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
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

void terminal_data(Session& s, int32_t tid, std::string_view bytes) {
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
      if (auto demo = terminal_demo(typed)) echo += *demo;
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
    const auto peer = st.peers.find(s.peer);
    if (peer != st.peers.end() && peer->second.terminal_pty) {
      if (auto running = s.shells.find(tid); running != s.shells.end()) {
        running->second->resize(dim(a[2].unum), dim(a[3].unum));
      } else {
        std::string error;
        auto shell = start_shell(s.id, tid, dim(a[2].unum), dim(a[3].unum), error);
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
      s.terminals[tid] = true;
      // Sent now: the shell's first output may follow before the reply.
      answer_item_now(s, event_item({{"name", "terminal_response"},
                                     {"type", "opened"},
                                     {"terminal_id", tid},
                                     {"success", true},
                                     {"message", ""},
                                     {"service_id", "standin"},
                                     {"persistent_sessions", json::array()}}));
      post_value(port, json::array({0, answer}));
      return true;
    }
    s.terminals[tid] = true;
    s.options["terminal:" + std::to_string(tid)] =
        std::to_string(a[2].unum) + "x" + std::to_string(a[3].unum);
    json open = json::array();
    for (const auto& [t, on] : s.terminals) {
      if (on) open.push_back(t);
    }
    queue(s, {{"name", "terminal_response"},
              {"type", "opened"},
              {"terminal_id", tid},
              {"success", true},
              {"message", ""},
              {"service_id", "standin"},
              {"persistent_sessions", open}});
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
        queue(s, {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", tid}, {"exit_code", 0}});
      }
    } else if (name == "session_send_terminal_input") {
      if (auto code = terminal_type(s, tid, a[2].text)) {
        s.terminals[tid] = false;
        s.terminal_lines.erase(tid);
        queue(
            s,
            {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", tid}, {"exit_code", *code}});
      }
    } else if (name == "session_resize_terminal") {
      s.options["terminal:" + std::to_string(tid)] =
          std::to_string(a[2].unum) + "x" + std::to_string(a[3].unum);
    } else {
      s.terminals[tid] = false;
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

const Subsystem kTransferSubsystem{transfer_answer_sync, transfer_answer_async};

}  // namespace standin
