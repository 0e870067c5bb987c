/*
 * Reads the Caps, Num and Scroll Lock indicators from the X server through XKB. The constructor
 * borrows the display of the running Qt application and looks up the three indicator indices once;
 * current() fetches the indicator bits on each call and picks those three out.
 */
#include "host/lock_keys.hpp"

#include <QGuiApplication>

#include <zyk_common/log.hpp>

// Last: Xlib's macros (None, Status, Bool) must not reach the others.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace host {
namespace {

const zyk_common::log::Target kLockKeysLog{"host::lock_keys"};

// The index of the named indicator, -1 when the server has none.
int lockKeyIndicatorIndex(Display* display, const char* name) {
  // True asks only for an atom that already exists, so an unknown name gives None and is not
  // created on the server.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return -1;
  int index = -1;
  if (!XkbGetNamedIndicator(display, atom, &index, nullptr, nullptr, nullptr)) return -1;
  return index;
}

}  // namespace

// Must run after the Qt application is created, since the display comes from it; on another
// platform than X11 there is none to take.
X11LockKeyState::X11LockKeyState() {
  auto* app = qGuiApp;
  if (app == nullptr) return;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;
  Display* display = x11->display();
  int opcode = 0;
  int event = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
    ZLOG_DEBUG(kLockKeysLog, "the X server has no XKB: lock keys read as off");
    return;
  }
  // Set only once XKB has answered, so a display here means that current() may use XKB.
  display_ = display;
  capsIndex_ = lockKeyIndicatorIndex(display, "Caps Lock");
  numIndex_ = lockKeyIndicatorIndex(display, "Num Lock");
  scrollIndex_ = lockKeyIndicatorIndex(display, "Scroll Lock");
}

ui::LockKeys X11LockKeyState::current() {
  if (display_ == nullptr) return {};
  unsigned int state = 0;
  if (XkbGetIndicatorState(static_cast<Display*>(display_), XkbUseCoreKbd, &state) != Success) return {};
  // Each indicator is one of 32 bits: index 1 with state 2 is on, index 0 with the same state is
  // off. The range check keeps the -1 of a missing indicator out of the shift.
  const auto on = [state](int index) { return index >= 0 && index < 32 && (state & (1u << index)) != 0; };
  return ui::LockKeys{on(capsIndex_), on(numIndex_), on(scrollIndex_)};
}

}  // namespace host
