#pragma once

// Masking secrets in texts that are shown or logged.

#include <string>
#include <string_view>

namespace zyk_common {

// `value` with the password of every URL's user info masked, for showing
// or logging; a value without user info comes back unchanged.
//
// The value is a list of items separated by ","; a "," begins a new item
// only where what follows it (after blanks) begins with a scheme, either
// "scheme://" or one of "stun:", "stuns:", "turn:", "turns:" (the ICE
// forms without "//", any case), so that a "," inside a password does not
// split it. Blanks around items are kept. In each item the user info is
// what comes before the last "@" of the authority: after "scheme://", after
// the ICE scheme's ":", or from the item's start when it has no scheme (as
// "user:secret@host:1080"), up to the first "/", "?" or "#". It is shown as
// "user:***@": "scheme://user:secret@host" gives "scheme://user:***@host",
// "turn:user:secret@host" gives "turn:user:***@host", and a user without a
// password shows as "user:***@" too, so that nobody can tell whether there
// was one. An "@" in a path, query or fragment is not user info.
std::string redact_url_user_info(std::string_view value);

}  // namespace zyk_common
