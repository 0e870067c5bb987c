#pragma once
// The address books of the signed-in user: the personal book and the
// shared books of the account server, or its one legacy book; the current
// book, its peers list model, the cache kept through the core, the sync of
// the current book with recent sessions, and every change the panels and
// cards call. Runs on the window's thread; every wait is a Task that checks
// the model is still there when it resumes.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/zyks.hpp"
#include "ui/stubs/models.hpp"

namespace ui {

class WindowContext;
class AbModel;
class UserModel;
class GroupModel;

// How much of the books a pull reads again.
enum class ForcePullAb { listAndCurrent, current };
// "ForcePullAb.listAndCurrent", "ForcePullAb.current" or "null".
QString forcePullAbText(std::optional<ForcePullAb> force);

inline const QString kPersonalAddressBookName = QStringLiteral("My address book");
inline const QString kLegacyAddressBookName = QStringLiteral("Legacy address book");
inline const QString kUntaggedTag = QStringLiteral("Untagged");
inline const QString kDummyAbName = QStringLiteral("dummpy");
inline constexpr uint32_t kUntaggedColor = 0xFFD71920u;

// Adds one decoded peer to a list read page by page: a peer whose ID is
// already there replaces the earlier record in place. `index` maps each ID
// of `list` to its position.
void mergeAbPeer(PeerList& list, std::unordered_map<QString, std::size_t>& index, PeerPtr peer);
// Each book peer that has a recent record, with the first record of its ID,
// in book order.
std::vector<std::pair<PeerPtr, PeerPtr>> matchRecentRecords(const PeerList& book, const PeerList& recent);
// The recent-peers text the core gives for a sync: a list whose objects
// are peers (other items are skipped). Throws std::runtime_error on a text
// that is not such a list or a peer of a wrong member type.
PeerList decodeRecentPeers(const QString& text);
// What a recent record changes of one book peer: updates `peer` and returns
// the fields for the update request (empty when nothing changed). Only the
// personal book takes the hash; `hashChanged` is set when it did.
Json recentRecordChange(Peer& peer, const Peer& record, bool personal, bool& hashChanged);
// A legacy book's merge of one record into a stored peer: the record's
// non-empty hash, user name, host name and platform, and its alias where
// the stored one is empty. True when the stored peer changed.
bool mergeLegacyPeer(const Peer& incoming, Peer& stored);
// A legacy book's sync with recent records, each against the first stored
// peer of its ID: an unknown ID is appended, a known one merged. True when
// the list or a peer changed.
bool mergeLegacyRecent(PeerList& list, const PeerList& recent);

// Tag name to ARGB colour, in insertion order.
struct TagColorMap {
  std::vector<std::pair<QString, uint32_t>> entries;
  std::optional<uint32_t> get(const QString& tag) const;
  bool contains(const QString& tag) const { return get(tag).has_value(); }
  // Replaces in place or appends.
  void set(const QString& tag, uint32_t color);
  bool remove(const QString& tag);
  std::vector<uint32_t> values() const;
  std::size_t size() const { return entries.size(); }
  // {"tag": colour, ...}
  Json toJson() const;
  // An object whose values are all integers (their low 32 bits).
  static zyk::Result<TagColorMap> fromJson(const Json& object);
  friend bool operator==(const TagColorMap&, const TagColorMap&) = default;
};

class BaseAb : public std::enable_shared_from_this<BaseAb> {
 public:
  virtual ~BaseAb();
  virtual QString name() const = 0;
  bool isPersonal() const { return name() == kPersonalAddressBookName || name() == kLegacyAddressBookName; }
  // A change may be made: the legacy book, the personal book, a shared book
  // with rule 2 or 3.
  virtual bool canWrite() const { return false; }

  Observable<PeerList> peers;
  Observable<QStringList> tags;
  Observable<TagColorMap> tagColors;
  Observable<QStringList> selectedTags;
  Observable<QString> pullError;
  Observable<QString> pushError;
  Observable<bool> abLoading{false};
  bool pulling = false;
  bool initialized = false;

  // The common pull: one at a time; `quiet` leaves the progress and the
  // error text alone.
  Task<void> pullAb(bool quiet);
  virtual Task<bool> pullAbImpl(bool quiet) = 0;

