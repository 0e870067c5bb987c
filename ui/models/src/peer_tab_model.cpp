/*
 * Holds the state of the peer tab bar: which tabs show, their order, the current one, and the
 * peers picked in multi-selection mode. The constructor combines build flags with stored options,
 * then corrects the current tab if it is not shown. Later changes of order and visibility are
 * stored as JSON lists and announced through notifier_. Selection works on the cached peers of the
 * current tab, which are replaced on a later turn of the timer loop; selectedPeers_ and
 * selectedCount_ describe the same selection and must change together.
 */
#include "ui/models/peer_tab_model.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPeerTabLog{"ui::models"};
constexpr std::size_t kPeerTabOptionMaxBytes = 4096;

// A failed call reads as an empty text, which loadOptions treats as nothing stored.
QString tabOption(WindowContext& ctx, const char* key) {
  auto r = ctx.bridge().getLocalUiOption(QString::fromLatin1(key));
  return r ? *r : QString();
}

QString tabLocalOption(WindowContext& ctx, const char* key) {
  auto r = ctx.bridge().mainGetLocalOption(QString::fromLatin1(key));
  return r ? *r : QString();
}

// A failed answer counts as "not disabled", so an error leaves the tab enabled.
bool tabFlag(bridge::Outcome<bool> r) { return r.ok() && *r; }

void storeTabOption(WindowContext& ctx, const char* key, const Json& value) {
  // Not waited for; a failure is not reported.
  static_cast<void>(
      ctx.bridge().setLocalUiOption(QString::fromLatin1(key), QString::fromStdString(writeJson(value))));
}

}  // namespace

PeerTabModel::PeerTabModel(WindowContext& ctx) : ctx_(ctx) {
  auto& b = ctx_.bridge();
  isEnabled_[static_cast<int>(PeerTabIndex::lan)] =
      tabLocalOption(ctx_, "disable-discovery-panel") != QStringLiteral("Y");
  // Disabling accounts takes away both the address book and the group tab, whatever their own
  // flags say.
  const bool noAccount = tabFlag(b.isDisableAccount());
  isEnabled_[static_cast<int>(PeerTabIndex::ab)] = !(tabFlag(b.isDisableAb()) || noAccount);
  isEnabled_[static_cast<int>(PeerTabIndex::group)] = !(tabFlag(b.isDisableGroupPanel()) || noAccount);
  // The order matters: the correction needs the enabled flags from above and the visibility, order
  // and index that loadOptions reads.
  loadOptions();
  trySetCurrentTabToFirstVisibleEnabled();
}

PeerTabModel::~PeerTabModel() {
  // The pending callbacks capture this, so they must not fire once the model is gone.
  for (TimerId id : pendingCached_) ctx_.timers().cancel(id);
}

