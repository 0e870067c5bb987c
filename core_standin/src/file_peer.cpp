// The peer's file transfer. The "remote" file system is a sandbox folder
// ($CORE_STANDIN_HOME/remote, default $HOME/.core_standin/remote); a remote
// path that leaves it after normalisation ("..", or a link pointing out)
// gets "job_error", and so does a job whose files would land outside its
// target. Local paths are the real file system, which is what a transfer
// works on.

#include "file_peer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "session_common.hpp"
#include "state.hpp"

namespace standin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kFilePeerMaxEntries = 100000;  // a listing or a job never holds more

// What a session's peer is like, from its scenario record.
struct FilePeerStyle {
  bool windows = false;
  std::string home;
  std::vector<std::string> hidden;  // Windows: names left out unless hidden files are asked for
  bool stepped = false;
  std::string direction;  // "", "upload" or "download"
  json paths = json::object();  // path -> {"delay": steps, "before_reply": bool}
};

FilePeerStyle file_peer_style(const Session& s) {
  FilePeerStyle st;
  const auto& peers = state().peers;
  auto it = peers.find(s.peer);
  const json empty = json::object();
  const json& info = it != peers.end() && it->second.info.is_object() ? it->second.info : empty;
  const json& tr = it != peers.end() && it->second.transfer.is_object() ? it->second.transfer : empty;
  st.windows = info.value("platform", "") == "Windows";
  st.home = tr.value("home", st.windows ? "C:\\Users\\standin" : "/home/standin");
  if (tr.contains("hidden")) {
    for (const auto& h : tr["hidden"]) st.hidden.push_back(h.get<std::string>());
  } else if (st.windows) {
    st.hidden = {"desktop.ini", "NTUSER.DAT"};
  }
  st.stepped = tr.value("pace", "") == "step";
  st.direction = tr.value("direction", "");
  if (tr.contains("paths")) st.paths = tr["paths"];
  return st;
}

fs::path file_peer_sandbox() {
  const char* home = std::getenv("CORE_STANDIN_HOME");
  const char* user_home = std::getenv("HOME");
  fs::path base = home != nullptr && *home != '\0'
                      ? fs::path(home)
                      : fs::path(user_home != nullptr ? user_home : "/tmp") / ".core_standin";
  fs::path root = base / "remote";
  std::error_code ec;
  fs::create_directories(root, ec);
  return fs::weakly_canonical(root, ec);
}

bool file_peer_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// A remote path as the peer writes it, or nothing when it is not one of its
// forms ("" is the home folder).
struct RemoteWhere {
  fs::path real;
  bool drive_list = false;  // Windows "/": the drives
};

// The sandbox folder of a remote path, or nothing when it leaves the sandbox
// (lexically, or through a link) or is no path of the peer's style.
std::optional<RemoteWhere> file_peer_remote(const std::string& asked, const FilePeerStyle& st) {
  const fs::path root = file_peer_sandbox();
  std::string p = asked.empty() ? st.home : asked;
  fs::path rel;
  if (st.windows) {
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p == "\\") return RemoteWhere{root, true};
    // "X:" or "X:\rest", X one letter; each drive is a sandbox sub-folder.
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])) ||
        (p.size() > 2 && p[2] != '\\')) {
      return std::nullopt;
    }
    rel = fs::path(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])))));
    std::string rest = p.size() > 3 ? p.substr(3) : std::string();
    std::replace(rest.begin(), rest.end(), '\\', '/');
    rel /= fs::path(rest).relative_path();
  } else {
    rel = fs::path(p).relative_path();
  }
  fs::path joined = (root / rel).lexically_normal();
  if (joined.filename().empty() && joined.has_parent_path()) joined = joined.parent_path();  // "D:\", "/docs/"
  if (!file_peer_within(root, joined)) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(joined, ec);
  if (ec || !file_peer_within(root, real)) return std::nullopt;
  return RemoteWhere{joined, false};
}

std::optional<fs::path> file_peer_side(const std::string& p, bool remote, const FilePeerStyle& st) {
  if (!remote) return fs::path(p);
  auto w = file_peer_remote(p, st);
  if (!w || w->drive_list) return std::nullopt;
  return w->real;
}

std::string file_peer_join(const std::string& dir, const std::string& rel, bool windows) {
  std::string r = rel;
  if (windows) std::replace(r.begin(), r.end(), '/', '\\');
  const char sep = windows ? '\\' : '/';
  if (dir.empty()) return r;
  if (dir.back() == sep) return dir + r;
  return dir + sep + r;
}

