/*
 * Builds the resolution submenu of a remote display and carries out a choice made in it. The state
 * object remembers the local screen's size once loaded, the group value and the two custom fields;
 * each build compares these with the session's present rectangle to decide which entries appear. A
 * choice is first saved per peer and display, then parsed, and sent only if it differs from the
 * current size. After a successful change a background task waits, checks that the size took
 * effect and then fits the window.
 */
#include "ui/models/remote_toolbar/resolutions_menu.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/screen_adjustor.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/window_geometry.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kResLog{"ui::models::remote_toolbar"};
// Upper limit handed to the JSON reader for the main display's text.
constexpr std::size_t kMaxMainDisplayText = 64 * 1024;

QString sizeText(int w, int h) { return QString::number(w) + QLatin1Char('x') + QString::number(h); }

std::optional<int> parsedInt(const QString& text) {
  const std::string s = text.toStdString();
  auto v = parseInteger(s);
  // The range is checked on the wider value, before the cast could change it.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

// Drops the fraction toward zero, so 1279.9 gives 1279. The range check comes before the cast
// because converting a double that doesn't fit an int is undefined behaviour.
std::optional<int> truncatedSize(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double t = std::trunc(value);
  if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(t);
}

std::optional<std::pair<int, int>> parseResolutionValue(const QString& value) {
  const QStringList parts = value.split(QLatin1Char('x'));
  // Exactly one lower-case "x" is accepted: "1x2x3" splits into three parts and "1920X1080" into
  // one.
  if (parts.size() != 2) return std::nullopt;
  auto w = parsedInt(parts[0]);
  auto h = parsedInt(parts[1]);
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

// Keeps ASCII digits only and then the first four of them: "1a2b3" becomes "123" and "12345"
// becomes "1234".
QString filterResolutionDigits(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out.append(c);
  }
  return out.left(4);
}

// Has three outcomes: a resolution, an error text to be logged, or neither. Empty text and an
// object lacking "w" or "h" give neither, so they count as "no size known" and not as a failure.
MainDisplayDecode decodeMainDisplay(const QString& text) {
  MainDisplayDecode out;
  if (text.isEmpty()) return out;
  auto parsed = readJson(text.toStdString(), kMaxMainDisplayText);
  if (!parsed) {
    out.error = QString::fromStdString(parsed.error().text);
    return out;
  }
  const Json& j = parsed.value();
  if (!j.is_object()) {
    out.error = QStringLiteral("not an object");
    return out;
  }
  if (!j.contains("w") || !j.contains("h")) return out;
  auto w = jsonInteger(j, "w");
  auto h = jsonInteger(j, "h");
  if (!w || !h || *w < std::numeric_limits<int>::min() || *w > std::numeric_limits<int>::max() ||
      *h < std::numeric_limits<int>::min() || *h > std::numeric_limits<int>::max()) {
    out.error = QStringLiteral("\"w\" and \"h\" must be integers");
    return out;
  }
  out.resolution = Resolution{static_cast<int>(*w), static_cast<int>(*h)};
  return out;
}

// self_ is a shared pointer holding this object's address. Menu callbacks keep only a weak pointer
// to it, so after the object is destroyed their lock fails and they do nothing.
ResolutionsMenuState::ResolutionsMenuState(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                                           std::shared_ptr<ScreenAdjustor> adjustor)
    : ctx_(ctx),
      peerId_(std::move(peerId)),
      ffi_(std::move(ffi)),
      adjustor_(std::move(adjustor)),
      self_(std::make_shared<ResolutionsMenuState*>(this)) {}

ResolutionsMenuState::~ResolutionsMenuState() = default;

// Gives the logical size: a rectangle of 2560 x 1440 on a display of scale 2 yields 1280 x 720.
// Empty when the session or its rectangle is absent or a result doesn't fit an int.
std::optional<std::pair<int, int>> ResolutionsMenuState::currentSize() const {
  auto ffi = ffi_.lock();
  if (!ffi || !ffi->ffiModel->rect) return std::nullopt;
  const FfiModel& m = *ffi->ffiModel;
  const double scale = m.pi.scaleOfDisplay(m.pi.currentDisplay);
  auto w = truncatedSize(m.rect->width() / scale);
  auto h = truncatedSize(m.rect->height() / scale);
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

std::optional<Resolution> ResolutionsMenuState::bestFitResolution() const {
  if (!local_) return std::nullopt;
  auto ffi = ffi_.lock();
  if (!ffi) return std::nullopt;
  // A virtual display takes the local size as it is; another display can only use a size from its
  // supported list.
  if (ffi->ffiModel->isVirtualDisplayResolution()) return local_;
  for (const Resolution& r : ffi->ffiModel->pi.resolutions) {
    if (r.width == local_->width && r.height == local_->height) return r;
  }
  return std::nullopt;
}

// Also true when no local size is known or none can be matched, since the only use of the answer
// is to leave out the "fit local" entry.
bool ResolutionsMenuState::isRemoteResolutionFitLocal() const {
  if (!local_) return true;
  auto best = bestFitResolution();
  if (!best) return true;
  auto cur = currentSize();
  return cur && best->width == cur->first && best->height == cur->second;
}

std::optional<ResolutionsMenu> ResolutionsMenuState::build() {
  auto ffi = ffi_.lock();
  if (!ffi) return std::nullopt;
  const FfiModel& m = *ffi->ffiModel;
  const PeerInfo& pi = m.pi;
  const bool virtualDisplay = m.isVirtualDisplayResolution();
  // A list with fewer than two sizes offers no choice, except on a virtual display, which accepts
  // custom sizes. With all displays shown (-1) there is no single display to change.
  if (!m.keyboard() || (!virtualDisplay && pi.resolutions.size() < 2) || pi.currentDisplay == -1)
    return std::nullopt;
  const bool showOriginal = m.isOriginalResolutionSet() && !m.isOriginalResolution();
  const bool showFitLocal = !isRemoteResolutionFitLocal();
  const auto cur = currentSize();
  const auto last = stateGlobal(ctx_).getLastResolutionGroupValue(peerId_, pi.currentDisplay);
  // A saved size is ignored in favour of the size really in effect, so a refused change doesn't
  // stay marked as selected. "custom" can't be told from a size and is therefore taken from the
  // saved value.
  groupValue_ = last && *last == QStringLiteral("custom") ? *last
                                                           : (cur ? sizeText(cur->first, cur->second)
                                                                  : QStringLiteral("0x0"));
  // The custom fields are filled on the first build only; a rebuild must not overwrite what the
  // user has typed.
  if (!fieldsMade_) {
    fieldsMade_ = true;
    customWidth = cur ? QString::number(cur->first) : QString();
    customHeight = cur ? QString::number(cur->second) : QString();
  }
  std::weak_ptr<ResolutionsMenuState*> weak = self_;
  ResolutionsMenu menu;
  if (showOriginal) {
    auto d = pi.tryGetDisplayIfNotAllDisplay();
    if (d) {
      const int ow = d->originalWidth;
      const int oh = d->originalHeight;
      bool supported = false;
      for (const Resolution& r : pi.resolutions) supported = supported || (r.width == ow && r.height == oh);
      if (supported) {
        menu.original = TTextMenu{
            translate(ctx_, QStringLiteral("resolution_original_tip")) + QLatin1Char(' ') + sizeText(ow, oh),
            [weak, ow, oh] {
              if (auto s = weak.lock()) (void)(*s)->changeResolution(ow, oh);
            }};
      }
    }
  }
  if (showFitLocal) {
    // showFitLocal implies that local_ is set, because isRemoteResolutionFitLocal() returns true
    // without it.
    const Resolution shown = local_.value_or(Resolution{0, 0});
    menu.fitLocal = TTextMenu{
        translate(ctx_, QStringLiteral("resolution_fit_local_tip")) + QLatin1Char(' ') +
            sizeText(shown.width, shown.height),
        [weak] {
          auto s = weak.lock();
          if (!s) return;
          // Worked out again at the click, as the session may have changed since the menu was
          // built.
          if (auto best = (*s)->bestFitResolution()) (void)(*s)->changeResolution(best->width, best->height);
        }};
  }
  auto onChanged = [weak](std::optional<QString> v) {
    if (auto s = weak.lock()) (*s)->onChanged(std::move(v));
  };
  if (virtualDisplay) {
    menu.custom = TRadioMenu{translate(ctx_, QStringLiteral("resolution_custom_tip")), QStringLiteral("custom"),
                             groupValue_, onChanged};
  }
  // Follows the conditions, not the entries: an original size missing from the supported list
  // still brings the divider.
  menu.divider = showOriginal || showFitLocal || virtualDisplay;
  for (const Resolution& r : pi.resolutions) {
    const QString v = sizeText(r.width, r.height);
    menu.resolutions.push_back(TRadioMenu{v, v, groupValue_, onChanged});
  }
  return menu;
}

void ResolutionsMenuState::loadLocalResolution() {
  const auto wayland = ctx_.bridge().mainCurrentIsWayland();
  if (wayland && wayland.value()) {
    auto* g = ctx_.registry().tryFind<WindowGeometry>(QString());
    WindowScreenAnswer a = g != nullptr ? g->screenOf(stateGlobal(ctx_).windowId)
                                        : WindowScreenAnswer{std::nullopt, QStringLiteral("no window")};
    if (!a.screen) {
      // A failed lookup on Wayland leaves the previous local_ in place, while the path further
      // down clears it before reading.
      ZLOG_DEBUG(kResLog, "Failed to get local resolution on Wayland: {}", a.error.toStdString());
      return;
    }
    auto w = truncatedSize(a.screen->frame.width());
    auto h = truncatedSize(a.screen->frame.height());
    if (!w || !h) {
      ZLOG_DEBUG(kResLog, "Failed to get local resolution on Wayland: {}", "the screen has no valid size");
      return;
    }
    local_ = Resolution{*w, *h};
    changed.notify();
    return;
  }
  local_.reset();
  const auto text = ctx_.bridge().mainGetMainDisplay();
  if (!text) return;
  MainDisplayDecode d = decodeMainDisplay(text.value());
  if (!d.error.isEmpty()) {
    ZLOG_DEBUG(kResLog, "Failed to decode {}, {}", text.value().toStdString(), d.error.toStdString());
    return;
  }
  local_ = d.resolution;
}

void ResolutionsMenuState::onChanged(std::optional<QString> value) {
  auto ffi = ffi_.lock();
  if (!ffi) return;
  const int display = ffi->ffiModel->pi.currentDisplay;
  if (display == -1) return;
  // Saved before any parsing, so a choice is remembered even if nothing is sent. Saving "custom"
  // is what keeps that entry selected in later builds.
  stateGlobal(ctx_).setLastResolutionGroupValue(peerId_, display, value);
  if (!value) return;
  std::optional<std::pair<int, int>> size;
  if (*value == QStringLiteral("custom")) {
    auto w = parsedInt(customWidth);
    auto h = parsedInt(customHeight);
    if (w && h) size = std::pair{*w, *h};
  } else {
    size = parseResolutionValue(*value);
  }
  if (!size) return;
  // Compares optionals: with no known current size the two differ and the request goes out.
  if (size == currentSize()) return;
  (void)changeResolution(size->first, size->second);
}

namespace {

// Runs on its own copies and doesn't touch the menu state, which may be destroyed as soon as the
// menu closes.
Task<void> changeResolutionTask(WindowContext& ctx, std::weak_ptr<FFI> weak,
                                std::shared_ptr<ScreenAdjustor> adjustor, int width, int height) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const int display = ffi->ffiModel->pi.currentDisplay;
  if (display == -1) co_return;
  const bridge::SessionId sessionId = ffi->sessionId;
  // Released before the wait so that a pending call doesn't keep the session alive.
  ffi.reset();
  auto r = co_await ctx.bridge().sessionChangeResolution(sessionId, display, width, height);
  // Throwing ends the task here, so a refused change never schedules the window fit.
  if (!r) throw std::runtime_error("session_change_resolution: " + r.error().toString().toStdString());
  // The fit waits in the background: the caller goes on at once.
  spawn(ctx, "fit window to resolution",
        [](WindowContext& c, std::weak_ptr<FFI> w, std::shared_ptr<ScreenAdjustor> adj, int wantW,
           int wantH) -> Task<void> {
          // The weak pointer, the adjustor and the sizes come in as parameters because parameters
          // live in the coroutine's frame, whereas captures of this temporary lambda would be gone
          // after the first suspension.
          co_await sleepFor(c, ResolutionsMenuState::kFitDelayMs);
          auto f = w.lock();
          if (!f || !f->ffiModel->rect || !adj) co_return;
          auto rw = truncatedSize(f->ffiModel->rect->width());
          auto rh = truncatedSize(f->ffiModel->rect->height());
          f.reset();
          // The window is fitted only if the remote rectangle now has the requested size; a change
          // that is late or was replaced by another one is left alone.
          if (!rw || !rh || *rw != wantW || *rh != wantH) co_return;
          auto can = co_await adj->isWindowCanBeAdjusted();
          if (!can || !can.value()) co_return;
          if (adj->isFullscreen()) co_return;
          const auto maximized = adj->isWindowMaximized();
          // An unknown maximized state is treated like a maximized one: the window isn't touched.
          if (!maximized || *maximized) co_return;
          co_await adj->doAdjustWindow();
        }(ctx, weak, std::move(adjustor), width, height));
}

}  // namespace

bridge::Future<void> ResolutionsMenuState::changeResolution(int width, int height) {
  return toFuture(ctx_, changeResolutionTask(ctx_, ffi_, adjustor_, width, height));
}

}  // namespace ui
