#include "state_file.hpp"

#include <toml++/toml.h>

#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state.hpp"

namespace standin {
namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;
constexpr int kMaxDots = 8;
constexpr int kMaxBrackets = 8;

// Set when the file on disk did not read: it is then left untouched until a
// reload reads it again.
bool g_file_broken = false;

std::size_t skip_string(std::string_view s, std::size_t i) {
  const char q = s[i];
  const bool multi = s.substr(i, 3) == std::string(3, q);
  i += multi ? 3 : 1;
  while (i < s.size()) {
    if (q == '"' && s[i] == '\\') {
      i += 2;
      continue;
    }
    if (multi ? s.substr(i, 3) == std::string(3, q) : s[i] == q) return i + (multi ? 3 : 1);
    if (!multi && s[i] == '\n') return i;
    ++i;
  }
  return i;
}

// toml++ recurses on dotted keys and nested brackets: a key or header of more
// than 8 dots, or brackets nested more than 8 deep, is refused unparsed.
bool nesting_within_limits(std::string_view s) {
  int dots = 0;
  int depth = 0;
  bool in_key = true;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = skip_string(s, i);
      continue;
    }
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      dots = 0;
      if (depth == 0) in_key = true;
    } else if (c == '=') {
      in_key = false;
      dots = 0;
    } else if (c == '.' && in_key) {
      if (++dots > kMaxDots) return false;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxBrackets) return false;
      if (c == '{') in_key = true;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',') {
      dots = 0;
      in_key = true;
    }
    ++i;
  }
  return true;
}

std::string toml_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void write_table(std::string& out, const std::string& header, const TextMap& m) {
  out += "[" + header + "]\n";
  for (const auto& [k, v] : m) {
    if (!zyk_common::is_valid_utf8(k) || !zyk_common::is_valid_utf8(v)) continue;
    out += toml_quoted(k) + " = " + toml_quoted(v) + "\n";
  }
  out += "\n";
}

bool read_table(const toml::table& root, const char* name, TextMap& out) {
  const toml::node* n = root.get(name);
  if (n == nullptr) return true;
  const toml::table* t = n->as_table();
  if (t == nullptr) return false;
  for (const auto& [k, v] : *t) {
    const auto* s = v.as_string();
    if (s == nullptr) return false;
    out[std::string(k.str())] = s->get();
  }
  return true;
}

// Tables of text tables by peer ID ("peer", "peer_ui").
bool read_peer_tables(const toml::table& root, const char* name,
                      std::map<std::string, TextMap, std::less<>>& out) {
  const toml::node* n = root.get(name);
  if (n == nullptr) return true;
  const toml::table* t = n->as_table();
  if (t == nullptr) return false;
  for (const auto& [id, node] : *t) {
    const toml::table* one = node.as_table();
    if (one == nullptr) return false;
    TextMap& m = out[std::string(id.str())];
    for (const auto& [k, v] : *one) {
      const auto* str = v.as_string();
      if (str == nullptr) return false;
      m[std::string(k.str())] = str->get();
    }
  }
  return true;
}

}  // namespace

std::string state_file_path() {
  const char* home = std::getenv("CORE_STANDIN_HOME");
  std::string base = home != nullptr && *home != '\0'
                         ? std::string(home)
                         : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.core_standin";
  return base + "/core_standin.toml";
}

std::string state_file_text(const State& s) {
  // The permanent password is never stored (only whether one is set); the
  // PIN and the access token are, because the operations return them.
  std::string out = "# The stand-in core's stores. Written by the stand-in; edit while it is stopped.\n\n";
  write_table(out, "server", s.options.server);
  write_table(out, "local", s.options.local);
  write_table(out, "user_default", s.options.user_default);
  write_table(out, "ui", s.ui_options);
  write_table(
      out, "account",
      {{"pin", s.account.pin}, {"permanent_password_set", s.account.permanent_set ? "true" : "false"}});
  for (const auto& [peer, m] : s.options.peer) {
    if (zyk_common::is_valid_utf8(peer)) write_table(out, "peer." + toml_quoted(peer), m);
  }
  for (const auto& [peer, m] : s.options.peer_ui) {
    if (zyk_common::is_valid_utf8(peer)) write_table(out, "peer_ui." + toml_quoted(peer), m);
  }
  return out;
}

