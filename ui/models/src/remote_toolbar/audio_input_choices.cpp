/*
 * Keeps the audio input devices and the current one ready for a menu, and passes a chosen device
 * on. Both directions go through one AudioInput per window, created in the registry on first use.
 */
#include "ui/models/remote_toolbar/audio_input_choices.hpp"

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kAudioLog{"ui::models::remote_toolbar"};
}  // namespace

AudioInput& audioInput(WindowContext& ctx) {
  if (auto* found = ctx.registry().tryFind<AudioInput>(QString())) return *found;
  return ctx.registry().putPermanent<AudioInput>(QString(), std::make_shared<AudioInput>(ctx));
}

AudioInputChoices::AudioInputChoices(WindowContext& ctx) : ctx_(ctx) {}

// Pending load callbacks hold this flag weakly and check it before they touch the object.
AudioInputChoices::~AudioInputChoices() { *alive_ = false; }

// On failure the earlier list and ready_ stay as they are and no listener is notified.
void AudioInputChoices::load() {
  std::weak_ptr<bool> alive = alive_;
  audioInput(ctx_).getDevicesInfo(false).then([this, alive](bridge::Outcome<AudioDevicesInfo> r) {
    auto a = alive.lock();
    if (!a || !*a) return;
    if (!r) {
      ZLOG_DEBUG(kAudioLog, "voice call input devices: {}", r.error().toString().toStdString());
      return;
    }
    devices_ = r.value().devices;
    current_ = r.value().current;
    ready_ = true;
    changed.notify();
  });
}

void AudioInputChoices::choose(const QString& name) {
  audioInput(ctx_).setDevice(name, false).then([](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kAudioLog, "set voice call input device: {}", r.error().toString().toStdString());
  });
}

}  // namespace ui
