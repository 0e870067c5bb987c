// The file-transfer window's tab page over the fake window facility and
// hub: tabs per peer, the inter-window methods, the close rules.
#include "ui/windows/file_manager_tab_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include "ui/models/ffi.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_host.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

constexpr int kFileWindowId = 3;

class FileAuditDialogs final : public SettingsDialogs {
 public:
  bool cancel = false;
  bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(const QString& peerId,
                                                                  DesktopTabController&) override {
    record("audit " + peerId.toStdString());
    return bridge::Future<bool>::ready(cancel);
  }
};

struct FileTabWindow : WindowFixture {
  FileTabWindow() : WindowFixture(bridge::DesktopType::fileTransfer, kFileWindowId) {
    fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(localOptions[a["key"].get<std::string>()]);
    });
    facility.windows[kFileWindowId].frame = QRectF(100, 100, 800, 600);
    facility.windows[kFileWindowId].visible = true;
    facility.nextId = kFileWindowId + 1;
    hub.known.insert(kFileWindowId);
    setWindowType(*ctx, app::WindowType::FileTransfer);
    dialogs = std::make_shared<FileAuditDialogs>();
    ctx->registry().put<SettingsDialogs>(QString(), dialogs);
    global = std::make_shared<FFI>(*ctx);
    ctx->registry().put<FFI>(QString(), global);
  }
  ~FileTabWindow() {
    page.reset();
    run();
  }
  FileManagerTabPage& open(Json params) {
    params["windowId"] = kFileWindowId;
    page = std::make_unique<FileManagerTabPage>(*ctx, params);
    page->resize(1200, 700);
    return *page;
  }
  std::optional<Json> call(const std::string& method, Json argument = Json()) {
    std::optional<Json> reply;
    hub.invokeMethod(0, kFileWindowId, method, argument).then([&reply](bridge::Outcome<Json> r) {
      if (r) reply = r.value();
    });
    run();
    return reply;
  }
  static Json transfer(const std::string& id, Json extra = Json::object()) {
    extra["id"] = id;
    return Json(extra.dump());
  }
  QStringList keys() const {
    QStringList out;
    for (const TabInfo& t : page->controller().state().tabs) out << t.key;
    return out;
  }
  std::optional<bool> pressClose() {
    std::optional<bool> answer;
    bool done = false;
    page->handleWindowCloseButton().then([&](bridge::Outcome<std::optional<bool>> r) {
      done = true;
      if (r) answer = r.value();
    });
    run();
    if (!done) return std::nullopt;
    return answer;
  }

  std::map<std::string, std::string> localOptions;
  std::shared_ptr<FileAuditDialogs> dialogs;
  std::shared_ptr<FFI> global;
  std::unique_ptr<FileManagerTabPage> page;
};

TEST(FileTabPageTest, TheFirstTabTitleAndFrame) {
  FileTabWindow w;
  w.open(Json::parse(R"({"id": "123456789", "password": "pw"})"));
  w.page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.page.get()));
  QApplication::processEvents();
  w.run(5);
  EXPECT_EQ(w.keys(), QStringList{QStringLiteral("123456789")});
  ASSERT_NE(w.page->pageOf(QStringLiteral("123456789")), nullptr);
  const auto adds = w.fake->callsOf("session_add_sync");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0]["password"], "pw");
  EXPECT_EQ(w.facility.windows[kFileWindowId].title, QStringLiteral("123456789 - File Transfer - Tessaly"));
  // The saved frame of the file-transfer window was looked up.
  bool restored = false;
  for (const auto& c : w.fake->callsOf("get_local_ui_option"))
    restored |= c.dump().find("wm_FileTransfer") != std::string::npos;
  for (const auto& c : w.fake->callsOf("main_get_local_option"))
    restored |= c.dump().find("wm_FileTransfer") != std::string::npos;
  EXPECT_TRUE(restored);
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &w.page->controller());
  // "New Connection" after the tabs.
  EXPECT_NE(w.page->findChild<QWidget*>(QStringLiteral("addButton")), nullptr);
}

TEST(FileTabPageTest, AStartMapWithoutTextIdAddsNoTabAndClosesTheWindow) {
  for (const char* params : {"{}", R"({"id": 5})", R"({"id": "1", "forceRelay": "x"})"}) {
    SCOPED_TRACE(params);
    FileTabWindow w;
    test_support::LogCapture logs;
    w.open(Json::parse(params));
    w.run(2);
    EXPECT_EQ(w.page->controller().length(), 0);
    EXPECT_EQ(w.facility.closedIds, std::vector<int>{kFileWindowId});
    EXPECT_GE(logs.count_containing("No file transfer tab from the window argument"), 1u);
  }
}

