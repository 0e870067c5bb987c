/*
 * Works out which peers a tab shows and asks the bridge which of them are online. A change of the
 * peers, the search text or the sort key runs refresh(), which filters, sorts, searches and cuts
 * the list and hands it to the tab model before it notifies. Card visibility, window focus and
 * loads set the ids, times and counter that pollStep() reads at each turn of pollLoop(). Search
 * text, sort key and card type live in the context's registry, so the views of one window share
 * them.
 */
#include "ui/models/peers_view_state.hpp"

#include <algorithm>
#include <utility>

#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

QString peerSortOption(WindowContext& ctx) {
  auto r = ctx.bridge().getLocalUiOption(QStringLiteral("peer-sorting"));
  return r ? *r : QString();
}

// Sorts by a lower-cased text worked out once per record. The keys share
// one buffer: ASCII texts (most host and user names) are lowered in place
// there without a string of their own.
void sortPeersByLowerKey(PeerList& list, const QString Peer::*field) {
  // Lowering an ASCII text keeps its length, so this sum is room enough for those keys.
  std::size_t total = 0;
  for (const auto& p : list) total += static_cast<std::size_t>(((*p).*field).size());
  std::vector<char16_t> buffer(total);
  // Offsets, not views: the insert below may move the buffer.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length
  spans.reserve(list.size());
  std::size_t used = 0;
  for (const auto& p : list) {
    const QString& text = (*p).*field;
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    const std::size_t n = static_cast<std::size_t>(text.size());
    bool ascii = true;
    for (std::size_t i = 0; i < n && ascii; ++i) {
      const char16_t u = in[i];
      ascii = u < 0x80;
      // A text that proves not to be ASCII leaves used where it is, so the next one overwrites
      // these units.
      buffer[used + i] = u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + (u'a' - u'A')) : u;
    }
    if (ascii) {
      spans.emplace_back(used, n);
      used += n;
    } else {
      // Lower case may change the length: such keys go after the others.
      const QString lower = text.toLower();
      // For "Bob" and "É" the buffer starts with 4 units: "bob" fills 0 to 2 and "é" is added at
      // 4.
      spans.emplace_back(buffer.size(), static_cast<std::size_t>(lower.size()));
      buffer.insert(buffer.end(), lower.utf16(), lower.utf16() + lower.size());
    }
  }
  // Views are made only now that the buffer no longer grows.
  std::vector<std::pair<QStringView, PeerPtr>> keyed;
  keyed.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    keyed.emplace_back(QStringView(buffer.data() + spans[i].first, static_cast<qsizetype>(spans[i].second)),
                       std::move(list[i]));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = std::move(keyed[i].second);
}

}  // namespace

const QStringList& PeerSortType::values() {
  static const QStringList keys{remoteId(), remoteHost(), username(), status()};
  return keys;
}

QString peerUiTypeText(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return QStringLiteral("PeerUiType.grid");
    case PeerUiType::tile:
      return QStringLiteral("PeerUiType.tile");
    case PeerUiType::list:
      break;
  }
  return QStringLiteral("PeerUiType.list");
}

Observable<QString>& peerSearchText(WindowContext& ctx) {
  const QString tag = QStringLiteral("peerSearchText");
  if (auto* v = ctx.registry().tryFind<Observable<QString>>(tag)) return *v;
  return ctx.registry().putPermanent(tag, std::make_shared<Observable<QString>>());
}

// The stored option is read once, when the value is created; from then on the value counts.
Observable<QString>& peerSort(WindowContext& ctx) {
  const QString tag = QStringLiteral("peerSort");
  if (auto* v = ctx.registry().tryFind<Observable<QString>>(tag)) return *v;
  return ctx.registry().putPermanent(tag, std::make_shared<Observable<QString>>(peerSortOption(ctx)));
}

Observable<PeerUiType>& peerCardUiType(WindowContext& ctx) {
  const QString tag = QStringLiteral("peerCardUiType");
  if (auto* v = ctx.registry().tryFind<Observable<PeerUiType>>(tag)) return *v;
  return ctx.registry().putPermanent(tag, std::make_shared<Observable<PeerUiType>>(PeerUiType::grid));
}

