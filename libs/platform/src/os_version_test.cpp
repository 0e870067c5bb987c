/*
 * Checks the os-release scanner on literal texts and the file-backed reader on a path that does
 * not exist; in both, a version that cannot be had is an empty string rather than an error.
 */
#include <platform/os_version.hpp>

#include <gtest/gtest.h>

namespace {

TEST(OsVersion, VersionIdOfAnOsReleaseText) {
  const struct {
    const char* name;
    std::string text;
    const char* version;
  } cases[] = {
      {"quoted", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"single quotes", "VERSION_ID='22.04'", "22.04"},
      {"bare", "ID=x\nVERSION_ID=3.19.1", "3.19.1"},
      {"absent", "NAME=x\nID=y\n", ""},
      {"a prefix of another key does not count", "XVERSION_ID=9\n", ""},
      {"not UTF-8", "VERSION_ID=\"1\xff\"\n", ""},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    // Names the failing row in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::os_release_version_id(c.text), c.version);
  }
}

TEST(OsVersion, LinuxReadsNothingFromAMissingFile) {
  EXPECT_EQ(platform::LinuxOsVersion("/nonexistent/os-release").product_version(), "");
}

}  // namespace
