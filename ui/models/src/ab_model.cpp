/*
 * Holds the signed-in user's address books and keeps them in step with the account server, the
 * local cache and the list of recent sessions. AbModel owns the named books and the name of the
 * current one; a pull first finds out whether the server has a personal book, then uses either one
 * LegacyAb, whose whole document is sent on each push, or several Ab books, changed by one request
 * per item. An edit goes to a book and, unless that is the legacy one, is followed by a quiet
 * re-read. The work runs in coroutines, so a book holds itself by shared pointer and the model
 * tests its life token after a wait before touching its own members. A timer in the main window
 * carries new recent sessions into the current book. The cache is tied to the login token by a
 * hash and read back only when no pull is running.
 */
#include "ui/models/ab_model.hpp"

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
#include "ui/models/ffi.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAbLog{"ui::models"};
const QString kAbListenerKey = QStringLiteral("AllPeersLoader");
// Items asked for per page. The paging loops also use it to work out whether a further page
// exists, so the value sent as "pageSize" and the one used in that sum must stay the same.
constexpr int kAbPageSize = 100;
// The tick runs every 500 ms, but syncTick acts on one tick in six, which makes one sync attempt
// per 3000 ms.
constexpr int64_t kAbTickMs = 500;
constexpr int64_t kReaddedCheckMs = 2000;

// For texts already built as QString. They are logged as they stand, without the redaction abSend
// applies, so don't pass reply bodies or tokens here.
void abLog(const QString& text) { ZLOG_DEBUG(kAbLog, "{}", text.toStdString()); }

// Turns a failed bridge call into an empty text, so callers handle "failed" and "nothing stored"
// in the same way.
QString abText(const bridge::Outcome<QString>& r) { return r ? r.value() : QString(); }

const char* abMethodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::delete_:
      return "DELETE";
  }
  return "";
}

// The failure text of an exception the requests throw.
QString abErrorText(std::exception_ptr e) {
  // Handlers are tried in order: RequestException derives from std::runtime_error, so it must come
  // before std::exception for its plain message, without the status, to be used. The pointer must
  // not be null, as rethrowing a null one is undefined; callers pass it only after a catch has
  // filled it.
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

// The request's address: base + path (+ the guid as one segment), its
// query replaced by `query`. Every character of the guid that could end or
// climb the segment is escaped, dots included.
QString abUrl(const QString& base, const QString& path, const std::optional<QString>& segment = std::nullopt,
              const std::vector<std::pair<QString, QString>>& query = {}) {
  // With the path "/api/ab/tags/" and the guid "a/b" the text ends in "/api/ab/tags/a%2Fb": the
  // slash stays inside the segment instead of opening a new one. The path must therefore end in a
  // slash when a guid follows.
  QString text = base + path;
  if (segment)
    text += QString::fromLatin1(QUrl::toPercentEncoding(*segment, QByteArray(), QByteArrayLiteral(".")));
  QUrl url(text);
  if (!query.empty()) {
    // Values are escaped before they enter the query, since QUrlQuery would leave characters such
    // as "+" as they are. "a&b" goes out as "a%26b" and stays one value. Keys are taken as given,
    // so they must be plain names.
    QUrlQuery q;
    for (const auto& [k, v] : query) q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    url.setQuery(q);
  }
  return url.toString(QUrl::FullyEncoded);
}

Task<QString> abApiBase(WindowContext& ctx) { co_return abText(co_await ctx.bridge().mainGetApiServer()); }

bridge::Future<HttpResponse> abStart(WindowContext& ctx, HttpMethod method, const QString& url,
                                     std::optional<QString> body, HttpHeaders headers) {
  // A GET drops the body. The delete case leaves the switch for the final return, so the function
  // returns a request on each path, even for a value outside the enum.
  switch (method) {
    case HttpMethod::get:
      return httpGet(ctx, url, std::move(headers));
    case HttpMethod::post:
      return httpPost(ctx, url, std::move(body), std::move(headers));
    case HttpMethod::put:
      return httpPut(ctx, url, std::move(body), std::move(headers));
    case HttpMethod::delete_:
      break;
  }
  return httpDelete(ctx, url, std::move(body), std::move(headers));
}

// Sends one account request: the plain-http rule first, then the request.
// A transport failure throws.
Task<HttpResponse> abSend(WindowContext& ctx, HttpMethod method, QString url, std::optional<QString> body,
                          HttpHeaders headers) {
  // Must stay ahead of the request: when the check throws, nothing has been sent yet. The log line
  // below shows the address and the body only after redaction, with the body also cut to
  // kShownAnswerChars.
  co_await checkApiServerBase(ctx, url);
  ZLOG_DEBUG(kAbLog, "{} {}{}", abMethodName(method), redactForLog(url).toStdString(),
             body ? " " + redactForLog(*body).left(kShownAnswerChars).toStdString() : std::string());
  auto r = co_await abStart(ctx, method, url, std::move(body), std::move(headers));
  // Only a request that got no reply throws here. A reply with status 401 or 500 is returned as
  // usual, and the caller judges it.
  if (!r) throw std::runtime_error(r.error().message.toStdString());
  co_return std::move(r).value();
}

HttpHeaders abJsonHeaders(WindowContext& ctx) {
  HttpHeaders h = getHttpHeaders(ctx);
  h[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
  return h;
}

// For the POST requests that carry their arguments in the address and have no body: the length is
// stated as zero outright.
HttpHeaders abEmptyBodyHeaders(WindowContext& ctx) {
  HttpHeaders h = abJsonHeaders(ctx);
  h[QStringLiteral("Content-Length")] = QStringLiteral("0");
  return h;
}

// A page or list reply judged as the list requests do: the object, or a throw.
Json abReadObject(const HttpResponse& r) {
  // The order decides which text the user sees. A 500 reply with {"error": "x"} fails with "x",
  // and "HTTP 500" is used only when the object names no error. A 200 reply with an error member
  // fails too.
  auto obj = jsonDecodeRespMap(r.body, r.statusCode);
  if (!obj.ok()) throw std::runtime_error(obj.error().text);
  if (auto e = replyErrorText(*obj)) throw std::runtime_error(e->toStdString());
  if (r.statusCode != 200) throw std::runtime_error("HTTP " + std::to_string(r.statusCode));
  return std::move(obj).value();
}

// Names the member but not its value, so the text can be logged and shown.
std::string abTypeError(const char* member) {
  return std::string("type error: \"") + member + "\" has the wrong type";
}

// Lets a list of texts hold other kinds without failing: the number 5 becomes "5" and true becomes
// "true". Used for tags and IDs that come from outside.
QString abItemText(const Json& v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(writeJson(v));
}

Json abTextList(const QStringList& list) {
  Json j = Json::array();
  for (const auto& s : list) j.push_back(s.toStdString());
  return j;
}

// The two names the model gives to its own books. They are looked up by name throughout, so a
// shared book under one of them would be mistaken for the user's own; getSharedAbProfiles skips
// such entries.
bool abIsReservedName(const QString& name) {
  return name == kPersonalAddressBookName || name == kLegacyAddressBookName;
}

// Null when the registry has no FFI object. Callers treat that as nobody being signed in.
UserModel* abUserModel(WindowContext& ctx) {
  FFI* ffi = ctx.registry().tryFind<FFI>(QString());
  return ffi == nullptr ? nullptr : ffi->userModel.get();
}

void abRedToast(WindowContext& ctx, const QString& text) {
  ToastOptions red;
  red.error = true;
  ctx.toasts().showNotice(text, red);
}

}  // namespace

// Text for the log line of a pull only; an unforced pull reads "null".
QString forcePullAbText(std::optional<ForcePullAb> force) {
  if (!force) return QStringLiteral("null");
  return *force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent")
                                               : QStringLiteral("ForcePullAb.current");
}

// --- TagColorMap ---

std::optional<uint32_t> TagColorMap::get(const QString& tag) const {
  // A linear search that keeps the entries in the order they were added. Gives none for an unknown
  // tag, which callers use to decide whether to derive a colour.
  for (const auto& [k, v] : entries) {
    if (k == tag) return v;
  }
  return std::nullopt;
}

// Replaces the colour in place when the tag exists, so a tag has one entry and keeps its position;
// otherwise appends.
void TagColorMap::set(const QString& tag, uint32_t color) {
  for (auto& [k, v] : entries) {
    if (k == tag) {
      v = color;
      return;
    }
  }
  entries.emplace_back(tag, color);
}

// Tells whether the tag was there, so a caller can leave the observable colours alone when nothing
// changed.
bool TagColorMap::remove(const QString& tag) {
  return std::erase_if(entries, [&](const auto& e) { return e.first == tag; }) != 0;
}

std::vector<uint32_t> TagColorMap::values() const {
  std::vector<uint32_t> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.second);
  return out;
}

Json TagColorMap::toJson() const {
  Json j = Json::object();
  for (const auto& [k, v] : entries) j[k.toStdString()] = v;
  return j;
}

// Reads tag names to integers. One value that is not an integer fails the whole map, so the caller
// gets no partly read colours.
zyk::Result<TagColorMap> TagColorMap::fromJson(const Json& object) {
  if (!object.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "tag colours: not a JSON object");
  TagColorMap out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it->is_number_integer()) {
      return zyk::make_error(zyk::ErrorKind::InvalidData, "tag colours: a colour is not an integer");
    }
    // Both signed and unsigned forms are accepted and reduced to their low 32 bits. A colour
    // written as the signed number -16777216 becomes 0xFF000000, and -1 becomes 0xFFFFFFFF.
    // Reading through the matching type first avoids asking the JSON value for a number it can't
    // hold.
    const uint64_t raw =
        it->is_number_unsigned() ? it->get<uint64_t>() : static_cast<uint64_t>(it->get<int64_t>());
    out.set(QString::fromStdString(it.key()), static_cast<uint32_t>(raw & 0xFFFFFFFFu));
  }
  return out;
}

// --- BaseAb ---

BaseAb::~BaseAb() = default;

// Must run before the book is used, since its requests go through ctx_. A running request keeps
// its book alive by shared pointer, so a book can outlive the model; the life token is held weakly
// here, and methods test model() for null before using it.
void BaseAb::attach(AbModel& model, WindowContext& ctx, std::weak_ptr<int> modelLife) {
  model_ = &model;
  ctx_ = &ctx;
  modelLife_ = std::move(modelLife);
}

// Returns the record the book itself holds, not a copy: changing it through the pointer changes
// the book without notifying observers. With a repeated ID the first one is found. Null when there
// is none.
PeerPtr BaseAb::findPeer(const QString& id) const {
  for (const auto& p : peers.get()) {
    if (p->id == id) return p;
  }
  return nullptr;
}

