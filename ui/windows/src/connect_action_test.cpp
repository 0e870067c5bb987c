/*
 * Checks which opener call a connect request ends in, with a faked bridge and an opener that
 * records its calls. Connecting bundles a window of a chosen type, a relay mapping and the
 * recorder, and connectTo runs a request to its end before the assertions read the records. The
 * first test covers mainly the main window; the second feeds the JSON recorded from a session
 * window to the main window's side. Expected arguments are compared as whole strings, so key order
 * and left-out keys count too.
 */
#include "ui/windows/connect_action.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/windows/recording_opener.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct Connecting {
  explicit Connecting(bridge::DesktopType type = bridge::DesktopType::main) : w(type), opener(w.fake.get()) {
    // The core strips a trailing relay marker "/r".
    w.fake->setHandler("main_handle_relay_id", [](const FakeJson& a) -> bridge::FakeAnswer {
      std::string id = a["id"].get<std::string>();
      // "987/r" has five characters and becomes "987"; a bare "/r" has only two and is returned
      // unchanged.
      if (id.size() > 2 && id.ends_with("/r")) id.resize(id.size() - 2);
      return FakeJson(id);
    });
  }
  void connectTo(const QString& id, ConnectOptions options = {}) {
    // The callback writes to this local by reference, so the drain has to finish the task before
    // the function returns.
    bool done = false;
    connect(*w.ctx, opener, id, options).then([&](bridge::Outcome<void>) { done = true; });
    test::drain();
    ASSERT_TRUE(done);
  }
  // Must stay above opener, whose initialiser takes the fake from it.
  test::TestWindow w;
  test::RecordingOpener opener;
};

TEST(ConnectActionTest, ConnectFromTheMainWindow) {
  Connecting t;
  auto field = std::make_shared<IDTextEditingController>();
  t.w.ctx->registry().put<IDTextEditingController>(QString(), field);
  t.connectTo(QStringLiteral("123 456 789"));
  EXPECT_EQ(field->text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(t.w.fake->callsOf("main_handle_relay_id")[0]["id"], "123456789");
  ASSERT_EQ(t.opener.opened.size(), 1u);
  EXPECT_EQ(t.opener.opened[0].argument, R"({"type":1,"id":"123456789","password":null,"forceRelay":false})");

  // The recorder keeps the earlier request, so this one is found at index 1.
  t.connectTo(QStringLiteral("987/r"));
  EXPECT_EQ(t.opener.opened[1].argument, R"({"type":1,"id":"987","password":null,"forceRelay":true})");

  // A peer card's ID shows formatted in the ID field, or in a plain text
  // field registered in its place.
  t.connectTo(QStringLiteral("111222333"));
  EXPECT_EQ(field->text(), QStringLiteral("111 222 333"));
  Connecting plain;
  auto text = std::make_shared<TextFieldModel>();
  plain.w.ctx->registry().put<TextFieldModel>(QString(), text);
  plain.connectTo(QStringLiteral("111222333"));
  EXPECT_EQ(text->text(), QStringLiteral("111 222 333"));
  // Session windows leave the fields alone.
  Connecting session(bridge::DesktopType::remote);
  auto untouched = std::make_shared<IDTextEditingController>();
  session.w.ctx->registry().put<IDTextEditingController>(QString(), untouched);
  session.connectTo(QStringLiteral("111222333"));
  EXPECT_TRUE(untouched->text().isEmpty());

  struct Case {
    const char* name;
    ConnectOptions options;
    const char* kind;
  };
  // Two flags at once pin down which kind wins; the single flags show the kind each one leads to
  // alone.
  ConnectOptions tunnelAndFile;
  tunnelAndFile.isTcpTunneling = tunnelAndFile.isFileTransfer = true;
  ConnectOptions terminalAndCamera;
  terminalAndCamera.isTerminal = terminalAndCamera.isViewCamera = true;
  ConnectOptions tunnel;
  tunnel.isTcpTunneling = true;
  ConnectOptions terminal;
  terminal.isTerminal = true;
  const Case cases[] = {{"file first", tunnelAndFile, "file"},
                        {"camera before terminal", terminalAndCamera, "camera"},
                        {"tunnel", tunnel, "port"},
                        {"terminal", terminal, "terminal"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connecting k;
    k.connectTo(QStringLiteral("5"), c.options);
    ASSERT_EQ(k.opener.opened.size(), 1u);
    EXPECT_EQ(k.opener.opened[0].kind, c.kind);
  }

  Connecting empty;
  // An empty ID ends the task before the bridge is asked, yet the future still settles, as
  // connectTo asserts.
  empty.connectTo(QString());
  EXPECT_EQ(empty.w.fake->countOf("main_handle_relay_id"), 0u);
  EXPECT_TRUE(empty.opener.opened.empty());
}

TEST(ConnectActionTest, ConnectFromASessionWindowAsksTheMainWindow) {
  Connecting t(bridge::DesktopType::remote);
  ConnectOptions options;
  options.isFileTransfer = true;
  options.password = QStringLiteral("pw");
  options.isSharedPassword = true;
  options.connToken = QStringLiteral("tok");
  // The session window does the clean-up itself: "12 3/r" loses its space, is mapped from "123/r"
  // to "123", and the difference sets forceRelay.
  t.connectTo(QStringLiteral("12 3/r"), options);
  EXPECT_TRUE(t.opener.opened.empty());
  ASSERT_EQ(t.opener.mainConnect.size(), 1u);
  EXPECT_EQ(
      t.opener.mainConnect[0],
      R"({"id":"123","isFileTransfer":true,"isViewCamera":false,"isTerminal":false,"isTcpTunneling":false,)"
      R"("isRDP":false,"password":"pw","isSharedPassword":true,"forceRelay":true,"connToken":"tok"})");

  // The main window's answer keeps the shared-password flag; a remote
  // desktop carries no connection token.
  test::RecordingOpener main;
  bool done = false;
  // Parsing the recorded text back ties both sides to the same keys.
  onMainConnectCall(main, *readJson(t.opener.mainConnect[0], 4096)).then([&](bridge::Outcome<void>) {
    done = true;
  });
  test::drain();
  ASSERT_TRUE(done);
  ASSERT_EQ(main.opened.size(), 1u);
  EXPECT_EQ(
      main.opened[0].argument,
      R"({"type":2,"id":"123","password":"pw","forceRelay":true,"isSharedPassword":true,"connToken":"tok"})");
  test::RecordingOpener remote;
  onMainConnectCall(remote, *readJson(R"({"id":"7","connToken":"t"})", 4096)).then([](bridge::Outcome<void>) {
  });
  // Needs no drain, since onMainConnectCall calls the opener before it returns. The token is
  // missing from the expected text because a remote desktop drops it, and the absent
  // shared-password flag reads as false.
  ASSERT_EQ(remote.opened.size(), 1u);
  EXPECT_EQ(remote.opened[0].argument,
            R"({"type":1,"id":"7","password":null,"forceRelay":false,"isSharedPassword":false})");
}

}  // namespace
}  // namespace ui
