/*
 * Turns scenario text into changes of the shared simulation state, in two phases. load_scenario
 * parses the text line by line, and read_record checks a record and queues a closure that owns a
 * copy of its JSON. After the last line has passed, the state mutex is taken and the closures run
 * in file order, so a bad line leaves the state untouched and the closures read members without
 * checking them again. When the library loads, a static initialiser restores the state file, then
 * applies the seed and scenario of the environment, then the pace.
 */
#include "scenario.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <set>
#include <vector>
#include <fstream>
#include <sstream>
#include <string_view>

#include "pacer.hpp"
#include "session_common.hpp"
#include "standin_runtime.hpp"
#include "state.hpp"
#include "state_file.hpp"
#include "value_tree.hpp"

namespace standin {
namespace {

using nlohmann::json;

// Bounds the stack as well as the input: has_external calls itself once per level of nesting.
constexpr int kMaxDepth = 64;

std::string fail(std::size_t line, const std::string& why) {
  return "line " + std::to_string(line) + ": " + why;
}

// One parsed record, applied only when every line of the file parsed.
using Apply = std::function<void(State&)>;

// Whether a value in the value notation holds a kind-8 value, which only
// tests post (the stand-in would count its release).
bool has_external(const json& v) {
  if (v.is_object()) {
    // rfind at position 0 is a starts-with test: a key that begins with "ext_" counts at whatever
    // depth it sits, while "next_" does not.
    for (const auto& [k, x] : v.items()) {
      if (k.rfind("ext_", 0) == 0 || has_external(x)) return true;
    }
  } else if (v.is_array()) {
    for (const auto& x : v) {
      if (has_external(x)) return true;
    }
  }
  return false;
}

// Checks script or answer entries (state.hpp, Peer); "" when they read.
std::string check_entries(const json& list, bool waits, const std::string& what, bool items = true) {
  // The two flags say which entries fit the place: a global script passes items as false, and a
  // peer's answers pass waits as false because they are sent at once. Checking stops at the first
  // bad entry, which is named counting from 1, so list[0] is "entry 1".
  if (!list.is_array() || list.size() > 100000) return "'" + what + "' is a list of at most 100000 entries";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& e = list[i];
    const std::string at = "entry " + std::to_string(i + 1) + " of '" + what + "'";
    // The size test has to come before begin() is read below, since an empty object has no first
    // member.
    if (!e.is_object() || e.size() != 1) return at + " is an object with one member";
    const std::string& k = e.begin().key();
    const json& v = e.begin().value();
    if (k == "event") {
      if (!v.is_object() || !v.contains("name") || !v["name"].is_string())
        return at + ": an event is an object with a 'name' text";
    } else if (k == "text") {
      if (!v.is_string()) return at + ": 'text' is a text";
    } else if (k == "item" && items) {
      if (has_external(v)) return at + ": an item holds no kind-8 value";
      try {
        // A trial build is the check itself: build throws when the notation is wrong, and the tree
        // is freed at once because nothing posts it. Kind-8 values are turned away above, before
        // one could be built and released here.
        free_tree(build(v), true);
      } catch (const std::exception&) {
        return at + ": 'item' is not in the value notation";
      }
    } else if (k == "end" && items) {
      if (v != true) return at + ": 'end' is true";
    } else if (k == "wait" && waits) {
      // The type test comes first because get throws on a text. An unsigned number too large for
      // int64_t turns negative in get and so fails the lower bound.
      if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 1000000)
        return at + ": 'wait' is a count of 1 to 1000000 steps";
    } else {
      return at + ": unknown entry '" + k + "'";
    }
  }
  return {};
}

// A session operation a peer may answer with its own entries.
bool answerable(const std::string& name) {
  // A name outside the table and an operation that gathers no items both end as false, so
  // read_record refuses the two with one message.
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    if (name == kOperations[i].name) return answers_with_items(kOperations[i]);
  }
  return false;
}