  // Changes; see the kinds.
  virtual Task<std::optional<QString>> addPeers(std::vector<Json> peers) = 0;
  virtual Task<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
  virtual Task<bool> changeAlias(QString id, QString alias) = 0;
  virtual Task<bool> changeNote(QString id, QString note) = 0;
  virtual Task<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual Task<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual Task<bool> deletePeers(QStringList ids) = 0;
  virtual Task<bool> addTags(QStringList tags, TagColorMap colors) = 0;
  virtual Task<bool> renameTag(QString oldName, QString newName) = 0;
  virtual Task<bool> setTagColor(QString tag, uint32_t color) = 0;
  virtual Task<bool> deleteTag(QString tag) = 0;
  virtual Task<void> syncFromRecent(PeerList recent) = 0;

  bool tagContainBy(const QString& tag) const { return tags.get().contains(tag); }
  // Keeps in the map's "tags" only the tags this book has; a "tags" that is
  // not a list goes.
  void removeNonExistentTags(Json& peerMap) const;
  PeerPtr findPeer(const QString& id) const;

  // Set by the model that holds the book.
  void attach(AbModel& model, WindowContext& ctx, std::weak_ptr<int> modelLife);

 protected:
  // The model while it lives, else null.
  AbModel* model() const { return modelLife_.expired() ? nullptr : model_; }
  WindowContext* ctx_ = nullptr;

 private:
  AbModel* model_ = nullptr;
  std::weak_ptr<int> modelLife_;
};

// A book of the current account-server API: the personal book or a shared one.
class Ab final : public BaseAb {
 public:
  Ab(AbProfile p, bool isPersonalBook) : profile(std::move(p)), personal(isPersonalBook) {}
  QString name() const override { return personal ? kPersonalAddressBookName : profile.name; }
  bool canWrite() const override;
  void setSharedProfile(AbProfile p) { profile = std::move(p); }
  AbProfile profile;
  const bool personal;

  Task<bool> pullAbImpl(bool quiet) override;
  Task<std::optional<QString>> addPeers(std::vector<Json> peers) override;
  Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  Task<bool> changeAlias(QString id, QString alias) override;
  Task<bool> changeNote(QString id, QString note) override;
  Task<bool> changeSharedPassword(QString id, QString password) override;
  Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  Task<bool> deletePeers(QStringList ids) override;
  Task<bool> addTags(QStringList tags, TagColorMap colors) override;
  Task<bool> renameTag(QString oldName, QString newName) override;
  Task<bool> setTagColor(QString tag, uint32_t color) override;
  Task<bool> deleteTag(QString tag) override;
  Task<void> syncFromRecent(PeerList recent) override;
  // Sends what a recent record changed of one book peer; true when a PUT
  // succeeded. `hashChanged` is set when the hash changed.
  Task<bool> trySyncOnePeer(PeerPtr peer, PeerPtr record, bool& hashChanged);

 private:
  // One change request to base + path + the guid: its error text ("" on
  // success); a transport failure throws.
  Task<QString> sendChange(HttpMethod method, QString path, Json body);
  // The flag operations' ending: a red toast for an error text.
  bool flagResult(const QString& error);
  struct AbChange;
  // Sends the requests in order, stopping at the first failure: a red
  // toast for an error text, `prefix` and the error in the log for a
  // transport failure.
  Task<bool> sendFlagChanges(const char* prefix, std::vector<AbChange> requests);
  Task<bool> fetchPeers(PeerList& list, bool quiet);
  Task<bool> fetchTags(std::vector<AbTag>& list, bool quiet);
  Task<bool> setPassword(Json fields);
  // A failed fetch: the error text unless quiet, sign-out on 401.
  Task<void> fetchFailed(const QString& error, bool quiet, int lastStatus);
};

// The one book of a legacy account server: one JSON document, read whole
// and written whole.
class LegacyAb final : public BaseAb {
 public:
  QString name() const override { return kLegacyAddressBookName; }
  bool canWrite() const override { return true; }
  // A pull read the server's state: only then may a push replace it.
  bool serverLoaded = false;

