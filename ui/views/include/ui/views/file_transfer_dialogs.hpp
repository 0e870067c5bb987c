#pragma once
// The file-transfer questions as dialogs of the session's dialog manager:
// overwrite, delete and rename. Start-up registers one in the window's
// registry (empty tag), where the file model finds it.

#include "ui/models/file_transfer_dialogs.hpp"

namespace ui {

class QtFileTransferDialogs final : public FileTransferDialogs {
 public:
  // Content 400 wide, at least 100 high; Enter answers OK, Escape Cancel.
  bridge::Future<std::optional<bool>> overwriteQuestion(OverlayDialogManager& manager,
                                                        const FileOverwriteQuestion& question) override;
  bridge::Future<std::optional<bool>> deleteQuestion(OverlayDialogManager& manager,
                                                     const FileDeleteQuestion& question) override;
  // Content at most 500 wide; the field is prefilled and focused.
  void renameDialog(OverlayDialogManager& manager, FileRenameRequest request) override;
};

}  // namespace ui
