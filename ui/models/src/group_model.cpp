/*
 * Holds the device groups, users and peers the logged-in user can reach, filled from the API
 * server or from a saved cache. A pull fetches the three kinds in turn, page by page, into local
 * lists and replaces the model's lists only when users and peers have both arrived; then it
 * notifies listeners and saves the cache. The cache is read at most once, and only if no pull has
 * begun or finished and it was saved under the same access token. The model may be destroyed while
 * a coroutine waits, so coroutines watch life_ through a weak pointer and leave once it expires.
 */
#include "ui/models/group_model.hpp"

#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "bridge/platform_ffi.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kGroupLog{"ui::models"};
const QString kGroupListenerKey = QStringLiteral("AllPeersLoader");
constexpr int kGroupPageSize = 100;

// A failed call and an empty value look the same to callers: both give an empty string.
QString groupText(const bridge::Outcome<QString>& r) { return r ? r.value() : QString(); }

// Gives null while no FFI is registered or it has no user model, so callers must check.
UserModel* groupUserModel(WindowContext& ctx) {
  FFI* ffi = ctx.registry().tryFind<FFI>(QString());
  return ffi == nullptr ? nullptr : ffi->userModel.get();
}

// Rethrows the stored exception to sort it by type. Anything that is neither a RequestException
// nor a std::exception becomes a fixed text.
QString groupErrorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const RequestException& r) {
    return r.error;
  } catch (const std::exception& x) {
    return QString::fromStdString(x.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

GroupModel::GroupModel(WindowContext& ctx) : ctx_(ctx) {
  peersModel_ =
      std::make_unique<Peers>(ctx_, QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
                              [this]() -> std::optional<PeerList> { return peers.get(); });
}

GroupModel::~GroupModel() = default;

void GroupModel::addPeerUpdateListener(std::function<void()> fn) {
  // The key is fixed, so there is one listener at a time: adding another replaces the function and
  // keeps the entry.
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
  // Runs over a copy, because a listener may add or remove itself while being called.
  const auto listeners = peerUpdateListeners;
  for (const auto& [key, fn] : listeners) {
    if (fn) fn();
  }
}

void GroupModel::peersChanged() {
  // The event name is the one peersModel_ was built with in the constructor; listeners are called
  // after it is sent.
  static_cast<void>(ctx_.platformFFI().tryHandle(Json{{"name", "load_group_peers"}}));
  callbackPeerUpdate();
}

bridge::Future<void> GroupModel::pull(bool force) {
  record("pull");
  return toFuture(ctx_, pullTask(force));
}

Task<void> GroupModel::pullTask(bool force) {
  auto disabled = ctx_.bridge().isDisableGroupPanel();
  if (disabled && disabled.value()) co_return;
  UserModel* user = groupUserModel(ctx_);
  if (user == nullptr || !user->isLogin()) co_return;
  if (groupLoading.get() || !user->networkError.get().isEmpty()) co_return;
  // force skips this check alone. A disabled panel, a missing login, a running pull or a network
  // error still stops the pull.
  if (!force && groupInitialized) co_return;
  std::weak_ptr<int> life = life_;
  // Set before the first wait, so a second pull started meanwhile returns at the check above.
  groupLoading.set(true);
  groupLoadError.set(QString());
  // An old 401 must not outlive this pull: only this pull's replies count.
  statusCode = 200;
  // Carried out of the catch block so that success and failure share the same life check and
  // closing steps.
  std::exception_ptr failed;
  try {
    co_await pullInner();
    if (life.expired()) co_return;
    // fetchList reports failures through groupLoadError rather than by throwing. Most failures
    // leave the former lists in place, but an error that says "disabled" empties them.
    if (groupLoadError.get().toLower().contains(QStringLiteral("disabled"))) {
      users.set({});
      peers.set({});
      deviceGroups.set({});
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (life.expired()) co_return;
  if (failed) ZLOG_DEBUG(kGroupLog, "pull accessibles error: {}", groupErrorText(failed).toStdString());
  groupLoading.set(false);
  // Set after a failed pull too, so another try needs force or a reset.
  groupInitialized = true;
  static_cast<void>(ctx_.platformFFI().tryHandle(Json{{"name", "load_group_peers"}}));
  if (statusCode == 401) {
    // Looked up again, as the user model found before the waits may be gone by now. With a 401 the
    // cache is not written; otherwise it is saved even after a failed fetch, with whatever lists
    // the model holds.
    if (UserModel* u = groupUserModel(ctx_)) co_await u->reset(true);
  } else {
    saveCache();
  }
}

// Hands items to take one at a time, page after page, and returns true only if the whole run
// succeeds. A failure on a later page does not take back items already handed over, so callers
// collect into local lists and decide what to keep.
Task<bool> GroupModel::fetchList(ListKind kind, std::function<zyk::Result<void>(const Json&)> take) {
  std::weak_ptr<int> life = life_;
  const char* path = kind == ListKind::groups  ? "/api/device-group/accessible"
                     : kind == ListKind::users ? "/api/users"
                                               : "/api/peers";
  std::exception_ptr failed;
  try {
    const QString base = groupText(co_await ctx_.bridge().mainGetApiServer());
    if (life.expired()) co_return false;
    int64_t total = 0;
    for (int page = 1;; ++page) {
      // Ends the loop when the server claims a total that would need too many pages.
      if (page > maxPages) throw std::runtime_error("too many pages");
      QUrl url(base + QString::fromLatin1(path));
      QUrlQuery q;
      q.addQueryItem(QStringLiteral("current"), QString::number(page));
      q.addQueryItem(QStringLiteral("pageSize"), QString::number(kGroupPageSize));
      if (kind != ListKind::groups) {
        // An empty, not a null, value: "accessible=".
        q.addQueryItem(QStringLiteral("accessible"), QStringLiteral(""));
        q.addQueryItem(QStringLiteral("status"), QStringLiteral("1"));
      }
      url.setQuery(q);
      const QString target = url.toString(QUrl::FullyEncoded);
      co_await checkApiServerBase(ctx_, target);
      ZLOG_DEBUG(kGroupLog, "GET {}", redactForLog(target).toStdString());
      auto sent = co_await httpGet(ctx_, target, getHttpHeaders(ctx_));
      if (life.expired()) co_return false;
      if (!sent) throw std::runtime_error(sent.error().message.toStdString());
      const HttpResponse& r = sent.value();
      // Stored before the body is parsed, so pullTask still sees a 401 when the reply makes the
      // code below throw.
      statusCode = r.statusCode;
      auto obj = jsonDecodeRespMap(r.body, r.statusCode);
      if (!obj.ok()) throw std::runtime_error(obj.error().text);
      // Checked before the status code, so the server's own wording is preferred to a bare "HTTP
      // 500".
      if (auto error = replyErrorText(*obj)) {
        // For users, these two replies are turned into a translated hint to upgrade the server.
        if (kind == ListKind::users && (*error == QStringLiteral("Admin required!") ||
                                        error->contains(QStringLiteral("ambiguous column name: status")))) {
          throw std::runtime_error(
              translate(ctx_, QStringLiteral("upgrade_pallorin_server_pro_to_{1.1.10}_tip")).toStdString());
        }
        throw std::runtime_error(error->toStdString());
      }
      if (r.statusCode != 200) throw std::runtime_error("HTTP " + std::to_string(r.statusCode));
      // A reply without a total adds no items. On the first page it also ends the loop, since
      // total stays 0, and the fetch counts as a success.
      if (obj->contains("total")) {
        if (total == 0) {
          auto t = jsonInteger(*obj, "total");
          if (!t) throw std::runtime_error("type error: \"total\" has the wrong type");
          total = *t;
        }
        auto data = obj->find("data");
        if (data != obj->end() && data->is_array()) {
          for (const auto& item : *data) {
            auto took = take(item);
            if (!took.ok()) throw std::runtime_error(took.error().text);
          }
        }
      }
      // With 100 items a page and a total of 250, pages 1 and 2 cover 200 and page 3 reaches 300,
      // so three requests are made.
      if (static_cast<int64_t>(page) * kGroupPageSize >= total) break;
    }
    co_return true;
  } catch (...) {
    failed = std::current_exception();
  }
  // Comes before groupLoadError is touched, because that member is gone if the model is.
  if (life.expired()) co_return false;
  const QString error = groupErrorText(failed);
  const char* prefix = kind == ListKind::groups  ? "get accessible device groups: "
                       : kind == ListKind::users ? "get accessible users: "
                                                 : "get accessible peers: ";
  ZLOG_DEBUG(kGroupLog, "{}{}", prefix, error.toStdString());
  // A failure to get device groups is only logged; the pull goes on without showing an error for
  // it.
  if (kind != ListKind::groups) {
    groupLoadError.set(translate(ctx_, QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                       translate(ctx_, error));
  }
  co_return false;
}

Task<void> GroupModel::pullInner() {
  std::weak_ptr<int> life = life_;
  std::vector<DeviceGroupPayload> groups;
  MergeByName<DeviceGroupPayload> groupMerge(groups);
  // The result is ignored on purpose of the flow below: users and peers are fetched even if this
  // fails, with the groups gathered so far.
  co_await fetchList(ListKind::groups, [&groupMerge](const Json& item) -> zyk::Result<void> {
    auto g = DeviceGroupPayload::fromJson(item);
    if (!g.ok()) return g.error();
    groupMerge.add(std::move(g).value());
    return {};
  });
  if (life.expired()) co_return;
  // Code unit by code unit: upper-case ASCII before lower-case.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
  });

  std::vector<UserPayload> userList;
  MergeByName<UserPayload> userMerge(userList);
  const bool usersOk = co_await fetchList(ListKind::users, [&userMerge](const Json& item) -> zyk::Result<void> {
    auto u = UserPayload::fromJson(item);
    if (!u.ok()) return u.error();
    userMerge.add(std::move(u).value());
    return {};
  });
  if (life.expired() || !usersOk) co_return;

  PeerList peerList;
  std::unordered_map<QString, std::size_t> index;
  const bool peersOk = co_await fetchList(ListKind::peers, [&](const Json& item) -> zyk::Result<void> {
    auto p = PeerPayload::fromJson(item);
    if (!p.ok()) return p.error();
    PeerPtr peer = p->toPeer();
    // A peer id seen before replaces the earlier entry in its place: a, b, a gives the newer a,
    // then b.
    if (auto it = index.find(peer->id); it != index.end()) {
      peerList[it->second] = std::move(peer);
    } else {
      index.emplace(peer->id, peerList.size());
      peerList.push_back(std::move(peer));
    }
    return {};
  });
  if (life.expired() || !peersOk) co_return;

  // From here on nothing waits, so the lists change together without another coroutine step in
  // between.
  deviceGroups.set(std::move(groups));
  UserModel* user = groupUserModel(ctx_);
  const QString me = user == nullptr ? QString() : user->userName.get();
  auto mine = std::find_if(userList.begin(), userList.end(), [&](const auto& u) { return u.name == me; });
  // Moves the current user to the front and keeps the others in order: ann, bob, cy becomes bob,
  // ann, cy when bob is logged in.
  if (mine != userList.end()) std::rotate(userList.begin(), mine, mine + 1);
  users.set(std::move(userList));
  const QString& selected = selectedAccessibleItemName.get();
  if (!selected.isEmpty()) {
    // Runs after both new lists are set. A selection that names neither a user nor a group any
    // more is cleared.
    const bool named = std::any_of(users.get().begin(), users.get().end(),
                                   [&](const auto& u) { return u.name == selected; }) ||
                       std::any_of(deviceGroups.get().begin(), deviceGroups.get().end(),
                                   [&](const auto& g) { return g.name == selected; });
    if (!named) selectedAccessibleItemName.set(QString());
  }
  // Peers known to be online keep that mark across the replacement. Only true is carried over, so
  // a peer the new list reports online is never turned off here.
  QSet<QString> online;
  for (const auto& p : peers.get()) {
    if (p->online) online.insert(p->id);
  }
  for (auto& p : peerList) {
    if (online.contains(p->id)) p->online = true;
  }
  peers.set(std::move(peerList));
  groupLoadError.set(QString());
  callbackPeerUpdate();
}

Json GroupModel::cacheJson() const {
  const QString token = groupText(ctx_.bridge().mainGetLocalOption(QStringLiteral("access_token")));
  Json j = Json::object();
  // What is stored is the mark derived from the token by ownerMark, and loadCacheTask compares
  // against the same mark.
  j["access_token"] = ownerMark(token).toStdString();
  Json groups = Json::array();
  for (const auto& g : deviceGroups.get()) groups.push_back(g.toGroupCacheJson());
  j["device_groups"] = std::move(groups);
  Json userList = Json::array();
  for (const auto& u : users.get()) userList.push_back(u.toGroupCacheJson());
  j["users"] = std::move(userList);
  Json peerList = Json::array();
  for (const auto& p : peers.get()) peerList.push_back(p->toGroupCacheJson());
  j["peers"] = std::move(peerList);
  return j;
}

// The save is not waited for. Its failure is only logged, whether it is thrown while the JSON is
// built or comes back in the outcome.
void GroupModel::saveCache() {
  try {
    ctx_.bridge()
        .mainSaveGroup(QString::fromStdString(writeJson(cacheJson())))
        .then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kGroupLog, "group save:{}", r.error().toString().toStdString());
        });
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kGroupLog, "group save:{}", e.what());
  }
}

