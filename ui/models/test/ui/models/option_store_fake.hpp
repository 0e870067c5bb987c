/*
 * Connects the handlers of a fake bridge to the maps of one store, so a test can preset values,
 * let the code under test write, and look at the outcome. install creates the store and returns
 * it; members changed afterwards take effect at the next call. Both read names for server options
 * share one handler, so they cannot disagree.
 */
#pragma once
// The core's option stores on a FakeBridge: server and local options,
// fixed keys, built-in options and build flags, with a switch that makes
// the store refuse writes (the write completes, nothing changes).

#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "bridge/fake_bridge.hpp"

namespace ui::test {

struct OptionStoreFake {
  std::map<std::string, std::string> server;
  std::map<std::string, std::string> local;
  std::map<std::string, std::string> buildin;
  std::set<std::string> fixed;
  bool refuseWrites = false;

  // Uses find and not indexing, so asking for a missing key answers an empty text and adds nothing
  // to the map.
  static std::string at(const std::map<std::string, std::string>& m, const bridge::FakeJson& key) {
    auto it = m.find(key.get<std::string>());
    return it == m.end() ? std::string() : it->second;
  }

  // Installs the handlers; `self` outlives the fake's use.
  static std::shared_ptr<OptionStoreFake> install(bridge::FakeBridge& fake) {
    auto self = std::make_shared<OptionStoreFake>();
    // The handlers capture this bare pointer, so it is the returned shared pointer that keeps the
    // store alive.
    OptionStoreFake* s = self.get();
    auto readServer = [s](const bridge::FakeJson& a) -> bridge::FakeAnswer { return bridge::FakeJson(at(s->server, a["key"])); };
    fake.setHandler("main_get_option_sync", readServer);
    fake.setHandler("main_get_option", readServer);
    fake.setHandler("main_set_option", [s](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      if (!s->refuseWrites) s->server[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return bridge::FakeJson();
    });
    fake.setHandler("main_get_local_option",
                    [s](const bridge::FakeJson& a) -> bridge::FakeAnswer { return bridge::FakeJson(at(s->local, a["key"])); });
    fake.setHandler("main_set_local_option", [s](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      if (!s->refuseWrites) s->local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return bridge::FakeJson();
    });
    fake.setHandler("main_is_option_fixed", [s](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      // Being fixed is separate from having a value: a key in this set still reads from its map.
      return bridge::FakeJson(s->fixed.count(a["key"].get<std::string>()) != 0);
    });
    fake.setHandler("main_get_buildin_option",
                    [s](const bridge::FakeJson& a) -> bridge::FakeAnswer { return bridge::FakeJson(at(s->buildin, a["key"])); });
    fake.setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    return self;
  }
};

}  // namespace ui::test
