/*
 * Runs the unattended update loop: wait, check that users are idle, look for a newer release,
 * download it with its signature, verify it and hand it to the installer. root_update_scheduler
 * sleeps once, lets failure_marker_wait serve out an earlier failure, then repeats update_cycle,
 * which picks the next sleep from the outcome. update_attempt holds a file lock around the whole
 * attempt, so two processes don't update at once. Settings arrive as callbacks and time goes
 * through the context's clock, so the flow can be driven without the real services.
 */
#include <updater/scheduler.hpp>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <common/version_check.hpp>
#include <service_context/service_context.hpp>
#include <updater/installation.hpp>
#include <updater/update_rules.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/posix_file.hpp>
#include <zyks_http/tls_choice.hpp>

namespace libpallorin::updater {
namespace {

namespace fs = std::filesystem;
using zyk::ErrorKind;
using zyk::make_error;

const zyk_common::log::Target kSchedulerLog{"libpallorin::updater"};

// Bytes gathered before one write to disk. The buffer is a local array in download_to_file, so a
// much larger value would use up the thread's stack.
constexpr size_t kCopyBuffer = 8192;

zyk::Error scheduler_error(int err, const std::string& context) {
  return zyk::os_error(err, context + ": " + std::strerror(err));
}

// Puts seconds and nanoseconds on one scale for comparison with the clock's wall time: 2 s and 5
// ns become 2'000'000'005.
int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Gives "404 Not Found" for a listed status and the bare number, such as "418", for one that isn't
// in the table.
std::string reason_phrase(uint16_t status) {
  static const std::array<std::pair<uint16_t, const char*>, 20> kReasons{{
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {416, "Range Not Satisfiable"},
  }};
  for (const auto& [code, text] : kReasons) {
    if (code == status) return std::to_string(status) + " " + text;
  }
  return std::to_string(status);
}

// The update lock: held while the descriptor lives.
zyk::Result<zyk_common::UniqueFd> take_update_lock(const std::string& path) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. O_CLOEXEC
  // matters because a flock lives as long as any copy of the descriptor, so a helper program that
  // inherited it could keep the lock after this process lets go.
  zyk_common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return scheduler_error(errno, "open " + path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return scheduler_error(errno, "stat " + path);
  // Checked on the open descriptor, so the answer is about the very file that gets locked. A file
  // newly created by a process that isn't root fails here too, as it belongs to that user.
  if (!S_ISREG(st.st_mode) || st.st_uid != 0) {
    return make_error(ErrorKind::InvalidData, "[root-update] update lock is not a root-owned regular file");
  }
  while (::fchmod(fd.get(), 0600) != 0) {
    if (errno != EINTR) return scheduler_error(errno, "chmod " + path);
  }
  // LOCK_NB turns a held lock into an immediate error instead of a wait, and the cycle then
  // retries after its failure delay. Only an interrupted call is repeated.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return make_error(ErrorKind::Other, "[root-update] another update is already running");
    }
    if (errno != EINTR) return scheduler_error(errno, "lock " + path);
  }
  return fd;
}

// For paths that already return an error of their own, where a second one about cleanup would add
// nothing. A folder that is already gone is no error for remove_all.
void remove_folder_quietly(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void remove_folder_logged(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) ZLOG_WARN(kSchedulerLog, "[root-update] Failed to remove temp dir {}: {}", folder, ec.message());
}

}  // namespace

