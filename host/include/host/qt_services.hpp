#pragma once
// The host's Qt implementations of the services a window instance uses
// besides its frame: clipboard, wake lock (the session bus's screen saver),
// system appearance (the desktop portal, else the palette), URL opening and
// file picking.

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/host_services.hpp"

namespace host {

class QtClipboard final : public ui::Clipboard {
 public:
  QString text() const override;
  void setText(const QString& text) override;
};

// Inhibits the screen saver through "org.freedesktop.ScreenSaver" while on.
// Without a session bus or the service, switching only writes a debug line.
class DBusWakeLock final : public ui::WakeLock {
 public:
  ~DBusWakeLock() override;
  void setEnabled(bool on) override;
  bool holding() const { return cookie_.has_value(); }

 private:
  std::optional<uint32_t> cookie_;
};

// The portal's "org.freedesktop.appearance" "color-scheme" (1 dark, 2
// light), else the application palette's lightness.
class QtSystemAppearance final : public QObject, public ui::SystemAppearance {
  Q_OBJECT
 public:
  QtSystemAppearance();
  ui::Appearance current() const override;
  void onChanged(std::function<void(ui::Appearance)> callback) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void recheck();
  std::optional<ui::Appearance> portal_;
  ui::Appearance last_;
  std::function<void(ui::Appearance)> callback_;
};

// Opens only http, https and the own scheme (`ownScheme`, without "://").
class QtUrlLauncher final : public app::UrlLauncher {
 public:
  explicit QtUrlLauncher(QString ownScheme) : ownScheme_(std::move(ownScheme)) {}
  bool openUrl(const QString& url) override;
  static bool allowed(const QString& url, const QString& ownScheme);

 private:
  QString ownScheme_;
};

class QtFilePicker final : public app::FilePicker {
 public:
  void saveFile(const QString& title, const QString& suggestedName, Picked done) override;
  void saveFileOfTypes(const QString& title, const QString& suggestedName, const QStringList& extensions,
                       Picked done) override;
  void pickFolder(const QString& title, const QString& startFolder, Picked done) override;
};

}  // namespace host
