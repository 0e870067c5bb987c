/*
 * Exercises the log library from level-spec parsing through to the bytes of the finished log
 * files. Most file tests install a manual clock and a fake process, open a sink under the test
 * home folder, move the clock, log, and then read the folder back to compare names, sizes and
 * messages. Rotation is therefore driven by set times and byte counts, not by waiting. Exact
 * folder listings need a home that starts empty. Levels, sinks, the TZ and LOG_SPEC variables and
 * the installed services are process-wide state, so each test sets what it depends on before it
 * logs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <re2/re2.h>
#include <spdlog/details/log_msg.h>

#include <platform/fake/fakes.hpp>
#include <test_support/home.hpp>
#include <zyk_common/lib.hpp>
#include <zyk_common/lib_log.hpp>
#include <zyk_common/log_sinks.hpp>

namespace {

namespace fs = std::filesystem;
using zyk_common::FileLogOptions;
using zyk_common::log::Level;

const zyk_common::log::Target kConfig{"zyk_common::config"};
const zyk_common::log::Target kOther{"libpallorin::ipc"};
const zyk_common::log::Target kIce{"ext::webrtc::ice"};
const zyk_common::log::Target kTls{"ext::tls"};

bool has_line_shape(const std::string& line) {
  // Compiled once and reused. The leading ^ ties the match to the start of the line, while the
  // message after the last blank is left unchecked. Exactly six fraction digits and a numeric
  // offset such as +05:30 are required; a zone name or a Z would not match.
  static const RE2 shape(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] (ERROR|WARN|INFO|DEBUG|TRACE) \[[^\]]+:\d+\] )");
  return RE2::PartialMatch(line, shape);
}

// Builds nanoseconds since the epoch from a UTC calendar time. timegm ignores TZ, so the result
// stays the same after set_tz, which mktime would not give. struct tm counts years from 1900 and
// months from 0, hence the two subtractions. Micros become nanoseconds: 123 adds 123,000.
int64_t utc_ns(int year, int month, int day, int hour, int minute, int second, int64_t micros = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm)) * 1'000'000'000 + micros * 1000;
}

// tzset is needed after setenv because the C library keeps its own parsed copy of the zone, and
// the reentrant local time functions need not read TZ again.
void set_tz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// The fakes every test here runs with; installed first thing in each test.
struct Fakes {
  // Time stands still at 2025-03-01 12:00:00 UTC until a test moves it, so rotated names like
  // svc_r2025-03-01_12-00-00.log can be written out in the expectations.
  std::shared_ptr<platform::fake::ManualClock> clock =
      std::make_shared<platform::fake::ManualClock>(utc_ns(2025, 3, 1, 12, 0, 0));
  // The first argument is the program path. init_log takes the file's base name from it, here
  // cfgtool.
  std::shared_ptr<platform::fake::FakeProcessInfo> process =
      std::make_shared<platform::fake::FakeProcessInfo>(std::vector<std::string>{"/opt/Tessaly/bin/cfgtool"});

  // Clears LOG_SPEC, so a value in the developer's shell or one left by an earlier test has no
  // effect. A test that wants its own value has to set it after constructing this object.
  Fakes() {
    set_tz("UTC");
    unsetenv("LOG_SPEC");
    platform::Services s;
    s.clock = clock;
    s.process_info = process;
    platform::install_services(s);
  }
};

// Binary mode keeps the bytes as they are on disk, which the size and equality checks rely on. A
// file that can't be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::stringstream ss(read_file(path));
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The message part of a line: what follows "] " after the source location.
std::string message_of(const std::string& line) {
  // The inner find locates the end of the time stamp, the outer one the end of the source
  // location. From "[2025-03-01 08:00:00.000000 +00:00] INFO [a.cpp:1] old" this leaves "old".
  // Later "] " pairs stay in the message. A line without the two marks comes back whole.
  size_t at = line.find("] ", line.find("] ") + 2);
  return at == std::string::npos ? line : line.substr(at + 2);
}

std::vector<std::string> messages_in(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(path)) out.push_back(message_of(l));
  return out;
}

// Creates missing parent folders first, since ofstream won't. The stream is a temporary, so it is
// flushed and closed at the end of the statement and the content is on disk when the function
// returns.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file sink attached to the facade for the life of the object.
struct AttachedSink {
  std::shared_ptr<zyk_common::FileLogSink> sink;

  // Opens every level down to trace before attaching the sink, so a test sees whatever it logs. A
  // test that wants narrower levels must set them after this constructor. If opening fails, a test
  // failure is recorded and sink stays null.
  explicit AttachedSink(FileLogOptions options) {
    auto opened = zyk_common::open_file_log(std::move(options));
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().text);
    if (!opened.ok()) return;
    sink = *opened;
    zyk_common::log::set_levels(Level::Trace, {});
    zyk_common::log::add_sink(sink);
  }
  // Detaches before closing, so the facade no longer hands lines to a sink that is being closed.
  // Tests that read the files after the object's scope rely on this close to have written out what
  // was still pending.
  ~AttachedSink() {
    if (!sink) return;
    zyk_common::log::remove_sink(sink);
    sink->close();
  }
};

FileLogOptions options_in(const fs::path& folder, std::string base = "svc") {
  FileLogOptions o;
  o.folder = folder;
  o.base_name = std::move(base);
  return o;
}

// One statement, so every line it writes has the same source location.
void info(const std::string& message) { ZLOG_INFO(kConfig, "{}", message); }

// ---- Level spec ---------------------------------------------------------------

TEST(LevelSpec, ParsesEntriesAndFilterOrRefusesTheText) {
  using Targets = std::vector<std::pair<std::string, Level>>;
  // A row that is expected to be refused gives only name, text and false; the other fields keep
  // their defaults and are not looked at.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    Level base = Level::Off;
    Targets targets = {};
    const char* filter = nullptr;
  };
  const Case cases[] = {
      {"base level", "info", true, Level::Info},
      {"module only: the rest is off",
       "zyk_common::config=trace",
       true,
       Level::Off,
       {{"zyk_common::config", Level::Trace}}},
      {"blanks, letter case, later entries win",
       " warn , a::b = DEBUG,a::b=error,Trace",
       true,
       Level::Trace,
       {{"a::b", Level::Error}}},
      {"filter tail",
       "debug,x=off/^Update .*/config",
       true,
       Level::Debug,
       {{"x", Level::Off}},
       "^Update .*/config"},
      {"empty filter means none", "info/", true, Level::Info},
      {"built-in text",
       std::string(zyk_common::kBuiltinLevelSpec),
       true,
       Level::Debug,
       {{"ext::http", Level::Warn},
        {"ext::tls", Level::Warn},
        {"ext::webrtc", Level::Warn},
        {"ext::webrtc::ice", Level::Error},
        {"ext::webrtc::peer_connection", Level::Error}}},
      {"empty", "", false},
      {"empty entry", "info,,debug", false},
      {"trailing comma", "info,", false},
      {"filter without a list", "/abc", false},
      {"unknown level", "verbose", false},
      {"bare module path", "zyk_common::config", false},
      {"empty module path", "=info", false},
      {"empty path segment", "a::=info", false},
      {"single colon", "a:b=info", false},
      {"blank inside path", "a b=info", false},
      {"two equals", "a=info=debug", false},
      {"missing level", "a=", false},
      {"non-UTF-8 path", "\xff=info", false},
      {"bad regex", "info/(", false},
      {"non-UTF-8 regex", "info/\xff", false},
      {"repeat over RE2's bound", "info/a{1001}", false},
      {"regex over the memory budget", "info/((((a{100}){100}){100}){100})", false},
      {"over 4 KiB", "info/" + std::string(4092, 'a'), false},
      {"exactly 4 KiB", "info/" + std::string(4091, 'a'), true, Level::Info, {}, nullptr},
  };
  // Targets are compared as a sequence, so the order in the table matters too. The 4096-byte row
  // has a filter but lists none; the length test below keeps it from being checked for an absent
  // filter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = zyk_common::parse_level_spec(c.text);
    ASSERT_EQ(spec.has_value(), c.valid);
    if (!spec) continue;
    EXPECT_EQ(spec->base, c.base);
    EXPECT_EQ(spec->targets, c.targets);
    if (c.filter) {
      ASSERT_TRUE(spec->filter);
      EXPECT_EQ(spec->filter->pattern(), c.filter);
    } else if (c.text.size() < 100) {
      EXPECT_FALSE(spec->filter);
    }
  }
}

