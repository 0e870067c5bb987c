#pragma once
// The peer lists under the connect field: a bar with one tab per visible
// peer tab (reorderable by dragging) and the current tab's list. The
// recent, favourite and discovered lists show their records as cards
// painted by a delegate over an item model (no widget per card); a double
// click connects. The address-book and device-group tabs show their peer
// lists once their panels land.

#include <QAbstractListModel>
#include <QWidget>

#include <memory>

#include "ui/core/observable.hpp"
#include "ui/models/peer_model.hpp"

class QLabel;
class QListView;
class QTabBar;
class QToolButton;
class QStackedLayout;

namespace ui {

class WindowContext;
class PeersViewState;
class PeerTabModel;

// The shown records of one list, one row a card.
class PeerCardsModel final : public QAbstractListModel {
 public:
  enum Role { idRole = Qt::UserRole + 1, titleRole, lineRole, platformRole, onlineRole, aliasRole };
  using QAbstractListModel::QAbstractListModel;
  // Replaces the rows (a reset); the view keeps no copy of its own.
  void setPeers(PeerList peers);
  // The online flags of the shown records changed.
  void refreshOnline();
  PeerPtr peerAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  PeerList peers_;
};

// One list: its state (loading, filtering, polling) and its cards.
class PeersListView final : public QWidget {
 public:
  PeersListView(WindowContext& ctx, Peers& peers, PeerTabIndex tab, QWidget* parent = nullptr);
  ~PeersListView() override;
  PeerCardsModel& cards() { return *cards_; }
  QListView& list() { return *list_; }
  PeersViewState& state() { return *state_; }

 private:
  void refresh();
  WindowContext& ctx_;
  std::unique_ptr<PeersViewState> state_;
  std::unique_ptr<PeerCardsModel> cards_;
  QListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  Subscription sub_;
  Subscription typeSub_;
};

class PeerTabPage final : public QWidget {
 public:
  explicit PeerTabPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~PeerTabPage() override;
  // Makes tab `index` current (the tab bar's taps).
  void handleTabSelection(int index);
  QTabBar& tabBar() { return *bar_; }
  // The current tab's list view, or null (address book, device groups).
  PeersListView* currentView() const;

 private:
  void rebuild();
  WindowContext& ctx_;
  PeerTabModel& model_;
  QTabBar* bar_ = nullptr;
  QToolButton* select_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  PeersListView* views_[3] = {nullptr, nullptr, nullptr};
  QWidget* other_ = nullptr;
  std::vector<int> barTabs_;
  bool rebuilding_ = false;
  Subscription sub_;
};

}  // namespace ui