bool file_peer_hidden(const std::string& name, bool windows, const FilePeerStyle& st) {
  if (!windows) return !name.empty() && name[0] == '.';
  return std::find(st.hidden.begin(), st.hidden.end(), name) != st.hidden.end();
}

json file_peer_entry(const fs::directory_entry& e, const std::string& name) {
  std::error_code ec;
  const bool is_dir = e.is_directory(ec);
  const auto size = is_dir ? 0 : static_cast<int64_t>(e.file_size(ec));
  const auto mtime = e.last_write_time(ec);
  const auto secs =
      ec ? int64_t{0}
         : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
               .count();
  return {{"entry_type", is_dir ? 1 : 4}, {"modified_time", secs}, {"name", name}, {"size", size}};
}

// One level of a folder.
json file_peer_listing(const fs::path& dir, const std::string& shown, bool hidden, int64_t id, bool windows,
                       const FilePeerStyle& st) {
  json entries = json::array();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (entries.size() >= kFilePeerMaxEntries) break;
    const std::string name = e.path().filename().string();
    if (!hidden && file_peer_hidden(name, windows, st)) continue;
    entries.push_back(file_peer_entry(e, name));
  }
  return {{"id", id}, {"path", shown}, {"entries", entries}};
}

// The drives of a Windows peer: every one-letter sub-folder of the sandbox,
// "C" and "D" at least.
json file_peer_drives(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / "C", ec);
  fs::create_directories(root / "D", ec);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string n = e.path().filename().string();
    std::error_code ec2;
    if (n.size() == 1 && std::isupper(static_cast<unsigned char>(n[0])) && e.is_directory(ec2)) names.push_back(n + ":");
  }
  std::sort(names.begin(), names.end());
  json entries = json::array();
  for (const auto& n : names) entries.push_back({{"entry_type", 3}, {"modified_time", 0}, {"name", n}, {"size", 0}});
  return {{"id", 0}, {"path", "/"}, {"entries", entries}};
}

// Every file below `dir` (links are not followed), as paths relative to it
// in '/' form, with their sizes.
std::vector<std::pair<std::string, int64_t>> file_peer_files(const fs::path& dir, bool hidden, bool windows,
                                                             const FilePeerStyle& st) {
  std::vector<std::pair<std::string, int64_t>> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (out.size() >= kFilePeerMaxEntries) break;
    const std::string name = it->path().filename().string();
    if (!hidden && file_peer_hidden(name, windows, st)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    std::error_code ec2;
    if (it->is_regular_file(ec2)) {
      out.emplace_back(it->path().lexically_relative(dir).generic_string(),
                       static_cast<int64_t>(it->file_size(ec2)));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The empty folders below `dir`, as listings under their shown paths.
json file_peer_empty_dirs(const fs::path& dir, const std::string& shown, bool hidden, bool windows,
                          const FilePeerStyle& st) {
  json out = json::array();
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (out.size() >= kFilePeerMaxEntries) break;
    const std::string name = it->path().filename().string();
    std::error_code ec2;
    if (!it->is_directory(ec2) || it->is_symlink(ec2)) continue;
    if (!hidden && file_peer_hidden(name, windows, st)) {
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_empty(it->path(), ec2) && !ec2) {
      const std::string rel = it->path().lexically_relative(dir).generic_string();
      out.push_back({{"id", 0}, {"path", file_peer_join(shown, rel, windows)}, {"entries", json::array()}});
    }
  }
  return out;
}

void file_peer_queue(Session& s, const json& event) { answer_item(s, event_item(event)); }

// Removes the empty folders below `dir` and `dir` itself once empty; files
// stay where they are (a delete the user declined keeps its file). Links
// are not followed. Answers false when `dir` could not be read.
bool file_peer_remove_empty_dirs(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> folders;
  fs::recursive_directory_iterator it(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2) && !it->is_symlink(ec2)) folders.push_back(it->path());
  }
  if (ec) return false;
  // Deepest first, so a folder holding only empty folders goes too.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  folders.push_back(dir);
  for (const auto& f : folders) {
    std::error_code ec2;
    if (fs::is_empty(f, ec2) && !ec2) fs::remove(f, ec2);
  }
  return true;
}

