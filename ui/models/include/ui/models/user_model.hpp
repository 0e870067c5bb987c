#pragma once
// The signed-in account of a window: remembered across restarts in the
// local options "access_token" and "user_info", re-read from the account
// server, signed in and out there. The window-global session object's
// instance (registry, empty tag) is the one the window uses; it tells the
// address-book and group models of its session object to pull or reset.
//
// Account requests go to the core's API server address. A plain "http://"
// address is used only when the user chose it (see `checkApiServerBase`).

#include <QString>

#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/zyks.hpp"

namespace ui {

class WindowContext;
class FFI;

inline constexpr int kLogoutTimeLimitMs = 2000;

class UserModel {
 public:
  // `owner` is the session object that holds this model (and outlives it).
  UserModel(WindowContext& ctx, FFI& owner);
  ~UserModel();
  UserModel(const UserModel&) = delete;
  UserModel& operator=(const UserModel&) = delete;

  Observable<QString> userName;
  Observable<QString> displayName;
  Observable<QString> avatar;
  Observable<bool> isAdmin{false};
  // The last failed refresh; emptied whenever `userName` changes.
  Observable<QString> networkError;
  Observable<bool> errorFromServer{false};

  bool isLogin() const { return !userName.get().isEmpty(); }
  QString displayNameOrUserName() const;
  // "Ann Lee (@ann)", "ann" or "".
  QString accountLabelWithHandle() const;

  // Re-reads the user; at most one request per window at a time.
  bridge::Future<void> refreshCurrentUser();
  // Fails with RequestException, or with the reply's decoding error.
  Task<LoginResponse> login(LoginRequest request);
  // Reads a login reply and adopts its user; throws when it does not read.
  LoginResponse getLoginResponseFromAuthBody(const Json& body);
  // Provider maps ({"name"} or {"name", "icon"}).
  Task<std::vector<Json>> queryOidcLoginOptions();
  // Signs out at the server (at most kLogoutTimeLimitMs), then resets.
  bridge::Future<void> logOut(std::optional<QString> apiServer = std::nullopt);
  Task<void> reset(bool resetOtherModels);
  std::optional<Json> getLocalUserInfo();
  Task<void> updateOtherModels();

 private:
  Task<void> refreshTask();
  Task<void> logOutTask(std::optional<QString> apiServer);
  void parseAndUpdateUser(const UserPayload& user);
  void updateLocalUserInfo();
  // The window's in-flight flag (one per window, in its registry).
  bool& refreshing();

  WindowContext& ctx_;
  FFI& owner_;
  Subscription userNameListener_;
};

// Refuses (RequestException 0, "Refused insecure API server address") a
// plain "http://" base unless the user chose it: the server option
// "api-server" begins with "http://", or it is empty and
// "custom-rendezvous-server" is set, or the host is a loopback address.
Task<void> checkApiServerBase(WindowContext& ctx, QString base);

}  // namespace ui
