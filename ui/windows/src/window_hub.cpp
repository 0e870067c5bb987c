/*
 * Carries method calls between windows, with both delivery and answer posted to the event loop.
 * invokeMethod files the call under a fresh ID, deliver runs the target's handler, and answer
 * settles the caller's promise. Only the ID travels between these turns, so a step whose entry has
 * gone in the meantime does nothing, and the first answer to arrive wins.
 */
#include "ui/windows/window_hub.hpp"

#include <QMetaObject>

#include <zyk_common/log.hpp>

#include <utility>
#include <vector>

#include "bridge/barrier.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kWindowHubLog{"ui::windows"};
using Json = nlohmann::ordered_json;

}  // namespace

QueuedWindowHub::QueuedWindowHub() = default;

// Pending promises go with the map: their futures are abandoned.
QueuedWindowHub::~QueuedWindowHub() = default;

void QueuedWindowHub::addWindow(int windowId) { windows_.insert(windowId); }

void QueuedWindowHub::removeWindow(int windowId) {
  windows_.erase(windowId);
  handlers_.erase(windowId);
  std::vector<uint64_t> answered;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Tested before the target, so a call the window made to itself is dropped, not answered.
    if (it->second.from == windowId) {
      it = pending_.erase(it);  // nobody waits for it any more
      continue;
    }
    if (it->second.to == windowId) answered.push_back(it->first);
    ++it;
  }
  for (uint64_t id : answered) answer(id, Json());
}

bridge::Future<Json> QueuedWindowHub::invokeMethod(int fromWindowId, int toWindowId,
                                                   const std::string& method, const Json& argument) {
  // An unknown target fails at once, with nothing filed or queued.
  if (!hasWindow(toWindowId)) {
    return bridge::Future<Json>::failed(
        bridge::BridgeError::bridge({}, QStringLiteral("no window %1").arg(toWindowId)));
  }
  const uint64_t id = next_++;
  // The argument is copied here: the caller may change its own afterwards.
  auto [it, inserted] = pending_.emplace(id, Call{fromWindowId, toWindowId, method, argument, {}});
  auto future = it->second.reply.future();
  QMetaObject::invokeMethod(
      this, [this, id] { deliver(id); }, Qt::QueuedConnection);
  return future;
}

void QueuedWindowHub::setMethodHandler(int windowId, app::WindowMethodHandler handler) {
  if (handler) {
    handlers_[windowId] = std::move(handler);
  } else {
    handlers_.erase(windowId);
  }
}

void QueuedWindowHub::deliver(uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  auto handler = handlers_.find(it->second.to);
  if (handler == handlers_.end()) {
    answer(id, Json());
    return;
  }
  // A copy: the handler may replace itself or remove its window.
  const app::WindowMethodHandler run = handler->second;
  const Call& call = it->second;
  bridge::Future<Json> reply;
  // A handler that throws ends up here, and its error becomes the caller's outcome.
  if (auto failed = bridge::guarded([&] { reply = run(call.method, call.argument, call.from); })) {
    ZLOG_DEBUG(kWindowHubLog, "window {} failed on {}: {}", call.to, call.method, failed->toString().toStdString());
    answer(id, std::move(*failed));
    return;
  }
  // A handler may return an empty future; null is sent, as the caller would otherwise wait for
  // ever.
  if (!reply.valid()) {
    answer(id, Json());
    return;
  }
  reply.then(this, [this, id](bridge::Outcome<Json> outcome) { answer(id, std::move(outcome)); });
}

void QueuedWindowHub::answer(uint64_t id, bridge::Outcome<Json> outcome) {
  QMetaObject::invokeMethod(
      this,
      [this, id, outcome = std::move(outcome)]() mutable {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        // The promise is taken out and the entry erased before settling, so code run by the
        // settling finds this call finished.
        bridge::Promise<Json> reply = std::move(it->second.reply);
        pending_.erase(it);
        reply.settle(std::move(outcome));
      },
      Qt::QueuedConnection);
}

}  // namespace ui
