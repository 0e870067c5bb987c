/*
 * Converts peer records between JSON and Peer objects and keeps a window's named peer list
 * current. A Peers object gets its records from a supplied function or from the text in its load
 * event, indexes them by id and notifies its listeners; a second event switches online flags in
 * place through that index. The index holds plain pointers to records the list owns, so replacing
 * the list must be followed by a rebuild. event_ is set before each notification, so a listener
 * can tell a load from an online change.
 */
#include "ui/models/peer_model.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <unordered_map>

#include "bridge/event_map.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPeerModelLog{"ui::models"};

// Upper bound of a "peers" text; its depth is bounded by readJson.
constexpr std::size_t kPeersTextMaxBytes = std::size_t{64} << 20;

// The text members of the full form, in the order `toJson` writes them
// (tags, relay, RDP and the rest are placed around them there).
struct PeerTextField {
  const char* member;
  QString Peer::*field;
  bool secret;
};
// A new row is read and printed at once, but toJson() lists its members by hand and needs a line
// of its own.
constexpr PeerTextField kPeerTextFields[] = {
    {"id", &Peer::id, false},
    {"hash", &Peer::hash, true},
    {"password", &Peer::password, true},
    {"username", &Peer::username, false},
    {"hostname", &Peer::hostname, false},
    {"platform", &Peer::platform, false},
    {"alias", &Peer::alias, false},
    {"rdpPort", &Peer::rdpPort, false},
    {"rdpUsername", &Peer::rdpUsername, false},
    {"loginName", &Peer::loginName, false},
    {"device_group_name", &Peer::deviceGroupName, false},
};

// Names the member and the wanted type but not the value found, so a password or hash does not
// reach the log through the error text.
zyk::Error peerTypeError(const std::string& member, const char* want) {
  return zyk::make_error(zyk::ErrorKind::InvalidData, "type error: member \"" + member + "\" is not " + want);
}

// The value must be a text, as get_ref throws otherwise; the callers check is_string() first.
QString peerQText(const Json& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }
std::string peerStdText(const QString& s) { return s.toStdString(); }

Json peerTagsJson(const QStringList& tags) {
  Json list = Json::array();
  for (const auto& t : tags) list.push_back(peerStdText(t));
  return list;
}

}  // namespace

QString peerTabIndexText(PeerTabIndex index) {
  static const char* const names[] = {"recent", "fav", "lan", "ab", "group"};
  const int i = static_cast<int>(index);
  // A value outside the enum prints "?" instead of reading past the table, which therefore needs
  // kPeerTabCount names.
  return QStringLiteral("PeerTabIndex.") + QString::fromLatin1(i >= 0 && i < kPeerTabCount ? names[i] : "?");
}

QString updateEventText(UpdateEvent event) {
  return event == UpdateEvent::load ? QStringLiteral("UpdateEvent.load")
                                    : QStringLiteral("UpdateEvent.online");
}

// A missing or null member keeps its default. A wrong type in a table field, the tags or
// same_server fails the whole record, while in forceAlwaysRelay or note it does not.
zyk::Result<PeerPtr> Peer::fromJson(const Json& map) {
  if (!map.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "type error: not a map");
  auto peer = std::make_shared<Peer>();
  for (const auto& f : kPeerTextFields) {
    auto it = map.find(f.member);
    if (it == map.end() || it->is_null()) continue;
    if (!it->is_string()) return peerTypeError(f.member, "a text");
    (*peer).*(f.field) = peerQText(*it);
  }
  if (auto it = map.find("tags"); it != map.end() && !it->is_null()) {
    if (!it->is_array()) return peerTypeError("tags", "a list");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& t = (*it)[i];
      if (!t.is_string()) return peerTypeError("tags[" + std::to_string(i) + "]", "a text");
      peer->tags.push_back(peerQText(t));
    }
  }
  if (auto it = map.find("forceAlwaysRelay"); it != map.end()) {
    // The flag travels as text, the way toJson() writes it: "true" sets it, and anything else, a
    // JSON boolean included, gives false.
    peer->forceAlwaysRelay = it->is_string() && it->get_ref<const std::string&>() == "true";
  }
  if (auto it = map.find("note"); it != map.end() && it->is_string()) peer->note = peerQText(*it);
  // Three states: missing or null leaves the value unset, which toJson() writes back as null.
  if (auto it = map.find("same_server"); it != map.end() && !it->is_null()) {
    if (!it->is_boolean()) return peerTypeError("same_server", "a boolean");
    peer->sameServer = it->get<bool>();
  }
  return peer;
}

zyk::Result<PeerPtr> Peer::fromGroupCacheJson(const Json& map) {
  auto peer = fromJson(map);
  if (!peer) return peer;
  // The group cache spells this member differently from the full form. If a record has both, this
  // one wins.
  if (auto it = map.find("login_name"); it != map.end() && !it->is_null()) {
    if (!it->is_string()) return peerTypeError("login_name", "a text");
    (*peer)->loginName = peerQText(*it);
  }
  return peer;
}

PeerPtr Peer::placeholder() { return std::make_shared<Peer>(); }

