// The home page without widgets: help cards, the one-second poll, the
// service status and the connect field's suggestions, on the fake core and
// virtual time.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <map>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/connect_suggestions.hpp"
#include "ui/models/connection_status.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/home_page_model.hpp"
#include "ui/models/password_form.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/server_model.hpp"
#include "ui/stubs/models.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The core's answers a home page reads, as plain values a case changes.
struct Core {
  // The defaults describe an installed, unrestricted client with each permission granted and no
  // error, so without an update address no card shows. A case changes only the values it is about.
  std::map<std::string, FakeJson> values{{"is_custom_client", false},
                                         {"is_incoming_only", false},
                                         {"is_outgoing_only", false},
                                         {"main_uri_prefix_sync", "pallorin://"},
                                         {"main_get_app_name_sync", "Tessaly"},
                                         {"main_get_new_version", "1.2.3"},
                                         {"main_is_installed", true},
                                         {"main_is_can_screen_recording", true},
                                         {"main_is_process_trusted", true},
                                         {"main_is_can_input_monitoring", true},
                                         {"main_is_installed_daemon", true},
                                         {"main_get_error", ""},
                                         {"main_get_option", ""},
                                         {"main_get_my_id", "123456789"}};
  std::string hideHelpCards;
  // The handlers look values up at call time, so a change made after install() counts from the
  // next call. They capture this, so the Core has to stay in place while the fake can call it.
  void install(bridge::FakeBridge& fake) {
    for (const auto& [name, value] : values) {
      // The handler needs its own copy of the name, as it is called long after the loop has ended.
      const std::string op = name;
      fake.setHandler(op, [this, op](const FakeJson&) -> bridge::FakeAnswer { return values[op]; });
    }
    // Translation echoes its key, so the tests compare keys instead of wording.
    fake.setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    fake.setHandler("main_get_buildin_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["key"] == "hide-help-cards" ? hideHelpCards : "");
    });
  }
};

// Members are destroyed in reverse order: the model goes before the server and window it refers
// to, and the window goes last. The handlers are installed before either model is built, so their
// first calls already get answers.
struct Home {
  Home() {
    core.install(*w.fake);
    server = std::make_unique<ServerModel>(*w.ctx);
    model = std::make_unique<HomePageModel>(*w.ctx, *server);
  }
  // The poll's first run (on the next turn) and its steps.
  void settle() { test::drain(); }
  // Advances exactly one period, which starts one more run, then drains the queue so that its
  // awaited steps finish.
  void tick() {
    w.clock->advance(HomePageModel::kPollMs);
    test::drain();
  }
  test::TestWindow w;
  Core core;
  std::unique_ptr<ServerModel> server;
  std::unique_ptr<HomePageModel> model;
};

