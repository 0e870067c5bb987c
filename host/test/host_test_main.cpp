// The main of the host's tests: a QApplication (frames are widgets) and a
// fresh HOME and runtime folder per test process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

// libdbus keeps a connection buffer for the process's life once Qt has
// talked to a session bus (the Xvfb pass has one); the leak checker of the
// sanitizer pass would count it as ours. Fontconfig's cache, freed only at
// exit, is still held when leaks are looked for (below).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "tessaly-host-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 2;
  setenv("HOME", home.c_str(), 1);
  setenv("TESSALY_RUNTIME_DIR", (home + "/run").c_str(), 1);
  // Offscreen unless the run asks for a display (the Xvfb pass).
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // As Tessaly: hidden or closed frames never end the application by themselves.
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's pool threads (scaled pictures) end detached: one ending while the
  // leak checker stops every thread has crashed the checker's tracer. They
  // stay for the run, and leaks are looked for before they are ended.
  QThreadPool::globalInstance()->setExpiryTimeout(-1);
  testing::InitGoogleMock(&argc, argv);
  const int rc = RUN_ALL_TESTS();
#ifdef __SANITIZE_ADDRESS__
  __lsan_do_leak_check();
#endif
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
