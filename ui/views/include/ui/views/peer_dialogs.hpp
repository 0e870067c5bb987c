#pragma once
// The two generic dialogs of the peer cards and the address-book tags: the
// rename dialog and the delete confirmation. Both are shown through the
// dialog manager of the window-global `FFI`.

#include <QString>

#include <functional>
#include <optional>

#include "ui/core/task.hpp"

namespace ui {

class FFI;
class OverlayDialogManager;

// Answers the error text for a name, or nothing when it is acceptable.
using RenameValidator = std::function<std::optional<QString>(const QString&)>;

// "Rename": one field labelled "Name" holding `oldName`, focused. OK (and
// Enter) first asks `validator` about the text as typed; an error shows
// under the field and the dialog stays. Otherwise `onSubmit` gets the text
// without surrounding white space and the dialog closes at once. Cancel
// (and Escape) runs `onCancel` and closes.
void renameDialog(OverlayDialogManager& manager, const QString& oldName, std::function<void(const QString&)> onSubmit,
                  RenameValidator validator = {}, std::function<void()> onCancel = {});
void renameDialog(FFI& global, const QString& oldName, std::function<void(const QString&)> onSubmit,
                  RenameValidator validator = {}, std::function<void()> onCancel = {});

// A red delete sign and `title` as given (the caller translates it), on one
// line, elided. OK (and Enter) awaits `onSubmit`, then closes; Cancel (and
// Escape) closes. While `onSubmit` runs, OK does nothing more.
void deleteConfirmDialog(OverlayDialogManager& manager, std::function<Task<void>()> onSubmit, const QString& title);
void deleteConfirmDialog(FFI& global, std::function<Task<void>()> onSubmit, const QString& title);

}  // namespace ui
