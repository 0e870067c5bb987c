/*
 * Finds another process's window on the X server and types into it with simulated key events. The
 * public functions use the display connection that Qt already holds, and without one they return
 * no window, do nothing or report false. Typing goes key by key: check the character, find its
 * key, make sure of the focus, press and release.
 */
#include "xtest_typing.hpp"

#include <QGuiApplication>

// X11 last: its macros would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace host::test {

namespace {

Display* appDisplay() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->display() : nullptr;
}

std::optional<int64_t> windowPid(Display* display, Window window) {
  // With True the atom is only looked up, not created; 0 means that no client has used the name so
  // far.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == 0) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<int64_t> pid;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    // Xlib delivers 32-bit properties as an array of long, which has 64 bits on most 64-bit Unix
    // systems, so the data is not read as a 32-bit integer.
    pid = static_cast<int64_t>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// Shift goes down before the key and up after it, so it cannot affect the next character.
void pressKey(Display* display, KeyCode code, bool shift) {
  const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display, shiftCode, True, 0);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  if (shift) XTestFakeKeyEvent(display, shiftCode, False, 0);
}

}  // namespace

std::optional<uint64_t> xWindowOfProcess(int64_t pid) {
  Display* display = appDisplay();
  if (display == nullptr) return std::nullopt;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, XDefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return std::nullopt;
  std::optional<uint64_t> found;
  long largest = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    // A window without a process ID gives an empty optional, which never equals `pid`.
    if (attributes.map_state != IsViewable || windowPid(display, children[i]) != pid) continue;
    const long area = static_cast<long>(attributes.width) * attributes.height;
    // Starting from 0 leaves out windows without area; of two equal ones the first is kept.
    if (area > largest) {
      largest = area;
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

void xRaise(uint64_t window) {
  Display* display = appDisplay();
  if (display == nullptr) return;
  XRaiseWindow(display, window);
  XSync(display, False);
}

bool xTypeInto(uint64_t window, const QString& text) {
  Display* display = appDisplay();
  if (display == nullptr) return false;
  XRaiseWindow(display, window);
  for (const QChar c : text) {
    // Checked as the text is typed: on false, the characters before this one have already been
    // sent.
    if (c != QLatin1Char('\n') && (c.unicode() < 0x20 || c.unicode() > 0x7e)) return false;
    // For printable ASCII the keysym has the same number as the character.
    const KeySym sym = c == QLatin1Char('\n') ? XK_Return : static_cast<KeySym>(c.unicode());
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return false;
    // Other programs on the same server may take the focus meanwhile: it is
    // given back before every key.
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    if (focused != window) XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    // Shift is needed when the key's plain level gives another symbol: "A" shares its key with
    // "a", so it is typed with Shift, and "a" without.
    pressKey(display, code, XkbKeycodeToKeysym(display, code, 0, 0) != sym);
    // Waits until the server has handled this key before the focus is asked for again.
    XSync(display, False);
  }
  return true;
}

}  // namespace host::test
