#pragma once
// The toolbar's "Keyboard Settings" menu of a remote-desktop session:
// keyboard modes, the local keyboard type, the input source, view-only,
// showing the technician's cursor, the keyboard toggles, the trackpad speed
// and an Android peer's phone buttons. Built anew at every opening; absent
// while the session may not control the peer.

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/models/remote_toolbar/menu_rows.hpp"

namespace ui {

class FFI;
class KbLayoutChooser;
class WindowContext;

// `main_supported_input_source`'s text as [value, label] pairs; `error`
// set when it is not a list of pairs of texts. "" gives no pairs.
struct InputSourceDecode {
  std::vector<std::pair<QString, QString>> sources;
  QString error;
};
InputSourceDecode decodeInputSources(const QString& text);

// The keyboard modes offered: restricted to "map" (else "legacy") under
// "Input source 2", skipped where unsupported, "map" only on Wayland.
std::vector<QString> offeredKeyboardModes(const QString& inputSource, bool wayland,
                                          const std::function<bool(const QString& mode)>& supported);

// The rows, or none when the menu is not shown. `chooser` gives the local
// platform of the keyboard-type entry.
bridge::Future<std::optional<std::vector<MenuRow>>> buildKeyboardMenu(WindowContext& ctx, const QString& peerId,
                                                                      std::weak_ptr<FFI> ffi,
                                                                      std::shared_ptr<KbLayoutChooser> chooser);

}  // namespace ui