// Stops at the first bad item but keeps what was read before it: if the third user is bad, the
// groups and two users are set and the peers become empty. The result is true only when a peers
// array was present and no item failed.
bool GroupModel::readCache(const Json& cache) {
  // Each list is read whole before it replaces the model's.
  std::vector<DeviceGroupPayload> groups;
  std::vector<UserPayload> userList;
  PeerList peerList;
  bool peersRead = false;
  std::optional<std::string> error;
  if (auto it = cache.find("device_groups"); it != cache.end() && it->is_array()) {
    for (const auto& item : *it) {
      auto g = DeviceGroupPayload::fromJson(item);
      if (!g.ok()) {
        error = g.error().text;
        break;
      }
      groups.push_back(std::move(g).value());
    }
  }
  if (!error) {
    if (auto it = cache.find("users"); it != cache.end() && it->is_array()) {
      for (const auto& item : *it) {
        auto u = UserPayload::fromJson(item);
        if (!u.ok()) {
          error = u.error().text;
          break;
        }
        userList.push_back(std::move(u).value());
      }
    }
  }
  if (!error) {
    if (auto it = cache.find("peers"); it != cache.end() && it->is_array()) {
      peersRead = true;
      for (const auto& item : *it) {
        auto p = Peer::fromGroupCacheJson(item);
        if (!p.ok()) {
          error = p.error().text;
          break;
        }
        peerList.push_back(std::move(p).value());
      }
    }
  }
  deviceGroups.set(std::move(groups));
  users.set(std::move(userList));
  peers.set(std::move(peerList));
  if (error) {
    ZLOG_DEBUG(kGroupLog, "load group cache: {}", *error);
    return false;
  }
  if (peersRead) callbackPeerUpdate();
  return peersRead;
}

