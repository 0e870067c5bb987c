#pragma once
// Seeds of the loopback account server: a JSON document of accounts,
// tokens and per-account lists (device groups, users, accessible peers,
// shared profiles, books with their peers and tags). A book or the
// accessible list may ask for generated peers ("generate_peers": n) so that
// large seeds stay small files.
//
// {"accounts": [{"name", "password", "display_name"}],
//  "tokens": {"<token>": "<account>"},
//  "data": {"<account>": {"personal_guid", "max_peer_one_ab", "device_groups",
//           "users", "peers", "generate_peers", "shared_profiles", "legacy",
//           "books": {"<guid>": {"peers", "tags", "generate_peers"}}}}}

#include <QString>

#include "ui/core/json.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include <result/result.hpp>

namespace ui::testing {

// Reads and parses a seed file.
zyk::Result<Json> readAccountSeed(const QString& path);
// Fills `server` from `seed`; stops at the first malformed member, naming it.
zyk::Result<void> loadAccountSeed(FakeAccountServer& server, const Json& seed);

}  // namespace ui::testing
