/*
 * Runs the updater's scheduling code against fakes: a manual clock that records the sleeps asked
 * for, a temporary system root, captured log lines and, for downloads, an HTTPS server on the
 * loopback address. Scheduler holds the context and settings, which a test adjusts before it calls
 * into the updater; the results are then read back from the recorded sleeps, the log and the file
 * system. SchedulerDownload adds a fresh key pair and a signed image, and its tests have to call
 * serve before they start an attempt. Some tests give files to another uid and expect root-owned
 * ones, so they need to run as root.
 */
#include <updater/scheduler.hpp>

#include <updater/installation.hpp>
#include <zyk_common/posix_file.hpp>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/fake/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/base64.hpp>
#include <zyks_http/tls_choice.hpp>

#include "http_fake.hpp"
#include "update_fixture.hpp"

using namespace libpallorin::updater;
using namespace update_test;
using namespace std::chrono_literals;
namespace zh = libpallorin::zyks_http;

namespace {

// Start time of the manual clock in nanoseconds, which is 1,765,000,000 seconds after the epoch.
// File ages are set relative to it, not to the machine's clock.
constexpr int64_t kNow = 1'765'000'000'000'000'000;
const std::string kHost = "releases.test";
const std::string kReleasePage = "https://releases.test/pallorin/pallorin/releases/tag/1.2.3";
// Has to match the address the updater derives from kReleasePage: "tag" becomes "download", and
// the version is repeated in the file name. The loopback server answers under this path, so a
// mismatch would show up as a failed download.
const std::string kImagePath = "/pallorin/pallorin/releases/download/1.2.3/pallorin-1.2.3-x86_64.dmg";

// Sets access and modification time together, split into whole seconds and the remaining
// nanoseconds: kNow minus 10.5 s becomes 1764999989 s and 500000000 ns. Links are not followed, so
// a symlink gets the age itself and its target keeps its own.
void set_mtime(const std::string& path, int64_t ns) {
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Shared setup for an attempt that would go ahead: auto-update is on, the session is idle, the
// version check succeeds and a release page is offered. Each test then changes just the setting it
// is about, so a refusal can be traced to that setting.
class Scheduler : public ::testing::Test {
 protected:
  System sys;
  UpdaterContext context;
  SchedulerSettings settings;
  // The same object is handed to context.clock in SetUp. A test that replaces one has to replace
  // the other, or it would read sleeps from a clock the updater no longer uses.
  std::shared_ptr<platform::fake::ManualClock> clock = std::make_shared<platform::fake::ManualClock>(kNow);
  test_support::LogCapture log;
  // Read through the idle_check lambda at the time of each call, so a test can flip it after
  // SetUp.
  bool idle = true;
  int installs = 0;

  void SetUp() override {
    sys.app = "Pallorin";
    context.tools = sys.tool_runner();
    context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(std::nullopt);
    context.paths = std::make_shared<platform::fake::FakePaths>(sys.tmp, sys.root);
    context.clock = clock;
    context.app_name = sys.app;
    context.idle_check = [this] { return idle; };
    settings.download_host = kHost;
    settings.release_key = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
    settings.allow_auto_update = [] { return std::string("Y"); };
    settings.check_software_update = [] { return zyk::Result<void>{}; };
    settings.software_update_url = [] { return kReleasePage; };
    settings.make_client = [](const std::string&) {
      return zh::create_blocking_http_client(zh::TlsType::BuiltinTls, false);
    };
    // Only counts and reports success, so that no test installs anything unless it puts in the
    // real step itself.
    settings.install = [this](const std::string&, const std::string&) {
      ++installs;
      return zyk::Result<void>{};
    };
  }

  std::string lock_path() const { return sys.root + "/var/run/pallorin-update.lock"; }
  std::string marker() const { return sys.marker(); }
  // Gives a successful result a text of its own, so a comparison with an expected error fails with
  // a readable message and error() is never asked of a success.
  std::string error_of(const zyk::Result<AttemptOutcome>& r) const {
    return r.ok() ? "<success>" : r.error().text;
  }
};

}  // namespace

// Covers the three ways a marker's age relates to the 1800 s retry interval. A marker 10.5 s old
// leaves 1789.5 s to sleep, while the log shows whole seconds, 1789. One that is 1801 s old causes
// no sleep, and one dated in the future waits the full 1800 s, not 1805 s.
TEST_F(Scheduler, FailureMarkerWaitsOutTheRemainderOfTheRetryInterval) {
  struct Case {
    const char* name;
    int64_t modified;  // relative to now
    std::vector<std::chrono::nanoseconds> sleeps;
    const char* retry_line;  // nullptr: none
  };
  const Case cases[] = {
      {"ten and a half seconds ago", -10'500'000'000, {1789'500'000'000ns}, "retrying in 1789 seconds."},
      {"older than the interval", -1801'000'000'000, {}, nullptr},
      {"in the future", +5'000'000'000, {1800s}, "retrying in 1800 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clock collects its sleeps over its whole life, so each case gets a new one and can compare
    // the entire list.
    auto case_clock = std::make_shared<platform::fake::ManualClock>(kNow);
    context.clock = case_clock;
    log.clear();
    write_text(marker(), "");
    set_mtime(marker(), kNow + c.modified);
    failure_marker_wait(context);
    EXPECT_EQ(case_clock->sleeps(), c.sleeps);
    // The marker goes in every case, even when no wait was due; otherwise the next start would
    // wait for the same failure again.
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(log.count_containing("[root-update] Previous update retry interval elapsed."), 1u);
    if (c.retry_line) {
      EXPECT_EQ(log.count_containing(std::string("[root-update] Previous update failed; ") + c.retry_line),
                1u);
    } else {
      EXPECT_EQ(log.count_containing("Previous update failed"), 0u);
    }
  }
  // Without a marker the function has to stay silent, so the log is emptied first to drop the
  // lines of the last case.
  log.clear();
  failure_marker_wait(context);  // no marker
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(Scheduler, ThreadStartsWithItsDelayAndSleepsByTheOutcome) {
  // A lowercase "y" counts as disabled; the fixture's uppercase "Y" is what enables updates.
  settings.allow_auto_update = [] { return std::string("y"); };
  // The last argument limits the loop to two cycles, which lets the call return. The sleeps are
  // the 30 s start delay and then one day after each skipped cycle.
  root_update_scheduler(context, settings, 2);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{30s, 86400s, 86400s}));
  EXPECT_EQ(log.count_containing("[root-update] Auto-update scheduler thread started."), 1u);
  EXPECT_EQ(log.count_containing("[root-update] Running scheduled update check..."), 2u);
  EXPECT_EQ(log.count_containing("[root-update] Auto update is disabled, skipping."), 2u);

  // Starts a new sleep list and removes the lock file that the cycles above may have created, so
  // the checks below see only what the busy cycle does.
  clock = std::make_shared<platform::fake::ManualClock>(kNow);
  context.clock = clock;
  fs::remove(lock_path());
  // Auto-update is still disabled here, yet the cycle waits 600 s and not 86400 s: the session
  // check comes before the switch is looked at.
  idle = false;
  update_cycle(context, settings);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{600s}));
  EXPECT_EQ(log.count_containing("[root-update] Active session in progress, retrying in 10 min."), 1u);
  EXPECT_FALSE(fs::exists(lock_path())) << "an active session leaves the lock untouched";
}