// The full form, with hash and password. The online flag is not written, so a record read back
// starts with the default.
Json Peer::toJson() const {
  Json j = Json::object();
  j["id"] = peerStdText(id);
  j["hash"] = peerStdText(hash);
  j["password"] = peerStdText(password);
  j["username"] = peerStdText(username);
  j["hostname"] = peerStdText(hostname);
  j["platform"] = peerStdText(platform);
  j["alias"] = peerStdText(alias);
  j["tags"] = peerTagsJson(tags);
  j["forceAlwaysRelay"] = forceAlwaysRelay ? "true" : "false";
  j["rdpPort"] = peerStdText(rdpPort);
  j["rdpUsername"] = peerStdText(rdpUsername);
  j["loginName"] = peerStdText(loginName);
  j["device_group_name"] = peerStdText(deviceGroupName);
  j["note"] = peerStdText(note);
  j["same_server"] = sameServer ? Json(*sameServer) : Json(nullptr);
  return j;
}

// The password is left out either way; the hash is added only on request.
Json Peer::toCustomJson(bool includingHash) const {
  Json j = Json::object();
  j["id"] = peerStdText(id);
  j["username"] = peerStdText(username);
  j["hostname"] = peerStdText(hostname);
  j["platform"] = peerStdText(platform);
  j["alias"] = peerStdText(alias);
  j["tags"] = peerTagsJson(tags);
  if (includingHash) j["hash"] = peerStdText(hash);
  return j;
}

Json Peer::toGroupCacheJson() const {
  Json j = Json::object();
  j["id"] = peerStdText(id);
  j["username"] = peerStdText(username);
  j["hostname"] = peerStdText(hostname);
  j["platform"] = peerStdText(platform);
  j["login_name"] = peerStdText(loginName);
  j["device_group_name"] = peerStdText(deviceGroupName);
  return j;
}

PeerPtr Peer::copy() const {
  auto p = std::make_shared<Peer>(*this);
  p->tags.detach();  // a list of its own
  return p;
}

void PrintTo(const Peer& peer, std::ostream* os) {
  *os << "Peer{";
  bool first = true;
  for (const auto& f : kPeerTextFields) {
    const QString& v = peer.*(f.field);
    if (!first) *os << ", ";
    first = false;
    *os << f.member << '=';
    if (f.secret) {
      *os << (v.isEmpty() ? "<empty>" : "<set>");
    } else {
      *os << '"' << v.toStdString() << '"';
    }
  }
  *os << ", tags=[" << peer.tags.join(QStringLiteral(",")).toStdString()
      << "], forceAlwaysRelay=" << peer.forceAlwaysRelay << ", online=" << peer.online << ", note=\""
      << peer.note.toStdString()
      << "\", sameServer=" << (peer.sameServer ? (*peer.sameServer ? "true" : "false") : "unset") << '}';
}

// Empty parts are dropped: "111,,222" gives two ids, and an empty text gives none.
QStringList splitPeerIds(const QString& text) { return text.split(QLatin1Char(','), Qt::SkipEmptyParts); }

// Needed after any change to the list or to a record's id. Several records may share an id, so
// each id maps to a list of pointers.
void PeerIndex::rebuild(const PeerList& list) {
  byId_.clear();
  byId_.reserve(list.size());
  for (const auto& p : list) byId_[p->id].push_back(p.get());
}