// Streams a response body into a new file at path through a fixed buffer. The file is opened only
// once a 2xx status is known, so an error page is not saved. A bad status, a disk error or a
// broken body also removes folder with all it holds, so a caller must not keep unrelated files
// there.
zyk::Result<void> download_to_file(const zyks_http::HttpClient& client,
                                   const std::vector<std::string>& connect_to, const std::string& address,
                                   const std::string& path, const std::string& folder) {
  zyk_common::UniqueFd file;
  // Callbacks can only answer true or false, so the reason for a local failure is kept here until
  // the request has returned.
  std::optional<zyk::Error> file_error;
  std::array<char, kCopyBuffer> buffer{};
  size_t filled = 0;
  auto flush = [&]() -> bool {
    if (filled == 0) return true;
    auto w = zyk_common::write_all(file.get(), std::string_view(buffer.data(), filled));
    // Emptied even after a failed write, which keeps the rule that body_sink starts with free room
    // in the buffer.
    filled = 0;
    if (!w.ok()) {
      file_error = w.error();
      return false;
    }
    return true;
  };

  zyks_http::HttpRequest request;
  request.url = address;
  request.connect_to = connect_to;
  request.status_check = [&](uint16_t status) {
    if (status < 200 || status > 299) return false;
    file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) {
      file_error = scheduler_error(errno, "create " + path);
      return false;
    }
    return true;
  };
  request.body_sink = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      // At least one byte is free here, so every pass makes progress. With an empty buffer, a
      // chunk of 10000 bytes fills 8192, is flushed, and leaves 1808 waiting for the next chunk or
      // the final flush.
      size_t n = std::min(chunk.size(), buffer.size() - filled);
      std::memcpy(buffer.data() + filled, chunk.data(), n);
      filled += n;
      chunk.remove_prefix(n);
      if (filled == buffer.size() && !flush()) return false;
    }
    return true;
  };
  auto outcome = client.perform(request);
  if (!outcome.ok()) return make_error(ErrorKind::Other, outcome.failure.detailed);
  const auto& response = *outcome.response;
  if (response.status < 200 || response.status > 299) {
    file.reset();
    remove_folder_quietly(folder);
    return make_error(ErrorKind::Other,
                      "[root-update] Failed to download: " + reason_phrase(response.status));
  }
  if (!file.valid() && !file_error) {
    // An empty body: the status check ran only if a byte came.
    file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) file_error = scheduler_error(errno, "create " + path);
  }
  // Writes the tail that never filled the buffer. Its result is not tested here because a failure
  // sets file_error, which the next condition reads.
  if (!file_error && !response.body_error) flush();
  if (file_error || response.body_error) {
    file.reset();
    remove_folder_quietly(folder);
    // The local error goes first, since a failed write or open makes the callback stop the
    // transfer and is then the underlying cause.
    if (file_error) return *file_error;
    return make_error(ErrorKind::Other, *response.body_error);
  }
  file.reset();
  return {};
}

namespace {

// Runs one attempt as a chain of gates and expects the caller to hold the update lock. Address,
// scheme and key checks come before any download, and the signature check before the install.
// NothingToDo means there was no reason to act, while a refusal or failure is an error, and the
// two lead to different waits in update_cycle.
zyk::Result<AttemptOutcome> attempt_body(const UpdaterContext& context, const SchedulerSettings& settings) {
  // Only the exact value "Y" turns updates on; an unset option or a lower-case "y" leaves them
  // off.
  if (settings.allow_auto_update() != "Y") {
    ZLOG_INFO(kSchedulerLog, "[root-update] Auto update is disabled, skipping.");
    return AttemptOutcome::NothingToDo;
  }
  if (context.app_name != "Pallorin") {
    ZLOG_INFO(kSchedulerLog, "[root-update] Custom client detected, skipping stock update.");
    return AttemptOutcome::NothingToDo;
  }
  // Placed ahead of the key and version checks, so old folders are cleared even when this attempt
  // goes no further.
  stale_sweep(context);
  // Without a key the signature could not be checked, so the attempt ends here before anything is
  // fetched.
  if (settings.release_key.empty()) {
    return make_error(ErrorKind::InvalidInput,
                      "[root-update] release signing key not configured, refusing update");
  }
  if (auto r = settings.check_software_update(); !r.ok()) {
    return make_error(ErrorKind::Other,
                      "[root-update] Failed to check for software update: " + r.error().text);
  }
  const std::string release_page = settings.software_update_url();
  if (release_page.empty()) {
    ZLOG_INFO(kSchedulerLog, "[root-update] No update available.");
    return AttemptOutcome::NothingToDo;
  }
  const DownloadAddress download = download_address_for(release_page);
  ZLOG_INFO(kSchedulerLog, "[root-update] New version: {}, downloading from {}", download.version, download.address);
  const std::string temp_folder = context.paths->tmp_root();
  if (!validated_download_path(download.address, settings.download_host, temp_folder)) {
    return make_error(ErrorKind::InvalidData,
                      "[root-update] URL failed allowlist check: " + download.address);
  }
  // The signature is expected beside the image, so app.dmg pairs with app.dmg.sig. The derived
  // address goes through the same check as the first, before either is requested.
  const std::string signature_address = download.address + ".sig";
  if (!validated_download_path(signature_address, settings.download_host, temp_folder)) {
    return make_error(ErrorKind::InvalidData,
                      "[root-update] URL failed allowlist check: " + signature_address);
  }
  {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url) return make_error(ErrorKind::Other, "out of memory");
    // With flags 0, libcurl does not guess a missing scheme, so an address without one is rejected
    // by the parser.
    CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, download.address.c_str(), 0);
    if (parsed != CURLUE_OK) return make_error(ErrorKind::InvalidInput, curl_url_strerror(parsed));
    char* scheme = nullptr;
    // The && order keeps std::string from being built on a null scheme when curl_url_get fails.
    bool https =
        curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string(scheme) == "https";
    curl_free(scheme);
    if (!https)
      return make_error(ErrorKind::InvalidInput, "Strict HTTP client requires HTTPS: " + download.address);
  }
  const zyks_http::HttpClient client = settings.make_client(download.address);

  // The name prefix is one of the two that stale_sweep looks for, so a folder left by a process
  // that died is collected later. Change both places together.
  auto made = context.tools->run("mktemp", {"-d", context.paths->tmp_path(".pallorindownload-XXXXXX")});
  if (!made.ok()) return made.error();
  auto folder = download_folder_from_mktemp(made->status == 0, made->out, made->err);
  if (!folder.ok()) return folder.error();
  // stale_sweep deletes only folders whose mode is exactly 0700, so this mode is also what makes a
  // leftover eligible for removal.
  if (::chmod(folder->c_str(), 0700) != 0) return scheduler_error(errno, "chmod " + *folder);

  // Keeps what follows the last slash, so /releases/1.2/app.dmg gives app.dmg.
  const std::string name = download.address.substr(download.address.rfind('/') + 1);
  const std::string image = *folder + "/" + name;
  if (auto r = download_to_file(client, settings.connect_to, download.address, image, *folder); !r.ok())
    return r.error();
  ZLOG_INFO(kSchedulerLog, "[root-update] Downloaded to {}", image);
  const std::string signature = image + ".sig";
  auto signature_download =
      download_to_file(client, settings.connect_to, signature_address, signature, *folder);
  // A signature that can't be fetched is treated like one that doesn't match. In the first case
  // download_to_file may already have removed the folder, and the second removal is then a no-op.
  if (!signature_download.ok() || !verify_image_signature(image, signature, settings.release_key).ok()) {
    remove_folder_quietly(*folder);
    return make_error(ErrorKind::InvalidData, "[root-update] update image signature check failed");
  }

  // update_cycle asked the same question before the download, but a session may have begun since.
  // A deferred update is downloaded afresh on the next attempt.
  if (!users_idle(context)) {
    remove_folder_logged(*folder);
    return make_error(ErrorKind::Other,
                      "[root-update] Active session started during download, deferring update.");
  }
  // The folder goes away as soon as install returns, whatever the result, so an install callback
  // must not need the image after that.
  auto installed = settings.install(image, download.version);
  remove_folder_logged(*folder);
  if (!installed.ok()) return installed.error();
  return AttemptOutcome::Launched;
}

}  // namespace