TEST_F(Scheduler, StockBuildAndSigningKeySwitches) {
  settings.allow_auto_update = [] { return std::string("Y"); };
  // Any app name other than the stock one would do here; the cycle is skipped and the next check
  // is a day away, as with a disabled update.
  context.app_name = "Tessaly";
  update_cycle(context, settings);
  EXPECT_EQ(log.count_containing("[root-update] Custom client detected, skipping stock update."), 1u);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{86400s}));

  context.app_name = "Pallorin";
  // An empty key has to stop the attempt before the version check runs, which the counter below
  // proves. This is a failure and not a skip, so the wait is 1800 s instead of a day.
  settings.release_key = "";
  int checks = 0;
  settings.check_software_update = [&] {
    ++checks;
    return zyk::Result<void>{};
  };
  update_cycle(context, settings);
  EXPECT_EQ(log.count_containing("[root-update] Update check failed: [root-update] release signing key not "
                                 "configured, refusing update"),
            1u);
  EXPECT_EQ(checks, 0) << "refused before the version check";
  // The clock still holds the 86400 s sleep of the first cycle, so only the last entry is
  // compared.
  EXPECT_EQ(clock->sleeps().back(), 1800s);
}

TEST_F(Scheduler, UpdateLockRules) {
  // With updates disabled the attempt still takes the lock and then ends successfully, which
  // exercises the lock rules without a version check or a download.
  settings.allow_auto_update = [] { return std::string("N"); };
  ASSERT_TRUE(update_attempt(context, settings).ok());
  struct stat st {};
  ASSERT_EQ(::stat(lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ::chmod(lock_path().c_str(), 0644);
  {
    // flock belongs to the open file description, so this second open conflicts with the updater's
    // own even within one process. The lock is released when holder closes at the end of the
    // block.
    zyk_common::UniqueFd holder(::open(lock_path().c_str(), O_RDWR));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    EXPECT_EQ(error_of(update_attempt(context, settings)), "[root-update] another update is already running");
  }
  ASSERT_EQ(::stat(lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the mode is set before the lock is tried";

  ::chown(lock_path().c_str(), 4242, 4242);
  EXPECT_EQ(error_of(update_attempt(context, settings)),
            "[root-update] update lock is not a root-owned regular file");
  fs::remove(lock_path());
  fs::create_symlink(sys.base + "/elsewhere", lock_path());
  // ELOOP is what open reports when the last path component is a symlink that it was told not to
  // follow. The link's target does not exist, so the next check also shows that no file was
  // created through it.
  EXPECT_EQ(update_attempt(context, settings).error().os_errno, ELOOP);
  EXPECT_FALSE(fs::exists(sys.base + "/elsewhere")) << "the link is not followed";
  fs::remove(lock_path());
  // A folder at the lock path has to fail too; only the failure is checked, since the wording is
  // not part of the rule.
  fs::create_directory(lock_path());
  EXPECT_FALSE(update_attempt(context, settings).ok());
}

// Each surviving entry differs from a removable one in a single respect: age, mode, owner, being a
// link, a future time or the name prefix. A sweep that dropped one of these conditions would
// delete exactly that entry.
TEST_F(Scheduler, StaleSweepRemovesOnlyOldPrivateRootFolders) {
  struct Entry {
    std::string name;
    int64_t age_s;
    mode_t mode;
    uid_t owner;
    bool link;
    bool survives;
  };
  const Entry entries[] = {
      {".pallorindownload-old", 1801, 0700, 0, false, false},
      {".pallorinupdate-root-old", 4000, 0700, 0, false, false},
      {".pallorindownload-young", 100, 0700, 0, false, true},
      {".pallorindownload-open", 4000, 0755, 0, false, true},
      {".pallorindownload-foreign", 4000, 0700, 4242, false, true},
      {".pallorindownload-link", 4000, 0700, 0, true, true},
      {".pallorindownload-future", -100, 0700, 0, false, true},
      {".other-old", 4000, 0700, 0, false, true},
  };
  for (const auto& e : entries) {
    std::string path = sys.tmp + "/" + e.name;
    if (e.link) {
      fs::create_directories(sys.base + "/target");
      fs::create_directory_symlink(sys.base + "/target", path);
    } else {
      // A file inside makes the folder non-empty, so removing it takes a recursive delete.
      write_text(path + "/content", "x");
      ::chmod(path.c_str(), e.mode);
      ::chown(path.c_str(), e.owner, e.owner);
    }
    // Has to come after the content is written, because creating a file inside a folder renews
    // that folder's modification time.
    set_mtime(path, kNow - e.age_s * 1'000'000'000);
  }
  stale_sweep(context);
  for (const auto& e : entries) {
    // symlink_status looks at the entry itself; following the link would report on the target
    // folder instead.
    EXPECT_EQ(fs::exists(fs::symlink_status(sys.tmp + "/" + e.name)), e.survives) << e.name;
  }
  EXPECT_TRUE(fs::exists(sys.base + "/target"));
}

TEST_F(Scheduler, RefusedAddressesAndVersionCheckErrors) {
  settings.software_update_url = [] {
    return std::string("https://evil.test/pallorin/pallorin/releases/tag/1.2.3");
  };
  // The expected text holds the derived image address, not the release page, which shows that the
  // allowlist is applied to what would be fetched.
  EXPECT_EQ(error_of(update_attempt(context, settings)),
            "[root-update] URL failed allowlist check: "
            "https://evil.test/pallorin/pallorin/releases/download/1.2.3/pallorin-1.2.3-x86_64.dmg");
  settings.software_update_url = [] { return std::string(); };
  // An empty address after a successful version check means there is no newer release: a normal
  // outcome, not an error.
  EXPECT_EQ(update_attempt(context, settings).value(), AttemptOutcome::NothingToDo);
  EXPECT_EQ(log.count_containing("[root-update] No update available."), 1u);
  settings.check_software_update = [] {
    return zyk::Result<void>(zyk::make_error(zyk::ErrorKind::Other, "down"));
  };
  EXPECT_EQ(error_of(update_attempt(context, settings)),
            "[root-update] Failed to check for software update: down");
  EXPECT_TRUE(sys.tmp_entries(".pallorindownload-").empty());
}

// The loopback HTTPS release server with a certificate for the release host.
class SchedulerDownload : public Scheduler {
 protected:
  // Kept as a member so the server lives until the test ends or serve replaces it.
  std::unique_ptr<zyks_http_test::FakeServer> server;
  std::string image_bytes;
  std::string signature;
  // Secret half of the key made in SetUp. Its public half goes into settings.release_key, so sign
  // produces signatures the updater accepts.
  unsigned char sk[crypto_sign_SECRETKEYBYTES] = {};

  void SetUp() override {
    // Runs first, since it fills in the settings; the release key set further down replaces the
    // one it put there.
    Scheduler::SetUp();
    if (!zyks_http_test::have_tool("python3") || !zyks_http_test::have_tool("openssl")) {
      GTEST_SKIP() << "python3 and openssl are needed for the loopback release server";
    }
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, sk);
    settings.release_key =
        zyk_common::base64_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk));
    // Gives the full run an installed version 1.0.0 and its plists to replace with image 1.2.3.
    sys.make_bundle(sys.installed(), "1.0.0");
    ASSERT_TRUE(write_plists(sys.root, sys.app, std::nullopt).ok());
    image_bytes = read_text(sys.make_image("1.2.3"));
    signature = sign(image_bytes);
  }
  void TearDown() override { zh::set_tls_trust({}); }

  // Makes a detached signature over the whole image. Its length is fixed, so the buffer is sized
  // beforehand and no length is asked back.
  std::string sign(const std::string& bytes) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    return sig;
  }

  // Serves the image and the signature (nullopt: none, a 404).
  void serve(const std::string& image, const std::optional<std::string>& sig, int image_status = 200) {
    const std::string dir = sys.base + "/server";
    fs::create_directories(dir);
    const std::string q = " >/dev/null 2>&1";
    write_text(dir + "/ext", "subjectAltName=DNS:" + kHost + "\nbasicConstraints=CA:FALSE\n");
    // The order matters: the CA comes first, then the server's key and request, then the
    // certificate signed by that CA. The last step takes the host name from the ext file, so the
    // certificate matches kHost although the server listens on loopback.
    for (const std::string& cmd :
         {"openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir +
              "/ca.key -out " + dir + "/ca.pem -days 2 -subj /CN=Test-release-ca" + q,
          "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir +
              "/server.key -out " + dir + "/server.csr -subj /CN=" + kHost + q,
          "openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
              "/ca.key -CAcreateserial -out " + dir + "/server.pem -days 2 -extfile " + dir + "/ext" + q}) {
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    write_text(dir + "/image.bin", image);
    zyks_http_test::ServerOptions o{dir};
    o.cert = dir + "/server.pem";
    o.key = dir + "/server.key";
    o.script[kImagePath] = {{"status", image_status}, {"body_file", dir + "/image.bin"}};
    // Without an entry in the script the .sig path answers 404, which stands for a release that
    // has no signature.
    if (sig) {
      write_text(dir + "/sig.bin", *sig);
      o.script[kImagePath + ".sig"] = {{"status", 200}, {"body_file", dir + "/sig.bin"}};
    }
    server = zyks_http_test::start_http(o);
    ASSERT_TRUE(server->ok());
    ::setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
    // Sends connections for port 443 of the release host to the loopback port while the address
    // keeps its original form. The allowlist would refuse an address that names a port.
    settings.connect_to = {kHost + ":443:127.0.0.1:" + std::to_string(server->port())};
  }
};

TEST_F(SchedulerDownload, FullRunDownloadsVerifiesInstallsAndLaunches) {
  serve(image_bytes, signature);
  // Puts the real installation in place of the counting one, so the run goes on to the update
  // script.
  settings.install = [this](const std::string& image, const std::string& version) {
    return silent_root_update(context, image, version);
  };
  update_cycle(context, settings);
  EXPECT_EQ(log.count_containing("Update check failed"), 0u) << ::testing::PrintToString(log.messages());
  EXPECT_EQ(log.count_containing("[root-update] New version: 1.2.3, downloading from https://" + kHost +
                                 kImagePath),
            1u);
  EXPECT_EQ(log.count_containing("[root-update] Downloaded to " + sys.tmp + "/.pallorindownload-"), 1u);
  EXPECT_EQ(log.count_containing("[root-update] Update script launched."), 1u);
  // The 3 s pause appears only in a run that reaches the installation; a failed download, tested
  // below, records just the 1800 s wait.
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{3s, 1800s}));
  EXPECT_TRUE(sys.tmp_entries(".pallorindownload-").empty())
      << "the download folder goes after the installation";
  EXPECT_NE(sys.log("hdiutil.log").find("attach"), std::string::npos);
}

