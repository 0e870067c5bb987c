/*
 * Assembles the rows of a display menu in a coroutine that works section by section, in a fixed
 * order, asking the bridge and the toolbar list helpers for each answer. A section whose answer
 * fails is logged and skipped, while losing the FFI or the menu state midway returns the rows
 * gathered so far. Strong references to either are dropped before each co_await and locked again
 * afterwards. Two change handlers write scroll settings to the session first, then update the
 * canvas model, and then call the caller's rebuild so the menu can be assembled anew.
 */
#include "ui/models/remote_toolbar/display_menu.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/resolutions_menu.hpp"
#include "ui/models/remote_toolbar/screen_adjustor.hpp"
#include "ui/models/remote_toolbar/toggle_lists.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDisplayLog{"ui::models::remote_toolbar"};

QString dmTr(WindowContext& ctx, const char* key) { return translate(ctx, QString::fromUtf8(key)); }

// A section's answer, or nothing after a debug line.
template <class T>
std::optional<T> sectionValue(bridge::Outcome<T> r, const char* section) {
  if (!r) {
    ZLOG_DEBUG(kDisplayLog, "{}: {}", section, r.error().toString().toStdString());
    return std::nullopt;
  }
  return std::move(r).value();
}

// The key joins prefix and value, so "view " with "original" gives "view original". Without
// onChanged the action stays empty, which leaves a row that shows its state but does nothing.
MenuRow radioRow(const QString& prefix, const TRadioMenu& e, bool closes) {
  MenuRow r;
  r.kind = MenuRow::Kind::radio;
  r.key = prefix + e.value;
  r.label = e.label;
  r.checked = e.selected();
  r.closesMenu = closes;
  if (e.onChanged) r.action = [changed = e.onChanged, v = e.value] { changed(v); };
  return r;
}

// The action sends the opposite of the value seen when the row was built. The row leaves the menu
// open, so a second press sends the same value again unless the menu has been rebuilt in between.
MenuRow checkRow(const QString& prefix, const TToggleMenu& e) {
  MenuRow r;
  r.kind = MenuRow::Kind::check;
  r.key = prefix + e.label;
  r.label = e.label;
  r.checked = e.value;
  r.closesMenu = false;
  if (e.onChanged) r.action = [changed = e.onChanged, v = e.value] { changed(!v); };
  return r;
}

MenuRow textRow(const QString& key, const TTextMenu& e) {
  MenuRow r;
  r.key = key;
  r.label = e.label;
  r.action = e.onPressed;
  return r;
}

// The action is a no-op and not empty, because an empty action is what rows without a handler get
// here.
MenuRow submenuRow(const QString& key, QString title, std::vector<MenuRow> children) {
  MenuRow r;
  r.kind = MenuRow::Kind::submenu;
  r.key = key;
  r.label = std::move(title);
  r.children = std::move(children);
  r.action = [] {};
  return r;
}

MenuRow controlRow(const QString& name, bool hidden = false) {
  MenuRow r;
  r.kind = MenuRow::Kind::control;
  r.key = QStringLiteral("control ") + name;
  r.control = name;
  r.hidden = hidden;
  r.closesMenu = false;
  r.action = [] {};
  return r;
}

// Throws on failure, so the rest of the calling coroutine does not run.
void dmCheck(const bridge::Outcome<void>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().toString().toStdString());
}

}  // namespace

// The coroutine is static and takes a weak token in place of `this`, since the state may be
// destroyed while it is suspended. Being a nested type, it can still reach the private members.
struct DisplayMenuState::Self {
  static Task<std::vector<MenuRow>> build(std::weak_ptr<DisplayMenuState*> weakSelf, std::function<void()> rebuild);
};

