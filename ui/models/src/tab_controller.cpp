/*
 * Keeps the ordered tabs of a desktop window, the selected index and a key to index map, and
 * supplies the tab bar's colours. Adding, removing and jumping by key all end in jumpTo, which
 * stores the selection, notifies listeners and schedules a delayed follow-up that moves the page
 * view and the tab strip. The map must match the list after every change. DesktopTabConnections
 * passes requests from outside on to the controller.
 */
#include "ui/models/tab_controller.hpp"

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "ui/core/window_context.hpp"
#include "ui/models/theme.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kTabControllerLog{"ui::models"};

// A failed call counts as false, so an error never switches on the special handling in jumpTo.
bool tabControllerFlag(bridge::Outcome<bool> r) { return r && r.value(); }

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor tabArgb(uint32_t v) { return QColor::fromRgba(v); }

// Each channel is rounded to the nearest integer: 238 towards 64 at t = 0.25 is 194.5 and becomes
// 195. Nothing clamps t, so it should stay within 0 and 1.
QColor tabBlend(const QColor& a, const QColor& b, double t) {
  const auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                mix(a.alpha(), b.alpha()));
}

}  // namespace

bool isMainWindow(DesktopTabType type) { return type == DesktopTabType::main || type == DesktopTabType::cm; }

DesktopTabController::DesktopTabController(WindowContext& ctx, DesktopTabType tabType)
    : ctx_(ctx), tabType_(tabType) {}

DesktopTabController::~DesktopTabController() {
  *alive_ = false;
  // The follow-ups capture this and must not fire once the controller is gone.
  for (TimerId id : followUps_) ctx_.timers().cancel(id);
}

int DesktopTabController::indexOf(const QString& key) const { return indexOfKey_.value(key, -1); }

void DesktopTabController::add(TabInfo tab) {
  int index = indexOf(tab.key);
  if (index < 0) {
    // The current length is the position the new tab is about to take, so this has to come before
    // push_back. For a known key the passed record is dropped and the existing tab is only
    // selected.
    indexOfKey_.insert(tab.key, length());
    state_.tabs.push_back(std::move(tab));
    stripItemCount_ = length();
    index = length() - 1;
  }
  // jumpTo may run onSelected, and an exception from there must not undo or hide the add: the tab
  // is already in the list.
  try {
    jumpTo(index, false);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kTabControllerLog, "Failed to jumpTo: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kTabControllerLog, "Failed to jumpTo: unknown error");
  }
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  // indexOf gives -1 for an unknown key, so this is where a jump to a missing tab ends, with
  // nothing changed.
  if (index < 0) return false;
  state_.selected = index;
  changed_.notify();
  const std::weak_ptr<bool> alive = alive_;
  // Follow-ups share one delay and fire oldest first: the fired ones lead
  // the list. Dropping only that prefix keeps a burst of jumps (a reload of
  // many clients, a flood of chat messages) from rescanning the whole list
  // at every jump.
  const auto firstPending = std::find_if(followUps_.begin(), followUps_.end(),
                                         [this](TimerId t) { return ctx_.timers().isActive(t); });
  followUps_.erase(followUps_.begin(), firstPending);
  followUps_.push_back(ctx_.timers().singleShot(kTabSelectFollowUpMs, [this, alive, index] {
    if (!alive.expired()) followUp(index);
  }));
  bool call = callOnSelected;
  if (!call) {
    call = tabControllerFlag(ctx_.bridge().isIncomingOnly()) || tabControllerFlag(ctx_.bridge().isOutgoingOnly());
  }
  // An index past the end is stored but has no key to report, as happens after the last tab is
  // removed.
  if (call && index < length() && onSelected) onSelected(state_.tabs[static_cast<size_t>(index)].key);
  return true;
}

// Runs after the delay with the index of its own jump. The list may have shrunk since, so the
// count is refreshed before the strip is asked to reveal the item.
void DesktopTabController::followUp(int index) {
  if (views_.jumpToPage) views_.jumpToPage(index);
  stripItemCount_ = length();
  if (views_.revealItem && index < stripItemCount_) views_.revealItem(index);
}

