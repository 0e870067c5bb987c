/*
 * Checks the text form of the server settings, reading them from options, and applying them to a
 * fake core. The first tests are pure conversions and need no window. The later ones share a
 * fixture that runs `setServerConfig` or `importConfig`, drains the event loop and then looks at
 * the recorded calls, the error texts and the toasts. Replies pushed to the fake are used up in
 * order, so a test must push them in the order in which the code asks.
 */
#include "ui/models/server_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include <algorithm>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A fixed text guards the format itself: if `encode` and `decode` changed together, a round trip
// would still pass, but texts already passed on would no longer work. The padding stands in front
// because the form is reversed, so `mid(2)` below cuts off just that.
const QString kEmptyForm = QStringLiteral("==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIiojI0N3boJye");

// The text form of arbitrary bytes, as another installation would write it.
QString formOf(const std::string& bytes) {
  // Built without `ServerConfig::encode` so that tests can wrap content it would never write, such
  // as an array or broken UTF-8.
  std::string b64 = zyk_common::base64_encode(bytes);
  std::replace(b64.begin(), b64.end(), '+', '-');
  std::replace(b64.begin(), b64.end(), '/', '_');
  std::reverse(b64.begin(), b64.end());
  return QString::fromStdString(b64);
}

TEST(ServerConfigTest, TheEmptyExampleIsByteExactBothWays) {
  EXPECT_EQ(ServerConfig().encode(), kEmptyForm);
  auto back = ServerConfig::decode(kEmptyForm);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, ServerConfig());
  // Padding cut off still decodes.
  EXPECT_TRUE(ServerConfig::decode(kEmptyForm.mid(2)).ok());
}

// The constructor has already trimmed the fields, so the decoded copy can be compared directly.
// The "+/=" in the key shows that swapping the Base64 characters touches only the encoded text and
// not the values in it.
TEST(ServerConfigTest, RoundTripsTrimmedValuesIncludingNonAscii) {
  const ServerConfig c(QStringLiteral("  id.example.com "), QStringLiteral("relay"),
                       QStringLiteral("https://api"), QString::fromUtf8("k\xC3\xA9y+/="));
  EXPECT_EQ(c.idServer, QStringLiteral("id.example.com"));
  const ServerConfig host(QString::fromUtf8("s\xC3\xBCrver.\xE4\xBE\x8B"), {}, {}, {});
  for (const auto& config : {c, host}) {
    auto back = ServerConfig::decode(config.encode());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, config);
  }
}