// self_ is a token that holds the raw address of this object and dies with it, so locking a weak
// copy tells whether the state still exists. Locking does not keep the state alive. A copied or
// moved object would carry a token pointing at the old address.
DisplayMenuState::DisplayMenuState(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                                   std::function<void(bool)> setFullscreen)
    : ctx_(ctx),
      peerId_(std::move(peerId)),
      ffi_(std::move(ffi)),
      setFullscreen_(std::move(setFullscreen)),
      self_(std::make_shared<DisplayMenuState*>(this)) {
  if (auto f = ffi_.lock(); f && f->canvasModel) thickness_ = f->canvasModel->edgeThickness();
}

DisplayMenuState::~DisplayMenuState() = default;

// Created on first use and then shared. The callback copies setFullscreen_ and does not capture
// `this`, because the "Adjust Window" row holds the adjustor and may outlive this object.
std::shared_ptr<ScreenAdjustor> DisplayMenuState::screenAdjustor() {
  if (!adjustor_) {
    auto set = setFullscreen_;
    adjustor_ = std::make_shared<ScreenAdjustor>(ctx_, ffi_, [set] {
      if (set) set(false);
    });
  }
  return adjustor_;
}

// Created on first use with the same adjustor the window row uses. The returned reference is valid
// until dropResolutions() is called or this object goes.
ResolutionsMenuState& DisplayMenuState::resolutions() {
  if (!resolutions_) {
    resolutions_ = std::make_unique<ResolutionsMenuState>(ctx_, peerId_, ffi_, screenAdjustor());
  }
  return *resolutions_;
}

// The next resolutions() call starts from a fresh object; references handed out earlier dangle
// from here on.
void DisplayMenuState::dropResolutions() { resolutions_.reset(); }

bridge::Future<std::vector<MenuRow>> DisplayMenuState::build(std::function<void()> rebuild) {
  return toFuture(ctx_, Self::build(self_, std::move(rebuild)));
}