// A missing, empty or non-integer option leaves the type alone. Any number but 0 and 1, such as 5
// or -1, means list.
void loadPeerCardUiType(WindowContext& ctx) {
  auto r = ctx.bridge().getLocalUiOption(QStringLiteral("peer-card-ui-type"));
  if (!r || r->isEmpty()) return;
  auto n = parseInteger(r->toStdString());
  if (!n) return;
  peerCardUiType(ctx).set(*n == 0 ? PeerUiType::grid : *n == 1 ? PeerUiType::tile : PeerUiType::list);
}

void sortPeers(PeerList& list, const QString& sortedBy) {
  if (sortedBy == PeerSortType::remoteHost()) {
    sortPeersByLowerKey(list, &Peer::hostname);
  } else if (sortedBy == PeerSortType::username()) {
    sortPeersByLowerKey(list, &Peer::username);
  } else if (sortedBy == PeerSortType::status()) {
    // Within the online and the offline peers the earlier order stays: offline A, online B,
    // offline C becomes B, A, C.
    std::stable_sort(list.begin(), list.end(),
                     [](const PeerPtr& a, const PeerPtr& b) { return a->online && !b->online; });
  } else {
    // UTF-16 order, capitals before small letters; the key is the record's own.
    std::stable_sort(list.begin(), list.end(),
                     [](const PeerPtr& a, const PeerPtr& b) { return a->getId() < b->getId(); });
  }
}

// Expects the text trimmed and lower-cased, as matchPeers() passes it.
PeerList searchPeers(const PeerList& list, const QString& search, PeerTabIndex tab) {
  PeerList out;
  for (const auto& p : list) {
    if (matchPeerSync(search, *p, tab)) out.push_back(p);
  }
  return out;
}

// The untagged entry is a choice of its own: it admits peers without tags even with intersection
// on, and it is not compared with the tags of others.
bool hitTag(const QStringList& selectedTags, bool filterByIntersection, const QStringList& tags) {
  if (selectedTags.isEmpty()) return true;
  QStringList real;
  for (const auto& t : selectedTags) {
    if (t != kUntaggedTag) real.push_back(t);
  }
  if (selectedTags.contains(kUntaggedTag)) {
    if (tags.isEmpty()) return true;
    // Without this, all_of over an empty range would admit each tagged peer.
    if (real.isEmpty()) return false;
  }
  if (filterByIntersection) {
    return std::all_of(real.begin(), real.end(), [&](const QString& t) { return tags.contains(t); });
  }
  return std::any_of(real.begin(), real.end(), [&](const QString& t) { return tags.contains(t); });
}

// Holds a reference, so the model must outlive the filter; the selection is read anew at each
// call.
PeerFilter addressBookPeerFilter(const AbModel& ab) {
  return [&ab](const Peer& p) {
    return hitTag(ab.current().selectedTags.get(), ab.filterByIntersection.get(), p.tags);
  };
}

// Search text and selection must both agree; an empty one sets no condition.
bool groupPeerFilter(const GroupModel& group, const Peer& peer) {
  const QString search = group.searchAccessibleItemNameText.get();
  if (!search.isEmpty()) {
    const QString text = search.toLower();
    bool hit = false;
    for (const auto& u : group.users.get()) {
      if (u.name == peer.loginName &&
          (u.name.toLower().contains(text) || u.displayNameOrName().toLower().contains(text))) {
        hit = true;
        break;
      }
    }
    // Containing the text is not enough here: the group must also be in the known list.
    if (!hit && peer.deviceGroupName.toLower().contains(text)) {
      for (const auto& g : group.deviceGroups.get()) {
        if (g.name == peer.deviceGroupName) {
          hit = true;
          break;
        }
      }
    }
    if (!hit) return false;
  }
  const QString& selected = group.selectedAccessibleItemName.get();
  if (!selected.isEmpty()) {
    return group.isSelectedDeviceGroup.get() ? peer.deviceGroupName == selected : peer.loginName == selected;
  }
  return true;
}

