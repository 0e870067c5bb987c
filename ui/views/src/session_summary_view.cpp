/*
 * Builds the dialog a user sees when a remote session has ended: a notice, the technician's name,
 * five stars and the two buttons that send or close. The widgets keep no rating themselves. A
 * click goes to the callbacks of the shared SessionSummary, and the stars are redrawn when its
 * observable rating changes. The host shows the dialog through the session's dialog manager, gives
 * the summary a way to close it, and returns a future that settles once it has closed.
 */
#include "ui/views/session_summary_view.hpp"

#include <QAbstractButton>
#include <QByteArray>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <array>
#include <vector>
#include <utility>

#include "ui/core/observable.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

constexpr QRgb kSummaryRed = 0xFFE53935;
constexpr QRgb kSummaryStarColour = 0xFFFFB300;
constexpr int kSummaryStars = 5;
constexpr int kSummaryStarSide = 40;
constexpr int kSummaryMaxWidth = 500;

// An open eye in `colour`, cut through by a slash.
class SummaryEyeOffIcon final : public QWidget {
 public:
  explicit SummaryEyeOffIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summaryIcon"));
    setFixedSize(28, 28);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    static const QByteArray kEye(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#E53935\" "
        "fill-rule=\"evenodd\" d=\"M12 5c4.6 0 8.4 2.9 10 7-1.6 4.1-5.4 7-10 7S3.6 16.1 2 12c1.6-4.1 5.4-7 "
        "10-7zm0 2.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9zm0 2a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5z\"/></svg>");
    // The buffer is sized in device pixels, 56 × 56 for the 28 pixel icon at a ratio of 2, so the
    // icon stays sharp on dense screens while drawing still uses widget coordinates.
    const qreal dpr = devicePixelRatioF();
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
      // Drawn into a separate image because the Clear mode below wipes pixels to transparent; on
      // the widget itself it would wipe the dialog's background too. The inner scope ends this
      // painter before the image is used.
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing);
      QSvgRenderer eye(kEye);
      eye.render(&ip, QRectF(rect()));
      // The slash, with a clear gap on each side of it.
      const qreal unit = width() / 24.0;
      const QLineF slash(QPointF(3.5, 2.5) * unit, QPointF(21.5, 20.5) * unit);
      ip.setCompositionMode(QPainter::CompositionMode_Clear);
      // The cleared line is 5 units wide and the red one 2, which leaves 1.5 units free on each
      // side. At 28 / 24 pixels a unit that is a gap of 1.75 pixels.
      ip.setPen(QPen(Qt::black, 5 * unit, Qt::SolidLine, Qt::RoundCap));
      ip.drawLine(slash);
      ip.setCompositionMode(QPainter::CompositionMode_SourceOver);
      ip.setPen(QPen(QColor::fromRgba(kSummaryRed), 2 * unit, Qt::SolidLine, Qt::RoundCap));
      ip.drawLine(slash);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), image);
  }
};

// One of the five stars: filled up to the chosen one, an outline beyond.
class SummaryStarButton final : public QAbstractButton {
 public:
  SummaryStarButton(int number, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("summaryStar%1").arg(number));
    setFixedSize(kSummaryStarSide, kSummaryStarSide);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click, so the dotted frame in paintEvent marks keyboard use.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("%1").arg(number));
  }
  bool filled() const { return filled_; }
  // Does nothing when the state is unchanged, which saves a repaint. The state is mirrored in a
  // dynamic property so that code without access to this class can read it by name.
  void setFilled(bool filled) {
    if (filled_ == filled) return;
    filled_ = filled;
    setProperty("filled", filled);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A five-pointed star in a 24 × 24 box, scaled into the button.
    static const std::array<QPointF, 10> kPoints = {
        QPointF(12, 2.5),  QPointF(14.9, 8.6), QPointF(21.5, 9.4), QPointF(16.6, 14),   QPointF(17.9, 20.6),
        QPointF(12, 17.3), QPointF(6.1, 20.6), QPointF(7.4, 14),   QPointF(2.5, 9.4),   QPointF(9.1, 8.6)};
    QPainterPath path;
    path.moveTo(kPoints[0]);
    for (std::size_t i = 1; i < kPoints.size(); ++i) path.lineTo(kPoints[i]);
    path.closeSubpath();
    // Leaves 2 pixels free on each side: (40 - 4) / 24 = 1.5 pixels per unit. The pen is divided
    // by the same factor, 2 / 1.5, and so comes out 2 pixels wide after scaling.
    const qreal scale = (kSummaryStarSide - 4) / 24.0;
    p.translate(2, 2);
    p.scale(scale, scale);
    const QColor colour = QColor::fromRgba(kSummaryStarColour);
    QPen pen(colour, 2.0 / scale);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(filled_ ? QBrush(colour) : QBrush(Qt::NoBrush));
    p.drawPath(path);
    if (hasFocus()) {
      // Back to widget coordinates, as the frame follows the button's edge and not the star's box.
      // The rectangle is one pixel smaller because drawRect puts its right and bottom lines just
      // past the given size.
      p.resetTransform();
      p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
  }

 private:
  bool filled_ = false;
};

QLabel* summaryText(const QString& text, const char* name, qreal points, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  // Names come from the peer: never rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPointSizeF(points);
  label->setFont(f);
  return label;
}

