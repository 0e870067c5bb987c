#pragma once
// Stand-in for the account model of the window-global session object, with
// what the foundation uses: the signed-in user's name and signing out. Calls
// are recorded; the account issue grows it in place. Kept in the window's
// registry under the empty tag.

#include <QString>

#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class UserModel {
 public:
  // Not empty while a user is signed in.
  Observable<QString> userName;

  // Signs out against `apiServer` (else the one in force).
  bridge::Future<void> logOut(std::optional<QString> apiServer = std::nullopt) {
    logOutCalls.push_back(std::move(apiServer));
    userName.set(QString());
    return bridge::Future<void>::ready({});
  }
  std::vector<std::optional<QString>> logOutCalls;

  // Re-reads the signed-in user; counted.
  bridge::Future<void> refreshCurrentUser() {
    ++refreshCalls;
    return bridge::Future<void>::ready({});
  }
  int refreshCalls = 0;
};

}  // namespace ui