// Each row breaks one condition of the chain, or blocks a card that would otherwise show, and
// names the card that results.
TEST(HomePageModelTest, TheFirstHelpCardWhoseConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(Core&)> setup;
    QString updateUrl;
    HelpCardKind kind;
    const char* text;
  };
  const QString url = QStringLiteral("https://example.org/update");
  const Case cases[] = {
      {"update", [](Core&) {}, url, HelpCardKind::update, "new-version-of-{Tessaly}-tip (1.2.3)."},
      {"custom build: no update", [](Core& c) { c.values["is_custom_client"] = true; }, url,
       HelpCardKind::none, ""},
      {"a prefix without pallorin", [](Core& c) { c.values["main_uri_prefix_sync"] = "tessaly://"; }, url,
       HelpCardKind::none, ""},
      {"no update address", [](Core&) {}, QString(), HelpCardKind::none, ""},
      {"error", [](Core& c) { c.values["main_get_error"] = "Registry failed"; }, QString(),
       HelpCardKind::error, "Registry failed"},
      {"screen recording", [](Core& c) { c.values["main_is_can_screen_recording"] = false; }, QString(),
       HelpCardKind::screenRecording, "config_screen"},
      {"accessibility", [](Core& c) { c.values["main_is_process_trusted"] = false; }, QString(),
       HelpCardKind::accessibility, "config_acc"},
      {"input monitoring", [](Core& c) { c.values["main_is_can_input_monitoring"] = false; }, QString(),
       HelpCardKind::inputMonitoring, "config_input"},
      {"outgoing-only: input monitoring only",
       [](Core& c) {
         // All four conditions fail here, yet input monitoring wins, since it is the one check
         // that an outgoing-only build keeps.
         c.values["is_outgoing_only"] = true;
         c.values["main_is_can_screen_recording"] = false;
         c.values["main_is_process_trusted"] = false;
         c.values["main_is_installed_daemon"] = false;
         c.values["main_is_can_input_monitoring"] = false;
       },
       QString(), HelpCardKind::inputMonitoring, "config_input"},
      {"outgoing-only: no daemon card",
       [](Core& c) {
         c.values["is_outgoing_only"] = true;
         c.values["main_is_installed_daemon"] = false;
       },
       QString(), HelpCardKind::none, ""},
      {"missing daemon", [](Core& c) { c.values["main_is_installed_daemon"] = false; }, QString(),
       HelpCardKind::installDaemon, "install_daemon_tip"},
      {"missing daemon, not installed",
       [](Core& c) {
         // A missing daemon matters only for an installed copy, so clearing both values leaves no
         // card.
         c.values["main_is_installed_daemon"] = false;
         c.values["main_is_installed"] = false;
       },
       QString(), HelpCardKind::none, ""},
      {"stopped service: no daemon card",
       [](Core& c) {
         c.values["main_is_installed_daemon"] = false;
         // The poll reads this answer as "stop-service" being on, and a service stopped on purpose
         // needs no daemon card.
         c.values["main_get_option"] = "Y";
       },
       QString(), HelpCardKind::none, ""},
      {"incoming-only Quit", [](Core& c) { c.values["is_incoming_only"] = true; }, QString(),
       HelpCardKind::quit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Home per row keeps a polled error or flag from leaking into the next one.
    Home h;
    c.setup(h.core);
    h.settle();  // the poll reads the error and "stop-service"
    const HelpCard card = h.model->helpCard(c.updateUrl);
    EXPECT_EQ(card.kind, c.kind);
    // Cards of kind none and quit carry no text worth comparing.
    if (c.kind != HelpCardKind::none && c.kind != HelpCardKind::quit) {
      EXPECT_EQ(card.text, QString::fromUtf8(c.text));
    }
    EXPECT_FALSE(card.hidden);
  }
}

