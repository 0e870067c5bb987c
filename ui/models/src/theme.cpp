/*
 * Keeps a window's theme mode, reads and stores the user's preference, and supplies the light and
 * dark colour sets with blending between them. The mode lives in the window's registry, while the
 * preference is the local option "theme". A change sets the mode first; in the main window it then
 * goes on to store the option, tell the core and recolour the system window frame. That order
 * matters, because the frame step reads the preference back from the stored option.
 */
#include "ui/models/theme.hpp"

#include <zyk_common/log.hpp>

#include <cmath>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/palette.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kThemeLog{"ui::models"};

// fromRgba keeps the alpha byte, which QColor's constructor from a QRgb would ignore.
QColor argb(uint32_t v) { return QColor::fromRgba(v); }

// Mixes each channel on its own, alpha included, and rounds to the nearest integer. From 0xCC
// (204) to 0x55 (85) at t = 0.5 gives 144.5, which rounds to 145 (0x91). A t between 0 and 1 keeps
// the channels in range.
QColor blend(const QColor& a, const QColor& b, double t) {
  const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                mix(a.alpha(), b.alpha()));
}

struct ThemeState {
  Observable<ThemeMode> mode{ThemeMode::system};
};

}  // namespace

// The second text is empty where no region is given. The array size must match the list: too few
// entries would leave null pointers at the end.
const std::array<std::pair<const char*, const char*>, 43> kSupportedLocales{{
    {"en", "US"}, {"zh", "CN"}, {"zh", "TW"}, {"zh", "SG"}, {"fr", ""}, {"de", ""}, {"it", ""}, {"ja", ""},
    {"cs", ""},   {"pl", ""},   {"ko", ""},   {"hu", ""},   {"pt", ""}, {"ru", ""}, {"sk", ""}, {"id", ""},
    {"da", ""},   {"eo", ""},   {"tr", ""},   {"kz", ""},   {"es", ""}, {"nl", ""}, {"nb", ""}, {"et", ""},
    {"eu", ""},   {"bg", ""},   {"be", ""},   {"vn", ""},   {"uk", ""}, {"fa", ""}, {"ca", ""}, {"el", ""},
    {"sv", ""},   {"sq", ""},   {"sr", ""},   {"th", ""},   {"sl", ""}, {"ro", ""}, {"lt", ""}, {"lv", ""},
    {"ar", ""},   {"he", ""},   {"hr", ""},
}};

QString toShortString(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    case ThemeMode::system:
      return QStringLiteral("system");
  }
  // Reached only for a value outside the enumerators.
  return QString();
}

// Takes a percentage, not a fraction: 60 gives 255 * 60 / 100 = 153. It replaces the colour's
// alpha rather than scaling it.
QColor withOpacity(QColor colour, double percent) {
  colour.setAlpha(static_cast<int>(std::lround(255 * percent / 100)));
  return colour;
}

