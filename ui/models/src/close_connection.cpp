/*
 * Closes a connection from its window: it finds the tab controller, lets a terminal window close
 * itself through its close hook, and otherwise closes the tab with the given id.
 */
#include "ui/models/close_connection.hpp"

#include <exception>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCloseConnectionLog{"ui::models"};

void logTerminalCloseFailure(const std::string& what) {
  ZLOG_DEBUG(kCloseConnectionLog, "[closeConnection] Failed to close terminal window: {}", what);
}

}  // namespace

void closeConnection(WindowContext& ctx, const std::optional<QString>& id) {
  auto* tabs = ctx.registry().tryFind<ConnectionTabs>(QString());
  if (tabs == nullptr) {
    ZLOG_DEBUG(kCloseConnectionLog, "closeConnection: no tab controller in this window");
    return;
  }
  if (tabs->isTerminal()) {
    if (auto close = tabs->onCloseWindow()) {
      // The hook can fail by throwing before it returns a future, or later through the future's
      // outcome; both end in the same debug line.
      try {
        close().then([](bridge::Outcome<void> r) {
          if (!r) logTerminalCloseFailure(r.error().toString().toStdString());
        });
      } catch (const std::exception& e) {
        logTerminalCloseFailure(e.what());
      }
      return;
    }
  }
  tabs->closeBy(id);
}

}  // namespace ui
