// The lock keys as the X server reports them: Caps Lock locked through XKB
// reads as on, and the session sends it as lock mode 2.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "host/lock_keys.hpp"
#include "ui/models/input_model.hpp"

// Last: Xlib's macros (None, Status, CursorShape) must not reach the others.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

Display* lockKeysTestDisplay() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->display();
}

// Locks or unlocks the Lock modifier (Caps Lock) for the core keyboard.
void setCapsLockForTest(Display* display, bool on) {
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  XSync(display, False);
}

TEST(X11LockKeyStateTest, CapsLockSetThroughXkbReadsAsLockModeTwo) {
  Display* display = lockKeysTestDisplay();
  ASSERT_NE(display, nullptr) << "needs the xcb platform";
  host::X11LockKeyState keys;
  ASSERT_TRUE(keys.available());

  setCapsLockForTest(display, false);
  EXPECT_FALSE(keys.current().capsLock);
  EXPECT_EQ(ui::buildLockModes(keys.current()) & 2, 0);

  setCapsLockForTest(display, true);
  const ui::LockKeys on = keys.current();
  setCapsLockForTest(display, false);
  EXPECT_TRUE(on.capsLock);
  EXPECT_EQ(ui::buildLockModes(on) & ~4, 2);  // Num Lock may be on in the server
  EXPECT_FALSE(keys.current().capsLock);
}

}  // namespace
