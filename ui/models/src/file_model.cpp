#include "ui/models/file_model.hpp"

#include "ui/models/ffi.hpp"

namespace ui {

FileModel::FileModel(WindowContext& ctx, FFI& owner)
    : jobController(
          ctx, [&owner] { return owner.sessionId; }, [&owner]() -> OverlayDialogManager* { return &owner.dialogManager(); }) {}

void FileModel::handleJobError(const Json& evt) { jobController.jobError(evt); }

}  // namespace ui