bool DesktopTabController::jumpToByKey(const QString& key) { return jumpTo(indexOf(key), true); }

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  for (int i = 0; i < length(); ++i) {
    const TabInfo& tab = state_.tabs[static_cast<size_t>(i)];
    if (tab.key != key) continue;
    const auto* page = dynamic_cast<const DisplaySessionPage*>(tab.page.data());
    // The stored page is a plain QObject; pages that are not display sessions fail the cast and
    // are passed over.
    if (page == nullptr || page->isCameraPage() != isCamera) continue;
    if (page->currentDisplay() == display) return jumpTo(i, true);
  }
  return false;
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  int index = 0;
  if (!key) {
    if (state_.selected >= length()) return;
    index = state_.selected;
  } else {
    // An unknown key becomes -1, which remove ignores.
    index = indexOf(*key);
  }
  remove(index);
}

bool DesktopTabConnections::isTerminal() const { return controller_.tabType() == DesktopTabType::terminal; }

std::function<bridge::Future<void>()> DesktopTabConnections::onCloseWindow() const {
  return controller_.onCloseWindow;
}

void DesktopTabConnections::closeBy(const std::optional<QString>& key) { controller_.closeBy(key); }

void DesktopTabController::remove(int index) {
  const int n = length();
  if (index < 0 || index >= n) return;
  const int s = state_.selected;
  int next = 0;
  // With four tabs and index 2 selected, removing 3 or 0 selects 1, while removing 2 itself falls
  // through to 0.
  if (index == n - 1 || index < s) next = std::max(0, s - 1);
  // Copied because the tab is erased before onRemoved needs its key.
  const QString key = state_.tabs[static_cast<size_t>(index)].key;
  state_.tabs.erase(state_.tabs.begin() + index);
  indexOfKey_.remove(key);
  for (auto it = indexOfKey_.begin(); it != indexOfKey_.end(); ++it) {
    // Tabs behind the removed one moved down by one place.
    if (it.value() > index) --it.value();
  }
  stripItemCount_ = length();
  jumpTo(next, true);
  if (onRemoved) onRemoved(index, key);
}

QObject* DesktopTabController::pageOf(const QString& key) const {
  const int index = indexOf(key);
  return index < 0 ? nullptr : state_.tabs[static_cast<size_t>(index)].page.data();
}

// Calls neither onRemoved nor onSelected. The selected index keeps its value, which is why closeBy
// checks it against the length.
void DesktopTabController::clear() {
  state_.tabs.clear();
  indexOfKey_.clear();
  changed_.notify();
}

bridge::Future<std::optional<bool>> DesktopTabController::askWindowClose() {
  if (windowCloseHook) return windowCloseHook();
  return TabHost::askWindowClose();
}

TabbarTheme TabbarTheme::light() {
  const QColor white(255, 255, 255);
  // The values are positional and follow the field order, as in dark and lerp; a new colour must
  // take the same place in all three.
  return {tabArgb(0xFFD71920), tabArgb(0xFFA2CBF1), tabArgb(0xFF000000), tabArgb(0xFF707070),
          tabArgb(0xFF1A1A1A), tabArgb(0xFF606060), tabArgb(0xFFEEEEEE), withOpacity(white, 54),
          tabArgb(0xFFFFFFFF), withOpacity(white, 54)};
}

TabbarTheme TabbarTheme::dark() {
  const QColor black(0, 0, 0);
  return {tabArgb(0xFFD71920), tabArgb(0xFF1E4162), tabArgb(0xFFFFFFFF), tabArgb(0xFFC0C0C0),
          tabArgb(0xFFC0C0C0), tabArgb(0xFFFFFFFF), tabArgb(0xFF404040), withOpacity(black, 26),
          tabArgb(0xFF000000), withOpacity(black, 26)};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme& o, double t) const {
  return {tabBlend(selectedTabIconColor, o.selectedTabIconColor, t),
          tabBlend(unSelectedTabIconColor, o.unSelectedTabIconColor, t),
          tabBlend(selectedTextColor, o.selectedTextColor, t),
          tabBlend(unSelectedTextColor, o.unSelectedTextColor, t),
          tabBlend(selectedIconColor, o.selectedIconColor, t),
          tabBlend(unSelectedIconColor, o.unSelectedIconColor, t),
          tabBlend(dividerColor, o.dividerColor, t),
          tabBlend(hoverColor, o.hoverColor, t),
          tabBlend(closeHoverColor, o.closeHoverColor, t),
          tabBlend(selectedTabBackgroundColor, o.selectedTabBackgroundColor, t)};
}

}  // namespace ui
