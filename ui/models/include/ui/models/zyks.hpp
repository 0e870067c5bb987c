#pragma once
// Records of the account server: the user, the login request and reply,
// a failed request, and a single sign-on provider. Readers never throw:
// a member of another kind than the record allows is an error whose text
// names the member (never its value).

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <result/result.hpp>

#include "ui/core/json.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

class WindowContext;

enum class UserStatus { kDisabled, kNormal, kUnverified };

// "UserStatus.kNormal"
QString toString(UserStatus status);
// 0, 1 or -1.
int userStatusNumber(UserStatus status);

struct UserPayload {
  QString name;
  QString displayName;
  QString avatar;
  QString email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  static zyk::Result<UserPayload> fromJson(const Json& object);
  // {"name", "display_name", "avatar", "status"}: the stored "user_info".
  Json toJson() const;
  // {"name", "display_name"}
  Json toGroupCacheJson() const;
  // The display name when it holds more than blanks, else the name.
  const QString& displayNameOrName() const { return displayName.trimmed().isEmpty() ? name : displayName; }
  friend bool operator==(const UserPayload&, const UserPayload&) = default;
};

struct LoginRequest {
  std::optional<QString> username;
  std::optional<QString> password;
  QString id;
  QString uuid;
  bool autoLogin = true;
  QString type;
  std::optional<QString> verificationCode;
  std::optional<QString> tfaCode;
  std::optional<QString> secret;
  // The core's device information text (`main_get_login_device_info`).
  QString deviceInfo;

  // Members in the order above; device information that is not a JSON
  // object goes as {} with a debug line.
  Json toJson() const;
};

struct LoginResponse {
  std::optional<QString> access_token;
  std::optional<QString> type;
  std::optional<QString> tfa_type;
  std::optional<QString> secret;
  std::optional<UserPayload> user;

  static zyk::Result<LoginResponse> fromJson(const Json& object);
};

// A failed account request: the HTTP status (0 for an "error" member in a
// 200 reply) and the server's message or the request's fallback text.
class RequestException : public std::runtime_error {
 public:
  RequestException(int status, QString message);
  int statusCode;
  QString error;
  // "RequestException, statusCode: 401, error: x"
  QString toString() const;
};

// One single sign-on provider: "name" and an optional SVG "icon".
struct ConfigOP {
  QString name;
  std::optional<QString> icon;
  static zyk::Result<ConfigOP> fromJson(const Json& object);
};

// The "/api/login-options" reply: a JSON list of texts. The first
// "common-oidc/" element's list of provider maps, or one {"name"} per
// "oidc/" element; anything else fails.
zyk::Result<std::vector<Json>> parseLoginOptions(std::string_view body);

// Whether a token may be stored and sent: no control characters (they
// would split the HTTP headers it goes into).
bool loginTokenUsable(const QString& token);

// The text of a reply's "error" member: none when missing or null; a text
// as it is; anything else its compact JSON text cut to 256 characters.
std::optional<QString> replyErrorText(const Json& object);

// One accessible device group: "name" ("" when missing or null).
struct DeviceGroupPayload {
  QString name;
  static zyk::Result<DeviceGroupPayload> fromJson(const Json& object);
  // {"name"}
  Json toGroupCacheJson() const;
  friend bool operator==(const DeviceGroupPayload&, const DeviceGroupPayload&) = default;
};

// One accessible peer as the account server lists it.
struct PeerPayload {
  QString id;
  std::shared_ptr<const Json> info;  // an object; any other value reads as {}
  QString userName;
  QString deviceGroupName;
  QString note;
  static zyk::Result<PeerPayload> fromJson(const Json& object);
  PeerPtr toPeer() const;
};

// The platform name of an "os" text: "Windows", "Linux", "Mac OS",
// "Android", or none.
std::optional<QString> platformFromOs(const Json& os);

// The user's rights on a shared book.
enum class ShareRule { read = 1, readWrite = 2, fullControl = 3 };
// "Read-only", "Read/Write", "Full Control" translated; another number as
// its decimal text.
QString shareRuleDesc(WindowContext& ctx, int64_t rule);

struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  std::shared_ptr<const Json> info;  // none, or the server's value; "password": the default shared password
  int64_t rule = static_cast<int64_t>(ShareRule::read);
  // "guid", "name", "owner" texts, "note" text or null (dropped), "info"
  // kept as it is, "rule" an integer (0 when missing).
  static zyk::Result<AbProfile> fromJson(const Json& object);
};

struct AbTag {
  QString name;
  std::optional<uint32_t> color;  // ARGB; none when missing or null
  static zyk::Result<AbTag> fromJson(const Json& object);
};

// The owner mark of an account cache: SHA-256 of the token's UTF-8 bytes,
// 64 lower-case hexadecimal digits.
QString ownerMark(const QString& token);

// Reply readers of the address-book and group requests. The error texts are
// those the panels show: the body when it has 1 to 127 characters, else the
// parser's message, after "HTTP <status>, " when the status is not 200.
inline constexpr std::size_t kMaxAbReplyBytes = std::size_t{64} << 20;
// A paged fetch of a book or group list stops here whatever "total" says.
inline constexpr int kMaxAbPages = 10'000;
zyk::Result<Json> jsonDecodeRespMap(const QString& body, int status);
zyk::Result<Json> jsonDecodeRespList(const QString& body, int status);
// The error text of a change request: "" only for status 200 with an empty body.
QString jsonDecodeActionResp(const QString& body, int status);

// A list read page by page whose items are unique by name: a later item
// of a name already there replaces the first of that name in place, else it
// is appended. The list's own items are indexed first. The index is an
// open-addressed table of positions: no key copies, no node per item.
template <class T>
class MergeByName {
 public:
  explicit MergeByName(std::vector<T>& list) : list_(list) {
    rehash(std::size_t{16});
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t hash = qHash(list[i].name);
      const std::size_t slot = probe(list[i].name, hash);
      if (slots_[slot].position == 0) insert(slot, hash, i);
    }
  }
  void add(T item) {
    const std::size_t hash = qHash(item.name);
    const std::size_t slot = probe(item.name, hash);
    if (slots_[slot].position != 0) {
      list_[slots_[slot].position - 1] = std::move(item);
      return;
    }
    list_.push_back(std::move(item));
    insert(slot, hash, list_.size() - 1);
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t position = 0;  // index + 1; 0: empty
  };
  // The slot holding `name`, else the empty slot where it goes.
  std::size_t probe(const QString& name, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.position == 0 || (slot.hash == hash && list_[slot.position - 1].name == name)) return s;
    }
  }
  void insert(std::size_t slot, std::size_t hash, std::size_t index) {
    slots_[slot] = Slot{hash, index + 1};
    // At most half full.
    if (++used_ * 2 > slots_.size()) rehash(slots_.size() * 2);
  }
  void rehash(std::size_t size) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      std::size_t s = slot.hash & mask;
      while (slots_[s].position != 0) s = (s + 1) & mask;
      slots_[s] = slot;
    }
  }

  std::vector<T>& list_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace ui
