#pragma once
// The widget behind `Overlay`: the page it covers, with layers stacked above
// it. One per window root (registered as the window's root overlay) and one
// per page that wants its dialogs to cover only itself (registered under
// its key). A modal layer shades the whole host and centres its content; a
// non-modal layer lets pointer input through and places its content by its
// alignment. The Back key reaching the host goes to the window's back
// interceptors.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/models/overlay.hpp"

namespace ui {

class WindowContext;

class OverlayLayer;

class OverlayHost final : public QWidget, public Overlay {
 public:
  enum class Role { root, keyed };
  // `key` names the host for `OverlayKeyState` (keyed hosts).
  OverlayHost(WindowContext& ctx, Role role, const QString& key, QWidget* parent = nullptr);
  ~OverlayHost() override;

  // The covered page, which fills the host; the host takes it as a child.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  std::shared_ptr<OverlayEntry> insert(LayerSpec spec) override;
  QObject* context() override { return this; }
  std::size_t layerCount() const override;
  // The live layers, bottom first.
  std::vector<OverlayLayer*> layers() const;

  // Light or dark shade for modal layers.
  QColor shadeColour() const;
  WindowContext& windowContext() const { return ctx_; }
  // Puts every layer's content where its layer description places it.
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  WindowContext& ctx_;
  QPointer<QWidget> content_;
};

// One layer of an OverlayHost. Its content is placed again whenever its
// size hint changes (a layout request on the content), once per turn of the
// event loop, so a dialog whose content grows or shrinks later stays whole.
class OverlayLayer final : public QWidget {
 public:
  OverlayLayer(OverlayHost& host, LayerSpec spec);

  void build();
  void place();
  void dismiss();
  bool dismissed() const { return dismissed_; }
  QWidget* contentView() const { return view_; }
  bool modal() const { return spec_.modal; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeLater();

  OverlayHost& host_;
  LayerSpec spec_;
  QPointer<QWidget> view_;
  bool dismissed_ = false;
  bool placePending_ = false;
};

}  // namespace ui
