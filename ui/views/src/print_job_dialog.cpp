/*
 * Asks the user how to handle an incoming print job. showPrintJobDialog() loads a PrintJobChoice
 * from the stored options and shares it between the OK and Cancel closures and the widgets. Input
 * goes from a widget into that state, and the state's listeners redraw all the widgets from it, so
 * the view keeps no choice of its own. OK submits the choice through the bridge, Cancel calls
 * cancel() on it, and both then close the dialog.
 */
#include "ui/views/print_job_dialog.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

// One printer of the list: its name in 14-point text; the chosen one is
// highlighted, at half strength while the default printer is chosen.
class PrinterRowView final : public QWidget {
 public:
  PrinterRowView(const QString& name, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), name_(name), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("printerRow"));
    setFixedHeight(kPrinterRowHeight);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPointSizeF(14);
    setFont(f);
    // The dynamic properties mirror the row's state so that code outside this source can find a
    // row and query it. Painting uses the members.
    setProperty("printerName", name);
    setProperty("chosen", false);
    setProperty("dimmed", false);
  }
  const QString& name() const { return name_; }
  void setHighlight(bool chosen, bool dimmed) {
    // The redraw calls this for every row on every change of state; rows that stay the same skip
    // the repaint.
    if (chosen == chosen_ && dimmed == dimmed_) return;
    chosen_ = chosen;
    dimmed_ = dimmed;
    setProperty("chosen", chosen);
    // While the default printer is chosen, every row is passed dimmed as true. The property
    // reports it just for the chosen row, the one that paints differently.
    setProperty("dimmed", chosen && dimmed);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (chosen_) {
      QColor fill = palette().color(QPalette::Highlight);
      // Halves the alpha the theme gives: an opaque highlight of 1.0 becomes 0.5.
      if (dimmed_) fill.setAlphaF(fill.alphaF() * 0.5);
      p.fillRect(rect(), fill);
    }
    QColor text = palette().color(chosen_ ? QPalette::HighlightedText : QPalette::WindowText);
    // The highlighted text colour is meant for a full-strength highlight. On the half-strength
    // fill the row goes back to the normal text colour.
    if (chosen_ && dimmed_) text = palette().color(QPalette::WindowText);
    p.setPen(text);
    const QRect area = rect().adjusted(10, 0, -10, 0);
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(name_, Qt::ElideRight, area.width()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The tap counts on release and only inside the row, so dragging off the row before letting go
    // cancels it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
    e->accept();
  }

 private:
  QString name_;
  std::function<void()> onTap_;
  bool chosen_ = false;
  bool dimmed_ = false;
};

// Keeps the view's subscriptions to the dialog's state for as long as the
// view lives.
struct PrintJobSubscriptions final : QObject {
  using QObject::QObject;
  std::vector<Subscription> subs;
};

