// The ID part of the incoming-connection model (ui/stubs): it formats IDs,
// which only the models know.
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/stubs/models.hpp"

namespace ui {

ServerModel::ServerModel(WindowContext& ctx)
    : serverId(std::make_shared<IDTextEditingController>()), ctx_(ctx) {
  serverId->setText(translate(ctx, QStringLiteral("Generating ...")));
}

bridge::Future<void> ServerModel::fetchID() {
  bridge::Promise<void> done;
  auto future = done.future();
  // The model lives as long as its window's session object; the reply runs
  // on the window's loop while the object is alive.
  ctx_.bridge().mainGetMyId().then([this, done](bridge::Outcome<QString> id) {
    if (!id) {
      done.settle(id.error());
      return;
    }
    if (id.value() != myId_) {
      myId_ = id.value();
      serverId->setId(myId_);
      notifier.notify();
    }
    done.settle(bridge::Outcome<void>());
  });
  return future;
}

}  // namespace ui
