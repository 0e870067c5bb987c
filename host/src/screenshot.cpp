#include "host/screenshot.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <memory>
#include <set>

#include <zyk_common/log.hpp>

#include "host/host_process.hpp"

namespace host {
namespace {

const zyk_common::log::Target kScreenshotLog{"host"};

constexpr int kScreenshotPollMs = 100;

// Windows seen shown at the previous poll are grabbed at this one, so that
// their first paint is done; each window is written once.
struct ScreenshotState {
  HostProcess* process;
  QDir dir;
  std::FILE* out;
  std::set<int> seenShown;
  std::set<int> written;
};

bool isShown(HostProcess& process, int id) {
  HostFrame* frame = process.frameOf(id);
  return frame != nullptr && frame->QWidget::isVisible();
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
  auto state = std::make_shared<ScreenshotState>(ScreenshotState{&process, QDir(dir), out, {}, {}});
  pollWindows(state);
}

}  // namespace host
