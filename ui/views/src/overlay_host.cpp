/*
 * Stacks dialogs and notices as child widgets above a content page. insert() makes a layer as
 * large as the host, lets it build its view and hands back an entry for removing or rebuilding it.
 * Each layer sizes and positions its own view, and does so again when the host is resized or the
 * view's layout changes. Dismissal hides a layer at once but deletes it later, so the dismissed
 * flag decides whether a layer still counts, not its existence.
 */
#include "ui/views/overlay_host.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "app/shown_dialog.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/theme.hpp"

namespace ui {
namespace {

// The host owns the layer, so the entry only watches it through a QPointer that turns null on
// deletion. An entry may outlive its layer; remove() and markNeedsBuild() then do nothing.
class OverlayHostEntry final : public OverlayEntry {
 public:
  explicit OverlayHostEntry(OverlayLayer* layer) : layer_(layer) {}
  void remove() override {
    if (layer_ && !layer_->dismissed()) layer_->dismiss();
  }
  void markNeedsBuild() override {
    if (mounted()) layer_->build();
  }
  bool mounted() const override { return layer_ && !layer_->dismissed(); }

 private:
  QPointer<OverlayLayer> layer_;
};

bool overlayHostIsDark(WindowContext& ctx) {
  ThemeMode mode = themeMode(ctx).get();
  // Only the system setting looks at the window's appearance; an explicit light or dark choice
  // wins over it.
  if (mode == ThemeMode::system) {
    mode = ctx.appearance().current() == Appearance::dark ? ThemeMode::dark : ThemeMode::light;
  }
  return mode == ThemeMode::dark;
}

}  // namespace

OverlayHost::OverlayHost(WindowContext& ctx, Role role, const QString& key, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("OverlayHost"));
  setFocusPolicy(Qt::NoFocus);
  OverlayDirectory& dir = OverlayDirectory::of(ctx);
  if (role == Role::root) dir.setRoot(this);
  if (!key.isEmpty()) dir.add(key, this);
}

OverlayHost::~OverlayHost() { OverlayDirectory::of(ctx_).forget(this); }

// Takes ownership by reparenting. The previous page is deleted later, so it can be replaced from
// within one of its own handlers. Lowering the new page keeps it beneath layers that are already
// open.
void OverlayHost::setContent(QWidget* content) {
  if (content_ == content) return;
  if (content_) content_->deleteLater();
  content_ = content;
  if (content != nullptr) {
    content->setParent(this);
    content->setGeometry(rect());
    content->lower();
    content->show();
  }
}

std::shared_ptr<OverlayEntry> OverlayHost::insert(LayerSpec spec) {
  auto* layer = new OverlayLayer(*this, std::move(spec));
  // Must come before build(), because place() works from the layer's size.
  layer->setGeometry(rect());
  layer->raise();
  layer->build();
  layer->show();
  return std::make_shared<OverlayHostEntry>(layer);
}

// The order is bottom to top, as raise() moves a widget to the end of its parent's children.
std::vector<OverlayLayer*> OverlayHost::layers() const {
  std::vector<OverlayLayer*> out;
  for (QObject* child : children()) {
    if (auto* layer = dynamic_cast<OverlayLayer*>(child); layer != nullptr && !layer->dismissed()) {
      out.push_back(layer);
    }
  }
  return out;
}

std::size_t OverlayHost::layerCount() const { return layers().size(); }

QColor OverlayHost::shadeColour() const {
  // The first byte is the alpha of a black shade: 0x73 is 115 of 255, about 45 percent, and 0x1F
  // is 31 of 255, about 12 percent.
  return overlayHostIsDark(ctx_) ? QColor::fromRgba(0x73000000) : QColor::fromRgba(0x1F000000);
}

void OverlayHost::relayout() {
  if (content_) content_->setGeometry(rect());
  for (OverlayLayer* layer : layers()) {
    layer->setGeometry(rect());
    layer->place();
  }
}

void OverlayHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void OverlayHost::keyPressEvent(QKeyEvent* event) {
  // The key is accepted whatever the interceptors do with it, so it doesn't travel on to a parent
  // widget.
  if (event->key() == Qt::Key_Back) {
    BackInterceptors::of(ctx_).dispatch();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

OverlayLayer::OverlayLayer(OverlayHost& host, LayerSpec spec) : QWidget(&host), host_(host), spec_(std::move(spec)) {
  setObjectName(spec_.modal ? QStringLiteral("OverlayModalLayer") : QStringLiteral("OverlayLayer"));
  // A clickable notice needs its layer to pass events on to the content;
  // the rest of such a layer is masked out (see place()).
  if (!spec_.modal && !spec_.contentClickable) setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OverlayLayer::build() {
  // A rebuild may be asked for by the old view itself, so that view is hidden now and deleted
  // later.
  if (view_) {
    QWidget* old = view_;
    old->hide();
    old->deleteLater();
  }
  QObject* made = spec_.builder ? spec_.builder(this) : nullptr;
  // A missing builder, or one that returns no widget, leaves this null and the layer without a
  // view.
  view_ = qobject_cast<QWidget*>(made);
  if (view_) {
    if (view_->parentWidget() != this) view_->setParent(this);
    if (!spec_.modal && !spec_.contentClickable) view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (spec_.modal) view_->setProperty(app::kDialogViewProperty, true);
    view_->installEventFilter(this);
    place();
    view_->show();
  }
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::LayoutRequest) placeLater();
  return QWidget::eventFilter(watched, event);
}

// After the content's layouts have settled (the request is handled after
// the filters see it), and once for any number of requests in one turn.
void OverlayLayer::placeLater() {
  if (placePending_) return;
  placePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Reset before placing, so that a layout request caused by place() can queue another
        // round.
        placePending_ = false;
        if (!dismissed_) place();
      },
      Qt::QueuedConnection);
}

// An alignment runs from -1 to 1. In an area 800 wide, a view 200 wide leaves 600 free, so -1
// gives x = 0, 0 gives 300 and 1 gives 600. Modal views are always centred.
void OverlayLayer::place() {
  if (!view_) return;
  // Brings a pending layout up to date first, or the size hint could describe the old content.
  if (view_->layout() != nullptr) view_->layout()->activate();
  const QSize area = size();
  const QSize hint = view_->sizeHint().expandedTo(view_->minimumSizeHint());
  int w = std::min({hint.width(), view_->maximumWidth(), std::max(0, area.width())});
  // Asked with the width already cut to fit, since wrapped text grows taller as it gets narrower.
  int h = view_->hasHeightForWidth() ? view_->heightForWidth(w) : hint.height();
  h = std::min({std::max(h, 0), view_->maximumHeight(), std::max(0, area.height())});
  const double ax = spec_.modal ? 0.0 : spec_.alignX;
  const double ay = spec_.modal ? 0.0 : spec_.alignY;
  const int x = static_cast<int>((area.width() - w) * (ax + 1.0) / 2.0);
  const int y = static_cast<int>((area.height() - h) * (ay + 1.0) / 2.0);
  view_->setGeometry(x, y, w, h);
  // Set again on each placement, or a moved or grown notice would be clipped to its old outline.
  if (!spec_.modal && spec_.contentClickable) setMask(QRegion(view_->geometry()));
}

// Often runs inside an event handler of the layer or its view, so deletion has to wait.
void OverlayLayer::dismiss() {
  dismissed_ = true;
  hide();
  deleteLater();
}

void OverlayLayer::paintEvent(QPaintEvent*) {
  if (!spec_.modal) return;
  QPainter p(this);
  p.fillRect(rect(), host_.shadeColour());
}

// Accepting the press keeps it from the host and makes the matching release arrive here.
void OverlayLayer::mousePressEvent(QMouseEvent* event) { event->accept(); }

void OverlayLayer::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A release inside the dialog's view never closes it; only the shade's.
  if (view_ && view_->geometry().contains(event->position().toPoint())) return;
  if (spec_.onShadeReleased) {
    // Called through a copy, which stays alive even if the callback destroys this layer.
    auto fn = spec_.onShadeReleased;
    fn();
  }
}

}  // namespace ui