namespace {

constexpr auto kStateWriteInterval = std::chrono::milliseconds(100);

// Replaces the file through a temporary file in its folder and a rename,
// without fsync: the stand-in is a simulation, and a crash may lose the
// last changes but never leaves a half-written file in place.
void write_state_text(const std::string& path, const std::string& text) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "core_standin: cannot write %s: %s\n", path.c_str(), why.c_str());
  };
  if (auto e = zyk_common::create_parent_folder(path)) return fail(e->text);
  std::string temporary = path + ".XXXXXX";
  zyk_common::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(std::strerror(errno));
  auto drop = [&](int error) {
    unlink(temporary.c_str());
    fail(std::strerror(error));
  };
  if (fchmod(fd.get(), 0600) != 0) return drop(errno);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return drop(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (rename(temporary.c_str(), path.c_str()) != 0) drop(errno);
}

// Coalesces the writes of the state file: a change hands its text over, and
// a thread of its own writes the latest text at most once per 100 ms. What
// is pending is written before the stand-in reads its file again and when
// the process ends. Lock order: state().m, then io, then m; the thread never
// takes state().m.
class StateFileWriter {
 public:
  ~StateFileWriter() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    flush();
  }

  void submit(std::string path, std::string text) {
    bool wake = false;
    {
      std::lock_guard lock(m_);
      // A write already pending is due anyway: the thread needs no wake-up.
      wake = !pending_.has_value();
      pending_ = Pending{std::move(path), std::move(text)};
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    if (wake) cv_.notify_all();
  }

  void flush() {
    std::lock_guard io(io_);
    std::optional<Pending> p;
    {
      std::lock_guard lock(m_);
      p.swap(pending_);
    }
    if (p) write_now(*p);
  }

 private:
  struct Pending {
    std::string path;
    std::string text;
  };

  void run() {
    std::unique_lock lock(m_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || pending_.has_value(); });
      if (stop_) return;
      const auto due = last_ + kStateWriteInterval;
      if (std::chrono::steady_clock::now() < due) {
        cv_.wait_until(lock, due, [&] { return stop_; });
        if (stop_) return;
      }
      lock.unlock();
      flush();
      lock.lock();
    }
  }

  // The caller holds io_.
  void write_now(const Pending& p) {
    write_state_text(p.path, p.text);
    std::lock_guard lock(m_);
    last_ = std::chrono::steady_clock::now();
  }

  std::mutex io_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Pending> pending_;
  std::chrono::steady_clock::time_point last_{};
  bool stop_ = false;
  std::thread thread_;
};

StateFileWriter& state_file_writer() {
  static StateFileWriter writer;
  return writer;
}

}  // namespace

void save_state_file(const State& s) {
  if (g_file_broken) return;
  state_file_writer().submit(state_file_path(), state_file_text(s));
}

void flush_state_file() { state_file_writer().flush(); }

std::string load_state_file(State& s) {
  flush_state_file();  // the file holds every change made so far
  const std::string path = state_file_path();
  auto text = zyk_common::read_file_bounded(path, kMaxFileBytes);
  if (!text.ok()) {
    g_file_broken = false;  // none yet, or unreadable: written afresh on the next change
    return {};
  }
  auto refuse = [&](const std::string& why) {
    g_file_broken = true;
    const std::string line = "core_standin: " + path + " is not used: " + why;
    std::fprintf(stderr, "%s\n", line.c_str());
    return line;
  };
  const std::string& t = text.value();
  if (!zyk_common::is_valid_utf8(t)) return refuse("not UTF-8");
  if (!nesting_within_limits(t)) return refuse("keys or tables nested too deep");
  toml::table root;
  try {
    root = toml::parse(t);
  } catch (const std::exception& e) {
    return refuse(std::string("not TOML: ") + e.what());
  }
  Options fresh;
  TextMap ui;
  TextMap account;
  bool ok = read_table(root, "server", fresh.server) && read_table(root, "local", fresh.local) &&
            read_table(root, "user_default", fresh.user_default) && read_table(root, "ui", ui) &&
            read_table(root, "account", account) && read_peer_tables(root, "peer", fresh.peer) &&
            read_peer_tables(root, "peer_ui", fresh.peer_ui);
  if (!ok) return refuse("a value is not a text");
  g_file_broken = false;
  s.options.server = std::move(fresh.server);
  s.options.local = std::move(fresh.local);
  s.options.user_default = std::move(fresh.user_default);
  s.options.peer = std::move(fresh.peer);
  s.options.peer_ui = std::move(fresh.peer_ui);
  s.ui_options = std::move(ui);
  s.account.pin = account["pin"];
  s.account.permanent_set = account["permanent_password_set"] == "true";
  s.options.common["permanent-password-set"] = s.account.permanent_set ? "true" : "false";
  s.options.common["local-permanent-password-set"] = s.options.common["permanent-password-set"];
  return {};
}

}  // namespace standin
