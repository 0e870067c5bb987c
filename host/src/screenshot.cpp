#include "host/screenshot.hpp"

#include <QCoreApplication>
#include <QPixmap>
#include <QTimer>

#include <zyk_common/log.hpp>

#include "host/host_process.hpp"

namespace host {
namespace {

const zyk_common::log::Target kLog{"host"};

constexpr int kPollMs = 50;
constexpr int kMaxPolls = 200;  // 10 s

void poll(HostProcess* process, QString path, int left) {
  HostFrame* frame = process->frameOf(0);
  if (frame != nullptr && frame->QWidget::isVisible()) {
    // One more turn so that the first paint is done.
    QTimer::singleShot(kPollMs, frame, [process, path] {
      if (!grabWindow(*process, 0, path)) ZLOG_WARN(kLog, "screenshot: cannot write {}", path.toStdString());
    });
    return;
  }
  if (left == 0) {
    ZLOG_WARN(kLog, "screenshot: the main window was never shown");
    return;
  }
  QTimer::singleShot(kPollMs, QCoreApplication::instance(),
                     [process, path, left] { poll(process, path, left - 1); });
}

}  // namespace

bool grabWindow(HostProcess& process, int windowId, const QString& path) {
  HostFrame* frame = process.frameOf(windowId);
  if (frame == nullptr || !frame->QWidget::isVisible()) return false;
  const QPixmap pixmap = frame->grab();
  return !pixmap.isNull() && pixmap.save(path, "PNG");
}

void armScreenshot(HostProcess& process) {
  const QString path = qEnvironmentVariable("TESSALY_SCREENSHOT");
  if (path.isEmpty()) return;
  poll(&process, path, kMaxPolls);
}

}  // namespace host
