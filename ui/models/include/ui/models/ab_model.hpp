#pragma once
// The address books of the signed-in user as the peer lists and the
// connect-field suggestions read them: the books, the current one, its
// peers list model and the local lookups. The account-server operations
// are recorded calls here; the address-book sync gives them their bodies.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/stubs/models.hpp"

namespace ui {

class WindowContext;

// How much of the books a pull reads again.
enum class ForcePullAb { listAndCurrent, current };

// The user's rights on a shared book.
enum class ShareRule { read = 1, readWrite = 2, fullControl = 3 };

struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  std::shared_ptr<const Json> info;  // none, or a map; "password": the default shared password
  int rule = static_cast<int>(ShareRule::read);
};

inline const QString kPersonalAddressBookName = QStringLiteral("My address book");
inline const QString kLegacyAddressBookName = QStringLiteral("Legacy address book");
inline const QString kUntaggedTag = QStringLiteral("Untagged");

class BaseAb {
 public:
  virtual ~BaseAb() = default;
  virtual QString name() const = 0;
  bool isPersonal() const { return name() == kPersonalAddressBookName || name() == kLegacyAddressBookName; }

  Observable<PeerList> peers;
  Observable<QStringList> tags;
  std::map<QString, uint32_t> tagColors;  // ARGB
  Observable<QStringList> selectedTags;
  Observable<QString> pullError;
  Observable<QString> pushError;
  Observable<bool> abLoading{false};
  bool pulling = false;
  bool initialized = false;
};

class Ab final : public BaseAb {
 public:
  Ab(AbProfile p, bool isPersonalBook) : profile(std::move(p)), personal(isPersonalBook) {}
  QString name() const override { return personal ? kPersonalAddressBookName : profile.name; }
  AbProfile profile;
  const bool personal;
};

class LegacyAb final : public BaseAb {
 public:
  QString name() const override { return kLegacyAddressBookName; }
};

class DummyAb final : public BaseAb {
 public:
  QString name() const override { return QStringLiteral("dummpy"); }
};

class AbModel : public RecordedCalls {
 public:
  explicit AbModel(WindowContext& ctx);
  virtual ~AbModel();
  AbModel(const AbModel&) = delete;
  AbModel& operator=(const AbModel&) = delete;

  // The books by name, in insertion order.
  std::vector<std::pair<QString, std::shared_ptr<BaseAb>>> addressbooks;
  Observable<QString> currentName;
  DummyAb dummyAb;
  // "filter-ab-by-intersection" is "Y".
  Observable<bool> filterByIntersection{false};
  std::vector<std::pair<QString, std::function<void()>>> peerUpdateListeners;

  // Adds or replaces the book under its name.
  void addBook(std::shared_ptr<BaseAb> book);
  BaseAb& current();
  const BaseAb& current() const;
  const PeerList& currentAbPeers() const { return current().peers.get(); }
  Peers& peersModel() { return *peersModel_; }

  PeerList allPeers() const;
  PeerPtr find(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  QStringList idExistIn(const QString& id) const;
  QStringList addressBooksCanWrite() const;
  uint32_t getCurrentAbTagColor(const QString& tag) const;
  std::optional<QString> getdefaultSharedPassword() const;

  // Under the key "AllPeersLoader", replacing an earlier one.
  void addPeerUpdateListener(std::function<void()> fn);
  void removePeerUpdateListener();
  void callbackPeerUpdate();
  // After the current book's peers changed: reloads `peersModel` through
  // the window's event handlers, then tells the update listeners.
  void currentPeersChanged();

  // Account-server operations: recorded until the sync lands.
  virtual bridge::Future<void> loadCache();
  virtual bridge::Future<bool> changePersonalHashPassword(const QString& id, const QString& hash);
  // "pullAb(listAndCurrent)", "pullAb(current)" or "pullAb"; "reset".
  virtual bridge::Future<void> pullAb(std::optional<ForcePullAb> force = std::nullopt, bool quiet = false);
  virtual bridge::Future<void> reset();

 private:
  WindowContext& ctx_;
  std::unique_ptr<Peers> peersModel_;
};

}  // namespace ui
