#pragma once
// The connect field's suggestions: every known peer (address books, device
// groups, discovered computers, recent sessions) merged once per id, with
// online states kept by throttled queries of the suggestions shown.
//
// Lifecycle: new (idle) -> init (listening) -> getAllPeers (loading) ->
// first merge (loaded) -> clear (closed: nothing changes any more; a query
// already sent completes without recording).

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

class WindowContext;
class AbModel;
class GroupModel;

// ab > group > lan > recent: the first record of an id as a copy, online
// when any record of it is; then the recent ids without records. Empty ids
// are skipped.
PeerList mergeAutocompletePeers(const PeerList& abPeers, const PeerList& groupPeers, const PeerList& lanPeers,
                                const PeerList& recentPeers, const QStringList& recentIds);
// At most 20 distinct non-empty ids, in list order.
QStringList autocompleteOnlineQueryIds(const PeerList& peers);
// An id in `onlines` turns its records online, else one in `offlines`
// offline. True when a record changed.
bool updateAutocompletePeerOnlineStates(const PeerList& peers, const QSet<QString>& offlines,
                                        const QSet<QString>& onlines);

class AllPeersLoader {
 public:
  using SetState = std::function<void(std::function<void()> change)>;
  using QueryOnlinesFn = std::function<bridge::Future<void>(const QStringList& ids)>;

  static constexpr int64_t kQueryDelayMs = 300;
  static constexpr int64_t kRequeryMs = 5000;

  AllPeersLoader(WindowContext& ctx, Peers& recent, Peers& lan, AbModel& ab, GroupModel& group);
  ~AllPeersLoader();
  AllPeersLoader(const AllPeersLoader&) = delete;
  AllPeersLoader& operator=(const AllPeersLoader&) = delete;

  const PeerList& peers() const { return peers_; }
  bool isPeersLoading() const { return isPeersLoading_; }
  bool isPeersLoaded() const { return isPeersLoaded_; }
  const PeerList& lastShownPeers() const { return lastShownPeers_; }
  const PeerIndex& peersIndex() const { return peersIndex_; }
  const PeerIndex& shownIndex() const { return shownIndex_; }

  // How a query is sent; `query_onlines` by default.
  void setQueryOnlinesFn(QueryOnlinesFn fn) { queryOnlinesFn_ = std::move(fn); }

  void init(SetState setState);
  Task<void> getAllPeers();
  void queryOnlines(const PeerList& shownPeers);
  void clear();

  // The handler's body (fuzzing).
  void updateOnlineState(const Json& event);

 private:
  void mergeAllPeers();
  void scheduleSetState(std::function<void()> change);
  bool applyOnline(const PeerIndex& index);

  WindowContext& ctx_;
  Peers& recent_;
  Peers& lan_;
  AbModel& ab_;
  GroupModel& group_;
  PeerList peers_;
  PeerIndex peersIndex_;
  bool isPeersLoading_ = false;
  bool isPeersLoaded_ = false;
  QSet<QString> lastQueriedIds_;
  int64_t lastQueryTime_ = 0;
  Debouncer queryTimer_;
  PeerList lastShownPeers_;
  PeerIndex shownIndex_;
  QSet<QString> lastOnlineIds_;
  QSet<QString> lastOfflineIds_;
  QueryOnlinesFn queryOnlinesFn_;
  SetState setState_;
  bool closed_ = false;
  Subscription recentSub_;
  Subscription lanSub_;
  std::shared_ptr<AllPeersLoader*> guard_;
};

}  // namespace ui