  Task<bool> pullAbImpl(bool quiet) override;
  Task<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
  Task<std::optional<QString>> addPeers(std::vector<Json> peers) override;
  Task<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  Task<bool> changeAlias(QString id, QString alias) override;
  Task<bool> changeNote(QString id, QString note) override;
  Task<bool> changeSharedPassword(QString id, QString password) override;
  Task<bool> changePersonalHashPassword(QString id, QString hash) override;
  Task<bool> deletePeers(QStringList ids) override;
  Task<bool> addTags(QStringList tags, TagColorMap colors) override;
  Task<bool> renameTag(QString oldName, QString newName) override;
  Task<bool> setTagColor(QString tag, uint32_t color) override;
  Task<bool> deleteTag(QString tag) override;
  Task<void> syncFromRecent(PeerList recent) override;

  // The document; a wrong member kind fails and leaves the lists as read so far.
  zyk::Result<void> deserialize(const Json& document);
  Json serialize();

 private:
  void fillMissingColors();
  void mergePeerFromGroup(Peer& peer);
};

// The placeholder shown while no book is current: sends nothing, changes nothing.
class DummyAb final : public BaseAb {
 public:
  QString name() const override { return kDummyAbName; }
  Task<bool> pullAbImpl(bool) override { co_return false; }
  // Out of line: a list of trees by value needs the whole JSON header.
  Task<std::optional<QString>> addPeers(std::vector<Json> peers) override;
  Task<bool> changeTagForPeers(QStringList, QStringList) override { co_return false; }
  Task<bool> changeAlias(QString, QString) override { co_return false; }
  Task<bool> changeNote(QString, QString) override { co_return false; }
  Task<bool> changeSharedPassword(QString, QString) override { co_return false; }
  Task<bool> changePersonalHashPassword(QString, QString) override { co_return false; }
  Task<bool> deletePeers(QStringList) override { co_return false; }
  Task<bool> addTags(QStringList, TagColorMap) override { co_return false; }
  Task<bool> renameTag(QString, QString) override { co_return false; }
  Task<bool> setTagColor(QString, uint32_t) override { co_return false; }
  Task<bool> deleteTag(QString) override { co_return false; }
  Task<void> syncFromRecent(PeerList) override { co_return; }
};

class AbModel : public RecordedCalls {
 public:
  explicit AbModel(WindowContext& ctx);
  virtual ~AbModel();
  AbModel(const AbModel&) = delete;
  AbModel& operator=(const AbModel&) = delete;

  // The books by name, in insertion order.
  std::vector<std::pair<QString, std::shared_ptr<BaseAb>>> addressbooks;
  // Notified when books come or go.
  Notifier addressbooksChanged;
  Observable<QString> currentName;
  std::shared_ptr<DummyAb> dummyAb;
  Observable<QString> listPullError;
  std::optional<QString> personalAbGuid;
  Observable<bool> legacyMode{false};
  std::vector<std::pair<QString, std::function<void()>>> peerUpdateListeners;
  Observable<bool> sortTags{false};
  // "filter-ab-by-intersection" is "Y".
  Observable<bool> filterByIntersection{false};
  bool syncAllFromRecent = true;
  bool syncFromRecentLock = false;
  int64_t timerCounter = 0;
  bool cacheLoadOnceFlag = false;
  bool pulledOnce = false;
  bool listInitialized = false;
  int64_t maxPeerOneAb = 0;
  // A paged fetch fails past this page; tests lower it.
  int maxPages = kMaxAbPages;
  bool abPulling = false;

  // Adds or replaces the book under its name.
  void addBook(std::shared_ptr<BaseAb> book);
  std::shared_ptr<BaseAb> book(const QString& name) const;
  BaseAb& current();
  const BaseAb& current() const;
  std::shared_ptr<BaseAb> currentShared() const;
  const PeerList& currentAbPeers() const { return current().peers.get(); }
  bool currentAbLoading() const { return current().abLoading.get(); }
  const QString& currentAbPushError() const { return current().pushError.get(); }
  // The list error when set, else the current book's.
  QString abPullError() const;
  bool currentAbEmpty() const { return current().peers.get().empty() && current().tags.get().isEmpty(); }
  QStringList addressBookNames() const;
  QString translatedName(const QString& name) const;
  Peers& peersModel() { return *peersModel_; }

