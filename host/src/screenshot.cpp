#include "host/screenshot.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <zyk_common/log.hpp>

#include "app/shown_dialog.hpp"
#include "app/first_frame.hpp"
#include "host/host_frame.hpp"
#include "host/host_process.hpp"

namespace host {
namespace {

const zyk_common::log::Target kScreenshotLog{"host"};

constexpr int kScreenshotPollMs = 100;
// A window whose session has sent no frame yet (a password prompt, a
// paused stand-in) is grabbed anyway after this many polls.
constexpr int kScreenshotFrameWaitPolls = 50;

// Windows seen shown at the previous poll are grabbed at this one, so that
// their first paint is done, or later while a shown session view of theirs
// waits for its first frame; each window is written once.
struct ScreenshotState {
  HostProcess* process;
  QDir dir;
  std::FILE* out;
  std::set<int> seenShown;
  std::set<int> written;
  std::map<int, int> frameWaits;  // polls spent waiting for a first frame
  // "$TESSALY_SCREENSHOT_DIALOGS": dialogs are grabbed as they show.
  bool dialogs = false;
  std::map<int, std::set<QString>> dialogsSeenShown;  // at the previous poll
  std::map<int, std::set<QString>> dialogsWritten;
};

bool isShown(HostProcess& process, int id) {
  HostFrame* frame = process.frameOf(id);
  return frame != nullptr && frame->QWidget::isVisible();
}

bool awaitsFirstFrame(HostFrame& frame) {
  const auto widgets = frame.findChildren<QWidget*>();
  return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* w) {
    return w->isVisible() && w->property(app::kFirstFramePendingProperty).toBool();
  });
}

// Writes window `id` into `path` and prints the path.
void writePicture(const ScreenshotState& state, int id, const QString& path) {
  if (!grabWindow(*state.process, id, path)) {
    ZLOG_WARN(kScreenshotLog, "screenshot: cannot write {}", path.toStdString());
    return;
  }
  std::fprintf(state.out, "%s\n", path.toLocal8Bit().constData());
  std::fflush(state.out);
}

// The names of the dialogs shown in the window ("dialog" for a view
// without a name).
std::set<QString> shownDialogNames(HostFrame& frame) {
  std::set<QString> names;
  for (const QWidget* w : frame.findChildren<QWidget*>()) {
    if (!w->property(app::kDialogViewProperty).toBool() || !w->isVisible()) continue;
    names.insert(w->objectName().isEmpty() ? QStringLiteral("dialog") : w->objectName());
  }
  return names;
}

// A name as part of a file name: letters, digits, ".", "-" and "_" kept,
// anything else "_", at most 64 characters.
QString dialogFileName(const QString& name) {
  QString out;
  for (const QChar c : name.left(64)) {
    const char16_t u = c.unicode();
    const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                      u == u'.' || u == u'-' || u == u'_';
    out += kept ? c : QChar(u'_');
  }
  return out;
}

// Each dialog seen shown at two polls in a row is written once per name,
// whatever the window's own picture waits for.
void pollDialogs(ScreenshotState& state, int id) {
  const std::set<QString> shown = shownDialogNames(*state.process->frameOf(id));
  std::set<QString>& seen = state.dialogsSeenShown[id];
  std::set<QString>& written = state.dialogsWritten[id];
  for (const QString& name : shown) {
    if (seen.count(name) == 0 || written.count(name) != 0) continue;
    written.insert(name);
    const QString file = QStringLiteral("window-%1-dialog-%2.png").arg(id).arg(dialogFileName(name));
    writePicture(state, id, state.dir.filePath(file));
  }
  seen = shown;
}

void pollWindows(const std::shared_ptr<ScreenshotState>& state) {
  std::vector<int> ids = state->process->subWindowIds();
  ids.insert(ids.begin(), 0);
  for (int id : ids) {
    if (!isShown(*state->process, id)) {
      state->seenShown.erase(id);
      state->dialogsSeenShown.erase(id);
      continue;
    }
    if (state->dialogs) pollDialogs(*state, id);
    if (state->written.count(id) != 0) continue;
    if (state->seenShown.insert(id).second) continue;
    if (awaitsFirstFrame(*state->process->frameOf(id)) && ++state->frameWaits[id] <= kScreenshotFrameWaitPolls) {
      continue;
    }
    state->written.insert(id);
    writePicture(*state, id, state->dir.filePath(QStringLiteral("window-%1.png").arg(id)));
  }
  QTimer::singleShot(kScreenshotPollMs, QCoreApplication::instance(), [state] { pollWindows(state); });
}

}  // namespace

bool grabWindow(HostProcess& process, int windowId, const QString& path) {
  if (!isShown(process, windowId)) return false;
  const QPixmap pixmap = process.frameOf(windowId)->grab();
  return !pixmap.isNull() && pixmap.save(path, "PNG");
}

void armScreenshots(HostProcess& process, std::FILE* out) {
  const QString dir = qEnvironmentVariable("TESSALY_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  if (!QDir().mkpath(dir)) {
    ZLOG_WARN(kScreenshotLog, "screenshot: cannot make the folder {}", dir.toStdString());
    return;
  }
  const bool dialogs = !qEnvironmentVariableIsEmpty("TESSALY_SCREENSHOT_DIALOGS");
  auto state = std::make_shared<ScreenshotState>(
      ScreenshotState{&process, QDir(dir), out, {}, {}, {}, dialogs, {}, {}});
  pollWindows(state);
}

}  // namespace host