// Each case has to fail with the same error and leave no download folder. The empty hdiutil log at
// the end proves that no image was mounted to find that out.
TEST_F(SchedulerDownload, BadSignaturesAreRefusedBeforeAnyAttach) {
  std::string changed = image_bytes;
  changed[changed.size() / 2] ^= 1;
  std::string wrong = signature;
  wrong[10] ^= 1;
  struct Case {
    const char* name;
    std::string image;
    std::optional<std::string> sig;
  };
  const Case cases[] = {
      {"wrong signature", image_bytes, wrong},
      {"truncated signature", image_bytes, signature.substr(0, 63)},
      {"long signature", image_bytes, signature + "x"},
      {"missing signature", image_bytes, std::nullopt},
      {"image changed by one byte", changed, signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    serve(c.image, c.sig);
    EXPECT_EQ(error_of(update_attempt(context, settings)),
              "[root-update] update image signature check failed");
    EXPECT_TRUE(sys.tmp_entries(".pallorindownload-").empty());
    // Stops the server before the next case rewrites the same folder with new certificates and
    // files.
    server.reset();
  }
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(sys.log("hdiutil.log"), "");
}

TEST_F(SchedulerDownload, ErrorStatusRemovesTheDownloadFolder) {
  // The 404 still carries the image as its body, so the attempt has to go by the status and not by
  // having received bytes.
  serve(image_bytes, signature, 404);
  update_cycle(context, settings);
  EXPECT_EQ(log.count_containing(
                "[root-update] Update check failed: [root-update] Failed to download: 404 Not Found"),
            1u);
  EXPECT_TRUE(sys.tmp_entries(".pallorindownload-").empty());
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{1800s}));
}

TEST_F(SchedulerDownload, ActivityDuringTheDownloadDefers) {
  serve(image_bytes, signature);
  int checks = 0;
  // Idle on the first call and busy from the second on, so the attempt begins, and the check after
  // the download is the one that stops it.
  context.idle_check = [&] { return ++checks == 1; };
  update_cycle(context, settings);
  EXPECT_EQ(
      log.count_containing("[root-update] Update check failed: [root-update] Active session started during "
                           "download, deferring update."),
      1u);
  EXPECT_EQ(installs, 0);
  EXPECT_TRUE(sys.tmp_entries(".pallorindownload-").empty());
}
