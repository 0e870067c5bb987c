// The main of every test program: each test runs in a process of its own
// (gtest_discover_tests), and this gives that process a fresh, empty HOME so
// that the process-wide stores never see another test's files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <test_support/home.hpp>

namespace {

std::string g_home;

std::string make_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

}  // namespace

namespace test_support {
const std::string& test_home() { return g_home; }
}  // namespace test_support

int main(int argc, char** argv) {
  g_home = make_home();
  setenv("HOME", g_home.c_str(), 1);
  testing::InitGoogleMock(&argc, argv);
  // Death tests fork; "threadsafe" re-executes the binary, which keeps the
  // child away from the parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
  return rc;
}
