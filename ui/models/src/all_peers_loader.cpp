/*
 * Builds one de-duplicated peer list for autocomplete from the address book, device group, LAN and
 * recent lists, and keeps its online flags current. After init() subscribes, a change in a source
 * leads to mergeAllPeers(), which rebuilds the list and its index. queryOnlines() sends a delayed
 * query for the shown peers, and the answer comes back separately as a global event into
 * updateOnlineState(). The last answer is kept, so records merged later get it too. Callbacks hold
 * a weak reference to guard_, and clear() closes the loader until the next init().
 */
#include "ui/models/all_peers_loader.hpp"

#include <unordered_map>
#include <utility>

#include "bridge/event_map.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/group_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAllPeersLog{"ui::models"};
const QString kAllPeersTag = QStringLiteral("AllPeersLoader");
constexpr int kMaxAutocompleteQueryIds = 20;

// A missing member and an empty text both give an empty set, so an answer may carry only one of
// the two lists.
QSet<QString> autocompleteIdSet(const Json& event, const char* member) {
  auto text = bridge::memberText(event, member);
  if (!text || text->isEmpty()) return {};
  const QStringList parts = splitPeerIds(*text);
  return QSet<QString>(parts.begin(), parts.end());
}

}  // namespace

// The first list holding an id supplies the record, in the order address book, group, LAN, recent.
// Later duplicates can only raise the online flag: offline in the book but online on the LAN gives
// the book's record, online. Records are copied, so that flag never reaches the source lists.
PeerList mergeAutocompletePeers(const PeerList& abPeers, const PeerList& groupPeers, const PeerList& lanPeers,
                                const PeerList& recentPeers, const QStringList& recentIds) {
  PeerList out;
  // Borrowed pointers: the records are owned by out through shared pointers, so they stay put
  // while out grows.
  std::unordered_map<QString, Peer*> byId;
  byId.reserve(abPeers.size() + groupPeers.size() + lanPeers.size() + recentPeers.size() + recentIds.size());
  for (const PeerList* list : {&abPeers, &groupPeers, &lanPeers, &recentPeers}) {
    for (const auto& p : *list) {
      if (p->id.isEmpty()) continue;
      auto [it, fresh] = byId.try_emplace(p->id, nullptr);
      if (fresh) {
        out.push_back(p->copy());
        it->second = out.back().get();
      } else if (p->online) {
        it->second->online = true;
      }
    }
  }
  // Recent ids without a record in any list still become suggestions, as peers carrying just the
  // id.
  for (const auto& id : recentIds) {
    if (id.isEmpty() || byId.count(id) != 0) continue;
    auto p = std::make_shared<Peer>();
    p->id = id;
    byId.emplace(id, p.get());
    out.push_back(std::move(p));
  }
  return out;
}

// Takes the first distinct, non-empty ids in display order, up to the limit; peers beyond it are
// not queried.
QStringList autocompleteOnlineQueryIds(const PeerList& peers) {
  QStringList out;
  QSet<QString> taken;
  for (const auto& p : peers) {
    if (out.size() >= kMaxAutocompleteQueryIds) break;
    if (p->id.isEmpty() || taken.contains(p->id)) continue;
    taken.insert(p->id);
    out.push_back(p->id);
  }
  return out;
}

// An id in both sets counts as online. The result tells whether a flag really flipped, so an
// unchanged answer needs no redraw.
bool updateAutocompletePeerOnlineStates(const PeerList& peers, const QSet<QString>& offlines,
                                        const QSet<QString>& onlines) {
  bool changed = false;
  for (const auto& p : peers) {
    if (onlines.contains(p->id)) {
      if (!p->online) {
        p->online = true;
        changed = true;
      }
    } else if (offlines.contains(p->id) && p->online) {
      p->online = false;
      changed = true;
    }
  }
  return changed;
}

AllPeersLoader::AllPeersLoader(WindowContext& ctx, Peers& recent, Peers& lan, AbModel& ab, GroupModel& group)
    : ctx_(ctx),
      recent_(recent),
      lan_(lan),
      ab_(ab),
      group_(group),
      queryTimer_(ctx.timers(), kQueryDelayMs),
      queryOnlinesFn_([&ctx](const QStringList& ids) { return ctx.bridge().queryOnlines(ids); }),
      guard_(std::make_shared<AllPeersLoader*>(this)) {}

AllPeersLoader::~AllPeersLoader() {
  if (!closed_) clear();
  // From here each weak copy of the guard is expired, which stops callbacks that are still
  // pending.
  guard_.reset();
}

void AllPeersLoader::init(SetState setState) {
  setState_ = std::move(setState);
  closed_ = false;
  std::weak_ptr<AllPeersLoader*> weak = guard_;
  const auto merge = [weak] {
    if (auto self = weak.lock()) (*self)->mergeAllPeers();
  };
  recentSub_ = recent_.listen(merge);
  lanSub_ = lan_.listen(merge);
  ab_.addPeerUpdateListener(merge);
  group_.addPeerUpdateListener(merge);
  ctx_.platformFFI().registerEventHandler(
      QStringLiteral("callback_query_onlines"), kAllPeersTag, [weak](const bridge::EventMap& event) {
        if (auto self = weak.lock()) {
          // A malformed answer is logged and dropped here, so the exception does not travel into
          // the event dispatcher.
          try {
            (*self)->updateOnlineState(event);
          } catch (const std::exception& e) {
            ZLOG_DEBUG(kAllPeersLog, "online answer failed: {}", e.what());
          }
        }
        return bridge::Future<void>::ready({});
      });
}