// Strips from a peer map the tags this book doesn't know, so that adding a peer from another book
// brings no foreign tags along. A "tags" member that is not a list is dropped altogether, and
// items that are not texts are left out.
void BaseAb::removeNonExistentTags(Json& peerMap) const {
  try {
    if (!peerMap.is_object()) return;
    auto it = peerMap.find("tags");
    if (it == peerMap.end()) return;
    // The value is moved out before the erase, because the erase invalidates the iterator. The
    // filtered list is then stored under the same key; a map without tags returned earlier and
    // gains no member.
    Json taken = std::move(*it);
    peerMap.erase("tags");
    if (!taken.is_array()) return;
    Json kept = Json::array();
    for (const auto& t : taken) {
      if (t.is_string() && tagContainBy(QString::fromStdString(t.get<std::string>()))) kept.push_back(t);
    }
    peerMap["tags"] = std::move(kept);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAbLog, "removeNonExistentTags: {}", e.what());
  }
}

// The frame shared by both kinds of book: it sets the state flags round pullAbImpl, which does the
// reading. A second call while one is running returns at once, without waiting for the first to
// finish.
Task<void> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  // The model may drop this book while the request is out, through removeBooksNotIn or a reset.
  // The local pointer keeps the object alive until the coroutine ends.
  auto self = shared_from_this();
  pulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set(QString());
  }
  // False for the time of the pull and afterwards too if it fails. The sync tick and the cache
  // save test this flag, so neither works with half-read lists.
  initialized = false;
  abLog(QStringLiteral("pull ab \"%1\"").arg(name()));
  // The exception is carried out of the catch block because C++ forbids co_await inside a handler.
  // The same pattern is used by the other coroutines here, several of which must wait for a
  // sign-out after a failure.
  std::exception_ptr failed;
  bool ok = false;
  try {
    ok = co_await pullAbImpl(quiet);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    abLog(QStringLiteral("Error occurred while pulling address book: ") + abErrorText(failed));
  } else {
    initialized = ok;
  }
  abLoading.set(false);
  pulling = false;
}

// --- Ab ---

bool Ab::canWrite() const {
  return personal || profile.rule == static_cast<int64_t>(ShareRule::readWrite) ||
         profile.rule == static_cast<int64_t>(ShareRule::fullControl);
}

// Adds a peer or replaces the one with the same ID in place. The index maps an ID to its position,
// so it must be used with this one list and nothing may be removed or reordered between calls. IDs
// a, b, a leave two entries: the second a at position 0 and b at position 1.
void mergeAbPeer(PeerList& list, std::unordered_map<QString, std::size_t>& index, PeerPtr peer) {
  if (auto it = index.find(peer->id); it != index.end()) {
    list[it->second] = std::move(peer);
  } else {
    index.emplace(peer->id, list.size());
    list.push_back(std::move(peer));
  }
}

// Pairs each book peer that has a recent record with that record, in book order. The pairs hold
// shared pointers, so they stay usable while the caller waits for requests, even if a pull
// replaces the book's list in the meantime.
std::vector<std::pair<PeerPtr, PeerPtr>> matchRecentRecords(const PeerList& book, const PeerList& recent) {
  // The first record of each ID.
  std::unordered_map<QString, PeerPtr> first;
  first.reserve(recent.size());
  // emplace does nothing when the key exists, which is what keeps the first of several records
  // with the same ID.
  for (const auto& r : recent) first.emplace(r->id, r);
  std::vector<std::pair<PeerPtr, PeerPtr>> out;
  for (const auto& peer : book) {
    if (auto it = first.find(peer->id); it != first.end()) out.emplace_back(peer, it->second);
  }
  return out;
}

// Common end of a failed peer or tag read. A quiet pull stores no message. The status is 0 when no
// reply arrived, so a lost connection can't be taken for a rejected login.
Task<void> Ab::fetchFailed(const QString& error, bool quiet, int lastStatus) {
  auto self = shared_from_this();
  if (!quiet) {
    pullError.set(translate(*ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") +
                  translate(*ctx_, error));
  }
  // Signing out needs both a 401 and a stored error text. A quiet pull stores none itself, so on
  // its own it does not sign the user out.
  if (!pullError.get().isEmpty() && lastStatus == 401) {
    if (AbModel* m = model()) co_await m->signOut();
  }
}

// Reads the peers page by page into the caller's list. On failure the list keeps what the earlier
// pages brought, and the result is false. Peers repeated across pages, as can happen when the book
// changes between two requests, are merged by ID.
Task<bool> Ab::fetchPeers(PeerList& list, bool quiet) {
  auto self = shared_from_this();
  int lastStatus = 0;
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(*ctx_);
    int64_t total = 0;
    std::unordered_map<QString, std::size_t> index;
    for (int page = 1;; ++page) {
      // Fetched anew for each page, since the model may have gone during the previous wait;
      // kMaxAbPages then takes the place of its limit. The limit ends the loop if a server reports
      // an absurd total.
      const AbModel* m = model();
      if (page > (m != nullptr ? m->maxPages : kMaxAbPages)) throw std::runtime_error("too many pages");
      const QString url = abUrl(base, QStringLiteral("/api/ab/peers"), std::nullopt,
                                {{QStringLiteral("current"), QString::number(page)},
                                 {QStringLiteral("pageSize"), QString::number(kAbPageSize)},
                                 {QStringLiteral("ab"), profile.guid}});
      const HttpResponse r =
          co_await abSend(*ctx_, HttpMethod::post, url, std::nullopt, abEmptyBodyHeaders(*ctx_));
      lastStatus = r.statusCode;
      const Json obj = abReadObject(r);
      // A page without "total" contributes no peers. The total is taken from the first page that
      // gives one other than zero and is not read again after that.
      if (obj.contains("total")) {
        if (total == 0) {
          auto t = jsonInteger(obj, "total");
          if (!t) throw std::runtime_error(abTypeError("total"));
          total = *t;
        }
        auto data = obj.find("data");
        if (data != obj.end() && data->is_array()) {
          for (const auto& item : *data) {
            if (!item.is_object()) throw std::runtime_error("type error: a peer is not an object");
            auto peer = Peer::fromJson(item);
            if (!peer.ok()) throw std::runtime_error(peer.error().text);
            mergeAbPeer(list, index, std::move(peer).value());
          }
        }
      }
      // Compares the items asked for so far with the total. A total of 250 ends after page 3: 100
      // and 200 are below it, 300 is not. With a total of 0 or none, the first page is the last.
      // The sum is made in 64 bits so that a large page number can't overflow.
      if (static_cast<int64_t>(page) * kAbPageSize >= total) break;
    }
    co_return true;
  } catch (...) {
    failed = std::current_exception();
  }
  co_await fetchFailed(abErrorText(failed), quiet, lastStatus);
  co_return false;
}

// Reads the tags in one request; the reply is a plain list, without pages. A tag name that comes
// twice keeps its first position and takes the later item, colour included.
Task<bool> Ab::fetchTags(std::vector<AbTag>& list, bool quiet) {
  auto self = shared_from_this();
  int lastStatus = 0;
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(*ctx_);
    const QString url = abUrl(base, QStringLiteral("/api/ab/tags/"), profile.guid);
    const HttpResponse r =
        co_await abSend(*ctx_, HttpMethod::post, url, std::nullopt, abEmptyBodyHeaders(*ctx_));
    lastStatus = r.statusCode;
    auto items = jsonDecodeRespList(r.body, r.statusCode);
    if (!items.ok()) throw std::runtime_error(items.error().text);
    // A list with another status is still a failure. The decode error is tested first because its
    // text already carries the status.
    if (r.statusCode != 200) throw std::runtime_error("HTTP " + std::to_string(r.statusCode));
    MergeByName<AbTag> merge(list);
    for (const auto& item : *items) {
      if (!item.is_object()) throw std::runtime_error("type error: a tag is not an object");
      auto tag = AbTag::fromJson(item);
      if (!tag.ok()) throw std::runtime_error(tag.error().text);
      merge.add(std::move(tag).value());
    }
    co_return true;
  } catch (...) {
    failed = std::current_exception();
  }
  co_await fetchFailed(abErrorText(failed), quiet, lastStatus);
  co_return false;
}

// Both parts are read even if the first fails, and what was read is stored either way. The result
// is true only if both succeeded, which decides whether pullAb marks the book as initialized.
Task<bool> Ab::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  PeerList list;
  const bool peersOk = co_await fetchPeers(list, quiet);
  peers.set(std::move(list));
  std::vector<AbTag> tagList;
  const bool tagsOk = co_await fetchTags(tagList, quiet);
  QStringList names;
  TagColorMap colors;
  for (const auto& t : tagList) {
    names.push_back(t.name);
    // A tag without a colour keeps none; the panel derives one.
    if (t.color) colors.set(t.name, *t.color);
  }
  tags.set(names);
  tagColors.set(std::move(colors));
  co_return peersOk&& tagsOk;
}

// Sends one change of this book, with the guid added to the path as its last segment. Gives an
// empty text on success and otherwise the text to show. Failures to reach the server come out as
// exceptions, which the callers turn into a text or a log line.
Task<QString> Ab::sendChange(HttpMethod method, QString path, Json body) {
  auto self = shared_from_this();
  const QString base = co_await abApiBase(*ctx_);
  const QString url = abUrl(base, path, profile.guid);
  const HttpResponse r =
      co_await abSend(*ctx_, method, url, QString::fromStdString(writeJson(body)), abJsonHeaders(*ctx_));
  co_return jsonDecodeActionResp(r.body, r.statusCode);
}

// Turns an error text into a yes or no and shows the toast, for changes that report only whether
// they worked.
bool Ab::flagResult(const QString& error) {
  if (error.isEmpty()) return true;
  abRedToast(*ctx_, error);
  return false;
}

// Adds the peers with one request each and stops at the first error, returning its text; peers
// sent before that stay added on the server. None means success. Items that are not objects and
// IDs already in the book are passed over without an error.
Task<std::optional<QString>> Ab::addPeers(std::vector<Json> list) {
  auto self = shared_from_this();
  std::exception_ptr failed;
  try {
    for (auto& p : list) {
      if (!p.is_object()) continue;
      const QString id = QString::fromStdString(jsonText(p, "id").value_or(std::string()));
      if (findPeer(id)) continue;
      const AbModel* m = model();
      // A limit of 0 means that none is known, so the check is left out.
      if (m != nullptr && m->maxPeerOneAb > 0 &&
          static_cast<int64_t>(peers.get().size()) >= m->maxPeerOneAb) {
        co_return translate(*ctx_, QStringLiteral("exceed_max_devices"));
      }
      // The two kinds of book carry different secrets: a personal book takes the hash and a shared
      // one the password. The one that doesn't belong to this kind is removed before sending.
      p.erase(personal ? "password" : "hash");
      const QString error = co_await sendChange(HttpMethod::post, QStringLiteral("/api/ab/peer/add/"), p);
      if (!error.isEmpty()) co_return error;
    }
    co_return std::nullopt;
  } catch (...) {
    failed = std::current_exception();
  }
  co_return abErrorText(failed);
}

// One prepared request: what to do, the path before the guid, and the body. The change methods
// build these without waiting and hand them to sendFlagChanges.
struct Ab::AbChange {
  HttpMethod method;
  QString path;
  Json body;
};