TEST(LevelSpec, FilterMatchesAnywhereInTheMessage) {
  // The pattern is searched for within the text, so the first alternative matches mid-message,
  // while ^ holds the second to the start: "Restarted" fails. The last check passes bytes that
  // aren't valid UTF-8 and expects a plain no-match.
  auto filter = zyk_common::MessageFilter::compile("rendezvous_server|^Start");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->matches("Update rendezvous_server in config to x"));
  EXPECT_TRUE(filter->matches("Started"));
  EXPECT_FALSE(filter->matches("Restarted"));
  EXPECT_FALSE(filter->matches(std::string("\xff\xfe", 2)));
}

// ---- Names --------------------------------------------------------------------

TEST(LogNames, FolderAndBaseName) {
  // The name is joined to the root like a path: an empty one leaves the root without a trailing
  // slash, and an absolute one replaces the root.
  EXPECT_EQ(zyk_common::log_folder("/h/Library/Logs/Tessaly", "service"), "/h/Library/Logs/Tessaly/service");
  EXPECT_EQ(zyk_common::log_folder("/h/Library/Logs/Tessaly", ""), "/h/Library/Logs/Tessaly");
  EXPECT_EQ(zyk_common::log_folder("/h/Library/Logs/Tessaly", "/var/log/x"), "/var/log/x");

  struct Case {
    const char* program;
    const char* base;
  };
  // Only the last extension of the last path component is dropped: my.tool.bin becomes my.tool,
  // and the dot in the folder x.y plays no part.
  const Case cases[] = {
      {"/Applications/Tessaly.app/Contents/MacOS/service", "service"},
      {"./my.tool.bin", "my.tool"},
      {"cfgtool", "cfgtool"},
      {"/opt/x.y/prog", "prog"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(zyk_common::log_base_name(c.program), c.base);
  }
}

// ---- The file -----------------------------------------------------------------

TEST(FileLog, LineFormatInLocalTime) {
  Fakes fakes;
  struct Case {
    const char* tz;
    int64_t at;
    const char* stamp;
  };
  // POSIX zone strings carry the opposite sign to the printed offset: IST-5:30 lies east of UTC
  // and prints +05:30. 23:59 plus 5:30 is 05:29 on the next day, and 01:02:03 minus 3 hours is
  // 22:02:03 on 28 February, so both rows also cross a date. The fraction 999999 must not round up
  // into the next second.
  const Case cases[] = {
      {"UTC", utc_ns(2025, 3, 1, 23, 59, 0, 123), "[2025-03-01 23:59:00.000123 +00:00]"},
      {"IST-5:30", utc_ns(2025, 3, 1, 23, 59, 0, 999999), "[2025-03-02 05:29:00.999999 +05:30]"},
      {"XYZ+3", utc_ns(2025, 3, 1, 1, 2, 3, 450000), "[2025-02-28 22:02:03.450000 -03:00]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    set_tz(c.tz);
    // One folder per zone, because the sink continues or rotates a current file that it finds
    // under the same name.
    fs::path folder = fs::path(test_support::test_home()) / c.tz;
    fakes.clock->set_wall_ns(c.at);
    {
      AttachedSink s(options_in(folder));
      ZLOG_ERROR(kConfig, "e {}", 1);
      ZLOG_WARN(kConfig, "w");
      ZLOG_INFO(kConfig, "i");
      ZLOG_DEBUG(kConfig, "d");
      ZLOG_TRACE(kConfig, "t");
      // A record without a source location, as spdlog would hand it over.
      spdlog::details::log_msg bare(spdlog::source_loc{}, "x", spdlog::level::info, "bare");
      // Handed straight to the sink, this record bypasses the facade, so its time has to be set
      // here; otherwise spdlog would stamp it with the real clock.
      bare.time = spdlog::log_clock::time_point(std::chrono::nanoseconds(c.at));
      s.sink->log(bare);
    }
    auto lines = lines_of(folder / "svc_rCURRENT.log");
    ASSERT_EQ(lines.size(), 6u);
    const char* levels[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(has_line_shape(lines[i])) << lines[i];
      // rfind with position 0 can only match at the very start, which makes it a starts-with test.
      EXPECT_EQ(lines[i].rfind(c.stamp, 0), 0u) << lines[i];
      if (i < 5) {
        EXPECT_NE(
            lines[i].find(std::string("] ") + levels[i] + " [libs/zyk_common/config/src/lib_log_test.cpp:"),
            std::string::npos)
            << lines[i];
      }
    }
    EXPECT_EQ(message_of(lines[0]), "e 1");
    EXPECT_EQ(lines[5], std::string(c.stamp) + " INFO [<unnamed>:0] bare");
  }
}

TEST(FileLog, DayChangeRotatesUnderTheBeginTime) {
  Fakes fakes;
  fs::path folder = fs::path(test_support::test_home()) / "logs";
  // The clock is set before the sink opens because a new file's begin time is taken at opening.
  // That is why the rotated name below says 23-58-30 and not 23-59-00, the time of its first line.
  fakes.clock->set_wall_ns(utc_ns(2025, 3, 1, 23, 58, 30));
  AttachedSink s(options_in(folder));
  fakes.clock->set_wall_ns(utc_ns(2025, 3, 1, 23, 59, 0));
  info("before midnight");
  fakes.clock->set_wall_ns(utc_ns(2025, 3, 2, 0, 1, 0));
  // Rotation happens when a line arrives on a new day, not at midnight itself. The old file is
  // renamed first, so this line already goes into the new one.
  info("after midnight");
  info("same day");
  s.sink->flush();

  EXPECT_EQ(file_names(folder),
            (std::vector<std::string>{"svc_r2025-03-01_23-58-30.log", "svc_rCURRENT.log"}));
  EXPECT_EQ(messages_in(folder / "svc_r2025-03-01_23-58-30.log"),
            (std::vector<std::string>{"before midnight"}));
  EXPECT_EQ(messages_in(folder / "svc_rCURRENT.log"),
            (std::vector<std::string>{"after midnight", "same day"}));

  // The new file is named after the line that began it.
  fakes.clock->set_wall_ns(utc_ns(2025, 3, 3, 0, 0, 0));
  info("next day");
  s.sink->flush();
  EXPECT_TRUE(fs::exists(folder / "svc_r2025-03-02_00-01-00.log"));
}

TEST(FileLog, RotatesOnceTheFileHoldsMoreThanSixteenMiB) {
  Fakes fakes;
  constexpr uint64_t kLimit = 16'777'216;
  fs::path folder = fs::path(test_support::test_home()) / "logs";
  fs::path current = folder / "svc_rCURRENT.log";
  AttachedSink s(options_in(folder));
  info("a");
  s.sink->flush();
  uint64_t first = fs::file_size(current);
  // What a line costs besides its message: stamp, level, source location and newline. The message
  // "a" is one byte, hence the minus one. The next line is then overhead + (limit - first -
  // overhead) = limit - first bytes long, which brings the file to exactly the limit. This works
  // only because info() logs from a single statement, so the source location keeps its length.
  uint64_t overhead = first - 1;
  // Fill the file to exactly the limit: not over it, so no rotation yet.
  info(std::string(kLimit - first - overhead, 'x'));
  s.sink->flush();
  ASSERT_EQ(fs::file_size(current), kLimit);
  // The size is checked before a line is written and must be above the limit. At exactly the limit
  // "b" still goes into the old file, which ends at limit + overhead + 1 bytes.
  info("b");
  s.sink->flush();
  EXPECT_EQ(file_names(folder), (std::vector<std::string>{"svc_rCURRENT.log"}));
  info("c");  // the file now holds more than the limit
  s.sink->flush();

  EXPECT_EQ(file_names(folder),
            (std::vector<std::string>{"svc_r2025-03-01_12-00-00.log", "svc_rCURRENT.log"}));
  EXPECT_EQ(fs::file_size(folder / "svc_r2025-03-01_12-00-00.log"), kLimit + overhead + 1);
  EXPECT_EQ(messages_in(current), (std::vector<std::string>{"c"}));

  // A second rotation within the same second finds the name taken.
  info(std::string(kLimit, 'y'));
  // The long "y" line joins "c" in the current file, because that file was still small when it
  // arrived. Only "d" finds it over the limit. The clock hasn't moved, so the begin time gives the
  // same name again and the counter _1 is added.
  info("d");
  s.sink->flush();
  EXPECT_EQ(file_names(folder),
            (std::vector<std::string>{"svc_r2025-03-01_12-00-00.log", "svc_r2025-03-01_12-00-00_1.log",
                                      "svc_rCURRENT.log"}));
  EXPECT_EQ(messages_in(current), (std::vector<std::string>{"d"}));
}

TEST(FileLog, KeepsTheNinetyMostRecentRotatedFiles) {
  Fakes fakes;
  fs::path folder = fs::path(test_support::test_home()) / "logs";
  // Files of others in the same folder are never touched.
  write_text(folder / "other_r2000-01-01_00-00-00.log", "x");
  write_text(folder / "svc_r2000-01-01_00-00-00.txt", "x");
  write_text(folder / "svc_rbroken.log", "x");
  fakes.clock->set_wall_ns(utc_ns(2025, 1, 1, 12, 0, 0));
  AttachedSink s(options_in(folder));
  // Each pass is one day later (86,400 seconds in nanoseconds). Day 0 goes into the first file and
  // the 91 later lines each cause a rotation. That makes 91 rotated files, one more than is kept,
  // so the one from 1 January is deleted. Days 1 to 90, 2 January to 1 April, remain, and day 91
  // is in the current file.
  for (int day = 0; day <= 91; ++day) {
    fakes.clock->set_wall_ns(utc_ns(2025, 1, 1, 12, 0, 0) + int64_t{day} * 86'400'000'000'000);
    info("day " + std::to_string(day));
  }
  s.sink->flush();  // 91 rotations done

  auto names = file_names(folder);
  size_t rotated = std::count_if(names.begin(), names.end(),
                                 [](const std::string& n) { return n.rfind("svc_r2025-", 0) == 0; });
  EXPECT_EQ(rotated, 90u);
  EXPECT_FALSE(fs::exists(folder / "svc_r2025-01-01_12-00-00.log"));
  EXPECT_EQ(messages_in(folder / "svc_r2025-01-02_12-00-00.log"), (std::vector<std::string>{"day 1"}));
  EXPECT_EQ(messages_in(folder / "svc_r2025-04-01_12-00-00.log"), (std::vector<std::string>{"day 90"}));
  EXPECT_EQ(messages_in(folder / "svc_rCURRENT.log"), (std::vector<std::string>{"day 91"}));
  EXPECT_TRUE(fs::exists(folder / "other_r2000-01-01_00-00-00.log"));
  EXPECT_TRUE(fs::exists(folder / "svc_r2000-01-01_00-00-00.txt"));
  EXPECT_TRUE(fs::exists(folder / "svc_rbroken.log"));
}

TEST(FileLog, LeftoverCurrentFileIsContinuedOrRotated) {
  Fakes fakes;  // now: 2025-03-01 12:00:00 UTC
  const std::string today = "[2025-03-01 08:00:00.000000 +00:00] INFO [a.cpp:1] old\n";
  const std::string yesterday = "[2025-02-28 08:00:00.000000 +00:00] INFO [a.cpp:1] old\n";
  struct Case {
    const char* name;
    std::string leftover;
    uint64_t limit = 16'777'216;
    std::vector<std::pair<std::string, std::string>> others = {};  // files there before
    std::vector<std::string> expected_files;
    std::string expected_current;
    std::string rotated_name = {};
    std::string rotated_content = {};
  };
  const std::string new_line = "[2025-03-01 12:00:00.000000 +00:00] INFO [x:1] new\n";
  // The date in the first line decides between continuing and rotating, and also gives the rotated
  // name. The modification time stands in only if that line has no time. An empty file is
  // continued even though it was last modified two days before. In the over-the-limit row the
  // limit is 10 bytes, less than the single leftover line, so even a file begun today is moved
  // aside.
  const Case cases[] = {
      {"begun today: continued", today, 16'777'216, {}, {"svc_rCURRENT.log"}, today + new_line},
      {"empty: continued", "", 16'777'216, {}, {"svc_rCURRENT.log"}, new_line},
      {"begun yesterday: rotated by its first line",
       yesterday,
       16'777'216,
       {},
       {"svc_r2025-02-28_08-00-00.log", "svc_rCURRENT.log"},
       new_line,
       "svc_r2025-02-28_08-00-00.log",
       yesterday},
      {"over the limit: rotated",
       today,
       10,
       {},
       {"svc_r2025-03-01_08-00-00.log", "svc_rCURRENT.log"},
       new_line,
       "svc_r2025-03-01_08-00-00.log",
       today},
      {"no time in its first line: rotated by its modification time",
       "garbage\n",
       16'777'216,
       {},
       {"svc_r2025-02-27_10-11-12.log", "svc_rCURRENT.log"},
       new_line,
       "svc_r2025-02-27_10-11-12.log",
       "garbage\n"},
      {"rotated name taken: a counter, nothing replaced",
       yesterday,
       16'777'216,
       {{"svc_r2025-02-28_08-00-00.log", "keep me"}},
       {"svc_r2025-02-28_08-00-00.log", "svc_r2025-02-28_08-00-00_1.log", "svc_rCURRENT.log"},
       new_line,
       "svc_r2025-02-28_08-00-00_1.log",
       yesterday},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = fs::path(test_support::test_home()) / ("case" + std::to_string(n++));
    write_text(folder / "svc_rCURRENT.log", c.leftover);
    // Each leftover gets a modification time of 27 February, 10:11:12, which matches neither of
    // the first-line times, so the rotated name shows which source was used.
    timespec times[2] = {{utc_ns(2025, 2, 27, 10, 11, 12) / 1'000'000'000, 0},
                         {utc_ns(2025, 2, 27, 10, 11, 12) / 1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder / "svc_rCURRENT.log").c_str(), times, 0), 0);
    for (const auto& [name, content] : c.others) write_text(folder / name, content);

    auto options = options_in(folder);
    options.rotate_above_bytes = c.limit;
    auto opened = zyk_common::open_file_log(options);
    ASSERT_TRUE(opened.ok());
    spdlog::details::log_msg msg(spdlog::source_loc{"x", 1, ""}, "t", spdlog::level::info, "new");
    // The time comes from the manual clock, so the line matches new_line byte for byte; spdlog's
    // constructor would have put in the real time.
    msg.time = spdlog::log_clock::time_point(std::chrono::nanoseconds(fakes.clock->wall_time_ns()));
    (*opened)->log(msg);
    (*opened)->close();

    EXPECT_EQ(file_names(folder), c.expected_files);
    EXPECT_EQ(read_file(folder / "svc_rCURRENT.log"), c.expected_current);
    if (!c.rotated_name.empty()) {
      EXPECT_EQ(read_file(folder / c.rotated_name), c.rotated_content);
    }
    // Files that were there before must keep their content, so a taken name may not be overwritten
    // by the rename.
    for (const auto& [name, content] : c.others) EXPECT_EQ(read_file(folder / name), content);
  }
}

TEST(FileLog, UncreatableFolderFails) {
  Fakes fakes;
  // A regular file stands where a parent folder would be needed, so creating the folder fails
  // whatever the permissions are.
  fs::path blocker = fs::path(test_support::test_home()) / "file";
  write_text(blocker, "x");
  EXPECT_FALSE(zyk_common::open_file_log(options_in(blocker / "logs")).ok());
}

// Both modes, from several threads, with a queue of one line for the
// asynchronous writer: every line arrives whole, nothing is dropped, and both
// modes leave the same files.
TEST(FileLog, SyncAndAsyncWriteTheSameWholeLines) {
  Fakes fakes;
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::vector<std::string>> per_mode;
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    fs::path folder = fs::path(test_support::test_home()) / (async ? "async" : "sync");
    auto options = options_in(folder);
    options.async = async;
    // With room for one line, four threads will often find the queue full. The count of 1200
    // further down shows that they then wait instead of losing lines.
    options.queue_lines = 1;
    // A line here is about 150 bytes, so 1200 of them make some 180,000 bytes and roughly nine
    // files. That stays far below the 90 kept, so no line is lost to clean-up. The clock stands
    // still, so the rotated files share a begin time and differ only by counter.
    options.rotate_above_bytes = 20'000;  // a few rotations on the way
    {
      AttachedSink s(options);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
          for (int i = 0; i < kLines; ++i)
            ZLOG_DEBUG(kOther, "thread {} line {} {}", t, i, std::string(40, 'z'));
        });
      }
      // The threads have to finish before the scope ends, since the sink is then detached and
      // later lines would not reach it.
      for (auto& th : threads) th.join();
    }
    std::vector<std::string> all;
    for (const auto& name : file_names(folder)) {
      for (const auto& line : lines_of(folder / name)) {
        EXPECT_TRUE(has_line_shape(line)) << line;
        all.push_back(message_of(line));
      }
    }
    // The order between threads differs from run to run, so the messages are sorted before the
    // modes are compared. Sorting also puts equal messages side by side, which std::unique needs;
    // thread and line number make each message distinct, so a duplicate would mean a line written
    // twice.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kLines});
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    per_mode.push_back(all);
  }
  EXPECT_EQ(per_mode[0], per_mode[1]);
}

