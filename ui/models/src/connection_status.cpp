/*
 * Polls the core for its connection status, publishes the result in the window's global state and
 * maps it to a colour and a text key. The model listens to that state and to the service's stopped
 * flag, and tells its own listeners when either changes. Polling starts on the turn after
 * construction and repeats until the model is destroyed.
 */
#include "ui/models/connection_status.hpp"

#include "bridge/bridge_api.hpp"
#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/common_functions.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kStatusLog{"ui::models"};
constexpr std::size_t kMaxStatusBytes = 64 * 1024;

}  // namespace

// A missing or non-integer status_num rejects the whole answer. 0 means connecting, 1 ready and
// every other number not ready; the connection count is optional.
std::optional<ConnectStatus> parseConnectStatus(const QString& text) {
  auto json = readJson(text.toStdString(), kMaxStatusBytes);
  if (!json || !json.value().is_object()) return std::nullopt;
  const auto num = jsonInteger(json.value(), "status_num");
  if (!num) return std::nullopt;
  ConnectStatus s;
  s.status = *num == 0 ? SvcStatus::connecting : *num == 1 ? SvcStatus::ready : SvcStatus::notReady;
  s.videoConnCount = jsonInteger(json.value(), "video_conn_count");
  return s;
}

// Connecting shares the colour of a stopped service; the text key tells the two apart.
QRgb statusColor(bool stoppedService, SvcStatus status) {
  if (stoppedService || status == SvcStatus::connecting) return kStatusStopped;
  return status == SvcStatus::ready ? kStatusReady : kStatusNotReady;
}

QString statusTextKey(bool stoppedService, SvcStatus status) {
  if (stoppedService) return QStringLiteral("Service is not running");
  switch (status) {
    case SvcStatus::connecting:
      return QStringLiteral("connecting_status");
    case SvcStatus::notReady:
      return QStringLiteral("not_ready_status");
    case SvcStatus::ready:
      break;
  }
  return QStringLiteral("Ready");
}

OnlineStatusModel::OnlineStatusModel(WindowContext& ctx) : ctx_(ctx) {
  if (ctx.registry().tryFind<Observable<bool>>(QStringLiteral("stop-service")) != nullptr) {
    stopped_ = ctx.registry().share<Observable<bool>>(QStringLiteral("stop-service"));
  } else {
    // Without a registered flag the model uses a private one that stays false, and it does not
    // pick up a flag registered later.
    stopped_ = std::make_shared<Observable<bool>>(false);
  }
  stoppedSub_ = stopped_->listen([this] { changed_.notify(); });
  statusSub_ = stateGlobal(ctx).svcStatus.listen([this] { changed_.notify(); });
  std::weak_ptr<Alive> alive = alive_;
  timer_ = periodicImmediate(ctx, kPollMs, [this, alive]() -> bridge::Future<void> {
    // The first run of periodicImmediate survives cancelling the timer, so it may come after the
    // destructor. This check must precede any use of the model.
    if (alive.expired()) return bridge::Future<void>::ready({});
    return updateStatus();
  });
}

OnlineStatusModel::~OnlineStatusModel() { ctx_.timers().cancel(timer_); }

SvcStatus OnlineStatusModel::status() const { return stateGlobal(ctx_).svcStatus.get(); }

bridge::Future<void> OnlineStatusModel::updateStatus() {
  bridge::Promise<void> done;
  auto future = done.future();
  std::weak_ptr<Alive> alive = alive_;
  WindowContext* c = &ctx_;
  // The callback captures the context and a weak token instead of the model, which may be gone
  // when the answer arrives. The future is settled in that case too, but the global state is left
  // alone.
  ctx_.bridge().mainGetConnectStatus().then([c, alive, done](bridge::Outcome<QString> text) {
    if (!text) {
      done.settle(text.error());
      return;
    }
    const auto status = parseConnectStatus(text.value());
    if (!status) {
      ZLOG_DEBUG(kStatusLog, "main_get_connect_status: not a status object");
      done.settle(bridge::BridgeError::type(QStringLiteral("not a status object")));
      return;
    }
    if (!alive.expired()) {
      StateGlobal& state = stateGlobal(*c);
      state.svcStatus.set(status->status);
      // An answer without a count keeps the last known one.
      if (status->videoConnCount) state.videoConnCount.set(static_cast<int>(*status->videoConnCount));
    }
    done.settle(bridge::Outcome<void>());
  });
  return future;
}

}  // namespace ui
