/*
 * Loads the stored printer choice and carries out what the print-job dialog decides.
 * PrinterOptions::load reads the action and the printer name and repairs a selection whose printer
 * is gone; its result seeds a PrintJobChoice, whose setters change the fields until submit or
 * cancel. submit answers the session and stores the choice when asked, while cancel stores at most
 * the dismiss action. Writes are not waited for, and their failures go to the debug log.
 */
#include "ui/models/printer_model.hpp"

#include <algorithm>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/common_functions.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPrinterModelLog{"ui::models"};

// The callback runs later and holds just the pointer, so key must outlive the write; the callers
// pass constants.
void logPrinterWrite(bridge::Future<void> future, const char* key) {
  std::move(future).then([key](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kPrinterModelLog, "storing {}: {}", key, r.error().toString().toStdString());
  });
}

void storePrinterOption(WindowContext& ctx, const char* key, const QString& value) {
  logPrinterWrite(ctx.bridge().mainSetLocalOption(QString::fromLatin1(key), value), key);
}

// A failed read gives an empty string, which load then treats like an unset option.
QString readPrinterOption(WindowContext& ctx, const char* key) {
  auto r = ctx.bridge().mainGetLocalOption(QString::fromLatin1(key));
  if (!r) {
    ZLOG_DEBUG(kPrinterModelLog, "reading {}: {}", key, r.error().toString().toStdString());
    return {};
  }
  return r.value();
}

}  // namespace

// The match is exact: "Selected" or a value with a trailing newline reads as empty, meaning no
// stored action.
QString printerActionFromStored(const QString& stored) {
  if (stored == QLatin1String(kPrinterActionDismiss) || stored == QLatin1String(kPrinterActionSelected)) return stored;
  return {};
}

PrinterOptions PrinterOptions::load(WindowContext& ctx) {
  PrinterOptions o;
  o.action = printerActionFromStored(readPrinterOption(ctx, kPrinterActionKey));
  o.printerNames = getPrinterNames(ctx);
  o.printerName = readPrinterOption(ctx, kPrinterSelectedNameKey);
  // Only a selected printer is repaired. With Laser and Ink installed and "Old" selected, the
  // action becomes empty, the name becomes Laser, and both are written back. Under another action
  // a gone name stays as it is.
  if (!o.printerNames.contains(o.printerName) && o.action == QLatin1String(kPrinterActionSelected)) {
    o.action.clear();
    o.printerName = o.printerNames.isEmpty() ? QString() : o.printerNames.first();
    storePrinterOption(ctx, kPrinterActionKey, o.action);
    storePrinterOption(ctx, kPrinterSelectedNameKey, o.printerName);
  }
  return o;
}

// No printers still take the height of three rows, and twelve take that of eight.
int printerListHeight(int printers) { return kPrinterRowHeight * std::clamp(printers, 3, 8); }

// A stored dismiss becomes an empty choice. options_ must be declared ahead of choice_ and
// printer_, which read it after the move, because members are initialised in declaration order.
PrintJobChoice::PrintJobChoice(WindowContext& ctx, PrinterOptions options)
    : ctx_(ctx),
      options_(std::move(options)),
      choice_(options_.action == QLatin1String(kPrinterActionSelected) ? options_.action : QString()),
      printer_(options_.printerName),
      saveSettings_([&ctx] {
        auto save = mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(kPrinterDialogSaveKey));
        return save.ok() && save.value();
      }()) {}

void PrintJobChoice::setChoice(const QString& choice) {
  choice_.set(choice == QLatin1String(kPrinterActionSelected) ? choice : QString());
}

void PrintJobChoice::tapPrinter(const QString& name) {
  if (selectedPrinterChoice()) printer_.set(name);
}

void PrintJobChoice::setSaveSettings(bool on) {
  saveSettings_.set(on);
  // Stored at once, so the tick is kept even when the dialog is then cancelled.
  logPrinterWrite(mainSetLocalBoolOption(ctx_, QString::fromLatin1(kPrinterDialogSaveKey), on), kPrinterDialogSaveKey);
}

void PrintJobChoice::setDontShowAgain(bool on) { dontShowAgain_.set(on); }

void PrintJobChoice::submit(bridge::Bridge& bridge, const bridge::SessionId& sessionId, const PrintJob& job) {
  // An empty name is sent when no specific printer is chosen.
  const QString printerName = selectedPrinterChoice() ? printer_() : QString();
  std::move(bridge.sessionPrinterResponse(sessionId, job.id, job.path, printerName))
      .then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kPrinterModelLog, "session_printer_response: {}", r.error().toString().toStdString());
      });
  if (saveSettings_() || dontShowAgain_()) {
    // The name stored is the one sent, so a submit without a chosen printer replaces the stored
    // name with an empty one.
    storePrinterOption(ctx_, kPrinterSelectedNameKey, printerName);
    storePrinterOption(ctx_, kPrinterActionKey, choice_());
  }
  if (dontShowAgain_()) {
    logPrinterWrite(mainSetLocalBoolOption(ctx_, QString::fromLatin1(kPrinterAutoPrintKey), true), kPrinterAutoPrintKey);
  }
}

void PrintJobChoice::cancel() {
  // The stored printer name stays, and without the tick nothing is written.
  if (dontShowAgain_()) storePrinterOption(ctx_, kPrinterActionKey, QString::fromLatin1(kPrinterActionDismiss));
}

}  // namespace ui
