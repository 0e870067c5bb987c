#pragma once
// The session toolbar's button row: pin, display switch, mobile actions,
// monitor, control, display, keyboard, chat, voice call, recording and
// close, by their conditions, in a row on horizontal edges and a column on
// vertical ones. Rebuilt only when what it shows changes.

#include <QBoxLayout>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/models/toolbar_placement.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"

namespace ui {

class FFI;
class ToolbarIconButton;
class ToolbarState;
class WindowContext;

class ToolbarRow final : public QWidget {
 public:
  ToolbarRow(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
             std::shared_ptr<ToolbarState> state, RemoteToolbarEntries entries, QString assetRoot,
             QWidget* parent = nullptr);

  void setEdge(ToolbarEdge edge);
  // Builds the items again when the facts they depend on changed.
  void refresh();
  int rebuildCount() const { return rebuilds_; }
  // The item by its name ("pin", "mainMonitorSwitch", "mobileActions",
  // "monitor", "control", "display", "keyboard", "chat", "voiceCall",
  // "record", "close"), or null when not shown.
  ToolbarIconButton* item(const QString& name) const;
  std::vector<QString> itemNames() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Facts;
  Facts facts() const;
  // The control list, the voice-call devices and the chat overlay of the
  // session, where the window supplied none.
  void installDefaultEntries();
  void rebuild();

  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> session_;
  std::shared_ptr<ToolbarState> state_;
  RemoteToolbarEntries entries_;
  QString assetRoot_;
  ToolbarEdge edge_ = ToolbarEdge::top;
  QBoxLayout* layout_ = nullptr;
  std::vector<std::pair<QString, QPointer<ToolbarIconButton>>> items_;
  std::shared_ptr<void> lastFacts_;
  int rebuilds_ = 0;
  ToolbarPicture picture_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace ui
