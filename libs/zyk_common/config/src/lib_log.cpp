// init_log and the level spec. The file sink itself is in lib_log_file.cpp.

#include <zyk_common/config/paths.hpp>
#include <zyk_common/lib.hpp>
#include <zyk_common/lib_log.hpp>
#include <zyk_common/log_sinks.hpp>

#include <array>
#include <cstdlib>
#include <mutex>

#include <re2/re2.h>

#include <platform/services.hpp>

namespace zyk_common {

namespace fs = std::filesystem;
using log::Level;

// ---- MessageFilter ----------------------------------------------------------

namespace {
// Compiled program and DFA caches of the filter together stay below this.
constexpr int64_t kFilterMemoryBudget = 1 << 20;
}  // namespace

struct MessageFilter::Impl {
  explicit Impl(const std::string& pattern, const RE2::Options& options) : re(pattern, options) {}
  RE2 re;
};

MessageFilter::MessageFilter(std::string pattern, std::unique_ptr<Impl> impl)
    : pattern_(std::move(pattern)), impl_(std::move(impl)) {}

MessageFilter::~MessageFilter() = default;

std::shared_ptr<const MessageFilter> MessageFilter::compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // an invalid LOG_SPEC is dropped silently
  options.set_max_mem(kFilterMemoryBudget);
  std::string text(pattern);
  auto impl = std::make_unique<Impl>(text, options);
  if (!impl->re.ok()) return nullptr;
  return std::shared_ptr<const MessageFilter>(new MessageFilter(std::move(text), std::move(impl)));
}

bool MessageFilter::matches(std::string_view message) const {
  return RE2::PartialMatch(re2::StringPiece(message.data(), message.size()), impl_->re);
}

// ---- Level spec ---------------------------------------------------------------

namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::optional<Level> parse_level(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Level>, 6> kLevels{{
      {"off", Level::Off},
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  for (const auto& [name, level] : kLevels) {
    if (word.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) {
      char c = word[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (same) return level;
  }
  return std::nullopt;
}

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "a::b_c::d9": non-empty identifier segments joined by "::".
bool valid_module_path(std::string_view path) {
  if (path.empty()) return false;
  size_t i = 0;
  for (;;) {
    size_t start = i;
    while (i < path.size() && is_ident_char(path[i])) ++i;
    if (i == start) return false;
    if (i == path.size()) return true;
    if (path.substr(i, 2) != "::") return false;
    i += 2;
  }
}

}  // namespace

std::optional<LevelSpec> parse_level_spec(std::string_view text) {
  if (text.size() > kMaxLevelSpecBytes) return std::nullopt;
  std::string_view list = text;
  std::optional<std::string_view> pattern;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    list = text.substr(0, slash);
    pattern = text.substr(slash + 1);
  }

  LevelSpec spec;
  size_t pos = 0;
  for (;;) {
    size_t comma = list.find(',', pos);
    std::string_view entry =
        trim(list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (entry.empty()) return std::nullopt;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(entry);
      if (!level) return std::nullopt;
      spec.base = *level;
    } else {
      std::string_view path = trim(entry.substr(0, eq));
      auto level = parse_level(trim(entry.substr(eq + 1)));
      if (!level || !valid_module_path(path)) return std::nullopt;
      bool replaced = false;
      for (auto& [known, known_level] : spec.targets) {
        if (known == path) {
          known_level = *level;
          replaced = true;
        }
      }
      if (!replaced) spec.targets.emplace_back(std::string(path), *level);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }

  if (pattern && !pattern->empty()) {
    spec.filter = MessageFilter::compile(*pattern);
    if (!spec.filter) return std::nullopt;
  }
  return spec;
}

LevelSpec builtin_level_spec() {
  static const LevelSpec spec = *parse_level_spec(kBuiltinLevelSpec);
  return spec;
}

LevelSpec level_spec_from_env() {
  const char* text = std::getenv("LOG_SPEC");
  if (text != nullptr) {
    if (auto spec = parse_level_spec(text)) return std::move(*spec);
  }
  return builtin_level_spec();
}

void apply_levels(const LevelSpec& spec) { log::set_levels(spec.base, spec.targets); }

// ---- Names --------------------------------------------------------------------

fs::path log_folder(const fs::path& log_dir, std::string_view name) {
  if (name.empty()) return log_dir;
  if (name.front() == '/') return fs::path(name);
  return log_dir / fs::path(name);
}

std::string log_base_name(std::string_view program) {
  if (size_t slash = program.rfind('/'); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  if (size_t dot = program.rfind('.'); dot != std::string_view::npos) program = program.substr(0, dot);
  return std::string(program);
}

// ---- init_log -------------------------------------------------------------------

LoggerHandle::LoggerHandle(std::shared_ptr<FileLogSink> sink) : sink_(std::move(sink)) {}

LoggerHandle::LoggerHandle(LoggerHandle&& other) noexcept : sink_(std::move(other.sink_)) {}

LoggerHandle& LoggerHandle::operator=(LoggerHandle&& other) noexcept {
  if (this != &other) {
    release();
    sink_ = std::move(other.sink_);
  }
  return *this;
}

LoggerHandle::~LoggerHandle() { release(); }

void LoggerHandle::release() {
  if (!sink_) return;
  log::remove_sink(sink_);
  sink_->close();
  sink_.reset();
}

void LoggerHandle::flush() {
  if (sink_) sink_->flush();
}

fs::path LoggerHandle::current_file() const { return sink_ ? sink_->current_file() : fs::path(); }

namespace {

std::once_flag g_init_once;

std::optional<LoggerHandle> set_up(const fs::path& log_dir, bool is_async, std::string_view name) {
  // Without a home folder a relative name would land in the working folder.
  bool absolute_name = !name.empty() && name.front() == '/';
  if (log_dir.empty() && !absolute_name) return std::nullopt;

  auto args = platform::services().process_info->arguments();
  if (!args.ok() || args->empty()) return std::nullopt;

  LevelSpec spec = level_spec_from_env();
  FileLogOptions options;
  options.folder = log_folder(log_dir, name);
  options.base_name = log_base_name((*args)[0]);
  options.async = is_async;
  options.filter = spec.filter;
  auto sink = open_file_log(std::move(options));
  if (!sink.ok()) return std::nullopt;

  apply_levels(spec);
  log::add_sink(*sink);
  return LoggerHandle(std::move(*sink));
}

template <typename DirFn>
std::optional<LoggerHandle> init_once(DirFn dir, bool is_async, std::string_view name) {
  std::optional<LoggerHandle> handle;
  std::call_once(g_init_once, [&] { handle = set_up(dir(), is_async, name); });
  return handle;
}

}  // namespace

std::optional<LoggerHandle> init_log(bool is_async, std::string_view name) {
  return init_once([] { return fs::path(config::log_path()); }, is_async, name);
}

std::optional<LoggerHandle> init_log_in(const fs::path& log_dir, bool is_async, std::string_view name) {
  return init_once([&] { return log_dir; }, is_async, name);
}

}  // namespace zyk_common
