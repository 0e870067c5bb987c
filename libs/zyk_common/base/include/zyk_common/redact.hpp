#pragma once

// Masking secrets in texts that are shown or logged.

#include <string>
#include <string_view>

namespace zyk_common {

// `url` with the password of its user info masked: "scheme://user:secret@host"
// gives "scheme://user:***@host", and a user without a password shows as
// "user:***@" too, so that nobody can tell whether there was one. The user
// info is what comes before the last "@" of the authority (after "://" when
// there is one, up to the first "/", "?" or "#"); a text without it is
// returned unchanged.
std::string redact_url_user_info(std::string_view url);

}  // namespace zyk_common