TEST(FileLog, AsyncSinkWritesInOrderAndRotates) {
  Fakes fakes;
  fs::path sync_folder = fs::path(test_support::test_home()) / "sync";
  fs::path async_folder = fs::path(test_support::test_home()) / "async";
  auto run = [&](const fs::path& folder, bool async) {
    fakes.clock->set_wall_ns(utc_ns(2025, 3, 1, 23, 0, 0));
    auto options = options_in(folder);
    options.async = async;
    AttachedSink s(options);
    for (int i = 0; i < 50; ++i) {
      fakes.clock->set_wall_ns(utc_ns(2025, 3, 1, 23, 30, 0) + int64_t{i} * 60'000'000'000);
      ZLOG_INFO(kConfig, "minute {}", i);
    }
  };
  run(sync_folder, false);
  run(async_folder, true);
  auto names = file_names(sync_folder);
  EXPECT_EQ(names, (std::vector<std::string>{"svc_r2025-03-01_23-00-00.log", "svc_rCURRENT.log"}));
  EXPECT_EQ(file_names(async_folder), names);
  for (const auto& name : names)
    EXPECT_EQ(read_file(async_folder / name), read_file(sync_folder / name)) << name;
}

// ---- Level spec from the environment ------------------------------------------

TEST(LogSpec, EnvironmentChoosesLevelsAndFilterSilently) {
  Fakes fakes;
  struct Case {
    const char* name;
    const char* log_spec;  // nullptr: unset
    std::vector<std::string> expected;
  };
  // Every case logs: config debug, config trace, other info, other debug,
  // ice warn, ice error, tls info, "Keep" at config info.
  const Case cases[] = {
      {"unset: built-in", nullptr, {"config debug", "other info", "other debug", "ice error", "Keep"}},
      {"info", "info", {"other info", "ice warn", "ice error", "tls info", "Keep"}},
      {"one module at trace", "zyk_common::config=trace", {"config debug", "config trace", "Keep"}},
      {"filter tail", "trace/^(Keep|ice)", {"ice warn", "ice error", "Keep"}},
      {"invalid spec: built-in", "loud", {"config debug", "other info", "other debug", "ice error", "Keep"}},
      {"invalid regex: built-in",
       "info/(",
       {"config debug", "other info", "other debug", "ice error", "Keep"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.log_spec) {
      setenv("LOG_SPEC", c.log_spec, 1);
    } else {
      unsetenv("LOG_SPEC");
    }
    // Stderr is captured around the parsing alone, to show that even a refused spec prints
    // nothing.
    testing::internal::CaptureStderr();
    zyk_common::LevelSpec spec = zyk_common::level_spec_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fs::path folder = fs::path(test_support::test_home()) / ("case" + std::to_string(n++));
    auto options = options_in(folder);
    // The spec is split in two: the filter goes to the sink through its options, and the levels go
    // to the facade through apply_levels.
    options.filter = spec.filter;
    {
      AttachedSink s(options);
      // Must come after the sink is attached, because AttachedSink sets the levels to trace and
      // would undo it.
      zyk_common::apply_levels(spec);
      ZLOG_DEBUG(kConfig, "config debug");
      ZLOG_TRACE(kConfig, "config trace");
      ZLOG_INFO(kOther, "other info");
      ZLOG_DEBUG(kOther, "other debug");
      ZLOG_WARN(kIce, "ice warn");
      ZLOG_ERROR(kIce, "ice error");
      ZLOG_INFO(kTls, "tls info");
      ZLOG_INFO(kConfig, "Keep");
    }
    EXPECT_EQ(messages_in(folder / "svc_rCURRENT.log"), c.expected);
  }
}

// ---- init_log -----------------------------------------------------------------

TEST(InitLog, WritesIntoTheNamedFolderOnceOnly) {
  Fakes fakes;
  // The first call in a process spends a once-flag, so each InitLog test has to start with it
  // unspent, as in a process of its own. "cfgtool" here names the folder; the equal file name
  // comes from the fake program path.
  auto handle = zyk_common::init_log(false, "cfgtool");
  ASSERT_TRUE(handle.has_value());
  fs::path expected =
      fs::path(test_support::test_home()) / "Library/Logs/Tessaly/cfgtool/cfgtool_rCURRENT.log";
  EXPECT_EQ(handle->current_file(), expected);

  EXPECT_FALSE(zyk_common::init_log(false, "cfgtool").has_value());
  EXPECT_FALSE(zyk_common::init_log(true, "service").has_value());
  EXPECT_FALSE(zyk_common::init_log_in(test_support::test_home(), false, "other").has_value());
  // Refused calls must not leave anything behind, so the folders they named may not exist.
  EXPECT_FALSE(fs::exists(fs::path(test_support::test_home()) / "Library/Logs/Tessaly/service"));
  EXPECT_FALSE(fs::exists(fs::path(test_support::test_home()) / "other"));

  ZLOG_INFO(kConfig, "Update rendezvous_server in config to {}", "10.0.0.1:21116");
  ZLOG_DEBUG(kOther, "debug line");
  ZLOG_TRACE(kOther, "trace line");  // below the built-in base level
  handle->flush();
  auto lines = lines_of(expected);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_TRUE(has_line_shape(line)) << line;
  EXPECT_EQ(message_of(lines[0]), "Update rendezvous_server in config to 10.0.0.1:21116");

  // Dropping the handle detaches the file.
  handle.reset();
  ZLOG_ERROR(kConfig, "after");
  // Still two lines: the error logged after the reset did not reach the file.
  EXPECT_EQ(lines_of(expected).size(), 2u);
}

TEST(InitLog, AsyncWritesTheLines) {
  Fakes fakes;
  // Set after Fakes, whose constructor clears LOG_SPEC, and before init_log, so that the level is
  // in force when logging starts.
  setenv("LOG_SPEC", "info", 1);
  auto handle = zyk_common::init_log(true, "service");
  ASSERT_TRUE(handle.has_value());
  for (int i = 0; i < 100; ++i) ZLOG_INFO(kConfig, "line {}", i);
  ZLOG_DEBUG(kConfig, "dropped");
  // In asynchronous mode flush has to wait until the queued lines are on disk, because the file is
  // read while the handle is still open.
  handle->flush();
  auto messages = messages_in(handle->current_file());
  ASSERT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages.front(), "line 0");
  EXPECT_EQ(messages.back(), "line 99");
  EXPECT_EQ(handle->current_file().parent_path().filename(), "service");
}

TEST(InitLog, UncreatableFolderGivesNoneAndLoggingGoesOn) {
  Fakes fakes;
  fs::path blocker = fs::path(test_support::test_home()) / "file";
  write_text(blocker, "x");
  // The absolute path replaces the usual log root and leads through a regular file, so the folder
  // can't be made. The error logged next has no file to go to and must simply return.
  EXPECT_FALSE(zyk_common::init_log(false, (blocker / "service").string()).has_value());
  ZLOG_ERROR(kConfig, "nowhere to go");
  // The once-flag is spent: no second attempt.
  EXPECT_FALSE(zyk_common::init_log(false, "service").has_value());
  // A second attempt would have created Library/Logs under the home folder, so its absence shows
  // that none was made.
  EXPECT_FALSE(fs::exists(fs::path(test_support::test_home()) / "Library"));
}

// The real command line names the file: this test program.
TEST(InitLog, NamesTheFileAfterTheProgram) {
  // Fakes is left out on purpose here, since its process info would report cfgtool. The empty
  // folder name puts the file directly into the log root. The expected name depends on what the
  // test binary is called, so renaming that target breaks this check.
  auto handle = zyk_common::init_log(false, "");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->current_file(),
            fs::path(test_support::test_home()) / "Library/Logs/Tessaly/zyk_common_config_test_rCURRENT.log");
}

}  // namespace