std::string check_texts(const json& v, const char* k) {
  // An absent member passes. The contains test must stay ahead of v[k], because indexing a const
  // object requires the key to exist.
  if (!v.contains(k)) return {};
  if (!v[k].is_object()) return std::string("'") + k + "' is an object of texts";
  for (const auto& [key, x] : v[k].items()) {
    if (!x.is_string()) return std::string("'") + k + "' is an object of texts";
  }
  return {};
}

// Either queues exactly one closure and returns "", or returns an error and queues none. The
// closures capture v by value because it points into r, which the caller drops before they run.
std::string read_record(const json& r, std::size_t line, std::vector<Apply>& out) {
  if (!r.is_object() || r.size() != 1) return fail(line, "a record is an object with one member");
  const std::string& kind = r.begin().key();
  const json& v = r.begin().value();
  if (!v.is_object()) return fail(line, "the '" + kind + "' record holds an object");
  // Tests presence before type, so the checks below can use it on members that may be missing.
  auto text = [&](const char* k) { return v.contains(k) && v[k].is_string(); };
  if (kind == "option") {
    static const std::set<std::string> kStores = {"server",  "local", "user_default",
                                                  "buildin", "ui",    "common"};
    if (!text("store") || !kStores.count(v["store"].get<std::string>()) || !text("key") || !text("value")) {
      return fail(line, "an option needs a known 'store', a 'key' and a 'value' text");
    }
    if (v.contains("fixed") && !v["fixed"].is_boolean()) return fail(line, "'fixed' is a boolean");
    out.push_back([v](State& s) {
      const std::string store = v["store"], key = v["key"], value = v["value"];
      Options& o = s.options;
      // The last arm takes whatever is left, which is just "common" because of the kStores check
      // above. A store added to that set without an arm here would land in the common options.
      TextMap& m = store == "server"         ? o.server
                   : store == "local"        ? o.local
                   : store == "user_default" ? o.user_default
                   : store == "buildin"      ? o.buildin
                   : store == "ui"           ? s.ui_options
                                             : o.common;
      m[key] = value;
      // The key is kept without its store, and a later record for the same key that lacks "fixed"
      // does not take it out again.
      if (v.value("fixed", false)) o.fixed.insert(key);
    });
  } else if (kind == "unlock_pin") {
    if (!text("pin")) return fail(line, "an unlock PIN needs a 'pin' text");
    out.push_back([v](State& s) { s.account.pin = v["pin"]; });
  } else if (kind == "fact") {
    if (!text("key") || !text("value")) return fail(line, "a fact needs 'key' and 'value' texts");
    out.push_back([v](State& s) { s.options.facts[v["key"]] = v["value"]; });
  } else if (kind == "env") {
    if (!text("key") || !text("value"))
      return fail(line, "an environment entry needs 'key' and 'value' texts");
    out.push_back([v](State& s) { s.env[v["key"]] = v["value"]; });
  } else if (kind == "global") {
    if (!v.contains("script")) return fail(line, "a global record holds a 'script'");
    if (auto e = check_entries(v["script"], true, "script", false); !e.empty()) return fail(line, e);
    out.push_back([v](State& s) {
      for (const auto& e : v["script"]) s.global_script.push_back(e);
    });
  } else if (kind == "steps") {
    // An empty list is refused because the last value is the one that stays, so there has to be
    // one.
    const bool ok = text("key") && v.contains("values") && v["values"].is_array() && !v["values"].empty() &&
                    v["values"].size() <= 1000 &&
                    std::all_of(v["values"].begin(), v["values"].end(), [](const json& x) { return x.is_string(); });
    if (!ok) return fail(line, "steps need a 'key' text and 'values', a list of 1 to 1000 texts");
    out.push_back([v](State& s) {
      auto& steps = s.options.fact_steps[v["key"].get<std::string>()];
      steps.values = v["values"].get<std::vector<std::string>>();
      // A second record for the same key replaces the values and starts again from the first,
      // however far the old ones had got.
      steps.next = 0;
    });
  } else if (kind == "translate") {
    if (!text("key") || !text("text")) return fail(line, "a translation needs 'key' and 'text' texts");
    out.push_back([v](State& s) { s.options.translations[v["key"]] = v["text"]; });
  } else if (kind == "relay_id") {
    if (!text("id") || !text("relay")) return fail(line, "a relay ID needs 'id' and 'relay' texts");
    out.push_back([v](State& s) { s.options.relay_ids[v["id"]] = v["relay"]; });
  } else if (kind == "peer") {
    if (!text("id")) return fail(line, "a peer needs an 'id' text");
    for (const char* k : {"password", "2fa"}) {
      if (v.contains(k) && !v[k].is_string()) return fail(line, std::string("'") + k + "' is a text");
    }
    for (const char* k : {"recent", "fav", "lan", "discover", "insecure"}) {
      if (v.contains(k) && !v[k].is_boolean()) return fail(line, std::string("'") + k + "' is a boolean");
    }
    if (v.contains("info") && !v["info"].is_object()) return fail(line, "'info' is an object");
    if (v.contains("record") && !v["record"].is_object()) return fail(line, "'record' is an object");
    if (v.contains("transfer")) {
      const json& t = v["transfer"];
      // Stands in for a member of the wrong type so that the loops below run zero times. It is a
      // static object because items() keeps a reference: a temporary made in the loop header would
      // be gone before the first pass.
      static const json kNoTransferMembers = json::object();
      bool ok = t.is_object();
      // Every test is and-ed into ok, which never turns true again, so the first bad member
      // decides the result and the message after the loop describes the whole shape.
      for (const auto& [k, x] : (ok ? t : kNoTransferMembers).items()) {
        if (k == "home") {
          ok = ok && x.is_string();
        } else if (k == "pace") {
          ok = ok && (x == "step" || x == "at once");
        } else if (k == "direction") {
          ok = ok && (x == "upload" || x == "download");
        } else if (k == "paths") {
          ok = ok && x.is_object() && x.size() <= 256;
          for (const auto& [path, how] : (ok ? x : kNoTransferMembers).items()) {
            ok = ok && how.is_object();
            for (const auto& [hk, hv] : (ok ? how : kNoTransferMembers).items()) {
              // A member with another name fails both alternatives, so {"delay": 3} passes while
              // {"delay": 1001} and {"wait": 3} do not.
              ok = ok && ((hk == "delay" && hv.is_number_integer() && hv.get<int64_t>() >= 0 &&
                           hv.get<int64_t>() <= 1000) ||
                          (hk == "before_reply" && hv.is_boolean()));
            }
          }
        } else if (k == "hidden") {
          ok = ok && x.is_array() && x.size() <= 64 &&
               std::all_of(x.begin(), x.end(), [](const json& n) { return n.is_string(); });
        } else {
          ok = false;
        }
      }
      if (!ok) {
        return fail(line,
                    "'transfer' is an object of \"home\" (text), \"hidden\" (up to 64 texts), \"pace\" "
                    "(\"step\" or \"at once\"), \"direction\" (\"upload\" or \"download\") and \"paths\" "
                    "(per path {\"delay\": 0 to 1000 steps, \"before_reply\": boolean})");
      }
    }
    if (v.contains("displays")) {
      const json& d = v["displays"];
      bool ok = d.is_array() && !d.empty() && d.size() <= 16;
      for (const auto& e : d) {
        // The shape is tested before e[0] and e[1] are read, and a false ok skips the rest. [1920,
        // 1080] passes; [0, 1080] and [8193, 1080] fail.
        ok = ok && e.is_array() && e.size() == 2 && e[0].is_number_integer() && e[1].is_number_integer() &&
             e[0].get<int64_t>() > 0 && e[1].get<int64_t>() > 0 && e[0].get<int64_t>() <= 8192 &&
             e[1].get<int64_t>() <= 8192;
      }
      if (!ok) return fail(line, "'displays' is a list of 1 to 16 [width, height] pairs of 1 to 8192");
    }
    if (v.contains("codecs")) {
      const json& c = v["codecs"];
      bool ok = c.is_object() || c.is_string();
      if (c.is_object()) {
        for (const auto& [k, x] : c.items()) {
          ok = ok && (k == "vp8" || k == "av1" || k == "h264" || k == "h265") && x.is_boolean();
        }
      }
      if (!ok) {
        return fail(line,
                    "'codecs' is an object of the booleans \"vp8\", \"av1\", \"h264\", \"h265\", or a text");
      }
    }
    // A value that is not a text compares unequal to both names, so no separate type test is
    // needed.
    if (v.contains("terminal") && v["terminal"] != "pty" && v["terminal"] != "echo") {
      return fail(line, "'terminal' is \"pty\" or \"echo\"");
    }
    if (v.contains("multi_ui_session") && !v["multi_ui_session"].is_boolean()) {
      return fail(line, "'multi_ui_session' is a boolean");
    }
    if (v.contains("windows_sessions")) {
      const json& w = v["windows_sessions"];
      bool ok = w.is_array() && !w.empty() && w.size() <= 64;
      for (const auto& e : w) {
        ok = ok && e.is_object() && e.contains("sid") && e["sid"].is_string() && e.contains("name") &&
             e["name"].is_string();
      }
      if (!ok) return fail(line, "'windows_sessions' is a list of 1 to 64 {\"sid\", \"name\"} texts");
    }
    if (v.contains("script")) {
      if (auto e = check_entries(v["script"], true, "script"); !e.empty()) return fail(line, e);
    }
    if (v.contains("answers")) {
      if (!v["answers"].is_object()) return fail(line, "'answers' is an object of session operations");
      for (const auto& [op, entries] : v["answers"].items()) {
        if (!answerable(op))
          return fail(line, "'" + op + "' is not a session operation that answers with events");
        if (auto e = check_entries(entries, false, op); !e.empty()) return fail(line, e);
      }
    }
    for (const char* k : {"options", "ui_options"}) {
      if (auto e = check_texts(v, k); !e.empty()) return fail(line, e);
    }
    out.push_back([v](State& s) {
      // Starts from a default Peer, so members the record leaves out keep their defaults. A second
      // record for the same id therefore replaces the peer as a whole, while its options are
      // merged key by key into those already stored.
      Peer p;
      p.id = v["id"];
      p.password = v.value("password", "");
      p.code_2fa = v.value("2fa", "");
      p.insecure = v.value("insecure", false);
      if (v.contains("windows_sessions")) p.windows_sessions = v["windows_sessions"];
      if (v.contains("script")) p.script = v["script"];
      if (v.contains("answers")) {
        for (const auto& [op, entries] : v["answers"].items()) p.answers[op] = entries;
      }
      if (v.contains("options")) {
        for (const auto& [k, x] : v["options"].items()) s.options.peer[p.id][k] = x.get<std::string>();
      }
      if (v.contains("ui_options")) {
        for (const auto& [k, x] : v["ui_options"].items()) s.options.peer_ui[p.id][k] = x.get<std::string>();
      }
      if (v.contains("info")) p.info = v["info"];
      if (v.contains("transfer")) p.transfer = v["transfer"];
      if (v.contains("multi_ui_session")) p.multi_ui_session = v["multi_ui_session"].get<bool>();
      if (v.contains("terminal")) p.terminal_pty = v["terminal"] == "pty";
      if (v.contains("codecs")) {
        // A codec the scenario leaves out is not offered.
        if (v["codecs"].is_string()) {
          p.codecs = v["codecs"];
        } else {
          // Walks the names the peer has by default rather than those in the scenario: with
          // {"h264": true}, h264 is set to true and the other names in the table to false.
          for (auto& [k, x] : p.codecs.items()) x = v["codecs"].value(k, false);
        }
      }
      if (v.contains("displays")) {
        // Displays that are given take the place of the default ones instead of following them.
        p.displays.clear();
        for (const auto& e : v["displays"]) p.displays.emplace_back(e[0].get<int32_t>(), e[1].get<int32_t>());
      }
      json record = v.value("record", json::object());
      // Overrides an "id" inside 'record', so the lists and peer_records agree on who the entry
      // is.
      record["id"] = p.id;
      if (v.value("recent", false)) {
        // An older entry with this id goes first, so a repeated peer is listed once, at the end.
        std::erase_if(s.options.recent, [&](const json& old) { return old.value("id", "") == p.id; });
        s.options.recent.push_back(record);
        s.options.new_stored.push_back(p.id);
      }
      if (v.value("fav", false)) s.options.favs.push_back(p.id);
      if (v.value("lan", false)) s.options.lan.push_back(record);
      if (v.value("discover", false)) s.options.lan_found.push_back(record);
      s.options.peer_records[p.id] = record;
      // Has to stay last, since the lines above still read p. Reading p.id on this line is fine:
      // std::move is a mere cast, and the assignment moves the contents after the key has been
      // read.
      s.peers[p.id] = std::move(p);
    });
  } else if (kind == "http") {
    if (!text("url")) return fail(line, "an HTTP answer needs a 'url' text");
    if (v.contains("polls") && !(v["polls"].is_number_integer() && v["polls"] >= 0 && v["polls"] <= 1000)) {
      return fail(line, "'polls' is an integer from 0 to 1000");
    }
    // With json() as the other arm this is a copy whose life the reference extends. An absent
    // answer and an explicit null both arrive here as null.
    const json& ans = v.contains("answer") ? v["answer"] : json();
    if (!ans.is_null() &&
        !(ans.is_object() && ans.contains("status_code") && ans["status_code"].is_number_integer() &&
          ans.value("body", json("")).is_string())) {
      return fail(line, "'answer' is null or an object with an integer 'status_code' and a text 'body'");
    }
    out.push_back([v](State& s) {
      Account::Http h;
      h.polls_left = v.value("polls", 0);
      if (v.contains("answer") && !v["answer"].is_null()) {
        h.answer = v["answer"];
        // The two optional members are filled in, so {"status_code": 204} is stored with empty
        // headers and an empty body.
        if (!h.answer.contains("headers")) h.answer["headers"] = json::object();
        if (!h.answer.contains("body")) h.answer["body"] = "";
      }
      // A later record for the same URL replaces this one, its remaining polls included.
      s.account.http_canned[v["url"]] = h;
    });
  } else if (kind == "cm_client") {
    // The client record of the connection manager: its required keys and types.
    static const char* kBools[] = {
        "authorized", "is_file_transfer", "is_view_camera", "keyboard",    "clipboard",    "audio",
        "file",       "restart",          "recording",      "block_input", "disconnected", "from_switch"};
    static const char* kTexts[] = {"port_forward", "name", "peer_id"};
    if (!v.contains("id") || !v["id"].is_number_integer())
      return fail(line, "a client needs an integer 'id'");
    for (const char* k : kBools) {
      if (!v.contains(k) || !v[k].is_boolean())
        return fail(line, std::string("a client needs the boolean '") + k + "'");
    }
    for (const char* k : kTexts) {
      if (!v.contains(k) || !v[k].is_string())
        return fail(line, std::string("a client needs the text '") + k + "'");
    }
    if (v.contains("leave_after") &&
        !(v["leave_after"].is_number_integer() && v["leave_after"] >= 1 && v["leave_after"] <= 1000000)) {
      return fail(line, "'leave_after' is an integer from 1 to 1000000");
    }
    out.push_back([v](State& s) {
      // The captured v is const inside the closure, so the defaults go into a copy. A value the
      // record gives is kept.
      json c = v;
      for (const char* k : {"is_terminal", "privacy_mode", "in_voice_call", "incoming_voice_call"}) {
        if (!c.contains(k)) c[k] = false;
      }
      if (!c.contains("avatar")) c["avatar"] = "";
      s.cm_arriving.push_back(std::move(c));
    });
  } else {
    return fail(line, "unknown record '" + kind + "'");
  }
  return {};
}

}  // namespace

