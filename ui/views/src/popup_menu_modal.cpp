/*
 * Shows a popup menu as a layer on the window's root overlay and reports its closing through a
 * future. showMenu() inserts the layer; its builder puts a PopupMenu on a backdrop, which places
 * the menu whenever it is resized. Item taps and presses outside both end in the handle's close,
 * which removes the layer and settles the future.
 */
#include "ui/views/popup_menu.hpp"

#include <QMouseEvent>

#include <zyk_common/log.hpp>

#include "ui/core/window_context.hpp"
#include "ui/models/overlay.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kModalMenuLog{"ui::views"};

// The menu's transparent backdrop, filling the overlay: places the menu and
// closes it on a press outside.
class MenuBackdrop final : public QWidget {
 public:
  MenuBackdrop(PopupMenu* menu, QRect position, std::shared_ptr<MenuHandle> handle, QWidget* parent)
      : QWidget(parent), menu_(menu), position_(position), handle_(std::move(handle)) {
    setObjectName(QStringLiteral("menuBackdrop"));
    menu_->setParent(this);
  }
  // Asks for far more than a window offers, so the overlay gives the backdrop all its space.
  QSize sizeHint() const override { return {QWIDGETSIZE_MAX / 2, QWIDGETSIZE_MAX / 2}; }
  PopupMenu* menu() const { return menu_; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (!menu_->geometry().contains(event->position().toPoint())) handle_->close();
  }

 private:
  void place() {
    // Must precede sizeHint(), which uses this height as its cap.
    menu_->setMaximumMenuHeight(height());
    QSize size = menu_->sizeHint().boundedTo(this->size());
    // `position_` is in global coordinates, so it is mapped anew on each resize.
    const QPoint local = mapFromGlobal(position_.topLeft());
    const QPoint at = placeMenu(size, QRect(local, position_.size()), rect(), QMargins(), isRightToLeft());
    menu_->setGeometry(QRect(at, size));
  }
  PopupMenu* menu_;
  QRect position_;
  std::shared_ptr<MenuHandle> handle_;
};

}  // namespace

bridge::Future<void> showMenu(WindowContext& ctx, std::vector<PopupMenuItem> items, QRect position,
                              std::optional<double> elevation) {
  static_cast<void>(elevation);  // a flat card on this platform
  Overlay* overlay = OverlayDirectory::of(ctx).root();
  if (overlay == nullptr) {
    ZLOG_DEBUG(kModalMenuLog, "showMenu: the window has no overlay");
    return bridge::Future<void>::ready({});
  }
  bridge::Promise<void> done;
  auto future = done.future();
  auto handle = std::make_shared<MenuHandle>();
  // The close callback is made before the layer exists, so it shares this slot, which insert()
  // fills at the end.
  auto entry = std::make_shared<std::shared_ptr<OverlayEntry>>();
  handle->setClose([entry, done] {
    if (*entry) (*entry)->remove();
    done.settle({});
  });
  WindowContext* c = &ctx;
  auto shared = std::make_shared<std::vector<PopupMenuItem>>(std::move(items));
  LayerSpec spec;
  spec.modal = false;
  spec.contentClickable = true;
  spec.alignX = -1;
  spec.alignY = -1;
  spec.builder = [c, shared, handle, position](QObject* parent) -> QObject* {
    auto* layerWidget = qobject_cast<QWidget*>(parent);
    // Copies the items, so the shared list stays intact if the builder runs again.
    auto* menu = new PopupMenu(*c, *shared, handle);
    return new MenuBackdrop(menu, position, handle, layerWidget);
  };
  *entry = overlay->insert(std::move(spec));
  return future;
}

}  // namespace ui