const std::vector<Peer*>* PeerIndex::find(const QString& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

// Holds if every indexed record still has the id it is filed under, the totals agree, and each
// record of the list is found under its id. It reads through the stored pointers, so the indexed
// records must still be alive.
bool PeerIndex::matches(const PeerList& list) const {
  std::size_t total = 0;
  for (const auto& [id, records] : byId_) {
    for (const Peer* p : records) {
      if (p->id != id) return false;
    }
    total += records.size();
  }
  if (total != list.size()) return false;
  for (const auto& p : list) {
    const auto* records = find(p->id);
    if (records == nullptr || std::find(records->begin(), records->end(), p.get()) == records->end())
      return false;
  }
  return true;
}

Peers::Peers(WindowContext& ctx, QString name, QString loadEvent, InitPeers getInitPeers)
    : ctx_(ctx),
      name_(std::move(name)),
      loadEvent_(std::move(loadEvent)),
      getInitPeers_(std::move(getInitPeers)),
      guard_(std::make_shared<Peers*>(this)) {
  // Without a source function, or when it yields nothing, the list starts empty and waits for its
  // load event.
  if (getInitPeers_) {
    if (auto init = getInitPeers_()) peers_ = std::move(*init);
  }
  index_.rebuild(peers_);
  // Each handler checks its list still lives, runs to its end without
  // waiting, and keeps its errors to itself: a failing handler would stop
  // the handlers registered after it.
  const auto wrap = [weak = std::weak_ptr<Peers*>(guard_)](void (Peers::*step)(const Json&),
                                                           const char* what) {
    return [weak, step, what](const bridge::EventMap& event) {
      if (auto self = weak.lock()) {
        try {
          ((**self).*step)(event);
        } catch (const std::exception& e) {
          ZLOG_DEBUG(kPeerModelLog, "{} failed: {}", what, e.what());
        }
      }
      return bridge::Future<void>::ready({});
    };
  };
  // Registration comes last, so a handler finds the list and its index already filled.
  auto& ffi = ctx_.platformFFI();
  ffi.registerEventHandler(QStringLiteral("callback_query_onlines"), name_,
                           wrap(&Peers::updateOnlineState, "online answer"));
  ffi.registerEventHandler(loadEvent_, name_, wrap(&Peers::updatePeers, "peer list load"));
}

// The handlers hold only a weak pointer to the guard. Once it is gone, a late event finds it
// expired and does nothing instead of calling into a destroyed list.
Peers::~Peers() { guard_.reset(); }

// Any failure gives an empty list and a debug line. One bad element rejects the whole text, so a
// partly read list is not returned.
PeerList Peers::decodePeers(const QString& text) {
  if (text.isEmpty()) return {};
  const std::string bytes = text.toStdString();
  auto parsed = readJson(bytes, kPeersTextMaxBytes);
  if (!parsed) {
    // nlohmann's own messages quote the input: only the place is kept.
    std::size_t offset = 0;
    // The text is parsed a second time, only after a failure, because the exception carries the
    // byte position.
    if (parsed.error().kind == zyk::ErrorKind::InvalidData) {
      try {
        const Json again = Json::parse(bytes);
        static_cast<void>(again);
      } catch (const Json::parse_error& e) {
        offset = e.byte;
      } catch (const std::exception&) {
      }
    }
    // Zero means the second parse gave no position, so the reader's own error text is logged.
    if (offset > 0) {
      ZLOG_DEBUG(kPeerModelLog, "peers(): parse error at byte {}", offset);
    } else {
      ZLOG_DEBUG(kPeerModelLog, "peers(): {}", parsed.error().text);
    }
    return {};
  }
  const Json& list = *parsed;
  if (!list.is_array()) {
    ZLOG_DEBUG(kPeerModelLog, "peers(): type error: not a list");
    return {};
  }
  PeerList out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto peer = Peer::fromJson(list[i]);
    if (!peer) {
      ZLOG_DEBUG(kPeerModelLog, "peers(): element {}: {}", i, peer.error().text);
      return {};
    }
    out.push_back(std::move(*peer));
  }
  return out;
}

void Peers::updatePeers(const Json& event) {
  std::optional<QString> text;
  if (!getInitPeers_) {
    text = bridge::memberText(event, "peers");
    if (!text) return;  // rejected before any change
  }
  // Online states by id; a later duplicate wins.
  std::unordered_map<QString, bool> onlineStates;
  onlineStates.reserve(peers_.size());
  for (const auto& p : peers_) onlineStates[p->id] = p->online;
  // The old list goes before the new one is built: a reload of a large list
  // then needs room for one list, not two.
  index_.clear();
  // The index had to be cleared before this, as its pointers would dangle once the records are
  // released.
  peers_.clear();
  // clear() alone keeps the vector's capacity; this asks for that memory back as well.
  peers_.shrink_to_fit();

  PeerList next;
  if (getInitPeers_) {
    if (auto init = getInitPeers_()) next = std::move(*init);
  } else {
    next = decodePeers(*text);
  }

  ids_.clear();
  // Empty parts are kept here, unlike in splitPeerIds(): "a,,b" gives three entries.
  if (auto ids = bridge::memberText(event, "ids")) ids_ = ids->split(QLatin1Char(','));
  for (const auto& p : next) {
    auto it = onlineStates.find(p->id);
    // A reload keeps known states: if 111 was online and 222 is new, 111 stays online and 222
    // starts offline, whatever the source put in the flag.
    p->online = it != onlineStates.end() && it->second;
  }
  peers_ = std::move(next);
  index_.rebuild(peers_);
  event_ = UpdateEvent::load;
  notifier_.notify();
}

// Changes no records. It announces a load, so listeners react as they would to a new list.
void Peers::refilter() {
  event_ = UpdateEvent::load;
  notifier_.notify();
}

// Ids not in the list are skipped. Offlines are applied second, so an id named in both ends up
// offline. Listeners are told once per event, and only if some flag was switched, so a repeated
// answer stays silent.
void Peers::updateOnlineState(const Json& event) {
  // Without "onlines" nothing applies; without "offlines" the onlines do.
  auto onlines = bridge::memberText(event, "onlines");
  if (!onlines) return;
  int changes = 0;
  for (const QString& id : splitPeerIds(*onlines)) {
    if (const auto* records = index_.find(id)) {
      // All records sharing the id are switched together, and each one switched counts as a
      // change.
      for (Peer* p : *records) {
        if (!p->online) {
          p->online = true;
          ++changes;
        }
      }
    }
  }
  if (auto offlines = bridge::memberText(event, "offlines")) {
    for (const QString& id : splitPeerIds(*offlines)) {
      if (const auto* records = index_.find(id)) {
        for (Peer* p : *records) {
          if (p->online) {
            p->online = false;
            ++changes;
          }
        }
      }
    }
  }
  if (changes > 0) {
    event_ = UpdateEvent::online;
    notifier_.notify();
  }
}

}  // namespace ui