// Answers held back by a path's "delay": steps left, and the item.
std::map<std::array<uint8_t, 16>, std::vector<std::pair<int64_t, json>>>& file_peer_delayed() {
  static auto* m = new std::map<std::array<uint8_t, 16>, std::vector<std::pair<int64_t, json>>>;
  return *m;
}

// The answer to a read of `path`, as the scenario scripts that path: held
// back for a number of steps (so later answers overtake it), or sent before
// the call's reply.
void file_peer_answer_path(Session& s, const FilePeerStyle& st, const std::string& path, const json& event) {
  const json none = json::object();
  const json& how = st.paths.contains(path) ? st.paths[path] : none;
  const int64_t delay = how.value("delay", int64_t{0});
  if (delay > 0) {
    file_peer_delayed()[s.id].emplace_back(delay, event_item(event));
  } else if (how.value("before_reply", false)) {
    answer_item_now(s, event_item(event));
  } else {
    file_peer_queue(s, event);
  }
}

void file_peer_error(Session& s, int64_t id, const std::string& err, int64_t file_num = 0) {
  file_peer_queue(s, {{"name", "job_error"},
                      {"id", std::to_string(id)},
                      {"err", err},
                      {"file_num", std::to_string(file_num)}});
}

void file_peer_done(Session& s, int64_t id, int64_t file_num = 0) {
  file_peer_queue(s, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(file_num)}});
}

// One transfer: its files in order, the next one to copy and what it waits
// for.
struct FilePeerJob {
  int64_t id = 0;
  bool from_remote = false;  // a download
  bool dir = false;
  bool hidden = false;
  std::string src_shown, dst_shown;  // as the caller wrote them
  fs::path src, dst;
  std::vector<std::pair<std::string, int64_t>> files;  // relative to src ("" for a single file)
  std::size_t next = 0;
  int64_t done_bytes = 0;
  std::optional<bool> remember;  // the answer for every later existing file
  std::optional<bool> answer;    // the answer for the file `next`
  bool asking = false;
  bool paused = false;
  bool stepped = false;
  bool any_copied = false;
};

using FilePeerKey = std::pair<std::array<uint8_t, 16>, int64_t>;

std::map<FilePeerKey, FilePeerJob>& file_peer_jobs() {
  static auto* m = new std::map<FilePeerKey, FilePeerJob>;
  return *m;
}

// Jobs stopped by a reconnect and not yet offered again.
std::map<std::array<uint8_t, 16>, std::vector<FilePeerJob>>& file_peer_stored() {
  static auto* m = new std::map<std::array<uint8_t, 16>, std::vector<FilePeerJob>>;
  return *m;
}

fs::path file_peer_target(const FilePeerJob& j, std::size_t i) {
  return j.dir ? j.dst / fs::path(j.files[i].first) : j.dst;
}

fs::path file_peer_source(const FilePeerJob& j, std::size_t i) {
  return j.dir ? j.src / fs::path(j.files[i].first) : j.src;
}

std::string file_peer_read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Copies the job's files from `next` on until it has to ask, is paused, is
// stepped (one file), or ends. Answers false when the job is over.
bool file_peer_run(Session& s, FilePeerJob& j, bool one) {
  const bool windows = file_peer_style(s).windows;
  while (j.next < j.files.size()) {
    if (j.paused || j.asking) return true;
    const std::size_t i = j.next;
    const fs::path from = file_peer_source(j, i);
    const fs::path to = file_peer_target(j, i);
    std::error_code ec;
    bool copy = true;
    if (fs::exists(to, ec)) {
      std::optional<bool> decided = j.answer ? j.answer : j.remember;
      if (!decided) {
        const bool target_remote = !j.from_remote;
        const std::string shown = j.dir ? file_peer_join(j.dst_shown, j.files[i].first, target_remote && windows)
                                        : j.dst_shown;
        const bool identical = file_peer_read_all(from) == file_peer_read_all(to);
        j.asking = true;
        file_peer_queue(s, {{"name", "override_file_confirm"},
                            {"id", std::to_string(j.id)},
                            {"file_num", std::to_string(i)},
                            {"read_path", shown},
                            {"write_path", shown},
                            {"is_identical", identical ? "true" : "false"},
                            {"is_upload", j.from_remote ? "false" : "true"}});
        return true;
      }
      copy = *decided;
    }
    j.answer.reset();
    if (copy) {
      fs::create_directories(to.parent_path(), ec);
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        file_peer_error(s, j.id, ec.message(), static_cast<int64_t>(i));
        return false;
      }
      j.any_copied = true;
      j.done_bytes += j.files[i].second;
      file_peer_queue(s, {{"name", "job_progress"},
                          {"id", std::to_string(j.id)},
                          {"file_num", std::to_string(i)},
                          {"speed", std::to_string(static_cast<double>(j.files[i].second))},
                          {"finished_size", std::to_string(j.done_bytes)}});
    } else if (!j.dir) {
      file_peer_error(s, j.id, "skipped", static_cast<int64_t>(i));
      return false;
    }
    ++j.next;
    if (one && j.next < j.files.size()) return true;
  }
  const int64_t last = j.files.empty() ? 0 : static_cast<int64_t>(j.files.size()) - 1;
  file_peer_queue(s, {{"name", "job_done"},
                      {"id", std::to_string(j.id)},
                      {"file_num", std::to_string(last)},
                      {"speed", std::to_string(static_cast<double>(j.done_bytes))}});
  return false;
}