// ctx is kept as a plain reference over every suspension, so the window context must outlive the
// task. The session id, peer id and connection type are copied up front and need no lock later.
Task<std::vector<MenuRow>> DisplayMenuState::Self::build(std::weak_ptr<DisplayMenuState*> weakSelf,
                                                        std::function<void()> rebuild) {
  std::vector<MenuRow> rows;
  auto self = weakSelf.lock();
  if (!self) co_return rows;
  DisplayMenuState* s = *self;
  WindowContext& ctx = s->ctx_;
  std::weak_ptr<FFI> weak = s->ffi_;
  auto f = weak.lock();
  if (!f) co_return rows;
  const bridge::SessionId id = f->sessionId;
  const QString peerId = s->peerId_;
  const bool desktop = f->connType == bridge::ConnType::defaultConn;
  f.reset();
  // Must be released before a co_await: a held lock would keep the token alive after the state was
  // destroyed, and a later weakSelf.lock() would then succeed with a dangling pointer.
  self.reset();

  // 1. Window adjustment.
  {
    self = weakSelf.lock();
    if (!self) co_return rows;
    auto adjustor = (*self)->screenAdjustor();
    self.reset();
    // A failed answer counts as "cannot be adjusted", so both the row and its divider are left
    // out.
    if (sectionValue(co_await adjustor->isWindowCanBeAdjusted(), "Adjust Window").value_or(false)) {
      MenuRow r;
      r.key = QStringLiteral("adjust window");
      r.label = dmTr(ctx, "Adjust Window");
      r.action = [adjustor] {
        adjustor->doAdjustWindow().then([](bridge::Outcome<void> out) {
          if (!out) ZLOG_DEBUG(kDisplayLog, "Adjust Window: {}", out.error().toString().toStdString());
        });
      };
      rows.push_back(std::move(r));
      rows.push_back(MenuRow::divider(QStringLiteral("divider adjust window")));
    }
  }
  // 2. View style.
  f = weak.lock();
  if (!f) co_return rows;
  // The FFI is needed to start the request, not to wait for it, so the lock is dropped before the
  // await. The other toolbar lists below follow the same pattern.
  auto styleFuture = toolbarViewStyle(ctx, *f);
  f.reset();
  if (auto styles = sectionValue(co_await std::move(styleFuture), "view style")) {
    // The first entry's groupValue stands for the selection of the whole group; an empty list
    // counts as not custom.
    const bool customActive = !styles->empty() && styles->front().groupValue == QStringLiteral("custom");
    for (const TRadioMenu& e : *styles) {
      if (e.value == QStringLiteral("custom")) {
        TRadioMenu custom = e;
        custom.label = dmTr(ctx, "Scale custom");
        MenuRow r = radioRow(QStringLiteral("view "), custom, customActive);
        // Switching to custom keeps the menu open and rebuilds it, so that the scale control can
        // appear. If custom is already active, the plain radio action stays and the row closes the
        // menu.
        if (!customActive && custom.onChanged) {
          r.action = [changed = custom.onChanged, rebuild] {
            changed(QStringLiteral("custom"));
            if (rebuild) rebuild();
          };
        }
        rows.push_back(std::move(r));
      } else {
        rows.push_back(radioRow(QStringLiteral("view "), e, true));
      }
    }
    // With custom active, the scale control follows directly under the styles and brings its own
    // divider.
    if (!customActive) rows.push_back(MenuRow::divider(QStringLiteral("divider view style")));
  }
  {
    auto style = sectionValue(co_await ctx.bridge().sessionGetViewStyle(id), "custom scale");
    if (style && style->value_or(QString()) == QStringLiteral("custom")) {
      rows.push_back(controlRow(QStringLiteral("customScale")));
      rows.push_back(MenuRow::divider(QStringLiteral("divider custom scale")));
    }
  }
  // 3. Scroll style.
  {
    // The three reads run one after another with nothing locked. If one fails, the whole section
    // is left out, because the condition below needs all three.
    auto viewStyle = sectionValue(co_await ctx.bridge().sessionGetViewStyle(id), "scroll style");
    auto scrollStyle = sectionValue(co_await ctx.bridge().sessionGetScrollStyle(id), "scroll style");
    auto thickness = sectionValue(co_await ctx.bridge().sessionGetEdgeScrollEdgeThickness(id), "scroll style");
    f = weak.lock();
    self = weakSelf.lock();
    if (!f || !self) co_return rows;
    const QString vs = viewStyle ? viewStyle->value_or(QString()) : QString();
    if (viewStyle && scrollStyle && thickness &&
        (vs == QStringLiteral("original") || vs == QStringLiteral("custom"))) {
      const QString current = scrollStyle->value_or(QString());
      // When the image does not overflow, the rows get an empty handler, so radioRow gives them no
      // action: the current style is visible but cannot be changed. The thickness stored next is
      // the session's value, else the canvas model's, else 100.
      const bool overflow = f->canvasModel && f->canvasModel->imageOverflow.get();
      (*self)->thickness_ = thickness->value_or(f->canvasModel ? f->canvasModel->edgeThickness() : 100);
      std::weak_ptr<DisplayMenuState*> ws = weakSelf;
      // Captures the token and not the state pointer, since a row may be pressed after the state
      // is gone; the press then does nothing.
      std::function<void(std::optional<QString>)> onStyle = [ws, rebuild](std::optional<QString> v) {
        if (auto st = ws.lock()) (void)(*st)->onChangeScrollStyle(std::move(v), rebuild);
      };
      const bool edge = current == QStringLiteral("scrolledge");
      for (const auto& [label, value] : {std::pair{"ScrollAuto", "scrollauto"}, std::pair{"Scrollbar", "scrollbar"},
                                          std::pair{"ScrollEdge", "scrolledge"}}) {
        const QString v = QString::fromLatin1(value);
        TRadioMenu e{dmTr(ctx, label), v, current, overflow ? onStyle : std::function<void(std::optional<QString>)>()};
        // Moving to or from the edge style shows or hides the thickness control, so the menu stays
        // open for it. With "scrollauto" current, picking "scrollbar" closes the menu and picking
        // "scrolledge" does not; with "scrolledge" current, none of the three closes it.
        const bool closes = v != QStringLiteral("scrolledge") && !edge;
        rows.push_back(radioRow(QStringLiteral("scroll "), e, closes));
      }
      // Present for each of the three styles and merely hidden unless the edge style is current.
      rows.push_back(controlRow(QStringLiteral("edgeThickness"), !edge));
      rows.push_back(MenuRow::divider(QStringLiteral("divider scroll style")));
    }
    self.reset();
  }
  // 4. Image quality, shown even when empty.
  {
    // f is still the lock taken after the scroll style reads; no suspension lies between.
    auto q = toolbarImageQuality(ctx, peerId, *f);
    f.reset();
    if (auto list = sectionValue(co_await std::move(q), "image quality")) {
      std::vector<MenuRow> children;
      for (const TRadioMenu& e : *list) children.push_back(radioRow(QStringLiteral("quality "), e, true));
      rows.push_back(submenuRow(QStringLiteral("image quality"), dmTr(ctx, "Image Quality"), std::move(children)));
    }
  }
  // 5. Codec, only when not empty.
  f = weak.lock();
  if (!f) co_return rows;
  {
    auto q = toolbarCodec(ctx, *f);
    f.reset();
    if (auto list = sectionValue(co_await std::move(q), "codec"); list && !list->empty()) {
      std::vector<MenuRow> children;
      for (const TRadioMenu& e : *list) children.push_back(radioRow(QStringLiteral("codec "), e, true));
      rows.push_back(submenuRow(QStringLiteral("codec"), dmTr(ctx, "Codec"), std::move(children)));
    }
  }
  // The resolution and virtual display sections run without suspending, so one lock of each
  // pointer covers them.
  f = weak.lock();
  self = weakSelf.lock();
  if (!f || !self) co_return rows;
  // 6. Resolutions.
  if (desktop) {
    // An empty result means there is nothing to offer, and the submenu is left out.
    if (auto menu = (*self)->resolutions().build()) {
      std::vector<MenuRow> children;
      if (menu->original) children.push_back(textRow(QStringLiteral("resolution original"), *menu->original));
      if (menu->fitLocal) children.push_back(textRow(QStringLiteral("resolution fit local"), *menu->fitLocal));
      if (menu->custom) {
        // Takes key, label, check mark and action from the radio entry, then turns the row into a
        // control, so the custom entry shares the "resolution " key scheme of the listed ones.
        MenuRow r = radioRow(QStringLiteral("resolution "), *menu->custom, true);
        r.kind = MenuRow::Kind::control;
        r.control = QStringLiteral("customResolution");
        children.push_back(std::move(r));
      }
      if (menu->divider) children.push_back(MenuRow::divider(QStringLiteral("divider resolutions")));
      for (const TRadioMenu& e : menu->resolutions)
        children.push_back(radioRow(QStringLiteral("resolution "), e, true));
      rows.push_back(submenuRow(QStringLiteral("resolution"), dmTr(ctx, "Resolution"), std::move(children)));
    }
  }
  self.reset();
  // 7. Virtual displays.
  if (desktop && showVirtualDisplayMenu(*f)) {
    VirtualDisplayMenu v = getVirtualDisplayMenuChildren(ctx, *f, peerId, rebuild);
    std::vector<MenuRow> children;
    for (const TToggleMenu& e : v.displays) children.push_back(checkRow(QStringLiteral("virtual "), e));
    if (v.count) {
      // The label carries the current count, while the two step actions travel in decrease and
      // increase; the row's own action remains the no-op from controlRow.
      MenuRow r = controlRow(QStringLiteral("tervaneCount"));
      r.label = QString::number(*v.count);
      r.decrease = v.minus;
      r.increase = v.plus;
      children.push_back(std::move(r));
    }
    if (v.plugOutAll) {
      children.push_back(MenuRow::divider(QStringLiteral("divider plug out")));
      children.push_back(textRow(QStringLiteral("plug out all"), *v.plugOutAll));
    }
    rows.push_back(submenuRow(QStringLiteral("virtual display"), dmTr(ctx, "Virtual display"), std::move(children)));
  }
  // 8. Cursor toggles.
  if (desktop) {
    auto q = toolbarCursor(ctx, peerId, *f);
    f.reset();
    if (auto list = sectionValue(co_await std::move(q), "cursor toggles"); list && !list->empty()) {
      rows.push_back(MenuRow::divider(QStringLiteral("divider cursor")));
      for (const TToggleMenu& e : *list) rows.push_back(checkRow(QStringLiteral("cursor "), e));
    }
    // The cursor section gave up its lock, and the display toggles below dereference f. Without a
    // desktop connection that section is skipped and f is still held from before.
    f = weak.lock();
    if (!f) co_return rows;
  }
  // 9, 10. Display toggles.
  rows.push_back(MenuRow::divider(QStringLiteral("divider toggles")));
  {
    auto q = toolbarDisplayToggle(ctx, peerId, *f);
    f.reset();
    if (auto list = sectionValue(co_await std::move(q), "display toggles")) {
      for (const TToggleMenu& e : *list) rows.push_back(checkRow(QStringLiteral("toggle "), e));
    }
  }
  co_return rows;
}