// Binds the settings to the real configuration, version check, network and installer. The
// callbacks read their values when called, so a changed allow-auto-update option takes effect at
// the next attempt, while the host and key are fixed here.
SchedulerSettings default_scheduler_settings(const UpdaterContext& context) {
  SchedulerSettings s;
  s.download_host = std::string(zyk_common::build_settings::update_download_host());
  s.release_key = std::string(zyk_common::build_settings::release_public_key());
  s.allow_auto_update = [] { return zyk_common::config::get_option("allow-auto-update"); };
  s.check_software_update = [] { return common::check_software_update(common::VersionCheckInputs{}); };
  s.software_update_url = [] { return common::software_update_url(); };
  s.make_client = [](const std::string& address) {
    auto tls = zyks_http::get_cached_tls_type(address);
    // The cached TLS type is taken as it is only if one exists and the cached choice for this
    // address is No; otherwise the probe starts from NativeTls or the cached type and may settle
    // on another.
    bool as_is = tls.has_value() && zyks_http::cached_accept_choice(address) == zyks_http::AcceptChoice::No;
    auto probed = zyks_http::probe_server_with_tls_fallback(
        address, address, tls.value_or(zyks_http::TlsType::NativeTls), as_is, zyks_http::AcceptChoice::No,
        zyks_http::AcceptChoice::No);
    zyks_http::ClientSettings settings = probed.settings();
    // Set after the probe, so whatever settings it returns, the client used for the download does
    // not accept invalid certificates.
    settings.accept_invalid = false;
    return zyks_http::HttpClient(settings);
  };
  // The context is captured by value because the callback outlives this call and must not hold the
  // caller's reference.
  s.install = [context](const std::string& image, const std::string& version) {
    return silent_root_update(context, image, version);
  };
  return s;
}

// The lock is a local that lives until attempt_body returns, so it covers the download and the
// install as well as the checks. Closing the descriptor releases it; the lock file itself stays on
// disk.
zyk::Result<AttemptOutcome> update_attempt(const UpdaterContext& context, const SchedulerSettings& settings) {
  auto lock = take_update_lock(context.paths->system_path("/var/run/pallorin-update.lock"));
  if (!lock.ok()) return lock.error();
  return attempt_body(context, settings);
}

