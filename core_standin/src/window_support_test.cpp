// What windows read from the stand-in while they start, open links and
// manage each other: link prefix, relay IDs, built-in and UI-side options,
// the environment table, displays, the connection manager's start-up
// config, peer records and options, installation, administrator prompts,
// the dock, the update URL, and the count of a peer's sessions by kind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standin_test_support.hpp"

namespace bridge {
namespace {

using namespace standin_test;

class WindowSupport : public ::testing::Test {
 protected:
  void SetUp() override { StandIn::get().reset(); }
  void TearDown() override { StandIn::get().reset(); }
};

const char* const kScenario = R"({"fact": {"key": "uri_prefix", "value": "tessaly-test://"}}
{"relay_id": {"id": "123456789", "relay": "123456789/r"}}
{"option": {"store": "buildin", "key": "main-window-always-on-top", "value": "Y"}}
{"option": {"store": "ui", "key": "wm_Main", "value": "{\"width\": 1000.0}"}}
{"env": {"key": "DISABLE_PALLORIN_RESTORE_WINDOW_POSITION", "value": "1"}}
{"fact": {"key": "displays", "value": "[{\"x\": 0, \"y\": 0, \"w\": 1920, \"h\": 1080}, {\"x\": 1920, \"y\": 0, \"w\": 1280, \"h\": 1024}]"}}
{"fact": {"key": "main_current_is_wayland", "value": "true"}}
{"fact": {"key": "hide_cm", "value": "true"}}
{"fact": {"key": "main_is_installed", "value": "true"}}
{"fact": {"key": "main_check_super_user_permission", "value": "false,true"}}
{"fact": {"key": "update_url", "value": "https://example.invalid/release"}}
{"peer": {"id": "123456789", "record": {"info": {"hostname": "lab-box"}}, "options": {"alias": "Lab"}, "ui_options": {"wm_RemoteDesktop": "{\"width\": 800.0}"}}})";

TEST_F(WindowSupport, StartUpAndLinkAnswersComeFromTheScenario) {
  loadScenario(kScenario);
  Window main(DesktopType::main, "main");
  PallorinImpl& core = main.core();
  const QString peer = QStringLiteral("123456789");

  EXPECT_EQ(core.mainUriPrefixSync().value(), QStringLiteral("tessaly-test://"));
  EXPECT_EQ(await(core.mainHandleRelayId(peer)).value(), QStringLiteral("123456789/r"));
  EXPECT_EQ(await(core.mainHandleRelayId(QStringLiteral("555"))).value(), QStringLiteral("555"));
  EXPECT_EQ(core.mainGetBuildinOption(QStringLiteral("main-window-always-on-top")).value(),
            QStringLiteral("Y"));
  EXPECT_EQ(core.getLocalUiOption(QStringLiteral("wm_Main")).value(), QStringLiteral(R"({"width": 1000.0})"));
  EXPECT_EQ(json::parse(core.mainGetDisplays().value().toStdString()).size(), 2u);
  EXPECT_TRUE(core.mainCurrentIsWayland().value());
  EXPECT_EQ(await(core.cmGetConfig(QStringLiteral("hide_cm"))).value(), QStringLiteral("true"));
  EXPECT_EQ(await(core.cmGetConfig(QStringLiteral("update_url"))).value(), QString());  // only "hide_cm"
  EXPECT_TRUE(core.mainIsInstalled().value());

  // Peer record and per-peer stores, as tab labels and frames read them.
  const json record = json::parse(core.mainGetPeerSync(peer).value().toStdString());
  EXPECT_EQ(record["info"]["hostname"], "lab-box");
  EXPECT_EQ(core.mainGetPeerOptionSync(peer, QStringLiteral("alias")).value(), QStringLiteral("Lab"));
  EXPECT_EQ(core.mainGetPeerUiOptionSync(peer, QStringLiteral("wm_RemoteDesktop")).value(),
            QStringLiteral(R"({"width": 800.0})"));
  EXPECT_EQ(core.mainGetPeerSync(QStringLiteral("never-seen")).value(), QString());

  // The environment table: from the scenario, set to "Y", then reset to "".
  EXPECT_EQ(core.mainGetEnv(QStringLiteral("DISABLE_PALLORIN_RESTORE_WINDOW_POSITION")).value(),
            QStringLiteral("1"));
  for (const char* value : {"Y", ""}) {
    ASSERT_TRUE(core.mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QString::fromLatin1(value)).ok());
    EXPECT_EQ(core.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")).value(), QString::fromLatin1(value));
  }
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr);  // the process environment is never written

