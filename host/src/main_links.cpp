/*
 * Holds links until the app listens, and settles at startup whether this process serves the link
 * socket or ends in favour of another. The socket server feeds deliver(), which queues a link
 * while no handler is set; listen() then passes the queue on in order of arrival.
 */
#include "host/main_links.hpp"

#include "host/link_socket.hpp"

namespace host {

void MainLinkSource::listen(Handler handler) {
  handler_ = std::move(handler);
  if (!handler_) return;
  // Moved out first, so a handler that calls back into this object does not change the list being
  // walked.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const QString& link : waiting) handler_(link);
}

void MainLinkSource::deliver(const QString& link) {
  if (handler_) {
    handler_(link);
  } else {
    waiting_.push_back(link);
  }
}

LinkStartup serveOrHandOver(const QString& dir, const std::optional<QString>& link,
                            const std::shared_ptr<MainLinkSource>& links, std::FILE* out) {
  LinkStartup start;
  start.server = std::make_unique<LinkSocketServer>([links](const QString& l) { links->deliver(l); });
  if (start.server->listen(dir)) return start;
  start.server.reset();
  start.endNow = true;
  if (link) {
    handLinkOver(dir, *link);
  } else {
    std::fputs("Tessaly is already running\n", out);
    std::fflush(out);
  }
  return start;
}

}  // namespace host