// The values are matched to the fields by position, in the order that lerp lists them. A new field
// has to be added at the same place in light, dark and lerp.
ColorThemeExtension ColorThemeExtension::light() {
  const QColor black(0, 0, 0);
  const QColor white(255, 255, 255);
  return {argb(0xFFCCCCCC),       argb(0xFFBBBBBB),
          withOpacity(black, 26), argb(0xFFE5E5E5),
          argb(palette::grey800), black,
          argb(0xFFFDEEEB),       argb(palette::green),
          withOpacity(black, 60), white,
          withOpacity(black, 38)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  const QColor black(0, 0, 0);
  const QColor white(255, 255, 255);
  return {argb(0xFF555555),       argb(0xFFE5E5E5),
          withOpacity(white, 24), argb(0xFF3F3F3F),
          argb(palette::grey),    argb(palette::grey),
          argb(0xFF470F2D),       argb(palette::greenAccent),
          withOpacity(white, 60), black,
          withOpacity(white, 38)};
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension& o, double t) const {
  return {blend(windowOutline, o.windowOutline, t),
          blend(fieldBorder, o.fieldBorder, t),
          blend(toolbarBorder, o.toolbarBorder, t),
          blend(selectedBackground, o.selectedBackground, t),
          blend(dragGrip, o.dragGrip, t),
          blend(toolbarShadow, o.toolbarShadow, t),
          blend(errorBannerBackground, o.errorBannerBackground, t),
          blend(ownUserHighlight, o.ownUserHighlight, t),
          blend(toastBackground, o.toastBackground, t),
          blend(toastForeground, o.toastForeground, t),
          blend(toolbarDivider, o.toolbarDivider, t)};
}

Observable<ThemeMode>& themeMode(WindowContext& ctx) {
  const QString tag = QStringLiteral("theme");
  // The state is created on first use and shared from then on, so callers in one window observe
  // the same value.
  if (auto* s = ctx.registry().tryFind<ThemeState>(tag)) return s->mode;
  return ctx.registry().putPermanent(tag, std::make_shared<ThemeState>()).mode;
}

ThemeMode themeModeFromStored(const QString& stored) {
  if (stored == QStringLiteral("light")) return ThemeMode::light;
  if (stored == QStringLiteral("dark")) return ThemeMode::dark;
  // An empty or unknown text falls back to the system mode. getThemeModePreference relies on this
  // when the option cannot be read.
  return ThemeMode::system;
}

ThemeMode getThemeModePreference(WindowContext& ctx) {
  auto r = ctx.bridge().mainGetLocalOption(QStringLiteral("theme"));
  return themeModeFromStored(r ? r.value() : QString());
}

ThemeMode currentThemeMode(WindowContext& ctx) {
  const ThemeMode preference = getThemeModePreference(ctx);
  if (preference != ThemeMode::system) return preference;
  // Any appearance other than light counts as dark, so this never returns the system mode.
  return ctx.appearance().current() == Appearance::light ? ThemeMode::light : ThemeMode::dark;
}

namespace {

Task<void> updateFrame(WindowContext& ctx) {
  const ThemeMode preference = getThemeModePreference(ctx);
  // For the system mode the frame is not told anything.
  if (preference == ThemeMode::system) co_return;
  bridge::PaPlatformChannel* channel = ctx.paPlatformChannel();
  if (channel == nullptr) co_return;
  auto r = co_await channel->changeSystemWindowTheme(
      preference == ThemeMode::dark ? bridge::SystemWindowTheme::dark : bridge::SystemWindowTheme::light);
  if (!r) ZLOG_DEBUG(kThemeLog, "setWindowTheme: {}", r.error().toString().toStdString());
}

Task<void> change(WindowContext& ctx, ThemeMode mode) {
  themeMode(ctx).set(mode);
  // Session windows stop here: they change their own mode but neither store it nor notify the
  // core.
  if (ctx.desktopType() != bridge::DesktopType::main) co_return;
  // The system mode is stored as the build's default, which may be an empty text, while
  // mainChangeTheme below is still given "system". A failed store or notification is logged and
  // does not stop the later steps.
  const QString stored = mode == ThemeMode::system ? defaultOptionTheme(ctx) : toShortString(mode);
  auto set = co_await ctx.bridge().mainSetLocalOption(QStringLiteral("theme"), stored);
  if (!set) ZLOG_DEBUG(kThemeLog, "main_set_local_option theme: {}", set.error().toString().toStdString());
  auto changed = co_await ctx.bridge().mainChangeTheme(toShortString(mode));
  if (!changed) ZLOG_DEBUG(kThemeLog, "main_change_theme: {}", changed.error().toString().toStdString());
  co_await updateFrame(ctx);
}

}  // namespace

bridge::Future<void> changeDarkMode(WindowContext& ctx, ThemeMode mode) {
  return toFuture(ctx, change(ctx, mode));
}

bridge::Future<void> updateSystemWindowTheme(WindowContext& ctx) { return toFuture(ctx, updateFrame(ctx)); }

}  // namespace ui
