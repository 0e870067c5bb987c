// The address-book and device-group caches as the core hands them back,
// their owner mark already matched. Any text may come: nothing crashes,
// and what a load accepted saves and reloads unchanged.

#include <QCoreApplication>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/group_model.hpp"

namespace {

void abCacheCheck(bool ok) {
  if (!ok) std::abort();
}

// Members are built in declaration order and destroyed in reverse: ctx takes fake, and both models
// take ctx, so keep this order.
struct AbCacheFuzzWindow {
  AbCacheFuzzWindow() {
    fake->setHandler("main_get_local_option",
                     [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson("token"); });
  }
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  ui::WindowContext ctx{
      bridge::WindowContext::Options{
          bridge::DesktopType::remote, std::nullopt, {}, std::make_shared<bridge::FakeHostChannel>(), fake},
      ui::WindowContext::Services{}};
  ui::AbModel ab{ctx};
  ui::GroupModel group{ctx};
};

// Built on the first call and kept for later inputs, so the models enter each run with what the
// last one left. argc and argv are static because QCoreApplication keeps references to them.
AbCacheFuzzWindow& abCacheFuzzWindow() {
  static int argc = 1;
  static char name[] = "ab_cache_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static AbCacheFuzzWindow window;
  return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the selector; without it, size - 1 below would wrap.
  if (size == 0) return 0;
  AbCacheFuzzWindow& w = abCacheFuzzWindow();
  auto record =
      ui::readJson(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), ui::kMaxAbReplyBytes);
  if (!record.ok() || !record->is_object()) return 0;
  // An even first byte (4) tests the address book, an odd one (7) the groups.
  if (data[0] % 2 == 0) {
    static_cast<void>(w.ab.deserializeCache(*record));
    for (const auto& [name, book] : w.ab.addressbooks) abCacheCheck(name == book->name());
    // serializeCache gives only the entries, so they are wrapped again before reloading.
    ui::Json saved = ui::Json::object();
    saved["ab_entries"] = w.ab.serializeCache();
    static_cast<void>(w.ab.deserializeCache(saved));
    ui::Json again = ui::Json::object();
    again["ab_entries"] = w.ab.serializeCache();
    // Compared with the first save, not the input, which a load may accept only in part.
    abCacheCheck(again == saved);
  } else {
    static_cast<void>(w.group.readCache(*record));
    const ui::Json saved = w.group.cacheJson();
    static_cast<void>(w.group.readCache(saved));
    abCacheCheck(w.group.cacheJson() == saved);
  }
  return 0;
}