TEST(FileTabPageTest, MethodsAddSelectLogWithoutSecretsAndIgnoreBadArguments) {
  FileTabWindow w;
  test_support::LogCapture logs;
  w.open(Json::parse(R"({"id": "111"})"));
  EXPECT_EQ(w.call("new_file_transfer",
                   FileTabWindow::transfer("222", {{"password", "hunter2"}, {"connToken", "tk"}})),
            std::optional<Json>(Json()));
  EXPECT_EQ(w.keys(), (QStringList{QStringLiteral("111"), QStringLiteral("222")}));
  EXPECT_EQ(logs.count_containing("[FileTransfer] call new_file_transfer with args "), 1u);
  EXPECT_EQ(logs.count_containing("from window 0 to 3"), 1u);
  EXPECT_EQ(logs.count_containing("hunter2"), 0u);
  EXPECT_EQ(logs.count_containing("\"tk\""), 0u);
  // A repeated peer selects its tab and brings the window to the front.
  w.facility.ops.clear();
  w.call("new_file_transfer", FileTabWindow::transfer("111"));
  EXPECT_EQ(w.keys().size(), 2);
  EXPECT_EQ(w.page->controller().selected(), 0);
  EXPECT_TRUE(w.facility.ops.contains(QStringLiteral("focus %1").arg(kFileWindowId)));
  // Bad arguments: no tab, answer none.
  for (Json bad :
       {Json("not json"), Json("[1]"), Json(R"({"password":"hunter2"})"), Json(R"({"id":7})"), Json(3)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(w.call("new_file_transfer", bad), std::optional<Json>(Json()));
    EXPECT_EQ(w.keys().size(), 2);
  }
  EXPECT_EQ(logs.count_containing("hunter2"), 0u);
  // Other methods are answered with nothing.
  EXPECT_EQ(w.call("get_remote_list"), std::optional<Json>(Json()));
  // "onDestroy" empties the tab bar without closing the window.
  w.call("onDestroy");
  EXPECT_TRUE(w.keys().isEmpty());
  EXPECT_TRUE(w.facility.closedIds.empty());
}

TEST(FileTabPageTest, ClosingTheLastTabClosesTheWindowAndAnAuditCancelKeepsIt) {
  FileTabWindow w;
  w.open(Json::parse(R"({"id": "111"})"));
  w.dialogs->cancel = true;
  bool removed = true;
  w.page->closeTabWithAudit(QStringLiteral("111")).then([&](bridge::Outcome<bool> r) {
    removed = r && r.value();
  });
  w.run();
  EXPECT_FALSE(removed);
  EXPECT_EQ(w.keys().size(), 1);
  w.dialogs->cancel = false;
  w.page->closeTabWithAudit(QStringLiteral("111")).then([&](bridge::Outcome<bool> r) {
    removed = r && r.value();
  });
  w.run();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(w.keys().isEmpty());
  EXPECT_EQ(w.facility.closedIds, std::vector<int>{kFileWindowId});
  EXPECT_EQ(w.dialogs->calls, (std::vector<std::string>{"audit 111", "audit 111"}));
}

TEST(FileTabPageTest, WindowCloseButtonRules) {
  {
    // No tab: closes without a question.
    FileTabWindow w;
    w.open(Json::parse(R"({"id": "111"})"));
    w.call("onDestroy");
    EXPECT_EQ(w.pressClose(), std::optional<bool>(true));
    EXPECT_TRUE(w.dialogs->calls.empty());
  }
  {
    // One tab: the audit; a cancel keeps window and tab.
    FileTabWindow w;
    w.open(Json::parse(R"({"id": "111"})"));
    w.dialogs->cancel = true;
    EXPECT_EQ(w.pressClose(), std::optional<bool>(false));
    EXPECT_EQ(w.keys().size(), 1);
    w.dialogs->cancel = false;
    EXPECT_EQ(w.pressClose(), std::optional<bool>(true));
    EXPECT_TRUE(w.keys().isEmpty());
  }
  {
    // Three tabs with the confirmation off: at once, no audit.
    FileTabWindow w;
    w.open(Json::parse(R"({"id": "1"})"));
    w.call("new_file_transfer", FileTabWindow::transfer("2"));
    w.call("new_file_transfer", FileTabWindow::transfer("3"));
    w.localOptions["enable-confirm-closing-tabs"] = "N";
    EXPECT_EQ(w.pressClose(), std::optional<bool>(true));
    EXPECT_TRUE(w.keys().isEmpty());
    EXPECT_TRUE(w.dialogs->calls.empty());
  }
  for (const char* button : {"Cancel", "OK"}) {
    // Unset: the confirmation decides.
    SCOPED_TRACE(button);
    FileTabWindow w;
    OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
    host.resize(900, 600);
    host.show();
    w.open(Json::parse(R"({"id": "1"})"));
    w.call("new_file_transfer", FileTabWindow::transfer("2"));
    w.call("new_file_transfer", FileTabWindow::transfer("3"));
    std::optional<std::optional<bool>> answer;
    w.page->handleWindowCloseButton().then(
        [&](bridge::Outcome<std::optional<bool>> r) { answer = r ? r.value() : std::nullopt; });
    w.run();
    ASSERT_FALSE(answer.has_value());
    QPushButton* pressed = nullptr;
    for (QPushButton* b : host.findChildren<QPushButton*>()) {
      if (b->text() == QString::fromLatin1(button)) pressed = b;
    }
    ASSERT_NE(pressed, nullptr);
    pressed->click();
    w.run();
    const bool ok = std::string(button) == "OK";
    EXPECT_EQ(answer, std::optional<std::optional<bool>>(ok));
    EXPECT_EQ(w.keys().size(), ok ? 0 : 3);
    EXPECT_TRUE(w.dialogs->calls.empty());
  }
}

}  // namespace
}  // namespace ui
