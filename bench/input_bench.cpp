// Input injection: the keyboard-layout lookup of a character.
//
// Pairs (ratio = ours / baseline time; lower is better):
//   LayoutLookup   a lookup through the simulator on a layout whose map is
//                  built: the three-step source query of the (fake) layout
//                  source, its input-source ID and the cached map; baseline
//                  a std::unordered_map<char32_t, uint16_t> find of the same
//                  characters.
// The counter cached_maps shows that the cache keeps one map per ID however
// many lookups run.

#include <benchmark/benchmark.h>

#include <memory>
#include <string_view>
#include <unordered_map>

#include <input/injector.hpp>
#include <platform/fake/fake_event_poster.hpp>
#include <platform/fake/fake_keyboard_layout_source.hpp>

namespace {

namespace fake = platform::fake;

// Letters and punctuation: no digits, which never consult the layout.
constexpr std::u32string_view kCharacters = U"qwertyuiopasdfghjkl;'zxcvbnm,`[]\\*+";

void Ours_LayoutLookup(benchmark::State& state) {
  auto layouts = std::make_shared<fake::FakeKeyboardLayoutSource>();
  layouts->use_only(layouts->add_layout(fake::FakeKeyboardLayoutSource::us()));
  fake::FakeDoubleClickInterval interval(std::nullopt);
  input::InputSimulator simulator(std::make_shared<fake::RecordingEventPoster>(), layouts, interval);
  for (auto _ : state) {
    for (char32_t c : kCharacters) benchmark::DoNotOptimize(simulator.layout_key_code(c));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters.size()));
  state.counters["cached_maps"] = static_cast<double>(simulator.cached_layouts());
}

void Baseline_LayoutLookup(benchmark::State& state) {
  std::unordered_map<char32_t, uint16_t> map;
  for (const auto& [code, text] : fake::FakeKeyboardLayoutSource::us().keys) map[text[0]] = code;
  for (auto _ : state) {
    for (char32_t c : kCharacters) {
      auto it = map.find(c);
      benchmark::DoNotOptimize(it == map.end() ? input::kNoKeyCode : it->second);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCharacters.size()));
}

BENCHMARK(Ours_LayoutLookup);
BENCHMARK(Baseline_LayoutLookup);

}  // namespace
