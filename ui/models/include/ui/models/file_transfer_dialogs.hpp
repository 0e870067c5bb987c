#pragma once
// The questions the file-transfer model asks the user. The widgets
// (ui/views) implement them as dialogs of the session's dialog manager and
// are registered in the window's registry under the empty tag; tests
// register a scripted one. Without a registered one nothing is asked.

#include <QString>

#include <functional>
#include <optional>

#include "bridge/future.hpp"

namespace ui {

class OverlayDialogManager;
class WindowContext;

struct FileOverwriteQuestion {
  QString title;
  QString content;  // the file's path, shown as plain text
  bool showCheckbox = false;
  bool isIdentical = false;
  // The "Do this for all conflicts" box: its state when the dialog opens,
  // and what a click sets.
  bool applyToAll = false;
  std::function<void(bool)> setApplyToAll;
};

// The question before a delete: OK removes, Cancel keeps.
struct FileDeleteQuestion {
  QString title;
  QString content;
  bool showCheckbox = false;
  bool applyToAll = false;
  std::function<void(bool)> setApplyToAll;
};

// The rename dialog: `submit` gets the field's text with the means to show
// an error under the field or to close the dialog.
struct FileRenameRequest {
  QString label;
  QString initialName;
  std::function<void(const QString& name, std::function<void(const QString& error)> setError,
                     std::function<void()> close)>
      submit;
};

class FileTransferDialogs {
 public:
  virtual ~FileTransferDialogs() = default;
  // True: overwrite ("OK"); false: cancel the send ("Cancel"); none: skip
  // the file ("Skip", or the dialog went without an answer).
  virtual bridge::Future<std::optional<bool>> overwriteQuestion(OverlayDialogManager& manager,
                                                                const FileOverwriteQuestion& question) = 0;
  // True: OK; false: Cancel; none: the dialog went without an answer.
  virtual bridge::Future<std::optional<bool>> deleteQuestion(OverlayDialogManager& manager,
                                                             const FileDeleteQuestion& question) = 0;
  // Returns once the dialog is shown.
  virtual void renameDialog(OverlayDialogManager& manager, FileRenameRequest request) = 0;
};

// The window's registered dialogs, or null.
FileTransferDialogs* fileTransferDialogs(WindowContext& ctx);

}  // namespace ui