class ViewSessionSummaryHost final : public SessionSummaryHost {
 public:
  // Shows the summary so that neither a click on the mask nor a back action closes it; closing
  // goes through closeDialog. The dialog's optional bool carries no meaning here, so the returned
  // future reports just that it closed, or the error.
  bridge::Future<void> show(FFI& ffi, std::shared_ptr<SessionSummary> summary, bool forceGlobal) override {
    OverlayDialogManager& manager = ffi.dialogManager();
    WindowContext* ctx = &manager.windowContext();
    auto shown = manager.show<bool>(
        [ctx, summary](const DialogControl<bool>& d) -> QObject* {
          auto close = d.close;
          // Set while the manager builds the dialog, as the close function does not exist earlier.
          // It closes with no value, which still counts as a successful end below.
          summary->closeDialog = [close] { close(std::nullopt); };
          return sessionSummaryDialog(*ctx, summary, qobject_cast<QWidget*>(d.parent));
        },
        {.clickMaskDismiss = false, .backDismiss = false, .forceGlobal = forceGlobal});
    bridge::Promise<void> closed;
    auto future = closed.future();
    shown.then([closed](bridge::Outcome<std::optional<bool>> r) {
      if (r.ok()) {
        closed.settle({});
      } else {
        closed.settle(r.error());
      }
    });
    return future;
  }
};

}  // namespace

// Creates the frame first so that title, content and buttons can have it as their parent, and
// fills it with build once they are ready. The summary is used directly during construction, but
// the callbacks left behind hold it weakly.
QWidget* sessionSummaryDialog(WindowContext& ctx, std::shared_ptr<SessionSummary> summary, QWidget* parent) {
  auto* frame = new CustomAlertDialog(parent);

  auto* title = new QWidget(frame);
  title->setObjectName(QStringLiteral("summaryTitle"));
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(10);
  titleRow->addWidget(new SummaryEyeOffIcon(title), 0, Qt::AlignVCenter);
  titleRow->addWidget(summaryText(QStringLiteral("Bağlantı sona erdi"), "summaryTitleText", 21, title), 1);

  auto* content = new QWidget(frame);
  content->setObjectName(QStringLiteral("summaryContent"));
  content->setMaximumWidth(kSummaryMaxWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(summaryText(
      QStringLiteral("Uzaktan bağlantı sonlandırıldı. Ekranınız artık izlenmiyor ve kaydedilmiyor."),
      "summaryNotice", 15, content));
  const Client* client = summary->client.get();
  // Falls back from name to peer id: an empty name with the id 987654321 shows that id. Without a
  // client the label ends after its prefix.
  const QString who = client == nullptr ? QString() : client->name.isEmpty() ? client->peerId : client->name;
  column->addWidget(summaryText(QStringLiteral("Teknisyen: ") + who, "summaryTechnician", 15, content));
  column->addWidget(
      summaryText(QStringLiteral("Hizmetimizden memnun kaldınız mı? Puan verin:"), "summaryQuestion", 15, content));

  auto* starsRow = new QHBoxLayout();
  starsRow->setSpacing(6);
  starsRow->addStretch(1);
  // QPointer turns null when a star is deleted, so a late rating change skips it and does not
  // touch freed memory.
  std::vector<QPointer<SummaryStarButton>> stars;
  // The widgets' callbacks must not keep the summary alive; once it is gone, a click does nothing.
  std::weak_ptr<SessionSummary> weak = summary;
  for (int n = 1; n <= kSummaryStars; ++n) {
    auto* star = new SummaryStarButton(n, content);
    // A click passes on the star's number and leaves the fill alone; that changes when the rating
    // does. The locked pointer holds the summary for the length of the call, even if the call
    // drops other references to it.
    QObject::connect(star, &QAbstractButton::clicked, star, [weak, n] {
      if (auto s = weak.lock(); s && s->rate) s->rate(n);
    });
    starsRow->addWidget(star);
    stars.push_back(star);
  }
  starsRow->addStretch(1);
  column->addLayout(starsRow);

  QPushButton* send = dialogButton(
      ctx, QStringLiteral("Gönder"),
      [weak] {
        if (auto s = weak.lock(); s && s->submit) s->submit();
      },
      {}, frame);
  send->setObjectName(QStringLiteral("summarySend"));
  QPushButton* dismiss = dialogButton(
      ctx, QStringLiteral("Kapat"),
      [weak] {
        if (auto s = weak.lock(); s && s->dismiss) s->dismiss();
      },
      {.isOutline = true}, frame);
  dismiss->setObjectName(QStringLiteral("summaryClose"));

  CustomAlertDialog::Options o;
  o.title = title;
  o.content = content;
  o.actions = {send, dismiss};
  o.maxContentWidth = kSummaryMaxWidth;
  frame->build(std::move(o));

  // The stars follow the summary's rating for as long as the frame lives.
  auto follow = [weak, stars] {
    auto s = weak.lock();
    const int rating = s ? s->rating.get() : 0;
    for (std::size_t i = 0; i < stars.size(); ++i) {
      // Star i is filled when i < rating: a rating of 3 fills indexes 0, 1 and 2, and 0 leaves all
      // five as outlines.
      if (stars[i]) stars[i]->setFilled(static_cast<int>(i) < rating);
    }
  };
  auto subscription = std::make_shared<Subscription>(summary->rating.listen(follow));
  // Ends the listening together with the frame. The shared pointer lets the handler reset the
  // subscription, since a lambda's captured copies are const.
  QObject::connect(frame, &QObject::destroyed, [subscription] { subscription->reset(); });
  // Applies the rating the summary already has, without waiting for its first change.
  follow();
  return frame;
}

std::shared_ptr<SessionSummaryHost> makeSessionSummaryHost() { return std::make_shared<ViewSessionSummaryHost>(); }

}  // namespace ui
