/*
 * Gives a session window its own frame and id, and fetches the other remote windows' coordinates
 * through the window manager.
 */
#include "ui/windows/session_window_geometry.hpp"

#include <memory>
#include <utility>

#include "ui/core/json.hpp"
#include "ui/core/window_context.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {

void ManagerSessionWindowGeometry::otherRemoteWindowCoords(CoordsAnswer done) {
  pallorinWinManager(ctx_).getOtherRemoteWindowCoordsFromMain().then(
      [done = std::move(done)](bridge::Outcome<std::vector<Json>> r) {
        if (!r) {
          // Nullopt tells a failed request apart from an empty list, which means there are no
          // other windows.
          done(std::nullopt);
          return;
        }
        QStringList texts;
        for (const Json& record : r.value()) texts << QString::fromStdString(writeJson(record));
        done(std::move(texts));
      });
}

std::optional<QRectF> ManagerSessionWindowGeometry::ownFrame() {
  return multiWindow(ctx_).frame(ui::ownWindowId(ctx_));
}

// A context without a window id counts as window 0.
int ManagerSessionWindowGeometry::ownWindowId() const { return ctx_.windowId().value_or(0); }

void attachSessionWindowGeometry(WindowContext& ctx) {
  // An entry already in the registry is kept, so attaching twice does no harm.
  if (ctx.registry().tryFind<SessionWindowGeometry>(QString()) != nullptr) return;
  ctx.registry().putPermanent<SessionWindowGeometry>(QString(),
                                                     std::make_shared<ManagerSessionWindowGeometry>(ctx));
}

}  // namespace ui