// Sends the requests in order and stops at the first that fails, without undoing the earlier ones.
// An error the server reports is shown as a toast, while an exception is only logged. The prefix
// is kept as a bare pointer across waits, so it must be a string literal or live as long.
Task<bool> Ab::sendFlagChanges(const char* prefix, std::vector<AbChange> requests) {
  auto self = shared_from_this();
  std::exception_ptr failed;
  try {
    for (auto& r : requests) {
      const QString error = co_await sendChange(r.method, r.path, std::move(r.body));
      if (!flagResult(error)) co_return false;
    }
    co_return true;
  } catch (...) {
    failed = std::current_exception();
  }
  abLog(QString::fromLatin1(prefix) + abErrorText(failed));
  co_return false;
}

namespace {

// A finished answer in the form of a task, for methods that are not coroutines themselves and
// return before sending anything.
Task<bool> abAnswer(bool value) { co_return value; }

Json abObject(std::initializer_list<std::pair<const char*, Json>> members) {
  Json j = Json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

}  // namespace

// Sets the same full tag list on each of the peers, replacing their former tags rather than adding
// to them. An empty ID list sends nothing and counts as success.
Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagList) {
  std::vector<AbChange> requests;
  for (const auto& id : ids) {
    requests.push_back({HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                        abObject({{"id", id.toStdString()}, {"tags", abTextList(tagList)}})});
  }
  return sendFlagChanges("changeTagForPeers err: ", std::move(requests));
}

Task<bool> Ab::changeAlias(QString id, QString alias) {
  return sendFlagChanges("changeAlias err: ",
                         {{HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                           abObject({{"id", id.toStdString()}, {"alias", alias.toStdString()}})}});
}

Task<bool> Ab::changeNote(QString id, QString note) {
  return sendFlagChanges("changeNote err: ",
                         {{HttpMethod::put, QStringLiteral("/api/ab/peer/update/"),
                           abObject({{"id", id.toStdString()}, {"note", note.toStdString()}})}});
}

// The caller puts "id" and either "password" or "hash" into the fields; both kinds share the
// update request and its log prefix.
Task<bool> Ab::setPassword(Json fields) {
  return sendFlagChanges("changeSharedPassword err: ",
                         {{HttpMethod::put, QStringLiteral("/api/ab/peer/update/"), std::move(fields)}});
}

// Refused for the personal book, which stores hashes and no shared passwords.
Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal) return abAnswer(false);
  return setPassword(abObject({{"id", id.toStdString()}, {"password", password.toStdString()}}));
}

// Refused for a shared book. A peer that isn't in the book counts as success, because there is
// nothing to update.
Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal) return abAnswer(false);
  if (!findPeer(id)) return abAnswer(true);
  return setPassword(abObject({{"id", id.toStdString()}, {"hash", hash.toStdString()}}));
}

// All IDs go in one request, as a plain JSON list instead of an object.
Task<bool> Ab::deletePeers(QStringList ids) {
  return sendFlagChanges("deletePeers err: ",
                         {{HttpMethod::delete_, QStringLiteral("/api/ab/peer/"), abTextList(ids)}});
}

Task<bool> Ab::addTags(QStringList tagList, TagColorMap colors) {
  // Derived colours avoid those the book had before this call.
  const std::vector<uint32_t> existing = tagColors.get().values();
  std::vector<AbChange> requests;
  for (const auto& tag : tagList) {
    // A colour given by the caller wins; otherwise one is derived from the tag's name and the
    // colours in use.
    const uint32_t color = colors.get(tag).value_or(str2color2(tag, existing).rgba());
    requests.push_back({HttpMethod::post, QStringLiteral("/api/ab/tag/add/"),
                        abObject({{"name", tag.toStdString()}, {"color", color}})});
  }
  return sendFlagChanges("addTags err: ", std::move(requests));
}

// Looks for the new name in the local list before anything is sent, since a rename onto an
// existing tag would join two tags. Renaming a tag to its own name is refused by the same test.
Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.get().contains(newName)) {
    abRedToast(*ctx_, QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    return abAnswer(false);
  }
  return sendFlagChanges("renameTag err: ",
                         {{HttpMethod::put, QStringLiteral("/api/ab/tag/rename/"),
                           abObject({{"old", oldName.toStdString()}, {"new", newName.toStdString()}})}});
}

Task<bool> Ab::setTagColor(QString tag, uint32_t color) {
  return sendFlagChanges("setTagColor err: ", {{HttpMethod::put, QStringLiteral("/api/ab/tag/update/"),
                                                abObject({{"name", tag.toStdString()}, {"color", color}})}});
}

Task<bool> Ab::deleteTag(QString tag) {
  return sendFlagChanges("deleteTag err: ",
                         {{HttpMethod::delete_, QStringLiteral("/api/ab/tag/"), abTextList({tag})}});
}

// Works out what a recent session adds to a book's peer, writes it into the peer and returns just
// the changed members for the update request. If the peer has hostname "a" and the record "b",
// with the rest equal, the result holds "hostname": "b" and the ID. Empty values in the record
// don't clear anything. An empty object means that no request is needed.
Json recentRecordChange(Peer& peer, const Peer& record, bool personal, bool& hashChanged) {
  Json change = Json::object();
  // The three descriptive fields are left alone for a peer marked as sameServer; an unset mark
  // does not count as one. The hash below is compared regardless of it.
  if (peer.sameServer != true) {
    const std::pair<const char*, QString Peer::*> fields[] = {
        {"username", &Peer::username}, {"hostname", &Peer::hostname}, {"platform", &Peer::platform}};
    for (const auto& [key, field] : fields) {
      const QString& value = record.*field;
      if (!value.isEmpty() && value != peer.*field) {
        peer.*field = value;
        change[key] = value.toStdString();
      }
    }
  }
  // Only the personal book keeps password hashes.
  if (personal && !record.hash.isEmpty() && record.hash != peer.hash) {
    peer.hash = record.hash;
    change["hash"] = record.hash.toStdString();
    hashChanged = true;
  }
  // Added last and only to a change that has content, so that the caller can test for an empty
  // object.
  if (!change.empty()) change["id"] = peer.id.toStdString();
  return change;
}

// True only if a request was sent and accepted; both "nothing to do" and "refused" give false.
// hashChanged is set by the comparison, before the request is sent.
Task<bool> Ab::trySyncOnePeer(PeerPtr peer, PeerPtr record, bool& hashChanged) {
  auto self = shared_from_this();
  const Json change = recentRecordChange(*peer, *record, personal, hashChanged);
  if (change.empty()) co_return false;
  const QString error = co_await sendChange(HttpMethod::put, QStringLiteral("/api/ab/peer/update/"), change);
  if (error.isEmpty()) co_return true;
  abLog(QStringLiteral("syncOnePeer errMsg: ") + error);
  co_return false;
}

// Updates existing peers only: a recent session whose ID is not in this book is not added. The
// legacy book does add them, see mergeLegacyRecent.
Task<void> Ab::syncFromRecent(PeerList recent) {
  auto self = shared_from_this();
  std::exception_ptr failed;
  try {
    bool anySucceeded = false;
    bool hashChanged = false;
    const auto pairs = matchRecentRecords(peers.get(), recent);
    for (const auto& [peer, record] : pairs) {
      if (co_await trySyncOnePeer(peer, record, hashChanged)) anySucceeded = true;
    }
    AbModel* m = model();
    if (m == nullptr) co_return;
    // Observers are told once after the loop, and only when this book is still the current one,
    // because the user may have switched during the requests. The cache is saved for a changed
    // hash, as the personal book is stored there whether it is current or not.
    if (anySucceeded && m->currentName.get() == profile.name) peers.touch();
    if (hashChanged) m->saveCache();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) abLog(QStringLiteral("syncFromRecent err: ") + abErrorText(failed));
}

// --- LegacyAb ---

void LegacyAb::fillMissingColors() {
  TagColorMap colors = tagColors.get();
  bool changed = false;
  for (const auto& tag : tags.get()) {
    if (colors.contains(tag)) continue;
    colors.set(tag, str2color2(tag, colors.values()).rgba());
    changed = true;
  }
  if (changed) tagColors.set(std::move(colors));
}

// Replaces the book's lists with the server's document. On an error the peers read before the bad
// item are still stored, and the error is returned after that. Members that are missing or of
// another kind than expected count as empty.
zyk::Result<void> LegacyAb::deserialize(const Json& document) {
  if (!document.is_object())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "the document is not an object");
  // The document replaces the peer objects, so the online marks are noted by ID first and put back
  // on the new ones. Without this the online marks already known would be lost with each pull.
  QSet<QString> online;
  for (const auto& p : peers.get()) {
    if (p->online) online.insert(p->id);
  }
  QStringList newTags;
  PeerList newPeers;
  std::optional<zyk::Error> error;
  if (auto it = document.find("tags"); it != document.end() && it->is_array()) {
    for (const auto& t : *it) newTags.push_back(abItemText(t));
  }
  if (auto it = document.find("peers"); it != document.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) {
        error = zyk::make_error(zyk::ErrorKind::InvalidData, "type error: a peer is not an object");
        break;
      }
      auto peer = Peer::fromJson(item);
      if (!peer.ok()) {
        error = peer.error();
        break;
      }
      newPeers.push_back(std::move(peer).value());
    }
  }
  for (auto& p : newPeers) {
    if (online.contains(p->id)) p->online = true;
  }
  TagColorMap colors;
  if (!error) {
    if (auto it = document.find("tag_colors"); it != document.end() && it->is_string()) {
      // The colours are a JSON text inside the document, so they need a parse of their own.
      // serialize writes them in the same way.
      auto parsed = readJson(it->get<std::string>(), kMaxAbReplyBytes);
      if (!parsed.ok()) {
        error = parsed.error();
      } else if (auto read = TagColorMap::fromJson(*parsed); !read.ok()) {
        error = read.error();
      } else {
        colors = std::move(read).value();
      }
    }
  }
  tags.set(std::move(newTags));
  peers.set(std::move(newPeers));
  tagColors.set(std::move(colors));
  // Must follow the three assignments, as it reads the tags and colours just stored.
  fillMissingColors();
  if (error) return *error;
  return {};
}

