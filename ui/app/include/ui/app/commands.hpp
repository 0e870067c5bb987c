#pragma once
// Running a command line or a link (`handleUriLink`). It ends, as the connect
// action does, in the window's `SessionOpener`.

#include <QString>
#include <QStringList>

#include <optional>

#include "bridge/future.hpp"
#include "ui/app/links.hpp"
#include "ui/core/json.hpp"
#include "ui/windows/connect_action.hpp"

namespace ui {

class WindowContext;

struct UriLinkInput {
  QStringList cmdArgs;
  std::optional<QString> uriString;
};

// What a command line or link did: nothing (not a command), only bring the
// main window to the front (an empty command), or schedule a session.
enum class LinkOutcome { notACommand, toFront, opening };

// True when the command was taken; the opening then runs on the next turn.
// "--terminal-admin" sets its variable only then, before the terminal
// window is asked for.
bool handleUriLink(WindowContext& ctx, SessionOpener& opener, const UriLinkInput& input);
LinkOutcome runUriLink(WindowContext& ctx, SessionOpener& opener, const UriLinkInput& input);

// The link that started the program: logged ("initialLink: ", secrets
// masked), then run. False without a link.
bool initUniLinks(WindowContext& ctx, SessionOpener& opener, const std::optional<QString>& link);
LinkOutcome runInitialLink(WindowContext& ctx, SessionOpener& opener, const std::optional<QString>& link);

// The main window's global event "on_url_scheme_received" (a link handed
// over through the core): its trimmed "url" runs as a link when it begins
// with the link prefix and is a command; "close" closes every session window
// and then this one ("closing all instances"); anything else brings the
// main window to the front.
bridge::Future<void> onUrlSchemeReceived(WindowContext& ctx, SessionOpener& opener,
                                         const std::optional<QString>& url);

}  // namespace ui