// Delays the first cycle after a failed update, then clears the marker. With a retry time of 3600
// s and a marker 600 s old, it sleeps 3000 s; a marker older than 3600 s is cleared at once. No
// marker means no wait.
void failure_marker_wait(const UpdaterContext& context) {
  const std::string marker = context.paths->system_path("/var/root/.pallorinupdate_failed");
  struct stat st {};
  if (::stat(marker.c_str(), &st) != 0) return;
  // The raw count is compared with nanosecond times below, so failure_retry has to tick in
  // nanoseconds.
  const int64_t retry = context.waits.failure_retry.count();
  const int64_t now = context.clock->wall_time_ns();
  const int64_t modified = mtime_ns(st);
  // A marker dated in the future, as after a clock change, keeps this full wait, so the sleep
  // never exceeds the retry time.
  int64_t remaining = retry;
  if (modified <= now) remaining = std::max<int64_t>(0, retry - (now - modified));
  if (remaining > 0) {
    ZLOG_INFO(kSchedulerLog, "[root-update] Previous update failed; retrying in {} seconds.",
              remaining / 1'000'000'000);
    context.clock->sleep(std::chrono::nanoseconds(remaining));
  }
  if (::unlink(marker.c_str()) == 0) {
    // ENOENT in the branch below means the marker vanished during the sleep, which is the wanted
    // state and not worth a warning.
    ZLOG_INFO(kSchedulerLog, "[root-update] Previous update retry interval elapsed.");
  } else if (errno != ENOENT) {
    ZLOG_WARN(kSchedulerLog, "[root-update] Failed to clear failure marker: {}", std::strerror(errno));
  }
}

// Removes work folders that earlier runs left in the temporary folder. An entry must pass every
// test on name, age, type, mode and owner before it is deleted; whatever can't be examined is left
// alone, and a failed removal doesn't stop the sweep.
void stale_sweep(const UpdaterContext& context) {
  const std::string tmp = context.paths->tmp_root();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(tmp.c_str()), ::closedir);
  if (!dir) return;
  const int64_t now = context.clock->wall_time_ns();
  const int64_t min_age = std::chrono::nanoseconds(context.waits.stale_age).count();
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (!name.starts_with(".pallorinupdate-root-") && !name.starts_with(".pallorindownload-")) continue;
    const std::string path = tmp + "/" + std::string(name);
    struct stat st {};
    // lstat describes a symbolic link itself, so a link to a folder fails the directory test below
    // and its target is not touched.
    if (::lstat(path.c_str(), &st) != 0) continue;
    const int64_t modified = mtime_ns(st);
    // A young folder may belong to work still in progress. A time in the future gives no usable
    // age, so that entry is kept too.
    if (modified > now || now - modified < min_age) continue;
    // Type and permission bits are compared in one step: a directory with mode 0700 passes, while
    // 0755 or 01700 does not.
    if ((st.st_mode & (S_IFMT | 07777)) != (S_IFDIR | 0700) || st.st_uid != 0) continue;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) ZLOG_WARN(kSchedulerLog, "[root-update] Failed to remove stale temp dir {}: {}", path, ec.message());
  }
}

// Makes one attempt at most and sleeps once on each path, which keeps the endless loop in
// root_update_scheduler from spinning. A busy session skips the attempt before the lock is taken
// or the network is used.
void update_cycle(const UpdaterContext& context, const SchedulerSettings& settings) {
  ZLOG_INFO(kSchedulerLog, "[root-update] Running scheduled update check...");
  if (!users_idle(context)) {
    ZLOG_INFO(kSchedulerLog, "[root-update] Active session in progress, retrying in 10 min.");
    context.clock->sleep(context.waits.active_session_delay);
    return;
  }
  auto outcome = update_attempt(context, settings);
  if (!outcome.ok()) {
    ZLOG_ERROR(kSchedulerLog, "[root-update] Update check failed: {}", outcome.error().text);
    context.clock->sleep(context.waits.failed_delay);
  } else if (*outcome == AttemptOutcome::Launched) {
    context.clock->sleep(context.waits.launched_delay);
  } else {
    context.clock->sleep(context.waits.nothing_delay);
  }
}

// An empty cycles value repeats without end, while a number stops after that many, which lets a
// caller run a bounded loop. Even with zero cycles, the start delay and the marker wait still
// happen.
void root_update_scheduler(const UpdaterContext& context, const SchedulerSettings& settings,
                           std::optional<size_t> cycles) {
  ZLOG_INFO(kSchedulerLog, "[root-update] Auto-update scheduler thread started.");
  context.clock->sleep(context.waits.start_delay);
  failure_marker_wait(context);
  for (size_t done = 0; !cycles || done < *cycles; ++done) update_cycle(context, settings);
}

// Blocks the calling thread for as long as the scheduler runs. The context and the settings built
// from it live in this frame, so both outlast the loop that refers to them.
void run_root_update_scheduler(const zyk::ServiceContext& service) {
  UpdaterContext context = updater_context_from(service, zyk_common::config::app_name());
  root_update_scheduler(context, default_scheduler_settings(context));
}

}  // namespace libpallorin::updater