// Runs a job now (or its first step) and keeps it while it is not over.
void file_peer_start(Session& s, FilePeerJob j) {
  const FilePeerKey key{s.id, j.id};
  if (file_peer_run(s, j, j.stepped)) {
    file_peer_jobs()[key] = std::move(j);
  } else {
    file_peer_jobs().erase(key);
  }
}

// Reads the files of a new job and tells their count and size: a download
// lists them as a "file_dir" of the job, an upload as "update_folder_files".
std::optional<std::string> file_peer_prepare(Session& s, FilePeerJob& j, const FilePeerStyle& st) {
  std::error_code ec;
  const bool src_windows = j.from_remote && st.windows;
  if (j.dir) {
    if (!fs::is_directory(j.src, ec)) return "not a folder: " + j.src_shown;
    j.files = file_peer_files(j.src, j.hidden, src_windows, st);
  } else {
    if (!fs::is_regular_file(j.src, ec)) return "no such file: " + j.src_shown;
    j.files = {{std::string(), static_cast<int64_t>(fs::file_size(j.src, ec))}};
  }
  // Every target stays below the job's target, whatever the names hold.
  if (j.dir) {
    for (const auto& f : j.files) {
      const fs::path t = (j.dst / fs::path(f.first)).lexically_normal();
      if (!file_peer_within(j.dst.lexically_normal(), t)) return "the path leaves the target folder";
    }
  }
  int64_t total = 0;
  for (const auto& f : j.files) total += f.second;
  if (j.from_remote) {
    json entries = json::array();
    for (const auto& f : j.files) {
      std::string name = f.first;
      if (src_windows) std::replace(name.begin(), name.end(), '/', '\\');
      entries.push_back({{"entry_type", 4}, {"modified_time", 0}, {"name", name}, {"size", f.second}});
    }
    file_peer_queue(s, {{"name", "file_dir"},
                        {"value", json({{"id", j.id}, {"path", j.src_shown}, {"entries", entries}}).dump()},
                        {"is_local", "false"}});
  } else {
    file_peer_queue(s, {{"name", "update_folder_files"},
                        {"info", json({{"id", j.id},
                                       {"num_entries", j.files.size()},
                                       {"total_size", static_cast<double>(total)}})
                                     .dump()}});
  }
  return std::nullopt;
}

// The job of a session_send_files or session_add_job call; refused jobs get
// "job_error".
std::optional<FilePeerJob> file_peer_job(Session& s, int64_t id, const std::string& path, const std::string& to,
                                         bool hidden, bool from_remote, bool dir, const FilePeerStyle& st) {
  if (!st.direction.empty() && st.direction != (from_remote ? "download" : "upload")) {
    file_peer_error(s, id, "one-way-file-transfer-tip");
    return std::nullopt;
  }
  FilePeerJob j;
  j.id = id;
  j.from_remote = from_remote;
  j.dir = dir;
  j.hidden = hidden;
  j.src_shown = path;
  j.dst_shown = to;
  j.stepped = st.stepped;
  auto src = file_peer_side(path, from_remote, st);
  auto dst = file_peer_side(to, !from_remote, st);
  if (!src || !dst) {
    file_peer_error(s, id, "the path leaves the shared folder");
    return std::nullopt;
  }
  j.src = *src;
  j.dst = *dst;
  if (auto e = file_peer_prepare(s, j, st)) {
    file_peer_error(s, id, *e);
    return std::nullopt;
  }
  return j;
}

}  // namespace