// Covers what depends on the update card being first: its buttons, what closing it uncovers, and
// how hiding treats it compared with the daemon card.
TEST(HomePageModelTest, UpdateCardButtonsCloseAndHiding) {
  const QString url = QStringLiteral("https://example.org/update");
  Home installed;
  // A space, a slash and a question mark would each change the address if left unencoded.
  installed.core.values["main_get_new_version"] = "1.2 beta/2?";
  // No settle() is needed: what the update card depends on is asked from the core directly, not
  // taken from the poll.
  HelpCard card = installed.model->helpCard(url);
  EXPECT_EQ(card.button, QStringLiteral("Update"));
  EXPECT_EQ(card.help, QStringLiteral("Changelog"));
  EXPECT_TRUE(card.closeButton);
  // The version is percent-encoded into the release-notes address.
  EXPECT_TRUE(card.link.endsWith(QStringLiteral("/1.2%20beta%2F2%3F"))) << card.link.toStdString();
  EXPECT_TRUE(card.link.startsWith(QStringLiteral("https://")));

  Home download;
  download.core.values["main_is_installed"] = false;
  card = download.model->helpCard(url);
  EXPECT_EQ(card.button, QStringLiteral("Download"));
  EXPECT_TRUE(card.help.isEmpty());

  // After the close button the next card shows at once.
  Home closing;
  // Also missing a daemon, so a second card waits behind the update card.
  closing.core.values["main_is_installed_daemon"] = false;
  closing.settle();
  int rebuilds = 0;
  auto sub = closing.model->listen([&] { ++rebuilds; });
  EXPECT_EQ(closing.model->helpCard(url).kind, HelpCardKind::update);
  closing.model->closeUpdateCard();
  // The single notification comes from closeUpdateCard(); asking for a card sends none.
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(closing.model->helpCard(url).kind, HelpCardKind::installDaemon);

  // "hide-help-cards": the update card wins and is hidden; the daemon card
  // alone stays visible.
  Home hidden;
  // Both cards apply here. The update card comes first and is the one hidden; without an update
  // address the daemon card takes its place and is exempt.
  hidden.core.hideHelpCards = "Y";
  hidden.core.values["main_is_installed_daemon"] = false;
  card = hidden.model->helpCard(url);
  EXPECT_EQ(card.kind, HelpCardKind::update);
  EXPECT_TRUE(card.hidden);
  card = hidden.model->helpCard(QString());
  EXPECT_EQ(card.kind, HelpCardKind::installDaemon);
  EXPECT_FALSE(card.hidden);
  // The error outranks the daemon card, and its text is not the daemon tip, so the exemption no
  // longer applies.
  hidden.core.values["main_get_error"] = "boom";
  hidden.settle();
  EXPECT_TRUE(hidden.model->helpCard(QString()).hidden);
}

TEST(HomePageModelTest, PermissionHelpOpensOnlyWebAddresses) {
  struct Case {
    const char* translation;
    const char* link;
  };
  // The first two pass unchanged. The others fail in turn on a raw space, a scheme other than http
  // or https (twice), a key without any scheme, and a missing host.
  const Case cases[] = {{"https://docs.example.org/mac", "https://docs.example.org/mac"},
                        {"http://docs.example.org/a", "http://docs.example.org/a"},
                        {"https://docs.example.org/a b", ""},
                        {"file:///etc/passwd", ""},
                        {"javascript:alert(1)", ""},
                        {"doc_mac_permission", ""},
                        {"https://", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.translation);
    test::TestWindow w;
    const std::string t = c.translation;
    // Answers the same text for any key, which puts the row's translation straight into
    // permissionHelpLink().
    w.fake->setHandler("translate", [t](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(t); });
    EXPECT_EQ(permissionHelpLink(*w.ctx), QString::fromUtf8(c.link));
  }
}