  PeerList allPeers() const;
  PeerPtr find(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  QString getPeerNote(const QString& id) const;
  bool idContainByCurrent(const QString& id) const;
  QStringList idExistIn(const QString& id) const;
  QStringList addressBooksCanWrite() const;
  uint32_t getCurrentAbTagColor(const QString& tag) const;
  std::optional<QString> getdefaultSharedPassword() const;
  // Whether the current book is full; shows the red "exceed_max_devices" toast then.
  bool isCurrentAbFull();
  void unsetSelectedTags();
  bool filterAbTagByIntersection() const;
  bool shouldSortTags() const;
  bool shouldSyncAb() const;
  void clearPullErrors();

  // Under the key "AllPeersLoader", replacing an earlier one.
  void addPeerUpdateListener(std::function<void()> fn);
  void removePeerUpdateListener();
  void callbackPeerUpdate();
  // Reloads the address-book tab's list ("load_address_book_peers").
  void refreshTab();
  // After the current book's peers changed: reloads `peersModel`, then
  // tells the update listeners.
  void currentPeersChanged();

  // Pulls and the cache.
  virtual bridge::Future<void> loadCache();
  virtual bridge::Future<void> pullAb(std::optional<ForcePullAb> force = std::nullopt, bool quiet = false);
  virtual bridge::Future<void> reset();
  bridge::Future<void> setCurrentName(const QString& name);
  void trySetCurrentToLast();
  void saveCache();
  Json serializeCache() const;
  // The text `saveCache` stores: writeJson of {"access_token": the owner
  // mark of `token`, "ab_entries": serializeCache()}, written directly.
  std::string cacheRecordText(const QString& token) const;
  // Rebuilds the books from a record; true when a book came back.
  bool deserializeCache(const Json& record);
  // One sync timer tick (every 500 ms in the main window).
  void syncTick();
  Task<void> syncFromRecentTask();

  // Editing.
  Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                              QString note);
  Task<std::optional<QString>> addPeersTo(std::vector<Json> peers, QString name);
  Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  Task<bool> changeAlias(QString id, QString alias);
  Task<bool> changeNote(QString id, QString note);
  Task<bool> changeSharedPassword(QString name, QString id, QString password);
  virtual bridge::Future<bool> changePersonalHashPassword(const QString& id, const QString& hash);
  Task<bool> changePersonalHashPasswordTask(QString id, QString hash);
  Task<bool> deletePeers(QStringList ids);
  // Drops "Untagged" from `tags` (the caller's list too).
  Task<bool> addTags(QStringList& tags);
  Task<bool> renameTag(QString oldName, QString newName);
  Task<bool> setTagColor(QString tag, uint32_t color);
  Task<bool> deleteTag(QString tag);
  Task<void> setShouldAsync(bool on);
  Task<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);

  // The signed-in user's name through the window's session object; "" when none.
  QString userName() const;
  GroupModel* groupModel() const;
  WindowContext& ctx() { return ctx_; }
  std::weak_ptr<int> life() const { return life_; }
  // Signs out through the user model with the other models.
  Task<void> signOut();
  // A red toast.
  void showError(const QString& text);

 private:
  Task<void> pullAbTask(std::optional<ForcePullAb> force);
  Task<void> pullAbInner(std::optional<ForcePullAb> force, bool quiet);
  Task<bool> getPersonalAbGuid(bool quiet);
  Task<void> getAbSettings(bool quiet);
  Task<bool> getSharedAbProfiles(std::vector<AbProfile>& list, bool quiet);
  Task<void> setListPullError(QString error, bool quiet, std::optional<int> status);
  Task<void> setCurrentNameTask(QString name);
  Task<void> loadCacheTask();
  Task<void> resetTask();
  Task<PeerList> getRecentPeers();
  Task<void> syncFromRecentWithoutLock();
  bool currentMaySync() const;
  void removeBooksNotIn(const QStringList& keep);

  WindowContext& ctx_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
