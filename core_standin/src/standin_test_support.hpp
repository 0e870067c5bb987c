#pragma once
// What the stand-in's tests share: its test API by name, a window over the
// stand-in, the items a session stream delivered, and the frame pattern.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"

namespace bridge::standin_test {

using nlohmann::json;
using test::await;
using test::settle;
using test::StandIn;
using test::waitUntil;

template <class Fn>
Fn api(const char* name) {
  return reinterpret_cast<Fn>(StandIn::get().symbol(name));
}
// The name appears only inside decltype and as a string, so the header's signature types the call
// while the function itself is looked up at run time, with no link-time reference.
#define STANDIN(name) api<decltype(&::name)>(#name)

inline std::size_t step() {
  const std::size_t n = STANDIN(standin_step)();
  settle();
  return n;
}

inline json readJson(size_t (*read)(char*, size_t)) {
  return json::parse(standin_read_text(read));
}

// ASSERT_EQ returns from this helper alone, so a test goes on after a failed load unless it checks
// for the failure itself.
inline void loadScenario(const std::string& jsonl) {
  char err[256] = {};
  ASSERT_EQ(STANDIN(standin_load_scenario)(jsonl.c_str(), err, sizeof err), 0) << err;
}

struct Window {
  std::unique_ptr<WindowContext> context;

  Window(DesktopType type, const char* appType, std::optional<int> id = {}) {
    WindowContext::Options o;
    o.desktopType = type;
    o.windowId = id;
    o.lookup = StandIn::get().lookup();
    context = std::make_unique<WindowContext>(std::move(o));
    // A constructor cannot use the ASSERT macros, so a failed init is recorded and the test
    // continues with this window.
    EXPECT_TRUE(await(ffi().init(QString::fromLatin1(appType))).ok());
  }
  PlatformFFI& ffi() { return context->platformFFI(); }
  PallorinImpl& core() { return *ffi().pallorinImpl(); }
};

// What a session's stream delivered, in order.
struct Items {
  std::vector<EventToUI> items;
  std::optional<BridgeError> error;
  bool done = false;
  // Declared last and so destroyed first, before the members that the callbacks write to.
  StreamSubscription sub;

  // The callbacks capture `this`, so the object must stay at its address while subscribed.
  void listen(Stream<EventToUI> s) {
    sub = s.listen([this](EventToUI i) { items.push_back(std::move(i)); },
                   [this](const BridgeError& e) { error = e; }, [this] { done = true; });
  }
  std::vector<std::string> names(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < items.size(); ++i) {
      const auto& v = items[i].value;
      if (auto* e = std::get_if<EventToUI::Event>(&v)) {
        // Parsing without exceptions lets event text that is not JSON be listed as it is; an
        // object without a "name" is listed as "?".
        auto j = json::parse(e->field0.toStdString(), nullptr, false);
        out.push_back(j.is_object() ? j.value("name", "?") : e->field0.toStdString());
      } else if (auto* r = std::get_if<EventToUI::Rgba>(&v)) {
        out.push_back("rgba " + std::to_string(r->field0));
      } else if (std::holds_alternative<EventToUI::Cursor>(v)) {
        out.push_back("cursor");
      } else {
        out.push_back("texture");
      }
    }
    return out;
  }
  json event(std::size_t i) const {
    return json::parse(std::get<EventToUI::Event>(items.at(i).value).field0.toStdString());
  }
};

// The bytes of frame k of display d at (x, y): B, G, R, A.
inline std::array<uint8_t, 4> expectedPixel(int x, int y, int k, int d) {
  // Sums wrap at 256: x = 250 in frame 10 gives blue 4, and y = 200 on display 1 gives green 8.
  return {static_cast<uint8_t>((x + k) & 255), static_cast<uint8_t>((y + 64 * d) & 255),
          static_cast<uint8_t>(k & 255), 255};
}

inline void expectPattern(std::span<const uint8_t> view, int width, int height, int k, int d) {
  // Checked first because a failure returns here, before the view is indexed.
  ASSERT_EQ(view.size(), static_cast<std::size_t>(width) * height * 4);
  // The third point lies inside the image only from width 7 and height 2 up; for 1280x720 it is
  // (643, 241).
  const std::pair<int, int> points[] = {{0, 0}, {width - 1, height - 1}, {width / 2 + 3, height / 3 + 1}};
  for (auto [x, y] : points) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    const std::array<uint8_t, 4> got{view[at], view[at + 1], view[at + 2], view[at + 3]};
    EXPECT_EQ(got, expectedPixel(x, y, k, d)) << "frame " << k << " display " << d << " at " << x << "," << y;
  }
}

}  // namespace bridge::standin_test
