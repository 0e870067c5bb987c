/*
 * Holds the logic behind the printer setup and About sections of the settings. The printer part is
 * pure: one function reads an install event, another picks a setup state from three checks, and
 * that state selects the tip key to show. The About part is a coroutine that asks the bridge for
 * four values one after another and gives them together or not at all.
 */
#include "ui/models/desktop_setting_page/account_printer_about.hpp"

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include "bridge/bridge_api.hpp"
#include "ui/core/window_context.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kAccountPrinterAboutLog{"ui::models::settings"};

}  // namespace

PrinterInstallResult readPrinterInstallEvent(const Json& event) {
  PrinterInstallResult out;
  if (!event.is_object()) return out;
  // Without a usable success field the install counts as failed; a missing msg still leaves this
  // result in place.
  out.success = jsonBool(event, "success").value_or(false);
  auto msg = event.find("msg");
  if (msg == event.end()) return out;
  if (msg->is_string()) {
    out.msg = QString::fromStdString(msg->get<std::string>());
  } else {
    // A message that isn't text is shown as its JSON, so the number 5 reads as 5.
    out.msg = QString::fromStdString(writeJson(*msg));
  }
  return out;
}

PrinterSetup printerSetupOf(bool driverSupported, bool appInstalled, bool printerInstalled) {
  // The first unmet need decides, so a printer found without the app still gives
  // clientNotInstalled.
  if (!driverSupported) return PrinterSetup::unsupported;
  if (!appInstalled) return PrinterSetup::clientNotInstalled;
  return printerInstalled ? PrinterSetup::ready : PrinterSetup::printerNotInstalled;
}

QString printerSetupTip(PrinterSetup setup, const QString& appName) {
  switch (setup) {
    case PrinterSetup::unsupported:
      return QStringLiteral("printer-os-requirement-tip");
    case PrinterSetup::clientNotInstalled:
      // The name stays in braces inside the key: an app called Foo gives
      // printer-requires-installed-{Foo}-client-tip.
      return QStringLiteral("printer-requires-installed-{") + appName + QStringLiteral("}-client-tip");
    case PrinterSetup::ready:
      return QStringLiteral("printer-{") + appName + QStringLiteral("}-ready-tip");
    case PrinterSetup::printerNotInstalled:
      return QStringLiteral("printer-{") + appName + QStringLiteral("}-not-installed-tip");
  }
  return QString();
}

QString installPrinterLabel(const QString& appName) {
  return QStringLiteral("Install {") + appName + QStringLiteral("} Printer");
}

Task<std::optional<AboutValues>> fetchAboutValues(WindowContext& ctx) {
  AboutValues v;
  bridge::Bridge& b = ctx.bridge();
  auto failed = [](const char* what, const bridge::BridgeError& e) {
    ZLOG_DEBUG(kAccountPrinterAboutLog, "About: {}: {}", what, e.toString().toStdString());
  };
  auto versionFuture = b.mainGetVersion();
  auto version = co_await versionFuture;
  if (!version) {
    failed("main_get_version", version.error());
    // One failure ends the fetch, and no later value is asked for.
    co_return std::nullopt;
  }
  v.version = version.value();
  auto dateFuture = b.mainGetBuildDate();
  auto date = co_await dateFuture;
  if (!date) {
    failed("main_get_build_date", date.error());
    co_return std::nullopt;
  }
  v.buildDate = date.value();
  auto fingerprintFuture = b.mainGetFingerprint();
  auto fingerprint = co_await fingerprintFuture;
  if (!fingerprint) {
    failed("main_get_fingerprint", fingerprint.error());
    co_return std::nullopt;
  }
  v.fingerprint = fingerprint.value();
  auto idFuture = b.mainGetMyId();
  auto id = co_await idFuture;
  if (!id) {
    failed("main_get_my_id", id.error());
    co_return std::nullopt;
  }
  v.myId = id.value();
  co_return v;
}

}  // namespace ui::settings
