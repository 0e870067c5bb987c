// The Network tab's rules without widgets: the card's rows, the proxy test
// address, the proxy form and the server settings form over the fake core.
#include "ui/models/desktop_setting_page/network_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/core/window_context.hpp"

namespace ui::settings::network_rules_test {
namespace {

using bridge::FakeJson;
using R = NetworkRow;

// ---- The card ----

TEST(NetworkRowsTest, HideFlagsServerAnswerAndOutgoingOnly) {
  struct Case {
    const char* name;
    // The flags stand in the order server, proxy, websocket, so an empty {} hides nothing.
    NetworkHideFlags hide;
    bool privateServer;
    bool outgoing;
    std::vector<R> rows;
  };
  const std::vector<Case> cases = {
      {"private server", {}, true, false, {R::server, R::proxy, R::websocket, R::insecureTls, R::disableUdp}},
      {"public server or waiting", {}, false, false, {R::server, R::proxy, R::websocket}},
      {"outgoing only", {}, true, true, {R::server, R::proxy, R::websocket, R::insecureTls}},
      {"server and proxy hidden", {true, true, false}, false, false, {R::websocket}},
      {"all hidden, private server", {true, true, true}, true, false, {}},
      {"websocket hidden",
       {false, false, true},
       true,
       false,
       {R::server, R::proxy, R::insecureTls, R::disableUdp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(networkRows(c.hide, c.privateServer, c.outgoing), c.rows);
  }
}

// The lower-case "y" has to read as off, which also leaves all() false with two of the three flags
// on.
TEST(NetworkRowsTest, HideFlagsAreOnForExactlyY) {
  test::TestWindow w;
  std::map<std::string, std::string> buildin{
      {"hide-server-settings", "Y"}, {"hide-proxy-settings", "y"}, {"hide-websocket-settings", "Y"}};
  w.fake->setHandler("main_get_buildin_option", [&](const FakeJson& a) -> bridge::FakeAnswer {
    // operator[] would add an empty text for a key not listed above, and that reads as off.
    return FakeJson(buildin[a["key"].get<std::string>()]);
  });
  NetworkHideFlags f = networkHideFlags(*w.ctx);
  EXPECT_TRUE(f.server);
  EXPECT_FALSE(f.proxy);
  EXPECT_TRUE(f.websocket);
  EXPECT_FALSE(f.all());
}

// ---- Proxy ----

TEST(ProxyTestAddressTest, TextAfterTheSchemeUpToTheNextOne) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("socks5://h:1080"), QStringLiteral("h:1080")},
      {QStringLiteral("h:1080"), QStringLiteral("h:1080")},
      {QStringLiteral("http://a://b"), QStringLiteral("a")},
      {QStringLiteral("x://y://z://w"), QStringLiteral("y")},
      {QStringLiteral("://h"), QStringLiteral("h")},
      {QStringLiteral("https://"), QString()},
      {QString(), QString()},
      {QStringLiteral("a:/b"), QStringLiteral("a:/b")},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.toStdString());
    const QString got = proxyTestAddress(in);
    EXPECT_EQ(got, out);
    // The address is cut out of the input, never rebuilt, so it must be found in it; an empty
    // result passes as well.
    EXPECT_TRUE(in.contains(got));
  }
}

// Translated texts get the prefix "T:", so an expected "T:Failed" proves that the text went
// through translate and was not shown raw. An empty name stays empty.
struct ProxyFormTest : ::testing::Test {
  test::TestWindow w;
  ProxyFormTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      const std::string n = a["name"].get<std::string>();
      return FakeJson(n.empty() ? "" : "T:" + n);
    });
  }
  std::shared_ptr<ProxyForm> load() {
    std::shared_ptr<ProxyForm> out;
    // The lambda captures nothing and takes its references as parameters: the closure is gone at
    // the end of this statement, while the coroutine may still have to run. Both referents live
    // past the drain below.
    spawn(*w.ctx, "load", [](WindowContext& ctx, std::shared_ptr<ProxyForm>& o) -> Task<void> {
      o = co_await ProxyForm::load(ctx);
    }(*w.ctx, out));
    test::drain();
    return out;
  }
  // The result stays nullopt if the task has not finished after the drain, so comparing with true
  // or false also checks that submit() completed.
  std::optional<bool> submit(ProxyForm& form) {
    std::optional<bool> out;
    toFuture(*w.ctx, form.submit()).then([&](bridge::Outcome<bool> r) { out = r.value(); });
    test::drain();
    return out;
  }
};

