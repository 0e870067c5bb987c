#pragma once
// Keeps the host's wake lock on while at least one session view of this
// window holds it, and only when the local switch
// "keep-awake-during-outgoing-sessions" allows it.

#include <QString>

#include <set>

namespace ui {

class WindowContext;

class WakelockManager {
 public:
  explicit WakelockManager(WindowContext& ctx) : ctx_(ctx) {}

  // With the switch on: adds the holder, and switches the lock on if this
  // window has not yet. With the switch off: nothing.
  void enable(const QString& key);
  // Removes the holder (the switch is not read); the last one gone switches
  // the lock off.
  void disable(const QString& key);

  bool isOn() const { return on_; }
  std::size_t holders() const { return holders_.size(); }

 private:
  WindowContext& ctx_;
  std::set<QString> holders_;
  bool on_ = false;
};

// The window's manager, made on first use (kept in its registry).
WakelockManager& wakelockManager(WindowContext& ctx);

}  // namespace ui
