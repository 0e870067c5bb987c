/*
 * Brings a seed file into a running server in two steps: the file is read under a size cap and
 * parsed, then the parsed tree is walked and each member handed to the server as it is reached.
 * The small helpers check one member each and return either its value or an error, and the walk
 * passes the first error on. Nothing is rolled back on an error, so accounts, tokens and data
 * taken before the bad member stay in the server.
 */
#include "ui/models/testing/account_seed.hpp"

#include <QFile>

#include <nlohmann/json.hpp>

#include <string>

namespace ui::testing {
namespace {

constexpr std::size_t kMaxSeedBytes = 64u << 20;
// The limit holds for each "generate_peers" on its own, not for their sum over a seed.
constexpr int64_t kMaxGenerated = 100'000;

zyk::Result<void> bad(const std::string& what) {
  return zyk::make_error(zyk::ErrorKind::InvalidData, "seed: " + what);
}

// A missing key gives an empty list, while a key that is present must hold an array of objects;
// even null is refused. `where` is the dotted path of the parent with its closing dot, as in
// "data.ann.", and only serves the error text.
zyk::Result<std::vector<Json>> objectList(const Json& parent, const char* key, const std::string& where) {
  std::vector<Json> out;
  if (!parent.contains(key)) return out;
  const Json& list = parent[key];
  if (!list.is_array()) return zyk::make_error(zyk::ErrorKind::InvalidData, "seed: " + where + key + " is not a list");
  for (const Json& item : list) {
    if (!item.is_object()) {
      return zyk::make_error(zyk::ErrorKind::InvalidData, "seed: " + where + key + " holds a non-object");
    }
    out.push_back(item);
  }
  return out;
}

zyk::Result<int64_t> generated(const Json& parent, const std::string& where) {
  if (!parent.contains("generate_peers")) return int64_t{0};
  const Json& n = parent["generate_peers"];
  // The type test must come first, because get<int64_t>() throws on a text or an object. Both 0
  // and kMaxGenerated itself are accepted.
  if (!n.is_number_integer() || n.get<int64_t>() < 0 || n.get<int64_t>() > kMaxGenerated) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "seed: " + where + "generate_peers out of range");
  }
  return n.get<int64_t>();
}

// The peer depends on nothing but `i` and `prefix`, so a seed gives the same peers on each load.
// With i = 100 and "device-" it has id "100000100", username "user3" (100 % 97), hostname
// "device-100" and platform "Linux" (100 % 3 is 1). Ids start anew for each list, so the account's
// list and its books share them.
Json generatedPeer(int64_t i, const std::string& prefix) {
  const std::string id = std::to_string(100'000'000 + i);
  return Json{{"id", id},       {"hash", ""},         {"username", "user" + std::to_string(i % 97)},
              {"hostname", prefix + std::to_string(i)}, {"platform", i % 3 == 0 ? "Windows" : "Linux"},
              {"alias", ""},    {"tags", Json::array()}};
}

}  // namespace

zyk::Result<Json> readAccountSeed(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "seed: cannot open " + path.toStdString());
  }
  // Asking for one byte more than the limit tells a file that is too large from one of exactly the
  // limit, without reading the rest of it.
  const QByteArray bytes = file.read(static_cast<qint64>(kMaxSeedBytes) + 1);
  if (static_cast<std::size_t>(bytes.size()) > kMaxSeedBytes) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "seed: file too large");
  }
  return readJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), kMaxSeedBytes);
}

