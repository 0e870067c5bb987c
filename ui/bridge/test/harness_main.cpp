// The main of the interface's test programs: a fresh, empty HOME per test
// process and the application object their replies and widgets need. The
// bridge's own tests get a QCoreApplication (replies arrive as events of its
// loop); built with HARNESS_WIDGETS, the tests of pages and windows get a
// QApplication, offscreen unless the run names a platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef HARNESS_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef HARNESS_WIDGETS
// libdbus keeps a connection buffer for the process's life once Qt has
// talked to a session bus (the Xvfb pass has one); the leak checker of the
// sanitizer pass would count it as ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "tessaly-ui-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 2;
  setenv("HOME", home.c_str(), 1);
#ifdef HARNESS_WIDGETS
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  testing::InitGoogleMock(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
