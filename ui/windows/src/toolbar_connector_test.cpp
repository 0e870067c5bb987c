/*
 * Drives the installed connector in a test window, first without an opener and then with a
 * recording one, and checks what reaches that opener.
 */
#include "ui/windows/toolbar_connector.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/windows/recording_opener.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

TEST(ToolbarConnectorTest, NewSessionsToThePeerGoThroughTheWindowsOpenerWithTheToken) {
  test::TestWindow w(bridge::DesktopType::main);
  // Answers with the id it was given, so the peer ID passes through unchanged.
  w.fake->setHandler("main_handle_relay_id", [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
  installToolbarConnector(*w.ctx);
  auto* connector = w.ctx->registry().tryFind<ToolbarConnector>(QString());
  ASSERT_NE(connector, nullptr);

  // Without an opener the request fails.
  std::optional<bridge::Outcome<void>> failed;
  connector->connect(ToolbarConnectRequest{.id = QStringLiteral("123456789"), .isFileTransfer = true})
      .then([&](bridge::Outcome<void> r) { failed.emplace(std::move(r)); });
  test::drain();
  ASSERT_TRUE(failed);
  // The star unwraps the optional; what is tested is the Outcome inside it, which is false for a
  // failure.
  EXPECT_FALSE(*failed);

  auto opener = std::make_shared<test::RecordingOpener>(w.fake.get());
  // The connector fetched above is used again: it looks the opener up at each connect.
  w.ctx->registry().put<SessionOpener>(QString(), opener);
  for (const ToolbarConnectRequest& r :
       {ToolbarConnectRequest{
            .id = QStringLiteral("123456789"), .isFileTransfer = true, .connToken = QStringLiteral("t1")},
        ToolbarConnectRequest{.id = QStringLiteral("123456789"), .isTerminal = true},
        ToolbarConnectRequest{
            .id = QStringLiteral("123456789"), .isTcpTunneling = true, .connToken = QStringLiteral("t3")}}) {
    bool done = false;
    // The outcome itself is ignored. Each request is drained before the next one starts, which
    // keeps the records in request order.
    connector->connect(r).then([&](bridge::Outcome<void>) { done = true; });
    test::drain();
    EXPECT_TRUE(done);
  }
  ASSERT_EQ(opener->opened.size(), 3u);
  EXPECT_EQ(opener->opened[0].kind, "file");
  // The searched text includes the quotes, so the token must appear as a complete quoted string.
  EXPECT_NE(opener->opened[0].argument.find("\"t1\""), std::string::npos) << opener->opened[0].argument;
  EXPECT_EQ(opener->opened[1].kind, "terminal");
  EXPECT_EQ(opener->opened[2].kind, "port");
  EXPECT_NE(opener->opened[2].argument.find("\"t3\""), std::string::npos) << opener->opened[2].argument;

  // A second install keeps the first connector.
  installToolbarConnector(*w.ctx);
  EXPECT_EQ(w.ctx->registry().tryFind<ToolbarConnector>(QString()), connector);
}

}  // namespace
}  // namespace ui
