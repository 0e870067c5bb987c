/*
 * Keeps a fixed table of named text settings, each with a built-in fallback, and lets one JSON
 * file replace them at program start. parse() turns text into a list of known members and refuses
 * it whole when one has a wrong form; read_file_members() puts the file rules in front of that,
 * and load() copies an accepted list over the fallbacks. All of this works on one process-wide
 * State. load() must come first and runs at most once: get() and freeze() set g_frozen, after
 * which load() aborts. A refused file leaves the fallbacks in force, and load_outcome() tells what
 * happened.
 */
#include <zyk_common/build_settings.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include <platform/services.hpp>
#include <zyk_common/base64.hpp>
#include <result/check.hpp>
#include <zyk_common/posix_file.hpp>

namespace zyk_common::build_settings {

namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

// One setting: its JSON member name and the value in force while no accepted file gives another.
// The fallbacks go through check_forms too, so one that broke its own rule would make parse()
// refuse every file that leaves that member out.
struct Member {
  std::string_view name;
  std::string_view fallback;
};

// Later features add their members here.
constexpr std::array<Member, 19> kMembers{{
    {"preset-password", ""},
    {"preset-salt", ""},
    {"fingerprint-key", ""},
    {"rendezvous-host", "rendezvous.invalid"},
    {"kdf-label", "TESSALY1"},
    // Base64 of 32 zero bytes: a key no server signs with, so a build that
    // does not set it fails every signed key exchange (option "key" wins).
    {"rendezvous-key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
    {"kx-params-prefix", "TESSALY-KX1"},
    {"grant-label", "TESSALY-GRNT"},
    {"grant-verifier-label", "TESSALY-GRANT-VERIFY1"},
    {"api-server-url", "https://api.invalid"},
    {"version-host", "version.invalid"},
    {"public-server-domain", "tessaly.invalid"},
    {"ipv6-route-target", "2001:db8::1"},
    {"stun-host-1", "stun1.invalid"},
    {"stun-host-2", "stun2.invalid"},
    {"stun-host-3", "stun3.invalid"},
    {"stun-host-4", "stun4.invalid"},
    // Empty: the root update refuses every image (nothing can be verified).
    {"release-public-key", ""},
    // Empty: the root update's download allowlist refuses every address.
    {"update-download-host", ""},
}};

// The values in force, parallel to kMembers: values[i] belongs to kMembers[i]. The constructor
// fills in the fallbacks, so get() has an answer even when load() was not called.
struct State {
  std::array<std::string, kMembers.size()> values;
  LoadOutcome outcome;
  // Set at the start of load(), so a refused file or an empty path uses up the single attempt as
  // well.
  bool loaded = false;
  State() {
    for (size_t i = 0; i < kMembers.size(); ++i) values[i] = std::string(kMembers[i].fallback);
  }
};

// The values have no lock. This flag stands in for one: once it is set, a later load() aborts
// instead of replacing strings that get() has already handed out as views.
std::atomic<bool> g_frozen{false};

// Allocated once and not freed, so views returned by get() stay valid while the process exits.
State& state() {
  static State* s = new State();
  return *s;
}

// Gives the position in kMembers, or -1 for an unknown name. The comparison is exact, upper and
// lower case included.
int member_index(std::string_view name) {
  for (size_t i = 0; i < kMembers.size(); ++i) {
    if (kMembers[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool is_hex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// "00" followed by Base64 of exactly 32 bytes: the salted digest form.
bool is_digest_storage(std::string_view s) {
  // At least one character must follow "00". The padded Base64 of 32 bytes is 44 characters, so a
  // usual digest storage is 46 characters long.
  if (s.size() < 3 || s.substr(0, 2) != "00") return false;
  auto bytes = base64_decode(s.substr(2));
  return bytes && bytes->size() == 32;
}

// The name must be in kMembers: the -1 of an unknown name would be cast to a huge index.
const std::string& value_of(const std::array<std::string, kMembers.size()>& v, std::string_view name) {
  return v[static_cast<size_t>(member_index(name))];
}

// A host name (or address) as the settings name servers: letters, digits,
// '-', '.', ':' (an IPv6 address or a port), not empty, at most 253 bytes.
bool is_host_text(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':';
  });
}

// The download host of the root update: empty (none), or dot-separated
// labels of lower-case letters, digits and '-' (no port, no address form
// with ':', no empty label), at most 253 bytes.
bool is_plain_host_name(std::string_view s) {
  if (s.empty()) return true;
  if (s.size() > 253) return false;
  size_t label = 0;
  // The loop runs one step past the text, so the end closes the last label just as a dot closes
  // the earlier ones.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      // A zero length catches a leading, doubled or trailing dot. For "a..b" the dot at 1 closes
      // "a", and the dot at 2 finds label 0. The test also guards the next line, which reads s[i -
      // 1].
      if (label == 0 || label > 63) return false;
      // s[i - 1] is the label's last character and s[i - label] its first. For "ab-.c" the dot is
      // at i = 3 with label 3, so s[2] is '-' and the name is refused.
      if (s[i - 1] == '-' || s[i - label] == '-') return false;
      label = 0;
      continue;
    }
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    ++label;
  }
  return true;
}

bool is_lower(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Checks the forms of the known members once all are known.
Result<void> check_forms(const std::array<std::string, kMembers.size()>& v) {
  // The array holds the file's values laid over the fallbacks, so rules that join two members see
  // what would really be in force. The first broken rule ends the check. The messages name the
  // member but leave its value out, because load() puts them into the status text.
  const std::string& password = v[static_cast<size_t>(member_index("preset-password"))];
  const std::string& salt = v[static_cast<size_t>(member_index("preset-salt"))];
  const std::string& fingerprint = v[static_cast<size_t>(member_index("fingerprint-key"))];
  if (!fingerprint.empty() && !is_hex32(fingerprint)) {
    return make_error(ErrorKind::InvalidData, "\"fingerprint-key\" is not 32 hex digits");
  }
  const std::string& label = v[static_cast<size_t>(member_index("kdf-label"))];
  // Printable ASCII is 0x20 (the space) to 0x7E; the label is compared
  // byte for byte with the servers', so a space is as good as any.
  auto printable = [](char c) {
    // Plain char may be signed; the cast makes bytes from 0x80 up compare as large numbers on
    // every platform.
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  };
  if (label.size() != 8 || !std::all_of(label.begin(), label.end(), printable)) {
    return make_error(ErrorKind::InvalidData, "\"kdf-label\" is not 8 printable ASCII characters");
  }
  auto key = base64_decode(value_of(v, "rendezvous-key"));
  // Both sizes are needed: 31, 32 and 33 bytes all encode to 44 padded characters, so only the
  // decoded size tells them apart, while the text length refuses unpadded forms.
  if (value_of(v, "rendezvous-key").size() != 44 || !key || key->size() != 32) {
    return make_error(ErrorKind::InvalidData, "\"rendezvous-key\" is not Base64 of 32 bytes");
  }
  // Labels whose byte length is part of their form; a new text of another length is refused rather
  // than cut or padded.
  struct Fixed {
    std::string_view name;
    size_t size;
  };
  for (Fixed f :
       {Fixed{"kx-params-prefix", 11}, Fixed{"grant-label", 12}, Fixed{"grant-verifier-label", 21}}) {
    const std::string& text = value_of(v, f.name);
    if (text.size() != f.size || !std::all_of(text.begin(), text.end(), printable)) {
      return make_error(ErrorKind::InvalidData, "\"" + std::string(f.name) + "\" is not " +
                                                    std::to_string(f.size) + " printable ASCII characters");
    }
  }
  const std::string& api = value_of(v, "api-server-url");
  if (!(api.starts_with("https://") || api.starts_with("http://")) ||
      !is_host_text(api.substr(api.find("//") + 2))) {
    return make_error(ErrorKind::InvalidData, "\"api-server-url\" is not an http(s) URL of a host");
  }
  for (std::string_view name :
       {"version-host", "public-server-domain", "stun-host-1", "stun-host-2", "stun-host-3", "stun-host-4"}) {
    const std::string& host = value_of(v, name);
    if (!is_host_text(host)) {
      return make_error(ErrorKind::InvalidData, "\"" + std::string(name) + "\" is not a host name");
    }
  }
  if (!is_lower(value_of(v, "public-server-domain"))) {
    return make_error(ErrorKind::InvalidData, "\"public-server-domain\" is not lower-case");
  }
  const std::string& release_key = value_of(v, "release-public-key");
  // Empty means that no key is set and passes; any other text must have the same form as
  // "rendezvous-key".
  if (!release_key.empty()) {
    auto bytes = base64_decode(release_key);
    if (release_key.size() != 44 || !bytes || bytes->size() != 32) {
      return make_error(ErrorKind::InvalidData, "\"release-public-key\" is not Base64 of 32 bytes");
    }
  }
  if (!is_plain_host_name(value_of(v, "update-download-host"))) {
    return make_error(ErrorKind::InvalidData, "\"update-download-host\" is not a plain lower-case host name");
  }
  in6_addr route{};
  if (::inet_pton(AF_INET6, value_of(v, "ipv6-route-target").c_str(), &route) != 1) {
    return make_error(ErrorKind::InvalidData, "\"ipv6-route-target\" is not an IPv6 address");
  }
  // The salt decides how the password is read: alone, a preset password may be any text, but next
  // to a salt it has to be a digest storage.
  if (!salt.empty() && !password.empty() && !is_digest_storage(password)) {
    return make_error(ErrorKind::InvalidData,
                      "\"preset-password\" is not the salted digest form while \"preset-salt\" is set");
  }
  return {};
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// With as_root the rules are stricter: no link as the last path component, owner root, and no
// access for group or others. They are checked on the open descriptor, so the file examined is the
// one read, even if the path is replaced meanwhile.
Result<std::string> read_file(const std::string& path, bool as_root) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the
  // regular-file test below then refuses it.
  auto fd = open_for_reading(path, O_CLOEXEC | O_NONBLOCK | (as_root ? O_NOFOLLOW : 0));
  if (!fd.ok()) {
    int err = fd.error().os_errno;
    return zyk::os_error(err, std::string("cannot be opened: ") + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    int err = errno;
    return zyk::os_error(err, std::string("cannot be examined: ") + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) return make_error(ErrorKind::InvalidData, "is not a regular file");
  if (as_root) {
    if (st.st_uid != 0) return make_error(ErrorKind::InvalidData, "is not owned by root");
    // For mode 0640 the mask leaves 040 and the file is refused; 0600 leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
      return make_error(ErrorKind::InvalidData, "has group or other permission bits");
    }
  }
  auto text = read_bounded(fd->get(), kMaxFileSize);
  if (!text.ok()) {
    // An error that does not come from the system is taken to mean that the size limit was passed.
    if (text.error().kind != ErrorKind::Os) {
      return make_error(ErrorKind::InvalidData, "is larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    int err = text.error().os_errno;
    return zyk::os_error(err, std::string("cannot be read: ") + std::strerror(err));
  }
  return text;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> parse(std::string_view text) {
  // With exceptions off, broken text comes back as a discarded value, which the next line turns
  // into an error.
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return make_error(ErrorKind::InvalidData, "not valid JSON");
  if (!json.is_object()) return make_error(ErrorKind::InvalidData, "not a JSON object");
  std::vector<std::pair<std::string, std::string>> members;
  // Two results are built side by side: `values`, complete with fallbacks, serves only the form
  // check, while `members` holds just what the text set and is what the caller gets.
  std::array<std::string, kMembers.size()> values;
  for (size_t i = 0; i < kMembers.size(); ++i) values[i] = std::string(kMembers[i].fallback);
  for (const auto& [name, value] : json.items()) {
    int index = member_index(name);
    // An unknown name or a value that is not a string is passed over without an error, so
    // {"preset-salt": 7} leaves the fallback in place.
    if (index < 0 || !value.is_string()) continue;
    values[static_cast<size_t>(index)] = value.get<std::string>();
    members.emplace_back(name, value.get<std::string>());
  }
  auto forms = check_forms(values);
  if (!forms.ok()) return forms.error();
  return members;
}

// Touches no process-wide state, so unlike load() it can be called repeatedly.
Result<std::vector<std::pair<std::string, std::string>>> read_file_members(const std::string& path,
                                                                           bool as_root) {
  auto text = read_file(path, as_root);
  if (!text.ok()) return text.error();
  return parse(*text);
}

// Aborts when the settings are frozen or load() has already run. A file that cannot be used does
// not abort: the outcome says Refused and the fallbacks stay.
const LoadOutcome& load(const std::string& path) {
  ZYK_CHECK(!g_frozen.load(std::memory_order_acquire),
            "build settings are loaded only before they are first read or frozen");
  State& s = state();
  ZYK_CHECK(!s.loaded, "build settings are loaded once");
  s.loaded = true;
  if (path.empty()) {
    s.outcome = LoadOutcome{};
    return s.outcome;
  }
  bool as_root = platform::services().user_accounts->effective_uid() == 0;
  auto refuse = [&](const std::string& why) -> const LoadOutcome& {
    s.outcome = LoadOutcome{LoadState::Refused,
                            "Build settings: refused " + quoted(path) + ": " + why + "; defaults kept"};
    return s.outcome;
  };
  auto members = read_file_members(path, as_root);
  if (!members.ok()) return refuse(members.error().text);
  // Reached only after the whole file was accepted, so a bad member cannot leave half of the file
  // in force. parse() kept known names only, so the index is not -1.
  for (auto& [name, value] : *members) {
    s.values[static_cast<size_t>(member_index(name))] = std::move(value);
  }
  s.outcome = LoadOutcome{LoadState::Read, "Build settings: read from " + quoted(path)};
  return s.outcome;
}

const LoadOutcome& load_outcome() { return state().outcome; }

// The first call freezes the settings. An unknown name aborts. The view points into State and
// needs no copy.
std::string_view get(std::string_view member) {
  // Reading first spares the shared write on all later calls; two threads storing true together do
  // no harm.
  if (!g_frozen.load(std::memory_order_acquire)) g_frozen.store(true, std::memory_order_release);
  int index = member_index(member);
  ZYK_CHECK(index >= 0, "unknown build settings member");
  return state().values[static_cast<size_t>(index)];
}

void freeze() { g_frozen.store(true, std::memory_order_release); }

// The hosts are settings while the ports are fixed here: with the fallbacks the first entry is
// "stun:stun1.invalid:3478". Calling this freezes the settings, since it goes through get().
std::array<std::string, 4> default_stun_urls() {
  return {
      "stun:" + std::string(get("stun-host-1")) + ":3478",
      "stun:" + std::string(get("stun-host-2")) + ":19302",
      "stun:" + std::string(get("stun-host-3")) + ":3478",
      "stun:" + std::string(get("stun-host-4")) + ":443",
  };
}

}  // namespace zyk_common::build_settings
