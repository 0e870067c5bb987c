/*
 * Checks the config, log and IPC paths against literal results, with the home folder and the uid
 * supplied by the test setup. The names and the temporary root freeze at their first use in a
 * process, so the tests that replace them need a process in which no earlier test has formed a
 * path.
 */
#include <zyk_common/config/paths.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

#include <test_support/app_names.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>

namespace {

using namespace zyk_common::config;

TEST(ConfigPaths, FilesAndLogFolderUnderHome) {
  test_support::install_fakes();
  const std::string home = test_support::test_home();
  const std::string dir = home + "/Library/Preferences/com.vedrane.Tessaly";
  EXPECT_EQ(config_dir(), dir);
  EXPECT_EQ(config_file_path(""), dir + "/Tessaly.toml");
  EXPECT_EQ(config_file_path("2"), dir + "/Tessaly2.toml");
  EXPECT_EQ(config_file_path("_local"), dir + "/Tessaly_local.toml");
  EXPECT_EQ(config_path("x.txt"), dir + "/x.txt");
  EXPECT_EQ(log_path(), home + "/Library/Logs/Tessaly");
}

TEST(ConfigPaths, IpcFolders) {
  auto fakes = test_support::install_fakes();
  struct Case {
    uint32_t uid;
    const char* postfix;
    const char* dir;
  };
  // "_uinput" lacks the final underscore and "_service2" is not exactly "_service", so both get
  // the folder of the user.
  const Case cases[] = {
      {501, "_service", "/tmp/Tessaly-service"},
      {501, "_uinput_7", "/tmp/Tessaly-service"},
      {501, "_uinput_", "/tmp/Tessaly-service"},
      {501, "_uinput", "/tmp/Tessaly-501"},
      {501, "_service2", "/tmp/Tessaly-501"},
      {501, "", "/tmp/Tessaly-501"},
      {0, "_cm", "/tmp/Tessaly-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.postfix);
    EXPECT_EQ(ipc_dir(c.uid, c.postfix), c.dir);
  }
  EXPECT_EQ(ipc_path("_service"), "/tmp/Tessaly-service/ipc_service");
  EXPECT_EQ(ipc_path(""), "/tmp/Tessaly-501/ipc");
  // Switching to uid 0 moves the per-user path but leaves the service path where it was.
  fakes.accounts->set_uids(0, 0);
  EXPECT_EQ(ipc_path("_service"), "/tmp/Tessaly-service/ipc_service");
  EXPECT_EQ(ipc_path(""), "/tmp/Tessaly-0/ipc");
  EXPECT_EQ(ipc_path("\xff"), "");
}

TEST(ConfigPaths, HomeFromTheUserDatabaseOrNone) {
  auto fakes = test_support::install_fakes();
  fakes.accounts->set_entry(501, {"tester", "/Users/Application Support/tester"});
  setenv("HOME", "", 1);
  // The empty HOME leads to the database entry. The config path has "Application Support" replaced
  // inside the home folder as well, while the log path keeps it.
  EXPECT_EQ(config_dir(), "/Users/Preferences/tester/Library/Preferences/com.vedrane.Tessaly");
  EXPECT_EQ(log_path(), "/Users/Application Support/tester/Library/Logs/Tessaly");
  unsetenv("HOME");
  // With neither HOME nor an entry there is no home, and the paths built on it are empty rather
  // than relative.
  fakes.accounts->remove_entry(501);
  EXPECT_EQ(home_dir(), std::nullopt);
  EXPECT_EQ(config_dir(), "");
  EXPECT_EQ(config_file_path("2"), "");
  EXPECT_EQ(log_path(), "");
}

TEST(ConfigPaths, TestSeamRenamesEverything) {
  test_support::set_app_names("My App", "org x");
  test_support::install_fakes();
  // Spaces become dashes in the bundle folder alone; the file name, the log folder and the IPC
  // folder keep them.
  const std::string dir = test_support::test_home() + "/Library/Preferences/org-x.My-App";
  EXPECT_EQ(config_file_path("2"), dir + "/My App2.toml");
  EXPECT_EQ(log_path(), test_support::test_home() + "/Library/Logs/My App");
  EXPECT_EQ(ipc_path("_service"), "/tmp/My App-service/ipc_service");
}

TEST(ConfigPathsDeathTest, LateRenameAborts) {
  // The statement runs in a child process, so the names it freezes do not affect this one.
  EXPECT_DEATH(
      {
        (void)app_name();
        test_support::set_app_names("Other", "org");
      },
      "after app_name or org_name was first used");
}

}  // namespace

TEST(ConfigPaths, TmpRootIsFixedAtFirstUse) {
  auto fakes = test_support::install_fakes();
  // A refused root does not count as a use, so the next call can still set one.
  EXPECT_FALSE(set_tmp_root_before_first_use("relative/root"));
  // The trailing slash is dropped, otherwise the joined paths below would hold two in a row.
  ASSERT_TRUE(set_tmp_root_before_first_use("/run/test-root/"));
  EXPECT_EQ(ipc_dir(501, ""), "/run/test-root/Tessaly-501");
  EXPECT_EQ(ipc_path("_service"), "/run/test-root/Tessaly-service/ipc_service");
  // Once a path was formed from it, the root stays.
  EXPECT_FALSE(set_tmp_root_before_first_use("/elsewhere"));
  EXPECT_EQ(tmp_root(), "/run/test-root");
}