// Fills in missing colours first, so that the document sent holds a colour for each listed tag.
// The colours go in as text, to match deserialize.
Json LegacyAb::serialize() {
  fillMissingColors();
  Json j = Json::object();
  j["tags"] = abTextList(tags.get());
  Json list = Json::array();
  for (const auto& p : peers.get()) list.push_back(p->toCustomJson(true));
  j["peers"] = std::move(list);
  j["tag_colors"] = writeJson(tagColors.get().toJson());
  return j;
}

Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  auto self = shared_from_this();
  int status = 0;
  bool result = false;
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(*ctx_);
    HttpHeaders headers = abJsonHeaders(*ctx_);
    headers[QStringLiteral("Accept-Encoding")] = QStringLiteral("gzip");
    const HttpResponse r = co_await abSend(*ctx_, HttpMethod::get, abUrl(base, QStringLiteral("/api/ab")),
                                           std::nullopt, headers);
    status = r.statusCode;
    // Compared without regard to case, and before the parse, because "null" is not the object that
    // jsonDecodeRespMap expects.
    if (status == 200 && r.body.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0) {
      // No book yet on the server: it is empty.
      tags.set({});
      tagColors.set({});
      peers.set({});
      serverLoaded = true;
    } else if (!r.body.isEmpty()) {
      auto obj = jsonDecodeRespMap(r.body, r.statusCode);
      if (!obj.ok()) throw std::runtime_error(obj.error().text);
      if (auto e = replyErrorText(*obj)) throw std::runtime_error(e->toStdString());
      if (auto data = obj->find("data"); data != obj->end()) {
        // "data" holds the document as text, which makes a second parse necessary. A null, either
        // as the member or as the text's content, leaves the lists as they are and still counts as
        // a successful read.
        if (!data->is_string() && !data->is_null()) throw std::runtime_error(abTypeError("data"));
        if (data->is_string()) {
          auto document = readJson(data->get<std::string>(), kMaxAbReplyBytes);
          if (!document.ok()) throw std::runtime_error(document.error().text);
          if (!document->is_null()) {
            auto read = deserialize(*document);
            if (!read.ok()) throw std::runtime_error(read.error().text);
          }
        }
        // Reached only when nothing above threw. This flag is what allows pushAb to send the local
        // lists.
        serverLoaded = true;
        result = true;
      }
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed && !quiet) {
    pullError.set(translate(*ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") +
                  translate(*ctx_, abErrorText(failed)));
  }
  if (!pullError.get().isEmpty() && status == 401) {
    if (AbModel* m = model()) co_await m->signOut();
  }
  co_return failed ? false : result;
}

// Sends the whole book to the server, replacing the one there, so the local lists must already
// hold the change. It fails without a model or a user name. Local changes are not taken back when
// the push fails; the error is kept in pushError and shown if asked for.
Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto self = shared_from_this();
  abLog(QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2")
            .arg(toastIfFail ? QStringLiteral("true") : QStringLiteral("false"),
                 toastIfSucc ? QStringLiteral("true") : QStringLiteral("false")));
  AbModel* m = model();
  if (m == nullptr || m->userName().isEmpty()) co_return false;
  // Captures by reference, so it may be used only within this coroutine, whose frame keeps the
  // parameters and the book alive across the waits.
  const auto fail = [&](const QString& error) {
    pushError.set(translate(*ctx_, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") +
                  translate(*ctx_, error));
    if (toastIfFail) abRedToast(*ctx_, pushError.get());
  };
  // Until a pull read the server's book, the lists are not that book: a push
  // would replace it with them.
  if (!serverLoaded) {
    fail(QStringLiteral("Address book not loaded"));
    co_return false;
  }
  pushError.set(QString());
  // The edit methods change tags, aliases and hashes inside the peer objects, which the observable
  // list doesn't notice. This tells observers before the request is sent, so the change shows at
  // once.
  peers.touch();
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(*ctx_);
    Json body = Json::object();
    // The document is turned into text and stored as one string member, the form the pull expects
    // under "data".
    body["data"] = writeJson(serialize());
    const HttpResponse r = co_await abSend(*ctx_, HttpMethod::post, abUrl(base, QStringLiteral("/api/ab")),
                                           QString::fromStdString(writeJson(body)), abJsonHeaders(*ctx_));
    // An empty or "null" body under status 200 means success. Any other reply must pass
    // abReadObject, which is called for its throw only; the object it returns is not needed.
    const bool emptyOk =
        r.statusCode == 200 &&
        (r.body.isEmpty() || r.body.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0);
    if (!emptyOk) static_cast<void>(abReadObject(r));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    fail(abErrorText(failed));
    co_return false;
  }
  if (toastIfSucc) ctx_->toasts().showNotice(translate(*ctx_, QStringLiteral("Successful")), ToastOptions{});
  co_return true;
}

// The incoming value wins for hash, username, hostname and platform if it isn't empty. The alias
// is the user's own text, so it is only filled in when empty: a stored alias "Office" stays even
// if the session brings another. Tells whether anything changed, so that the caller can skip a
// push.
bool mergeLegacyPeer(const Peer& incoming, Peer& stored) {
  bool changed = false;
  for (QString Peer::*field : {&Peer::hash, &Peer::username, &Peer::hostname, &Peer::platform}) {
    const QString& value = incoming.*field;
    if (!value.isEmpty() && value != stored.*field) {
      stored.*field = value;
      changed = true;
    }
  }
  if (stored.alias.isEmpty() && !incoming.alias.isEmpty()) {
    stored.alias = incoming.alias;
    changed = true;
  }
  return changed;
}

// Merges recent sessions into the list and adds unknown ones. Known peers are changed in the
// shared objects, so the book sees that at once, while added ones appear only when the caller
// stores the list. A new ID that comes twice is added once and merged the second time.
bool mergeLegacyRecent(PeerList& list, const PeerList& recent) {
  bool changed = false;
  std::unordered_map<QString, PeerPtr> stored;
  stored.reserve(list.size() + recent.size());
  for (const auto& p : list) stored.emplace(p->id, p);
  for (const auto& r : recent) {
    // One lookup does both jobs: it finds the stored peer or enters the new one. The pointer in
    // the map is the one in the list, so merging into it updates the list.
    auto [it, added] = stored.emplace(r->id, r);
    if (added) {
      list.push_back(r);
      changed = true;
    } else if (mergeLegacyPeer(*r, *it->second)) {
      changed = true;
    }
  }
  return changed;
}

// Fills the empty descriptive fields of a peer from the device group's entry with the same ID.
// Values already present are kept, and the search ends at the first match.
void LegacyAb::mergePeerFromGroup(Peer& peer) {
  AbModel* m = model();
  GroupModel* group = m == nullptr ? nullptr : m->groupModel();
  if (group == nullptr) return;
  for (const auto& g : group->peers.get()) {
    if (g->id != peer.id) continue;
    if (peer.username.isEmpty()) peer.username = g->username;
    if (peer.hostname.isEmpty()) peer.hostname = g->hostname;
    if (peer.platform.isEmpty()) peer.platform = g->platform;
    return;
  }
}

// The return value is an error text, so this reports a failure and adds nothing.
Task<std::optional<QString>> DummyAb::addPeers(std::vector<Json>) { co_return kDummyAbName; }

// Merges the peers into the local list and sends the book once for all of them. An entry that
// can't be read is logged and skipped, and the others still go through. The password is removed
// first, since this book has no place for it.
Task<std::optional<QString>> LegacyAb::addPeers(std::vector<Json> list) {
  auto self = shared_from_this();
  PeerList next = peers.get();
  for (auto& map : list) {
    if (!map.is_object()) continue;
    map.erase("password");
    auto read = Peer::fromJson(map);
    if (!read.ok()) {
      abLog(QStringLiteral("addPeers: ") + QString::fromStdString(read.error().text));
      continue;
    }
    PeerPtr incoming = std::move(read).value();
    // The search runs over the growing copy, so an ID repeated within the same call is merged and
    // not added twice.
    auto it = std::find_if(next.begin(), next.end(), [&](const PeerPtr& p) { return p->id == incoming->id; });
    if (it == next.end()) {
      next.push_back(std::move(incoming));
    } else {
      mergeLegacyPeer(*incoming, **it);
      mergePeerFromGroup(**it);
    }
  }
  peers.set(std::move(next));
  const bool ok = co_await pushAb(true, true);
  if (!ok) co_return QStringLiteral("Failed to push to server");
  co_return std::nullopt;
}

// Replaces the tags of the listed peers in place. IDs that are not in the book are ignored, and
// the push follows either way.
Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tagList) {
  auto self = shared_from_this();
  for (const auto& p : peers.get()) {
    if (ids.contains(p->id)) p->tags = tagList;
  }
  co_return co_await pushAb(true, true);
}

Task<bool> LegacyAb::changeAlias(QString id, QString alias) {
  auto self = shared_from_this();
  PeerPtr p = findPeer(id);
  if (!p) co_return false;
  p->alias = alias;
  co_return co_await pushAb(true, true);
}

// The document has no place for notes or shared passwords.
Task<bool> LegacyAb::changeNote(QString, QString) { co_return false; }
Task<bool> LegacyAb::changeSharedPassword(QString, QString) { co_return false; }

// An unknown peer or an equal hash needs no push and counts as success. The push itself shows no
// toasts.
Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  auto self = shared_from_this();
  PeerPtr p = findPeer(id);
  if (!p || p->hash == hash) co_return true;
  p->hash = hash;
  co_return co_await pushAb(false, false);
}

Task<bool> LegacyAb::deletePeers(QStringList ids) {
  auto self = shared_from_this();
  PeerList next = peers.get();
  std::erase_if(next, [&](const PeerPtr& p) { return ids.contains(p->id); });
  peers.set(std::move(next));
  co_return co_await pushAb(true, true);
}

// The colours passed in are not used: a tag keeps the colour it has or gets a derived one. Tags
// already in the list are not added again.
Task<bool> LegacyAb::addTags(QStringList tagList, TagColorMap) {
  auto self = shared_from_this();
  QStringList next = tags.get();
  TagColorMap colors = tagColors.get();
  for (const auto& tag : tagList) {
    if (!next.contains(tag)) next.push_back(tag);
    if (!colors.contains(tag)) colors.set(tag, str2color2(tag, colors.values()).rgba());
  }
  tags.set(std::move(next));
  tagColors.set(std::move(colors));
  co_return co_await pushAb(true, true);
}

