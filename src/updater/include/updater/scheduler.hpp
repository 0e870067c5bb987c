#pragma once

// The root update scheduler: the body of the daemon's "pallorin-auto-update"
// thread. After a start delay and the retry interval of a recently failed
// update, it runs cycles for the life of the process: while nobody is being
// supported it takes the update lock, checks the switches, sweeps stale
// folders, asks for a newer version, downloads the image and its detached
// signature over a strict HTTPS client, verifies the signature and hands
// the image to the installation; then it sleeps by the outcome. Every wait
// goes through the context's clock. Log target libpallorin::updater.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <result/result.hpp>
#include <updater/updater_context.hpp>
#include <zyks_http/http_client.hpp>

namespace zyk {
struct ServiceContext;
}  // namespace zyk

namespace libpallorin::updater {

// What the scheduler reads from the rest of the service; the defaults
// (default_scheduler_settings) are the build settings, the option store,
// the version check and the HTTP client service. Tests inject each.
struct SchedulerSettings {
  std::string download_host;  // "update-download-host"
  std::string release_key;    // "release-public-key", Base64
  std::function<std::string()> allow_auto_update;
  std::function<zyk::Result<void>()> check_software_update;
  std::function<std::string()> software_update_url;
  // The strict client for a download address (certificates always verified).
  std::function<zyks_http::HttpClient(const std::string& address)> make_client;
  // libcurl CONNECT_TO entries for the downloads (tests map the download
  // host to a loopback server).
  std::vector<std::string> connect_to;
  // The installation (silent_root_update).
  std::function<zyk::Result<void>(const std::string& image, const std::string& version)> install;
};

SchedulerSettings default_scheduler_settings(const UpdaterContext& context);

// Downloads `address` into the new file `path` (created exclusively once a
// 2xx status arrived) through an 8 KiB buffer, never holding the body whole.
// After a bad status, or a file or body error, `folder` is removed with its
// contents; after a failed request it is left for the stale sweep.
zyk::Result<void> download_to_file(const zyks_http::HttpClient& client,
                                   const std::vector<std::string>& connect_to, const std::string& address,
                                   const std::string& path, const std::string& folder);

enum class AttemptOutcome { NothingToDo, Launched };

// One update attempt under the update lock.
zyk::Result<AttemptOutcome> update_attempt(const UpdaterContext& context, const SchedulerSettings& settings);

// Waits out the retry interval of the failure marker and deletes it.
void failure_marker_wait(const UpdaterContext& context);

// Removes stale staging and download folders from the tmp root.
void stale_sweep(const UpdaterContext& context);

// One cycle: the activity check, an attempt, and the sleep its outcome asks.
void update_cycle(const UpdaterContext& context, const SchedulerSettings& settings);

// The thread body: start line, start delay, marker wait, then cycles; for
// ever, or `cycles` of them (tests).
void root_update_scheduler(const UpdaterContext& context, const SchedulerSettings& settings,
                           std::optional<size_t> cycles = std::nullopt);

// The daemon's entry: the scheduler with the daemon's context, the
// configured application name and the default settings. Never returns.
void run_root_update_scheduler(const zyk::ServiceContext& service);

}  // namespace libpallorin::updater
