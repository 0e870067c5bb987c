#pragma once
// The keyboard's lock keys as the X server's XKB indicators show them. The
// indicator indices are looked up once, by their names; each read is one
// indicator-state request. Without an X11 connection every key reads off.

#include "ui/platform/input_services.hpp"

namespace host {

class X11LockKeyState final : public ui::LockKeyState {
 public:
  // Looks the indicators up on the application's X11 connection, if any.
  X11LockKeyState();
  ui::LockKeys current() override;
  // Whether an X11 connection with XKB was found.
  bool available() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;  // Display*
  int capsIndex_ = -1;
  int numIndex_ = -1;
  int scrollIndex_ = -1;
};

}  // namespace host
