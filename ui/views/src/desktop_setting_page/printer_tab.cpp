/*
 * Builds the printer settings page as two cards, outgoing and incoming print jobs, inside a scroll
 * area. The page keeps almost no state: a redraw reads the options through the bridge again,
 * builds a whole new body and swaps it in at the old scroll position. A choice in the incoming
 * card is written by a coroutine that redraws the page when the write ends. Installing the printer
 * takes a longer path: the button sends a request, the outcome comes back as a global event, and a
 * failure is kept in installError_, whose listener redraws the page with the error text.
 */
#include "ui/views/desktop_setting_page/printer_tab.hpp"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <utility>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/account_printer_about.hpp"
#include "ui/models/printer_model.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/shared_views.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kPrinterTabLog{"ui::views::settings"};
const QColor kPrinterErrorColour = QColor(0xF4, 0x43, 0x36);

// A failed read is logged and counts as false, as does any value other than the exact text "true".
bool printerTrue(WindowContext& ctx, const char* key) {
  auto r = ctx.bridge().mainGetCommonSync(QString::fromLatin1(key));
  if (!r) ZLOG_DEBUG(kPrinterTabLog, "main_get_common_sync {}: {}", key, r.error().toString().toStdString());
  return r && r.value() == QStringLiteral("true");
}

QLabel* printerLine(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps Qt from reading markup into the string; besides translated tips, this label
  // shows the error message carried by the install event.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setContentsMargins(10, 4, 0, 4);
  return label;
}

// Stores a local option, then draws the page again while it lives.
Task<void> printerStore(WindowContext& ctx, QString key, QString value, QPointer<Printer> page) {
  auto stored = ctx.bridge().mainSetLocalOption(key, value);
  auto r = co_await stored;
  if (!r)
    ZLOG_DEBUG(kPrinterTabLog, "main_set_local_option {}: {}", key.toStdString(),
               r.error().toString().toStdString());
  // Runs after a failed write too, so the controls return to what the options really hold. The
  // page may have been destroyed during the await, and then the QPointer is null.
  if (page) page->redraw();
}

}  // namespace

Printer::Printer(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("settingPage_printer"));
  scroll_ = addPageScrollArea(this);
  QPointer<Printer> self(this);
  errorSub_ = installError_.listen([self] {
    // The listener draws through a QPointer, so a notification that comes after the page is gone
    // does nothing.
    if (self) self->redraw();
  });
  redraw();
}

Printer::~Printer() { errorSub_.reset(); }

// Clears the previous error, then sends the request. The reply is only logged when it fails;
// whether the printer was installed is told by the event that outgoing() listens for.
void Printer::install() {
  installError_.set(QString());
  ctx_.bridge()
      .mainSetCommon(QStringLiteral("install-printer"), QString())
      .then(&ctx_.tasks(), [](const bridge::Outcome<void>& r) {
        if (!r)
          ZLOG_DEBUG(kPrinterTabLog, "main_set_common install-printer: {}",
                     r.error().toString().toStdString());
      });
}