// The name occurs in three places, all of which must change together before the push: the tag
// list, the tags of each peer and the colour map. The colour keeps its value but moves to the end
// of the map under the new name.
Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  auto self = shared_from_this();
  if (tags.get().contains(newName)) {
    abRedToast(*ctx_, QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  QStringList next = tags.get();
  std::replace(next.begin(), next.end(), oldName, newName);
  tags.set(std::move(next));
  for (const auto& p : peers.get()) {
    QStringList t = p->tags;
    std::replace(t.begin(), t.end(), oldName, newName);
    p->tags = std::move(t);
  }
  TagColorMap colors = tagColors.get();
  if (auto c = colors.get(oldName)) {
    colors.remove(oldName);
    colors.set(newName, *c);
    tagColors.set(std::move(colors));
  }
  co_return co_await pushAb(true, true);
}

// An unknown tag leaves the colours as they are, so the map doesn't gain an entry for a tag that
// doesn't exist.
Task<bool> LegacyAb::setTagColor(QString tag, uint32_t color) {
  auto self = shared_from_this();
  if (tags.get().contains(tag)) {
    TagColorMap colors = tagColors.get();
    colors.set(tag, color);
    tagColors.set(std::move(colors));
  }
  co_return co_await pushAb(true, true);
}

// Removes the tag from the current selection too; otherwise the panel would go on filtering by a
// tag that can no longer be deselected from the list. Then it is taken out of the tag list, the
// colours and the peers that carry it.
Task<bool> LegacyAb::deleteTag(QString tag) {
  auto self = shared_from_this();
  if (AbModel* m = model()) {
    QStringList selected = m->current().selectedTags.get();
    selected.removeAll(tag);
    m->current().selectedTags.set(std::move(selected));
  }
  QStringList next = tags.get();
  next.removeAll(tag);
  tags.set(std::move(next));
  TagColorMap colors = tagColors.get();
  if (colors.remove(tag)) tagColors.set(std::move(colors));
  for (const auto& p : peers.get()) {
    if (p->tags.contains(tag)) {
      QStringList t = p->tags;
      t.removeAll(tag);
      p->tags = std::move(t);
    }
  }
  co_return co_await pushAb(true, true);
}

// Pushes only if the merge changed something, since this runs again and again from the timer and a
// push sends the whole book. No toasts, because the user did not ask for it.
Task<void> LegacyAb::syncFromRecent(PeerList recent) {
  auto self = shared_from_this();
  PeerList next = peers.get();
  if (!mergeLegacyRecent(next, recent)) co_return;
  peers.set(std::move(next));
  co_await pushAb(false, false);
  if (AbModel* m = model()) m->refreshTab();
}

// --- AbModel ---

AbModel::AbModel(WindowContext& ctx) : dummyAb(std::make_shared<DummyAb>()), ctx_(ctx) {
  dummyAb->attach(*this, ctx_, life_);
  sortTags.set(shouldSortTags());
  filterByIntersection.set(filterAbTagByIntersection());
  peersModel_ = std::make_unique<Peers>(ctx_, QStringLiteral("address book peer"),
                                        QStringLiteral("load_address_book_peers"),
                                        [this]() -> std::optional<PeerList> { return currentAbPeers(); });
  if (ctx_.desktopType() == bridge::DesktopType::main) {
    // The window's timers may go before or after this model (the window's
    // registry may hold it): the tick checks the model instead of being
    // cancelled by it.
    ctx_.timers().periodic(kAbTickMs, [this, life = std::weak_ptr<int>(life_)] {
      if (!life.expired()) syncTick();
    });
  }
}

AbModel::~AbModel() = default;

// Names are unique: a book of the same name is replaced where it stands, which keeps the order the
// user sees. Attaching comes first, so observers told by the notification already find a usable
// book.
void AbModel::addBook(std::shared_ptr<BaseAb> book) {
  book->attach(*this, ctx_, life_);
  const QString name = book->name();
  for (auto& [key, held] : addressbooks) {
    if (key == name) {
      held = std::move(book);
      addressbooksChanged.notify();
      return;
    }
  }
  addressbooks.emplace_back(name, std::move(book));
  addressbooksChanged.notify();
}

// Null for an unknown name. The shared pointer lets a caller keep the book across a wait even if
// the model drops it.
std::shared_ptr<BaseAb> AbModel::book(const QString& name) const {
  for (const auto& [key, held] : addressbooks) {
    if (key == name) return held;
  }
  return nullptr;
}

// Never null: without a matching book it gives the dummy one, so callers need no test. Coroutines
// that wait should hold this pointer.
std::shared_ptr<BaseAb> AbModel::currentShared() const {
  auto b = book(currentName.get());
  return b ? b : dummyAb;
}

// The reference is valid only as long as the model holds the book. Use it for immediate access and
// not across a co_await, during which the book may be removed.
const BaseAb& AbModel::current() const { return *currentShared(); }
BaseAb& AbModel::current() { return *currentShared(); }

// Observers are told only if something went. The current name is not adjusted here; pullAbInner
// checks it afterwards.
void AbModel::removeBooksNotIn(const QStringList& keep) {
  const auto removed = std::erase_if(addressbooks, [&](const auto& e) { return !keep.contains(e.first); });
  if (removed != 0) addressbooksChanged.notify();
}

// A failure to read the list of books hides the current book's own error, as the latter says
// little without the list.
QString AbModel::abPullError() const {
  return listPullError.get().isEmpty() ? current().pullError.get() : listPullError.get();
}

QStringList AbModel::addressBookNames() const {
  QStringList out;
  for (const auto& e : addressbooks) out.push_back(e.first);
  return out;
}

QString AbModel::translatedName(const QString& name) const {
  return abIsReservedName(name) ? translate(const_cast<WindowContext&>(ctx_), name) : name;
}

// Copies of the peers, so that callers can change them without touching the books. A peer that is
// in two books appears twice.
PeerList AbModel::allPeers() const {
  PeerList out;
  for (const auto& [key, book] : addressbooks) {
    for (const auto& p : book->peers.get()) out.push_back(p->copy());
  }
  return out;
}

PeerPtr AbModel::find(const QString& id) const { return current().findPeer(id); }

QStringList AbModel::getPeerTags(const QString& id) const {
  auto p = find(id);
  return p ? p->tags : QStringList();
}

QString AbModel::getPeerNote(const QString& id) const {
  auto p = find(id);
  return p ? p->note : QString();
}

bool AbModel::idContainByCurrent(const QString& id) const { return find(id) != nullptr; }

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList out;
  for (const auto& [key, book] : addressbooks) {
    if (book->findPeer(id)) out.push_back(key);
  }
  return out;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList out;
  for (const auto& [key, book] : addressbooks) {
    if (book->canWrite()) out.push_back(key);
  }
  return out;
}

// A colour derived here is returned but not stored. The tag for "untagged" has a fixed colour and
// is answered before the lookup.
uint32_t AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == kUntaggedTag) return kUntaggedColor;
  const TagColorMap& colors = current().tagColors.get();
  if (auto c = colors.get(tag)) return *c;
  return str2color2(tag, colors.values()).rgba();
}

