/*
 * Provides desktop services through Qt and D-Bus: clipboard, wake lock, light or dark appearance,
 * opening URLs and file dialogs. The appearance follows the desktop portal while that states a
 * preference and the palette otherwise; portal signals and palette events both end in recheck(),
 * which reports real changes only. The dialogs share openDialog(), which returns at once and
 * answers through a callback.
 */
#include "host/qt_services.hpp"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QUrl>

#include <zyk_common/log.hpp>

namespace host {
namespace {

const zyk_common::log::Target kQtServicesLog{"host"};

constexpr char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
constexpr char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearanceGroup[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";

// Dark means that the window background is darker than its text: 40 against 220 is dark, and equal
// values count as light.
ui::Appearance paletteAppearance() {
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
             ? ui::Appearance::dark
             : ui::Appearance::light;
}

// The portal's answer: a variant, possibly nested in further variants.
std::optional<ui::Appearance> schemeOf(QVariant value) {
  // The type check stops at the first plain value, and the limit of three bounds the unwrapping.
  for (int depth = 0;
       depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return ui::Appearance::dark;
  if (scheme == 2) return ui::Appearance::light;
  // Any other number states no preference, and current() then falls back to the palette.
  return std::nullopt;
}

// Shows the dialog without blocking; it answers the first file chosen, or
// none when cancelled, then deletes itself.
void openDialog(QFileDialog* dialog, app::FilePicker::Picked done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    const QStringList files = dialog->selectedFiles();
    done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first())
                                                         : std::nullopt);
  });
  dialog->open();
}

}  // namespace

QString QtClipboard::text() const { return QGuiApplication::clipboard()->text(); }
void QtClipboard::setText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

DBusWakeLock::~DBusWakeLock() { setEnabled(false); }

// The cookie itself is the on state. When Inhibit fails there is none, so the lock still counts as
// off and the next call with true tries again.
void DBusWakeLock::setEnabled(bool on) {
  if (on == cookie_.has_value()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    ZLOG_DEBUG(kQtServicesLog, "wake lock {}: no session bus", on ? "on" : "off");
    // Without a bus the cookie cannot be handed back, so it is dropped to let the state read as
    // off.
    if (!on) cookie_.reset();
    return;
  }
  QDBusInterface saver{QLatin1String(kScreenSaverService), QLatin1String(kScreenSaverPath),
                       QLatin1String(kScreenSaverService), bus};
  if (on) {
    QDBusReply<uint> reply = saver.call(QStringLiteral("Inhibit"), QGuiApplication::applicationName(),
                                        QStringLiteral("remote session"));
    if (!reply.isValid()) {
      ZLOG_DEBUG(kQtServicesLog, "wake lock on: {}", reply.error().message().toStdString());
      return;
    }
    cookie_ = reply.value();
  } else {
    // The service finds the inhibition to lift by the cookie it gave out, so this has to come
    // before the reset.
    saver.call(QStringLiteral("UnInhibit"), *cookie_);
    cookie_.reset();
  }
}

QtSystemAppearance::QtSystemAppearance() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusInterface settings{QLatin1String(kPortalService), QLatin1String(kPortalPath),
                            QLatin1String(kPortalSettings), bus};
    QDBusReply<QVariant> reply =
        settings.call(QStringLiteral("Read"), QLatin1String(kAppearanceGroup), QLatin1String(kColorScheme));
    // A failed call leaves the palette in charge until a signal brings a value.
    if (reply.isValid()) portal_ = schemeOf(reply.value());
    // Connected even when the read failed, so a later change of the setting can still arrive.
    bus.connect(QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kPortalSettings),
                QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));  // D-Bus signals connect only by name
  }
  // The baseline for recheck(): it has to be taken after the portal was read, or the first event
  // could report a change that never happened.
  last_ = current();
  if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

ui::Appearance QtSystemAppearance::current() const { return portal_ ? *portal_ : paletteAppearance(); }

// There is room for one callback, and a new one replaces the old. HostProcess therefore installs a
// single one and spreads the change to its windows itself.
void QtSystemAppearance::onChanged(std::function<void(ui::Appearance)> callback) {
  callback_ = std::move(callback);
}

void QtSystemAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // The signal covers all settings of the portal, and only the color scheme matters here.
  if (group != QLatin1String(kAppearanceGroup) || key != QLatin1String(kColorScheme)) return;
  // A value without a preference empties portal_, which hands the decision back to the palette.
  portal_ = schemeOf(value.variant());
  recheck();
}

// A filter on the application sees the events of other objects too, so only the application's own
// palette change counts. False lets the event go on to its receiver.
bool QtSystemAppearance::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) recheck();
  return false;
}

void QtSystemAppearance::recheck() {
  const ui::Appearance now = current();
  if (now == last_) return;
  // Stored before the callback, so a recheck caused by it does not report the same change again.
  last_ = now;
  if (callback_) callback_(now);
}

bool QtUrlLauncher::allowed(const QString& url, const QString& ownScheme) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == u"http" || scheme == u"https") return !parsed.host().isEmpty();
  return !ownScheme.isEmpty() && scheme == ownScheme.toLower();
}

bool QtUrlLauncher::openUrl(const QString& url) {
  if (!allowed(url, ownScheme_)) {
    ZLOG_WARN(kQtServicesLog, "refused to open a URL of another scheme");
    return false;
  }
  // Parsed in the same strict mode as in allowed(), so what is opened is what was checked.
  return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

void QtFilePicker::saveFile(const QString& title, const QString& suggestedName, Picked done) {
  auto* dialog = new QFileDialog(nullptr, title, suggestedName);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  openDialog(dialog, std::move(done));
}

void QtFilePicker::saveFileOfTypes(const QString& title, const QString& suggestedName, const QStringList& extensions,
                                   Picked done) {
  auto* dialog = new QFileDialog(nullptr, title, suggestedName);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  if (!extensions.isEmpty()) {
    QStringList patterns;
    // The extensions come without a dot and form one filter: png and jpg give "*.png *.jpg". The
    // first is also added to a name typed without one, so shot becomes shot.png.
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    dialog->setDefaultSuffix(extensions.first());
  }
  openDialog(dialog, std::move(done));
}

void QtFilePicker::pickFolder(const QString& title, const QString& startFolder, Picked done) {
  auto* dialog = new QFileDialog(nullptr, title, startFolder);
  dialog->setFileMode(QFileDialog::Directory);
  // This option takes effect only in Directory mode, which is set just before.
  dialog->setOption(QFileDialog::ShowDirsOnly);
  openDialog(dialog, std::move(done));
}

}  // namespace host
