/*
 * Forms the paths of the config files, the log folder and the IPC endpoints from the home folder,
 * the app and org names and a temporary root. The names and the root sit in one process-wide
 * record and can be replaced until they are first read; from then on they are fixed. Config paths
 * grow from home_dir through config_dir and config_path to config_file_path, and an unknown home
 * travels along that chain as an empty string.
 */
#include <zyk_common/config/paths.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <platform/services.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::config {

namespace {

// The mutex orders a replacement against the first use; the two flags freeze the names and the
// temporary root independently.
struct Names {
  std::mutex mutex;
  std::atomic<bool> used{false};
  std::string app = "Tessaly";
  std::string org = "com.vedrane";
  std::atomic<bool> tmp_used{false};
  std::string tmp = "/tmp";
};

Names& names() {
  // Left allocated on purpose, so references handed out stay valid while other statics are
  // destroyed at exit.
  static Names* n = new Names();
  return *n;
}

// After the first use the names never change, so they are read without a
// lock; the seam may only replace them before that.
const Names& used_names() {
  Names& n = names();
  if (!n.used.load(std::memory_order_acquire)) {
    // Taking the lock lets a replacement in progress finish before the names are marked as used.
    std::lock_guard lock(n.mutex);
    n.used.store(true, std::memory_order_release);
  }
  return n;
}

std::string bundle_part(std::string part) {
  for (char& c : part) {
    if (c == ' ') c = '-';
  }
  return part;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a `to` that contains `from` is not replaced again.
    // `from` must not be empty, or the loop would not end.
    pos += to.size();
  }
}

}  // namespace

const std::string& app_name() { return used_names().app; }

const std::string& tmp_root() {
  Names& n = names();
  if (!n.tmp_used.load(std::memory_order_acquire)) {
    std::lock_guard lock(n.mutex);
    n.tmp_used.store(true, std::memory_order_release);
  }
  return n.tmp;
}

bool set_tmp_root_before_first_use(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root.front() != '/') return false;
  Names& n = names();
  std::lock_guard lock(n.mutex);
  if (n.tmp_used.load(std::memory_order_acquire)) return false;
  n.tmp = std::move(root);
  return true;
}

const std::string& org_name() { return used_names().org; }

std::optional<std::string> home_dir() {
  const char* env = std::getenv("HOME");
  // An empty HOME counts as unset and leads to the user database.
  if (env != nullptr && *env != '\0') return std::string(env);
  auto home = platform::services().user_accounts->real_user_home();
  if (!home.ok()) return std::nullopt;
  return std::move(home).value();
}

std::string config_dir() {
  auto home = home_dir();
  if (!home) return {};
  std::string bundle;
  for (const std::string* part : {&org_name(), &app_name()}) {
    // Skipping an empty part avoids a stray dot in the bundle name.
    if (part->empty()) continue;
    if (!bundle.empty()) bundle += '.';
    bundle += bundle_part(*part);
  }
  std::string path = *home + "/Library/Application Support/" + bundle;
  // Works on the whole path, so a home folder containing "Application Support" is rewritten too; a
  // path that is not valid UTF-8 stays as it was.
  if (is_valid_utf8(path)) replace_all(path, "Application Support", "Preferences");
  return path;
}

std::string config_path(std::string_view name) {
  std::string dir = config_dir();
  if (dir.empty()) return {};
  dir += '/';
  dir.append(name);
  return dir;
}

std::string config_file_path(std::string_view suffix) {
  std::string name = app_name();
  name.append(suffix);
  name += ".toml";
  return config_path(name);
}

std::string log_path() {
  auto home = home_dir();
  if (!home) return {};
  return *home + "/Library/Logs/" + app_name();
}

std::string ipc_dir(uint32_t uid, std::string_view postfix) {
  // "_service" has to match in full, "_uinput_" just as a prefix. Their folder leaves out the uid,
  // so processes of different users arrive at the same path.
  if (postfix == "_service" || postfix.substr(0, 8) == "_uinput_") {
    return tmp_root() + "/" + app_name() + "-service";
  }
  return tmp_root() + "/" + app_name() + "-" + std::to_string(uid);
}

std::string ipc_path(std::string_view postfix) {
  std::string path = ipc_dir(platform::services().user_accounts->effective_uid(), postfix);
  path += "/ipc";
  path.append(postfix);
  if (!is_valid_utf8(path)) return {};
  return path;
}

namespace detail {

bool replace_names_before_first_use(std::string app, std::string org) {
  Names& n = names();
  std::lock_guard lock(n.mutex);
  if (n.used.load(std::memory_order_acquire)) return false;
  n.app = std::move(app);
  n.org = std::move(org);
  return true;
}

}  // namespace detail

}  // namespace zyk_common::config
