/*
 * Reads and stores the text of configuration records, and seals single values inside them. A read
 * first sweeps the record's folder for temporary files whose process has ended, then returns the
 * bytes, a missing flag or an error kind. A store logs its own failures and hands the text to an
 * atomic writer, with temporary_path as the source of temporary names. Sweep and store are tied by
 * that name: temporary_file_pid parses the form temporary_path builds, so the two must change
 * together.
 */
#include <zyk_common/config/record_file.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include <platform/services.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/password_security.hpp>
#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::config {

namespace {

const log::Target kRecordFileLog{"zyk_common::config"};

// A number that tells the threads of this process apart in temporary names.
uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  // A thread draws its number on its first call and keeps it. Numbers start at 1 and are not
  // handed out again when a thread ends.
  thread_local uint64_t number = next.fetch_add(1);
  return number;
}

// Builds a name beside the record that nothing occupies yet. For process 42, thread 1 and a clock
// at 1000 ns, "/c/App2.toml" gives "/c/App2.42_ThreadId(1)_1000".
std::string temporary_path(const std::string& path) {
  std::string base = path;
  // Four characters go, not five: the dot stays and separates the record's name from the process
  // id.
  if (base.size() >= 5 && base.compare(base.size() - 5, 5, ".toml") == 0) base.resize(base.size() - 4);
  base += fmt::format("{}_ThreadId({})_", ::getpid(), thread_number());
  auto& clock = *platform::services().clock;
  for (uint64_t attempt = 1;; ++attempt) {
    int64_t ns = clock.wall_time_ns();
    // A clock set before 1970 gives negative times. The attempt count then serves as the stamp, so
    // the loop reaches new names even if that clock stands still.
    uint64_t stamp = ns >= 0 ? static_cast<uint64_t>(ns) : attempt;
    std::string candidate = base + std::to_string(stamp);
    struct stat st {};
    // lstat also finds a symbolic link whose target is gone, so such a name counts as taken. Any
    // lstat failure ends the search, not just a missing file.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

// The process id in the name of a temporary file that temporary_path made
// for a record of this application: "<app_name><suffix>.<pid>_ThreadId(<n>)_<stamp>",
// the suffix being letters, digits and underscores. Nothing for any other name.
std::optional<pid_t> temporary_file_pid(std::string_view name) {
  const std::string& app = app_name();
  if (!name.starts_with(app)) return std::nullopt;
  // The search starts behind the application name, so a dot inside that name does not end the
  // suffix.
  size_t dot = name.find('.', app.size());
  if (dot == std::string_view::npos) return std::nullopt;
  for (char c : name.substr(app.size(), dot - app.size())) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return std::nullopt;
  }
  std::string_view rest = name.substr(dot + 1);
  // Digits at the front of `rest`, taken off it; false when there are none.
  auto take_digits = [&rest](uint64_t* value) {
    size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0) return false;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, *value);
    rest.remove_prefix(n);
    // Digits too large for 64 bits set ec, so the name is rejected instead of yielding a wrong
    // process id.
    return ec == std::errc() && end == rest.data();
  };
  auto take = [&rest](std::string_view text) {
    if (!rest.starts_with(text)) return false;
    rest.remove_prefix(text.size());
    return true;
  };
  uint64_t pid = 0, thread = 0, stamp = 0;
  if (!take_digits(&pid) || !take("_ThreadId(") || !take_digits(&thread) || !take(")_") ||
      !take_digits(&stamp) || !rest.empty()) {
    return std::nullopt;
  }
  // A value above the range of pid_t would become some other process id in the cast below.
  if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Only a definite "no such process" answer counts as gone. Any other lookup error is taken as
// alive, which leaves the file in place.
bool process_is_gone(pid_t pid) {
  if (pid == ::getpid()) return false;
  auto name = platform::services().process_info->name_of(pid);
  return !name.ok() && (name.error().os_errno == ESRCH || name.error().os_errno == ENOENT);
}

// A store that a crash or kill -9 cut short leaves its temporary file, which
// holds the whole record (secrets included), beside the records. The first
// load of each folder in a process removes those of processes that are gone;
// a live process's file, mid-store, is never touched.
void remove_orphaned_temporaries(const std::string& record_path) {
  size_t slash = record_path.rfind('/');
  if (slash == std::string::npos) return;
  // A record directly under the root keeps the slash: "/a.toml" gives "/", not an empty folder
  // name.
  const std::string folder = record_path.substr(0, slash == 0 ? 1 : slash);
  {
    static std::mutex mutex;
    static std::set<std::string> swept;
    std::lock_guard lock(mutex);
    // The folder is marked before the scan, so other threads go on without waiting for it, and a
    // folder that cannot be opened is not tried again.
    if (!swept.insert(folder).second) return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    auto pid = temporary_file_pid(entry->d_name);
    if (!pid) continue;
    struct stat st {};
    // The name is looked up in the open folder without following links, so a link or a subfolder
    // with a matching name is left alone.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (!process_is_gone(*pid)) continue;
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
  }
  if (removed > 0) {
    ZLOG_INFO(kRecordFileLog, "Removed {} temporary files that ended processes left in '{}'", removed, folder);
  }
}

}  // namespace