QWidget* printJobContent(WindowContext& ctx, const std::shared_ptr<PrintJobChoice>& choice) {
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("printJobContent"));
  content->setMaximumWidth(500);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* tip = new QLabel(translate(ctx, QStringLiteral("print-incoming-job-confirm-tip")), content);
  tip->setObjectName(QStringLiteral("printJobTip"));
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  column->addWidget(tip);
  column->addSpacing(6);

  auto* group = new QButtonGroup(content);
  auto* defaultChoice = new QRadioButton(translate(ctx, QStringLiteral("use-the-default-printer-tip")), content);
  defaultChoice->setObjectName(QStringLiteral("defaultPrinterChoice"));
  auto* selectedChoice = new QRadioButton(translate(ctx, QStringLiteral("use-the-selected-printer-tip")), content);
  selectedChoice->setObjectName(QStringLiteral("selectedPrinterChoice"));
  group->addButton(defaultChoice);
  group->addButton(selectedChoice);
  column->addWidget(defaultChoice);
  column->addWidget(selectedChoice);

  auto* list = new QScrollArea(content);
  list->setObjectName(QStringLiteral("printerList"));
  // The list height follows the number of printers within limits: the tests expect 90 pixels for
  // one printer and 240 for twelve. A longer list scrolls instead of stretching the dialog.
  list->setFixedSize(500, printerListHeight(static_cast<int>(choice->printerNames().size())));
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFrameShape(QFrame::NoFrame);
  list->setWidgetResizable(true);
  auto* rows = new QWidget(list);
  rows->setObjectName(QStringLiteral("printerRows"));
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(0, 0, 0, 0);
  rowColumn->setSpacing(0);
  std::vector<PrinterRowView*> rowViews;
  // The widgets' lambdas use this raw pointer and don't keep the state alive. It has to outlive
  // content, which the dialog's submit and cancel closures see to by holding the shared pointer.
  PrintJobChoice* state = choice.get();
  for (const QString& name : choice->printerNames()) {
    auto* row = new PrinterRowView(name, [state, name] { state->tapPrinter(name); }, rows);
    rowColumn->addWidget(row);
    rowViews.push_back(row);
  }
  // Takes up the height the rows leave. With one printer the list is 90 pixels high and the row
  // 30, so the other 60 go here and the row stays at the top.
  rowColumn->addStretch(1);
  list->setWidget(rows);
  column->addWidget(list);

  auto* save = new QCheckBox(translate(ctx, QStringLiteral("save-settings-tip")), content);
  save->setObjectName(QStringLiteral("saveSettingsBox"));
  auto* dontShow = new QCheckBox(translate(ctx, QStringLiteral("dont-show-again-tip")), content);
  dontShow->setObjectName(QStringLiteral("dontShowAgainBox"));
  column->addWidget(save);
  column->addWidget(dontShow);

  // The view shows the state and forwards input; the state is the model's.
  auto redraw = [state, defaultChoice, selectedChoice, rowViews, save, dontShow] {
    // This may run as a result of the user's own click. It ends there, because setChecked() with
    // the value a button already has emits no signal.
    const bool selected = state->selectedPrinterChoice();
    (selected ? selectedChoice : defaultChoice)->setChecked(true);
    // Rows are matched by name, so a chosen printer that is not in the list highlights no row.
    for (PrinterRowView* row : rowViews) row->setHighlight(row->name() == state->printer()(), !selected);
    save->setChecked(state->saveSettings()());
    dontShow->setChecked(state->dontShowAgain()());
  };
  // As a child of content the holder is deleted with it. The listeners have to end then, since
  // redraw holds plain pointers to the widgets.
  auto* holder = new PrintJobSubscriptions(content);
  holder->subs.push_back(choice->choice().listen(redraw));
  holder->subs.push_back(choice->printer().listen(redraw));
  holder->subs.push_back(choice->saveSettings().listen(redraw));
  holder->subs.push_back(choice->dontShowAgain().listen(redraw));
  // Runs before the toggled signals are connected, so filling in the starting values doesn't write
  // them back into the state as if the user had clicked.
  redraw();
  QObject::connect(defaultChoice, &QRadioButton::toggled, content, [state](bool on) {
    // Switching toggles both buttons. The one going off is ignored, so each switch sets the choice
    // once.
    if (on) state->setChoice(QString());
  });
  QObject::connect(selectedChoice, &QRadioButton::toggled, content, [state](bool on) {
    if (on) state->setChoice(QString::fromLatin1(kPrinterActionSelected));
  });
  QObject::connect(save, &QCheckBox::toggled, content, [state](bool on) { state->setSaveSettings(on); });
  QObject::connect(dontShow, &QCheckBox::toggled, content, [state](bool on) { state->setDontShowAgain(on); });
  return content;
}

}  // namespace

void showPrintJobDialog(OverlayDialogManager& manager, bridge::Bridge& bridge, const bridge::SessionId& sessionId,
                        const PrintJob& job) {
  WindowContext* ctx = &manager.windowContext();
  auto choice = std::make_shared<PrintJobChoice>(*ctx, PrinterOptions::load(*ctx));
  bridge::Bridge* b = &bridge;
  // The builder's closures run long after this function has returned. They copy the session ID and
  // the job, but hold the bridge and the context by pointer, so those two must outlive the dialog.
  // The result of show() is dropped because the closures do the work themselves.
  static_cast<void>(manager.show<bool>([ctx, choice, b, sessionId, job](const DialogControl<bool>& d) -> QObject* {
    // Copied out of d, which is only a reference passed to the builder, so the closures can call
    // it later.
    auto close = d.close;
    auto submit = [choice, b, sessionId, job, close] {
      choice->submit(*b, sessionId, job);
      close(true);
    };
    auto cancel = [choice, close] {
      choice->cancel();
      close(std::nullopt);
    };
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*ctx, QStringLiteral("Incoming Print Job"));
    o.content = printJobContent(*ctx, choice);
    o.actions = {dialogButton(*ctx, QStringLiteral("OK"), submit),
                 dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true})};
    // The buttons and the dialog's own submit and cancel hooks share the same closures, so Enter
    // acts like OK and Escape like Cancel.
    o.onSubmit = submit;
    o.onCancel = cancel;
    return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(d.parent));
  }));
}

}  // namespace ui
