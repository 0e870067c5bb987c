#pragma once

// Internal links between the configuration store and the protected strings.

#include <optional>

#include <zyk_common/config/records.hpp>

namespace zyk_common::config::detail {

// The key pair for a second opening attempt: key_pair_cache's pair, else the
// pair of the main configuration file (then cached); nothing when neither
// has a secret key. Takes key_pair_cache's lock while it reads or fills it.
std::optional<KeyPair> cached_or_stored_key_pair();

}  // namespace zyk_common::config::detail
