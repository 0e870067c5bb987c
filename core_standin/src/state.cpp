/*
 * Holds the one State of the process and the helpers that read, reset and derive values from it.
 * Of these, override_for takes the lock itself, while the frame lookups, the fact readers and
 * clear_simulation touch the state without locking and rely on the caller holding `State::m`. The
 * UUID conversions and one_time_password depend on their arguments alone. A fact is answered from
 * its scripted steps if next_fact is asked, then from the scenario's facts, then from the built-in
 * table.
 */
#include "state.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

// Declared outside the namespace so that it names the C library's variable.
extern char** environ;

namespace standin {

namespace {

void seed_env(TextMap& env) {
  // Clearing first drops whatever was set since the last seeding.
  env.clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    // Splits at the first "=", so "A=b=c" stores "b=c" under "A"; an entry without "=" is skipped.
    const auto eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
}

}  // namespace

State& state() {
  // The initializer runs once even if several threads make the first call together, so none sees
  // the state before its environment is seeded.
  static auto* s = [] {
    auto* st = new State;
    seed_env(st->env);
    return st;
  }();
  return *s;
}

// Call it without holding the lock, since the mutex is not recursive. True does not mean that `op`
// has an entry, and members without one keep their old values, so pass a fresh Override.
bool override_for(const OpInfo& op, Override& out) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (!s.has_overrides) return false;
  if (auto it = s.faults.find(std::string_view(op.name)); it != s.faults.end()) out.fault = it->second;
  if (auto it = s.replies.find(std::string_view(op.name)); it != s.replies.end()) out.reply = it->second;
  if (auto it = s.scripts.find(std::string_view(op.name)); it != s.scripts.end()) out.script = it->second;
  return true;
}

// Either key may be null, and a match on either is enough. The text is compared exactly, so
// upper-case digits do not match a lower-case frame text.
Frame* find_frame(const uint8_t* uuid_or_null, const char* text, int32_t display) {
  State& s = state();
  for (std::size_t i = 0; i < s.frame_count; ++i) {
    Frame& f = s.frames[i];
    if (f.display != display) continue;
    if (text != nullptr && std::strcmp(f.text, text) == 0) return &f;
    if (uuid_or_null != nullptr) {
      // Compare the 16 bytes against the frame's text form.
      static constexpr char kHex[] = "0123456789abcdef";
      char t[37];
      int pos = 0;
      for (int b = 0; b < 16; ++b) {
        // `pos` counts characters, hyphens included: four bytes fill 0 to 7, the hyphen goes to 8,
        // and the fifth byte starts at 9.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) t[pos++] = '-';
        t[pos++] = kHex[uuid_or_null[b] >> 4];
        t[pos++] = kHex[uuid_or_null[b] & 15];
      }
      t[36] = '\0';
      if (std::strcmp(f.text, t) == 0) return &f;
    }
  }
  return nullptr;
}

}  // namespace standin

namespace standin {

std::string uuid_text(const std::array<uint8_t, 16>& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  t.reserve(36);
  for (int b = 0; b < 16; ++b) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in all.
    if (b == 4 || b == 6 || b == 8 || b == 10) t += '-';
    t += kHex[id[b] >> 4];
    t += kHex[id[b] & 15];
  }
  return t;
}

// Accepts digits of either case. Bytes are stored as they are read, so after a false return `out`
// may be partly overwritten.
bool uuid_from_text(const char* text, std::array<uint8_t, 16>& out) {
  if (text == nullptr) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int pos = 0;
  for (int b = 0; b < 16; ++b) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
      if (text[pos++] != '-') return false;
    }
    const int hi = nibble(text[pos]);
    // Must come before the next character is read: a terminator fails here, so a short text is
    // never read past its end.
    if (hi < 0) return false;
    const int lo = nibble(text[pos + 1]);
    if (lo < 0) return false;
    out[b] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  // Refuses a text that goes on after the last digit.
  return text[pos] == '\0';
}

// The result points into the session's display list, so use it only while the lock is held and
// before the list changes.
const DisplayFrames* session_frame(const std::array<uint8_t, 16>& id, int32_t display) {
  auto it = state().sessions.find(id);
  if (it == state().sessions.end() || display < 0) return nullptr;
  const auto& ds = it->second.displays;
  if (static_cast<std::size_t>(display) >= ds.size() || ds[display].frame < 0) return nullptr;
  return &ds[display];
}

