#pragma once
// The host services a window instance uses besides its frame and the
// multi-window facility: clipboard, wake lock, system appearance (shared
// with the interface's core, ui/platform), opening URLs and picking files.
// The host gives Qt implementations; tests give recording fakes.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "ui/platform/app_lifecycle.hpp"
#include "ui/platform/host_services.hpp"
#include "ui/platform/input_services.hpp"
#include "ui/platform/render_services.hpp"

namespace app {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Opens an http, https or own-scheme URL with the system; false when the
  // URL is refused or the system could not open it.
  virtual bool openUrl(const QString& url) = 0;
};

class FilePicker {
 public:
  using Picked = std::function<void(std::optional<QString> path)>;
  virtual ~FilePicker() = default;
  // Non-blocking: `done` runs on the window's thread with the chosen path,
  // or none when the user cancelled.
  virtual void saveFile(const QString& title, const QString& suggestedName, Picked done) = 0;
  // Opens at `startFolder` when it exists.
  virtual void pickFolder(const QString& title, const QString& startFolder, Picked done) = 0;
  // As `saveFile`, offering only names ending in one of `extensions`
  // (without the dot, as "png"). The default ignores them.
  virtual void saveFileOfTypes(const QString& title, const QString& suggestedName, const QStringList& extensions,
                               Picked done) {
    static_cast<void>(extensions);
    saveFile(title, suggestedName, std::move(done));
  }
};

struct HostServices {
  std::shared_ptr<ui::Clipboard> clipboard;
  std::shared_ptr<ui::WakeLock> wakeLock;
  std::shared_ptr<ui::SystemAppearance> appearance;
  std::shared_ptr<UrlLauncher> urlLauncher;
  std::shared_ptr<FilePicker> filePicker;
  std::shared_ptr<ui::TextureRegistry> textures = nullptr;
  std::shared_ptr<ui::CursorRegistry> cursors = nullptr;
  std::shared_ptr<ui::LockKeyState> lockKeys = nullptr;
  std::shared_ptr<ui::AppLifecycle> appLifecycle = nullptr;
};

}  // namespace app
