// The settings pages, each beside its baseline:
//   DisplayRebuild  the Display tab built again (every click on a row does
//                   this) over the fake bridge, shown offscreen, with its
//                   layout and the deletion of the old rows; the baseline a
//                   plain page of twenty QCheckBox rows reading the same
//                   values and fixed marks through the same bridge (at most
//                   2x).
//   QualitySlider   1,000 slider moves, each a new value, into the custom
//                   image quality's debouncer on the window's Qt timers and
//                   clock (each moves the 1 s deadline); the baseline 1,000
//                   restarts of a plain single-shot QTimer (at most 1.5x).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <string>

#include "ui/core/clock.hpp"
#include "ui/core/options.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/desktop_setting_page/general_display_rules.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/models/setting_widgets.hpp"
#include "ui/views/desktop_setting_page/display_tab.hpp"

namespace {

QApplication& settingsPagesApp() {
  static int argc = 1;
  static char name[] = "settings_pages_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* a = new QApplication(argc, argv);
  return *a;
}

// A window whose user defaults tick every third row.
struct PagesRig {
  ui::test::TestWindow w;
  std::shared_ptr<ui::test::OptionStoreFake> store = ui::test::OptionStoreFake::install(*w.fake);
  std::map<std::string, std::string> userDefault;

  PagesRig() {
    int i = 0;
    for (const auto& [label, key] : ui::settings::otherDefaultSettings()) {
      userDefault[key.toStdString()] = i++ % 3 == 0 ? "Y" : "";
    }
    w.fake->setHandler("main_get_user_default_option",
                       [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
                         return bridge::FakeJson(ui::test::OptionStoreFake::at(userDefault, a["key"]));
                       });
  }
};

void flush() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Ours_DisplayRebuild(benchmark::State& state) {
  settingsPagesApp();
  PagesRig r;
  ui::settings::Display page(*r.w.ctx);
  page.resize(760, 820);
  page.show();
  flush();
  for (auto _ : state) {
    page.rebuild();
    flush();
  }
}
BENCHMARK(Ours_DisplayRebuild)->Unit(benchmark::kMicrosecond);

// Twenty check boxes in a scrolling column, each reading its value and its
// fixed mark, the old column deleted.
void Baseline_DisplayRebuild(benchmark::State& state) {
  settingsPagesApp();
  PagesRig r;
  QWidget page;
  auto* outer = new QVBoxLayout(&page);
  auto* scroll = new QScrollArea(&page);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  page.resize(760, 820);
  page.show();
  ui::WindowContext& ctx = *r.w.ctx;
  const auto build = [&] {
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    for (const auto& [label, key] : ui::settings::otherDefaultSettings()) {
      auto* box = new QCheckBox(ui::translate(ctx, label), body);
      const auto value = ctx.bridge().mainGetUserDefaultOption(key);
      const auto fixed = ui::isOptionFixed(ctx, key);
      box->setChecked(value && value.value() == QStringLiteral("Y"));
      box->setEnabled(!(fixed && fixed.value()));
      column->addWidget(box);
    }
    QWidget* old = scroll->takeWidget();
    scroll->setWidget(body);
    if (old != nullptr) old->deleteLater();
  };
  build();
  flush();
  for (auto _ : state) {
    build();
    flush();
  }
}
BENCHMARK(Baseline_DisplayRebuild)->Unit(benchmark::kMicrosecond);

void Ours_QualitySlider(benchmark::State& state) {
  settingsPagesApp();
  ui::QtTimers timers;
  ui::QtClock clock;
  int sent = 0;
  ui::RememberingDebouncer debouncer(timers, clock, ui::kCustomQualityDebounceMs, ui::kDefaultCustomQuality,
                                     [&sent](double) { ++sent; });
  double value = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) debouncer.give(value += 5);
  }
  benchmark::DoNotOptimize(sent);
}
BENCHMARK(Ours_QualitySlider)->Unit(benchmark::kMicrosecond);

void Baseline_QualitySlider(benchmark::State& state) {
  settingsPagesApp();
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(static_cast<int>(ui::kCustomQualityDebounceMs));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) timer.start();
  }
}
BENCHMARK(Baseline_QualitySlider)->Unit(benchmark::kMicrosecond);

}  // namespace
