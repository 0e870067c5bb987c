// The option stores of the local device (server, local, user-default,
// built-in, fixed marks, per-peer and UI-side), the common key space with
// its download, printer and job-id answers, the stand-in's own environment
// table, language and theme hand-over, and the peer lists that the load
// operations post as global events.
//
// Global events go to the global event streams of this process, as windows
// opened them (start_global_event_stream); theme and language go to every
// window but the main one, which is the only sender.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "simulation.hpp"
#include "state.hpp"
#include "state_file.hpp"
#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

// substr clamps its count to the length of `s`, so a key shorter than the prefix compares unequal
// instead of throwing.
bool option_has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An absent key and a key stored as "" look the same to the caller. The answer is a copy, so it
// stays valid once the caller's lock on the state is gone.
std::string get(const std::map<std::string, std::string, std::less<>>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}

// "peers" travels as JSON text inside the event, not as an array, and is "" rather than "[]" for
// an empty list. "ids" joins the same records in order: IDs 11 and 22 give "11,22". A record
// without an "id" adds an empty part, so one between those two gives "11,,22".
json peers_event(const char* name, const std::vector<json>& peers) {
  std::string ids;
  for (const auto& p : peers) {
    if (!ids.empty()) ids += ",";
    ids += p.value("id", "");
  }
  return {{"name", name}, {"peers", peers.empty() ? std::string() : json(peers).dump()}, {"ids", ids}};
}

// Holds `state().m` from the name check to the return, so each read-and-change below is one step
// to other holders of that lock. For a name it does not know it answers false and leaves `result`
// as it was. Arguments are read by position with no count check, so the caller must pass as many
// as the operation uses.
bool options_answer_sync(const OpInfo& op, const CallArgs& a, WireSyncReturn& result) {
  const std::string_view name = op.name;
  State& s = state();
  std::lock_guard lock(s.m);
  if (name == "main_get_option_sync") {
    result = sync_value(get(s.options.server, a[0].text), true);
  } else if (name == "main_get_local_option") {
    result = sync_value(get(s.options.local, a[0].text), true);
  } else if (name == "main_get_user_default_option") {
    result = sync_value(get(s.options.user_default, a[0].text), true);
  } else if (name == "main_get_buildin_option") {
    result = sync_value(get(s.options.buildin, a[0].text), true);
  } else if (name == "main_is_option_fixed") {
    result = sync_value(s.options.fixed.count(a[0].text) > 0, true);
  } else if (name == "main_get_common_sync") {
    const std::string& key = a[0].text;
    if (key == "transfer-job-id") {
      // Incremented before use and under the lock, so two callers cannot draw the same number.
      result = sync_value(std::to_string(++s.options.job_id), true);
    } else if (option_has_prefix(key, "download-data-")) {
      // 14 is the length of "download-data-"; what follows it is the download's ID.
      const std::string id = key.substr(14);
      auto it = s.options.downloads.find(id);
      if (it == s.options.downloads.end()) {
        result = sync_value("error:Downloader not found", true);
      } else {
        // Asking is what moves a download: each call adds 256 KiB up to the total of 1 MiB. One
        // that starts at 0 reports 262144 on the first call and 1048576 on the fourth, and stays
        // there.
        it->second = std::min<int64_t>(it->second + 256 * 1024, 1024 * 1024);
        result = sync_value(
            json({{"total_size", 1024 * 1024}, {"downloaded_size", it->second}, {"error", nullptr}}).dump(),
            true);
      }
    } else {
      result = sync_value(get(s.options.common, key), true);
    }
  } else if (name == "main_get_env") {
    result = sync_value(get(s.env, a[0].text), true);
  } else if (name == "main_set_env") {
    s.env[a[0].text] = a[1].text;
    result = sync_value(nullptr, true);
  } else if (name == "main_get_peer_option_sync") {
    // operator[] adds an empty option map for a peer not seen before, so this read can grow the
    // store; the answer is then "".
    result = sync_value(get(s.options.peer[a[0].text], a[1].text), true);
  } else if (name == "main_get_peer_ui_option_sync") {
    result = sync_value(get(s.options.peer_ui[a[0].text], a[1].text), true);
  } else if (name == "main_set_peer_ui_option_sync") {
    s.options.peer_ui[a[0].text][a[1].text] = a[2].text;
    save_state_file(s);
    result = sync_value(nullptr, true);
  } else if (name == "main_get_peer_sync") {
    auto it = s.options.peer_records.find(a[0].text);
    result = sync_value(it == s.options.peer_records.end() ? std::string() : it->second.dump(), true);
  } else if (name == "translate") {
    auto it = s.options.translations.find(a[0].text);
    // A text without a translation comes back unchanged.
    result = sync_value(it == s.options.translations.end() ? a[0].text : it->second, true);
  } else if (name == "get_local_ui_option") {
    result = sync_value(get(s.ui_options, a[0].text), true);
  } else if (name == "get_next_texture_key") {
    result = sync_value(++s.next_texture_key, true);
  } else {
    return false;
  }
  return true;
}