std::string load_scenario(std::string_view text) {
  std::vector<Apply> records;
  std::size_t line_no = 0;
  std::size_t start = 0;
  // Using <= lets an empty text make one pass, which finds a blank line and ends with success and
  // no records. Text that ends in a newline likewise gets a last, empty pass.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    ++line_no;
    start = end + 1;
    // Blank lines are skipped after being counted, so the numbers in errors match the file.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      if (end == text.size()) break;
      continue;
    }
    bool too_deep = false;
    json r = json::parse(
        line,
        [&](int depth, json::parse_event_t, json&) {
          // Once set, the flag stays set and the callback refuses whatever follows.
          too_deep = too_deep || depth > kMaxDepth;
          return !too_deep;
        },
        false);
    // Tested before the result, because a refusal by the callback drops values without making the
    // parse fail, so r alone would not tell the reason.
    if (too_deep) return fail(line_no, "nested deeper than 64");
    if (r.is_discarded()) return fail(line_no, "not JSON");
    if (auto e = read_record(r, line_no, records); !e.empty()) return e;
    if (end == text.size()) break;
  }
  State& s = state();
  // Taken after all parsing is done and held across every closure, so other holders of the mutex
  // see the whole scenario or none of it.
  std::lock_guard lock(s.m);
  for (auto& apply : records) apply(s);
  return {};
}

