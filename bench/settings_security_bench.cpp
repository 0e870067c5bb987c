// The Security tab's text rules and its redraw, each beside its baseline:
//   Ipv6Run      the IPv6 entry test of a run of hexadecimal digits without
//                "::" (refused): ours 100,000 digits, the baseline the same
//                test of 10,000; linear time keeps the ratio near 10 (at
//                most 12).
//   TrustedDevices reading a reply of 10,000 trusted devices into the sorted
//                list; baseline nlohmann::json::parse of the same text
//                alone (at most 2x).
//   SafetyRedraw a full redraw of the unlocked Security tab over FakeBridge
//                (what each toggle does), laid out and painted in a themed
//                window; baseline the same for a plain tree with as many
//                check boxes and labels (at most 3x).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/models/security_settings.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/desktop_setting_page/safety_tab.hpp"
#include "ui/views/theme_style.hpp"

namespace {

void ipv6Run(benchmark::State& state, int digits) {
  const QString run(digits, QLatin1Char('a'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::isIpv6Entry(run));
  }
}

void Ours_Ipv6Run(benchmark::State& state) { ipv6Run(state, 100'000); }
BENCHMARK(Ours_Ipv6Run)->Unit(benchmark::kMicrosecond);

void Baseline_Ipv6Run(benchmark::State& state) { ipv6Run(state, 10'000); }
BENCHMARK(Baseline_Ipv6Run)->Unit(benchmark::kMicrosecond);

std::string devicesReply() {
  std::string text = "[";
  for (int i = 0; i < 10'000; ++i) {
    if (i != 0) text += ',';
    text += R"({"hwid":[)" + std::to_string(i % 256) + "," + std::to_string(i / 256) +
            R"(,12,200,7,9,31,64],"time":)" + std::to_string(1'700'000'000'000LL + (i * 7919) % 10'000) +
            R"(,"id":")" + std::to_string(100'000'000 + i) + R"(","name":"user)" + std::to_string(i) +
            R"(","platform":"Mac OS"})";
  }
  return text + "]";
}

void Ours_TrustedDevices(benchmark::State& state) {
  const QString reply = QString::fromStdString(devicesReply());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::parseTrustedDevices(reply));
  }
}
BENCHMARK(Ours_TrustedDevices)->Unit(benchmark::kMillisecond);

void Baseline_TrustedDevices(benchmark::State& state) {
  const std::string reply = devicesReply();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nlohmann::json::parse(reply));
  }
}
BENCHMARK(Baseline_TrustedDevices)->Unit(benchmark::kMillisecond);

QApplication& securityBenchApp() {
  static int argc = 1;
  static char name[] = "settings_security_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

void securityBenchFlush() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents();
}

// A themed window over FakeBridge: options from the fake store, the
// window-global session object for the password section, two-factor on
// (all of its rows) and the trusted-devices button shown.
struct SecurityBenchWindow {
  SecurityBenchWindow() {
    store->server["whitelist"] = "10.0.0.0/8";
    store->server["direct-server"] = "Y";
    store->server["allow-auto-disconnect"] = "Y";
    w.fake->setHandler("main_has_valid_2fa_sync",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(true); });
    w.ctx->registry().put<ui::FFI>(QString(), ffi);
    root.resize(1000, 800);
    new ui::ThemeApplier(*w.ctx, &root);
    root.show();
    securityBenchFlush();
  }
  ~SecurityBenchWindow() { securityBenchFlush(); }

  QApplication& app = securityBenchApp();  // before any view
  ui::test::TestWindow w{bridge::DesktopType::main};
  std::shared_ptr<ui::test::OptionStoreFake> store = ui::test::OptionStoreFake::install(*w.fake);
  std::shared_ptr<ui::FFI> ffi = std::make_shared<ui::FFI>(*w.ctx);
  QWidget root;
};

void Ours_SafetyRedraw(benchmark::State& state) {
  SecurityBenchWindow b;
  auto* tab = new ui::settings::Safety(*b.w.ctx, &b.root);
  tab->setGeometry(0, 0, 1000, 800);
  tab->show();
  securityBenchFlush();
  for (auto _ : state) {
    tab->redraw();
    securityBenchFlush();
    tab->repaint();
  }
  state.counters["checkBoxes"] = static_cast<double>(tab->findChildren<QCheckBox*>().size());
  state.counters["labels"] = static_cast<double>(tab->findChildren<QLabel*>().size());
  state.counters["widgets"] = static_cast<double>(tab->findChildren<QWidget*>().size());
}
BENCHMARK(Ours_SafetyRedraw)->Unit(benchmark::kMillisecond);

// As many check boxes and labels as the tab holds, rebuilt the same way: a
// new body in the scrolling column, the old one deleted.
void Baseline_SafetyRedraw(benchmark::State& state) {
  SecurityBenchWindow b;
  qsizetype boxes = 0;
  qsizetype labels = 0;
  {
    ui::settings::Safety probe(*b.w.ctx);
    securityBenchFlush();
    boxes = probe.findChildren<QCheckBox*>().size();
    labels = probe.findChildren<QLabel*>().size();
  }
  securityBenchFlush();
  auto* scroll = new QScrollArea(&b.root);
  scroll->setWidgetResizable(true);
  scroll->setGeometry(0, 0, 1000, 800);
  scroll->show();
  const auto rebuild = [&] {
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    for (qsizetype i = 0; i < boxes; ++i) column->addWidget(new QCheckBox(body));
    for (qsizetype i = 0; i < labels; ++i) column->addWidget(new QLabel(QStringLiteral("Enable keyboard/mouse"), body));
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(body);
    if (old != nullptr) old->deleteLater();
  };
  rebuild();
  securityBenchFlush();
  for (auto _ : state) {
    rebuild();
    securityBenchFlush();
    scroll->repaint();
  }
  state.counters["checkBoxes"] = static_cast<double>(boxes);
  state.counters["labels"] = static_cast<double>(labels);
}
BENCHMARK(Baseline_SafetyRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