// Only a shared book can have one, in the "password" member of its profile's info. An empty text
// counts as none, so the caller never gets an empty password.
std::optional<QString> AbModel::getdefaultSharedPassword() const {
  const auto* ab = dynamic_cast<const Ab*>(&current());
  if (ab == nullptr || ab->personal || !ab->profile.info || !ab->profile.info->is_object())
    return std::nullopt;
  auto it = ab->profile.info->find("password");
  if (it == ab->profile.info->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return QString::fromStdString(it->get<std::string>());
}

// Not a pure test: it also shows the error toast when the book is full. With a limit of 100 the
// book is full from the 100th peer on. The legacy and dummy books have no limit here, and neither
// has a limit of 0.
bool AbModel::isCurrentAbFull() {
  const BaseAb& cur = current();
  if (dynamic_cast<const Ab*>(&cur) == nullptr) return false;
  const bool full = maxPeerOneAb > 0 && static_cast<int64_t>(cur.peers.get().size()) >= maxPeerOneAb;
  if (full) showError(translate(ctx_, QStringLiteral("exceed_max_devices")));
  return full;
}

void AbModel::unsetSelectedTags() { current().selectedTags.set({}); }

namespace {
// Only the exact text "Y" counts as on; a failed read, an empty text and "N" are all off.
bool abLocalOptionOn(WindowContext& ctx, const char* key) {
  auto v = ctx.bridge().mainGetLocalOption(QString::fromLatin1(key));
  return v && v.value() == QStringLiteral("Y");
}
}  // namespace

bool AbModel::filterAbTagByIntersection() const { return abLocalOptionOn(ctx_, "filter-ab-by-intersection"); }
bool AbModel::shouldSortTags() const { return abLocalOptionOn(ctx_, "sync-ab-tags"); }
bool AbModel::shouldSyncAb() const { return abLocalOptionOn(ctx_, "sync-ab-with-recent-sessions"); }

void AbModel::clearPullErrors() {
  listPullError.set(QString());
  current().pullError.set(QString());
}

// There is one slot under a fixed key, so a second listener replaces the first instead of being
// added to it.
void AbModel::addPeerUpdateListener(std::function<void()> fn) {
  for (auto& [key, held] : peerUpdateListeners) {
    if (key == kAbListenerKey) {
      held = std::move(fn);
      return;
    }
  }
  peerUpdateListeners.emplace_back(kAbListenerKey, std::move(fn));
}

void AbModel::removePeerUpdateListener() {
  std::erase_if(peerUpdateListeners, [](const auto& e) { return e.first == kAbListenerKey; });
}

void AbModel::callbackPeerUpdate() {
  // A copy: a listener may remove itself.
  const auto listeners = peerUpdateListeners;
  for (const auto& [key, fn] : listeners) {
    if (fn) fn();
  }
}

// Sends the event through the same handler that takes events from the bridge, so the list reloads
// by its usual path.
void AbModel::refreshTab() {
  static_cast<void>(ctx_.platformFFI().tryHandle(Json{{"name", "load_address_book_peers"}}));
}

void AbModel::currentPeersChanged() {
  refreshTab();
  callbackPeerUpdate();
}

QString AbModel::userName() const {
  UserModel* user = abUserModel(ctx_);
  return user == nullptr ? QString() : user->userName.get();
}

GroupModel* AbModel::groupModel() const {
  FFI* ffi = ctx_.registry().tryFind<FFI>(QString());
  return ffi == nullptr ? nullptr : &ffi->groupModel;
}

Task<void> AbModel::signOut() {
  if (UserModel* user = abUserModel(ctx_)) co_await user->reset(true);
}

void AbModel::showError(const QString& text) { abRedToast(ctx_, text); }

// --- pulls ---

bridge::Future<void> AbModel::pullAb(std::optional<ForcePullAb> force, bool) {
  if (!force) {
    record("pullAb");
  } else {
    record(*force == ForcePullAb::listAndCurrent ? "pullAb(listAndCurrent)" : "pullAb(current)");
  }
  return toFuture(ctx_, pullAbTask(force));
}

// Lets a pull through only if address books are enabled, a user is signed in, there is no network
// error and none is running. No wait lies between testing abPulling and setting it, so two calls
// can't both pass. pulledOnce is set after a failed pull too, so unforced calls do nothing more
// until a reset or a cache restore clears it.
Task<void> AbModel::pullAbTask(std::optional<ForcePullAb> force) {
  auto disabled = ctx_.bridge().isDisableAb();
  if (disabled && disabled.value()) co_return;
  UserModel* user = abUserModel(ctx_);
  if (user == nullptr || user->userName.get().isEmpty()) co_return;
  if (!user->networkError.get().isEmpty()) co_return;
  if (abPulling) co_return;
  if (!force && pulledOnce) co_return;
  std::weak_ptr<int> life = life_;
  abPulling = true;
  listPullError.set(QString());
  current().pullError.set(QString());
  bool ok = true;
  try {
    co_await pullAbInner(force, false);
  } catch (...) {
    ok = false;
  }
  // After the wait the model may be gone, and then no member may be touched, not even the flag.
  // The token was copied to the coroutine's frame so that it can be tested safely.
  if (life.expired()) co_return;
  if (ok) refreshTab();
  abPulling = false;
  pulledOnce = true;
}

// Either reads the list of books and then the current one, or only the current one. The first
// happens until the list has been read once, and again for listAndCurrent. Without force and with
// both already read, it returns at once.
Task<void> AbModel::pullAbInner(std::optional<ForcePullAb> force, bool quiet) {
  std::weak_ptr<int> life = life_;
  if (!force && listInitialized && current().initialized) co_return;
  abLog(QStringLiteral("pullAb, force: ") + forcePullAbText(force) + QStringLiteral(", quiet: ") +
        (quiet ? QStringLiteral("true") : QStringLiteral("false")));
  const bool pullList = !listInitialized || force == ForcePullAb::listAndCurrent;
  if (pullList) {
    std::exception_ptr failed;
    try {
      personalAbGuid.reset();
      const bool guidOk = co_await getPersonalAbGuid(quiet);
      if (life.expired()) co_return;
      if (!guidOk) co_return;
      // No guid after a successful request means that the server has no personal book, as with a
      // 404, and selects the single legacy book. A failed request returned above, so a lost
      // connection doesn't switch the mode.
      legacyMode.set(!personalAbGuid.has_value());
      // Asked only while the limit is unknown. A server that reports 0 is therefore asked again
      // with each read of the list.
      if (!legacyMode.get() && maxPeerOneAb == 0) {
        co_await getAbSettings(quiet);
        if (life.expired()) co_return;
      }
      if (legacyMode.get()) {
        removeBooksNotIn({kLegacyAddressBookName});
        if (!book(kLegacyAddressBookName)) addBook(std::make_shared<LegacyAb>());
      } else {
        abLog(QStringLiteral("pull ab list"));
        std::vector<AbProfile> profiles;
        AbProfile personal;
        // The personal book is entered first, ahead of the shared ones. Its rule is a filler,
        // since canWrite and currentMaySync let the personal flag decide.
        personal.guid = *personalAbGuid;
        personal.name = kPersonalAddressBookName;
        personal.owner = userName();
        personal.rule = static_cast<int64_t>(ShareRule::read);
        profiles.push_back(std::move(personal));
        co_await getSharedAbProfiles(profiles, quiet);
        if (life.expired()) co_return;
        QStringList names;
        for (const auto& p : profiles) names.push_back(p.name);
        removeBooksNotIn(names);
        for (const auto& p : profiles) {
          // A book already held stays the same object and is only handed the new profile, so
          // running requests and observers keep their book.
          if (auto existing = book(p.name)) {
            if (auto* ab = dynamic_cast<Ab*>(existing.get())) ab->setSharedProfile(p);
          } else {
            addBook(std::make_shared<Ab>(p, p.guid == *personalAbGuid));
          }
        }
      }
      // The remembered book is chosen once, after the first read of the list. On later reads it
      // would undo a choice the user has made since. It must come after the books were added, as
      // only an existing one can be chosen.
      if (!listInitialized) {
        listInitialized = true;
        trySetCurrentToLast();
      }
      if (!book(currentName.get())) {
        spawn(ctx_, "setCurrentName",
              setCurrentNameTask(legacyMode.get() ? kLegacyAddressBookName : kPersonalAddressBookName));
      }
      // Held by shared pointer for the wait, and used for the checks that follow, so they concern
      // the book that was pulled even if the user switched meanwhile.
      auto cur = currentShared();
      co_await cur->pullAb(quiet);
      if (life.expired()) co_return;
      // With a shared book in front, the personal one is read as well if it hasn't been: the cache
      // stores it along with the current book, and hash changes go to it.
      if (!cur->isPersonal()) {
        auto mine = book(kPersonalAddressBookName);
        if (mine && !mine->initialized) {
          co_await mine->pullAb(quiet);
          if (life.expired()) co_return;
        }
      }
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      const QString error = abErrorText(failed);
      abLog(QStringLiteral("pull ab list error: ") + error);
      co_await setListPullError(error, quiet, std::nullopt);
      if (life.expired()) co_return;
    }
  } else {
    auto cur = currentShared();
    if (!cur->initialized || force == ForcePullAb::current) {
      std::exception_ptr failed;
      try {
        co_await cur->pullAb(quiet);
      } catch (...) {
        failed = std::current_exception();
      }
      if (life.expired()) co_return;
      if (failed) abLog(QStringLiteral("pull current Ab error: ") + abErrorText(failed));
    }
  }
  callbackPeerUpdate();
  // Saved only when both the list and the current book were read in full, so a failed pull doesn't
  // replace a good record with a partial one.
  if (listInitialized && current().initialized) saveCache();
}

// Quiet suppresses the text but not the sign-out: a 401 on a request about the list ends the login
// in both cases. Without a status, as for errors outside a request, only the text is stored.
Task<void> AbModel::setListPullError(QString error, bool quiet, std::optional<int> status) {
  if (!quiet) {
    listPullError.set(translate(ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") +
                      translate(ctx_, error));
  }
  if (status == 401) co_await signOut();
}

// True means that the question was answered, not that there is a guid: a 404 gives true and leaves
// personalAbGuid empty, which the caller reads as legacy mode. False means that the request failed
// and the error has been dealt with.
Task<bool> AbModel::getPersonalAbGuid(bool quiet) {
  std::optional<int> status;
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(ctx_);
    const HttpResponse r =
        co_await abSend(ctx_, HttpMethod::post, abUrl(base, QStringLiteral("/api/ab/personal")), std::nullopt,
                        abEmptyBodyHeaders(ctx_));
    status = r.statusCode;
    if (r.statusCode == 404) {
      abLog(QStringLiteral("HTTP 404, current api server is legacy mode"));
      co_return true;
    }
    const Json obj = abReadObject(r);
    auto it = obj.find("guid");
    if (it != obj.end() && !it->is_null()) {
      if (!it->is_string()) throw std::runtime_error(abTypeError("guid"));
      personalAbGuid = QString::fromStdString(it->get<std::string>());
    }
    co_return true;
  } catch (...) {
    failed = std::current_exception();
  }
  const QString error = abErrorText(failed);
  abLog(QStringLiteral("get personal ab err: ") + error);
  co_await setListPullError(error, quiet, status);
  co_return false;
}

// A 404 is no error and leaves the limit at its former value. A missing or null member sets it to
// 0, that is, no limit.
Task<void> AbModel::getAbSettings(bool quiet) {
  std::optional<int> status;
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(ctx_);
    const HttpResponse r =
        co_await abSend(ctx_, HttpMethod::post, abUrl(base, QStringLiteral("/api/ab/settings")), std::nullopt,
                        abEmptyBodyHeaders(ctx_));
    status = r.statusCode;
    if (r.statusCode == 404) {
      abLog(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
      co_return;
    }
    const Json obj = abReadObject(r);
    auto it = obj.find("max_peer_one_ab");
    int64_t max = 0;
    if (it != obj.end() && !it->is_null()) {
      auto v = jsonInteger(obj, "max_peer_one_ab");
      if (!v) throw std::runtime_error(abTypeError("max_peer_one_ab"));
      max = *v;
    }
    maxPeerOneAb = max;
    co_return;
  } catch (...) {
    failed = std::current_exception();
  }
  const QString error = abErrorText(failed);
  abLog(QStringLiteral("get ab settings err: ") + error);
  co_await setListPullError(error, quiet, status);
}

// Appends the shared books to the caller's list, paging as fetchPeers does. A name that comes
// twice keeps its place and takes the later profile, because the model finds books by name. A 404
// returns false without an error text; other failures are stored through setListPullError.
Task<bool> AbModel::getSharedAbProfiles(std::vector<AbProfile>& list, bool quiet) {
  std::optional<int> status;
  std::exception_ptr failed;
  try {
    const QString base = co_await abApiBase(ctx_);
    int64_t total = 0;
    for (int page = 1;; ++page) {
      if (page > maxPages) throw std::runtime_error("too many pages");
      const QString url = abUrl(base, QStringLiteral("/api/ab/shared/profiles"), std::nullopt,
                                {{QStringLiteral("current"), QString::number(page)},
                                 {QStringLiteral("pageSize"), QString::number(kAbPageSize)}});
      const HttpResponse r =
          co_await abSend(ctx_, HttpMethod::post, url, std::nullopt, abEmptyBodyHeaders(ctx_));
      status = r.statusCode;
      if (r.statusCode == 404) {
        abLog(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
        co_return false;
      }
      const Json obj = abReadObject(r);
      if (obj.contains("total")) {
        // Read from the first page that gives a total other than zero. A total of 101 leads to two
        // pages: 100 is below it, 200 is not.
        if (total == 0) {
          auto t = jsonInteger(obj, "total");
          if (!t) throw std::runtime_error(abTypeError("total"));
          total = *t;
        }
        auto data = obj.find("data");
        if (data != obj.end() && data->is_array()) {
          for (const auto& item : *data) {
            auto profile = AbProfile::fromJson(item);
            if (!profile.ok()) throw std::runtime_error(profile.error().text);
            // The personal book's names and guid are not a shared book's to take.
            if (abIsReservedName(profile->name) || (personalAbGuid && profile->guid == *personalAbGuid)) {
              abLog(QStringLiteral("_getSharedAbProfiles skip reserved: ") + profile->guid);
              continue;
            }
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const AbProfile& p) { return p.name == profile->name; });
            if (it != list.end()) {
              *it = std::move(profile).value();
            } else {
              list.push_back(std::move(profile).value());
            }
          }
        }
      }
      if (static_cast<int64_t>(page) * kAbPageSize >= total) break;
    }
    co_return true;
  } catch (...) {
    failed = std::current_exception();
  }
  const QString error = abErrorText(failed);
  abLog(QStringLiteral("_getSharedAbProfiles err: ") + error);
  co_await setListPullError(error, quiet, status);
  co_return false;
}

bridge::Future<void> AbModel::setCurrentName(const QString& name) {
  return toFuture(ctx_, setCurrentNameTask(name));
}

// Falls back to the personal book, then the legacy one, then no name at all, which makes the dummy
// book current. The book is read if it hasn't been. A real change of name asks for a full sync,
// since the new book may lack sessions already passed to the former one.
Task<void> AbModel::setCurrentNameTask(QString name) {
  std::weak_ptr<int> life = life_;
  const QString old = currentName.get();
  if (book(name)) {
    currentName.set(name);
  } else if (book(kPersonalAddressBookName)) {
    currentName.set(kPersonalAddressBookName);
  } else if (book(kLegacyAddressBookName)) {
    currentName.set(kLegacyAddressBookName);
  } else {
    currentName.set(QString());
  }
  auto cur = currentShared();
  if (!cur->initialized) {
    co_await cur->pullAb(false);
    if (life.expired()) co_return;
  }
  refreshTab();
  if (currentName.get() != old) {
    syncAllFromRecent = true;
    saveCache();
  }
}

// Sets the name directly, without reading the book or saving. An unknown or unreadable name leaves
// the current one as it is.
void AbModel::trySetCurrentToLast() {
  auto last = ctx_.bridge().getLocalUiOption(QStringLiteral("current-ab-name"));
  if (last && book(last.value())) currentName.set(last.value());
}

bridge::Future<void> AbModel::reset() {
  record("reset");
  return toFuture(ctx_, resetTask());
}

// Clears the memory first and then the stored cache. listInitialized drops only after the wait;
// the books are gone by then, so the next pull starts from the list again.
Task<void> AbModel::resetTask() {
  std::weak_ptr<int> life = life_;
  abLog(QStringLiteral("reset ab model"));
  addressbooks.clear();
  addressbooksChanged.notify();
  currentName.set(QString());
  listPullError.set(QString());
  pulledOnce = false;
  co_await ctx_.bridge().mainClearAb();
  if (life.expired()) co_return;
  listInitialized = false;
}

// --- cache ---