// Follows one page through its life, with rebuilds counting the model's notifications and
// idChanges those of the server model. Both counters run on through the test, so each expected
// number includes the earlier steps.
TEST(HomePageModelTest, PollStepsInOrderOnVirtualTime) {
  Home h;
  int rebuilds = 0;
  auto sub = h.model->listen([&] { ++rebuilds; });
  int idChanges = 0;
  auto idSub = h.server->notifier.listen([&] { ++idChanges; });
  // Nothing has been polled yet, as the first run waits for the next turn of the queue.
  EXPECT_EQ(h.server->serverId->text(), QStringLiteral("Generating ..."));
  h.settle();
  // One run: the ID, then the error, then "stop-service", each awaited.
  const auto names = h.w.fake->callNames();
  // Gives the position of the first call to op in the log, so a smaller number means an earlier
  // call.
  const auto at = [&](const char* op) { return std::find(names.begin(), names.end(), op) - names.begin(); };
  EXPECT_LT(at("main_get_my_id"), at("main_get_error"));
  EXPECT_LT(at("main_get_error"), at("main_get_option"));
  EXPECT_EQ(h.server->serverId->text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(idChanges, 1);
  // The first run found no error and a running service, which is what the model started with, so
  // nothing had to be rebuilt.
  EXPECT_EQ(rebuilds, 0);

  // Nothing changes: no notification; the ID field changes only with the ID.
  h.tick();
  // Two reads: the immediate first run and this tick.
  EXPECT_EQ(h.w.fake->countOf("main_get_my_id"), 2u);
  EXPECT_EQ(idChanges, 1);
  h.core.values["main_get_my_id"] = "987654321";
  h.tick();
  // A new ID is announced by the server model alone; rebuilds is still 0 here, which the next
  // step's count of 1 confirms.
  EXPECT_EQ(idChanges, 2);
  EXPECT_EQ(h.server->serverId->text(), QStringLiteral("987 654 321"));

  // The error card comes and goes.
  h.core.values["main_get_error"] = "Connection refused";
  h.tick();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(h.model->helpCard(QString()).kind, HelpCardKind::error);
  h.core.values["main_get_error"] = "";
  h.tick();
  // Clearing the error is a change like setting it, so it notifies too.
  EXPECT_EQ(rebuilds, 2);
  EXPECT_NE(h.model->helpCard(QString()).kind, HelpCardKind::error);

  // "stop-service" reaches the registered flag.
  h.core.values["main_get_option"] = "Y";
  h.tick();
  EXPECT_EQ(rebuilds, 3);
  // Looked up through the registry, the way another view finds the flag, to show that the poll
  // updates the registered object itself.
  auto* flag = h.w.ctx->registry().tryFind<Observable<bool>>(QStringLiteral("stop-service"));
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->get());

  // A permission granted after "Configure" drops its card within one tick.
  h.core.values["main_is_can_screen_recording"] = false;
  // The service is still stopped at this point, but that flag only holds back the daemon card.
  ASSERT_EQ(h.model->helpCard(QString()).kind, HelpCardKind::screenRecording);
  h.model->configure(HelpCardKind::screenRecording);
  // helpCard() has already asked the same question without a prompt, so the last call is the one
  // that configure() made.
  const auto prompts = h.w.fake->callsOf("main_is_can_screen_recording");
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ(prompts.back()["prompt"], true);
  // Stays set while the core still answers false; the poll clears it after the change below.
  EXPECT_TRUE(h.model->screenRecordingPending());
  h.core.values["main_is_can_screen_recording"] = true;
  h.tick();
  EXPECT_FALSE(h.model->screenRecordingPending());
  // Four in total: error shown, error cleared, service stopped, permission granted.
  EXPECT_EQ(rebuilds, 4);

  // Gone with the page: the registration and the poll.
  h.model.reset();
  // The destructor took its own flag out of the registry, so a later lookup finds nothing.
  EXPECT_EQ(h.w.ctx->registry().tryFind<Observable<bool>>(QStringLiteral("stop-service")), nullptr);
  const auto before = h.w.fake->countOf("main_get_my_id");
  h.tick();
  // The tick passes a full period, so an uncancelled timer would have added a read.
  EXPECT_EQ(h.w.fake->countOf("main_get_my_id"), before);
}

// Holding the first answer shows that the steps run one after another and not side by side.
TEST(HomePageModelTest, PollStepsWaitForEachOther) {
  Home h;
  h.w.fake->hold("main_get_my_id");
  h.settle();
  // The run is suspended on the held ID, so the error has not been asked for yet.
  EXPECT_EQ(h.w.fake->countOf("main_get_error"), 0u);
  h.w.fake->release("main_get_my_id");
  h.settle();
  EXPECT_EQ(h.w.fake->countOf("main_get_error"), 1u);
  // A failing ID read keeps the shown ID and goes on.
  h.w.fake->push("main_get_my_id", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("down")));
  // pollTask() just logs a failed ID read, so the ID from the first run stays in the field.
  h.tick();
  EXPECT_EQ(h.server->serverId->text(), QStringLiteral("123 456 789"));
}

