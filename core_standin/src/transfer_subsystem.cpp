// What a session asks of the peer beyond the screen: file transfer,
// terminals, tunnels and the remote actions (recording, screenshots, chat,
// voice calls, audit). Answers go out as the session's events right after
// the call's reply (answer_item).
//
// The peer side is safe by construction:
// - the "remote" file system is a sandbox folder ($CORE_STANDIN_HOME/remote,
//   default $HOME/.core_standin/remote); a remote path that leaves it after
//   normalisation ("..", or a link pointing out) gets "job_error". Local paths
//   are the real file system, which is what a transfer works on.
// - terminals echo their input; no shell or command is ever started.

#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include <cstdlib>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "session_common.hpp"
#include "state.hpp"
#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool transfer_has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

fs::path sandbox_root() {
  const char* home = std::getenv("CORE_STANDIN_HOME");
  fs::path base = home != nullptr && *home != '\0'
                      ? fs::path(home)
                      : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".core_standin";
  fs::path root = base / "remote";
  std::error_code ec;
  fs::create_directories(root, ec);
  return fs::weakly_canonical(root, ec);
}

bool within(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// The sandbox path of a remote path, or nothing when it leaves the sandbox
// (lexically, or through a link).
std::optional<fs::path> remote_path(const std::string& p) {
  const fs::path root = sandbox_root();
  fs::path rel = fs::path(p).relative_path();
  fs::path joined = (root / rel).lexically_normal();
  if (!within(root, joined)) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(joined, ec);
  if (ec || !within(root, real)) return std::nullopt;
  return joined;
}

std::optional<fs::path> side_path(const std::string& p, bool remote) {
  if (remote) return remote_path(p);
  return fs::path(p);
}

json listing(const fs::path& dir, const std::string& shown_path, bool hidden, int32_t id) {
  json entries = json::array();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!hidden && !name.empty() && name[0] == '.') continue;
    std::error_code ec2;
    const bool is_dir = e.is_directory(ec2);
    const auto size = is_dir ? 0 : static_cast<int64_t>(e.file_size(ec2));
    const auto mtime = e.last_write_time(ec2);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                          .count();
    entries.push_back(
        {{"entry_type", is_dir ? 1 : 4}, {"modified_time", secs}, {"name", name}, {"size", size}});
  }
  return {{"id", id}, {"path", shown_path}, {"entries", entries}};
}

void queue(Session& s, const json& event) { answer_item(s, event_item(event)); }

void job_error(Session& s, int32_t id, const std::string& err, int32_t file_num = 0) {
  queue(s, {{"name", "job_error"},
            {"id", std::to_string(id)},
            {"err", err},
            {"file_num", std::to_string(file_num)}});
}

void job_done(Session& s, int32_t id, int32_t file_num = 0) {
  queue(s, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(file_num)}});
}

// A transfer waiting for its overwrite answer.
struct PendingCopy {
  fs::path from;
  fs::path to;
  bool dir = false;
};
std::map<std::pair<std::array<uint8_t, 16>, int32_t>, PendingCopy>& pending_copies() {
  static auto* m = new std::map<std::pair<std::array<uint8_t, 16>, int32_t>, PendingCopy>;
  return *m;
}