void AbModel::saveCache() {
  try {
    const QString token = abText(ctx_.bridge().mainGetLocalOption(QStringLiteral("access_token")));
    ctx_.bridge().mainSaveAb(QString::fromStdString(cacheRecordText(token))).then([](bridge::Outcome<void> r) {
      if (!r) abLog(QStringLiteral("ab save:") + r.error().toString());
    });
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAbLog, "ab save:{}", e.what());
  }
}

namespace {

// Appends `text` as a JSON string, escaped as writeJson escapes it.
void appendCacheString(std::string& out, const QString& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const QByteArray utf8 = text.toUtf8();
  out.push_back('"');
  for (const char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // char may be signed, and then the bytes of a multi-byte UTF-8 character would be negative
        // and pass the test below for control characters. As unsigned values they are 0x80 or more
        // and are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
}

void appendCacheStrings(std::string& out, const QStringList& list) {
  out.push_back('[');
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendCacheString(out, list[i]);
  }
  out.push_back(']');
}

}  // namespace

// The record holds the personal book and the current one; other shared books are left out. It must
// stay in step with serializeCache and with what deserializeCache reads: a member added to one has
// to be added to the others.
std::string AbModel::cacheRecordText(const QString& token) const {
  // Written straight to text, member for member as writeJson writes
  // {"access_token", "ab_entries": serializeCache()}: a tree of 10,000
  // peers costs several times its dump.
  std::string out;
  out += R"({"access_token":)";
  // The token itself is not stored, only its hash. loadCacheTask compares it to tell whether the
  // record belongs to the present login.
  appendCacheString(out, ownerMark(token));
  out += R"(,"ab_entries":[)";
  const QString currentBook = current().name();
  bool firstEntry = true;
  for (const auto& [key, book] : addressbooks) {
    if (!book->isPersonal() && key != currentBook) continue;
    if (!firstEntry) out.push_back(',');
    firstEntry = false;
    const auto* ab = dynamic_cast<const Ab*>(book.get());
    out += R"({"guid":)";
    appendCacheString(out, ab != nullptr ? ab->profile.guid : QString());
    out += R"(,"name":)";
    appendCacheString(out, key);
    out += R"(,"tags":)";
    appendCacheStrings(out, book->tags.get());
    out += R"(,"peers":[)";
    // Password hashes are written for the personal book only; the entry of a shared book has no
    // such member at all.
    const bool withHash = book->isPersonal();
    bool firstPeer = true;
    for (const auto& p : book->peers.get()) {
      if (!firstPeer) out.push_back(',');
      firstPeer = false;
      // The opening brace is part of the first prefix, and the closing one follows after the tags
      // and the hash. "id" must therefore stay first.
      const std::pair<const char*, const QString*> fields[] = {{R"({"id":)", &p->id},
                                                               {R"(,"username":)", &p->username},
                                                               {R"(,"hostname":)", &p->hostname},
                                                               {R"(,"platform":)", &p->platform},
                                                               {R"(,"alias":)", &p->alias}};
      for (const auto& [member, value] : fields) {
        out += member;
        appendCacheString(out, *value);
      }
      out += R"(,"tags":)";
      appendCacheStrings(out, p->tags);
      if (withHash) {
        out += R"(,"hash":)";
        appendCacheString(out, p->hash);
      }
      out.push_back('}');
    }
    out += R"(],"tag_colors":)";
    // Text within text: the colour map is dumped and then escaped as a string, since
    // deserializeCache parses it separately.
    appendCacheString(out, QString::fromStdString(writeJson(book->tagColors.get().toJson())));
    out.push_back('}');
  }
  out += "]}";
  return out;
}

// The same entries as a JSON tree, with the same choice of books as in cacheRecordText.
Json AbModel::serializeCache() const {
  Json entries = Json::array();
  const QString currentBook = current().name();
  for (const auto& [key, book] : addressbooks) {
    if (!book->isPersonal() && key != currentBook) continue;
    Json e = Json::object();
    const auto* ab = dynamic_cast<const Ab*>(book.get());
    e["guid"] = ab != nullptr ? ab->profile.guid.toStdString() : std::string();
    e["name"] = key.toStdString();
    e["tags"] = abTextList(book->tags.get());
    Json list = Json::array();
    for (const auto& p : book->peers.get()) list.push_back(p->toCustomJson(book->isPersonal()));
    e["peers"] = std::move(list);
    e["tag_colors"] = writeJson(book->tagColors.get().toJson());
    entries.push_back(std::move(e));
  }
  return entries;
}

// Rebuilds the books from a record. Tells whether at least one came back, which is also true when
// a later entry failed: the books added before it are kept. Without a list of entries the model
// stays empty and the result is false.
bool AbModel::deserializeCache(const Json& record) {
  // Clears the model in memory only: the stored record stays until the
  // next save replaces it or a sign-out clears it.
  addressbooks.clear();
  addressbooksChanged.notify();
  currentName.set(QString());
  listPullError.set(QString());
  pulledOnce = false;
  listInitialized = false;
  auto entries = record.find("ab_entries");
  if (entries == record.end() || !entries->is_array()) return false;
  bool restored = false;
  std::exception_ptr failed;
  try {
    for (const auto& item : *entries) {
      if (!item.is_object()) continue;
      const auto guid = jsonText(item, "guid");
      const auto name = jsonText(item, "name");
      std::shared_ptr<BaseAb> book;
      // The legacy book is known by its name alone and has no guid. Other entries need both texts
      // and are skipped without them.
      if (name && QString::fromStdString(*name) == kLegacyAddressBookName) {
        book = std::make_shared<LegacyAb>();
      } else {
        if (!name || !guid) continue;
        AbProfile profile;
        profile.guid = QString::fromStdString(*guid);
        profile.name = QString::fromStdString(*name);
        // The record has no rule, so a shared book starts as read-only until a pull brings its
        // profile. This keeps edits and syncs away from a book whose rights are not known. The
        // personal book is known by its name.
        profile.rule = static_cast<int64_t>(ShareRule::read);
        const bool personal = profile.name == kPersonalAddressBookName;
        book = std::make_shared<Ab>(std::move(profile), personal);
      }
      QStringList tagList;
      if (auto t = item.find("tags"); t != item.end() && t->is_array()) {
        for (const auto& x : *t) tagList.push_back(abItemText(x));
      }
      PeerList peerList;
      if (auto p = item.find("peers"); p != item.end() && p->is_array()) {
        for (const auto& x : *p) {
          if (!x.is_object()) throw std::runtime_error("type error: a cached peer is not an object");
          auto peer = Peer::fromJson(x);
          if (!peer.ok()) throw std::runtime_error(peer.error().text);
          peerList.push_back(std::move(peer).value());
        }
      }
      TagColorMap colors;
      if (auto c = item.find("tag_colors"); c != item.end() && c->is_string()) {
        auto parsed = readJson(c->get<std::string>(), kMaxAbReplyBytes);
        if (!parsed.ok()) throw std::runtime_error(parsed.error().text);
        auto read = TagColorMap::fromJson(*parsed);
        if (!read.ok()) throw std::runtime_error(read.error().text);
        colors = std::move(read).value();
      }
      // The lists are stored only once the whole entry has been read, so an entry with a bad peer
      // or colour adds no half-filled book.
      book->tags.set(std::move(tagList));
      book->peers.set(std::move(peerList));
      book->tagColors.set(std::move(colors));
      addBook(std::move(book));
      restored = true;
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) abLog(QStringLiteral("load ab cache: ") + abErrorText(failed));
  if (!entries->empty()) callbackPeerUpdate();
  return restored;
}

bridge::Future<void> AbModel::loadCache() {
  record("loadCache");
  return toFuture(ctx_, loadCacheTask());
}

// Shows the stored books until the first pull is done. It runs once per model: the flag is set
// before the token is tested, so a call without a login uses it up as well.
Task<void> AbModel::loadCacheTask() {
  if (cacheLoadOnceFlag || current().abLoading.get()) co_return;
  std::weak_ptr<int> life = life_;
  cacheLoadOnceFlag = true;
  const QString token = abText(ctx_.bridge().mainGetLocalOption(QStringLiteral("access_token")));
  if (token.isEmpty()) co_return;
  const QString text = abText(co_await ctx_.bridge().mainLoadAb());
  if (life.expired()) co_return;
  // A pull that began meanwhile wins.
  if (abPulling || current().abLoading.get()) co_return;
  auto record = readJson(text.toStdString(), kMaxAbReplyBytes);
  if (!record.ok() || !record->is_object()) co_return;
  // A record saved under another token belongs to another login and is left unread. This must
  // precede deserializeCache, which clears the model.
  if (jsonText(*record, "access_token") != ownerMark(token).toStdString()) co_return;
  const bool restored = deserializeCache(*record);
  // Derived from the books that came back, as the server has not been asked yet. The next pull
  // settles it.
  legacyMode.set(book(kLegacyAddressBookName) != nullptr);
  trySetCurrentToLast();
  // Without a remembered book the personal one shows, as after a pull.
  if (!book(currentName.get())) {
    currentName.set(book(kPersonalAddressBookName) ? kPersonalAddressBookName
                    : book(kLegacyAddressBookName) ? kLegacyAddressBookName
                                                   : QString());
  }
  // The tab's list reloads only on its event: show what came back now.
  if (restored) refreshTab();
}

// --- sync with recent sessions ---

bool AbModel::currentMaySync() const {
  const BaseAb& cur = current();
  if (&cur == dummyAb.get()) return false;
  if (const auto* ab = dynamic_cast<const Ab*>(&cur); ab != nullptr && !ab->personal) {
    return ab->profile.rule == static_cast<int64_t>(ShareRule::readWrite) ||
           ab->profile.rule == static_cast<int64_t>(ShareRule::fullControl);
  }
  return true;
}

// Acts when the counter is 0, 6, 12 and so on. setShouldAsync sets it to 0 so that the next tick
// acts at once instead of up to six ticks later. The counter goes on even if the conditions below
// are not met.
void AbModel::syncTick() {
  const int64_t n = timerCounter++;
  if (n % 6 != 0) return;
  if (userName().isEmpty() || !listInitialized || !current().initialized || !currentMaySync()) return;
  spawn(ctx_, "syncFromRecent", syncFromRecentTask());
}

// Only one sync at a time: a slow one may last longer than the 3000 ms between attempts, and later
// ones then return. The inner task catches its exceptions, so the lock is released after a failure
// too.
Task<void> AbModel::syncFromRecentTask() {
  if (syncFromRecentLock) co_return;
  std::weak_ptr<int> life = life_;
  syncFromRecentLock = true;
  co_await syncFromRecentWithoutLock();
  if (life.expired()) co_return;
  syncFromRecentLock = false;
}

Task<void> AbModel::syncFromRecentWithoutLock() {
  std::weak_ptr<int> life = life_;
  std::exception_ptr failed;
  try {
    if (!shouldSyncAb()) co_return;
    const PeerList recent = co_await getRecentPeers();
    if (life.expired()) co_return;
    if (recent.empty()) co_return;
    abLog(QStringLiteral("sync from recent, len: %1").arg(recent.size()));
    // Tested again although syncTick did so, because the user may have switched to another book
    // while the recent peers were loading.
    if (!currentMaySync()) co_return;
    auto cur = currentShared();
    if (cur->initialized) co_await cur->syncFromRecent(recent);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) abLog(QStringLiteral("_syncFromRecentWithoutLock: ") + abErrorText(failed));
}

// Items that are not objects are skipped, but an object that can't be read as a peer fails the
// whole list. The caller then logs the error and syncs nothing.
PeerList decodeRecentPeers(const QString& text) {
  auto parsed = readJson(text.toStdString(), kMaxAbReplyBytes);
  if (!parsed.ok()) throw std::runtime_error(parsed.error().text);
  if (!parsed->is_array()) throw std::runtime_error("the recent peers are not a list");
  PeerList out;
  for (const auto& x : *parsed) {
    if (!x.is_object()) continue;
    auto peer = Peer::fromJson(x);
    if (!peer.ok()) throw std::runtime_error(peer.error().text);
    out.push_back(std::move(peer).value());
  }
  return out;
}

// Gives the sessions to merge: all of them after syncAllFromRecent was set, else those newly
// stored since the last question. Failures are logged and give an empty list, which the caller
// takes as nothing to do.
Task<PeerList> AbModel::getRecentPeers() {
  std::weak_ptr<int> life = life_;
  std::exception_ptr failed;
  try {
    Json filter = Json::array();
    // An empty filter is sent only in this case. If the list of new IDs comes out empty, the
    // function returns before the load, so "nothing new" isn't confused with the full sync. The
    // flag is cleared before the wait, so a request for a full sync made meanwhile is kept for the
    // next round.
    if (syncAllFromRecent) {
      syncAllFromRecent = false;
    } else {
      const QString ids = abText(co_await ctx_.bridge().mainGetNewStoredPeers());
      if (life.expired() || ids.isEmpty()) co_return PeerList{};
      auto parsed = readJson(ids.toStdString(), kMaxAbReplyBytes);
      if (!parsed.ok()) throw std::runtime_error(parsed.error().text);
      if (!parsed->is_array()) throw std::runtime_error("the new stored peers are not a list");
      for (const auto& x : *parsed) filter.push_back(abItemText(x).toStdString());
      if (filter.empty()) co_return PeerList{};
    }
    const QString text =
        abText(co_await ctx_.bridge().mainLoadRecentPeersForAb(QString::fromStdString(writeJson(filter))));
    if (life.expired() || text.isEmpty()) co_return PeerList{};
    co_return decodeRecentPeers(text);
  } catch (...) {
    failed = std::current_exception();
  }
  abLog(QStringLiteral("getRecentPeers: ") + abErrorText(failed));
  co_return PeerList{};
}

// --- editing ---

Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  std::shared_ptr<BaseAb> target;
  if (!name) {
    if (currentName.get() == kLegacyAddressBookName) co_return;
    target = currentShared();
  } else {
    if (*name == kLegacyAddressBookName) co_return;
    target = book(*name);
    if (!target) co_return;
  }
  co_await target->pullAb(true);
}

