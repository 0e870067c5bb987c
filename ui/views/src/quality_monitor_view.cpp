/*
 * Shows connection figures in a small translucent panel, names in the left column and values in
 * the right. A free function turns the data into rows of text, with a dash for missing values, and
 * the widget rebuilds its grid from those rows when the show flag or the data changes. The cells
 * are labels that choose their own font size when the grid resizes them.
 */
#include "ui/views/quality_monitor_view.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

namespace ui {
namespace {

QString qualityOrDash(const std::optional<QString>& text) { return text ? *text : QStringLiteral("-"); }

// A label that shrinks its type to fit its width on one line.
class QualityFitLabel final : public QLabel {
 public:
  QualityFitLabel(const QString& text, QColor colour, Qt::Alignment align, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(align | Qt::AlignVCenter);
    setText(text);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
    // An explicit minimum replaces the one derived from the text, so the grid can make the label
    // narrower than its text and leave the fitting to resizeEvent.
    setMinimumWidth(1);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Starts from 10 points on each resize, so the text grows back when there is room, then drops
    // by 0.5 until it fits or reaches 5. Text too wide even at 5 is cut off.
    QFont f = font();
    f.setPointSizeF(10);
    while (f.pointSizeF() > 5 && QFontMetrics(f).horizontalAdvance(text()) > width()) f.setPointSizeF(f.pointSizeF() - 0.5);
    setFont(f);
    QLabel::resizeEvent(event);
  }
};

}  // namespace

std::vector<QualityMonitorRow> qualityMonitorRows(const QualityMonitorData& data) {
  const QColor white(Qt::white);
  QString delay = QStringLiteral("-");
  if (data.delay) {
    // With spaces and zeros removed, an fps of "0 0" or a missing one leaves nothing and the delay
    // reads 0; "30 0" leaves "3", so the measured delay is kept.
    QString fps = data.fps.value_or(QString());
    fps.remove(QLatin1Char(' '));
    fps.remove(QLatin1Char('0'));
    delay = fps.isEmpty() ? QStringLiteral("0") : *data.delay;
  }
  return {
      {QStringLiteral("Speed"), qualityOrDash(data.speed), white},
      {QStringLiteral("FPS"), qualityOrDash(data.fps), white},
      {QStringLiteral("Delay"), delay + QStringLiteral("ms"), QColor(Qt::green)},
      {QStringLiteral("Target Bitrate"), qualityOrDash(data.targetBitrate) + QStringLiteral("kb"), white},
      {QStringLiteral("Codec"), qualityOrDash(data.codecFormat), white},
      {QStringLiteral("Chroma"), qualityOrDash(data.chroma), white},
  };
}

QualityMonitor::QualityMonitor(std::shared_ptr<QualityMonitorModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("QualityMonitor"));
  setFixedWidth(200);
  auto* grid = new QGridLayout(this);
  // Of the 200 pixels, 16 go to the margins and 4 to the spacing, so the equal stretches leave
  // about 90 for each column.
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 8);
  grid->setColumnStretch(1, 8);
  showSub_ = model_->show.listen([this] { redraw(); });
  dataSub_ = model_->data.listen([this] { redraw(); });
  redraw();
}

void QualityMonitor::redraw() {
  auto* grid = static_cast<QGridLayout*>(layout());
  // takeAt returns null once the grid is empty. It hands over the item but leaves the label a
  // child of this widget, so both are deleted.
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  setVisible(model_->show.get());
  if (!model_->show.get()) return;
  int row = 0;
  for (const auto& r : qualityMonitorRows(model_->data.get())) {
    auto* label = new QualityFitLabel(r.label, QColor::fromRgba(0xFFD2D2D2), Qt::AlignRight, this);
    label->setObjectName(QStringLiteral("label%1").arg(row));
    auto* value = new QualityFitLabel(r.value, r.colour, Qt::AlignLeft, this);
    value->setObjectName(QStringLiteral("value%1").arg(row));
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    // Children added to a visible parent start hidden, and a layout leaves hidden widgets out, so
    // both labels are shown before the grid is activated and the panel takes its new height.
    label->show();
    value->show();
    ++row;
  }
  grid->activate();
  adjustSize();
}

void QualityMonitor::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), QColor(0x21, 0x21, 0x21, 150));
}

}  // namespace ui
