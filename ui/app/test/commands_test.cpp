/*
 * Checks how command-line arguments and links become session windows. Each test drives
 * handleUriLink with a fake core and a recording opener, so the outcome is read from what was
 * opened and which core calls were made. Opening happens on a later event-loop turn, so a test has
 * to drain the queue before it looks for windows, while the return value already tells whether the
 * input was taken.
 */
#include "ui/app/commands.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/windows/recording_opener.hpp"
#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// One window with its fake core, and an opener that works on the same fake. The two handlers
// supply the core's answers for the link prefix and the cleaned-up ID.
struct Commands {
  explicit Commands(bridge::DesktopType type = bridge::DesktopType::main) : w(type), opener(w.fake.get()) {
    w.fake->setHandler("main_uri_prefix_sync",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("tessaly://"); });
    // The core strips a trailing relay marker "/r".
    w.fake->setHandler("main_handle_relay_id", [](const FakeJson& a) -> bridge::FakeAnswer {
      std::string id = a["id"].get<std::string>();
      // The size test keeps a bare "/r" from becoming an empty ID: "9/r" gives "9", while "/r"
      // stays as it is.
      if (id.size() > 2 && id.ends_with("/r")) id.resize(id.size() - 2);
      return FakeJson(id);
    });
  }
  bool run(const QStringList& args) {
    const bool taken = handleUriLink(*w.ctx, opener, UriLinkInput{args, std::nullopt});
    test::drain();
    return taken;
  }
  // Declared before opener, whose constructor takes the fake held here; members are built in this
  // order and destroyed in reverse.
  test::TestWindow w;
  test::RecordingOpener opener;
};

TEST(CommandsTest, CommandLinesOpenTheirKindOnTheNextTurn) {
  struct Case {
    const char* name;
    QStringList args;
    const char* kind;
    const char* argument;
  };
  // Arguments are compared as text, so key order and explicit nulls matter: without --relay,
  // forceRelay is null and not false.
  const Case cases[] = {
      {"relay",
       {"--connect", "123", "--relay"},
       "remote",
       R"({"type":1,"id":"123","password":null,"forceRelay":true})"},
      {"no relay",
       {"--connect", "123"},
       "remote",
       R"({"type":1,"id":"123","password":null,"forceRelay":null})"},
      {"password and uuid",
       {"--play", "9", "--password", "pw", "--switch_uuid", "u"},
       "remote",
       R"({"type":1,"id":"9","password":"pw","forceRelay":null,"switch_uuid":"u"})"},
      {"uuid only for remote",
       {"--file-transfer", "9", "--switch_uuid", "u"},
       "file",
       R"({"type":2,"id":"9","password":null,"forceRelay":null})"},
      {"camera",
       {"--view-camera", "9"},
       "camera",
       R"({"type":3,"id":"9","password":null,"forceRelay":null})"},
      {"port",
       {"--port-forward", "9"},
       "port",
       R"({"type":4,"id":"9","password":null,"forceRelay":null,"isRDP":false})"},
      {"rdp", {"--rdp", "9"}, "rdp", R"({"type":4,"id":"9","password":null,"forceRelay":null,"isRDP":true})"},
      {"terminal",
       {"--terminal", "9"},
       "terminal",
       R"({"type":5,"id":"9","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"},
      {"link as first argument",
       {"tessaly://connect/5?relay"},
       "remote",
       R"({"type":1,"id":"5","password":null,"forceRelay":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Commands t;
    // Called directly and not through run, which would drain the queue and hide that opening is
    // deferred.
    ASSERT_TRUE(handleUriLink(*t.w.ctx, t.opener, UriLinkInput{c.args, std::nullopt}));
    EXPECT_TRUE(t.opener.opened.empty());  // scheduled, not yet run
    test::drain();
    ASSERT_EQ(t.opener.opened.size(), 1u);
    EXPECT_EQ(t.opener.opened[0].kind, c.kind);
    EXPECT_EQ(t.opener.opened[0].argument, c.argument);
  }
}

TEST(CommandsTest, WhatIsNoCommand) {
  struct Case {
    const char* name;
    UriLinkInput input;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"no kind", {{"--password", "x"}, std::nullopt}},
      {"no ID", {{"--connect"}, std::nullopt}},
      {"config link", {{"tessaly://config/x"}, std::nullopt}},
      {"unknown link form", {{"tessaly://12"}, std::nullopt}},
      {"bad link text", {{}, QStringLiteral("not a link")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Commands t;
    EXPECT_FALSE(handleUriLink(*t.w.ctx, t.opener, c.input));
    test::drain();
    EXPECT_TRUE(t.opener.opened.empty());
    EXPECT_EQ(t.opener.onTop, 0);
  }
  // A link with only a slash after the prefix is taken although it opens no session: onTop goes
  // from 0 to 1.
  Commands front;
  EXPECT_TRUE(front.run({"tessaly:///"}));
  EXPECT_EQ(front.opener.onTop, 1);
  EXPECT_TRUE(front.opener.opened.empty());
}

TEST(CommandsTest, TerminalAdminSetsTheVariableBeforeTheWindowIsAsked) {
  Commands t;
  ASSERT_TRUE(t.run({"--terminal-admin", "42"}));
  ASSERT_EQ(t.w.fake->countOf("main_set_env"), 1u);
  EXPECT_EQ(t.w.fake->callsOf("main_set_env")[0], (FakeJson{{"key", "IS_TERMINAL_ADMIN"}, {"value", "Y"}}));
  const auto names = t.w.fake->callNames();
  const auto setAt =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "main_set_env") - names.begin());
  ASSERT_EQ(t.opener.opened.size(), 1u);
  EXPECT_EQ(t.opener.opened[0].kind, "terminal");
  // coreCallsBefore is a count and setAt an index: a call at index 3 needs at least 4 calls before
  // the opening.
  EXPECT_GT(t.opener.opened[0].coreCallsBefore, setAt);

  // The terminal the command ends with runs as administrator.
  Commands later;
  // The later ID wins, so 2 is opened and not 1, while the admin flag from the first option is
  // kept.
  ASSERT_TRUE(later.run({"--terminal-admin", "1", "--terminal", "2", "--relay"}));
  EXPECT_EQ(later.w.fake->countOf("main_set_env"), 1u);
  ASSERT_EQ(later.opener.opened.size(), 1u);
  EXPECT_TRUE(later.opener.opened[0].terminalAdmin);
  EXPECT_EQ(
      later.opener.opened[0].argument,
      R"({"type":5,"id":"2","password":null,"forceRelay":true,"isSharedPassword":null,"connToken":null})");

  // Never without a terminal to open: no ID, another kind, or no command.
  for (const QStringList& args :
       {QStringList{"--terminal-admin"}, QStringList{"--terminal-admin", ""},
        QStringList{"--terminal-admin", "1", "--connect", "2"}, QStringList{"--terminal", "1"}}) {
    Commands other;
    // The result is left unchecked, as these cases are only about the variable; the plain
    // --terminal shows that the kind alone does not set it.
    other.run(args);
    EXPECT_EQ(other.w.fake->countOf("main_set_env"), 0u) << args.join(u' ').toStdString();
  }
}

}  // namespace
}  // namespace ui
