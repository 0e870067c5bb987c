/*
 * Replaces a window's content in place without replacing the widget that holds it. The builder
 * runs once at construction, and each rebuild marks the present widget tree for layout and paint,
 * refreshes the system window theme, then calls the builder again and swaps the result in. A
 * per-window record in the registry holds the root view, so code that has only the WindowContext
 * can reach it. A wrapper made as window root writes its content there after every build, and the
 * next rebuild reads it to decide whether the walk runs.
 */
#include "ui/windows/refresh_wrapper.hpp"

#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <memory>

#include "ui/core/window_context.hpp"
#include "ui/models/theme.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRefreshWrapperLog{"ui::windows"};

struct RootViewRecord {
  QPointer<QWidget> view;
};

RootViewRecord& rootRecord(WindowContext& ctx) {
  static const QString kTag = QStringLiteral("root_view");
  if (auto* r = ctx.registry().tryFind<RootViewRecord>(kTag)) return *r;
  return ctx.registry().putPermanent<RootViewRecord>(kTag, std::make_shared<RootViewRecord>());
}

// Layouts are children too, but they are not widgets: they are neither counted nor entered. A
// panel with a layout and one label gives 2 when its parent is walked.
int markBelow(QWidget* root) {
  int marked = 0;
  // Depth first, children in their stacking order.
  for (QObject* child : root->children()) {
    auto* w = child->isWidgetType() ? static_cast<QWidget*>(child) : nullptr;
    if (w == nullptr) continue;
    w->updateGeometry();
    w->update();
    ++marked;
    marked += markBelow(w);
  }
  return marked;
}

}  // namespace

RefreshWrapper::RefreshWrapper(WindowContext& ctx, Builder builder, bool windowRoot, QWidget* parent)
    : QWidget(parent), ctx_(ctx), builder_(std::move(builder)), windowRoot_(windowRoot) {
  setObjectName(QStringLiteral("RefreshWrapper"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build();
}

RefreshWrapper::~RefreshWrapper() = default;

RefreshWrapper* RefreshWrapper::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* wrapper = dynamic_cast<RefreshWrapper*>(const_cast<QWidget*>(w))) return wrapper;
  }
  ZLOG_DEBUG(kRefreshWrapperLog, "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?");
  return nullptr;
}

void RefreshWrapper::rebuild() {
  const auto id = ctx_.windowId();
  ZLOG_DEBUG(kRefreshWrapperLog, "=====Global State Rebuild (win-{})=====", id ? std::to_string(*id) : std::string("main"));
  // This runs before build(), so the count is of the outgoing content.
  lastMarked_ = rootView(ctx_) != nullptr ? markBelow(this) : 0;
  static_cast<void>(updateSystemWindowTheme(ctx_));
  build();
}

void RefreshWrapper::build() {
  QWidget* old = content_.data();
  QWidget* made = builder_ ? builder_(*this) : nullptr;
  if (old != nullptr && old != made) {
    // The old content may be what asked for the rebuild: it goes on a later
    // turn, out of the tree at once.
    layout()->removeWidget(old);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  // A builder may hand back the same widget, which then keeps its place in the layout, or null,
  // which leaves the wrapper empty and, for a window root, clears the root view.
  content_ = made;
  if (made != nullptr && made != old) layout()->addWidget(made);
  if (windowRoot_) setRootView(ctx_, made);
}

QWidget* rootView(WindowContext& ctx) { return rootRecord(ctx).view.data(); }
void setRootView(WindowContext& ctx, QWidget* view) { rootRecord(ctx).view = view; }

}  // namespace ui
