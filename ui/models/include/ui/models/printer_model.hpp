#pragma once
// A peer's print job arriving here: the stored choice of printer
// (`PrinterOptions`) and the state of the print-job dialog with what its OK
// and Cancel do. The dialog itself is drawn by ui/views/print_job_dialog.hpp.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "bridge/types.hpp"
#include "ui/core/observable.hpp"

namespace bridge {
class Bridge;
}

namespace ui {

class WindowContext;

inline constexpr const char* kPrinterActionKey = "printer-incomming-job-action";
inline constexpr const char* kPrinterSelectedNameKey = "printer-selected-name";
inline constexpr const char* kPrinterDialogSaveKey = "allow-printer-dialog-save";
inline constexpr const char* kPrinterAutoPrintKey = "allow-printer-auto-print";

// The stored actions.
inline constexpr const char* kPrinterActionDismiss = "dismiss";
inline constexpr const char* kPrinterActionSelected = "selected";

// The stored action as the dialog reads it: "dismiss", "" or "selected";
// any other value reads as "".
QString printerActionFromStored(const QString& stored);

struct PrinterOptions {
  QString action;            // "dismiss", "" (default printer) or "selected"
  QStringList printerNames;  // the local printers, without our own
  QString printerName;       // the chosen printer

  // Reads the stored choice. A stored "selected" whose printer is gone is
  // rewritten (empty action, first printer) in the store and in the answer.
  static PrinterOptions load(WindowContext& ctx);
};

// Height of the dialog's printer list: 30 per row, 3 to 8 rows shown.
inline constexpr int kPrinterRowHeight = 30;
int printerListHeight(int printers);

// The print job the core announced.
struct PrintJob {
  int32_t id = 0;
  QString path;
};

// What the print-job dialog shows and changes. The choice is "" (default
// printer) or "selected"; a stored "dismiss" shows as "".
class PrintJobChoice {
 public:
  PrintJobChoice(WindowContext& ctx, PrinterOptions options);
  PrintJobChoice(const PrintJobChoice&) = delete;
  PrintJobChoice& operator=(const PrintJobChoice&) = delete;

  const QStringList& printerNames() const { return options_.printerNames; }
  const Observable<QString>& choice() const { return choice_; }
  const Observable<QString>& printer() const { return printer_; }
  const Observable<bool>& saveSettings() const { return saveSettings_; }
  const Observable<bool>& dontShowAgain() const { return dontShowAgain_; }
  bool selectedPrinterChoice() const { return choice_() == QLatin1String(kPrinterActionSelected); }

  void setChoice(const QString& choice);
  // A tapped printer row: chosen only while the choice is "selected".
  void tapPrinter(const QString& name);
  // Stored at once.
  void setSaveSettings(bool on);
  void setDontShowAgain(bool on);

  // OK: answers the core (an empty printer name is the default printer)
  // and stores the choice when either box is ticked.
  void submit(bridge::Bridge& bridge, const bridge::SessionId& sessionId, const PrintJob& job);
  // Cancel: stores "dismiss" with the don't-show-again box; the core gets
  // no answer.
  void cancel();

 private:
  WindowContext& ctx_;
  PrinterOptions options_;
  Observable<QString> choice_;
  Observable<QString> printer_;
  Observable<bool> saveSettings_;
  Observable<bool> dontShowAgain_{false};
};

}  // namespace ui