std::string load_scenario_file(const std::string& path) {
  // Binary mode keeps the bytes as they are; a carriage return before the newline counts as white
  // space both in the blank-line test and in JSON.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string t = text.str();
  // The limit is 64 * 1048576 = 67108864 bytes, and a text of exactly that size still passes.
  if (t.size() > (64u << 20)) return path + ": larger than 64 MiB";
  if (auto e = load_scenario(t); !e.empty()) return path + ": " + e;
  return {};
}

void apply_env_scenario() {
  uint64_t seed = 1;
  // Unset leaves the seed at 1. A text without leading digits gives 0, and "12ab" gives 12, as
  // strtoull stops at the first character it cannot read.
  if (const char* s = std::getenv("CORE_STANDIN_SEED")) seed = std::strtoull(s, nullptr, 10);
  {
    // The temporary password follows the seed: eight letters and digits.
    std::lock_guard lock(state().m);
    state().seed = seed;
    // Set before the scenario is read, so a "fact" record for the same key can replace it.
    state().options.facts["temporary_password"] = one_time_password(seed, 0, 8, false);
  }
  // An empty variable counts as unset. The lock above has been released by now, because
  // load_scenario takes the mutex itself.
  if (const char* path = std::getenv("CORE_STANDIN_SCENARIO"); path != nullptr && *path != '\0') {
    if (auto e = load_scenario_file(path); !e.empty()) std::fprintf(stderr, "core_standin: %s\n", e.c_str());
  }
}

namespace {
// Initialising this constant is what runs the steps at load; its value carries nothing. The state
// file comes first so that the scenario is laid over the restored state and wins where both set
// the same key.
const bool g_env_applied = [] {
  {
    // Held in a block of its own, because apply_env_scenario locks the same mutex.
    std::lock_guard lock(state().m);
    load_state_file(state());
  }
  apply_env_scenario();
  apply_env_pace();
  return true;
}();
}  // namespace

}  // namespace standin