// The constructor takes the stored list only at size 3; two or four texts must leave every box
// empty rather than fill some of them.
TEST_F(ProxyFormTest, LoadFillsTheBoxesOnlyFromExactlyThreeTexts) {
  struct Case {
    const char* name;
    std::optional<FakeJson> answer;  // none: the call fails
    QStringList boxes;
  };
  const std::vector<Case> cases = {
      {"three",
       FakeJson::array({"socks5://h:1", "u", "p"}),
       {QStringLiteral("socks5://h:1"), QStringLiteral("u"), QStringLiteral("p")}},
      {"none stored", FakeJson::array(), {QString(), QString(), QString()}},
      {"two", FakeJson::array({"h", "u"}), {QString(), QString(), QString()}},
      {"four", FakeJson::array({"h", "u", "p", "x"}), {QString(), QString(), QString()}},
      {"failed", std::nullopt, {QString(), QString(), QString()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) {
      w.fake->push("main_get_socks", *c.answer);
    } else {
      // A failed call must still produce a form, with empty boxes, and not a null pointer.
      w.fake->push("main_get_socks", bridge::BridgeError::exception(QStringLiteral("down")));
    }
    auto form = load();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ((QStringList{form->proxy.text(), form->username.text(), form->password.text()}), c.boxes);
    EXPECT_FALSE(form->fixed());
  }
  // Answers true for "proxy-url" alone, so the check below also proves that load() asks about that
  // key.
  w.fake->setHandler("main_is_option_fixed", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["key"] == "proxy-url");
  });
  EXPECT_TRUE(load()->fixed());
}