// Adds one peer made from the given fields. Password and note are included only if they aren't
// empty. Returns none on success, else the text to show; an ID already in the book is refused
// before anything is sent.
Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                     QStringList tagList, QString note) {
  std::weak_ptr<int> life = life_;
  if (idContainByCurrent(id)) {
    co_return id + QStringLiteral(" already exists in address book ") + current().name();
  }
  Json map = Json::object();
  map["id"] = id.toStdString();
  map["alias"] = alias.toStdString();
  map["tags"] = abTextList(tagList);
  if (!password.isEmpty()) map["password"] = password.toStdString();
  if (!note.isEmpty()) map["note"] = note.toStdString();
  std::vector<Json> list;
  list.push_back(std::move(map));
  auto result = co_await addPeersTo(std::move(list), currentName.get());
  if (!life.expired()) syncAllFromRecent = true;
  co_return result;
}

// The common path for adding peers to a named book: drop unknown tags, add, re-read, then refresh
// the tab and save. The later steps run after a failed add as well, since part of the peers may
// have reached the server.
Task<std::optional<QString>> AbModel::addPeersTo(std::vector<Json> list, QString name) {
  std::weak_ptr<int> life = life_;
  auto target = book(name);
  if (!target) co_return QStringLiteral("no such addressbook: ") + name;
  for (auto& p : list) target->removeNonExistentTags(p);
  auto result = co_await target->addPeers(std::move(list));
  if (life.expired()) co_return result;
  co_await pullNonLegacyAfterChange(name);
  if (life.expired()) co_return result;
  // Compared by object, after the waits: the tab needs reloading only if the book that was changed
  // is the one now shown.
  if (target == currentShared()) refreshTab();
  syncAllFromRecent = true;
  saveCache();
  co_return result;
}

namespace {
// The steps after a simple change: re-read, then notify and store as asked.
enum AbAfter { kNotifyPeers = 1, kSaveCache = 2 };
}  // namespace

// Makes up the whole body of a coroutine, so nothing may follow it. The call is pasted behind
// "target->", and the life token is tested after each wait. The parentheses round the second
// argument matter, because & binds more tightly than |, and callers pass two bits joined by |. The
// re-read runs whether the change succeeded or not, so the model returns to the server's state
// after a refusal.
#define AB_SIMPLE_CHANGE(call, after)                \
  std::weak_ptr<int> life = life_;                   \
  auto target = currentShared();                     \
  const bool result = co_await target->call;         \
  if (life.expired()) co_return result;              \
  co_await pullNonLegacyAfterChange();               \
  if (life.expired()) co_return result;              \
  if ((after)&kNotifyPeers) current().peers.touch(); \
  if ((after)&kSaveCache) saveCache();               \
  co_return result

Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tagList) {
  AB_SIMPLE_CHANGE(changeTagForPeers(ids, tagList), kNotifyPeers | kSaveCache);
}

Task<bool> AbModel::changeAlias(QString id, QString alias) {
  AB_SIMPLE_CHANGE(changeAlias(id, alias), kNotifyPeers | kSaveCache);
}

Task<bool> AbModel::changeNote(QString id, QString note) {
  AB_SIMPLE_CHANGE(changeNote(id, note), kNotifyPeers);
}

Task<bool> AbModel::setTagColor(QString tag, uint32_t color) {
  AB_SIMPLE_CHANGE(setTagColor(tag, color), kSaveCache);
}

Task<bool> AbModel::deleteTag(QString tag) { AB_SIMPLE_CHANGE(deleteTag(tag), kSaveCache); }

#undef AB_SIMPLE_CHANGE

// The list is the caller's own: the entry for "untagged" is removed from it, and it must live
// until the task has used it, as a coroutine keeps a reference parameter as a reference. No
// colours are passed, so the book chooses them.
Task<bool> AbModel::addTags(QStringList& tagList) {
  std::weak_ptr<int> life = life_;
  tagList.removeAll(kUntaggedTag);
  auto target = currentShared();
  const bool result = co_await target->addTags(tagList, TagColorMap{});
  if (life.expired()) co_return result;
  co_await pullNonLegacyAfterChange();
  if (life.expired()) co_return result;
  saveCache();
  co_return result;
}

// After the re-read the selection still holds the old name and would match no tag, so it is
// renamed too.
Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  std::weak_ptr<int> life = life_;
  auto target = currentShared();
  const bool result = co_await target->renameTag(oldName, newName);
  if (life.expired()) co_return result;
  co_await pullNonLegacyAfterChange();
  if (life.expired()) co_return result;
  QStringList selected = current().selectedTags.get();
  std::replace(selected.begin(), selected.end(), oldName, newName);
  current().selectedTags.set(std::move(selected));
  saveCache();
  co_return result;
}

// Works on a named book, which need not be the current one, and reads it again afterwards. False
// when there is no such book.
Task<bool> AbModel::changeSharedPassword(QString name, QString id, QString password) {
  std::weak_ptr<int> life = life_;
  auto target = book(name);
  if (!target) co_return false;
  const bool result = co_await target->changeSharedPassword(id, password);
  if (life.expired()) co_return result;
  co_await target->pullAb(true);
  co_return result;
}

bridge::Future<bool> AbModel::changePersonalHashPassword(const QString& id, const QString& hash) {
  record("changePersonalHashPassword");
  return toFuture(ctx_, changePersonalHashPasswordTask(id, hash));
}

// Goes to the personal book whichever one is current, or to the legacy book if there is no
// personal one. Only the personal book is read again. The cache is saved in the end, even if
// neither book exists.
Task<bool> AbModel::changePersonalHashPasswordTask(QString id, QString hash) {
  std::weak_ptr<int> life = life_;
  bool result = false;
  if (auto mine = book(kPersonalAddressBookName)) {
    result = co_await mine->changePersonalHashPassword(id, hash);
    if (life.expired()) co_return result;
    co_await mine->pullAb(true);
    if (life.expired()) co_return result;
  } else if (auto legacy = book(kLegacyAddressBookName)) {
    result = co_await legacy->changePersonalHashPassword(id, hash);
    if (life.expired()) co_return result;
  }
  saveCache();
  co_return result;
}

// Deletes the peers, re-reads and updates the view. In legacy mode a check follows after 2000 ms,
// since a deleted peer that is still among the host's stored sessions can come back with the next
// sync.
Task<bool> AbModel::deletePeers(QStringList ids) {
  std::weak_ptr<int> life = life_;
  auto target = currentShared();
  const bool result = co_await target->deletePeers(ids);
  if (life.expired()) co_return result;
  co_await pullNonLegacyAfterChange();
  if (life.expired()) co_return result;
  current().peers.touch();
  refreshTab();
  saveCache();
  if (legacyMode.get() && current().isPersonal()) {
    ctx_.timers().singleShot(kReaddedCheckMs, [this, life, ids] {
      if (life.expired()) return;
      spawn(ctx_, "synced_peer_readded",
            [](AbModel* self, std::weak_ptr<int> alive, QStringList list) -> Task<void> {
              if (!self->shouldSyncAb()) co_return;
              for (const auto& id : list) {
                auto exists = co_await self->ctx_.bridge().mainPeerExists(id);
                if (alive.expired()) co_return;
                // The first ID that still exists is enough: one notice is shown, a full sync is
                // asked for, and the remaining IDs are not checked.
                if (exists && exists.value()) {
                  self->ctx_.toasts().showNotice(
                      translate(self->ctx_, QStringLiteral("synced_peer_readded_tip")), ToastOptions{});
                  self->syncAllFromRecent = true;
                  co_return;
                }
              }
            }(this, life, ids));
    });
  }
  callbackPeerUpdate();
  co_return result;
}

// "Off" is stored as "N" in a custom client and otherwise as an empty text; shouldSyncAb reads
// both as off. The flag and the counter are set so that, once switched on, the next tick starts a
// full sync.
Task<void> AbModel::setShouldAsync(bool on) {
  std::weak_ptr<int> life = life_;
  const QString value = on ? QStringLiteral("Y") : ctx_.isCustomClient() ? QStringLiteral("N") : QString();
  co_await ctx_.bridge().mainSetLocalOption(QStringLiteral("sync-ab-with-recent-sessions"), value);
  if (life.expired()) co_return;
  syncAllFromRecent = true;
  timerCounter = 0;
}

}  // namespace ui