bool file_peer_answer(Session& s, std::string_view name, const CallArgs& a, json& answer, json& refused) {
  const FilePeerStyle st = file_peer_style(s);
  if (name == "session_read_local_dir_sync") {
    std::error_code ec;
    if (!fs::is_directory(a[1].text, ec)) {
      refused = json::array({1, "NOT_A_FOLDER", "not a folder: " + a[1].text, nullptr});
      return true;
    }
    answer = file_peer_listing(a[1].text, a[1].text, a[2].b, 0, false, st).dump();
  } else if (name == "session_read_local_empty_dirs_recursive_sync") {
    std::error_code ec;
    if (!fs::is_directory(a[1].text, ec)) {
      refused = json::array({1, "NOT_A_FOLDER", "not a folder: " + a[1].text, nullptr});
      return true;
    }
    answer = file_peer_empty_dirs(a[1].text, a[1].text, a[2].b, false, st).dump();
  } else if (name == "session_read_remote_dir") {
    auto w = file_peer_remote(a[1].text, st);
    if (!w) {
      file_peer_error(s, 0, "the path leaves the shared folder");
    } else {
      std::error_code ec;
      json value;
      if (w->drive_list) {
        value = file_peer_drives(w->real);
      } else {
        if (a[1].text.empty()) fs::create_directories(w->real, ec);  // the home folder is always there
        const std::string shown = a[1].text.empty() ? st.home : a[1].text;
        value = file_peer_listing(w->real, shown, a[2].b, 0, st.windows, st);
      }
      file_peer_answer_path(s, st, a[1].text, {{"name", "file_dir"}, {"value", value.dump()}, {"is_local", "false"}});
    }
  } else if (name == "session_read_remote_empty_dirs_recursive_sync") {
    auto p = file_peer_side(a[1].text, true, st);
    if (!p) {
      file_peer_error(s, 0, "the path leaves the shared folder");
    } else {
      file_peer_answer_path(
          s, st, a[1].text,
          {{"name", "empty_dirs"},
              {"value", json({{"path", a[1].text},
                              {"empty_dirs", file_peer_empty_dirs(*p, a[1].text, a[2].b, st.windows, st)}})
                            .dump()},
              {"is_local", "false"}});
    }
  } else if (name == "session_read_dir_to_remove_recursive") {
    // Every file below the folder, named relative to it.
    const bool remote = a[3].b;
    auto p = file_peer_side(a[2].text, remote, st);
    if (!p) {
      file_peer_error(s, a[1].num, "the path leaves the shared folder");
    } else {
      const bool windows = remote && st.windows;
      json entries = json::array();
      for (const auto& f : file_peer_files(*p, a[4].b, windows, st)) {
        std::string n = f.first;
        if (windows) std::replace(n.begin(), n.end(), '/', '\\');
        entries.push_back({{"entry_type", 4}, {"modified_time", 0}, {"name", n}, {"size", f.second}});
      }
      file_peer_answer_path(
          s, st, a[2].text,
          {{"name", "file_dir"},
           {"value", json({{"id", a[1].num}, {"path", a[2].text}, {"entries", entries}}).dump()},
           {"is_local", remote ? "false" : "true"}});
    }
  } else if (name == "session_send_files") {
    if (auto j = file_peer_job(s, a[1].num, a[2].text, a[3].text, a[5].b, a[6].b, a[7].b, st)) {
      file_peer_start(s, std::move(*j));
    }
  } else if (name == "session_add_job") {
    // Waits for session_resume_job; starts at file `fileNum`.
    const std::string& path = a[2].text;
    std::error_code ec;
    auto src = file_peer_side(path, a[6].b, st);
    const bool dir = src && fs::is_directory(*src, ec);
    if (auto j = file_peer_job(s, a[1].num, path, a[3].text, a[5].b, a[6].b, dir, st)) {
      j->paused = true;
      j->next = std::min<std::size_t>(static_cast<std::size_t>(std::max<int64_t>(a[4].num, 0)), j->files.size());
      for (std::size_t i = 0; i < j->next; ++i) j->done_bytes += j->files[i].second;
      file_peer_jobs()[{s.id, j->id}] = std::move(*j);
    }
  } else if (name == "session_resume_job") {
    auto it = file_peer_jobs().find({s.id, a[1].num});
    if (it != file_peer_jobs().end()) {
      it->second.paused = false;
      FilePeerJob j = std::move(it->second);
      file_peer_jobs().erase(it);
      file_peer_start(s, std::move(j));
    }
  } else if (name == "session_set_confirm_override_file") {
    auto it = file_peer_jobs().find({s.id, a[1].num});
    if (it != file_peer_jobs().end() && it->second.asking && a[2].num == static_cast<int64_t>(it->second.next)) {
      FilePeerJob j = std::move(it->second);
      file_peer_jobs().erase(it);
      j.asking = false;
      j.answer = a[3].b;
      if (a[4].b) j.remember = a[3].b;
      file_peer_start(s, std::move(j));
    }
  } else if (name == "session_cancel_job") {
    file_peer_jobs().erase({s.id, a[1].num});
  } else if (name == "session_create_dir" || name == "session_remove_all_empty_dirs") {
    const auto id = a[1].num;
    auto p = file_peer_side(a[2].text, a[3].b, st);
    std::error_code ec;
    // The sandbox and a Windows peer's drives are never removed.
    const bool root =
        p && a[3].b && (*p == file_peer_sandbox() || (st.windows && p->parent_path() == file_peer_sandbox()));
    if (!p || root) {
      file_peer_error(s, id, "the path leaves the shared folder");
    } else if (name == "session_create_dir" ? (fs::create_directories(*p, ec), ec.operator bool())
                                            : !file_peer_remove_empty_dirs(*p, ec)) {
      file_peer_error(s, id, ec.message());
    } else {
      file_peer_done(s, id);
    }
  } else if (name == "session_remove_file") {
    const auto id = a[1].num;
    const auto num = a[3].num;
    auto p = file_peer_side(a[2].text, a[4].b, st);
    std::error_code ec;
    if (!p) {
      file_peer_error(s, id, "the path leaves the shared folder", num);
    } else if (fs::is_directory(*p, ec) || !fs::remove(*p, ec) || ec) {
      file_peer_error(s, id, ec ? ec.message() : "no such file", num);
    } else {
      file_peer_done(s, id, num);
    }
  } else if (name == "session_rename_file") {
    const auto id = a[1].num;
    const bool windows = a[4].b && st.windows;
    auto p = file_peer_side(a[2].text, a[4].b, st);
    const std::string& n = a[3].text;
    const bool bad_name = n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos ||
                          n.find('\0') != std::string::npos ||
                          (windows && (n.find('\\') != std::string::npos || n.find(':') != std::string::npos));
    std::error_code ec;
    if (!p || bad_name) {
      file_peer_error(s, id, "the path leaves the shared folder");
    } else if (fs::rename(*p, p->parent_path() / n, ec); ec) {
      file_peer_error(s, id, ec.message());
    } else {
      file_peer_done(s, id);
    }
  } else {
    return false;
  }
  return true;
}

