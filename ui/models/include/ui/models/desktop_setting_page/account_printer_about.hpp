#pragma once
// The rules of the Account, Printer and About pages of the settings page
// that need no widget: the virtual printer's setup state and its texts, the
// reader of the core's "install-printer-res" event, the About page's four
// values and the build's own About texts.

#include <QString>

#include <optional>

#include "ui/core/json.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

namespace settings {

// ---- Printer ----------------------------------------------------------------

inline constexpr const char* kInstallPrinterEvent = "install-printer-res";

// The outcome of installing the virtual printer: "success" true only when
// it is the boolean true; "msg" as text, another kind as its compact JSON
// text, missing as "".
struct PrinterInstallResult {
  bool success = false;
  QString msg;
};
PrinterInstallResult readPrinterInstallEvent(const Json& event);

// What the "Outgoing Print Jobs" card shows.
enum class PrinterSetup { unsupported, clientNotInstalled, ready, printerNotInstalled };
PrinterSetup printerSetupOf(bool driverSupported, bool appInstalled, bool printerInstalled);
// The card's line (a text key naming the application), untranslated.
QString printerSetupTip(PrinterSetup setup, const QString& appName);
// "Install {Tessaly} Printer".
QString installPrinterLabel(const QString& appName);

// ---- About --------------------------------------------------------------------

struct AboutValues {
  QString version;
  QString buildDate;
  QString fingerprint;
  QString myId;
};
// Asks the core for the four values one after another; none (and a debug
// line) when one of them fails.
Task<std::optional<AboutValues>> fetchAboutValues(WindowContext& ctx);

// The build's texts, shown untranslated: the product paragraph, the notice
// on personal data, the author credit line, and the maker's web address
// (https; empty when the build has none).
QString aboutProductText();
QString aboutDataNotice();
QString aboutCreditLine();
QString aboutWebsite();

}  // namespace settings
}  // namespace ui
