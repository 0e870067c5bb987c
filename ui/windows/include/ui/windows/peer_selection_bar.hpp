#pragma once
// The bar that replaces the peer tab page's top bar in multi-selection
// mode: the count of selected peers, Select All, Close, and the bulk
// actions that suit the current tab (Delete, Add to Favorites, Add to
// address book, Edit Tag). Every completed bulk action leaves the mode,
// which empties the selection; a failing call stops its action where it
// failed, the mode kept.

#include <QWidget>

#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

class QLabel;
class QToolButton;

namespace ui {

class WindowContext;
class PeerTabModel;

// The steps after the Delete confirmation, for the tab current at OK.
Task<void> deleteSelection(WindowContext& ctx);
// Appends the selected IDs missing from the favourites, in selection order.
Task<void> addSelectionToFav(WindowContext& ctx);
// Hands copies of the selected peers to the address-book dialog.
void addSelectionToAb(WindowContext& ctx);
// The tag dialog; its OK sets the tags of every selected peer.
void editSelectionTags(WindowContext& ctx);

class MultiSelectionBar final : public QWidget {
 public:
  MultiSelectionBar(WindowContext& ctx, QWidget* parent = nullptr);
  ~MultiSelectionBar() override;

 private:
  void rebuild();
  WindowContext& ctx_;
  PeerTabModel& model_;
  QWidget* left_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* addFav_ = nullptr;
  QToolButton* addAb_ = nullptr;
  QToolButton* editTag_ = nullptr;
  QLabel* count_ = nullptr;
  QToolButton* selectAll_ = nullptr;
  QToolButton* close_ = nullptr;
  Subscription sub_;
  Subscription userSub_;
};

}  // namespace ui
