#pragma once
// The record of one known remote computer and the peer lists of a window.
//
// Records are shared: a list owns its records through shared pointers, and
// views, selections and caches hold the same pointers, so an online flag
// flipped by one list is seen everywhere. Two records are equal only when
// they are the same object; every match between lists is by `id`.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <result/result.hpp>

#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

// The five peer tabs; the numbers are fixed and stored in the options.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };
inline constexpr int kPeerTabCount = 5;
// "PeerTabIndex.recent" ...
QString peerTabIndexText(PeerTabIndex index);

class Peer;
using PeerPtr = std::shared_ptr<Peer>;
using PeerList = std::vector<PeerPtr>;

class Peer {
 public:
  QString id;
  QString hash;      // secret: never logged
  QString password;  // secret: never logged
  QString username;
  QString hostname;
  QString platform;
  QString alias;
  QStringList tags;
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  bool online = false;  // set by online answers only; never in JSON
  QString loginName;
  QString deviceGroupName;
  QString note;
  std::optional<bool> sameServer;

  // The full form. A text member of another kind, a "tags" that is not a
  // list of texts, or a "same_server" that is neither boolean nor null fails
  // with an InvalidData error naming the member (never its value).
  static zyk::Result<PeerPtr> fromJson(const Json& map);
  // The device-group cache form: the full-form rules, the login name from
  // "login_name", else "loginName".
  static zyk::Result<PeerPtr> fromGroupCacheJson(const Json& map);
  // The empty placeholder shown while suggestions load.
  static PeerPtr placeholder();

  Json toJson() const;
  Json toCustomJson(bool includingHash) const;
  Json toGroupCacheJson() const;
  PeerPtr copy() const;
  // What sorting by ID compares: the alias when set, else the id.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
};

// Test printer: every field but the two secrets, which show as set or empty.
void PrintTo(const Peer& peer, std::ostream* os);

// Splits comma-separated ids, dropping empty parts.
QStringList splitPeerIds(const QString& text);

// id -> records of a list (pointers: sorting reorders the list in place).
class PeerIndex {
 public:
  void rebuild(const PeerList& list);
  void clear() { byId_.clear(); }
  const std::vector<Peer*>* find(const QString& id) const;
  // True when the index holds exactly the records of `list` by their ids.
  bool matches(const PeerList& list) const;

 private:
  std::unordered_map<QString, std::vector<Peer*>> byId_;
};

enum class UpdateEvent { online, load };
// "UpdateEvent.load" ...
QString updateEventText(UpdateEvent event);

// One peer list of a tab, fed by its load event and by online answers on
// the window's event-handler registry (tag `name`). The lists never
// unregister; the registry keeps a tag's first registration, so a second
// list with the same name and load event gets no events. Handlers hold a
// weak guard and never fail.
class Peers {
 public:
  // Answers the owner's records; none gives an empty list.
  using InitPeers = std::function<std::optional<PeerList>()>;

  Peers(WindowContext& ctx, QString name, QString loadEvent, InitPeers getInitPeers = {});
  ~Peers();
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  const QString& name() const { return name_; }
  const QString& loadEvent() const { return loadEvent_; }
  const PeerList& peers() const { return peers_; }
  // For sorting in place only: the set of records must not change.
  PeerList& peersForSorting() { return peers_; }
  const QStringList& ids() const { return ids_; }
  UpdateEvent event() const { return event_; }
  const PeerIndex& index() const { return index_; }

  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }
  std::size_t listenerCount() const { return notifier_.listenerCount(); }

  // The handlers' bodies, callable directly (fuzzing, benchmarks).
  void updatePeers(const Json& event);
  void updateOnlineState(const Json& event);
  // The filter a view applies to these records changed while the records
  // did not: listeners are told as after a load (the views filter, show
  // and query the shown records' online states again), without re-reading
  // or re-indexing the records.
  void refilter();

  // `_decodePeers`: "" gives an empty list without a line; anything that is
  // not a list of accepted peer maps gives an empty list and a "peers(): "
  // line naming the error and where, never the input.
  static PeerList decodePeers(const QString& text);

 private:
  WindowContext& ctx_;
  QString name_;
  QString loadEvent_;
  InitPeers getInitPeers_;
  PeerList peers_;
  QStringList ids_;
  UpdateEvent event_ = UpdateEvent::load;
  PeerIndex index_;
  Notifier notifier_;
  std::shared_ptr<Peers*> guard_;
};

}  // namespace ui