TEST(ConnectionStatusTest, StatusNumbersAndBadAnswers) {
  struct Case {
    const char* text;
    std::optional<SvcStatus> status;
    std::optional<int64_t> count;
  };
  // Among whole numbers, 0 is connecting, 1 is ready and the others tried here, -1 and 2, are not
  // ready. A status of 1.0, a quoted "1" or a number one past the unsigned 64-bit range gives no
  // result at all, while a bad connection count loses only the count.
  const Case cases[] = {
      {R"({"status_num":0,"video_conn_count":2})", SvcStatus::connecting, 2},
      {R"({"status_num":1})", SvcStatus::ready, std::nullopt},
      {R"({"status_num":-1,"video_conn_count":"3"})", SvcStatus::notReady, std::nullopt},
      {R"({"status_num":2,"video_conn_count":1.5})", SvcStatus::notReady, std::nullopt},
      {R"({"status_num":1.0})", std::nullopt, std::nullopt},
      {R"({"status_num":"1"})", std::nullopt, std::nullopt},
      {R"({"status_num":18446744073709551616})", std::nullopt, std::nullopt},
      {R"({"video_conn_count":1})", std::nullopt, std::nullopt},
      {R"([1])", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = parseConnectStatus(QString::fromUtf8(c.text));
    ASSERT_EQ(s.has_value(), c.status.has_value());
    // Rows without a status have nothing further to compare.
    if (!s) continue;
    EXPECT_EQ(s->status, *c.status);
    EXPECT_EQ(s->videoConnCount, c.count);
  }
}

TEST(ConnectionStatusTest, ColoursAndTexts) {
  // The status passed is ready, yet the result is that of a stopped service: the flag outranks the
  // status.
  EXPECT_EQ(statusColor(true, SvcStatus::ready), 0xFFF5853Bu);
  EXPECT_EQ(statusTextKey(true, SvcStatus::ready), QStringLiteral("Service is not running"));
  EXPECT_EQ(statusColor(false, SvcStatus::connecting), 0xFFF5853Bu);
  EXPECT_EQ(statusTextKey(false, SvcStatus::connecting), QStringLiteral("connecting_status"));
  EXPECT_EQ(statusColor(false, SvcStatus::ready), 0xFF32BEA6u);
  EXPECT_EQ(statusTextKey(false, SvcStatus::ready), QStringLiteral("Ready"));
  EXPECT_EQ(statusColor(false, SvcStatus::notReady), 0xFFE04F5Fu);
  EXPECT_EQ(statusTextKey(false, SvcStatus::notReady), QStringLiteral("not_ready_status"));
}

// Checks that an incomplete or unusable answer leaves the last known values in the shared state.
TEST(ConnectionStatusTest, PollKeepsTheLastGoodStatus) {
  test::TestWindow w;
  std::string answer = R"({"status_num":1,"video_conn_count":4})";
  w.fake->setHandler("main_get_connect_status",
                     [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(answer); });
  auto stopped = std::make_shared<Observable<bool>>(false);
  // Takes the role of the home page model, which registers its flag under this same key.
  w.ctx->registry().put<Observable<bool>>(QStringLiteral("stop-service"), stopped);
  auto model = std::make_unique<OnlineStatusModel>(*w.ctx);
  int changes = 0;
  auto sub = model->listen([&] { ++changes; });
  test::drain();
  StateGlobal& state = stateGlobal(*w.ctx);
  EXPECT_EQ(state.svcStatus.get(), SvcStatus::ready);
  EXPECT_EQ(state.videoConnCount.get(), 4);
  // Status and count both changed in this run, but the listener hears of it once.
  EXPECT_EQ(changes, 1);
  answer = R"({"status_num":0})";
  w.clock->advance(OnlineStatusModel::kPollMs);
  test::drain();
  EXPECT_EQ(state.svcStatus.get(), SvcStatus::connecting);
  // The second answer has no count, so the earlier 4 is kept and not reset to 0.
  EXPECT_EQ(state.videoConnCount.get(), 4);
  // Valid JSON but not an object, so updateStatus() fails and the status stays at connecting.
  answer = "[]";
  bool failed = false;
  model->updateStatus().then([&](bridge::Outcome<void> r) { failed = !r; });
  test::drain();
  EXPECT_TRUE(failed);
  EXPECT_EQ(state.svcStatus.get(), SvcStatus::connecting);
  // The home page's flag drives the view.
  stopped->set(true);
  EXPECT_TRUE(model->stoppedService());
  // The first status, the move to connecting and the stopped flag make three; the failed update
  // added none.
  EXPECT_EQ(changes, 3);
  model.reset();
  const auto asked = w.fake->countOf("main_get_connect_status");
  // Three periods go by, so a timer that survived the model would show up as extra requests.
  w.clock->advance(OnlineStatusModel::kPollMs * 3);
  test::drain();
  EXPECT_EQ(w.fake->countOf("main_get_connect_status"), asked);
}

// Fills just the four fields that the suggestion tests search; the rest keep their defaults.
PeerPtr peer(const char* id, const char* user = "", const char* host = "", const char* alias = "") {
  auto p = std::make_shared<Peer>();
  p->id = QString::fromUtf8(id);
  p->username = QString::fromUtf8(user);
  p->hostname = QString::fromUtf8(host);
  p->alias = QString::fromUtf8(alias);
  return p;
}

TEST(ConnectSuggestionsTest, QueriesHeightsAndMatches) {
  // Spaces are dropped from a number typed in groups, but text with letters keeps them and is
  // lowered in case. The 23 digits of the third query exceed a 64-bit integer and still come
  // through whole.
  EXPECT_EQ(suggestionQuery(QStringLiteral("123 456")), QStringLiteral("123456"));
  EXPECT_EQ(suggestionQuery(QStringLiteral("Ab Cd")), QStringLiteral("ab cd"));
  EXPECT_EQ(suggestionQuery(QStringLiteral("12345678901234567890123")),
            QStringLiteral("12345678901234567890123"));
  // The height grows with the rows up to 193 for four, then stays at 200 from the fifth on.
  const std::pair<int, int> heights[] = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {6, 200}};
  for (const auto& [n, h] : heights) EXPECT_EQ(suggestionListHeight(n), h) << n;
}

