#pragma once
// The "Accessible devices" tab's panel around its peers view: the device
// groups and users of the account in a searchable list (groups first), whose
// selection and search filter the peers. All state is the window-global
// group model's; the search field's text is the window's
// `searchUserController`, shared by every instance so it survives rebuilds.

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/models/ab_panel_rules.hpp"

class QBoxLayout;
class QFrame;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedLayout;

namespace ui {

class FFI;
class WindowContext;
class ErrorBanner;
class NetworkErrorPanel;

// The window's search text of the accessible-devices panel, made on first use.
Observable<QString>& searchUserController(WindowContext& ctx);

// The shown groups and users as rows.
class GroupListModel final : public QAbstractListModel {
 public:
  enum Role { labelRole = Qt::UserRole + 1, nameRole, isGroupRole, meRole, selectedRole, initialRole };
  using QAbstractListModel::QAbstractListModel;
  void setEntries(std::vector<GroupListEntry> entries, QString selected, bool isGroup);
  const std::vector<GroupListEntry>& entries() const { return entries_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<GroupListEntry> entries_;
  QString selected_;
  bool isGroup_ = false;
};

// Paints a row: the group icon or the user's initial badge, the label, the
// "Me" tag and a thin bottom line; the selected row on the selection colour.
class GroupListDelegate final : public QStyledItemDelegate {
 public:
  GroupListDelegate(QString meText, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QString me_;
  QPixmap groupIcon_;
};

class MyGroup final : public QWidget {
 public:
  // `screenHeight` answers the height of the window's screen (0 unknown).
  MyGroup(WindowContext& ctx, FFI& global, QWidget* peersView, std::function<int()> screenHeight,
          QWidget* parent = nullptr);
  ~MyGroup() override;

  QLineEdit* searchField() const { return search_; }
  QListView* list() const { return list_; }
  GroupListModel& model() { return *model_; }
  // Taps the row `row` (as a click does).
  void tap(int row);

 private:
  void rebuild();
  void layoutBody();

  WindowContext& ctx_;
  FFI& global_;
  std::function<int()> screenHeight_;
  QStackedLayout* pages_ = nullptr;
  QWidget* login_ = nullptr;
  NetworkErrorPanel* networkError_ = nullptr;
  QWidget* loading_ = nullptr;
  QWidget* main_ = nullptr;
  ErrorBanner* banner_ = nullptr;
  QBoxLayout* body_ = nullptr;
  QFrame* pane_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* list_ = nullptr;
  GroupListModel* model_ = nullptr;
  QWidget* peersView_ = nullptr;
  std::vector<Subscription> subs_;
};

}  // namespace ui
