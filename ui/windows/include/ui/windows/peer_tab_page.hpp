#pragma once
// The peer lists under the connect field: a bar with one tab per visible
// peer tab (reorderable by dragging) and the current tab's list. The
// recent, favourite and discovered lists show their records as cards
// painted by a delegate over an item model (no widget per card); a double
// click connects. The address-book and device-group tabs show their peer
// lists inside the window's `PeerTabPanels` (the books and tags, the groups
// and users around them).

#include <QAbstractListModel>
#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/peers_view_state.hpp"

class QLabel;
class QListView;
class QTabBar;
class QToolButton;
class QStackedLayout;

namespace ui {

class WindowContext;
class DelayedToolTip;
class PeersViewState;
class PeerTabModel;

// A card's note line: only on address-book and device-group cards, and
// only when the peer has a note.
QString cardNote(PeerTabIndex tab, const Peer& peer);
// The white key over a card's platform: while the address-book tab is the
// window's current tab (whatever the card's own tab), the current book is
// shared and the peer carries a password.
bool showsPasswordKey(int currentTab, bool personalBook, const Peer& peer);
// A card's user-and-host line: the host name alone when user names are
// hidden; otherwise "user@host", either name alone when the other is empty.
QString cardUserHostLine(const Peer& peer, bool hideUserName);
// The built-in option "hide-username-on-card" is "Y": read once per window,
// when its first list of cards is built, and kept for the window's life.
bool hideUserNameOnCards(WindowContext& ctx);
// The background of a card's platform picture: the peer's colour, from its
// ID followed by its platform, half transparent. The same peer has the
// same colour on every card; it changes with the platform.
QColor cardPlatformColour(const Peer& peer);
// The card's tooltip: the translated "Tags" label, ": " and every tag
// (not only the dots shown), as plain text; empty without tags.
QString cardTagsToolTip(const QString& tagsLabel, const QStringList& tags);

// Where a card shows its title, its user-and-host line, its note (empty
// when there is none or no room) and its online dot: each text one line,
// in a place of its own. Also the places of their tooltips.
struct CardTextRects {
  QRect title;
  QRect line;
  QRect note;
  QRect dot;
};

// The shown records of one list, one row a card.
class PeerCardsModel final : public QAbstractListModel {
 public:
  enum Role {
    idRole = Qt::UserRole + 1,
    titleRole,
    lineRole,
    platformRole,
    onlineRole,
    aliasRole,
    tagsRole,
    noteRole,
    platformColourRole
  };
  explicit PeerCardsModel(PeerTabIndex tab = PeerTabIndex::recent, QObject* parent = nullptr)
      : QAbstractListModel(parent), tab_(tab) {}
  // Replaces the rows (a reset); the view keeps no copy of its own.
  void setPeers(PeerList peers);
  // The online flags of the shown records changed.
  void refreshOnline();
  PeerPtr peerAt(int row) const;
  // The translated "Tags" of the tooltip.
  void setTagsLabel(QString label) { tagsLabel_ = std::move(label); }
  void setHideUserName(bool hide) { hideUserName_ = hide; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  PeerTabIndex tab_;
  PeerList peers_;
  QString tagsLabel_ = QStringLiteral("Tags");
  bool hideUserName_ = false;
};

// One list: its state (loading, filtering, polling) and its cards.
class PeersListView final : public QWidget {
 public:
  // `filter` narrows the shown records (the address book's tags, the device
  // group's selection).
  PeersListView(WindowContext& ctx, Peers& peers, PeerTabIndex tab, QWidget* parent = nullptr,
                PeerFilter filter = {});
  ~PeersListView() override;
  PeerCardsModel& cards() { return *cards_; }
  QListView& list() { return *list_; }
  PeersViewState& state() { return *state_; }
  PeerTabIndex tab() const { return tab_; }
  // Where the card of `row` has its "more" button or selection box, in the
  // list's viewport.
  QRect moreRect(int row) const;
  // Where the card of `row` shows its texts, in the list's viewport.
  CardTextRects textRects(int row) const;
  // The tooltip of the card part under `pos` in the list's viewport: the
  // user and host line, the note or the online dot, each after hovering
  // for a second; empty elsewhere.
  QString partToolTipAt(const QPoint& pos) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void clicked(const QModelIndex& index);
  void cancelLongPress();
  WindowContext& ctx_;
  std::unique_ptr<DelayedToolTip> partTip_;
  PeerTabIndex tab_;
  PeerTabModel& tabModel_;
  // A press on "more" stores the pointer's place; the release opens the menu there.
  std::optional<QPoint> menuAt_;
  // In selection mode a press held still for 500 ms selects; its release
  // then makes no click.
  TimerId longPress_ = 0;
  QPoint pressAt_;
  bool longPressed_ = false;
  std::unique_ptr<PeersViewState> state_;
  std::unique_ptr<PeerCardsModel> cards_;
  QListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  Subscription sub_;
  Subscription typeSub_;
  Subscription selectionSub_;
};

class PeerTabPage final : public QWidget {
 public:
  explicit PeerTabPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~PeerTabPage() override;
  // Makes tab `index` current (the tab bar's taps).
  void handleTabSelection(int index);
  QTabBar& tabBar() { return *bar_; }
  // The current tab's list view (inside its panel for the address book and
  // the device groups).
  PeersListView* currentView() const;
  // The Toggle Tags button's step: stores the pane flag, then inverts it.
  void toggleTags();
  // One check box per enabled tab, in tab order; the menu stays open while
  // they are toggled; disabled while "peer-tab-visible" is fixed.
  void openVisibleTabsMenu(QPoint globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void followAbLoading();
  WindowContext& ctx_;
  PeerTabModel& model_;
  QWidget* topBar_ = nullptr;
  QWidget* selectionBar_ = nullptr;
  QTabBar* bar_ = nullptr;
  QToolButton* select_ = nullptr;
  QWidget* search_ = nullptr;
  QWidget* abRefresh_ = nullptr;
  QWidget* groupRefresh_ = nullptr;
  QWidget* viewType_ = nullptr;
  QWidget* sort_ = nullptr;
  QToolButton* toggleTags_ = nullptr;
  // The current address book's loading flag, whichever book is current.
  Observable<bool> abLoading_{false};
  Subscription abNameSub_;
  Subscription abLoadingSub_;
  Subscription tagsPaneSub_;
  QStackedLayout* stack_ = nullptr;
  // One list view per tab, in tab order, and the widget each tab shows: the
  // view itself or the panel built around it.
  PeersListView* views_[kPeerTabCount] = {};
  QWidget* content_[kPeerTabCount] = {};
  QWidget* other_ = nullptr;
  std::vector<int> barTabs_;
  bool rebuilding_ = false;
  bool visibleFixed_ = false;
  Subscription sub_;
};

}  // namespace ui
