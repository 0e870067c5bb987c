#pragma once
// Downloading a new version through the core: the download URL from the
// release page, the core's answers about the download (polled every
// 300 ms), unpacking, and the hand-over to the update. The dialogs are the
// views' (ui/views/update_dialog.hpp); this model tells them what happened.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "bridge/event_map.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

// On while the core unpacks a downloaded image; one per window.
Observable<bool>& isExtracting(WindowContext& ctx);

// Every "tag" of the release page URL becomes "download".
QString updateDownloadUrl(const QString& releasePageUrl);

// One answer of "download-data-<id>".
struct DownloadPoll {
  std::optional<int64_t> total;  // set only when the answer holds an integer
  std::optional<int64_t> downloaded;
  QString error;                 // "error:…" answers and a non-null "error"
  QString unreadable;            // why the answer could not be read, if so
};
DownloadPoll parseDownloadPoll(const QString& answer);

// The progress of one download, from the download ID to the restart
// question. Registers its two event handlers at `start` and takes them out
// when it goes.
class UpdateProgressModel {
 public:
  struct Hooks {
    // Failed; `extracting` for an unpacking error (no Retry).
    std::function<void(const QString& error, bool extracting)> failed;
    // Unpacked: ask the user to restart into the new version.
    std::function<void()> readyToUpdate;
  };
  static constexpr int64_t kPollMs = 300;

  UpdateProgressModel(WindowContext& ctx, QString downloadUrl, std::shared_ptr<QString> downloadId,
                      std::shared_ptr<std::function<void()>> cancelHook, Hooks hooks);
  ~UpdateProgressModel();
  UpdateProgressModel(const UpdateProgressModel&) = delete;
  UpdateProgressModel& operator=(const UpdateProgressModel&) = delete;

  void start();
  // The bar: none while unpacking (indeterminate); 0 while the total is
  // unknown; full when the total is 0; else downloaded ÷ total.
  std::optional<double> fraction() const;
  const Notifier& changed() const { return changed_; }
  int unreadableCount() const { return unreadable_; }

  // Event handlers (public for the views' tests through the core's events).
  void onDownloadEvent(const bridge::EventMap& event);
  void onExtractEvent(const bridge::EventMap& event);
  void poll();

 private:
  void fail(const QString& error, bool extracting);
  void stopPolling();

  WindowContext& ctx_;
  QString downloadUrl_;
  std::shared_ptr<QString> downloadId_;
  std::shared_ptr<std::function<void()>> cancelHook_;
  Hooks hooks_;
  std::optional<int64_t> total_;
  int64_t downloaded_ = 0;
  int unreadable_ = 0;
  TimerId timer_ = 0;
  bool registered_ = false;
  Notifier changed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Cancelling: run the cancel hook, tell the core, then up to 10 times wait
// 300 ms and read the download's data until it reads
// "error:Downloader not found"; then `done`.
void cancelUpdateDownload(WindowContext& ctx, const QString& downloadId, std::function<void()> done);

}  // namespace ui
