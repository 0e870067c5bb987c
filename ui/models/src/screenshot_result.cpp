/*
 * Builds the save action text and the png file name for a screenshot.
 */
#include "ui/models/screenshot_result.hpp"

namespace ui {

QString screenshotSaveAction(const QString& path) { return QStringLiteral("0:") + path; }

QString screenshotFileName(int64_t wallMs) {
  // Rounds down below zero too: -1 gives -1, where plain division gives 0.
  const int64_t seconds = wallMs >= 0 ? wallMs / 1000 : -((-wallMs + 999) / 1000);
  return QStringLiteral("screenshot_") + QString::number(seconds) + QStringLiteral(".png");
}

}  // namespace ui
