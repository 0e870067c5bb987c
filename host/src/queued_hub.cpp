/*
 * Passes JSON method calls from one window to another by id. invokeMethod records a Pending under
 * the called window and queues the work, so the handler runs from a later turn of the event loop,
 * never inside the call. The reply, removeWindow or a missing handler then answers the Pending,
 * and the first answer wins. The event loop has to run for any of this to move.
 */
#include "host/queued_hub.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace host {
namespace {

using Json = nlohmann::ordered_json;

void later(std::function<void()> fn) { QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn)); }

}  // namespace

// One call: answered once, by the handler's reply or by null when the
// called window goes first.
struct QueuedHub::Pending {
  bridge::Promise<Json> promise;
  bool answered = false;
  void answer(bridge::Outcome<Json> value) {
    if (answered) return;
    answered = true;
    // The promise is copied into the queued function, so settling it does not depend on the
    // Pending or the hub still existing.
    later([promise = promise, value = std::move(value)]() mutable { promise.settle(std::move(value)); });
  }
};

QueuedHub::QueuedHub() : alive_(std::make_shared<bool>(true)) {}

QueuedHub::~QueuedHub() {
  for (auto& [id, calls] : pending_) {
    for (auto& call : calls) call->answered = true;  // abandoned with the hub
  }
}

void QueuedHub::addWindow(int windowId) { windows_.insert(windowId); }

void QueuedHub::removeWindow(int windowId) {
  windows_.erase(windowId);
  handlers_.erase(windowId);
  auto it = pending_.find(windowId);
  if (it == pending_.end()) return;
  auto calls = std::move(it->second);
  pending_.erase(it);
  // Marking the calls answered also keeps a queued one from reaching its handler and drops a reply
  // that comes late.
  for (auto& call : calls) call->answer(Json());
}

void QueuedHub::setMethodHandler(int windowId, app::WindowMethodHandler handler) {
  if (handler) {
    handlers_[windowId] = std::move(handler);
  } else {
    handlers_.erase(windowId);
  }
}

bridge::Future<Json> QueuedHub::invokeMethod(int fromWindowId, int toWindowId, const std::string& method,
                                             const Json& argument) {
  // An unknown window fails at once, while a known window without a handler answers null.
  if (!windows_.contains(toWindowId)) {
    return bridge::Future<Json>::failed(
        bridge::BridgeError::lookup(QStringLiteral("no window ") + QString::number(toWindowId)));
  }
  auto call = std::make_shared<Pending>();
  auto future = call->promise.future();
  pending_[toWindowId].push_back(call);
  // The queued functions hold the hub by plain pointer; this weak pointer expires with alive_ and
  // tells them not to touch it.
  std::weak_ptr<bool> alive = alive_;
  later([this, alive, call, fromWindowId, toWindowId, method, argument]() {
    if (alive.expired() || call->answered) return;
    auto& calls = pending_[toWindowId];
    auto forget = [&calls, call] { calls.erase(std::remove(calls.begin(), calls.end(), call), calls.end()); };
    auto it = handlers_.find(toWindowId);
    if (it == handlers_.end()) {
      forget();
      call->answer(Json());
      return;
    }
    bridge::Future<Json> reply = [&]() -> bridge::Future<Json> {
      try {
        return it->second(method, argument, fromWindowId);
      } catch (const std::exception& e) {
        return bridge::Future<Json>::failed(bridge::BridgeError::exception(QString::fromUtf8(e.what())));
      }
    }();
    reply.then([this, alive, call, toWindowId](bridge::Outcome<Json> r) {
      if (alive.expired()) return;
      auto& waiting = pending_[toWindowId];
      waiting.erase(std::remove(waiting.begin(), waiting.end(), call), waiting.end());
      call->answer(std::move(r));
    });
  });
  return future;
}

}  // namespace host
