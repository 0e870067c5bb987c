#pragma once
// The service status under the connection page: the core's connection
// status read into `StateGlobal` once a second, and the dot colour and
// text the status view shows for it.

#include <QRgb>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {

class WindowContext;

struct ConnectStatus {
  SvcStatus status = SvcStatus::notReady;
  std::optional<int64_t> videoConnCount;  // none: keep the count
};

// `main_get_connect_status`'s answer: a JSON object with an integer
// "status_num" (0 connecting, 1 ready, any other integer not ready) and an
// optional integer "video_conn_count". None for anything else (not JSON,
// not an object, "status_num" missing, real, text or beyond 64 bits).
std::optional<ConnectStatus> parseConnectStatus(const QString& text);

inline constexpr QRgb kStatusStopped = 0xFFF5853B;
inline constexpr QRgb kStatusReady = 0xFF32BEA6;
inline constexpr QRgb kStatusNotReady = 0xFFE04F5F;

QRgb statusColor(bool stoppedService, SvcStatus status);
// The untranslated key of the status text.
QString statusTextKey(bool stoppedService, SvcStatus status);

// Polls the status from construction (the first refresh on the next turn,
// then every second) until destruction. The stopped-service flag is the
// home page's registry entry "stop-service" when there is one, else a flag
// of its own that stays false.
class OnlineStatusModel {
 public:
  static constexpr int64_t kPollMs = 1000;
  explicit OnlineStatusModel(WindowContext& ctx);
  ~OnlineStatusModel();
  OnlineStatusModel(const OnlineStatusModel&) = delete;
  OnlineStatusModel& operator=(const OnlineStatusModel&) = delete;

  // One refresh; fails (status kept) on a malformed answer.
  bridge::Future<void> updateStatus();

  bool stoppedService() const { return stopped_->get(); }
  SvcStatus status() const;
  // Told when the stopped-service flag or the status changes.
  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }

 private:
  struct Alive {};
  WindowContext& ctx_;
  std::shared_ptr<Observable<bool>> stopped_;
  Notifier changed_;
  Subscription stoppedSub_;
  Subscription statusSub_;
  TimerId timer_{};
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace ui
