#pragma once
// What the screenshot dialog asks of the core: the picture stays there and
// is saved to a file ("0:" + path), copied to the clipboard ("1") or
// discarded ("2"); and the file name it proposes.

#include <QString>

#include <cstdint>

namespace ui {

inline constexpr const char* kScreenshotCopyAction = "1";
inline constexpr const char* kScreenshotDiscardAction = "2";
inline constexpr const char* kScreenshotTitle = "Take screenshot";
inline constexpr const char* kScreenshotDialogType = "custom-nook-nocancel-hasclose";
inline constexpr const char* kScreenshotErrorType = "custom-nook-nocancel-hasclose-error";

QString screenshotSaveAction(const QString& path);
// "screenshot_" + whole seconds since the epoch + ".png".
QString screenshotFileName(int64_t wallMs);

}  // namespace ui