void Printer::redraw() {
  // The position has to be read before the body is replaced, because the new body is a different
  // widget.
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("printerBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);
  column->addWidget(outgoing());
  column->addWidget(incoming());
  column->addStretch(1);
  replacePageBody(scroll_, body, scrolled);
}

QWidget* Printer::outgoing() {
  auto installed = ctx_.bridge().mainIsInstalled();
  if (!installed)
    ZLOG_DEBUG(kPrinterTabLog, "main_is_installed: {}", installed.error().toString().toStdString());
  // Three flags are folded into one setup state. A read that fails counts as false here, and only
  // printerNotInstalled leads to the install button; the other states show a tip alone.
  const PrinterSetup setup =
      printerSetupOf(printerTrue(ctx_, "is-support-printer-driver"), installed && installed.value(),
                     printerTrue(ctx_, "is-printer-installed"));
  const QString appName = ctx_.appName();
  std::vector<QWidget*> rows;
  if (setup != PrinterSetup::printerNotInstalled) {
    auto* line = printerLine(translate(ctx_, printerSetupTip(setup, appName)));
    line->setObjectName(QStringLiteral("printerTip"));
    rows.push_back(line);
  } else {
    // The outcome arrives as a global event; the handler stays registered
    // after the page goes (a later page replaces it) and then does nothing.
    QPointer<Printer> self(this);
    const QString tag = QString::fromLatin1(kInstallPrinterEvent);
    ctx_.platformFFI().registerEventHandler(
        tag, tag,
        [self](const bridge::EventMap& event) {
          const PrinterInstallResult result = readPrinterInstallEvent(event);
          if (self) {
            if (result.success) {
              // The new drawing asks for "is-printer-installed" again, so the card changes
              // according to that answer and not to the event itself.
              self->redraw();
            } else {
              // No redraw is needed here: setting the value wakes the listener made in the
              // constructor, which draws the error.
              self->installError_.set(result.msg);
            }
          }
          return bridge::Future<void>::ready({});
        },
        true);
    // A non-empty error takes the place of the tip, while the button below stays so that the
    // install can be tried again.
    const QString error = installError_();
    QLabel* line = nullptr;
    if (error.isEmpty()) {
      line = printerLine(translate(ctx_, printerSetupTip(setup, appName)));
      line->setObjectName(QStringLiteral("printerTip"));
    } else {
      line = printerLine(error);
      line->setObjectName(QStringLiteral("printerError"));
      line->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(kPrinterErrorColour.name()));
    }
    rows.push_back(line);
    auto* button = new Button(ctx_, installPrinterLabel(appName), [self] {
      if (self) self->install();
    });
    button->setObjectName(QStringLiteral("installPrinter"));
    rows.push_back(button);
  }
  auto* card = new Card(ctx_, QStringLiteral("Outgoing Print Jobs"), rows);
  card->setObjectName(QStringLiteral("outgoingPrintCard"));
  return card;
}

QWidget* Printer::incoming() {
  // Loaded once per drawing, so the radios, the list and the check box below agree with each
  // other.
  const PrinterOptions options = PrinterOptions::load(ctx_);
  WindowContext* c = &ctx_;
  QPointer<Printer> self(this);
  std::vector<QWidget*> rows;
  // Captures the context and a QPointer, not `this`, because the write it starts can end after the
  // page is gone.
  std::function<void(QString)> choose = [c, self](QString value) {
    spawn(*c, "printerIncomingJobAction",
          printerStore(*c, QString::fromLatin1(kPrinterActionKey), std::move(value), self));
  };
  // `value` is what a click writes under kPrinterActionKey and what is set against options.action
  // to mark the radio; `name` is only the widget's object name.
  const struct {
    const char* label;
    const char* value;
    const char* name;
  } choices[] = {{"Dismiss", kPrinterActionDismiss, "printerDismiss"},
                 {"use-the-default-printer-tip", "", "printerDefault"},
                 {"use-the-selected-printer-tip", kPrinterActionSelected, "printerSelected"}};
  for (const auto& choice : choices) {
    Radio* r = radio<QString>(ctx_, QString::fromLatin1(choice.value), options.action,
                              QString::fromLatin1(choice.label), choose);
    r->setObjectName(QString::fromLatin1(choice.name));
    rows.push_back(r);
  }
  // With no printers known the list is left out altogether. Names serve as both keys and shown
  // values, so the stored choice is the name itself, and the list is enabled only while the
  // selected-printer action is chosen.
  if (!options.printerNames.isEmpty()) {
    auto* list = new ComboBox(
        ctx_, options.printerNames, options.printerNames, options.printerName,
        [c, self](const QString& name) {
          spawn(*c, "printerSelectedName",
                printerStore(*c, QString::fromLatin1(kPrinterSelectedNameKey), name, self));
        },
        options.action == QLatin1String(kPrinterActionSelected));
    list->setObjectName(QStringLiteral("printerList"));
    rows.push_back(list);
  }
  OptionCheckParams local;
  // Not a server option: the other choices in this card are written with mainSetLocalOption as
  // well. The box is disabled while incoming jobs are dismissed.
  local.isServer = false;
  rows.push_back(new OptionCheckBox(ctx_, QStringLiteral("auto-print-tip"),
                                    QString::fromLatin1(kPrinterAutoPrintKey),
                                    options.action != QLatin1String(kPrinterActionDismiss), local));
  auto* card = new Card(ctx_, QStringLiteral("Incoming Print Jobs"), rows);
  card->setObjectName(QStringLiteral("incomingPrintCard"));
  return card;
}

}  // namespace ui::settings