std::string_view config_file_error_text(ConfigFileError kind) {
  switch (kind) {
    case ConfigFileError::BadTomlData:
      return "Bad TOML data";
    case ConfigFileError::DirectoryCreationFailed:
      return "Failed to create directory";
    case ConfigFileError::GeneralLoadError:
      return "Failed to load configuration file";
    case ConfigFileError::BadConfigDirectory:
      // Ends in a colon and a space because store_record_text appends the writer's own text to
      // this kind.
      return "Bad configuration directory: ";
    case ConfigFileError::SerializeTomlError:
      return "Failed to serialize configuration data into TOML";
    case ConfigFileError::WriteConfigurationFileError:
      return "Failed to write configuration file";
    case ConfigFileError::ReadConfigurationFileError:
      return "Failed to read configuration file";
    case ConfigFileError::OpenConfigurationFileError:
      return "Failed to open configuration file";
    case ConfigFileError::SetPermissionsFileError:
      return "Failed to set configuration file permissions";
  }
  return "Failed to load configuration file";
}

namespace detail {

// Checks the text ahead of parsing and drops a leading byte order mark by narrowing the caller's
// view, without copying. On an error the view is unchanged.
std::optional<ConfigFileError> prepare_record_text(std::string_view& text) {
  if (text.size() > kMaxRecordFileSize || !is_valid_utf8(text)) {
    return ConfigFileError::ReadConfigurationFileError;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return std::nullopt;
}

RecordFileBytes read_record_file(const std::string& path) {
  remove_orphaned_temporaries(path);
  RecordFileBytes out;
  auto fd = open_for_reading(path, O_CLOEXEC);
  if (!fd.ok()) {
    // A missing file is a flag of its own rather than an error, so the caller can tell it from a
    // file that exists but cannot be opened.
    if (fd.error().os_errno == ENOENT) {
      out.missing = true;
    } else {
      out.error = ConfigFileError::GeneralLoadError;
    }
    return out;
  }
  auto bytes = read_bounded(fd->get(), kMaxRecordFileSize);
  if (!bytes.ok()) {
    out.error = ConfigFileError::ReadConfigurationFileError;
    return out;
  }
  out.bytes = std::move(bytes).value();
  return out;
}

void log_load_failure(const std::string& path, ConfigFileError kind) {
  ZLOG_ERROR(kRecordFileLog, "Failed to load config '{}': {}", path, config_file_error_text(kind));
}

void store_record_text(std::string_view suffix, const std::optional<std::string>& text) {
  const std::string path = config_file_path(suffix);
  auto fail = [&](ConfigFileError kind, std::string_view detail_text = {}) {
    ZLOG_ERROR(kRecordFileLog, "Failed to store {} config: {}{}", suffix, config_file_error_text(kind), detail_text);
  };
  auto fail_at = [&](const AtomicWriteError& error) {
    switch (error.step) {
      case AtomicWriteStep::BadPath:
        return fail(ConfigFileError::BadConfigDirectory, error.text);
      case AtomicWriteStep::CreateFolder:
        return fail(ConfigFileError::DirectoryCreationFailed);
      case AtomicWriteStep::OpenTemporary:
        return fail(ConfigFileError::OpenConfigurationFileError);
      case AtomicWriteStep::SetMode:
        return fail(ConfigFileError::SetPermissionsFileError);
      case AtomicWriteStep::Write:
      case AtomicWriteStep::Rename:
      case AtomicWriteStep::SyncFolder:
        return fail(ConfigFileError::WriteConfigurationFileError);
    }
  };
  if (!text || text->size() > kMaxRecordFileSize) {
    // A bad or uncreatable folder is reported before the record that
    // cannot be written.
    if (auto failed = create_parent_folder(path)) return fail_at(*failed);
    if (!text) return fail(ConfigFileError::SerializeTomlError);
    // A file the reader would refuse is never written: the next start
    // would lose the whole record, not just this value.
    return fail(ConfigFileError::SerializeTomlError,
                fmt::format(": the text is {} bytes, more than the {} bytes a record file may hold",
                            text->size(), kMaxRecordFileSize));
  }
  // Mode 0600 limits the record, which can hold secrets, to its owner.
  if (auto failed = write_file_atomically(path, *text, 0600, temporary_path)) fail_at(*failed);
}

}  // namespace detail

// Returns the text to store for a value, given what is stored now. An unchanged value keeps its
// stored text exactly, so saving a record again does not alter it.
std::string keep_or_encrypt(std::string_view value, std::string_view stored) {
  auto opened = password_security::decrypt_str_or_original(stored);
  // Stored text that was never encrypted does not pass this test even when it equals the value, so
  // it goes on to be encrypted.
  if (opened.decrypted && opened.text == value) return std::string(stored);
  auto sealed = password_security::encrypt_str_or_original(value, 128);
  // When encryption fails the result is the old stored text, so the plain value does not reach the
  // file.
  if (!sealed.ok()) return std::string(stored);
  return std::move(sealed).value();
}

}  // namespace zyk_common::config
