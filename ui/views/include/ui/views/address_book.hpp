#pragma once
// The "Address book" tab's panel around its peers view: the book chooser,
// the tag pane of chips with its menu, the permission badges and the error
// banners; signed out only "Login", after a failed user refresh the network
// error panel. Everything it shows is read from the window-global session
// object's models; the panel keeps only the menu's press position. Also the
// pieces the accessible-devices panel shares, and the window's panels as
// the peer tab page asks for them.

#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/stubs/models.hpp"

class QBoxLayout;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;

namespace ui {

class FFI;
class FlowLayout;
class SearchDropDown;
class WindowContext;
class AddressBookTag;
class BaseAb;

// A banner of an error text with a close button; hidden while `text` is
// empty. The text is plain and elided, its tooltip escaped.
class ErrorBanner final : public QWidget {
 public:
  ErrorBanner(std::function<void()> onClose, QWidget* parent = nullptr);
  void setText(const QString& text, bool loading);
  QString text() const;
  QToolButton* closeButton() const { return close_; }

 private:
  QLabel* label_ = nullptr;
  QToolButton* close_ = nullptr;
};

// The signed-out face: a centred "Login" that opens the login dialog.
QWidget* abLoginPanel(WindowContext& ctx, FFI& global, QWidget* parent);
// The failed-refresh face: the error and "Retry", which refreshes the user;
// `update` refreshes its text.
class NetworkErrorPanel final : public QWidget {
 public:
  NetworkErrorPanel(WindowContext& ctx, FFI& global, QWidget* parent = nullptr);
  void setError(const QString& text);

 private:
  QLabel* text_ = nullptr;
};

class AddressBook final : public QWidget {
 public:
  AddressBook(WindowContext& ctx, FFI& global, QWidget* peersView, const Observable<bool>& hideTagsPanel,
              QWidget* parent = nullptr);
  ~AddressBook() override;

  // The chips now shown, in order.
  std::vector<AddressBookTag*> chips() const;
  SearchDropDown* chooser() const { return chooser_; }
  // Opens the tag menu at `globalPos` (as the button's release does).
  void openTagMenu(QPoint globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void followBook();
  void rebuildChooser();
  void rebuildChips();
  void rebuildBadges();
  void layoutBody();

  WindowContext& ctx_;
  FFI& global_;
  const Observable<bool>& hideTags_;
  QPoint menuAt_;
  bool menuAtSet_ = false;
  std::shared_ptr<BaseAb> book_;
  QStackedLayout* pages_ = nullptr;
  QWidget* login_ = nullptr;
  NetworkErrorPanel* networkError_ = nullptr;
  QWidget* main_ = nullptr;
  QProgressBar* progress_ = nullptr;
  ErrorBanner* pullBanner_ = nullptr;
  ErrorBanner* pushBanner_ = nullptr;
  QBoxLayout* body_ = nullptr;
  QFrame* tagColumn_ = nullptr;
  SearchDropDown* chooser_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QScrollArea* tagScroll_ = nullptr;
  QWidget* chipsBox_ = nullptr;
  FlowLayout* chipsFlow_ = nullptr;
  QWidget* badges_ = nullptr;
  QWidget* peersView_ = nullptr;
  std::vector<Subscription> subs_;
  std::vector<Subscription> bookSubs_;
};

// The address-book and device-group panels of the peer tab page.
class ViewPeerTabPanels final : public PeerTabPanels {
 public:
  // `screenHeight` answers the height of the window's screen (0 unknown).
  ViewPeerTabPanels(WindowContext& ctx, const Observable<bool>& hideTagsPanel, std::function<int()> screenHeight);
  QWidget* addressBook(QWidget* peersView) override;
  QWidget* myGroup(QWidget* peersView) override;

 private:
  WindowContext& ctx_;
  const Observable<bool>& hideTags_;
  std::function<int()> screenHeight_;
};

}  // namespace ui
