// Tessaly's host in-process over App and the stand-in core, offscreen: the
// windows of one process each get the system appearance's changes.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QPalette>
#include <QTimer>

#include <functional>

#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace host {
namespace {

bool waitFor(const std::function<bool()>& done, int rounds = 200) {
  for (int i = 0; i < rounds && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

bool darkPage(HostProcess& process, int windowId, const char* page) {
  HostFrame* frame = process.frameOf(windowId);
  if (frame == nullptr) return false;
  auto* widget = frame->findChild<QWidget*>(QString::fromLatin1(page));
  return widget != nullptr && widget->palette().color(QPalette::Window).lightness() < 100;
}

TEST(AppOffscreenTest, AppearanceChangesReachEveryWindow) {
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  auto appearance = std::make_shared<ui::test::FakeSystemAppearance>();
  app::HostServices services;
  services.appearance = appearance;
  HostProcess process(loaded.value().start, services, nullptr);
  process.onTerminate = [] {};
  ASSERT_TRUE(process.startFirst({}));
  ASSERT_TRUE(waitFor([&] { return process.frameOf(0)->isVisible(); }));
  auto id = process.createWindow(R"({"type":1,"id":"123456789"})");
  ASSERT_TRUE(id) << id.error().text;
  ASSERT_TRUE(waitFor(
      [&] { return process.frameOf(id.value())->findChild<QWidget*>(QStringLiteral("sessionTabPage")); }));
  EXPECT_FALSE(darkPage(process, 0, "homePage"));
  EXPECT_FALSE(darkPage(process, id.value(), "sessionTabPage"));

  appearance->change(ui::Appearance::dark);
  EXPECT_TRUE(waitFor(
      [&] { return darkPage(process, 0, "homePage") && darkPage(process, id.value(), "sessionTabPage"); }));
}

}  // namespace
}  // namespace host
