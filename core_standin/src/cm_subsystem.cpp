// The connection manager's incoming clients: scenario clients arrive as
// "add_connection" and leave as "on_client_remove" (global events); the
// list, its length check, acceptance, permissions, chat and voice state
// follow them.
//
// A connection that ends ("on_client_remove" with close "false": its peer
// left, or this side closed an accepted session) stays listed, marked
// disconnected, until cm_remove_disconnected_connection or a close drops it;
// a pending one that is refused or closed goes at once (close "true").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "simulation.hpp"
#include "state.hpp"
#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

json* client(int64_t id) {
  for (auto& c : state().cm_clients) {
    if (c.value("id", int64_t{-1}) == id) return &c;
  }
  return nullptr;
}

void remove_client(int64_t id, bool announce) {
  std::erase_if(state().cm_clients, [id](const json& c) { return c.value("id", int64_t{-1}) == id; });
  state().cm_leaving.erase(id);
  if (announce)
    post_global({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}}, nullptr);
}

bool is_live(const json& c) { return !c.value("disconnected", false); }

bool cm_answer_sync(const OpInfo&, const CallArgs&, WireSyncReturn&) { return false; }

bool cm_answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  if (name.substr(0, 3) != "cm_") return false;
  State& s = state();
  std::lock_guard lock(s.m);
  json answer = nullptr;
  if (name == "cm_get_clients_state") {
    answer = json(s.cm_clients).dump();
  } else if (name == "cm_get_clients_length") {
    answer = s.cm_clients.size();
  } else if (name == "cm_check_clients_length") {
    if (a[0].unum != s.cm_clients.size()) answer = "the core lists " + std::to_string(s.cm_clients.size());
  } else if (name == "cm_get_config") {
    answer = a[0].text == "hide_cm" ? fact("hide_cm") : std::string();  // the only name asked
  } else if (name == "cm_login_res") {
    if (json* c = client(a[0].num)) {
      if (!a[1].b) {
        remove_client(a[0].num, true);
      } else if (is_live(*c) && !c->value("authorized", false)) {
        // The accepted connection signs in and is announced again, authorized.
        (*c)["authorized"] = true;
        post_global({{"name", "add_connection"}, {"client", c->dump()}}, nullptr);
      }
    }
  } else if (name == "cm_switch_permission") {
    static constexpr std::string_view kPermissions[] = {"keyboard", "clipboard", "audio",       "file",
                                                        "restart",  "recording", "privacy_mode"};
    bool known = false;
    for (auto p : kPermissions) known = known || p == a[1].text;
    if (!known) {
      post_value(port, json::array({1, "INVALID_ARGUMENT", "unknown permission " + a[1].text, nullptr}));
      return true;
    }
    if (json* c = client(a[0].num)) (*c)[a[1].text] = a[2].b;
  } else if (name == "cm_close_connection") {
    if (json* c = client(a[0].num)) {
      if (is_live(*c) && c->value("authorized", false)) {
        end_cm_client(a[0].num);
      } else {
        remove_client(a[0].num, true);
      }
    }
  } else if (name == "cm_close_connection_window") {
    if (client(a[0].num)) remove_client(a[0].num, true);
  } else if (name == "cm_remove_disconnected_connection") {
    remove_client(a[0].num, false);
  } else if (name == "cm_send_chat") {
    s.input_log.push_back({{"op", op.name}, {"conn_id", a[0].num}, {"text", a[1].text}});
  } else if (name == "cm_handle_incoming_voice_call" || name == "cm_close_voice_call") {
    if (json* c = client(a[0].num)) {
      (*c)["in_voice_call"] = name == "cm_handle_incoming_voice_call" && a[1].b;
      (*c)["incoming_voice_call"] = false;
      post_global({{"name", "update_voice_call_state"}, {"client", c->dump()}}, nullptr);
    }
  } else if (name == "cm_check_click_time") {
    // The click time is the simulated clock's (standin_set_clock).
  } else if (name == "cm_get_click_time") {
    answer = static_cast<double>(s.clock_ms);
  } else {
    return false;
  }
  post_value(port, json::array({0, answer}));
  return true;
}

}  // namespace

bool end_cm_client(int64_t id) {
  json* c = client(id);
  if (c == nullptr || !is_live(*c)) return false;
  (*c)["disconnected"] = true;
  (*c)["in_voice_call"] = false;
  (*c)["incoming_voice_call"] = false;
  state().cm_leaving.erase(id);
  post_global({{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "false"}}, nullptr);
  return true;
}

std::size_t step_cm_clients() {
  std::lock_guard lock(state().m);
  State& s = state();
  std::size_t n = 0;
  // Those whose time is up leave first; none leaves in the step it arrives.
  std::vector<int64_t> due;
  for (auto& [id, left] : s.cm_leaving) {
    if (--left <= 0) due.push_back(id);
  }
  for (int64_t id : due) {
    n += end_cm_client(id) ? 1 : 0;
    s.cm_leaving.erase(id);  // also when it had ended already
  }
  for (auto& c : s.cm_arriving) {
    if (auto it = c.find("leave_after"); it != c.end()) {
      s.cm_leaving[c["id"].get<int64_t>()] = it->get<int64_t>();
      c.erase(it);
    }
    post_global({{"name", "add_connection"}, {"client", c.dump()}}, nullptr);
    s.cm_clients.push_back(std::move(c));
    ++n;
  }
  s.cm_arriving.clear();
  return n;
}

const Subsystem kCmSubsystem{cm_answer_sync, cm_answer_async};

}  // namespace standin
