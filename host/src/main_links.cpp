#include "host/main_links.hpp"

namespace host {

void MainLinkSource::listen(Handler handler) {
  handler_ = std::move(handler);
  if (!handler_) return;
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

}  // namespace host
