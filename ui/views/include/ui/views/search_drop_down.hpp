#pragma once
// A drop-down with a search box. The closed form shows the current item's
// text and an arrow; a click opens a popup of a search field over the list
// (items 36 high, a divider a disabled item 4 high). The editable form is a
// text field whose typing filters the list it offers. Items are filtered by
// a function of the typed text (by default: the shown text contains it, in
// lower case) through a proxy model, so the list never rebuilds per key.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCompleter;
class QFrame;
class QLineEdit;
class QListView;
class QStandardItemModel;

namespace ui {

class DelayedToolTip;
class WindowContext;

class SearchDropDown final : public QWidget {
 public:
  struct Item {
    QString value;
    QString text;
    bool divider = false;
  };
  using Filter = std::function<bool(const Item& item, const QString& typed)>;

  // Item tooltips show after the pointer rests 500 ms on the window's timers.
  SearchDropDown(WindowContext& ctx, bool editable, QWidget* parent = nullptr);
  ~SearchDropDown() override;

  void setItems(std::vector<Item> items);
  const std::vector<Item>& items() const { return items_; }
  void setFilter(Filter filter);
  void setSearchHint(const QString& hint);
  // Shows `value`'s item text (editable: puts it in the field).
  void setCurrentValue(const QString& value);
  const QString& currentValue() const { return current_; }
  // The closed face's text, or the editable field's text as typed.
  QString text() const;
  void setFaceHeight(int height);
  // Runs with the chosen item's value (never for the divider).
  std::function<void(const QString&)> onChosen;

  void openPopup();
  void closePopup();
  bool popupOpen() const;
  // The open popup's parts (null while closed / in the editable form).
  QLineEdit* searchField() const { return search_; }
  QListView* listView() const { return list_; }
  QLineEdit* editField() const { return edit_; }
  // Rows the list shows for `typed` (values; "" for the divider).
  QStringList visibleValues(const QString& typed) const;
  // Picks the row showing `value` as a click would.
  void choose(const QString& value);

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class Proxy;
  void fillModel();
  QString textOf(const QString& value) const;

  bool editable_;
  std::unique_ptr<DelayedToolTip> itemTip_;
  std::vector<Item> items_;
  Filter filter_;
  QString current_;
  QString hint_;
  int faceHeight_ = 48;
  QStandardItemModel* model_ = nullptr;
  Proxy* proxy_ = nullptr;
  QFrame* popup_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* list_ = nullptr;
  QLineEdit* edit_ = nullptr;
  QCompleter* completer_ = nullptr;
};

}  // namespace ui
