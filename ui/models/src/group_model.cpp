#include "ui/models/group_model.hpp"

#include <nlohmann/json.hpp>

#include "bridge/platform_ffi.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const QString kGroupListenerKey = QStringLiteral("AllPeersLoader");

}  // namespace

GroupModel::GroupModel(WindowContext& ctx) : ctx_(ctx) {
  peersModel_ =
      std::make_unique<Peers>(ctx_, QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
                              [this]() -> std::optional<PeerList> { return peers.get(); });
}

GroupModel::~GroupModel() = default;

void GroupModel::addPeerUpdateListener(std::function<void()> fn) {
  for (auto& [key, held] : peerUpdateListeners) {
    if (key == kGroupListenerKey) {
      held = std::move(fn);
      return;
    }
  }
  peerUpdateListeners.emplace_back(kGroupListenerKey, std::move(fn));
}

void GroupModel::removePeerUpdateListener() {
  std::erase_if(peerUpdateListeners, [](const auto& e) { return e.first == kGroupListenerKey; });
}

void GroupModel::callbackPeerUpdate() {
  const auto listeners = peerUpdateListeners;
  for (const auto& [key, fn] : listeners) {
    if (fn) fn();
  }
}

void GroupModel::peersChanged() {
  static_cast<void>(ctx_.platformFFI().tryHandle(Json{{"name", "load_group_peers"}}));
  callbackPeerUpdate();
}

bridge::Future<void> GroupModel::loadCache() {
  record("loadCache");
  return bridge::Future<void>::ready({});
}

bridge::Future<void> GroupModel::pull() { return recordedCompletion("pull"); }

bridge::Future<void> GroupModel::reset() { return recordedCompletion("reset"); }

}  // namespace ui