// Goes from the placeholder shown before loading, through matching, to the list model, with Qt's
// tester watching the model as its rows change.
TEST(ConnectSuggestionsTest, TheLoadersPeersUnderTheItemModelTester) {
  test::TestWindow w;
  w.fake->setHandler("main_load_recent_peers",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(); });
  Peers recent(*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
  Peers lan(*w.ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers"));
  AbModel ab(*w.ctx);
  GroupModel group(*w.ctx);
  AllPeersLoader loader(*w.ctx, recent, lan, ab, group);
  // Before the loader has loaded: the placeholder alone.
  PeerList before = connectSuggestions(loader, QStringLiteral("1"));
  // One peer with an empty ID is what marks the placeholder; the model reports it through
  // placeholderRole.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0]->id.isEmpty());
  // An empty query shows nothing, not even the placeholder.
  EXPECT_TRUE(connectSuggestions(loader, QString()).empty());

  SuggestionListModel model;
  // Attached before the first setPeers(), so it sees each later change. In Fatal mode an
  // inconsistent row signal aborts the test program instead of merely logging.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setPeers(before);
  EXPECT_TRUE(model.data(model.index(0), SuggestionListModel::placeholderRole).toBool());
  // The rows differ in which fields are filled, so a match can be traced to the ID, the user name,
  // the host name or the alias.
  PeerList all{peer("123456789", "alice", "Office-PC"), peer("555", "", "", "Ab Cd"),
               peer("777", "bob", "laptop")};
  const auto ids = [](const PeerList& list) {
    QStringList out;
    for (const auto& p : list) out.push_back(p->id);
    return out;
  };
  // The grouped digits find the ID, "ab cd" finds an alias with its space, and "OFFICE" finds a
  // host name regardless of case.
  EXPECT_EQ(ids(matchSuggestions(all, QStringLiteral("123 456"))), QStringList{QStringLiteral("123456789")});
  EXPECT_EQ(ids(matchSuggestions(all, QStringLiteral("ab cd"))), QStringList{QStringLiteral("555")});
  EXPECT_EQ(ids(matchSuggestions(all, QStringLiteral("OFFICE"))), QStringList{QStringLiteral("123456789")});
  // "o" occurs in Office-PC and in both bob and laptop. Each peer is listed once, in the order of
  // the input.
  EXPECT_EQ(ids(matchSuggestions(all, QStringLiteral("o"))),
            (QStringList{QStringLiteral("123456789"), QStringLiteral("777")}));
  // An empty query matches nothing, not the whole list.
  EXPECT_TRUE(matchSuggestions(all, QString()).empty());
  model.setPeers(all);
  EXPECT_EQ(model.rowCount(), 3);
  // The list and the model share the same Peer objects, so the flag is set here and
  // refreshOnline() only has to announce it.
  all[2]->online = true;
  model.refreshOnline();
  EXPECT_TRUE(model.data(model.index(2), SuggestionListModel::onlineRole).toBool());
  model.setPeers({});
  EXPECT_EQ(model.rowCount(), 0);
}

// Loads a real form against a fake core. localSet says whether a local password exists, anySet
// whether any does, so (false, true) describes a password that was preset and not chosen here.
struct PasswordForm {
  explicit PasswordForm(bool localSet = false, bool anySet = false) {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_common", [localSet, anySet](const FakeJson& a) -> bridge::FakeAnswer {
      if (a["key"] == "local-permanent-password-set") return FakeJson(localSet ? "true" : "false");
      return FakeJson(anySet ? "true" : "false");
    });
    // A small limit, so that the cut made on input is easy to reach.
    w.fake->setHandler("main_max_encrypt_len",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(16); });
    w.fake->setHandler("main_set_permanent_password_with_result",
                       [this](const FakeJson& a) -> bridge::FakeAnswer {
                         // Recorded before the answer is given, so a refused password appears in
                         // stored as well.
                         stored.push_back(QString::fromStdString(a["password"].get<std::string>()));
                         return FakeJson(accept);
                       });
    // The form arrives asynchronously, so the drain below must finish before a test uses it. If
    // loading fails form stays null, which is why the tests that loop over cases assert it first.
    PermanentPasswordForm::load(*w.ctx).then(
        [this](bridge::Outcome<std::shared_ptr<PermanentPasswordForm>> r) {
          if (r) form = r.value();
        });
    test::drain();
  }
  // An unset result means the submit never completed, false that it was refused or failed, and
  // true that the dialog may close.
  std::optional<bool> submit(std::function<void()> callback = {}) {
    std::optional<bool> closed;
    form->submit(std::move(callback)).then([&](bridge::Outcome<bool> r) { closed = r && r.value(); });
    // The continuation writes to a local variable, so it has to run before this function returns.
    test::drain();
    return closed;
  }
  // The window is declared first and so destroyed last, after the form that was loaded from its
  // context.
  test::TestWindow w;
  std::shared_ptr<PermanentPasswordForm> form;
  QStringList stored;
  bool accept = true;
};

