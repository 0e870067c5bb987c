#pragma once
// Picking a tag colour. `ColorPicker` is the seam: the window's registered
// picker (a fake in tests), else `TagColorDialog`, a dialog of the primary
// swatches and an HSV picker (a non-native `QColorDialog` embedded without
// its buttons), then "Cancel" and "OK".

#include <QColor>

#include <memory>
#include <optional>

#include "bridge/future.hpp"

namespace ui {

class WindowContext;
class OverlayDialogManager;

class ColorPicker {
 public:
  virtual ~ColorPicker() = default;
  // The chosen colour, or nothing when the user cancelled.
  virtual bridge::Future<std::optional<QColor>> pick(const QColor& current) = 0;
};

// The window's picker (registry, empty tag), made on first use as the dialog
// picker over the window-global session object's dialog manager.
ColorPicker& colorPicker(WindowContext& ctx);

// Shows the colour dialog through `manager`; answers the colour on OK,
// nothing on Cancel or Escape.
bridge::Future<std::optional<QColor>> showTagColorDialog(OverlayDialogManager& manager, const QColor& current);

}  // namespace ui
