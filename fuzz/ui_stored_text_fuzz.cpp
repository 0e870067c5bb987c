// Stored texts the interface reads back at start-up. The first byte picks
// the reader, the rest is the stored text:
//   0  a panel position ("x,y"): no position or two finite numbers, and a
//      position read back after storing is the same point;
//   1  "showMobileActions": only "N" hides the bar;
//   2  "theme": light, dark or system (anything unknown), and a stored mode
//      reads back as itself;
//   3  "printer-incomming-job-action": "dismiss", "selected" or "" (the
//      default printer), and reading twice changes nothing;
//   4  the installer's options (JSON object of texts): anything that is not
//      an object gives the defaults, and stored choices read back the same.
// Whatever the bytes, no reader crashes.

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ui/models/dialog_manager.hpp"
#include "ui/models/draggable.hpp"
#include "ui/models/installer.hpp"
#include "ui/models/printer_model.hpp"
#include "ui/models/theme.hpp"

namespace {

void storedTextCheck(bool ok) {
  if (!ok) std::abort();
}

void storedTextPosition(const QString& text) {
  const auto position = ui::parseDraggablePosition(text);
  if (!position) return;
  storedTextCheck(std::isfinite(position->x()) && std::isfinite(position->y()));
  const auto again = ui::parseDraggablePosition(ui::formatDraggablePosition(*position));
  storedTextCheck(again.has_value() && again->x() == position->x() && again->y() == position->y());
}

void storedTextMobileActions(const QString& text) {
  storedTextCheck(ui::mobileActionsVisibleFromStored(text) == (text != QStringLiteral("N")));
  for (bool visible : {false, true}) {
    storedTextCheck(ui::mobileActionsVisibleFromStored(visible ? QStringLiteral("Y") : QStringLiteral("N")) == visible);
  }
}

void storedTextTheme(const QString& text) {
  const ui::ThemeMode mode = ui::themeModeFromStored(text);
  storedTextCheck(mode == ui::ThemeMode::light || mode == ui::ThemeMode::dark || mode == ui::ThemeMode::system);
  if (text != QStringLiteral("light") && text != QStringLiteral("dark")) storedTextCheck(mode == ui::ThemeMode::system);
  storedTextCheck(ui::themeModeFromStored(ui::toShortString(mode)) == mode);
}

void storedTextPrinterAction(const QString& text) {
  const QString action = ui::printerActionFromStored(text);
  storedTextCheck(action.isEmpty() || action == QLatin1String(ui::kPrinterActionDismiss) ||
                  action == QLatin1String(ui::kPrinterActionSelected));
  storedTextCheck(ui::printerActionFromStored(action) == action);
}

void storedTextInstallOptions(const QString& text) {
  const ui::InstallChoices choices = ui::parseInstallOptions(text);
  const auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) storedTextCheck(choices == ui::InstallChoices{});
  const nlohmann::json stored = {{"STARTMENUSHORTCUTS", choices.startMenu ? "1" : "0"},
                                 {"DESKTOPSHORTCUTS", choices.desktopIcon ? "1" : "0"},
                                 {"PRINTER", choices.printer ? "1" : "0"}};
  storedTextCheck(ui::parseInstallOptions(QString::fromStdString(stored.dump())) == choices);
  const QString words = ui::installOptionsText(choices);
  storedTextCheck(words.contains(QStringLiteral(" printer")) == choices.printer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  switch (data[0] % 5) {
    case 0:
      storedTextPosition(text);
      break;
    case 1:
      storedTextMobileActions(text);
      break;
    case 2:
      storedTextTheme(text);
      break;
    case 3:
      storedTextPrinterAction(text);
      break;
    default:
      storedTextInstallOptions(text);
      break;
  }
  return 0;
}