// Replies, scripts, faults, UI options, the frames set directly and the next texture key are left
// as they are.
void clear_simulation() {
  State& s = state();
  for (auto& [id, session] : s.sessions) {
    for (auto& d : session.displays) {
      // The buffers are raw pointers that clearing the map would not release, so they are freed
      // first; free accepts the null of a buffer not yet allocated.
      std::free(d.buffers[0]);
      std::free(d.buffers[1]);
    }
  }
  s.sessions.clear();
  s.kept_terminals.clear();  // ends their shells
  s.options = Options{};
  s.account = Account{};
  s.peers.clear();
  s.global_streams.clear();
  s.clock_ms = 0;
  s.handshake_violations = 0;
  s.input_log.clear();
  s.textures.clear();
  s.cm_clients.clear();
  s.cm_arriving.clear();
  s.cm_leaving.clear();
  s.password_renewals = 0;
  s.global_script = nlohmann::json::array();
  s.global_pos = 0;
  s.global_wait = 0;
  s.seed = 1;
  seed_env(s.env);
}

// The same arguments give the same password, so a test can compute the one it expects. The
// unsigned arithmetic wraps at 64 bits by design of the generator.
std::string one_time_password(uint64_t seed, uint64_t round, std::size_t length, bool numeric) {
  static constexpr char kChars[] = "abcdefghijkmnpqrstuvwxyz23456789";
  static constexpr char kDigits[] = "0123456789";
  // Each round starts from its own point of the seed's sequence.
  uint64_t x = (seed + round * 0x9E3779B97F4A7C15ULL) * 6364136223846793005ULL + 1442695040888963407ULL;
  std::string password;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the higher bits because the low bits of such a generator repeat after short periods.
    // The letter table has exactly 32 characters, leaving out l, o, 0 and 1.
    password += numeric ? kDigits[(x >> 33) % 10] : kChars[(x >> 33) % 32];
  }
  return password;
}

}  // namespace standin

namespace standin {

// An entry set by the scenario wins even when it is empty. An unknown key gives "", which is why a
// build flag that nobody set reads as false.
std::string fact(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> kBuiltIn = {
      {"status", R"({"status_num": 1, "video_conn_count": 0})"},
      {"version", "1.4.6"},
      {"build_date", "2026-12-01 00:00"},
      {"app_name", "Tessaly"},
      {"uri_prefix", "tessaly://"},
      {"my_id", "987654321"},
      {"fingerprint", "ab12 cd34 ef56 7890"},
      {"uuid", "c2f7d3e4-5a6b-4c7d-8e9f-0a1b2c3d4e5f"},
      {"update_url", ""},
      {"new_version", ""},
      {"api_server", "https://api.standin.invalid"},
      {"home_dir", "/home/standin"},
      {"displays", R"([{"x": 0, "y": 0, "w": 1920, "h": 1080}])"},
      {"main_display", R"({"w": 1920, "h": 1080})"},
      {"printers", "[]"},
      {"input_sources", R"([["Input source 1", "Input source 1"], ["Input source 2", "Input source 2"]])"},
      {"input_source", "Input source 1"},
      {"privacy_mode_impls", "[]"},
      {"install_options", R"({"STARTMENUSHORTCUTS": "1", "DESKTOPSHORTCUTS": "1", "PRINTER": "0"})"},
      {"install_path", "/Applications/Tessaly.app"},
      {"device_info", R"({"os": "macos", "type": "client", "name": "standin"})"},
      {"kb_layout", "ISO"},
      {"double_click_ms", "500"},
      {"onlines", ""},
      {"offlines", ""},
      {"temporary_password", "standin1"},
      {"max_encrypt_len", "128"},
      {"2fa_secret", "JBFHX9CSUMMI2IFV"},
      {"2fa_code", "123456"},
      {"trusted_devices",
       R"([{"hwid": [1, 2, 3], "time": 1765843200000, "id": "111222333", "name": "laptop", "platform": "Linux"}])"},
  };
  State& s = state();
  if (auto it = s.options.facts.find(key); it != s.options.facts.end()) return it->second;
  if (auto it = kBuiltIn.find(key); it != kBuiltIn.end()) return it->second;
  return {};
}

// With the values "a" and "b", successive calls return "a", "b", "b". Steps hide a fact set under
// the same key, while fact() itself ignores them.
std::string next_fact(std::string_view key) {
  State& s = state();
  auto it = s.options.fact_steps.find(key);
  if (it == s.options.fact_steps.end() || it->second.values.empty()) return fact(key);
  Options::FactSteps& steps = it->second;
  // Copied before the position moves on, which stops at the last value so that the index stays in
  // range.
  const std::string value = steps.values[steps.next];
  if (steps.next + 1 < steps.values.size()) ++steps.next;
  return value;
}

}  // namespace standin