// Runs one operation under `state().m` and posts its reply to `port` at the end. Events that a
// branch posts therefore go out before the reply. An unknown name answers false with nothing
// posted.
bool options_answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  State& s = state();
  std::lock_guard lock(s.m);
  if (name == "start_global_event_stream") {
    // The port becomes an event stream, so this returns before the reply below: the stream's first
    // item is an event, not a null answer.
    s.global_streams.push_back({port, a[0].text});
    return true;
  }
  // Stays null for operations that only change something; their caller still gets a reply.
  json answer = nullptr;
  if (name == "main_get_option") {
    answer = get(s.options.server, a[0].text);
  } else if (name == "main_set_option") {
    s.options.server[a[0].text] = a[1].text;
  } else if (name == "main_get_options") {
    answer = json(s.options.server).dump();
  } else if (name == "main_set_local_option") {
    s.options.local[a[0].text] = a[1].text;
  } else if (name == "main_set_user_default_option") {
    s.options.user_default[a[0].text] = a[1].text;
  } else if (name == "set_local_ui_option") {
    s.ui_options[a[0].text] = a[1].text;
  } else if (name == "main_get_common") {
    const std::string& key = a[0].text;
    // Only the check for an unknown download is shared with main_get_common_sync: this form reads
    // the common store and does not advance the download.
    if (option_has_prefix(key, "download-data-") && !s.options.downloads.count(key.substr(14))) {
      answer = "error:Downloader not found";
    } else {
      answer = get(s.options.common, key);
    }
  } else if (name == "main_set_common") {
    const std::string& key = a[0].text;
    const std::string& value = a[1].text;
    if (key == "download-new-version") {
      const std::string id = std::to_string(s.options.downloads.size() + 1);
      // The download starts at 0 bytes under the ID that the event carries; "download-data-" plus
      // that ID then reports its progress.
      s.options.downloads[id] = 0;
      post_global({{"name", "download-new-version"}, {"id", id}}, nullptr);
    } else if (key == "cancel-downloader" || key == "remove-downloader") {
      // Here the value is the download's ID. Once it is erased, asking for its data answers the
      // "Downloader not found" error.
      s.options.downloads.erase(value);
    } else if (key == "extract-update-dmg") {
      post_global({{"name", "extract-update-dmg"}, {"err", ""}}, nullptr);
    } else if (key == "install-printer") {
      // A scenario's fact "install_printer_error" makes the install fail
      // with that text.
      auto failure = s.options.facts.find("install_printer_error");
      // An empty fact counts as no error, so the install succeeds with an empty "msg".
      const bool failed = failure != s.options.facts.end() && !failure->second.empty();
      post_global({{"name", "install-printer-res"}, {"success", !failed}, {"msg", failed ? failure->second : ""}},
                  nullptr);
    } else {
      // Only keys that are not commands above are stored, for main_get_common to read back.
      s.options.common[key] = value;
    }
  } else if (name == "main_change_theme") {
    post_global({{"name", "theme"}, {"dark", a[0].text}}, "main");
  } else if (name == "main_change_language") {
    post_global({{"name", "language"}, {"lang", a[0].text}}, "main");
  } else if (name == "main_get_langs") {
    // The scenario's list (the fact "langs", the core's JSON text as is),
    // else four languages.
    const std::string langs = fact("langs");
    answer = !langs.empty() ? langs
                            : json::array({json::array({"en", "English"}), json::array({"de", "Deutsch"}),
                                           json::array({"fr", "Français"}), json::array({"tr", "Türkçe"})})
                                  .dump();
  } else if (name == "main_handle_wayland_screencast_restore_token") {
    // "get": the fact "wayland_restore_token" ("" none); "clear": the fact
    // "wayland_clear_error" when set (the token stays), else "" and the
    // token is gone.
    if (a[1].text == "get") {
      answer = fact("wayland_restore_token");
    } else if (a[1].text == "clear") {
      const std::string error = fact("wayland_clear_error");
      if (error.empty()) s.options.facts["wayland_restore_token"] = "";
      answer = error;
    } else {
      answer = "";
    }
  } else if (name == "main_get_peer_option") {
    answer = get(s.options.peer[a[0].text], a[1].text);
  } else if (name == "main_set_peer_option") {
    s.options.peer[a[0].text][a[1].text] = a[2].text;
  } else if (name == "main_set_peer_alias") {
    // The alias is an ordinary peer option, so main_get_peer_option with the key "alias" reads it.
    s.options.peer[a[0].text]["alias"] = a[1].text;
  } else if (name == "main_load_recent_peers") {
    // The list goes out in the event; the call's own reply is null.
    post_global(peers_event("load_recent_peers", s.options.recent), nullptr);
  } else if (name == "main_load_fav_peers") {
    std::vector<json> favs;
    // The outer loop gives the event the order of the favourites, and an ID without a recent
    // record is left out: favourites 2, 9, 1 with recent peers 1, 2, 3 give 2, 1.
    for (const auto& id : s.options.favs) {
      for (const auto& p : s.options.recent) {
        if (p.value("id", "") == id) favs.push_back(p);
      }
    }
    post_global(peers_event("load_fav_peers", favs), nullptr);
  } else if (name == "main_load_lan_peers") {
    post_global(peers_event("load_lan_peers", s.options.lan), nullptr);
  } else if (name == "main_discover") {
    // Found peers move to the LAN list, and clearing the source keeps a second discovery from
    // adding them again. No event is posted here; main_load_lan_peers sends the list.
    for (const auto& p : s.options.lan_found) s.options.lan.push_back(p);
    s.options.lan_found.clear();
  } else if (name == "main_remove_peer") {
    // Drops the recent record only; the peer's options and its place among the favourites stay.
    std::erase_if(s.options.recent, [&](const json& p) { return p.value("id", "") == a[0].text; });
  } else if (name == "main_remove_discovered") {
    std::erase_if(s.options.lan, [&](const json& p) { return p.value("id", "") == a[0].text; });
  } else if (name == "main_get_fav") {
    answer = s.options.favs;
  } else if (name == "main_store_fav") {
    s.options.favs = a[0].texts;
  } else if (name == "main_peer_exists") {
    bool found = false;
    // Looks at recent peers only, so a peer known just from the LAN list does not count.
    for (const auto& p : s.options.recent) found = found || p.value("id", "") == a[0].text;
    answer = found;
  } else if (name == "main_get_new_stored_peers") {
    // The IDs stored since the last call, once each.
    answer = s.options.new_stored.empty() ? std::string() : json(s.options.new_stored).dump();
    s.options.new_stored.clear();
  } else if (name == "main_load_recent_peers_for_ab") {
    // The recent records whose IDs the filter lists; an empty filter: all.
    const json filter = json::parse(a[0].text, nullptr, false);
    json out = json::array();
    for (const auto& p : s.options.recent) {
      // With exceptions off, text that is not JSON parses to a discarded value. That is no array,
      // so no record is wanted, whereas "[]" wants them all.
      bool wanted = filter.is_array() && filter.empty();
      if (filter.is_array()) {
        for (const auto& id : filter) wanted = wanted || (id.is_string() && id == p.value("id", ""));
      }
      if (wanted) out.push_back(p);
    }
    answer = out.empty() ? std::string() : out.dump();
  } else if (name == "main_save_ab") {
    s.options.ab_cache = a[0].text;
  } else if (name == "main_load_ab") {
    answer = s.options.ab_cache;
  } else if (name == "main_clear_ab") {
    s.options.ab_cache.clear();
  } else if (name == "main_save_group") {
    s.options.group_cache = a[0].text;
  } else if (name == "main_load_group") {
    answer = s.options.group_cache;
  } else if (name == "main_clear_group") {
    s.options.group_cache.clear();
  } else if (name == "main_handle_relay_id") {
    auto it = s.options.relay_ids.find(a[0].text);
    // An ID without a mapping is answered as it came.
    answer = it == s.options.relay_ids.end() ? a[0].text : it->second;
  } else {
    return false;
  }
  // The operations whose change is written to the state file, before their reply is posted. A new
  // setter that must reach the file has to be listed here; others, such as main_store_fav, change
  // only the state in memory.
  static constexpr std::string_view kStored[] = {
      "main_set_option",     "main_set_local_option", "main_set_user_default_option",
      "set_local_ui_option", "main_set_peer_option",  "main_set_peer_alias"};
  for (auto stored : kStored) {
    if (stored == name) save_state_file(s);
  }
  post_value(port, json::array({0, answer}));
  return true;
}

}  // namespace