  // Administrator prompts answer in turn, the last answer for every later
  // one; they and the hidden dock are recorded.
  std::vector<bool> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(await(core.mainCheckSuperUserPermission()).value());
  EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(core.mainHideDock().ok());
  const json log = readJson(STANDIN(standin_input_log));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], json({{"op", "main_check_super_user_permission"}, {"answer", false}}));
  EXPECT_EQ(log[3], json({{"op", "main_hide_dock"}}));

  // The update check answers with its event.
  std::vector<json> seen;
  main.ffi().registerEventHandler(QStringLiteral("check_software_update_finish"),
                                  QStringLiteral("check_software_update_finish"), [&](const EventMap& e) {
                                    seen.push_back(json::parse(e.dump()));
                                    return Future<void>::ready({});
                                  });
  ASSERT_TRUE(await(core.mainGetSoftwareUpdateUrl()).ok());
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !seen.empty();
  }));
  EXPECT_EQ(seen.front()["url"], "https://example.invalid/release");
}

// A reset forgets what the scenario and the windows put into the
// environment table and reads the process environment again.
TEST_F(WindowSupport, AResetReadsTheProcessEnvironmentAgain) {
  loadScenario(R"({"env": {"key": "STANDIN_TEST_VARIABLE", "value": "from the scenario"}})");
  Window main(DesktopType::main, "main");
  EXPECT_EQ(main.core().mainGetEnv(QStringLiteral("STANDIN_TEST_VARIABLE")).value(),
            QStringLiteral("from the scenario"));
  setenv("STANDIN_TEST_VARIABLE", "from the process", 1);
  StandIn::get().reset();
  EXPECT_EQ(main.core().mainGetEnv(QStringLiteral("STANDIN_TEST_VARIABLE")).value(),
            QStringLiteral("from the process"));
  unsetenv("STANDIN_TEST_VARIABLE");
  StandIn::get().reset();
  EXPECT_EQ(main.core().mainGetEnv(QStringLiteral("STANDIN_TEST_VARIABLE")).value(), QString());
}

// A renewed one-time password has the length and kind the options ask
// for; the seeded one comes back after a reset.
TEST_F(WindowSupport, TheOneTimePasswordIsRenewedAsTheOptionsAsk) {
  Window main(DesktopType::main, "main");
  PallorinImpl& core = main.core();
  auto password = [&core] { return await(core.mainGetTemporaryPassword()).value().toStdString(); };
  auto renew = [&core] { ASSERT_TRUE(await(core.mainUpdateTemporaryPassword()).ok()); };
  auto only = [](const std::string& text, const char* chars) {
    return !text.empty() && text.find_first_not_of(chars) == std::string::npos;
  };
  const std::string seeded = password();
  ASSERT_EQ(seeded.size(), 8u);
  EXPECT_EQ(password(), seeded);  // reading does not renew

  std::vector<std::string> seen{seeded};
  renew();
  seen.push_back(password());
  EXPECT_EQ(seen.back().size(), 6u);  // no length set: six
  EXPECT_TRUE(only(seen.back(), "abcdefghijkmnpqrstuvwxyz23456789")) << seen.back();
  ASSERT_TRUE(await(core.mainSetOption(QStringLiteral("temporary-password-length"), QStringLiteral("10"))).ok());
  ASSERT_TRUE(
      await(core.mainSetOption(QStringLiteral("allow-numeric-one-time-password"), QStringLiteral("Y"))).ok());
  renew();
  seen.push_back(password());
  EXPECT_EQ(seen.back().size(), 10u);
  EXPECT_TRUE(only(seen.back(), "0123456789")) << seen.back();
  renew();
  seen.push_back(password());
  EXPECT_NE(seen[3], seen[2]);
  EXPECT_NE(seen[1], seen[0]);

  StandIn::get().reset();
  EXPECT_EQ(password(), seeded);
}

// peer_get_sessions_count counts a peer's sessions by kind from their
// registration (started or not) until they close.
TEST_F(WindowSupport, SessionsAreCountedByPeerAndKindFromRegistration) {
  Window w(DesktopType::terminal, "terminal", 1);
  PallorinImpl& core = w.core();
  struct Kind {
    bool fileTransfer, viewCamera, portForward, rdp, terminal;
  };
  auto add = [&](const char* peer, Kind k) {
    const SessionId id = SessionId::createV4();
    EXPECT_EQ(core.sessionAddSync(id, QString::fromLatin1(peer), k.fileTransfer, k.viewCamera, k.portForward,
                                  k.rdp, k.terminal, QString(), false, QString(), false, std::nullopt)
                  .value(),
              QString());
    return id;
  };
  const Kind terminal{false, false, false, false, true};
  const SessionId first = add("p1", terminal);
  add("p1", terminal);
  add("p1", {false, false, false, false, false});
  add("p1", {false, false, true, true, false});
  add("p2", terminal);
  auto count = [&](const char* peer, ConnType type) {
    return core.peerGetSessionsCount(QString::fromLatin1(peer), connTypeIndex(type)).value();
  };
  EXPECT_EQ(count("p1", ConnType::terminal), 2u);
  EXPECT_EQ(count("p1", ConnType::defaultConn), 1u);
  EXPECT_EQ(count("p1", ConnType::rdp), 1u);
  EXPECT_EQ(count("p1", ConnType::portForward), 0u);
  EXPECT_EQ(count("p2", ConnType::terminal), 1u);
  EXPECT_EQ(count("p3", ConnType::terminal), 0u);
  ASSERT_TRUE(await(core.sessionClose(first)).ok());
  EXPECT_EQ(count("p1", ConnType::terminal), 1u);
}

