#pragma once
// The lists of the display and keyboard menus of the session toolbar: view
// style, image quality, codec, cursor, display and keyboard toggles, the
// virtual-display rows, and the privacy-mode test of display switching.
// Each list reads the session's settings when its menu opens; each change
// goes straight to the core.

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/models/remote_toolbar/entries.hpp"

namespace ui {

class FFI;
class PeerInfo;
class WindowContext;

bridge::Future<std::vector<TRadioMenu>> toolbarViewStyle(WindowContext& ctx, FFI& ffi);
bridge::Future<std::vector<TRadioMenu>> toolbarImageQuality(WindowContext& ctx, const QString& id, FFI& ffi);
// Empty unless the core's answer names four availabilities, one of them on.
bridge::Future<std::vector<TRadioMenu>> toolbarCodec(WindowContext& ctx, FFI& ffi);
// May turn "show-remote-cursor" on (a followed cursor is always shown).
bridge::Future<std::vector<TToggleMenu>> toolbarCursor(WindowContext& ctx, const QString& id, FFI& ffi);
bridge::Future<std::vector<TToggleMenu>> toolbarDisplayToggle(WindowContext& ctx, const QString& id,
                                                              FFI& ffi);
// No privacy-mode entries on this system.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyModeState, FFI& ffi);
std::vector<TToggleMenu> toolbarKeyboardToggles(WindowContext& ctx, FFI& ffi);

// The availabilities "vp8", "av1", "h264", "h265" in that order, read from
// the core's JSON text; an error text when it is not an object of booleans.
struct CodecAvailability {
  bool vp8 = false;
  bool av1 = false;
  bool h264 = false;
  bool h265 = false;
};
struct CodecDecode {
  std::optional<CodecAvailability> codecs;
  QString error;
};
CodecDecode decodeAlternativeCodecs(const QString& text);

// Whether the peer may switch displays while privacy mode `implKey` is on.
bool allowDisplaySwitchInPrivacyMode(WindowContext& ctx, const PeerInfo& pi, const QString& implKey);

bool showVirtualDisplayMenu(FFI& ffi);
// The rows of the virtual-display submenu; every row is disabled while
// privacy mode is on (the view rebuilds them when that state changes).
struct VirtualDisplayMenu {
  // The product's own driver: "Virtual display 1" to "4".
  std::vector<TToggleMenu> displays;
  // Tervane's driver: the count with a minus and a plus button (no action:
  // disabled).
  std::optional<int> count;
  std::function<void()> minus{};
  std::function<void()> plus{};
  // After a divider.
  std::optional<TTextMenu> plugOutAll;

  bool empty() const { return displays.empty() && !count && !plugOutAll; }
};
VirtualDisplayMenu getVirtualDisplayMenuChildren(WindowContext& ctx, FFI& ffi, const QString& id,
                                                 std::function<void()> onClick = {});

}  // namespace ui
