#pragma once
// The main window over the stand-in core with a settings scenario loaded:
// its context and window-global session object, and a shown root overlay
// to put a settings page in. The stand-in is reset before and after.

#include <QCoreApplication>
#include <QFile>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

#include "bridge/fake_host_channel.hpp"
#include "bridge/platform_ffi.hpp"
#include "harness.hpp"
#include "ui/core/test_window.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/views/overlay_host.hpp"

namespace ui::test {

struct StandInSettings {
  const bridge::test::StandIn& standIn = bridge::test::StandIn::get();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<OverlayHost> overlay;

  // `scenario` names a file of core_standin/scenarios.
  StandInSettings(const char* scenario, QSize size) {
    standIn.reset();
    QFile file(QStringLiteral(SETTINGS_SCENARIO_DIR "/") + QString::fromLatin1(scenario));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    char err[256] = {};
    auto load =
        reinterpret_cast<int (*)(const char*, char*, size_t)>(standIn.symbol("standin_load_scenario"));
    EXPECT_EQ(load(text.constData(), err, sizeof err), 0) << err;
    ctx = std::make_unique<WindowContext>(
        bridge::WindowContext::Options{
            bridge::DesktopType::main, {}, standIn.lookup(), std::make_shared<bridge::FakeHostChannel>()},
        WindowContext::Services{clock, clock, std::make_shared<FakeClipboard>(), nullptr, nullptr,
                                std::make_shared<FakeToastSink>(), nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("main"))).ok());
    ffi = std::make_shared<FFI>(*ctx);
    ctx->registry().put<FFI>(QString(), ffi);
    overlay = std::make_unique<OverlayHost>(*ctx, OverlayHost::Role::root, QString());
    overlay->resize(size);
    overlay->show();
  }
  ~StandInSettings() {
    overlay.reset();
    settleAll();
    ffi.reset();
    ctx.reset();
    standIn.reset();
  }
  // The stand-in's answers delivered, and what they posted and deleted.
  void settleAll() {
    for (int i = 0; i < 10; ++i) {
      bridge::test::settle();
      drain();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      drain();
    }
  }
};

}  // namespace ui::test
