#pragma once
// The accessible devices of the signed-in user as the peer lists and the
// connect-field suggestions read them: users, device groups, peers, the
// pane's search and selection, and the peers list model. The pulls from
// the account server are recorded calls here.

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/zyks.hpp"
#include "ui/stubs/models.hpp"

namespace ui {

class WindowContext;

struct DeviceGroupPayload {
  QString name;
  friend bool operator==(const DeviceGroupPayload&, const DeviceGroupPayload&) = default;
};

class GroupModel : public RecordedCalls {
 public:
  explicit GroupModel(WindowContext& ctx);
  virtual ~GroupModel();
  GroupModel(const GroupModel&) = delete;
  GroupModel& operator=(const GroupModel&) = delete;

  Observable<std::vector<UserPayload>> users;
  Observable<std::vector<DeviceGroupPayload>> deviceGroups;
  Observable<PeerList> peers;
  Observable<QString> searchAccessibleItemNameText;
  Observable<QString> selectedAccessibleItemName;
  Observable<bool> isSelectedDeviceGroup{false};
  std::vector<std::pair<QString, std::function<void()>>> peerUpdateListeners;

  Peers& peersModel() { return *peersModel_; }

  // Under the key "AllPeersLoader", replacing an earlier one.
  void addPeerUpdateListener(std::function<void()> fn);
  void removePeerUpdateListener();
  void callbackPeerUpdate();
  // After `peers` changed: reloads `peersModel` through the window's event
  // handlers, then tells the update listeners.
  void peersChanged();

  // Account-server operations: recorded until the sync lands.
  virtual bridge::Future<void> loadCache();
  // "pull"; "reset".
  virtual bridge::Future<void> pull();
  virtual bridge::Future<void> reset();

 private:
  WindowContext& ctx_;
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
