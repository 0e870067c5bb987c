#pragma once

// Internal links between the modules of the configuration store.

#include <optional>

#include <zyk_common/config/records.hpp>

namespace zyk_common::config::detail {

// The key pair for a second opening attempt: key_pair_cache's pair, else the
// pair of the main configuration file (then cached); nothing when neither
// has a secret key. Takes key_pair_cache's lock while it reads or fills it.
std::optional<KeyPair> cached_or_stored_key_pair();

// Forgets the opened trusted-device list, so that the next read opens
// Config2's text again. Called with Config2's write lock held whenever a
// whole-record replacement changes `trusted_devices`.
void forget_trusted_devices();

}  // namespace zyk_common::config::detail