bridge::Future<void> GroupModel::loadCache() {
  record("loadCache");
  return toFuture(ctx_, loadCacheTask());
}

Task<void> GroupModel::loadCacheTask() {
  if (cacheLoadOnceFlag || groupLoading.get() || groupInitialized) co_return;
  std::weak_ptr<int> life = life_;
  // Set before the wait, so a second call cannot start another read. A missing token or an
  // unusable cache uses up the attempt too, and reset does not clear the flag.
  cacheLoadOnceFlag = true;
  const QString token = groupText(ctx_.bridge().mainGetLocalOption(QStringLiteral("access_token")));
  if (token.isEmpty()) co_return;
  const QString text = groupText(co_await ctx_.bridge().mainLoadGroup());
  // A pull that is running by now will bring fresher lists, so the cache gives way.
  if (life.expired() || groupLoading.get()) co_return;
  auto cache = readJson(text.toStdString(), kMaxAbReplyBytes);
  if (!cache.ok() || !cache->is_object()) co_return;
  // A cache saved under another login is ignored.
  if (jsonText(*cache, "access_token") != ownerMark(token).toStdString()) co_return;
  // The tab's list reloads only on its event: show what came back now.
  if (readCache(*cache)) static_cast<void>(ctx_.platformFFI().tryHandle(Json{{"name", "load_group_peers"}}));
}

bridge::Future<void> GroupModel::reset() {
  record("reset");
  return toFuture(ctx_, resetTask());
}

Task<void> GroupModel::resetTask() {
  // Lets the next pull run without force.
  groupInitialized = false;
  groupLoadError.set(QString());
  deviceGroups.set({});
  users.set({});
  peers.set({});
  selectedAccessibleItemName.set(QString());
  // Comes last: the lists are already empty while the stored cache is being cleared, and no member
  // is used after the wait, so life_ need not be checked.
  co_await ctx_.bridge().mainClearGroup();
}

}  // namespace ui