void copy_now(Session& s, int32_t id, const PendingCopy& c) {
  std::error_code ec;
  const auto opts =
      fs::copy_options::overwrite_existing | (c.dir ? fs::copy_options::recursive : fs::copy_options{});
  fs::copy(c.from, c.to, opts, ec);
  if (ec) {
    job_error(s, id, ec.message());
    return;
  }
  std::error_code ec2;
  const auto size = c.dir ? 0 : static_cast<int64_t>(fs::file_size(c.to, ec2));
  queue(s, {{"name", "job_progress"},
            {"id", std::to_string(id)},
            {"file_num", "0"},
            {"speed", "0"},
            {"finished_size", std::to_string(size)}});
  job_done(s, id);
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
  if (name == "session_read_local_dir_sync") {
    std::error_code ec;
    if (!fs::is_directory(a[1].text, ec)) {
      post_value(port, json::array({1, "NOT_A_FOLDER", "not a folder: " + a[1].text, nullptr}));
      return true;
    }
    answer = listing(a[1].text, a[1].text, a[2].b, 0).dump();
  } else if (name == "session_read_local_empty_dirs_recursive_sync") {
    answer = json::array().dump();
  } else if (name == "session_read_remote_dir") {
    auto p = remote_path(a[1].text);
    if (!p) {
      job_error(s, 0, "the path leaves the shared folder");
    } else {
      const std::string shown = a[1].text.empty() ? "/" : a[1].text;
      queue(s,
            {{"name", "file_dir"}, {"value", listing(*p, shown, a[2].b, 0).dump()}, {"is_local", "false"}});
    }
  } else if (name == "session_read_remote_empty_dirs_recursive_sync") {
    if (!remote_path(a[1].text)) {
      job_error(s, 0, "the path leaves the shared folder");
    } else {
      queue(s, {{"name", "empty_dirs"},
                {"value", json({{"path", a[1].text}, {"empty_dirs", json::array()}}).dump()},
                {"is_local", "false"}});
    }
  } else if (name == "session_read_dir_to_remove_recursive") {
    auto p = side_path(a[2].text, a[3].b);
    if (!p) {
      job_error(s, a[1].num, "the path leaves the shared folder");
    } else {
      queue(s, {{"name", "file_dir"},
                {"value", listing(*p, a[2].text, a[4].b, a[1].num).dump()},
                {"is_local", a[3].b ? "false" : "true"}});
    }
  } else if (name == "session_send_files") {
    const auto id = static_cast<int32_t>(a[1].num);
    const bool from_remote = a[6].b;
    auto from = side_path(a[2].text, from_remote);
    auto to = side_path(a[3].text, !from_remote);
    if (!from || !to) {
      job_error(s, id, "the path leaves the shared folder");
    } else {
      PendingCopy c{*from, *to, a[7].b};
      std::error_code ec;
      if (fs::exists(*to, ec) && !c.dir) {
        pending_copies()[{s.id, id}] = c;
        queue(s, {{"name", "override_file_confirm"},
                  {"id", std::to_string(id)},
                  {"file_num", "0"},
                  {"read_path", a[2].text},
                  {"write_path", a[3].text},
                  {"is_upload", from_remote ? "false" : "true"}});
      } else {
        copy_now(s, id, c);
      }
    }
  } else if (name == "session_set_confirm_override_file") {
    const auto id = static_cast<int32_t>(a[1].num);
    auto it = pending_copies().find({s.id, id});
    if (it != pending_copies().end()) {
      if (a[3].b) {
        copy_now(s, id, it->second);
      } else {
        job_done(s, id, static_cast<int32_t>(a[2].num));  // skipped
      }
      pending_copies().erase(it);
    }
  } else if (name == "session_cancel_job") {
    pending_copies().erase({s.id, static_cast<int32_t>(a[1].num)});
  } else if (name == "session_create_dir" || name == "session_remove_all_empty_dirs") {
    const auto id = static_cast<int32_t>(a[1].num);
    auto p = side_path(a[2].text, a[3].b);
    std::error_code ec;
    if (!p) {
      job_error(s, id, "the path leaves the shared folder");
    } else if (name == "session_create_dir" ? (fs::create_directories(*p, ec), ec.operator bool())
                                            : (fs::remove(*p, ec), ec.operator bool())) {
      job_error(s, id, ec.message());
    } else {
      job_done(s, id);
    }
  } else if (name == "session_remove_file") {
    const auto id = static_cast<int32_t>(a[1].num);
    const auto num = static_cast<int32_t>(a[3].num);
    auto p = side_path(a[2].text, a[4].b);
    std::error_code ec;
    if (!p) {
      job_error(s, id, "the path leaves the shared folder", num);
    } else if (!fs::remove(*p, ec) || ec) {
      job_error(s, id, ec ? ec.message() : "no such file", num);
    } else {
      job_done(s, id, num);
    }
  } else if (name == "session_rename_file") {
    const auto id = static_cast<int32_t>(a[1].num);
    auto p = side_path(a[2].text, a[4].b);
    std::error_code ec;
    if (!p || a[3].text.find('/') != std::string::npos || a[3].text == ".." || a[3].text.empty()) {
      job_error(s, id, "the path leaves the shared folder");
    } else if (fs::rename(*p, p->parent_path() / a[3].text, ec); ec) {
      job_error(s, id, ec.message());
    } else {
      job_done(s, id);
    }
  } else if (name == "session_open_terminal") {
    const auto tid = static_cast<int32_t>(a[1].num);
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
    } else if (name == "session_send_terminal_input") {
      queue(s, {{"name", "terminal_response"},
                {"type", "data"},
                {"terminal_id", tid},
                {"data", zyk_common::base64_encode(std::string_view(a[2].text))}});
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
