// The Security tab's text rules, each beside its baseline:
//   Ipv6Run      the IPv6 entry test of a run of hexadecimal digits without
//                "::" (refused): ours 100,000 digits, the baseline the same
//                test of 10,000; linear time keeps the ratio near 10 (at
//                most 12).
//   TrustedDevices reading a reply of 10,000 trusted devices into the sorted
//                list; baseline nlohmann::json::parse of the same text
//                alone (at most 2x).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QString>

#include <string>

#include "ui/models/security_settings.hpp"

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

}  // namespace