// Sends the event, serialized once, to each global stream except those whose app type equals
// `except_app_type`; null leaves none out. It walks the stream list without locking, so the caller
// must hold `state().m`, as options_answer_async does.
void post_global(const json& event, const char* except_app_type) {
  const std::string text = event.dump();
  for (const auto& g : state().global_streams) {
    if (except_app_type != nullptr && g.app_type == except_app_type) continue;
    post_value(g.port, json::array({0, text}));
  }
}

// Posts script entries from the saved position until a "wait" entry or the end of the script.
// Answers the count of entries posted, not of deliveries: one event to three streams counts once,
// and so does one with no stream open.
std::size_t step_global_script() {
  State& s = state();
  std::lock_guard lock(s.m);
  // Counts a wait down by one per step, and the step that reaches 0 goes on posting. After
  // {"wait": 2} the next step posts nothing and the one after it resumes; waits of 0 and 1 both
  // resume on the next step.
  if (s.global_wait > 0 && --s.global_wait > 0) return 0;
  std::size_t n = 0;
  while (s.global_pos < s.global_script.size()) {
    // The position moves on before the entry is looked at, so the break on a wait does not read
    // the same entry again.
    const json& e = s.global_script[s.global_pos++];
    if (e.contains("wait")) {
      s.global_wait = e["wait"].get<int64_t>();
      break;
    }
    // An "event" is serialized here, while a "text" goes out exactly as written, so a script can
    // also send strings that are not JSON. An entry with neither "wait" nor "event" must hold a
    // string "text".
    const std::string text = e.contains("event") ? e["event"].dump() : e["text"].get<std::string>();
    // Scripted events go to the main window's streams too; there is no exception by app type.
    for (const auto& g : s.global_streams) post_value(g.port, json::array({0, text}));
    ++n;
  }
  return n;
}

// Both handlers are local to this source file, so this object is the way other code reaches them:
// the sync one first, then the async one.
const Subsystem kOptionsSubsystem{options_answer_sync, options_answer_async};

}  // namespace standin