TEST(ServerConfigTest, DecodeAcceptsObjectsOnly) {
  auto plain = ServerConfig::decode(QStringLiteral(R"({"host":"h"})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->idServer, QStringLiteral("h"));
  EXPECT_TRUE(plain->relayServer.isEmpty());
  // Faults are tried in both forms, plain and encoded: JSON that is no object, and a member of the
  // wrong type. The last text is one character over the limit.
  const QString refused[] = {
      QStringLiteral("[1,2]"),
      QStringLiteral("42"),
      QStringLiteral("neither json nor base64 !!"),
      formOf("[\"a\"]"),
      QStringLiteral(R"({"host":1})"),
      formOf(R"({"host":"h","key":false})"),
      QString(kMaxServerConfigText + 1, QLatin1Char('a')),
  };
  for (const auto& t : refused) EXPECT_FALSE(ServerConfig::decode(t).ok()) << t.left(60).toStdString();
  // Invalid UTF-8 after decoding is replaced, not refused.
  auto lossy = ServerConfig::decode(formOf("{\"host\":\"a\xFF\"}"));
  ASSERT_TRUE(lossy.ok());
  // The three bytes are U+FFFD, the replacement character that took the place of the bad byte.
  EXPECT_EQ(lossy->idServer, QString::fromUtf8("a\xEF\xBF\xBD"));
}

// Spaces around a stored option survive, and a value that is no text is refused, not converted.
TEST(ServerConfigTest, FromOptions) {
  auto c = ServerConfig::fromOptions(Json::parse(R"({"custom-rendezvous-server":" h ","key":"k"})"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->idServer, QStringLiteral(" h "));
  EXPECT_EQ(c->key, QStringLiteral("k"));
  EXPECT_FALSE(ServerConfig::fromOptions(Json::parse(R"({"relay-server":1})")).ok());
}

// The order of the members matters: `ffi` is built from the window, and `user` refers to the model
// that `ffi` made. It is registered under the empty name because `setServerConfig` looks it up
// there.
struct SetServerConfigTest : ::testing::Test {
  test::TestWindow w;
  Observable<QString> idError, relayError, apiError;
  ServerConfigErrors errors{&idError, &relayError, &apiError};
  std::unique_ptr<FFI> ffi = std::make_unique<FFI>(*w.ctx);
  UserModel& user;
  SetServerConfigTest() : user(w.ctx->registry().put(QString(), ffi->userModel)) {
    // The "T:" prefix shows which texts went through translation. An empty name must stay empty,
    // since an empty text is how a server check reports success.
    w.fake->setHandler("translate", [](const FakeJson& args) -> bridge::FakeAnswer {
      return FakeJson(args["name"].get<std::string>().empty() ? "" : "T:" + args["name"].get<std::string>());
    });
  }
  // No value comes back if the future is still pending after the drain, so comparing with true or
  // false also checks that it finished.
  std::optional<bool> run(ServerConfig c, std::optional<ServerConfigFields> fields = std::nullopt) {
    std::optional<bool> out;
    setServerConfig(*w.ctx, fields, errors, std::move(c)).then([&](bridge::Outcome<bool> r) {
      out = r.value();
    });
    test::drain();
    return out;
  }
  std::vector<FakeJson> stores() const { return w.fake->callsOf("main_set_option"); }
};

TEST_F(SetServerConfigTest, NormalisesChecksAndStoresInOrder) {
  TextFieldModel id, relay, api, key;
  auto ok = run(ServerConfig(QStringLiteral("id//"), QStringLiteral("relay/"), QStringLiteral("https://api/"),
                             QStringLiteral(" k ")),
                ServerConfigFields{&id, &relay, &api, &key});
  EXPECT_EQ(ok, true);
  // Only one of the two slashes is dropped, and the fields, the server tests and the stores must
  // all agree on that value.
  EXPECT_EQ(id.text(), QStringLiteral("id/"));
  EXPECT_EQ(relay.text(), QStringLiteral("relay"));
  EXPECT_EQ(api.text(), QStringLiteral("https://api"));
  EXPECT_EQ(key.text(), QStringLiteral("k"));
  const auto tests = w.fake->callsOf("main_test_if_valid_server");
  // The API server is not among the tested servers; it only has its prefix checked. Its address is
  // read twice, before and after the stores.
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0], FakeJson::parse(R"({"server":"id/","testWithProxy":true})"));
  EXPECT_EQ(tests[1]["server"], "relay");
  EXPECT_EQ(stores(),
            (std::vector<FakeJson>{FakeJson::parse(R"({"key":"custom-rendezvous-server","value":"id/"})"),
                                   FakeJson::parse(R"({"key":"relay-server","value":"relay"})"),
                                   FakeJson::parse(R"({"key":"api-server","value":"https://api"})"),
                                   FakeJson::parse(R"({"key":"key","value":"k"})")}));
  EXPECT_EQ(w.fake->countOf("main_get_api_server"), 2u);
}

TEST_F(SetServerConfigTest, RefusalsStoreNothing) {
  w.fake->push("main_test_if_valid_server", FakeJson("bad host"));
  EXPECT_EQ(run(ServerConfig(QStringLiteral("x"), {}, {}, {})), false);
  EXPECT_EQ(idError.get(), QStringLiteral("T:bad host"));
  EXPECT_EQ(run(ServerConfig(QStringLiteral("x"), {}, QStringLiteral("ftp://api"), {})), false);
  EXPECT_EQ(apiError.get(), QStringLiteral("T:API Server: T:invalid_http"));
  EXPECT_TRUE(idError.get().isEmpty());  // checked again, fine this time
  EXPECT_TRUE(stores().empty());
}

TEST_F(SetServerConfigTest, ChangingTheApiServerWhileSignedInSignsOut) {
  user.userName.set(QStringLiteral("alice"));
  // Each run takes two replies, the address before the stores and the one after. Equal replies
  // must send no logout; in the second run they differ, and one request goes out.
  w.fake->push("main_get_api_server", FakeJson("https://old"));
  w.fake->push("main_get_api_server", FakeJson("https://old"));
  EXPECT_EQ(run(ServerConfig(QStringLiteral("h"), {}, QStringLiteral("https://old"), {})), true);
  EXPECT_EQ(w.fake->countOf("main_http_request"), 0u);
  w.fake->push("main_get_api_server", FakeJson("https://old"));
  w.fake->push("main_get_api_server", FakeJson("https://new"));
  EXPECT_EQ(run(ServerConfig(QStringLiteral("h"), {}, QStringLiteral("https://new"), {})), true);
  // Signed out at the server it was signed in to.
  ASSERT_EQ(w.fake->countOf("main_http_request"), 1u);
  EXPECT_EQ(w.fake->callsOf("main_http_request")[0]["url"], "https://old/api/logout");
}

TEST_F(SetServerConfigTest, ImportToastsEachOutcome) {
  struct Case {
    std::optional<QString> text;
    const char* toast;
    bool stores;
  };
  const Case cases[] = {
      {std::nullopt, "T:Clipboard is empty", false},
      {QStringLiteral("   "), "T:Clipboard is empty", false},
      {QStringLiteral("garbage"), "T:Invalid server configuration", false},
      {kEmptyForm, "T:Invalid server configuration", false},  // no ID server
      {QStringLiteral(R"( {"host":"h"} )"), "T:Import server configuration successfully", true},
  };
  // Calls and toasts are cleared for each case, so exactly one toast is expected each time and
  // earlier stores cannot hide a missing one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
    w.toasts->toasts.clear();
    w.fake->clearCalls();
    importConfig(*w.ctx, std::nullopt, errors, c.text);
    test::drain();
    EXPECT_EQ(w.toasts->toasts, QStringList{QString::fromLatin1(c.toast)});
    EXPECT_EQ(!stores().empty(), c.stores);
  }
  w.toasts->toasts.clear();
  // Here the text is valid but the server check refuses it, which must give the same toast as an
  // unreadable text.
  w.fake->push("main_test_if_valid_server", FakeJson("unreachable"));
  importConfig(*w.ctx, std::nullopt, errors, QStringLiteral(R"({"host":"h"})"));
  test::drain();
  EXPECT_EQ(w.toasts->toasts, QStringList{QStringLiteral("T:Invalid server configuration")});
}

}  // namespace
}  // namespace ui
