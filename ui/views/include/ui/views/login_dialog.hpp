#pragma once
// The account's dialogs: login (password form and single sign-on
// providers), the verification code, and the logout confirmation. They
// show in the dialog manager of the window-global session object.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/models/oidc_auth.hpp"
#include "ui/models/zyks.hpp"

namespace ui {

class WindowContext;
class FFI;

// One login dialog per window: a second call answers the pending result of
// the open one. True after a sign-in that closed it, false after its close
// button or Escape (and after a code login), none when dismissed.
bridge::Future<std::optional<bool>> loginDialog(WindowContext& ctx, FFI& global);
// True when the code was accepted, none when cancelled.
bridge::Future<std::optional<bool>> verificationCodeDialog(WindowContext& ctx, FFI& global,
                                                           std::optional<UserPayload> user,
                                                           std::optional<QString> secret, bool isEmailCode);
void logOutConfirmDialog(WindowContext& ctx, FFI& global);

// A provider's picture: its own SVG when the server sent an acceptable
// one (at most 64 KiB, drawable, referring to nothing outside), else the
// built-in one under `assetRoot`.
QByteArray oidcIconSvg(const std::optional<QString>& serverIcon, const QString& iconKey, const QString& assetRoot);

// Where the views' pictures are ("assets/..." below it).
QString loginAssetRoot();

}  // namespace ui