zyk::Result<void> loadAccountSeed(FakeAccountServer& server, const Json& seed) {
  if (!seed.is_object()) return bad("not an object");
  auto accounts = objectList(seed, "accounts", "");
  if (!accounts) return accounts.error();
  for (const Json& a : accounts.value()) {
    if (!a.contains("name") || !a["name"].is_string()) return bad("an account without a name");
    FakeAccountServer::Account account;
    account.user.name = QString::fromStdString(a["name"].get<std::string>());
    if (a.contains("display_name") && a["display_name"].is_string()) {
      account.user.displayName = QString::fromStdString(a["display_name"].get<std::string>());
    }
    if (a.contains("password") && a["password"].is_string()) {
      account.password = QString::fromStdString(a["password"].get<std::string>());
    }
    server.addAccount(account);
  }
  if (seed.contains("tokens")) {
    if (!seed["tokens"].is_object()) return bad("tokens is not an object");
    // The account name is not looked up. A token for an unknown account still opens the
    // address-book paths, but "/api/currentUser" answers it with 401.
    for (const auto& [token, name] : seed["tokens"].items()) {
      if (!name.is_string()) return bad("a token's account is not a text");
      server.addToken(QString::fromStdString(token), QString::fromStdString(name.get<std::string>()));
    }
  }
  if (!seed.contains("data")) return {};
  if (!seed["data"].is_object()) return bad("data is not an object");
  for (const auto& [name, d] : seed["data"].items()) {
    const std::string where = "data." + name + ".";
    if (!d.is_object()) return bad(where + " is not an object");
    FakeAccountServer::AccountData& data = server.data(QString::fromStdString(name));
    // Three cases: a missing key keeps the default guid, null switches the account to legacy mode,
    // and a text replaces the guid.
    if (d.contains("personal_guid")) {
      if (d["personal_guid"].is_null()) {
        data.personalGuid.reset();
      } else if (d["personal_guid"].is_string()) {
        data.personalGuid = QString::fromStdString(d["personal_guid"].get<std::string>());
      } else {
        return bad(where + "personal_guid is not a text");
      }
    }
    if (d.contains("max_peer_one_ab") && d["max_peer_one_ab"].is_number_integer()) {
      data.maxPeerOneAb = d["max_peer_one_ab"].get<int64_t>();
    }
    // These lists are filled before any peer is generated, since generated peers take their user
    // and group names from them. `list` is a pointer into `data`, so the assignment replaces the
    // account's list, with an empty one if the key is missing.
    for (auto [key, list] : {std::pair{"device_groups", &data.deviceGroups}, std::pair{"users", &data.users},
                             std::pair{"peers", &data.peers}, std::pair{"shared_profiles", &data.sharedProfiles}}) {
      auto items = objectList(d, key, where);
      if (!items) return items.error();
      *list = std::move(items.value());
    }
    auto more = generated(d, where);
    if (!more) return more.error();
    for (int64_t i = 0; i < more.value(); ++i) {
      Json p = generatedPeer(i, "device-");
      // Users are dealt out in turn: with three users, peer 4 belongs to users[1]. Device groups
      // follow the same scheme below.
      if (!data.users.empty()) p["user_name"] = data.users[static_cast<std::size_t>(i) % data.users.size()]["name"];
      if (!data.deviceGroups.empty()) {
        p["device_group_name"] = data.deviceGroups[static_cast<std::size_t>(i) % data.deviceGroups.size()]["name"];
      }
      data.peers.push_back(std::move(p));
    }
    // The document is kept as its JSON text, as the server hands it out inside a string. A null
    // here is stored as the text "null", which still counts as a legacy document.
    if (d.contains("legacy")) data.legacyData = QByteArray::fromStdString(d["legacy"].dump());
    if (!d.contains("books")) continue;
    if (!d["books"].is_object()) return bad(where + "books is not an object");
    for (const auto& [guid, b] : d["books"].items()) {
      const std::string at = where + "books." + guid + ".";
      if (!b.is_object()) return bad(at + " is not an object");
      FakeAccountServer::BookData& book = data.books[QString::fromStdString(guid)];
      auto peers = objectList(b, "peers", at);
      if (!peers) return peers.error();
      book.peers = std::move(peers.value());
      auto tags = objectList(b, "tags", at);
      if (!tags) return tags.error();
      book.tags = std::move(tags.value());
      auto count = generated(b, at);
      if (!count) return count.error();
      // Generated peers come after the listed ones and, unlike the account's own, carry no user or
      // group name.
      for (int64_t i = 0; i < count.value(); ++i) book.peers.push_back(generatedPeer(i, "book-"));
    }
  }
  return {};
}

}  // namespace ui::testing
