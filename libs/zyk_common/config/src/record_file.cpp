#include <zyk_common/config/record_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include <platform/services.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/password_security.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::config {

namespace {

const log::Target kLog{"zyk_common::config"};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A number that tells the threads of this process apart in temporary names.
uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t number = next.fetch_add(1);
  return number;
}

// The path between double quotes, a quote, backslash or control character
// escaped with a backslash.
std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

bool write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string temporary_path(const std::string& path) {
  std::string base = path;
  if (base.size() >= 5 && base.compare(base.size() - 5, 5, ".toml") == 0) base.resize(base.size() - 4);
  base += fmt::format("{}_ThreadId({})_", ::getpid(), thread_number());
  auto& clock = *platform::services().clock;
  for (uint64_t attempt = 1;; ++attempt) {
    int64_t ns = clock.wall_time_ns();
    uint64_t stamp = ns >= 0 ? static_cast<uint64_t>(ns) : attempt;
    std::string candidate = base + std::to_string(stamp);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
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

std::optional<ConfigFileError> prepare_record_text(std::string_view& text) {
  if (text.size() > kMaxRecordFileSize || !is_valid_utf8(text)) {
    return ConfigFileError::ReadConfigurationFileError;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return std::nullopt;
}

RecordFileBytes read_record_file(const std::string& path) {
  RecordFileBytes out;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) {
      out.missing = true;
    } else {
      out.error = ConfigFileError::GeneralLoadError;
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size > static_cast<off_t>(kMaxRecordFileSize)) {
    out.error = ConfigFileError::ReadConfigurationFileError;
    return out;
  }
  // Read at most one byte beyond the limit: a file that grows past it while
  // being read is refused as well.
  out.bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t used = 0;
  while (true) {
    if (used == out.bytes.size()) {
      if (out.bytes.size() > kMaxRecordFileSize) {
        out.error = ConfigFileError::ReadConfigurationFileError;
        out.bytes.clear();
        return out;
      }
      out.bytes.resize(std::min(out.bytes.size() * 2, kMaxRecordFileSize + 1));
    }
    ssize_t n = ::read(fd.get(), out.bytes.data() + used, out.bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = ConfigFileError::ReadConfigurationFileError;
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.bytes.resize(used);
  return out;
}

void log_load_failure(const std::string& path, ConfigFileError kind) {
  ZLOG_ERROR(kLog, "Failed to load config '{}': {}", path, config_file_error_text(kind));
}

void store_record_text(std::string_view suffix, const std::optional<std::string>& text) {
  const std::string path = config_file_path(suffix);
  auto fail = [&](ConfigFileError kind, std::string_view detail_text = {}) {
    ZLOG_ERROR(kLog, "Failed to store {} config: {}{}", suffix, config_file_error_text(kind), detail_text);
  };
  size_t slash = path.find_last_of('/');
  if (path.empty() || path.find_first_not_of('/') == std::string::npos) {
    fail(ConfigFileError::BadConfigDirectory, quoted_path(path) + " is a root or prefix");
    return;
  }
  std::string parent =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    fail(ConfigFileError::DirectoryCreationFailed);
    return;
  }
  if (!text) {
    fail(ConfigFileError::SerializeTomlError);
    return;
  }
  std::string temp = temporary_path(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) {
    fail(ConfigFileError::OpenConfigurationFileError);
    return;
  }
  if (::fchmod(fd.get(), 0600) != 0) {
    fail(ConfigFileError::SetPermissionsFileError);
    return;
  }
  // The content reaches the disk before the rename, and the rename before
  // the store returns, so that a crash leaves the old file or the new one.
  if (!write_all(fd.get(), *text) || ::fsync(fd.get()) != 0) {
    fail(ConfigFileError::WriteConfigurationFileError);
    return;
  }
  fd.close();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    fail(ConfigFileError::WriteConfigurationFileError);
    return;
  }
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok() || ::fsync(dir.get()) != 0) fail(ConfigFileError::WriteConfigurationFileError);
}

}  // namespace detail

std::string keep_or_encrypt(std::string_view value, std::string_view stored) {
  auto opened = password_security::decrypt_str_or_original(stored);
  if (opened.decrypted && opened.text == value) return std::string(stored);
  auto sealed = password_security::encrypt_str_or_original(value, 128);
  if (!sealed.ok()) return std::string(stored);
  return std::move(sealed).value();
}

}  // namespace zyk_common::config
