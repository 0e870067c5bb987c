#pragma once
// The accessible devices of the signed-in user: device groups, users and
// peers that the account server lists for the account, fetched page by
// page, kept for the accessible-devices panel and the peers tab, and cached
// through the core so that the tab shows the last known state at start-up.

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/zyks.hpp"
#include "ui/stubs/models.hpp"

namespace ui {

class WindowContext;

class GroupModel : public RecordedCalls {
 public:
  explicit GroupModel(WindowContext& ctx);
  virtual ~GroupModel();
  GroupModel(const GroupModel&) = delete;
  GroupModel& operator=(const GroupModel&) = delete;

  Observable<bool> groupLoading{false};
  Observable<QString> groupLoadError;
  Observable<std::vector<UserPayload>> users;
  Observable<std::vector<DeviceGroupPayload>> deviceGroups;
  Observable<PeerList> peers;
  Observable<QString> searchAccessibleItemNameText;
  Observable<QString> selectedAccessibleItemName;
  Observable<bool> isSelectedDeviceGroup{false};
  bool groupInitialized = false;
  bool cacheLoadOnceFlag = false;
  // The status of the most recent reply of any request of this model.
  int statusCode = 200;
  // A paged fetch fails past this page; tests lower it.
  int maxPages = kMaxAbPages;
  std::vector<std::pair<QString, std::function<void()>>> peerUpdateListeners;

  Peers& peersModel() { return *peersModel_; }

  // Under the key "AllPeersLoader", replacing an earlier one.
  void addPeerUpdateListener(std::function<void()> fn);
  void removePeerUpdateListener();
  void callbackPeerUpdate();
  // After `peers` changed: reloads `peersModel` through the window's event
  // handlers, then tells the update listeners.
  void peersChanged();

  virtual bridge::Future<void> loadCache();
  // "pull"; "reset".
  virtual bridge::Future<void> pull(bool force = true);
  virtual bridge::Future<void> reset();
  // The cache object of the current lists.
  Json cacheJson() const;
  void saveCache();
  // Replaces the lists from a cache object (its owner mark already checked);
  // true when peers came back.
  bool readCache(const Json& cache);

 private:
  enum class ListKind { groups, users, peers };
  Task<void> pullTask(bool force);
  Task<void> pullInner();
  // The paged fetch of one list; `take` reads one item (a failure fails
  // the fetch, items taken before it stay).
  Task<bool> fetchList(ListKind kind, std::function<zyk::Result<void>(const Json&)> take);
  Task<void> loadCacheTask();
  Task<void> resetTask();

  WindowContext& ctx_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
