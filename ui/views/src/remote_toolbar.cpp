/*
 * Keeps a toolbar widget docked against one edge of an area inside its parent and lets the user
 * drag it elsewhere by its handle. The docking object holds the edge, the fraction along it and
 * the drag state. The constructor's subscriptions turn changes there and in the toolbar state into
 * a new arrangement, a move or a visibility check. Until placeIn() supplies a non-empty area, no
 * position is applied. During a drag, two helper widgets beside the toolbar show the drop target
 * and a picture of the handle.
 */
#include "ui/views/remote_toolbar.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QUuid>

#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/toolbar_docking.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar/handle_bar.hpp"
#include "ui/views/remote_toolbar/toolbar_row.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

// The drop preview: where the toolbar would dock. Covers the page's area
// but takes no pointer events.
class ToolbarDragPreview final : public QWidget {
 public:
  ToolbarDragPreview(const ToolbarDocking& docking, QWidget* parent) : QWidget(parent), docking_(docking) {
    setObjectName(QStringLiteral("toolbarDragPreview"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  // Empty unless both an edge and a fraction are previewed. The size is worked out for the
  // previewed edge, not the current one. Coordinates are relative to this widget, which is given
  // the same geometry as the docking area.
  QRectF previewRect() const {
    const auto edge = docking_.previewEdge.get();
    const auto fraction = docking_.previewFraction.get();
    if (!edge || !fraction) return {};
    const QSizeF size = toolbarSizeForEdge(*edge, docking_.toolbarSize.get());
    return {toolbarOffsetForEdge(*edge, QSizeF(this->size()), size, *fraction), size};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!docking_.dragging.get()) return;
    const QRectF r = previewRect();
    if (r.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = QColor::fromRgba(0xFFD71920);
    QPainterPath path;
    // The inset is half the 1.5 pen width, so the outline stays inside the rectangle.
    path.addRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    p.fillPath(path, withOpacity(primary, 10));
    p.setPen(QPen(withOpacity(primary, 55), 1.5));
    p.drawPath(path);
  }

 private:
  const ToolbarDocking& docking_;
};

}  // namespace

// docking_ is built from the members session_ and state_, because the parameters have already been
// moved from. Members initialise in declaration order, so both must be declared before docking_.
RemoteToolbar::RemoteToolbar(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
                             std::shared_ptr<ToolbarState> state, RemoteToolbarHooks hooks, QWidget* parent,
                             RemoteToolbarEntries entries, QString assetRoot)
    : QWidget(parent),
      ctx_(ctx),
      peerId_(std::move(peerId)),
      session_(std::move(session)),
      state_(std::move(state)),
      hooks_(std::move(hooks)),
      key_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      assetRoot_(assetRoot.isEmpty() ? defaultAssetRoot() : std::move(assetRoot)),
      docking_(std::make_unique<ToolbarDocking>(ctx, session_, state_)) {
  setObjectName(QStringLiteral("remoteToolbar"));
  setAttribute(Qt::WA_NoSystemBackground);
  docking_->readDragBounds();

  // Both helpers are children of the parent, so they can be drawn outside the toolbar's own
  // bounds. Without a parent neither is created, hence the checks before each use.
  if (parent != nullptr) {
    preview_ = new ToolbarDragPreview(*docking_, parent);
    preview_->hide();
    auto* copy = new QLabel(parent);
    copy->setObjectName(QStringLiteral("toolbarDragCopy"));
    copy->setAttribute(Qt::WA_TransparentForMouseEvents);
    copy->hide();
    dragCopy_ = copy;
  }

  row_ = new ToolbarRow(ctx_, peerId_, session_, state_, std::move(entries), assetRoot_, this);
  ToolbarHandleBar::DragHooks drag;
  drag.pressed = [this](QPoint global) {
    if (parentWidget() == nullptr) return;
    // Docking works in area coordinates: with the area at (0, 40), a press at (300, 45) in the
    // parent is passed on as (300, 5).
    docking_->pointerDown(parentWidget()->mapFromGlobal(global) - area_.topLeft());
    if (handle_) dragCopyGrab_ = handle_->mapFromGlobal(global);
  };
  drag.started = [this] { beginDrag(); };
  drag.moved = [this](QPoint global) { moveDrag(global); };
  drag.ended = [this] { endDrag(); };
  handle_ = new ToolbarHandleBar(ctx_, peerId_, session_, *docking_, assetRoot_, std::move(drag), this);
  auto* layout = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The callback holds a plain pointer to the docking object, so it must be unregistered before
  // that object dies. The key is unique to this toolbar, which lets the destructor remove just
  // this entry.
  if (hooks_.onEnterOrLeaveImageSetter) {
    ToolbarDocking* d = docking_.get();
    hooks_.onEnterOrLeaveImageSetter(key_, [d](bool entered) { d->imageEnteredOrLeft(entered); });
  }
  // Collapsing or changing edge alters the toolbar's shape and needs a full relayout; a new
  // fraction only slides it along the edge.
  subscriptions_.push_back(state_->collapse.listen([this] { relayout(); }));
  subscriptions_.push_back(state_->hide.listen([this] { updateVisibility(); }));
  subscriptions_.push_back(state_->initialized.listen([this] { updateVisibility(); }));
  subscriptions_.push_back(docking_->dockingReady.listen([this] { updateVisibility(); }));
  subscriptions_.push_back(docking_->edge.listen([this] { relayout(); }));
  subscriptions_.push_back(docking_->fraction.listen([this] { reposition(); }));
  auto repaintPreview = [this] {
    if (preview_) preview_->update();
  };
  subscriptions_.push_back(docking_->previewEdge.listen(repaintPreview));
  subscriptions_.push_back(docking_->previewFraction.listen(repaintPreview));
  if (auto f = session_.lock()) {
    subscriptions_.push_back(f->ffiModel->pi.isSet.listen([this] { docking_->frameUpdated(); }));
  }
  // The first layout hands docking a measured size before it is told that the first pass is done.
  relayout();
  updateVisibility();
  docking_->firstDrawingPassDone();
}

RemoteToolbar::~RemoteToolbar() {
  // Listeners go first, so none can call into a toolbar being torn down. The preview refers to the
  // docking object and is owned by the parent, so it is deleted here, while docking_ still exists.
  subscriptions_.clear();
  if (hooks_.onEnterOrLeaveImageCleaner) hooks_.onEnterOrLeaveImageCleaner(key_);
  delete preview_.data();
  delete dragCopy_.data();
}

QSize RemoteToolbar::sizeHint() const {
  return layout() != nullptr ? layout()->sizeHint() : QWidget::sizeHint();
}

// Takes both widgets out and adds them again, since direction and order depend on the edge. At the
// right edge, for example, they run left to right with the handle first.
void RemoteToolbar::relayout() {
  ++relayouts_;
  const ToolbarEdge edge = docking_->edge.get();
  const bool horizontal = isHorizontalEdge(edge);
  row_->setEdge(edge);
  handle_->setEdge(edge);
  row_->setVisible(!state_->collapse.get());
  auto* layout = static_cast<QBoxLayout*>(this->layout());
  layout->removeWidget(row_);
  layout->removeWidget(handle_);
  layout->setDirection(horizontal ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  const Qt::Alignment across = horizontal ? Qt::AlignHCenter : Qt::AlignVCenter;
  // The handle bar sits on the side towards the middle of the window.
  const bool handleFirst = edge == ToolbarEdge::bottom || edge == ToolbarEdge::right;
  if (handleFirst) {
    layout->addWidget(handle_, 0, across);
    layout->addWidget(row_, 0, across);
  } else {
    layout->addWidget(row_, 0, across);
    layout->addWidget(handle_, 0, across);
  }
  // The handle is 20 thick across the bar and keeps its hinted length along it: a hint 60 wide
  // gives 60 × 20 at the top edge.
  handle_->setFixedSize(horizontal ? handle_->sizeHint().width() : 20,
                        horizontal ? 20 : handle_->sizeHint().height());
  // Forces the layout now, so the size measured below belongs to the new arrangement.
  layout->activate();
  adjustSize();
  docking_->setMeasuredSize(QSizeF(sizeHint()));
  docking_->handleSlotBuilt();
  reposition();
}

void RemoteToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  docking_->setMeasuredSize(QSizeF(sizeHint()));
  // This sets the geometry again, but Qt sends another resize only if the size differs, so the
  // calls come to an end.
  reposition();
}

bool RemoteToolbar::shouldShow() const {
  return state_->initialized.get() && docking_->dockingReady.get() && !state_->hide.get();
}

// show() also passes through here, so no caller can reveal the toolbar before shouldShow() holds.
// A refused request is not remembered; updateVisibility() shows the toolbar once the conditions
// are met.
void RemoteToolbar::setVisible(bool visible) { QWidget::setVisible(visible && shouldShow()); }

void RemoteToolbar::updateVisibility() {
  setVisible(shouldShow());
  if (shouldShow()) reposition();
}

void RemoteToolbar::placeIn(const QRect& area) {
  area_ = area;
  if (preview_) preview_->setGeometry(area);
  reposition();
}

void RemoteToolbar::reposition() {
  if (area_.isEmpty()) return;
  const QSize size = sizeHint().boundedTo(area_.size());
  const QPointF offset = toolbarOffsetForEdge(docking_->edge.get(), QSizeF(area_.size()), QSizeF(size),
                                              docking_->fraction.get());
  setGeometry(QRect(area_.topLeft() + offset.toPoint(), size));
  raise();
  // The preview lies over the remote image, just below the toolbar.
  if (preview_) preview_->stackUnder(this);
  if (dragCopy_ && dragCopy_->isVisible()) dragCopy_->raise();
}

void RemoteToolbar::beginDrag() {
  if (dragCopy_ && handle_) {
    // Grabbed before the handle turns into a ghost, so the copy shows its normal look.
    static_cast<QLabel*>(dragCopy_.data())->setPixmap(handle_->grab());
    dragCopy_->resize(handle_->size());
    dragCopy_->move(mapToParent(handle_->pos()));
    dragCopyY_ = dragCopy_->y();
  }
  docking_->dragStart(QSizeF(area_.size()));
  handle_->setGhost(true);
  if (preview_) {
    preview_->setGeometry(area_);
    preview_->show();
    preview_->stackUnder(this);
  }
  if (dragCopy_) {
    dragCopy_->show();
    dragCopy_->raise();
  }
}

void RemoteToolbar::moveDrag(QPoint global) {
  if (parentWidget() == nullptr) return;
  const QPoint inParent = parentWidget()->mapFromGlobal(global);
  docking_->dragUpdate(inParent - area_.topLeft(), QSizeF(area_.size()));
  if (dragCopy_) {
    // Subtracting the grab point keeps the copy under the pointer as it was pressed: pointer (500,
    // 60) with grab (10, 5) gives (490, 55).
    const QPoint topLeft = inParent - dragCopyGrab_;
    // Single-edge docking moves the copy only sideways.
    dragCopy_->move(docking_->allowMultiEdgeDock.get() ? topLeft : QPoint(topLeft.x(), dragCopyY_));
  }
}

void RemoteToolbar::endDrag() {
  // Committed before relayout(), which reads the edge and fraction from docking.
  docking_->commitDrag();
  if (dragCopy_) dragCopy_->hide();
  if (preview_) preview_->hide();
  handle_->setGhost(false);
  relayout();
}

}  // namespace ui