// The home page's poll over a scenario that changes: the ID, the error and
// the connection status step per asking, a permission is granted after the
// call that prompts, and the core can refuse the permanent password.
TEST_F(WindowSupport, StepwiseAnswersForTheHomePage) {
  loadScenario(R"({"steps": {"key": "my_id", "values": ["111111111", "222222222"]}}
{"steps": {"key": "error", "values": ["", "Registration failed", ""]}}
{"steps": {"key": "status", "values": ["{\"status_num\": 0}", "{\"status_num\": 1}"]}}
{"fact": {"key": "main_is_can_screen_recording", "value": "prompt"}}
{"fact": {"key": "last_remote_id", "value": "123456789"}}
{"fact": {"key": "peers_with_password", "value": "111,123456789"}}
{"fact": {"key": "permanent_password_result", "value": "false"}})");
  Window main(DesktopType::main, "main");
  PallorinImpl& core = main.core();
  std::vector<QString> ids, errors, statuses;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(await(core.mainGetMyId()).value());
    errors.push_back(await(core.mainGetError()).value());
    statuses.push_back(await(core.mainGetConnectStatus()).value());
  }
  const QString first = QStringLiteral("111111111"), second = QStringLiteral("222222222");
  EXPECT_EQ(ids, (std::vector<QString>{first, second, second, second}));
  EXPECT_EQ(errors, (std::vector<QString>{QString(), QStringLiteral("Registration failed"), QString(), QString()}));
  EXPECT_EQ(json::parse(statuses[0].toStdString())["status_num"], 0);
  EXPECT_EQ(json::parse(statuses[3].toStdString())["status_num"], 1);

  EXPECT_FALSE(core.mainIsCanScreenRecording(false).value());
  EXPECT_FALSE(core.mainIsCanScreenRecording(false).value());
  EXPECT_FALSE(core.mainIsCanScreenRecording(true).value());  // the prompt itself answers refused
  EXPECT_TRUE(core.mainIsCanScreenRecording(false).value());

  EXPECT_EQ(await(core.mainGetLastRemoteId()).value(), QStringLiteral("123456789"));
  EXPECT_TRUE(await(core.mainPeerHasPassword(QStringLiteral("123456789"))).value());
  EXPECT_FALSE(await(core.mainPeerHasPassword(QStringLiteral("11"))).value());
  EXPECT_FALSE(await(core.mainPeerHasPassword(QString())).value());

  EXPECT_FALSE(await(core.mainSetPermanentPasswordWithResult(QStringLiteral("Abcdefg1"))).value());
  EXPECT_EQ(await(core.mainGetCommon(QStringLiteral("permanent-password-set"))).value(), QString());

  // A bad steps record leaves the whole file unapplied.
  char err[256] = {};
  EXPECT_NE(STANDIN(standin_load_scenario)(R"({"steps": {"key": "my_id", "values": []}})", err, sizeof err), 0);
  EXPECT_NE(std::string(err).find("steps need"), std::string::npos) << err;
}

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

TEST_F(WindowSupport, TheUnlockPinIsSeededAndTooLongOnesAreRefused) {
  loadScenario(R"({"unlock_pin": {"pin": "4321"}}
{"fact": {"key": "max_encrypt_len", "value": "4"}})");
  Window main(DesktopType::main, "main");
  PallorinImpl& core = main.core();
  EXPECT_EQ(core.mainGetUnlockPin().value(), QStringLiteral("4321"));
  EXPECT_EQ(core.mainSetUnlockPin(QStringLiteral("12345")).value(), QStringLiteral("unlock_pin_too_long"));
  EXPECT_EQ(core.mainGetUnlockPin().value(), QStringLiteral("4321"));
  // Characters, not bytes.
  EXPECT_EQ(core.mainSetUnlockPin(QStringLiteral("\u00e9\u00e9\u00e9\u00e9")).value(), QString());
  EXPECT_EQ(core.mainGetUnlockPin().value(), QStringLiteral("\u00e9\u00e9\u00e9\u00e9"));
  EXPECT_EQ(core.mainSetUnlockPin(QString()).value(), QString());
  EXPECT_EQ(core.mainGetUnlockPin().value(), QString());
}

}  // namespace
}  // namespace bridge
