#include "ui/core/task.hpp"

#include <QMetaObject>

#include <zyk_common/log.hpp>

namespace ui {
namespace {
const zyk_common::log::Target kTaskLog{"ui::core"};
}  // namespace

TaskScope::TaskScope(Timers& timers) : timers_(timers) {}

TaskScope::~TaskScope() {
  dying_ = true;
  // Each root takes its awaited children, timers and promises with it;
  // nothing is resumed.
  auto roots = std::move(roots_);
  roots_.clear();
  for (auto& [id, h] : roots) h.destroy();
}

void TaskScope::post(std::function<void()> fn) {
  if (dying_) return;
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

uint64_t TaskScope::adopt(std::coroutine_handle<> root) {
  const uint64_t id = next_++;
  roots_.emplace(id, root);
  return id;
}

void TaskScope::finish(uint64_t id) {
  auto it = roots_.find(id);
  if (it == roots_.end()) return;
  auto h = it->second;
  roots_.erase(it);
  h.destroy();
}

void TaskScope::abandon(uint64_t id) {
  post([this, id] { finish(id); });
}

namespace detail {

void logTaskFailure(const std::string& name, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kTaskLog, "{} failed: {}", name, e.what());
  } catch (...) {
    ZLOG_DEBUG(kTaskLog, "{} failed: {}", name, "unknown exception");
  }
}

}  // namespace detail
}  // namespace ui
