#pragma once
// The peer tabs of the main window's connection page: which of the five
// exist, which the user shows and in which order, the current one, and the
// peers selected in multi-selection mode. Tab choices live in the local UI
// options "peer-tab-visible", "peer-tab-order" and "peer-tab-index", read
// once by the constructor.

#include <QString>

#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

class WindowContext;

class PeerTabModel {
 public:
  // Reads the options synchronously; never notifies nor stores.
  explicit PeerTabModel(WindowContext& ctx);
  ~PeerTabModel();
  PeerTabModel(const PeerTabModel&) = delete;
  PeerTabModel& operator=(const PeerTabModel&) = delete;

  int currentTab() const { return currentTab_; }
  const std::array<bool, kPeerTabCount>& isEnabled() const { return isEnabled_; }
  const std::array<bool, kPeerTabCount>& isVisible() const { return isVisible_; }
  // Always a permutation of 0..4.
  const std::array<int, kPeerTabCount>& tabOrder() const { return tabOrder_; }
  const PeerList& selectedPeers() const { return selectedPeers_; }
  bool multiSelectionMode() const { return multiSelectionMode_; }
  bool shiftDown() const { return isShiftDown_; }
  const QString& lastId() const { return lastId_; }
  const PeerList& currentTabCachedPeers() const { return currentTabCachedPeers_; }

  std::array<bool, kPeerTabCount> isVisibleEnabled() const;
  // The tabs on the tab bar, in bar order.
  std::vector<int> visibleEnabledOrderedIndexs() const;
  QString tabTooltip(int index) const;

  void setCurrentTab(int index);
  void setTabVisible(int index, bool show);
  // Positions in `visibleEnabledOrderedIndexs` as a reorderable list
  // reports them (`newIndex` counts the dragged tab in its old place).
  void reorder(int oldIndex, int newIndex);
  void setMultiSelectionMode(bool on);
  void select(const PeerPtr& peer);
  bool isPeerSelected(const QString& id) const;
  void selectAll();
  // Applied on the next turn of the loop; notifies only when the list turns
  // empty or non-empty.
  void setCurrentTabCachedPeers(PeerList peers);
  // Always stores the key state; notifies on a change in multi-selection
  // mode only.
  void setShiftDown(bool down);

  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }

 private:
  void loadOptions();
  void trySetCurrentTabToFirstVisibleEnabled();
  void addSelected(const PeerPtr& peer);
  void removeSelected(const QString& id);

  WindowContext& ctx_;
  int currentTab_ = 0;
  std::array<bool, kPeerTabCount> isEnabled_{true, true, true, true, true};
  std::array<bool, kPeerTabCount> isVisible_{true, true, true, true, true};
  std::array<int, kPeerTabCount> tabOrder_{0, 1, 2, 3, 4};
  PeerList selectedPeers_;
  std::unordered_map<QString, int> selectedCount_;  // id -> records in selectedPeers_
  bool multiSelectionMode_ = false;
  bool isShiftDown_ = false;
  QString lastId_;
  PeerList currentTabCachedPeers_;
  std::vector<TimerId> pendingCached_;
  Notifier notifier_;
};

}  // namespace ui