// Subscribes before load(), so that the changes it brings reach refresh(). The references are
// kept, so their objects must outlive the view.
PeersViewState::PeersViewState(WindowContext& ctx, Peers& peers, PeerTabModel& tabModel, PeerTabIndex tab,
                               PeerFilter filter)
    : ctx_(ctx),
      peers_(peers),
      tabModel_(tabModel),
      tab_(tab),
      filter_(std::move(filter)),
      lastChangeTime_(ctx.clock().monotonicMs()),
      lastQueryTime_(ctx.clock().monotonicMs()),
      guard_(std::make_shared<PeersViewState*>(this)) {
  peersSub_ = peers_.listen([this] { refresh(); });
  searchSub_ = peerSearchText(ctx_).listen([this] { refresh(); });
  sortSub_ = peerSort(ctx_).listen([this] { refresh(); });
  focusSub_ = stateGlobal(ctx_).isFocused.listen([this] {
    if (stateGlobal(ctx_).isFocused.get()) {
      onWindowFocus();
    } else {
      onWindowBlur();
    }
  });
  // The loop gets a weak pointer, so it can outlast the view and notice that it is gone.
  spawn(ctx_, "peers online polling", pollLoop(ctx_, guard_));
  refresh();
  load();
}

PeersViewState::~PeersViewState() {
  stopped_ = true;
  guard_.reset();
}

void PeersViewState::load() {
  auto& b = ctx_.bridge();
  switch (tab_) {
    case PeerTabIndex::recent:
      static_cast<void>(b.mainLoadRecentPeers());
      break;
    case PeerTabIndex::fav:
      static_cast<void>(b.mainLoadFavPeers());
      break;
    case PeerTabIndex::lan:
      static_cast<void>(b.mainLoadLanPeers());
      static_cast<void>(b.mainDiscover());
      break;
    case PeerTabIndex::ab:
    case PeerTabIndex::group:
      break;
  }
}

// Goes by the load event of the peers, not by the tab.
QString PeersViewState::emptyTip() const {
  const QString& e = peers_.loadEvent();
  if (e == QStringLiteral("load_recent_peers")) return QStringLiteral("empty_recent_tip");
  if (e == QStringLiteral("load_fav_peers")) return QStringLiteral("empty_favorite_tip");
  if (e == QStringLiteral("load_lan_peers")) return QStringLiteral("empty_lan_tip");
  if (e == QStringLiteral("load_address_book_peers")) return QStringLiteral("empty_address_book_tip");
  return QStringLiteral("Empty");
}

// With the name "fav peer" the key "fav peerfav peerX" gives "fav peerX".
QString PeersViewState::peerIdOfKey(const QString& key) const {
  // The leading name once: an id may contain the name itself.
  return key.startsWith(peers_.name()) ? key.mid(peers_.name().size()) : key;
}

// Without a filter the sort works on the list inside peers_, so its result is where the next
// stable sort starts; with one, a local copy is sorted.
PeerList PeersViewState::matchPeers(const QString& searchText, const QString& sortedBy) {
  PeerList filtered;
  PeerList* list = &peers_.peersForSorting();
  if (filter_) {
    for (const auto& p : peers_.peers()) {
      if (filter_(*p)) filtered.push_back(p);
    }
    list = &filtered;
  }
  QString key = sortedBy;
  // Only the stored option is corrected, not the shared value, so an unknown key is written again
  // at each matching.
  if (!PeerSortType::values().contains(key)) {
    static_cast<void>(
        ctx_.bridge().setLocalUiOption(QStringLiteral("peer-sorting"), PeerSortType::remoteId()));
    key = PeerSortType::remoteId();
  }
  if (peers_.loadEvent() != QStringLiteral("load_recent_peers")) sortPeers(*list, key);
  const QString search = searchText.trimmed();
  if (search.isEmpty()) return *list;
  return searchPeers(*list, search.toLower(), tab_);
}

