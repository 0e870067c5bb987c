/*
 * Runs an app update download in the core and tracks it for the window until the package is
 * unpacked. start() registers the event handlers and then asks the core to download; the event
 * that brings an id starts a periodic poll, and poll() feeds each answer through
 * parseDownloadPoll(). Once the known total is reached, polling stops, the core is asked to
 * unpack, and the extract event ends the run through readyToUpdate or failed. The extracting flag
 * lives in the window's registry, not in the model. Cancelling is a separate task that works from
 * the download id alone.
 */
#include "ui/models/update_download.hpp"

#include <nlohmann/json.hpp>

#include "bridge/bridge_api.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kUpdateDownloadLog{"ui::models"};

const QString kDownloadEvent = QStringLiteral("download-new-version");
const QString kExtractEvent = QStringLiteral("extract-update-dmg");

// Held by the window's registry, so the flag outlasts any one progress model and every caller of
// isExtracting() in that window shares it.
struct ExtractingFlag {
  Observable<bool> on{false};
};

void logIfFailed(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kUpdateDownloadLog, "{}: {}", what, r.error().toString().toStdString());
}

// A string is taken bare, so "no space" comes out without quotes; any other value becomes its JSON
// text, so {"other":1} stays readable in an error.
QString eventText(const bridge::EventMap& v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

}  // namespace

Observable<bool>& isExtracting(WindowContext& ctx) {
  static const QString kExtractingTag = QStringLiteral("update_is_extracting");
  if (auto* f = ctx.registry().tryFind<ExtractingFlag>(kExtractingTag)) return f->on;
  return ctx.registry().putPermanent<ExtractingFlag>(kExtractingTag, std::make_shared<ExtractingFlag>()).on;
}

QString updateDownloadUrl(const QString& releasePageUrl) {
  // Every "tag" in the address is replaced, not just the path segment: "/tags/releases/tag/1.2"
  // becomes "/downloads/releases/download/1.2".
  return QString(releasePageUrl).replace(QStringLiteral("tag"), QStringLiteral("download"));
}

