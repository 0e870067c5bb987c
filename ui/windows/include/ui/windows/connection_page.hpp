#pragma once
// The right pane of the home page: the remote-ID card (title, the ID field
// with its suggestions, Connect and the more menu), the peer tab page and,
// unless the build is outgoing-only, the service status view. Also the
// status view alone, which incoming-only builds show in the left pane.
//
// The page registers its field's two controllers in the window's registry
// (no tag) so that the connect action shows a formatted ID in the field from
// anywhere in the main window, and removes them when it goes.

#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/core/observable.hpp"

class QFont;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace ui {

class WindowContext;
class AllPeersLoader;
class IDTextEditingController;
class OnlineStatusModel;
class SuggestionListModel;
class TextFieldModel;

// The service status: a coloured dot, the status text and, while the
// service is stopped, "Start service".
class OnlineStatusWidget final : public QWidget {
 public:
  // `onBuild` runs each time the status text is built.
  OnlineStatusWidget(WindowContext& ctx, std::function<void()> onBuild = {}, QWidget* parent = nullptr);
  ~OnlineStatusWidget() override;
  OnlineStatusModel& model() { return *model_; }
  QColor dotColour() const;

 private:
  void rebuild();

  WindowContext& ctx_;
  std::function<void()> onBuild_;
  std::unique_ptr<OnlineStatusModel> model_;
  QWidget* dot_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* start_ = nullptr;
  Subscription sub_;
};

// The point size at which `text` in `font` (its size the largest) fits
// `width` on one line: the largest whole size that fits, never below
// `smallest`.
int fittedTitlePointSize(const QFont& font, const QString& text, int width, int smallest = 12);

// The connection page's heading on one line: its font shrinks as the width
// narrows, down to size 12; below that the text ends in an ellipsis.
class FittedTitle final : public QWidget {
 public:
  FittedTitle(QString text, QFont font, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // The point size the title is drawn at, for the current width.
  int shownPointSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
};

// The peer lists' tab page.
QWidget* buildPeerTabPage(WindowContext& ctx, QWidget* parent);

class ConnectionPage final : public QWidget {
 public:
  explicit ConnectionPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  // Connects to the ID field's ID (blanks removed); nothing for an empty one.
  void onConnect(bool isFileTransfer = false);

  IDTextEditingController& idController() { return *idController_; }
  QLineEdit& idField() { return *field_; }
  QListView& suggestionList() { return *list_; }
  SuggestionListModel& suggestions() { return *suggestions_; }
  AllPeersLoader& loader() { return *loader_; }
  const Observable<bool>& focused() const { return focused_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class WindowEvents;
  void onTextEdited(const QString& text);
  void refreshSuggestions();
  void placeSuggestions();
  void choose(int row);
  void showField();
  void openMoreMenu(QPoint at);
  void askLastRemoteId();

  WindowContext& ctx_;
  std::shared_ptr<IDTextEditingController> idController_;
  std::shared_ptr<TextFieldModel> fieldController_;
  std::unique_ptr<AllPeersLoader> loader_;
  std::unique_ptr<SuggestionListModel> suggestions_;
  std::unique_ptr<WindowEvents> windowEvents_;
  Observable<bool> focused_{false};
  Observable<bool> menuOpen_{false};
  QLineEdit* field_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* card_ = nullptr;
  QToolButton* more_ = nullptr;
  QPoint morePressedAt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
