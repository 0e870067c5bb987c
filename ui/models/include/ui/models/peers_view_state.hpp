#pragma once
// What one peer list shows, without widgets: filtering, sorting and
// searching of its `Peers`, the records shown (at most 1000, reported to the
// tab model), the empty-list tip, and the online polling of the records on
// screen. Also the window's shared search text, sort key and card view
// type, and the address-book and device-group filters.

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

class WindowContext;
class PeerTabModel;
class AbModel;
class GroupModel;

struct PeerSortType {
  static QString remoteId() { return QStringLiteral("Remote ID"); }
  static QString remoteHost() { return QStringLiteral("Remote Host"); }
  static QString username() { return QStringLiteral("Username"); }
  static QString status() { return QStringLiteral("Status"); }
  // "Remote ID", "Remote Host", "Username", "Status".
  static const QStringList& values();
};

enum class PeerUiType { grid = 0, tile = 1, list = 2 };
// "PeerUiType.grid" ...
QString peerUiTypeText(PeerUiType type);

// The window's shared values, kept in its registry.
Observable<QString>& peerSearchText(WindowContext& ctx);
// Created on first read from the local UI option "peer-sorting".
Observable<QString>& peerSort(WindowContext& ctx);
// Starts as grid.
Observable<PeerUiType>& peerCardUiType(WindowContext& ctx);
// Sets `peerCardUiType` from "peer-card-ui-type": 0 grid, 1 tile, any other
// number list; an empty or non-number text keeps the type.
void loadPeerCardUiType(WindowContext& ctx);

using PeerFilter = std::function<bool(const Peer&)>;

// Sorts in place by one of the four keys (`std::stable_sort`); another key
// sorts by "Remote ID".
void sortPeers(PeerList& list, const QString& sortedBy);
// The records whose id, host name, user name or alias (and, on the ab and
// group tabs, note) contains `search` (lower case, trimmed); all for "".
PeerList searchPeers(const PeerList& list, const QString& search, PeerTabIndex tab);

// The address-book tag filter over the selected tags ("Untagged" stands for
// "no tag").
bool hitTag(const QStringList& selectedTags, bool filterByIntersection, const QStringList& tags);
PeerFilter addressBookPeerFilter(const AbModel& ab);
// The device-group filter over the pane's search text and selection.
bool groupPeerFilter(const GroupModel& group, const Peer& peer);

class PeersViewState {
 public:
  static constexpr std::size_t kMaxShown = 1000;
  static constexpr int64_t kLoopMs = 300;
  static constexpr int64_t kSettleMs = 1000;
  static constexpr int64_t kPublicIntervalMs = 20'000;
  static constexpr int64_t kOtherIntervalMs = 6'000;

  // Starts the polling loop, shows the list and runs the tab's load query.
  PeersViewState(WindowContext& ctx, Peers& peers, PeerTabModel& tabModel, PeerTabIndex tab,
                 PeerFilter filter = {});
  ~PeersViewState();
  PeersViewState(const PeersViewState&) = delete;
  PeersViewState& operator=(const PeersViewState&) = delete;

  // The tab's load query (recent, fav, lan: then discovery); the ab and
  // group lists load themselves.
  void load();
  // The records to show for `searchText` and `sortedBy`, in one step.
  // Without a filter this sorts the list's own records in place.
  PeerList matchPeers(const QString& searchText, const QString& sortedBy);

  const PeerList& shown() const { return shown_; }
  bool isEmpty() const { return peers_.peers().empty(); }
  // The translation key of the empty-list text.
  QString emptyTip() const;

  // A card's visibility key, and the id back from one.
  QString cardId(const QString& id) const { return peers_.name() + id; }
  QString peerIdOfKey(const QString& key) const;
  void onVisibilityChanged(const QString& key, double visibleFraction);
  const QSet<QString>& visibleIds() const { return visibleIds_; }

  void onWindowFocus();
  void onWindowBlur();
  // The loop ends at its next turn.
  void stop() { stopped_ = true; }

  // Views rebuild on this.
  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }

 private:
  void refresh();
  void queryOnlines(bool isLoadEvent);
  void sendQuery(const QSet<QString>& ids);
  void pollStep();
  static Task<void> pollLoop(WindowContext& ctx, std::weak_ptr<PeersViewState*> weak);

  WindowContext& ctx_;
  Peers& peers_;
  PeerTabModel& tabModel_;
  PeerTabIndex tab_;
  PeerFilter filter_;
  PeerList shown_;
  QSet<QString> visibleIds_;
  QSet<QString> lastQueriedIds_;
  int64_t lastChangeTime_;
  int64_t lastQueryTime_;
  int queryCount_ = 0;
  bool stopped_ = false;
  bool windowActive_ = true;
  bool publicServer_ = true;
  int64_t queryInterval_ = kPublicIntervalMs;
  Notifier notifier_;
  Subscription peersSub_;
  Subscription searchSub_;
  Subscription sortSub_;
  Subscription focusSub_;
  std::shared_ptr<PeersViewState*> guard_;
};

}  // namespace ui
