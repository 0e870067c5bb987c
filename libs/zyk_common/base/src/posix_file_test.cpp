#include <zyk_common/posix_file.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <test_support/home.hpp>

namespace zyk_common {
namespace {

namespace fs = std::filesystem;

std::string home_path(const std::string& name) { return test_support::test_home() + "/" + name; }

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsWhenDroppedResetOrMovedOnto) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(fds[1]);
    UniqueFd moved(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(moved.get(), fds[0]);
    moved = std::move(b);  // closes the read end
    EXPECT_FALSE(is_open(fds[0]));
    EXPECT_TRUE(is_open(fds[1]));
  }
  EXPECT_FALSE(is_open(fds[1]));

  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd kept(fds[0]);
  int raw = kept.release();
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(is_open(raw));
  kept.reset(fds[1]);
  EXPECT_TRUE(is_open(raw));
  ::close(raw);  // released: the caller's to close
  kept.reset();
  EXPECT_FALSE(is_open(fds[1]));
}

TEST(ReadFileBounded, ReadsWithinTheLimitAndRefusesWhatLiesBeyond) {
  const std::string path = home_path("ten");
  write_text(path, "0123456789");
  const std::string link = home_path("link");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  const std::string missing = home_path("missing");
  struct Case {
    const char* name;
    std::string path;
    size_t limit;
    int flags;
    const char* text;  // nullptr: refused
    int os_errno;      // of a refusal; 0: too large
    std::string error;
  };
  const Case cases[] = {
      {"within", path, 64, O_CLOEXEC, "0123456789", 0, ""},
      {"exactly the limit", path, 10, O_CLOEXEC, "0123456789", 0, ""},
      {"one byte over", path, 9, O_CLOEXEC, nullptr, 0, "read " + path + ": larger than 9 bytes"},
      {"empty limit, empty file", home_path("none"), 0, O_CLOEXEC, "", 0, ""},
      {"missing", missing, 64, O_CLOEXEC, nullptr, ENOENT, "open " + missing + ": No such file or directory"},
      {"link followed", link, 64, O_CLOEXEC, "0123456789", 0, ""},
      {"link refused with O_NOFOLLOW", link, 64, O_CLOEXEC | O_NOFOLLOW, nullptr, ELOOP,
       "open " + link + ": Too many levels of symbolic links"},
  };
  write_text(home_path("none"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_file_bounded(c.path, c.limit, c.flags);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(*r, c.text);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.os_errno ? zyk::ErrorKind::Os : zyk::ErrorKind::InvalidData);
    EXPECT_EQ(r.error().os_errno, c.os_errno);
    EXPECT_EQ(r.error().text, c.error);
  }
}

// Pipes, like /proc and /sys files, report size 0: they are read to their
// end all the same, through buffer growth, and still within the limit.
TEST(ReadBounded, FilesWithoutASizeAreReadToTheirEndWithinTheLimit) {
  std::string bytes;
  for (int i = 0; bytes.size() < 20000; ++i) bytes += std::to_string(i) + ",";
  for (size_t limit : {bytes.size(), bytes.size() - 1}) {
    SCOPED_TRACE(limit);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd in(fds[0]);
    UniqueFd out(fds[1]);
    ASSERT_TRUE(write_all(out.get(), bytes).ok());
    out.reset();
    auto r = read_bounded(in.get(), limit);
    if (limit == bytes.size()) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(*r, bytes);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, "larger than " + std::to_string(limit) + " bytes");
    }
  }
  auto status = read_file_bounded("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST(ReadUpTo, GivesTheHeadOfALongerFile) {
  const std::string path = home_path("long");
  // Built by appending: g++ 12 warns falsely (array-bounds) on
  // std::string(n, c) + "b" at -O2.
  std::string text(5000, 'a');
  text += 'b';
  write_text(path, text);
  auto fd = open_for_reading(path);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(read_up_to(fd->get(), 32).value(), std::string(32, 'a'));
  EXPECT_EQ(read_up_to(fd->get(), 10000).value(), text.substr(32));
  EXPECT_EQ(read_up_to(fd->get(), 10).value(), "");
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomically, CreatesOrReplacesWithTheModeAndLeavesNothingElse) {
  const std::string folder = home_path("a/b");
  const std::string path = folder + "/file";
  mode_t old_mask = ::umask(077);
  EXPECT_FALSE(write_file_atomically(path, "first", 0644));
  ::umask(old_mask);
  EXPECT_EQ(read_text(path), "first");
  EXPECT_EQ(mode_of(path), 0644u);  // the umask does not apply
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_FALSE(write_file_atomically(path, "second", 0600));
  EXPECT_EQ(read_text(path), "second");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"file"});

  // A named temporary file is the one used.
  std::string named;
  EXPECT_FALSE(write_file_atomically(path, "third", 0600, [&](const std::string& p) {
    named = p + ".mine";
    return named;
  }));
  EXPECT_EQ(named, path + ".mine");
  EXPECT_EQ(read_text(path), "third");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"file"});
}

TEST(WriteFileAtomically, NamesTheStepThatFailed) {
  write_text(home_path("plain"), "");
  fs::create_directories(home_path("taken/inner"));
  write_text(home_path("taken/inner/x"), "");
  struct Case {
    const char* name;
    std::string path;
    TemporaryName temporary;
    AtomicWriteStep step;
    std::string text;  // empty: not checked
  };
  const Case cases[] = {
      {"empty path", "", {}, AtomicWriteStep::BadPath, "\"\" is a root or prefix"},
      {"root", "//", {}, AtomicWriteStep::BadPath, "\"//\" is a root or prefix"},
      {"a file where the folder goes", home_path("plain/file"), {}, AtomicWriteStep::CreateFolder, ""},
      {"temporary file in a missing folder", home_path("file"),
       [](const std::string&) { return home_path("nowhere/tmp"); }, AtomicWriteStep::OpenTemporary,
       "open " + home_path("nowhere/tmp") + ": No such file or directory"},
      {"a non-empty folder in the way", home_path("taken/inner"), {}, AtomicWriteStep::Rename, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = write_file_atomically(c.path, "bytes", 0600, c.temporary);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, c.step);
    if (!c.text.empty()) {
      EXPECT_EQ(failed->text, c.text);
    }
  }
  // The rename failure removed its temporary file: only the folder in the
  // way is left.
  EXPECT_EQ(names_in(home_path("taken")), std::vector<std::string>{"inner"});
}

}  // namespace
}  // namespace zyk_common