TEST_F(ProxyFormTest, SubmitTestsWithoutTheSchemeAndStoresTrimmedTexts) {
  struct Case {
    const char* name;
    QString proxy, user, password;
    std::optional<std::string> tested;  // none: no test
    FakeJson stored;                    // the arguments of main_set_socks
  };
  const std::vector<Case> cases = {
      {"scheme", QStringLiteral(" socks5://h:1080 "), QStringLiteral(" ann "), QStringLiteral(" pw  "),
       "h:1080", FakeJson::parse(R"({"proxy":"socks5://h:1080","username":"ann","password":"pw"})")},
      {"no scheme",
       QStringLiteral("h:1080"),
       {},
       {},
       "h:1080",
       FakeJson::parse(R"({"proxy":"h:1080","username":"","password":""})")},
      {"empty address",
       {},
       QStringLiteral("u"),
       QStringLiteral("p"),
       std::nullopt,
       FakeJson::parse(R"({"proxy":"","username":"u","password":"p"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls from the case before would break the counts of exactly one below.
    w.fake->clearCalls();
    // make_shared is needed even here, because submit() calls shared_from_this().
    auto form = std::make_shared<ProxyForm>(*w.ctx, QStringList{}, false);
    form->proxy.setText(c.proxy);
    form->username.setText(c.user);
    form->password.setText(c.password);
    EXPECT_EQ(submit(*form), true);
    const auto tests = w.fake->callsOf("main_test_if_valid_server");
    if (c.tested) {
      ASSERT_EQ(tests.size(), 1u);
      EXPECT_EQ(tests[0]["server"], *c.tested);
      EXPECT_EQ(tests[0]["testWithProxy"], false);
    } else {
      // With an empty address there is nothing to test, yet the user name and password are still
      // stored.
      EXPECT_TRUE(tests.empty());
    }
    const auto stores = w.fake->callsOf("main_set_socks");
    ASSERT_EQ(stores.size(), 1u);
    // Compares the whole argument object, so a missing, untrimmed or additional argument fails the
    // case.
    EXPECT_EQ(stores[0], c.stored);
    EXPECT_FALSE(form->busy.get());
    EXPECT_EQ(form->error.get(), QString());
  }
}

TEST_F(ProxyFormTest, RefusalShowsTheTranslatedReasonAndStoresNothing) {
  test_support::LogCapture log;
  auto form = std::make_shared<ProxyForm>(*w.ctx, QStringList{}, false);
  form->proxy.setText(QStringLiteral("http://bad:1"));
  form->password.setText(QStringLiteral("hunter2"));
  // Queued for one call: the first submit is refused by it, while the second gets past the test
  // and reaches the failing store.
  w.fake->push("main_test_if_valid_server", FakeJson("Invalid server"));
  std::vector<bool> busy;
  // Records the flag at each change, to show that a refused submit raises it once and lowers it
  // again.
  auto sub = form->busy.listen([&] { busy.push_back(form->busy.get()); });
  EXPECT_EQ(submit(*form), false);
  EXPECT_EQ(form->error.get(), QStringLiteral("T:Invalid server"));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  // Counted before the second submit, which does call the store.
  EXPECT_EQ(w.fake->countOf("main_set_socks"), 0u);
  // A failing store keeps the dialog open with a message.
  w.fake->push("main_set_socks", bridge::BridgeError::exception(QStringLiteral("store down")));
  EXPECT_EQ(submit(*form), false);
  // The new message also shows that the old refusal text does not survive a retry.
  EXPECT_EQ(form->error.get(), QStringLiteral("T:Failed"));
  // Neither the password nor the core's answers reach the log.
  EXPECT_EQ(log.count_containing("hunter2"), 0u);
  EXPECT_EQ(log.count_containing("Invalid server"), 0u);
  // Fixed: nothing happens.
  w.fake->clearCalls();
  auto fixed = std::make_shared<ProxyForm>(
      *w.ctx, QStringList{QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("p")}, true);
  // The form has an address to test, so the empty call list below shows that the fixed check comes
  // before any work.
  EXPECT_EQ(submit(*fixed), false);
  EXPECT_TRUE(w.fake->calls().empty());
}

// ---- Server settings ----

struct ServerSettingsFormTest : ProxyFormTest {
  std::map<std::string, std::string> options;
  ServerSettingsFormTest() {
    w.fake->setHandler("main_set_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      options[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_test_if_valid_server", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["server"].get<std::string>().find("bad") == std::string::npos ? "" : "Bad server");
    });
  }
  // Starts from an empty configuration and fills the boxes as a user would, so the texts reach
  // submit() untrimmed.
  std::shared_ptr<ServerSettingsForm> typed(const QString& id, const QString& relay, const QString& api,
                                            const QString& key) {
    auto f = std::make_shared<ServerSettingsForm>(*w.ctx, ServerConfig());
    f->fields[0].setText(id);
    f->fields[1].setText(relay);
    f->fields[2].setText(api);
    f->fields[3].setText(key);
    return f;
  }
  std::optional<bool> ok(ServerSettingsForm& f) {
    std::optional<bool> out;
    toFuture(*w.ctx, f.submit()).then([&](bridge::Outcome<bool> r) { out = r.value(); });
    test::drain();
    return out;
  }
  // Lists the tested servers in call order since the fixture was built, as long as the test does
  // not clear the calls.
  std::vector<std::string> tested() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("main_test_if_valid_server")) out.push_back(c["server"]);
    return out;
  }
};

