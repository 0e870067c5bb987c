/*
 * Keeps the choices of an installer screen and hands them to the core. The constructor fills them
 * from the core's answers, the user edits them, and accepting sends them off as one options text
 * and a path. All user actions share one gate, buttonsEnabled, which closes when the installation
 * starts. The folder choice passes through two callbacks, each of which checks that the model
 * still exists before touching it.
 */
#include "ui/models/installer.hpp"

#include <QDir>

#include <nlohmann/json.hpp>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "app/host_services.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kInstallerLog{"ui::models"};

void installerLogIfFailed(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kInstallerLog, "{}: {}", what, r.error().toString().toStdString());
}

}  // namespace

InstallChoices parseInstallOptions(const QString& json) {
  InstallChoices out;
  // With exceptions switched off, bad input yields a discarded value, tested next.
  const auto parsed = nlohmann::json::parse(json.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    ZLOG_DEBUG(kInstallerLog, "install options are not a JSON object; defaults used");
    return out;
  }
  // A missing key and a value that is not a string both read as empty text.
  auto text = [&parsed](const char* key) -> std::string {
    auto it = parsed.find(key);
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The defaults differ: shortcuts stay on unless the text is "0", while the printer stays off
  // unless it is "1".
  out.startMenu = text("STARTMENUSHORTCUTS") != "0";
  out.desktopIcon = text("DESKTOPSHORTCUTS") != "0";
  out.printer = text("PRINTER") == "1";
  return out;
}

// Every word brings its own leading space, so all choices off gives an empty text.
QString installOptionsText(const InstallChoices& choices) {
  QString out;
  if (choices.startMenu) out += QStringLiteral(" startmenu");
  if (choices.desktopIcon) out += QStringLiteral(" desktopicon");
  if (choices.printer) out += QStringLiteral(" printer");
  return out;
}

QString installFolderFor(const QString& picked, const QString& appName) {
  return QDir(picked).filePath(appName);
}

// Each answer is checked by itself; a failed call leaves that one field at its initial value.
InstallerModel::InstallerModel(WindowContext& ctx) : ctx_(ctx) {
  bridge::Bridge& core = ctx.bridge();
  if (auto p = core.installInstallPath()) path.set(p.value());
  if (auto o = core.installInstallOptions()) {
    const InstallChoices c = parseInstallOptions(o.value());
    startMenu.set(c.startMenu);
    desktopIcon.set(c.desktopIcon);
    printer.set(c.printer);
  }
  // A true answer hides the choice, hence the negation.
  if (auto show = core.installShowRunWithoutInstall()) runWithoutInstallVisible_ = !show.value();
}

void InstallerModel::toggle(Observable<bool>& option) {
  if (!buttonsEnabled.get()) return;
  option.set(!option.get());
}

void InstallerModel::changePath(const QString& pickerTitle) {
  if (!buttonsEnabled.get()) return;
  auto* picker = ctx_.registry().tryFind<app::FilePicker>(QString());
  if (picker == nullptr) {
    ZLOG_DEBUG(kInstallerLog, "no folder picker");
    return;
  }
  // The picker may answer after the model is gone. The weak pointer reveals that without keeping
  // the model alive.
  std::weak_ptr<bool> alive = alive_;
  WindowContext* ctx = &ctx_;
  picker->pickFolder(pickerTitle, path.get(), [this, alive, ctx](std::optional<QString> folder) {
    if (!folder || alive.expired()) return;
    const QString picked = *folder;
    ctx->bridge().mainGetAppName().then([this, alive, picked](bridge::Outcome<QString> name) {
      // Checked again because the installation may have started while the name was being fetched,
      // and the path must then stay as sent.
      if (alive.expired() || !buttonsEnabled.get()) return;
      if (!name) {
        ZLOG_DEBUG(kInstallerLog, "main_get_app_name: {}", name.error().toString().toStdString());
        return;
      }
      path.set(installFolderFor(picked, name.value()));
    });
  });
}

void InstallerModel::acceptAndInstall() {
  if (!buttonsEnabled.get()) return;
  // Closed before the call goes out, so a second press can't send another request.
  buttonsEnabled.set(false);
  showProgress.set(true);
  ctx_.bridge().installInstallMe(installOptionsText(choices()), path.get()).then(
      [](bridge::Outcome<void> r) { installerLogIfFailed("install_install_me", r); });
}

void InstallerModel::runWithoutInstall() {
  if (!buttonsEnabled.get()) return;
  ctx_.bridge().installRunWithoutInstall().then(
      [](bridge::Outcome<void> r) { installerLogIfFailed("install_run_without_install", r); });
}

}  // namespace ui
