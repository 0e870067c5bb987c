/*
 * Keeps pointer and keyboard input away from a wrapped widget while a shared flag is set. The
 * outer widget listens to the flag and passes it to an inner one, which lays an event-absorbing
 * sheet over the child and takes away its keyboard focus; an optional veil dims the picture on
 * top. The pointer entering starts the permission check, and its leaving clears the flag.
 */
#include "ui/views/remote_block_view.hpp"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {
namespace {

// Takes every pointer event that reaches it.
class RemoteBlockAbsorber final : public QWidget {
 public:
  explicit RemoteBlockAbsorber(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pointerAbsorber"));
    setFocusPolicy(Qt::NoFocus);
    // The absorber paints nothing, so the blocked child stays visible beneath it.
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::ContextMenu:
        // Accepting the event and returning true stops it here; an ignored one would travel on to
        // the parent widgets.
        e->accept();
        return true;
      default:
        return QWidget::event(e);
    }
  }
};

class RemoteBlockVeil final : public QWidget {
 public:
  explicit RemoteBlockVeil(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("remoteBlockVeil"));
    // The veil lies above the absorber, so pointer events must pass through it to be caught there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 128)); }
};

}  // namespace

PreventMouseKey::PreventMouseKey(QWidget* child, bool block, QWidget* parent)
    : QWidget(parent), child_(child), absorber_(new RemoteBlockAbsorber(this)) {
  setObjectName(QStringLiteral("PreventMouseKey"));
  if (child_ != nullptr) child_->setParent(this);
  // setBlocked returns early when the state is unchanged, so the absorber is hidden here for a
  // start without a block.
  absorber_->hide();
  setBlocked(block);
}

void PreventMouseKey::setBlocked(bool block) {
  if (block == blocked_) return;
  blocked_ = block;
  if (block) {
    absorber_->raise();
    absorber_->show();
    if (child_ != nullptr) {
      QWidget* focus = QApplication::focusWidget();
      // Changing the policy does not take focus from a widget that already has it, so keys would
      // still reach it without this.
      if (focus != nullptr && (focus == child_ || child_->isAncestorOf(focus))) focus->clearFocus();
      auto all = child_->findChildren<QWidget*>();
      // findChildren searches all levels below child_ but leaves out child_ itself.
      all.prepend(child_);
      for (QWidget* w : all) {
        // Widgets that never took focus are not saved, so lifting the block restores just those
        // changed here.
        if (w->focusPolicy() == Qt::NoFocus) continue;
        savedFocus_.emplace_back(w, w->focusPolicy());
        w->setFocusPolicy(Qt::NoFocus);
      }
    }
  } else {
    absorber_->hide();
    for (auto& [w, policy] : savedFocus_) {
      // A widget may be destroyed during the block; its saved pointer is then null and is skipped.
      if (!w.isNull()) w->setFocusPolicy(policy);
    }
    savedFocus_.clear();
  }
}

void PreventMouseKey::resizeEvent(QResizeEvent*) {
  if (child_ != nullptr) child_->setGeometry(rect());
  absorber_->setGeometry(rect());
}

PreventMouseKey* preventMouseKeyBuilder(bool block, QWidget* child) { return new PreventMouseKey(child, block); }

// The parameter block is moved into block_, and inner_ is built from block_, so block_ must be
// declared before inner_ in the class.
RemoteBlock::RemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
                         BlockPermission use, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      block_(std::move(block)),
      use_(std::move(use)),
      inner_(new PreventMouseKey(child, block_->get(), this)) {
  setObjectName(QStringLiteral("RemoteBlock"));
  setAttribute(Qt::WA_Hover);
  if (mask) veil_ = new RemoteBlockVeil(this);
  sub_ = block_->listen([this] { redraw(); });
  redraw();
}

// Asks isHidden rather than isVisible, so the answer does not depend on whether the parents are on
// screen.
bool RemoteBlock::maskShown() const { return veil_ != nullptr && !veil_->isHidden(); }

void RemoteBlock::redraw() {
  inner_->setBlocked(block_->get());
  if (veil_ != nullptr) {
    veil_->setVisible(block_->get());
    veil_->raise();
  }
}

void RemoteBlock::resizeEvent(QResizeEvent*) {
  inner_->setGeometry(rect());
  if (veil_ != nullptr) veil_->setGeometry(rect());
}

void RemoteBlock::enterEvent(QEnterEvent* event) {
  shouldBeBlocked(ctx_, block_, use_);
  QWidget::enterEvent(event);
}

void RemoteBlock::leaveEvent(QEvent* event) {
  // The listener runs redraw on this change, which hides the absorber and gives the focus policies
  // back. The next entry checks again.
  block_->set(false);
  QWidget::leaveEvent(event);
}

RemoteBlock* buildRemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
                              BlockPermission use) {
  return new RemoteBlock(ctx, std::move(block), child, mask, std::move(use));
}

}  // namespace ui