// Reads three independent options. A bad one leaves its own default in place and does not stop the
// others, and nothing is written back.
void PeerTabModel::loadOptions() {
  const QString visible = tabOption(ctx_, "peer-tab-visible");
  if (!visible.isEmpty()) {
    auto parsed = readJson(visible.toStdString(), kPeerTabOptionMaxBytes);
    if (!parsed) {
      ZLOG_DEBUG(kPeerTabLog, "failed to get peer tab visible list:{}", parsed.error().text);
    } else if (!parsed->is_array()) {
      ZLOG_DEBUG(kPeerTabLog, "failed to get peer tab visible list:{}", "not a list");
    } else if (parsed->size() == static_cast<std::size_t>(kPeerTabCount)) {
      // A list of another length is ignored without a log line. An element that is no boolean
      // leaves its own tab alone: [true,"x",false,3,true] hides just tab 2.
      for (int i = 0; i < kPeerTabCount; ++i) {
        const Json& e = (*parsed)[static_cast<std::size_t>(i)];
        if (e.is_boolean()) isVisible_[i] = e.get<bool>();
      }
    }
  }

  const QString order = tabOption(ctx_, "peer-tab-order");
  if (!order.isEmpty()) {
    auto parsed = readJson(order.toStdString(), kPeerTabOptionMaxBytes);
    const char* problem = nullptr;
    std::string parseError;
    if (!parsed) {
      parseError = parsed.error().text;
    } else if (!parsed->is_array()) {
      problem = "not a list";
    } else if (parsed->size() == static_cast<std::size_t>(kPeerTabCount)) {
      std::array<int, kPeerTabCount> stored{};
      bool integers = true;
      for (int i = 0; i < kPeerTabCount && integers; ++i) {
        const Json& e = (*parsed)[static_cast<std::size_t>(i)];
        integers = e.is_number_integer();
        if (integers) {
          const auto v = e.get<int64_t>();
          // Out-of-range values become -1 before narrowing, so a large 64-bit number cannot wrap
          // into a valid tab. The -1 then fails the comparison below.
          stored[i] = v < 0 || v >= kPeerTabCount ? -1 : static_cast<int>(v);
        }
      }
      if (!integers) {
        problem = "the elements are not integers";
      } else {
        // Sorting a copy and comparing it with 0 to 4 accepts permutations alone: [0,0,2,3,4] is
        // dropped silently. Other code uses the entries as array indexes and expects to find each
        // tab once. The literal must grow along with kPeerTabCount.
        auto sorted = stored;
        std::sort(sorted.begin(), sorted.end());
        if (sorted == std::array<int, kPeerTabCount>{0, 1, 2, 3, 4}) tabOrder_ = stored;
      }
    }
    if (problem != nullptr) parseError = problem;
    if (!parseError.empty()) ZLOG_DEBUG(kPeerTabLog, "failed to get peer tab order list: {}", parseError);
  }

  const QString index = tabOption(ctx_, "peer-tab-index");
  auto n = parseInteger(index.toStdString());
  // Text that is no integer or lies outside the tabs falls back to tab 0, which may itself be
  // hidden; the constructor corrects that afterwards.
  currentTab_ = n && *n >= 0 && *n < kPeerTabCount ? static_cast<int>(*n) : 0;
}

std::array<bool, kPeerTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kPeerTabCount> out{};
  for (int i = 0; i < kPeerTabCount; ++i) out[i] = isVisible_[i] && isEnabled_[i];
  return out;
}

// Positions in the result are places in the bar, values are tab numbers. With order [0,3,1,2,4]
// and tab 0 hidden it gives [3,1,2,4].
std::vector<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const auto shown = isVisibleEnabled();
  std::vector<int> out;
  for (int t : tabOrder_) {
    if (shown[t]) out.push_back(t);
  }
  return out;
}

QString PeerTabModel::tabTooltip(int index) const {
  // Listed by tab number, not by the order in the bar.
  static const char* const names[] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                      "Accessible devices"};
  if (index < 0 || index >= kPeerTabCount) return {};
  return translate(ctx_, QString::fromLatin1(names[index]));
}

// Keeps the current tab if it is shown, and also if no tab is shown at all. It neither stores nor
// notifies; that is left to the caller.
void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled() {
  const auto tabs = visibleEnabledOrderedIndexs();
  if (!tabs.empty() && std::find(tabs.begin(), tabs.end(), currentTab_) == tabs.end())
    currentTab_ = tabs.front();
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab_) return;
  currentTab_ = index;
  notifier_.notify();
}

void PeerTabModel::setTabVisible(int index, bool show) {
  if (index < 0 || index >= kPeerTabCount || isVisible_[index] == show) return;
  isVisible_[index] = show;
  if (index == currentTab_ && !show) {
    // The flag is already cleared, so the search cannot pick the tab being hidden.
    trySetCurrentTabToFirstVisibleEnabled();
  } else if (show && visibleEnabledOrderedIndexs().size() == 1) {
    currentTab_ = index;
  }
  Json list = Json::array();
  for (bool v : isVisible_) list.push_back(v);
  storeTabOption(ctx_, "peer-tab-visible", list);
  notifier_.notify();
}

