// The main of the bridge tests: a QCoreApplication (replies arrive as events
// of its loop) and a fresh, empty HOME per test process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "tessaly-bridge-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 2;
  setenv("HOME", home.c_str(), 1);
  QCoreApplication app(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