void AllPeersLoader::clear() {
  recentSub_.reset();
  lanSub_.reset();
  ab_.removePeerUpdateListener();
  group_.removePeerUpdateListener();
  ctx_.platformFFI().unregisterEventHandler(QStringLiteral("callback_query_onlines"), kAllPeersTag);
  queryTimer_.cancel();
  lastShownPeers_.clear();
  shownIndex_.clear();
  setState_ = nullptr;
  closed_ = true;
}

// With no setState installed the change runs at once; otherwise the callback decides when it runs.
void AllPeersLoader::scheduleSetState(std::function<void()> change) {
  if (closed_) return;
  if (!setState_) {
    change();
    return;
  }
  setState_(std::move(change));
}

Task<void> AllPeersLoader::getAllPeers() {
  if (isPeersLoaded_ || isPeersLoading_) co_return;
  isPeersLoading_ = true;
  std::weak_ptr<AllPeersLoader*> weak = guard_;
  if (recent_.peers().empty()) {
    auto r = co_await ctx_.bridge().mainLoadRecentPeers();
    static_cast<void>(r);
    // The loader may have been destroyed during the wait, so no member may be touched before this
    // test. A failed load is ignored and the merge goes on with what the other lists hold.
    if (weak.expired()) co_return;
  }
  if (lan_.peers().empty()) {
    auto r = co_await ctx_.bridge().mainLoadLanPeers();
    static_cast<void>(r);
    if (weak.expired()) co_return;
  }
  mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers() {
  if (closed_) return;
  peers_ = mergeAutocompletePeers(ab_.allPeers(), group_.peers.get(), lan_.peers(), recent_.peers(),
                                  recent_.ids());
  peersIndex_.rebuild(peers_);
  // The merged records are fresh copies, so the last online answer is applied again; the index
  // must be rebuilt first, as it is what finds them.
  applyOnline(peersIndex_);
  scheduleSetState([this] {
    isPeersLoading_ = false;
    isPeersLoaded_ = true;
  });
}

void AllPeersLoader::queryOnlines(const PeerList& shownPeers) {
  if (closed_) return;
  // Keeps the shown records alive for as long as shownIndex_ hands out plain pointers to them.
  lastShownPeers_ = shownPeers;
  shownIndex_.rebuild(lastShownPeers_);
  const QStringList idList = autocompleteOnlineQueryIds(shownPeers);
  const QSet<QString> ids(idList.begin(), idList.end());
  // Cancelled before the early returns, so a pending query for an older list is dropped even when
  // no new one follows.
  queryTimer_.cancel();
  if (ids.isEmpty()) return;
  // Compared as sets: showing 1, 2 and then 2, 1 within kRequeryMs sends no second query.
  if (ids == lastQueriedIds_ && ctx_.clock().wallMs() - lastQueryTime_ < kRequeryMs) return;
  std::weak_ptr<AllPeersLoader*> weak = guard_;
  queryTimer_.call([this, weak, ids, idList] {
    queryOnlinesFn_(idList).then([this, weak, ids](bridge::Outcome<void> r) {
      if (weak.expired()) return;
      if (!r) {
        ZLOG_DEBUG(kAllPeersLog, "query autocomplete online state failed: {}",
                   r.error().toString().toStdString());
        return;
      }
      if (closed_) return;
      // Recorded only on success, so a failed query does not hold back the next attempt.
      lastQueriedIds_ = ids;
      lastQueryTime_ = ctx_.clock().wallMs();
    });
  });
}

// With onlines 1, 2 and offlines 2, 3, the first pass turns 1 and 2 on and the second turns off
// only 3. Ids in neither set keep their flag.
bool AllPeersLoader::applyOnline(const PeerIndex& index) {
  bool changed = false;
  const auto apply = [&](const QSet<QString>& ids, bool online, const QSet<QString>* skip) {
    for (const auto& id : ids) {
      if (skip != nullptr && skip->contains(id)) continue;  // both: online
      if (const auto* records = index.find(id)) {
        for (Peer* p : *records) {
          if (p->online != online) {
            p->online = online;
            changed = true;
          }
        }
      }
    }
  };
  apply(lastOnlineIds_, true, nullptr);
  apply(lastOfflineIds_, false, &lastOnlineIds_);
  return changed;
}

void AllPeersLoader::updateOnlineState(const Json& event) {
  if (closed_) return;
  lastOnlineIds_ = autocompleteIdSet(event, "onlines");
  lastOfflineIds_ = autocompleteIdSet(event, "offlines");
  // Two separate calls, because joining them with || would skip the shown records whenever the
  // merged ones changed.
  const bool a = applyOnline(peersIndex_);
  const bool b = applyOnline(shownIndex_);
  // The flags are already set, so the empty change serves only to trigger setState.
  if (a || b) scheduleSetState([] {});
}

}  // namespace ui