TEST(PermanentPasswordFormTest, RulesConfirmationAndTheCoresAnswer) {
  struct Case {
    const char* name;
    const char* password;
    const char* confirmation;
    const char* passwordError;
    const char* confirmationError;
    bool stores;
  };
  // In the second row trimming leaves "Abcdef1", seven characters against the eight required. In
  // the fourth the password rules are skipped and only the mismatch is reported. The last row is
  // compared and stored in its trimmed form.
  const Case cases[] = {
      {"lower case and a digit", "abcdefg1", "abcdefg1", "Prompt: uppercase", "", false},
      {"trimmed: seven characters", "  Abcdef1  ", "Abcdef1", "Prompt: length>=8", "", false},
      {"differing confirmation", "Abcdefg1", "Abcdefg2", "", "Prompt: The confirmation is not identical.",
       false},
      {"empty password, a confirmation", "", "x", "", "Prompt: The confirmation is not identical.", false},
      {"good, trimmed", " Abcdefg1 ", "Abcdefg1", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordForm f;
    ASSERT_TRUE(f.form);
    f.form->setPassword(QString::fromUtf8(c.password));
    f.form->setConfirmation(QString::fromUtf8(c.confirmation));
    int called = 0;
    const auto closed = f.submit([&] { ++called; });
    // Tells a submit that never finished apart from one that finished with false, which the next
    // line checks.
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, c.stores);
    EXPECT_EQ(f.form->passwordError(), QString::fromUtf8(c.passwordError));
    EXPECT_EQ(f.form->confirmationError(), QString::fromUtf8(c.confirmationError));
    // Rows that fail a rule never reach the core, so nothing is recorded for them.
    EXPECT_EQ(f.stored, c.stores ? QStringList{QStringLiteral("Abcdefg1")} : QStringList{});
    // The callback belongs to a successful store and runs exactly once for it.
    EXPECT_EQ(called, c.stores ? 1 : 0);
  }
}