TEST_F(ServerSettingsFormTest, OkNormalisesChecksAndStores) {
  struct Case {
    const char* name;
    QString id, relay, api, key;
    // Compared as a whole map, so exactly these four keys must be written; empty boxes are written
    // as empty texts, not left out.
    std::map<std::string, std::string> stored;
  };
  const std::vector<Case> cases = {
      {"all empty",
       {},
       {},
       {},
       {},
       {{"custom-rendezvous-server", ""}, {"relay-server", ""}, {"api-server", ""}, {"key", ""}}},
      {"one slash dropped, a second kept, blanks removed",
       QStringLiteral(" a.com/ "),
       QStringLiteral("r.com//"),
       QStringLiteral(" http://h "),
       QStringLiteral(" k= "),
       {{"custom-rendezvous-server", "a.com"},
        {"relay-server", "r.com/"},
        {"api-server", "http://h"},
        {"key", "k="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys left from the case before could hide a write that did not happen.
    options.clear();
    w.toasts->toasts.clear();
    auto f = typed(c.id, c.relay, c.api, c.key);
    EXPECT_EQ(ok(*f), true);
    EXPECT_EQ(options, c.stored);
    EXPECT_EQ(w.toasts->toasts, QStringList{QStringLiteral("T:Successful")});
    EXPECT_FALSE(f->busy.get());
  }
  EXPECT_EQ(tested(), (std::vector<std::string>{"a.com", "r.com/"}));
}

TEST_F(ServerSettingsFormTest, RefusalsKeepTheDialogOpenWithTheirReason) {
  // Both servers are filled in, so that stopping at the first refusal can be told from having no
  // relay to test.
  auto f = typed(QStringLiteral("bad.id"), QStringLiteral("relay"), QString(), QString());
  EXPECT_EQ(ok(*f), false);
  EXPECT_EQ(f->errors[0].get(), QStringLiteral("T:Bad server"));
  EXPECT_EQ(tested(), std::vector<std::string>{"bad.id"});  // the relay is not tested
  // One refused server holds back all four options, not only its own.
  EXPECT_TRUE(options.empty());
  EXPECT_EQ(w.toasts->toasts, QStringList{QStringLiteral("T:Failed")});
  // Corrected: the relay server is tested next, and the error goes.
  f->fields[0].setText(QStringLiteral("id"));
  f->fields[1].setText(QStringLiteral("bad.relay"));
  EXPECT_EQ(ok(*f), false);
  // The list still begins with "bad.id" from the first attempt; the second added "id" and
  // "bad.relay".
  EXPECT_EQ(tested(), (std::vector<std::string>{"bad.id", "id", "bad.relay"}));
  EXPECT_EQ(f->errors[0].get(), QString());
  EXPECT_EQ(f->errors[1].get(), QStringLiteral("T:Bad server"));
  // An API server without http(s).
  f->fields[1].setText(QString());
  f->fields[2].setText(QStringLiteral("ftp://x"));
  EXPECT_EQ(ok(*f), false);
  // The label and the reason are translated separately and then joined, hence the two prefixes.
  EXPECT_EQ(f->errors[2].get(), QStringLiteral("T:API Server: T:invalid_http"));
  EXPECT_TRUE(options.empty());
}

TEST_F(ServerSettingsFormTest, ExportPutsTheBoxesOnTheClipboard) {
  test_support::LogCapture log;
  const ServerConfig stored(QStringLiteral("id.example"), QStringLiteral("relay.example"),
                            QStringLiteral("https://api.example"), QStringLiteral("pubkey"));
  // The configuration is given to the form only and never stored, so the exported text has to come
  // from the boxes.
  auto f = std::make_shared<ServerSettingsForm>(*w.ctx, stored);
  const QString text = f->exportConfig();
  EXPECT_EQ(text, stored.encode());
  EXPECT_EQ(w.clipboard->text(), text);
  EXPECT_EQ(w.toasts->toasts, QStringList{QStringLiteral("T:Export server configuration successfully")});
  EXPECT_EQ(log.count_containing("ServerConfig export: " + text.toStdString()), 1u);
  // A clipboard that refuses the text: no success toast.
  w.clipboard->failing = true;
  w.toasts->toasts.clear();
  static_cast<void>(f->exportConfig());
  EXPECT_TRUE(w.toasts->toasts.isEmpty());
}

TEST_F(ServerSettingsFormTest, ImportFromTheClipboard) {
  struct Case {
    const char* name;
    QString clipboard;
    QString toast;
    bool stores;
  };
  // Made with encode(), so the case also checks that an exported text can be imported again.
  const QString good = ServerConfig(QStringLiteral("id.example"), QStringLiteral("relay.example"),
                                    QStringLiteral("https://api.example"), QStringLiteral("k"))
                           .encode();
  const QString noId = ServerConfig(QString(), QStringLiteral("relay.example"), {}, {}).encode();
  // The cases stop at successive steps of the import: blank after trimming, not decodable, decoded
  // without an ID server, refused by the server test because of "bad" in its name, and at last
  // stored. The refused one is plain JSON, which decode() takes too.
  const std::vector<Case> cases = {
      {"empty", QStringLiteral("  "), QStringLiteral("T:Clipboard is empty"), false},
      {"not a configuration", QStringLiteral("hello"), QStringLiteral("T:Invalid server configuration"),
       false},
      {"no ID server", noId, QStringLiteral("T:Invalid server configuration"), false},
      {"refused server", QStringLiteral(R"({"host":"bad.example"})"),
       QStringLiteral("T:Invalid server configuration"), false},
      {"good", good, QStringLiteral("T:Import server configuration successfully"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options.clear();
    w.toasts->toasts.clear();
    w.clipboard->setText(c.clipboard);
    auto f = typed(QStringLiteral("old"), {}, {}, {});
    f->importConfig();
    test::drain();
    // Comparing the full list shows that each import gives exactly one toast, whichever step ends
    // it.
    EXPECT_EQ(w.toasts->toasts, QStringList{c.toast});
    EXPECT_EQ(!options.empty(), c.stores);
  }
  // These read what the last case stored. The options are cleared at the start of each case, so
  // the "good" one has to stay last.
  EXPECT_EQ(options["custom-rendezvous-server"], "id.example");
  EXPECT_EQ(options["api-server"], "https://api.example");

  // The boxes take the imported values; a dialog closed during the check
  // leaves the form alive until it is done.
  w.toasts->toasts.clear();
  auto f = typed(QStringLiteral("old"), {}, {}, {});
  f->importConfig();
  // Checked before the drain: the boxes are already filled when importConfig() returns, while the
  // result toast comes later.
  EXPECT_EQ(f->fields[0].text(), QStringLiteral("id.example"));
  EXPECT_EQ(f->fields[2].text(), QStringLiteral("https://api.example"));
  // Gives up the test's only reference, as a closing dialog would. The pending import holds its
  // own, so the check can still finish and show its toast.
  f.reset();
  test::drain();
  EXPECT_EQ(w.toasts->toasts, QStringList{QStringLiteral("T:Import server configuration successfully")});
}

TEST_F(ServerSettingsFormTest, UnreadableOptionsGiveEmptyBoxesAndADebugLine) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // none: the call fails
  };
  // An unknown entry such as "other" is ignored even though it is a number, while a number under
  // "key" makes the whole configuration fail.
  const std::vector<Case> cases = {
      {
          "good",
          R"({"custom-rendezvous-server":" id ","relay-server":"r","api-server":"a","key":"k","other":1})",
      },
      {"not JSON", "{oops"},
      {"not an object", "[1,2]"},
      {"not a text", R"({"key":5})"},
      {"failed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the counts of one debug line apart.
    test_support::LogCapture log;
    if (c.answer) {
      // The answer is a JSON string that holds JSON text, not an object, so readServerOptions()
      // has to parse it itself.
      w.fake->push("main_get_options", FakeJson(*c.answer));
    } else {
      w.fake->push("main_get_options", bridge::BridgeError::exception(QStringLiteral("down")));
    }
    std::optional<ServerConfig> read;
    toFuture(*w.ctx, readServerOptions(*w.ctx)).then([&](bridge::Outcome<ServerConfig> r) {
      read = r.value();
    });
    test::drain();
    ASSERT_TRUE(read.has_value());
    // Wrapped in std::string because comparing two const char* values would compare addresses.
    if (std::string(c.name) == "good") {
      // Not trimmed here.
      EXPECT_EQ(read->idServer, QStringLiteral(" id "));
      EXPECT_EQ(read->key, QStringLiteral("k"));
      EXPECT_EQ(log.count_containing("Invalid server config: "), 0u);
    } else {
      // Nothing of a broken answer is kept; the result equals a default configuration.
      EXPECT_EQ(*read, ServerConfig());
      EXPECT_EQ(log.count_containing("Invalid server config: "), 1u);
    }
  }
}

}  // namespace
}  // namespace ui::settings::network_rules_test