// Both arguments are positions among the shown tabs. newIndex is a slot counted before the moved
// tab is taken out, so a move to the right is one too high and is lowered first.
void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const auto tabs = visibleEnabledOrderedIndexs();
  const int n = static_cast<int>(tabs.size());
  if (oldIndex < 0 || oldIndex >= n) return;
  if (oldIndex < newIndex) --newIndex;
  if (newIndex < 0 || newIndex >= n) return;
  const int moved = tabs[static_cast<std::size_t>(oldIndex)];
  const int target = tabs[static_cast<std::size_t>(newIndex)];
  std::vector<int> order(tabOrder_.begin(), tabOrder_.end());
  // Taken before the erase, so a tab moving right lands behind the target and one moving left
  // lands before it. With 0, 2 and 4 shown, reorder(0, 3) finds tab 4 at place 4; removing 0 and
  // inserting there gives 1,2,3,4,0.
  const auto place = std::find(order.begin(), order.end(), target) - order.begin();
  order.erase(std::find(order.begin(), order.end(), moved));
  order.insert(order.begin() + place, moved);
  std::copy(order.begin(), order.end(), tabOrder_.begin());
  Json list = Json::array();
  for (int t : tabOrder_) list.push_back(t);
  storeTabOption(ctx_, "peer-tab-order", list);
  notifier_.notify();
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode_ = on;
  if (!on) {
    selectedPeers_.clear();
    selectedCount_.clear();
    lastId_.clear();
  }
  notifier_.notify();
}

void PeerTabModel::addSelected(const PeerPtr& peer) {
  selectedPeers_.push_back(peer);
  ++selectedCount_[peer->id];
}

void PeerTabModel::removeSelected(const QString& id) {
  // Drops the id's whole count and then each record with that id, so duplicates leave together.
  if (selectedCount_.erase(id) == 0) return;
  std::erase_if(selectedPeers_, [&](const PeerPtr& p) { return p->id == id; });
}

bool PeerTabModel::isPeerSelected(const QString& id) const { return selectedCount_.count(id) != 0; }

void PeerTabModel::select(const PeerPtr& peer) {
  if (!multiSelectionMode_ || !peer) return;
  // Finds the clicked peer and the anchor by id, taking the first match; -1 means not in the list.
  int current = -1;
  int last = -1;
  for (std::size_t i = 0; i < currentTabCachedPeers_.size(); ++i) {
    const QString& id = currentTabCachedPeers_[i]->id;
    if (current < 0 && id == peer->id) current = static_cast<int>(i);
    if (last < 0 && id == lastId_) last = static_cast<int>(i);
  }
  if (!isShiftDown_ || current < 0 || last < 0) {
    if (isPeerSelected(peer->id)) {
      removeSelected(peer->id);
    } else {
      addSelected(peer);
    }
  } else {
    const int low = std::min(current, last);
    const int high = std::max(current, last);
    // Read before the loop, which changes the clicked peer itself. With 2 to 7 selected and the
    // anchor at 7, a click on 4 removes 4 to 7.
    const bool wasSelected = isPeerSelected(peer->id);
    for (int i = low; i <= high; ++i) {
      const PeerPtr& at = currentTabCachedPeers_[static_cast<std::size_t>(i)];
      if (wasSelected) {
        removeSelected(at->id);
      } else if (!isPeerSelected(at->id)) {
        addSelected(at);
      }
    }
  }
  // The anchor moves even when the click deselected the peer.
  lastId_ = peer->id;
  notifier_.notify();
}

void PeerTabModel::selectAll() {
  selectedPeers_ = currentTabCachedPeers_;
  selectedCount_.clear();
  for (const auto& p : selectedPeers_) ++selectedCount_[p->id];
  notifier_.notify();
}

void PeerTabModel::setCurrentTabCachedPeers(PeerList peers) {
  // The views report while they are built: the change waits for the loop.
  auto id = std::make_shared<TimerId>(0);
  *id = ctx_.timers().singleShot(0, [this, id, peers = std::move(peers)]() mutable {
    std::erase(pendingCached_, *id);
    // Listeners hear only of a switch between empty and filled; going from 3 to 5 peers is silent.
    const bool wasEmpty = currentTabCachedPeers_.empty();
    currentTabCachedPeers_ = std::move(peers);
    if (wasEmpty != currentTabCachedPeers_.empty()) notifier_.notify();
  });
  pendingCached_.push_back(*id);
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == isShiftDown_) return;
  isShiftDown_ = down;
  if (multiSelectionMode_) notifier_.notify();
}

}  // namespace ui
