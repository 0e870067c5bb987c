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

void pollWindows(const std::shared_ptr<ScreenshotState>& state) {
  std::vector<int> ids = state->process->subWindowIds();
  ids.insert(ids.begin(), 0);
  for (int id : ids) {
    if (state->written.count(id) != 0) continue;
    if (!isShown(*state->process, id)) {
      state->seenShown.erase(id);
      continue;
    }
    if (state->seenShown.insert(id).second) continue;
    if (awaitsFirstFrame(*state->process->frameOf(id)) && ++state->frameWaits[id] <= kScreenshotFrameWaitPolls) {
      continue;
    }
    const QString path = state->dir.filePath(QStringLiteral("window-%1.png").arg(id));
    state->written.insert(id);
    if (!grabWindow(*state->process, id, path)) {
      ZLOG_WARN(kScreenshotLog, "screenshot: cannot write {}", path.toStdString());
      continue;
    }
    std::fprintf(state->out, "%s\n", path.toLocal8Bit().constData());
    std::fflush(state->out);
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
  auto state = std::make_shared<ScreenshotState>(ScreenshotState{&process, QDir(dir), out, {}, {}, {}});
  pollWindows(state);
}

}  // namespace host
