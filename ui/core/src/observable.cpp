#include "ui/core/observable.hpp"

#include <algorithm>

namespace ui {
namespace detail {

void NotifierCore::unlisten(uint64_t id) noexcept {
  auto dead = [id](const Entry& e) { return e.id == id; };
  if (depth == 0) {
    std::erase_if(entries, dead);
    return;
  }
  // A listener may be running: it stays in place, marked, until the end.
  for (auto& e : entries) {
    if (e.id == id) {
      e.live = false;
      removed = true;
      return;
    }
  }
  std::erase_if(added, dead);
}

void NotifierCore::compact() noexcept {
  if (removed) {
    std::erase_if(entries, [](const Entry& e) { return !e.live; });
    removed = false;
  }
  if (!added.empty()) {
    for (auto& e : added) entries.push_back(std::move(e));
    added.clear();
  }
}

}  // namespace detail

Notifier::~Notifier() {
  // Destroyed by one of its own listeners: the core stays until that
  // notification has unwound.
  if (core_->depth > 0) core_->selfHold = std::move(core_);
}

Subscription Notifier::listen(std::function<void()> fn) const {
  detail::NotifierCore& c = *core_;
  const uint64_t id = c.nextId++;
  if (c.depth > 0) {
    c.added.push_back({id, std::move(fn), true});
  } else {
    c.entries.push_back({id, std::move(fn), true});
  }
  return Subscription(core_, id);
}

void Notifier::notify() {
  detail::NotifierCore* c = core_.get();
  ++c->depth;
  // Entries neither move nor disappear while depth > 0.
  const std::size_t n = c->entries.size();
  for (std::size_t i = 0; i < n && !c->selfHold; ++i) {
    auto& e = c->entries[i];
    if (e.live) e.fn();
  }
  if (--c->depth == 0) {
    if (c->selfHold) {
      std::shared_ptr<detail::NotifierCore> last = std::move(c->selfHold);
      return;  // the notifier is gone; its core goes with `last`
    }
    c->compact();
  }
}

std::size_t Notifier::listenerCount() const {
  std::size_t n = core_->added.size();
  for (const auto& e : core_->entries) n += e.live ? 1 : 0;
  return n;
}

}  // namespace ui
