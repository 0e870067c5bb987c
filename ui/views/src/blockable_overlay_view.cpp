/*
 * Stacks a page's widget under a surface that swallows mouse input, both inside an OverlayHost
 * that fills the view. The shared state's middleBlocked value decides whether that surface shows,
 * read once at construction and again on each notification. A press on the surface goes back out
 * through the state's onMiddleBlockedClick.
 */
#include "ui/views/blockable_overlay_view.hpp"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "ui/views/overlay_host.hpp"

namespace ui {
namespace {

// The page body with the middle surface above it.
class BlockableOverlayBody final : public QWidget {
 public:
  BlockableOverlayBody(QWidget* underlying, QWidget* middle) : underlying_(underlying), middle_(middle) {
    // Both widgets now belong to this body, and Qt deletes them with it.
    underlying_->setParent(this);
    middle_->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The two must overlap exactly, so each gets the full rect.
    underlying_->setGeometry(rect());
    middle_->setGeometry(rect());
  }

 private:
  QWidget* underlying_;
  QWidget* middle_;
};

class BlockableMiddleLayer final : public QWidget {
 public:
  explicit BlockableMiddleLayer(std::weak_ptr<BlockableOverlayState> state) : state_(std::move(state)) {
    setObjectName(QStringLiteral("middleLayer"));
    // Nothing is painted here, so the page stays visible through the blocking surface.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    // The locked copy keeps the state alive while its callback runs.
    auto s = state_.lock();
    if (s && s->onMiddleBlockedClick) s->onMiddleBlockedClick();
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  std::weak_ptr<BlockableOverlayState> state_;
};

}  // namespace

// The initialisers read state_, because the parameter has been moved from; state_ must therefore
// be declared before host_ and middle_.
BlockableOverlay::BlockableOverlay(WindowContext& ctx, QWidget* underlying,
                                   std::shared_ptr<BlockableOverlayState> state, QWidget* parent)
    : QWidget(parent),
      state_(std::move(state)),
      host_(new OverlayHost(ctx, OverlayHost::Role::keyed, state_->key(), this)),
      middle_(new BlockableMiddleLayer(state_)) {
  setObjectName(QStringLiteral("BlockableOverlay"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(host_);
  host_->setContent(new BlockableOverlayBody(underlying, middle_));
  const auto redraw = [this] {
    middle_->setVisible(state_->middleBlocked().get());
    middle_->raise();
  };
  sub_ = state_->middleBlocked().listen(redraw);
  redraw();
}

}  // namespace ui