void file_peer_reconnect(Session& s) {
  // The jobs still running stop; each is offered once on this connection.
  auto& jobs = file_peer_jobs();
  auto& stored = file_peer_stored()[s.id];
  for (auto it = jobs.begin(); it != jobs.end();) {
    if (it->first.first == s.id) {
      stored.push_back(std::move(it->second));
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& j : stored) {
    // "remote" is the peer's path, "to" the local one, whichever way the job goes.
    const std::string& remote = j.from_remote ? j.src_shown : j.dst_shown;
    const std::string& local = j.from_remote ? j.dst_shown : j.src_shown;
    file_peer_queue(s, {{"name", "load_last_job"},
                        {"value", json({{"id", j.id},
                                        {"remote", remote},
                                        {"to", local},
                                        {"show_hidden", j.hidden},
                                        {"file_num", j.next},
                                        {"is_remote", j.from_remote}})
                                      .dump()}});
  }
  file_peer_stored().erase(s.id);
}

std::size_t file_peer_step(Session& s) {
  std::size_t n = 0;
  if (auto d = file_peer_delayed().find(s.id); d != file_peer_delayed().end()) {
    auto& held = d->second;
    for (auto it = held.begin(); it != held.end();) {
      if (--it->first > 0) {
        ++it;
        continue;
      }
      answer_item(s, it->second);
      ++n;
      it = held.erase(it);
    }
  }
  auto& jobs = file_peer_jobs();
  for (auto it = jobs.begin(); it != jobs.end();) {
    if (it->first.first != s.id || !it->second.stepped || it->second.paused || it->second.asking) {
      ++it;
      continue;
    }
    ++n;
    if (file_peer_run(s, it->second, true)) {
      ++it;
    } else {
      it = jobs.erase(it);
    }
  }
  return n;
}

}  // namespace standin