DownloadPoll parseDownloadPoll(const QString& answer) {
  DownloadPoll out;
  if (answer.startsWith(QLatin1String("error:"))) {
    // Skips the six characters of "error:", so "error:Downloader not found" yields "Downloader not
    // found".
    out.error = answer.mid(6);
    return out;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value instead of a throw.
  const auto json = nlohmann::json::parse(answer.toStdString(), nullptr, false);
  if (json.is_discarded()) {
    out.unreadable = QStringLiteral("not JSON");
    return out;
  }
  if (!json.is_object()) {
    out.unreadable = QStringLiteral("not a JSON object");
    return out;
  }
  // The total is optional: when it is missing, null or not an integer (1e300 is a float) it stays
  // unset and the answer still counts as readable.
  if (auto it = json.find("total_size"); it != json.end() && it->is_number_integer()) {
    out.total = it->get<int64_t>();
  }
  auto done = json.find("downloaded_size");
  if (done == json.end() || !done->is_number_integer()) {
    out.unreadable = QStringLiteral("downloaded_size is not an integer");
    return out;
  }
  out.downloaded = done->get<int64_t>();
  // An error may come with valid sizes; both are returned, and poll() then ignores the sizes.
  if (auto err = json.find("error"); err != json.end() && !err->is_null()) out.error = eventText(*err);
  return out;
}

UpdateProgressModel::UpdateProgressModel(WindowContext& ctx, QString downloadUrl, std::shared_ptr<QString> downloadId,
                                         std::shared_ptr<std::function<void()>> cancelHook, Hooks hooks)
    : ctx_(ctx),
      downloadUrl_(std::move(downloadUrl)),
      downloadId_(std::move(downloadId)),
      cancelHook_(std::move(cancelHook)),
      hooks_(std::move(hooks)) {}

UpdateProgressModel::~UpdateProgressModel() {
  // The timer's callback holds a bare this, so it has to be cancelled before the members go.
  stopPolling();
  if (registered_) {
    ctx_.platformFFI().unregisterEventHandler(kDownloadEvent, kDownloadEvent);
    ctx_.platformFFI().unregisterEventHandler(kExtractEvent, kExtractEvent);
  }
  // The hook is shared with whoever cancels; a no-op replaces it so that a late call does not
  // reach the destroyed model.
  if (cancelHook_) *cancelHook_ = [] {};
}

void UpdateProgressModel::start() {
  // The handlers and the cancel hook test this weak pointer before they touch the model, because
  // they can be called after it is gone.
  std::weak_ptr<bool> alive = alive_;
  if (cancelHook_) {
    *cancelHook_ = [this, alive] {
      if (!alive.expired()) stopPolling();
    };
  }
  // Set before registering, so the destructor knows that it has handlers to remove.
  registered_ = true;
  ctx_.platformFFI().registerEventHandler(
      kDownloadEvent, kDownloadEvent,
      [this, alive](const bridge::EventMap& e) {
        if (!alive.expired()) onDownloadEvent(e);
        return bridge::Future<void>::ready({});
      },
      true);
  ctx_.bridge().mainSetCommon(kDownloadEvent, downloadUrl_).then([](bridge::Outcome<void> r) {
    logIfFailed("download-new-version", r);
  });
  ctx_.platformFFI().registerEventHandler(
      kExtractEvent, kExtractEvent,
      [this, alive](const bridge::EventMap& e) {
        if (!alive.expired()) onExtractEvent(e);
        return bridge::Future<void>::ready({});
      },
      true);
}

void UpdateProgressModel::onDownloadEvent(const bridge::EventMap& event) {
  if (event.is_object() && event.contains("id")) {
    if (downloadId_) *downloadId_ = eventText(event["id"]);
    // Drops an earlier timer first, so a second id event does not leave two polls running.
    stopPolling();
    timer_ = ctx_.timers().periodic(kPollMs, [this] { poll(); });
    return;
  }
  if (event.is_object() && event.contains("error")) {
    fail(eventText(event["error"]), false);
  } else {
    fail(QString::fromStdString(event.dump()), false);
  }
}

void UpdateProgressModel::poll() {
  const QString id = downloadId_ ? *downloadId_ : QString();
  auto answer = ctx_.bridge().mainGetCommonSync(QStringLiteral("download-data-") + id);
  // A failed bridge call is recast as an "error:" answer, so it ends the download at once and does
  // not count as unreadable.
  const DownloadPoll p = parseDownloadPoll(answer ? answer.value() : QStringLiteral("error:") + answer.error().toString());
  QString error = p.error;
  if (!p.unreadable.isEmpty()) {
    ++unreadable_;
    ZLOG_DEBUG(kUpdateDownloadLog, "Failed to get download data {}, error {}",
               redactForLog(std::string_view(downloadUrl_.toStdString())), p.unreadable.toStdString());
    // Three unreadable answers are tolerated and the fourth fails. Readable answers in between do
    // not reset the count.
    if (unreadable_ > 3) error = p.unreadable;
  } else if (p.error.isEmpty()) {
    // An answer without a total keeps the one learned earlier.
    if (p.total) total_ = p.total;
    if (p.downloaded) downloaded_ = *p.downloaded;
  }
  if (!error.isEmpty()) {
    fail(error, false);
    return;
  }
  // Without a known total the download cannot count as complete, however much has arrived.
  if (total_ && downloaded_ >= *total_) {
    stopPolling();
    ctx_.bridge().mainSetCommon(QStringLiteral("remove-downloader"), id).then([](bridge::Outcome<void> r) {
      logIfFailed("remove-downloader", r);
    });
    // A total of 0 also lands here, since 0 >= 0; the downloader is removed, but the run fails
    // instead of unpacking.
    if (*total_ != 0) {
      changed_.notify();
      ctx_.bridge().mainSetCommon(kExtractEvent, downloadUrl_).then([](bridge::Outcome<void> r) {
        logIfFailed("extract-update-dmg", r);
      });
      isExtracting(ctx_).set(true);
    } else {
      fail(QStringLiteral("The download file size is 0."), false);
    }
    return;
  }
  changed_.notify();
}

void UpdateProgressModel::onExtractEvent(const bridge::EventMap& event) {
  // Cleared before the outcome is looked at, so success and failure both leave the extracting
  // state.
  isExtracting(ctx_).set(false);
  QString err;
  if (event.is_object()) {
    if (auto it = event.find("err"); it != event.end() && !it->is_null()) err = eventText(*it);
  }
  if (!err.isEmpty()) {
    fail(err, true);
    return;
  }
  if (hooks_.readyToUpdate) hooks_.readyToUpdate();
}

// No value means unpacking, where progress is unknown. Before the total is known it is 0.0; 40 of
// 100 gives 0.4, and the clamp keeps an overshoot at 1.0.
std::optional<double> UpdateProgressModel::fraction() const {
  if (isExtracting(ctx_).get()) return std::nullopt;
  if (!total_) return 0.0;
  if (*total_ <= 0) return 1.0;
  return std::clamp(static_cast<double>(downloaded_) / static_cast<double>(*total_), 0.0, 1.0);
}

void UpdateProgressModel::fail(const QString& error, bool extracting) {
  stopPolling();
  if (extracting) {
    ZLOG_DEBUG(kUpdateDownloadLog, "Extract new version error: {}", error.toStdString());
  } else {
    ZLOG_DEBUG(kUpdateDownloadLog, "Download new version error: {}", error.toStdString());
  }
  if (hooks_.failed) hooks_.failed(error, extracting);
}

void UpdateProgressModel::stopPolling() {
  // A timer id of 0 stands for no timer, which makes repeated calls harmless.
  if (timer_ != 0) ctx_.timers().cancel(timer_);
  timer_ = 0;
}

namespace {

// The id and the callback are taken by value so that they live in the coroutine's frame across the
// waits; ctx is a reference and must outlive the task.
Task<void> cancelDownloadTask(WindowContext& ctx, QString id, std::function<void()> done) {
  logIfFailed("cancel-downloader", co_await ctx.bridge().mainSetCommon(QStringLiteral("cancel-downloader"), id));
  // Waits for the core to forget the download, for at most ten rounds. A failed query does not end
  // the loop, and done runs whether or not the downloader vanished.
  for (int i = 0; i < 10; ++i) {
    co_await sleepFor(ctx, UpdateProgressModel::kPollMs);
    auto answer = co_await ctx.bridge().mainGetCommon(QStringLiteral("download-data-") + id);
    if (answer && answer.value() == u"error:Downloader not found") break;
  }
  if (done) done();
}

}  // namespace

void cancelUpdateDownload(WindowContext& ctx, const QString& downloadId, std::function<void()> done) {
  spawn(ctx, "cancelUpdateDownload", cancelDownloadTask(ctx, downloadId, std::move(done)));
}

}  // namespace ui
