#include "ui/views/theme_style.hpp"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

#include "ui/core/window_context.hpp"
#include "ui/models/palette.hpp"

namespace ui {
namespace {

QColor themeArgb(uint32_t v) { return QColor::fromRgba(v); }

// The style sheets hold only what the palette cannot say: shapes, the
// accent buttons, menus, tooltips and the thin scroll bars.
const char* const kLightThemeSheet = R"(
QPushButton { border-radius: 8px; padding: 6px 16px; background: #EFEFF2; color: rgba(0,0,0,222); border: none; }
QPushButton:hover { background: #E0E0E0; }
QPushButton[primary="true"] { background: #D71920; color: white; }
QPushButton[primary="true"]:disabled { background: rgba(215,25,32,128); }
QPushButton[textButton="true"] { border-radius: 18px; background: transparent; }
QLineEdit, QComboBox, QPlainTextEdit, QTextEdit { background: #EFEFF2; border: 1px solid #BBBBBB; border-radius: 8px; padding: 3px 6px; }
QMenu { background: white; border: 1px solid #ECECEC; border-radius: 8px; padding: 8px 0px; }
QMenu::item { padding: 2px 16px; }
QMenu::item:selected { background: #E0E0E0; }
QToolTip { background: #F5F5F5; color: black; border: 1px solid #CCCCCC; }
QScrollBar:vertical { width: 6px; margin: 4px 0px; background: transparent; }
QScrollBar:horizontal { height: 6px; margin: 0px 4px; background: transparent; }
QScrollBar::handle { background: #9E9E9E; border-radius: 3px; min-height: 20px; min-width: 20px; }
QScrollBar::handle:hover { background: #616161; }
QScrollBar::handle:pressed { background: #212121; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

const char* const kDarkThemeSheet = R"(
QPushButton { border-radius: 8px; padding: 6px 16px; background: #24252B; color: rgba(255,255,255,179); border: 0.5px solid rgba(255,255,255,31); }
QPushButton:hover { background: #2D2E35; }
QPushButton[primary="true"] { background: #D71920; color: white; border: none; }
QPushButton[primary="true"]:disabled { background: rgba(255,255,255,26); color: rgba(255,255,255,179); }
QPushButton[textButton="true"] { border-radius: 18px; background: transparent; border: none; color: rgba(255,255,255,179); }
QLineEdit, QComboBox, QPlainTextEdit, QTextEdit { background: #24252B; border: 1px solid #E5E5E5; border-radius: 8px; padding: 3px 6px; }
QMenu { background: #24252B; border: 1px solid rgba(255,255,255,61); border-radius: 8px; padding: 8px 0px; }
QMenu::item { padding: 2px 16px; }
QMenu::item:selected { background: #2D2E35; }
QToolTip { background: #2D2E35; color: white; border: 1px solid #555555; }
QScrollBar:vertical { width: 6px; margin: 4px 0px; background: transparent; }
QScrollBar:horizontal { height: 6px; margin: 0px 4px; background: transparent; }
QScrollBar::handle { background: #9E9E9E; border-radius: 3px; min-height: 20px; min-width: 20px; }
QScrollBar::handle:hover { background: #E0E0E0; }
QScrollBar::handle:pressed { background: #F5F5F5; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

const char* const kThemePaletteProperty = "themePalette";
const char* const kThemeErrorTextProperty = "themeErrorText";
constexpr QPalette::ColorGroup kThemeColourGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

QPalette withErrorText(QPalette p) {
  const QColor red = p.color(QPalette::Active, QPalette::BrightText);
  for (auto group : kThemeColourGroups) p.setColor(group, QPalette::WindowText, red);
  return p;
}

void applyErrorRed(QLabel& label) {
  const QPalette current = label.palette();
  const bool dark = current.color(QPalette::Window).lightness() < 128;
  const QColor red = themePalette(dark ? ThemeMode::dark : ThemeMode::light).color(QPalette::BrightText);
  bool same = true;
  for (auto group : kThemeColourGroups) same = same && current.color(group, QPalette::WindowText) == red;
  if (same) return;
  // A label the theme holds has the theme's whole palette (under the
  // window's style sheet nothing reaches it from its parent); any other
  // sets only its text colour and inherits the rest.
  QPalette p = label.property(kThemePaletteProperty).toBool() ? current : QPalette();
  for (auto group : kThemeColourGroups) p.setColor(group, QPalette::WindowText, red);
  label.setPalette(p);
}

// Puts the error red back whenever the label gets another palette (its
// parent's changed, or the theme handed one over).
class ThemeErrorRedKeeper final : public QObject {
 public:
  explicit ThemeErrorRedKeeper(QLabel* label) : QObject(label), label_(label) {
    setObjectName(QStringLiteral("themeErrorRedKeeper"));
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == label_ && event->type() == QEvent::PaletteChange) applyErrorRed(*label_);
    return false;
  }

 private:
  QLabel* label_;
};
const char* const kThemeProcessStyleName = "themeProcessStyle";

// Fusion, with the check boxes and radio buttons of the themes drawn from
// the palette of the view they stand on (Fusion's own take their outline
// from a darkened window colour, lost on the dark background): an idle
// outline in the text colour at 54 %, the accent when chosen, grey when
// disabled.
class ThemeProcessStyle final : public QProxyStyle {
 public:
  ThemeProcessStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QString::fromLatin1(kThemeProcessStyleName));
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorCheckBox) {
      drawCheckBox(*option, *painter);
      return;
    }
    if (element == PE_IndicatorRadioButton) {
      drawRadio(*option, *painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

 private:
  static QColor idleColour(const QStyleOption& o) {
    if (!(o.state & State_Enabled)) return o.palette.color(QPalette::Disabled, QPalette::WindowText);
    QColor c = o.palette.color(QPalette::WindowText);
    c.setAlphaF(c.alphaF() * 0.54f);
    return c;
  }
  static QColor chosenColour(const QStyleOption& o) {
    if (!(o.state & State_Enabled)) return o.palette.color(QPalette::Disabled, QPalette::WindowText);
    return o.palette.color(QPalette::Active, QPalette::Highlight);
  }
  static QRectF square(const QRect& r) {
    const qreal side = std::min(r.width(), r.height());
    return {r.x() + (r.width() - side) / 2.0, r.y() + (r.height() - side) / 2.0, side, side};
  }

  static void drawCheckBox(const QStyleOption& o, QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = square(o.rect);
    const qreal line = std::max<qreal>(1.5, box.width() * 0.12);
    const QRectF inner = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    // Corners 5 on an 18-point box, in proportion on smaller ones.
    const qreal radius = std::min<qreal>(5.0, box.width() * 5.0 / 18.0);
    const bool on = (o.state & State_On) != 0;
    const bool partial = (o.state & State_NoChange) != 0;
    if (on || partial) {
      const QColor fill = chosenColour(o);
      p.setPen(QPen(fill, line));
      p.setBrush(fill);
      p.drawRoundedRect(inner, radius, radius);
      QPen mark(o.palette.color(QPalette::Active, QPalette::HighlightedText), std::max<qreal>(1.5, box.width() * 0.14),
                Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(mark);
      p.setBrush(Qt::NoBrush);
      const auto at = [&box](qreal fx, qreal fy) { return QPointF(box.x() + box.width() * fx, box.y() + box.height() * fy); };
      if (on) {
        const QPointF tick[] = {at(0.25, 0.52), at(0.43, 0.70), at(0.76, 0.32)};
        p.drawPolyline(tick, 3);
      } else {
        p.drawLine(at(0.28, 0.5), at(0.72, 0.5));
      }
    } else {
      p.setPen(QPen(idleColour(o), line));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(inner, radius, radius);
    }
    p.restore();
  }

  static void drawRadio(const QStyleOption& o, QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = square(o.rect);
    const qreal line = std::max<qreal>(1.5, box.width() * 0.12);
    const QRectF ring = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    const bool on = (o.state & State_On) != 0;
    const QColor colour = on ? chosenColour(o) : idleColour(o);
    p.setPen(QPen(colour, line));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      const qreal r = box.width() * 0.25;
      p.drawEllipse(box.center(), r, r);
    }
    p.restore();
  }
};

}  // namespace

ThemeMode shownThemeMode(WindowContext& ctx) {
  const ThemeMode mode = themeMode(ctx).get();
  if (mode != ThemeMode::system) return mode;
  return ctx.appearance().current() == Appearance::dark ? ThemeMode::dark : ThemeMode::light;
}

bool isDarkTheme(WindowContext& ctx) { return shownThemeMode(ctx) == ThemeMode::dark; }

QPalette themePalette(ThemeMode shown) {
  const bool dark = shown == ThemeMode::dark;
  const QColor accent = themeArgb(0xFFD71920);
  const QColor background = dark ? themeArgb(0xFF18191E) : QColor(Qt::white);
  const QColor card = dark ? themeArgb(0xFF24252B) : themeArgb(0xFFEFEFF2);
  const QColor text = dark ? QColor(Qt::white) : withOpacity(QColor(Qt::black), 87);
  const QColor hover = dark ? themeArgb(0xFF2D2E35) : themeArgb(0xFFE0E0E0);
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, background);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, card);
    p.setColor(group, QPalette::AlternateBase, hover);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, card);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::BrightText, themeArgb(dark ? 0xFFCF6679 : 0xFFB00020));
    p.setColor(group, QPalette::Highlight, accent);
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::ToolTipBase, hover);
    p.setColor(group, QPalette::ToolTipText, text);
    p.setColor(group, QPalette::PlaceholderText, dark ? withOpacity(Qt::white, 50) : withOpacity(Qt::black, 45));
    p.setColor(group, QPalette::Link, accent);
    p.setColor(group, QPalette::Light, dark ? themeArgb(0xFF404040) : QColor(Qt::white));
    p.setColor(group, QPalette::Midlight, dark ? themeArgb(0xFF303030) : themeArgb(0xFFEEEEEE));
    p.setColor(group, QPalette::Mid, dark ? themeArgb(0xFF555555) : themeArgb(0xFFCCCCCC));
    p.setColor(group, QPalette::Dark, dark ? themeArgb(0xFF101010) : themeArgb(0xFF9E9E9E));
    p.setColor(group, QPalette::Shadow, Qt::black);
  }
  p.setColor(QPalette::Disabled, QPalette::Window, background);
  p.setColor(QPalette::Disabled, QPalette::Base, card);
  p.setColor(QPalette::Disabled, QPalette::Button, card);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, themeArgb(palette::grey));
  }
  return p;
}

QString themeStyleSheet(ThemeMode shown) {
  return QString::fromLatin1(shown == ThemeMode::dark ? kDarkThemeSheet : kLightThemeSheet);
}

ColorThemeExtension themeColors(WindowContext& ctx) {
  return isDarkTheme(ctx) ? ColorThemeExtension::dark() : ColorThemeExtension::light();
}

TabbarTheme tabbarTheme(WindowContext& ctx) { return isDarkTheme(ctx) ? TabbarTheme::dark() : TabbarTheme::light(); }

ThemeApplier::ThemeApplier(WindowContext& ctx, QWidget* root) : QObject(root), ctx_(ctx), root_(root) {
  setObjectName(QStringLiteral("themeApplier"));
  // One style for every window of the process; each window's look is its
  // own palette and style sheet.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
      app != nullptr && app->style()->objectName() != QLatin1String(kThemeProcessStyleName)) {
    QApplication::setStyle(new ThemeProcessStyle());
  }
  // Views that appear below the root later are seen as they are polished
  // or moved in.
  QCoreApplication::instance()->installEventFilter(this);
  subscription_ = themeMode(ctx).listen([this] { apply(); });
  apply();
}

void ThemeApplier::apply() {
  if (root_.isNull()) return;
  const ThemeMode shown = shownThemeMode(ctx_);
  palette_ = themePalette(shown);
  errorPalette_ = withErrorText(palette_);
  root_->setAutoFillBackground(true);
  // The sheet first: setting it repolishes the tree from the palette in
  // force.
  root_->setStyleSheet(themeStyleSheet(shown));
  root_->setPalette(palette_);
  root_->setProperty("themeMode", toShortString(shown));
  for (QWidget* child : root_->findChildren<QWidget*>()) handOver(child);
}

void ThemeApplier::handOver(QWidget* w) {
  // An error text's own palette is the theme's error red: it is handed over.
  if (w->palette().resolveMask() != 0 && !w->property(kThemePaletteProperty).toBool() &&
      !w->property(kThemeErrorTextProperty).toBool()) {
    // A view given its own style sheet before it came here holds the
    // sheet's palette built on the default one: take the sheet's part back,
    // hand over if the view chose none itself, and let the sheet build
    // again on the theme's.
    if (w->styleSheet().isEmpty()) return;
    QStyle* style = w->style();
    style->unpolish(w);
    if (w->palette().resolveMask() == 0) {
      w->setPalette(palette_);
      w->setProperty(kThemePaletteProperty, true);
    }
    style->polish(w);
    return;
  }
  w->setPalette(w->property(kThemeErrorTextProperty).toBool() ? errorPalette_ : palette_);
  w->setProperty(kThemePaletteProperty, true);
}

bool ThemeApplier::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::Polish && type != QEvent::ParentChange) return false;
  if (root_.isNull() || !watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  // A view's first polish comes before its style's, so the style sheet
  // builds on the theme's palette; a view moved in brings its own views.
  if (w == root_.data() || !root_->isAncestorOf(w)) return false;
  handOver(w);
  if (type == QEvent::ParentChange) {
    for (QWidget* child : w->findChildren<QWidget*>()) handOver(child);
  }
  return false;
}

void keepThemeErrorRed(QLabel* label) {
  if (label->property(kThemeErrorTextProperty).toBool()) return;
  label->setProperty(kThemeErrorTextProperty, true);
  new ThemeErrorRedKeeper(label);
  applyErrorRed(*label);
}

Subscription onThemeChanged(WindowContext& ctx, std::function<void()> fn) { return themeMode(ctx).listen(std::move(fn)); }

}  // namespace ui
