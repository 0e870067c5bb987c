/*
 * Builds shared widgets that depend on theme, translation, assets or live counts: a password
 * warning, a themed combo box, a logo, icons, avatars, unread badges and radio rows. The stateful
 * classes follow one pattern: the constructor subscribes or starts a request, and a single method
 * redraws everything from current state whenever something changes. The free functions return new
 * widgets that the caller must place under a parent. Where an image or asset cannot be resolved,
 * they mostly fall back to an empty box or a hidden widget.
 */
#include "ui/views/shared_views.hpp"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyle>
#include <QSvgRenderer>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/palette.hpp"
#include "ui/models/theme.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSharedViewsLog{"ui::views"};

bool sharedViewsDark(WindowContext& ctx) {
  const ThemeMode mode = themeMode(ctx).get();
  // The system setting names no brightness of its own, so the theme actually in effect is
  // consulted.
  if (mode == ThemeMode::system) return currentThemeMode(ctx) == ThemeMode::dark;
  return mode == ThemeMode::dark;
}

QWidget* sharedViewsEmptyBox(int w, int h) {
  auto* box = new QWidget;
  box->setFixedSize(w, h);
  return box;
}

QPixmap sharedViewsRenderSvg(const QString& path, int size) {
  QSvgRenderer renderer(path);
  // A file that is missing or not valid SVG gives a null pixmap, which a label shows as nothing.
  if (!renderer.isValid()) return {};
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  renderer.render(&p, QRectF(0, 0, size, size));
  return pm;
}

}  // namespace

QString defaultAssetRoot() { return QCoreApplication::applicationDirPath(); }

void detail::logFutureBuilderError(const bridge::BridgeError& error) {
  ZLOG_DEBUG(kSharedViewsLog, "futureBuilder: {}", error.toString().toStdString());
}

// Starts in the waiting state and moves to error, shown or hidden when the check finishes. Passing
// this as the context ties the continuation to the widget, whose show() it calls.
PresetPasswordWarning::PresetPasswordWarning(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("PresetPasswordWarning"));
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  show(State::waiting);
  checkPresetPasswordWarning(ctx).then(this, [this](bridge::Outcome<bool> r) {
    if (!r) {
      show(State::error, r.error().toString());
    } else {
      show(r.value() ? State::shown : State::hidden);
    }
  });
}

