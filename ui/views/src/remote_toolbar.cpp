#include "ui/views/remote_toolbar.hpp"

#include <QUuid>

#include "ui/models/toolbar_state.hpp"

namespace ui {

RemoteToolbar::RemoteToolbar(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
                             std::shared_ptr<ToolbarState> state, RemoteToolbarHooks hooks, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      peerId_(std::move(peerId)),
      session_(std::move(session)),
      state_(std::move(state)),
      hooks_(std::move(hooks)),
      key_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName(QStringLiteral("remoteToolbar"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  if (hooks_.onEnterOrLeaveImageSetter) hooks_.onEnterOrLeaveImageSetter(key_, [](bool) {});
}

RemoteToolbar::~RemoteToolbar() {
  if (hooks_.onEnterOrLeaveImageCleaner) hooks_.onEnterOrLeaveImageCleaner(key_);
}

}  // namespace ui