// Takes four forms in different starting states: nothing set, a core that refuses, a local
// password, and a preset one.
TEST(PermanentPasswordFormTest, EmptyFieldsRefusalRemovalAndTip) {
  PasswordForm empty;
  EXPECT_FALSE(empty.form->canSubmit());
  // Submitting anyway completes with false and does not call the core.
  EXPECT_EQ(empty.submit(), std::optional<bool>(false));
  EXPECT_TRUE(empty.stored.isEmpty());
  EXPECT_FALSE(empty.form->canRemove());
  EXPECT_TRUE(empty.form->tip().isEmpty());
  // Input is cut at the core's maximum length.
  empty.form->setPassword(QString(40, u'a'));
  // 40 characters go in and 16 remain, the limit the fake core reports.
  EXPECT_EQ(empty.form->password().size(), 16);

  // A refusal keeps the texts and shows "Failed"; typing clears it.
  PasswordForm refused;
  // The password meets the rules, so this failure comes from the core's answer and not from the
  // form's own checks.
  refused.accept = false;
  refused.form->setPassword(QStringLiteral("Abcdefg1"));
  refused.form->setConfirmation(QStringLiteral("Abcdefg1"));
  EXPECT_EQ(refused.submit(), std::optional<bool>(false));
  EXPECT_EQ(refused.form->passwordError(), QStringLiteral("Prompt: Failed"));
  // The text survives the refusal, so the user can correct it without typing it again.
  EXPECT_EQ(refused.form->password(), QStringLiteral("Abcdefg1"));
  refused.form->setPassword(QStringLiteral("Abcdefg12"));
  // Changing the password drops the old message at once, before another submit.
  EXPECT_TRUE(refused.form->passwordError().isEmpty());

  // Remove: only with a local password; never the callback.
  PasswordForm local(true, true);
  EXPECT_TRUE(local.form->canRemove());
  EXPECT_EQ(local.form->tip(), QStringLiteral("password-hidden-tip"));
  std::optional<bool> removed;
  // remove() takes no callback; its future alone tells whether the core accepted.
  local.form->remove().then([&](bridge::Outcome<bool> r) { removed = r && r.value(); });
  test::drain();
  EXPECT_EQ(removed, std::optional<bool>(true));
  // Removal goes through the same core call that stores a password, so it leaves one recorded
  // entry.
  EXPECT_EQ(local.stored, QStringList{QString()});

  PasswordForm preset(false, true);
  // A preset password is in use but is not local, so it cannot be removed here and the tip says so
  // instead.
  EXPECT_FALSE(preset.form->canRemove());
  EXPECT_EQ(preset.form->tip(), QStringLiteral("preset-password-in-use-tip"));
}

}  // namespace
}  // namespace ui