void PeersViewState::refresh() {
  if (peers_.peers().empty()) {
    shown_.clear();
    tabModel_.setCurrentTabCachedPeers({});
    notifier_.notify();
    return;
  }
  const UpdateEvent event = peers_.event();
  shown_ = matchPeers(peerSearchText(ctx_).get(), peerSort(ctx_).get());
  // Cut after sorting and searching, so the first matches stay.
  if (shown_.size() > kMaxShown) shown_.resize(kMaxShown);
  tabModel_.setCurrentTabCachedPeers(shown_);
  // After a load all shown peers count as visible until the cards report otherwise.
  if (event == UpdateEvent::load) {
    visibleIds_.clear();
    for (const auto& p : shown_) visibleIds_.insert(p->id);
    queryOnlines(true);
  }
  notifier_.notify();
}

// Each report restarts the settle time, even if the set stays equal, so a running scroll puts off
// the query.
void PeersViewState::onVisibilityChanged(const QString& key, double visibleFraction) {
  const QString id = peerIdOfKey(key);
  if (visibleFraction > 0.00001) {
    visibleIds_.insert(id);
  } else {
    visibleIds_.remove(id);
  }
  lastChangeTime_ = ctx_.clock().monotonicMs();
}

void PeersViewState::onWindowFocus() {
  queryCount_ = 0;
  windowActive_ = true;
}

// The flag alone stops the periodic queries; a changed set is still queried once it settles.
void PeersViewState::onWindowBlur() {
  queryCount_ = 3;
  windowActive_ = false;
}

// A set has no fixed order; sorted, equal sets give equal calls.
void PeersViewState::sendQuery(const QSet<QString>& ids) {
  QStringList list(ids.begin(), ids.end());
  std::sort(list.begin(), list.end());
  static_cast<void>(ctx_.bridge().queryOnlines(list));
}

// An empty set is marked as queried too, though nothing is sent, so pollStep() sees no change.
void PeersViewState::queryOnlines(bool isLoadEvent) {
  if (!visibleIds_.isEmpty()) {
    sendQuery(visibleIds_);
    queryCount_ = 0;
  }
  lastQueriedIds_ = visibleIds_;
  const int64_t now = ctx_.clock().monotonicMs();
  if (isLoadEvent) {
    lastChangeTime_ = now;
  } else {
    // Makes the periodic query due at the next turn: with now at 10000 and an interval of 6000
    // this gives 4000.
    lastQueryTime_ = now - queryInterval_;
  }
}

void PeersViewState::pollStep() {
  const int64_t now = ctx_.clock().monotonicMs();
  if (visibleIds_ == lastQueriedIds_) {
    // A public server is asked three times at most until a focus or queryOnlines() resets the
    // count; others have no limit.
    if (windowActive_ && (queryCount_ < 3 || !publicServer_) && now - lastQueryTime_ >= queryInterval_ &&
        !visibleIds_.isEmpty()) {
      sendQuery(visibleIds_);
      lastQueryTime_ = now;
      ++queryCount_;
    }
  } else if (now - lastChangeTime_ > kSettleMs) {
    queryOnlines(false);
  }
}

// If the question fails, flag and interval keep their starting values.
Task<void> PeersViewState::pollLoop(WindowContext& ctx, std::weak_ptr<PeersViewState*> weak) {
  auto publicServer = co_await ctx.bridge().mainIsUsingPublicServer();
  if (auto self = weak.lock()) {
    if (publicServer.ok() && !publicServer.value()) {
      (*self)->publicServer_ = false;
      (*self)->queryInterval_ = kOtherIntervalMs;
    }
  }
  for (;;) {
    {
      // Released at the end of the block, so nothing is held during the sleep.
      auto self = weak.lock();
      if (!self || (*self)->stopped_) co_return;
      (*self)->pollStep();
    }
    co_await sleepFor(ctx, kLoopMs);
  }
}

}  // namespace ui