// A null value completes at once and writes nothing. Otherwise the session must accept the style
// before the canvas model is updated, and a failure in either step throws before the rebuild.
bridge::Future<void> DisplayMenuState::onChangeScrollStyle(std::optional<QString> value,
                                                           std::function<void()> rebuild) {
  if (!value) return bridge::Future<void>::ready({});
  // The lambda captures nothing and receives its data as parameters, because a coroutine copies
  // parameters into its frame while captures stay in the lambda object, a temporary that is gone
  // after this statement.
  return toFuture(ctx_, [](WindowContext& ctx, std::weak_ptr<FFI> weak, QString style,
                           std::function<void()> again) -> Task<void> {
    auto f = weak.lock();
    if (!f) co_return;
    const bridge::SessionId id = f->sessionId;
    f.reset();
    dmCheck(co_await ctx.bridge().sessionSetScrollStyle(id, style), "session_set_scroll_style");
    f = weak.lock();
    if (!f || !f->canvasModel) co_return;
    auto updated = f->canvasModel->updateScrollStyle();
    f.reset();
    dmCheck(co_await std::move(updated), "updateScrollStyle");
    if (again) again();
  }(ctx_, ffi_, *value, std::move(rebuild)));
}

bridge::Future<void> DisplayMenuState::onChangeEdgeScrollEdgeThickness(std::optional<double> value,
                                                                       std::function<void()> rebuild) {
  // NaN and infinities are turned away first, since clamping would not make NaN a usable number.
  if (!value || !std::isfinite(*value)) return bridge::Future<void>::ready({});
  // Clamping before rounding keeps the result within a 32-bit int: 12.5 becomes 13, and 3e12
  // becomes 1000000000.
  const int n = static_cast<int>(std::lround(std::clamp(*value, -1e9, 1e9)));
  // Stored before the session is asked, so the state follows the slider without waiting for the
  // bridge.
  thickness_ = n;
  auto f = ffi_.lock();
  if (!f) return bridge::Future<void>::ready({});
  // A drag of the slider comes here at every pixel: plain continuations,
  // no task, keep the cost of a move that of its bridge call.
  bridge::Promise<void> done;
  auto future = done.future();
  ctx_.bridge()
      .sessionSetEdgeScrollEdgeThickness(f->sessionId, n)
      .then([weak = ffi_, n, again = std::move(rebuild), done](bridge::Outcome<void> r) {
        if (!r) {
          ZLOG_DEBUG(kDisplayLog, "session_set_edge_scroll_edge_thickness: {}", r.error().toString().toStdString());
          done.settle(std::move(r));
          return;
        }
        // If the FFI or canvas is gone, the future still settles as a success, but no rebuild is
        // called. The lock is dropped before the rebuild so that callback does not run under it.
        if (auto g = weak.lock(); g && g->canvasModel) {
          g->canvasModel->updateEdgeScrollEdgeThickness(n);
          g.reset();
          if (again) again();
        }
        done.settle({});
      });
  return future;
}

}  // namespace ui
