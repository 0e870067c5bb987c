#pragma once
// The sound-input choice of the voice-call menu (the controlling side): the
// devices and the one in use, read once when the menu opens.

#include <QString>

#include <memory>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/models/chat_model.hpp"

namespace ui {

class WindowContext;

// The window's voice-call input operations: the registered ones (empty
// tag), else the ones over its core.
AudioInput& audioInput(WindowContext& ctx);

class AudioInputChoices {
 public:
  explicit AudioInputChoices(WindowContext& ctx);
  ~AudioInputChoices();
  AudioInputChoices(const AudioInputChoices&) = delete;
  AudioInputChoices& operator=(const AudioInputChoices&) = delete;

  // Asks for the devices; `changed` tells when they came.
  void load();
  // Nothing is shown while loading, after a failure, or without devices.
  bool visible() const { return ready_ && !devices_.empty(); }
  const std::vector<QString>& devices() const { return devices_; }
  const QString& current() const { return current_; }
  // Stores `name` as the controlling side's device.
  void choose(const QString& name);

  Notifier changed;

 private:
  WindowContext& ctx_;
  bool ready_ = false;
  std::vector<QString> devices_;
  QString current_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