// Rebuilds the content from scratch for each state, so no state has to undo what another built.
// This overload hides QWidget::show() within the class, and visibility is therefore set through
// setVisible() at the end.
void PresetPasswordWarning::show(State state, const QString& error) {
  state_ = state;
  // takeAt() hands over the layout item but not its widget, so both need deleting. Index 0 is
  // taken each time because the remaining items move down.
  while (QLayoutItem* item = layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  setStyleSheet(QString());
  switch (state) {
    case State::waiting: {
      auto* spinner = new QProgressBar(this);
      spinner->setObjectName(QStringLiteral("progress"));
      // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
      spinner->setRange(0, 0);
      spinner->setTextVisible(false);
      spinner->setFixedSize(40, 6);
      layout()->addWidget(spinner);
      break;
    }
    case State::error: {
      auto* label = new QLabel(QStringLiteral("Error: ") + error, this);
      label->setObjectName(QStringLiteral("error"));
      // The error text comes from outside this class and is shown literally, without being read as
      // rich text.
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      layout()->addWidget(label);
      break;
    }
    case State::shown: {
      auto* box = new QWidget(this);
      box->setObjectName(QStringLiteral("presetPasswordBox"));
      box->setAttribute(Qt::WA_StyledBackground);
      // The object name in the selector keeps the yellow fill on the box itself;
      // WA_StyledBackground is what makes a plain QWidget paint it.
      box->setStyleSheet(QStringLiteral("#presetPasswordBox{background:#ffeb3b;}"));
      auto* column = new QVBoxLayout(box);
      column->setContentsMargins(8, 8, 8, 8);
      column->setSpacing(8);
      auto* title = new QLabel(translate(ctx_, QStringLiteral("Security Alert")), box);
      title->setObjectName(QStringLiteral("title"));
      title->setTextFormat(Qt::PlainText);
      title->setAlignment(Qt::AlignCenter);
      QFont f = title->font();
      f.setPointSize(18);
      f.setBold(true);
      title->setFont(f);
      title->setStyleSheet(QStringLiteral("color:red;"));
      auto* body = new QLabel(translate(ctx_, QStringLiteral("preset_password_warning")), box);
      body->setObjectName(QStringLiteral("body"));
      body->setTextFormat(Qt::PlainText);
      body->setWordWrap(true);
      body->setStyleSheet(QStringLiteral("color:red;"));
      column->addWidget(title);
      column->addWidget(body);
      layout()->addWidget(box);
      break;
    }
    case State::hidden:
      break;
  }
  // Hidden has no content either, so the widget gives its space back to the surrounding layout.
  setVisible(state != State::hidden);
}

QWidget* buildPresetPasswordWarning(WindowContext& ctx) { return new PresetPasswordWarning(ctx); }

// The model holds the keys, the values and the choice, while combo_ just displays it. Both are
// children of this widget and are deleted with it.
ComboBox::ComboBox(WindowContext& ctx, QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      model_(new ComboBoxModel(std::move(keys), std::move(values), initialKey, std::move(onChanged), enabled, this)),
      combo_(new QComboBox(this)) {
  setObjectName(QStringLiteral("ComboBox"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 5);
  combo_->setObjectName(QStringLiteral("comboBox"));
  combo_->setModel(model_);
  combo_->setFixedHeight(42);
  column->addWidget(combo_);
  QFont f = combo_->font();
  f.setPointSize(15);
  combo_->setFont(f);
  combo_->view()->setTextElideMode(Qt::ElideRight);
  // activated fires for a user's pick, not for setCurrentIndex(), so setting the index in the
  // handler cannot call it again. The index is then taken from the model, which makes the model's
  // row the one displayed whatever choose() did with the pick.
  connect(combo_, &QComboBox::activated, this, [this](int row) {
    model_->choose(row);
    combo_->setCurrentIndex(model_->shownRow());
  });
  themeSub_ = themeMode(ctx_).listen([this] { restyle(); });
  rebuild(initialKey, enabled);
}

// Also the last step of construction, so first setup and later resets take the same path. The
// model is reset first because the shown row and the colours are read from it.
void ComboBox::rebuild(const QString& initialKey, bool enabled) {
  model_->reset(initialKey, enabled);
  combo_->setEnabled(enabled);
  combo_->setCurrentIndex(model_->shownRow());
  restyle();
}

void ComboBox::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The text colour is written into the style sheet as a fixed value, so a palette change has no
  // effect until the sheet is built again.
  if (event->type() == QEvent::PaletteChange) restyle();
}

void ComboBox::restyle() {
  const bool dark = sharedViewsDark(ctx_);
  const QColor border = model_->enabled()
                            ? (dark ? ColorThemeExtension::dark() : ColorThemeExtension::light()).fieldBorder
                            : QColor::fromRgba(0xFFCCCCCC);
  const QColor text = model_->enabled() ? palette().color(QPalette::WindowText) : palette().color(QPalette::Disabled, QPalette::Text);
  // HexArgb writes #AARRGGBB, which keeps the alpha of a translucent border or text colour in the
  // sheet.
  combo_->setStyleSheet(QStringLiteral("QComboBox{border:1px solid %1;border-radius:8px;padding-left:15px;color:%2;}"
                                       "QComboBox::drop-down{border:none;width:35px;}")
                            .arg(border.name(QColor::HexArgb), text.name(QColor::HexArgb)));
}

LogoView::LogoView(WindowContext& ctx, QString assetRoot, QWidget* parent)
    : QLabel(parent), ctx_(ctx), assetRoot_(std::move(assetRoot)) {
  setObjectName(QStringLiteral("Logo"));
  setAlignment(Qt::AlignCenter);
  setContentsMargins(12, 12, 12, 0);
  themeSub_ = themeMode(ctx_).listen([this] { choose(); });
  choose();
}

// Keeps one image per brightness in chosen_, so switching themes back and forth loads each variant
// once. A failed load is stored as a null image and is not tried again by this widget.
void LogoView::choose() {
  const bool dark = sharedViewsDark(ctx_);
  auto it = chosen_.find(dark);
  if (it == chosen_.end()) {
    auto loaded = loadLogo(assetRoot_, dark);
    if (!loaded) ZLOG_DEBUG(kSharedViewsLog, "logo: {}", loaded.error().text);
    it = chosen_.emplace(dark, loaded ? loaded.value() : QImage()).first;
  }
  // Hides the label when this brightness has no logo; a later theme change can bring it back
  // through show() below.
  if (it->second.isNull()) {
    clear();
    hide();
    return;
  }
  // Fits the logo inside 300 × 60 without distortion: a 600 × 200 image is limited by its height
  // and becomes 180 × 60.
  setPixmap(QPixmap::fromImage(it->second.scaled(300, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  show();
}

// Prefers the PNG and falls back to the SVG when it cannot be loaded. If neither loads, the result
// is a null pixmap.
QPixmap loadIcon(const QString& assetRoot, int size) {
  QPixmap png(QDir(assetRoot).filePath(QStringLiteral("assets/icon.png")));
  if (!png.isNull()) return png.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return sharedViewsRenderSvg(QDir(assetRoot).filePath(QStringLiteral("assets/icon.svg")), size);
}

// 200 × 200, 8-bit palette with transparency: a black drive outline.
constexpr const char* kHardDrivePngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAMgAAADICAMAAACahl6sAAAABlBMVEUAAAAAAAClZ7nPAAAAAnRSTlMA/1uRIrUAAAEHSURBVHja"
    "7dlRqoNAFERBe/+bft8h4YE6wduTqg14Dw0ieBwAAAAAAAAAAAAAAAAA/C/PEjKsY13JLiHJJiW7hHzh5fHMsx/sWPrwjAhJ+SAL"
    "H58hISkfZNkBGROS8kEWnZBBISkfZMkRGRWS8kEWnJFhISkf5PYhGReS8kFunpKBISkf5NYxGRmS8kFunJOhISkf5PJBGRuS8kEu"
    "npTBISkf5NJRGR2S8kEunJXhISkf5PRhGR+S8kFOnpaCkJQPcu64VBAiRIiQ15BjLCFChAgRIkSIECFC+kPeP9M/f7gLESJEiNev"
    "ECFChAgRIkSIkN8O8Q9RiBAhLSEAAAAAAAAAAMAW/gCUAg9Rx+oLzgAAAABJRU5ErkJggg==";

const QImage& iconHardDrive() {
  // Decoded on first use and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const QImage image =
      QImage::fromData(QByteArray::fromBase64(QByteArray(kHardDrivePngBase64)), "PNG");
  return image;
}

QWidget* getPlatformImage(const QString& assetRoot, const QString& platform, int size) {
  const auto name = platformImageName(platform);
  // An unknown platform still takes up size × size, which keeps rows aligned. A known name whose
  // file fails to render gives a label of the same size with no picture.
  if (!name) return sharedViewsEmptyBox(size, size);
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("platformImage"));
  label->setProperty("asset", *name);
  label->setFixedSize(size, size);
  label->setPixmap(sharedViewsRenderSvg(QDir(assetRoot).filePath(*name), size));
  return label;
}

// Takes ownership of fallback in both outcomes: it is returned when the avatar cannot be decoded
// and deleted otherwise. The caller must use only the returned widget afterwards.
QWidget* buildAvatarWidget(const QString& avatar, int size, std::optional<double> borderRadius, QWidget* fallback) {
  const QImage image = decodeAvatar(avatar);
  if (image.isNull()) return fallback != nullptr ? fallback : sharedViewsEmptyBox(0, 0);
  delete fallback;
  // Half the size gives a full circle by default; for size 40 the radius is 20.
  const double radius = borderRadius.value_or(size / 2.0);
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  {
    // The enclosing block ends the painter before pm is handed to the label.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    p.setClipPath(clip);
    // Scales to cover the square and centres the overflow. A 100 × 50 image at size 40 becomes 80
    // × 40 and is drawn at x = -20, so 20 pixels are lost on each side.
    const QImage cover = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawImage(QPointF((size - cover.width()) / 2.0, (size - cover.height()) / 2.0), cover);
  }
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("avatar"));
  label->setFixedSize(size, size);
  label->setPixmap(pm);
  return label;
}

QWidget* loadPowered(WindowContext& ctx) {
  // The click handler keeps this pointer, so the window context must outlive the returned label.
  WindowContext* window = &ctx;
  std::function<void()> openHomePage = [window] {
    openWebLink(urlLauncher(*window), QString::fromLatin1(kProductHomePage));
  };
  if (poweredByHidden(ctx)) return sharedViewsEmptyBox(0, 0);
  auto* link = new QLabel(translate(ctx, QStringLiteral("powered_by_me")));
  link->setObjectName(QStringLiteral("poweredBy"));
  link->setTextFormat(Qt::PlainText);
  link->setCursor(Qt::PointingHandCursor);
  link->setContentsMargins(0, 6, 0, 0);
  QFont f = link->font();
  f.setPointSize(9);
  f.setUnderline(true);
  link->setFont(f);
  QPalette pal = link->palette();
  QColor c = pal.color(QPalette::WindowText);
  c.setAlphaF(0.5);
  pal.setColor(QPalette::WindowText, c);
  link->setPalette(pal);

  // QLabel has no clicked signal, so an event filter turns a mouse release into the action. It
  // returns false to let the label process the event too, and being a child of the label it is
  // deleted with it.
  struct PoweredByClick final : QObject {
    std::function<void()> open;
    explicit PoweredByClick(QObject* parent, std::function<void()> o) : QObject(parent), open(std::move(o)) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonRelease && open) open();
      return false;
    }
  };
  link->installEventFilter(new PoweredByClick(link, std::move(openHomePage)));
  return link;
}

// Keeps a bare pointer to the count, which must stay valid while the badge may redraw. A null
// pointer is allowed and acts as a count of zero.
UnreadBadge::UnreadBadge(const Observable<int>* count, int fontSize, int size, QWidget* parent)
    : QLabel(parent), count_(count) {
  setObjectName(QStringLiteral("unreadBadge"));
  setAlignment(Qt::AlignCenter);
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setFixedSize(size, size);
  QFont f = font();
  f.setPointSize(fontSize);
  setFont(f);
  // Half the side as corner radius makes the square a disc: size 12 gives a radius of 6.
  setStyleSheet(QStringLiteral("QLabel{background:red;color:white;border-radius:%1px;}").arg(size / 2));
  if (count_ != nullptr) sub_ = count_->listen([this] { redraw(); });
  redraw();
}

void UnreadBadge::redraw() {
  const int n = count_ != nullptr ? count_->get() : 0;
  setText(QString::number(n));
  // Zero or a negative count hides the badge rather than showing the number.
  setVisible(n >= 1);
}

QWidget* unreadMessageCountBuilder(const Observable<int>* count, int fontSize, int size) {
  return new UnreadBadge(count, fontSize, size);
}

QWidget* unreadTopRightBuilder(const Observable<int>* count, QWidget* icon) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("unreadTopRight"));
  if (icon == nullptr) {
    auto* chat = new QLabel(QString(QChar(0x2709)));
    chat->setTextFormat(Qt::PlainText);
    icon = chat;
  }
  // The box takes ownership of the icon here. This comes before the badge is created so that the
  // badge is the later sibling and is stacked on top.
  icon->setParent(box);
  const QSize s = icon->sizeHint().expandedTo(QSize(16, 16));
  // The six extra pixels let the badge stick out at the top right. A 24 × 24 icon gives a 30 × 30
  // box, with the badge at x = 18 overlapping the icon by 6 pixels each way.
  box->setFixedSize(s.width() + 6, s.height() + 6);
  icon->setGeometry(0, 6, s.width(), s.height());
  auto* badge = new UnreadBadge(count, 8, 12, box);
  badge->move(box->width() - 12, 0);
  return box;
}

QWidget* getRadio(QWidget* title, const QString& value, const QString& groupValue,
                  std::function<void(const QString&)> onChanged, bool dense) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("radioRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(dense ? 8 : 16, dense ? 0 : 4, dense ? 8 : 16, dense ? 0 : 4);
  layout->addWidget(title, 1);
  auto* radio = new QRadioButton(row);
  radio->setObjectName(QStringLiteral("radio"));
  // Each radio sits in its own row, so Qt's sibling-based exclusivity would not link them. The
  // group is expressed by groupValue instead, and other rows are not unchecked from here.
  radio->setAutoExclusive(false);
  radio->setChecked(value == groupValue);
  layout->addWidget(radio);
  QObject::connect(radio, &QRadioButton::clicked, row, [radio, value, onChanged = std::move(onChanged)] {
    // Without auto-exclusivity a click on a checked radio would clear it, so it is set again.
    // setChecked() does not emit clicked, and onChanged also runs when the value was already
    // selected.
    radio->setChecked(true);
    if (onChanged) onChanged(value);
  });
  return row;
}

}  // namespace ui
