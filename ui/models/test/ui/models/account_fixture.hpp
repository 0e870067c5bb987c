/*
 * Lets a test prepare state by writing to public members and then see what the models make of it:
 * the handlers on the fake core use those members at call time, so a change counts from the next
 * call on. The constructor installs the handlers, then creates and registers the FFI object, and
 * last notes how many tasks are pending. Tests sign in, start work and wait with settle, run or
 * quiet. The destructor runs what is still queued before the members go away.
 */
#pragma once
// A main window with a session object registered as the window-global one,
// its core answers scripted over plain maps, and the loopback account
// server as its API server: the ground of the address-book and group tests.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"

namespace ui::test {

// "text"_q: a QString of UTF-8 text (plain literals do not convert here).
inline QString operator""_q(const char* text, std::size_t size) {
  // The length comes from the literal, so text with a zero character inside is not cut short.
  return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

// The handlers capture this, so a fixture has to stay where it was built and must not be copied or
// moved.
struct AccountFixture {
  TestWindow w;
  testing::FakeAccountServer server;
  // Add keys to this map instead of assigning a new one, which would drop the preset entry.
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}};
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> uiOptions;
  std::string apiServer;
  // The core's stores of the two caches.
  std::string abCache;
  std::string groupCache;
  // What main_get_new_stored_peers drains, and the recent records.
  std::vector<std::string> newStored;
  std::vector<Json> recent;
  bool customClient = false;
  std::shared_ptr<FFI> ffi;
  // The idle level that quiet waits for, which need not be zero.
  std::size_t baseline = 0;

  explicit AccountFixture(bridge::DesktopType type = bridge::DesktopType::main) : w(type) {
    using bridge::FakeAnswer;
    using bridge::FakeJson;
    apiServer = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> FakeAnswer {
      // Indexing inserts an empty text for a missing key, so an unset option answers "" and then
      // exists in the map.
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("get_local_ui_option", [this](const FakeJson& a) -> FakeAnswer {
      return FakeJson(uiOptions[a["k"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_option", [this](const FakeJson& a) -> FakeAnswer {
      return FakeJson(options[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_api_server",
                       [this](const FakeJson&) -> FakeAnswer { return FakeJson(apiServer); });
    w.fake->setHandler("main_get_proxy_status",
                       [](const FakeJson&) -> FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("is_custom_client",
                       [this](const FakeJson&) -> FakeAnswer { return FakeJson(customClient); });
    // Answers the key itself, so tests compare with untranslated texts.
    w.fake->setHandler("translate", [](const FakeJson& a) -> FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_save_ab", [this](const FakeJson& a) -> FakeAnswer {
      abCache = a["json"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_load_ab", [this](const FakeJson&) -> FakeAnswer { return FakeJson(abCache); });
    w.fake->setHandler("main_clear_ab", [this](const FakeJson&) -> FakeAnswer {
      abCache.clear();
      return FakeJson();
    });
    w.fake->setHandler("main_save_group", [this](const FakeJson& a) -> FakeAnswer {
      groupCache = a["json"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_load_group",
                       [this](const FakeJson&) -> FakeAnswer { return FakeJson(groupCache); });
    w.fake->setHandler("main_clear_group", [this](const FakeJson&) -> FakeAnswer {
      groupCache.clear();
      return FakeJson();
    });
    w.fake->setHandler("main_get_new_stored_peers", [this](const FakeJson&) -> FakeAnswer {
      // With ids 1 and 2 stored, the first call answers the text ["1","2"] and the next one an
      // empty text. The ids are copied before the list is cleared.
      if (newStored.empty()) return FakeJson("");
      Json ids = newStored;
      newStored.clear();
      return FakeJson(ids.dump());
    });
    w.fake->setHandler("main_load_recent_peers_for_ab", [this](const FakeJson& a) -> FakeAnswer {
      const Json filter = Json::parse(a["filter"].get<std::string>());
      Json out = Json::array();
      for (const auto& r : recent) {
        // An empty filter selects all records, otherwise a record passes when its id is listed:
        // records 1 and 2 with filter ["2"] give one record. No match answers an empty text, not
        // "[]".
        bool wanted = filter.empty();
        for (const auto& id : filter) wanted = wanted || id == r["id"];
        if (wanted) out.push_back(r);
      }
      return FakeJson(out.empty() ? std::string() : out.dump());
    });
    // Looks in the same records as the loader above, so a test adds a peer in one place.
    w.fake->setHandler("main_peer_exists", [this](const FakeJson& a) -> FakeAnswer {
      for (const auto& r : recent) {
        if (r["id"] == a["id"]) return FakeJson(true);
      }
      return FakeJson(false);
    });
    // Created after the handlers, so that calls to the core during its construction already get
    // these answers.
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    // Counted after the FFI object exists, so tasks it keeps open belong to the idle level. With
    // an earlier count, quiet could wait for a number that is not reached.
    baseline = w.ctx->tasks().pending();
    // The server knows ann from here on, but nobody is signed in until signIn is called.
    UserPayload ann;
    ann.name = QStringLiteral("ann");
    server.addAccount({ann, QStringLiteral("pw")});
  }
  ~AccountFixture() {
    // Runs queued work while the fake core and the server still exist. The deletions it leaves
    // behind are carried out next, as no event loop is there to do it later.
    drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the requests' clients
  }

  AbModel& ab() { return ffi->abModel; }
  GroupModel& group() { return ffi->groupModel; }
  UserModel& user() { return *ffi->userModel; }
  testing::FakeAccountServer::AccountData& data(const char* who = "ann") {
    return server.data(QString::fromLatin1(who));
  }

  // A token of the server and the user's name in the model.
  void signIn(const char* who = "ann") {
    // Both halves are set directly, without a login request: the token as a local option, the name
    // in the user model.
    local["access_token"] = server.issueToken(QString::fromLatin1(who)).toStdString();
    user().userName.set(QString::fromLatin1(who));
  }

  template <class T>
  bridge::Outcome<T> settle(bridge::Future<T> f) {
    // The callback shares ownership of the slot, so a future that finishes after the wait has
    // ended still has a place to write. A timeout marks the test as failed and comes back as an
    // error.
    auto out = std::make_shared<std::optional<bridge::Outcome<T>>>();
    f.then([out](bridge::Outcome<T> r) { out->emplace(std::move(r)); });
    EXPECT_TRUE(bridge::test::waitUntil([&] { return out->has_value(); }));
    if (!out->has_value()) return bridge::BridgeError::type(QStringLiteral("timed out"));
    return std::move(**out);
  }
  template <class T>
  T run(Task<T> task) {
    // Meant for tasks that must succeed. To examine an error, use settle, which hands back the
    // whole outcome.
    auto r = settle(toFuture(*w.ctx, std::move(task)));
    EXPECT_TRUE(r.ok());
    if constexpr (!std::is_void_v<T>) return std::move(r).value();
  }
  // Lets the detached work started meanwhile (a current-book selection, a
  // sync) reach the server and come back.
  void quiet() {
    // Draining may finish tasks or start new ones, so the count is read again after each drain.
    EXPECT_TRUE(bridge::test::waitUntil([&] {
      drain();
      return w.ctx->tasks().pending() <= baseline;
    }));
    drain();
  }
  // Gives method, space and target for each request, so traffic can be compared with a list of
  // texts.
  std::vector<QByteArray> paths() const {
    std::vector<QByteArray> out;
    for (const auto& r : server.requests()) out.push_back(r.method + ' ' + r.target);
    return out;
  }
};

}  // namespace ui::test
