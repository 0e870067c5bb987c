#include "bridge/runtime.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

namespace bridge {

namespace {

QEvent::Type wakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

struct Delivery {
  int64_t port;
  Outcome<OwnedTree> message;
};

// Whether a stream keeps its port open after this message: only a readable
// success item ([0, …]) does.
bool continuesStream(const Outcome<OwnedTree>& msg) {
  if (!msg) return false;
  const UiCObject* root = msg.value().root();
  if (root->kind != UI_KIND_LIST || root->v.list.count < 1) return false;
  const UiCObject* action = root->v.list.items[0];
  return (action->kind == UI_KIND_INT32 && action->v.i32 == 0) ||
         (action->kind == UI_KIND_INT64 && action->v.i64 == 0);
}

}  // namespace

// The queue between the core's threads and one window. Closed when the window
// goes; a closed mailbox refuses everything.
class Mailbox {
 public:
  explicit Mailbox(QObject* receiver) : receiver_(receiver) {}

  // Moves `msg` in and wakes the window when the queue was empty; false
  // (leaving `msg` alone) once closed.
  bool push(int64_t port, Outcome<OwnedTree>& msg) {
    std::lock_guard lock(m_);
    if (receiver_ == nullptr) return false;
    const bool wake = queue_.empty();
    queue_.push_back(Delivery{port, std::move(msg)});
    if (wake) QCoreApplication::postEvent(receiver_, new QEvent(wakeEventType()));
    return true;
  }

  // Swaps the queue with `into` (which comes back empty, keeping its room).
  void take(std::vector<Delivery>& into) {
    into.clear();
    std::lock_guard lock(m_);
    queue_.swap(into);
  }

  std::vector<Delivery> close() {
    std::lock_guard lock(m_);
    receiver_ = nullptr;
    return std::exchange(queue_, {});
  }

 private:
  std::mutex m_;
  QObject* receiver_;
  std::vector<Delivery> queue_;
};

// ---- PortRegistry ----------------------------------------------------------

struct PortEntry {
  std::mutex m;
  bool open = true;
  PortKind kind;
  std::shared_ptr<Mailbox> mailbox;
  QString label;
};

struct PortRegistry::Impl {
  mutable std::mutex m;
  std::unordered_map<int64_t, std::shared_ptr<PortEntry>> ports;
  int64_t next = 1;
};

PortRegistry& PortRegistry::instance() {
  static PortRegistry registry;
  return registry;
}

PortRegistry::Impl& PortRegistry::impl() const {
  // Never destroyed: core threads may still post while the process exits.
  static Impl* impl = new Impl;
  return *impl;
}

int64_t PortRegistry::open(PortKind kind, std::shared_ptr<Mailbox> mailbox, QString label) {
  auto e = std::make_shared<PortEntry>();
  e->kind = kind;
  e->mailbox = std::move(mailbox);
  e->label = std::move(label);
  std::lock_guard lock(impl().m);
  const int64_t port = impl().next++;
  impl().ports.emplace(port, std::move(e));
  return port;
}

void PortRegistry::close(int64_t port) {
  std::shared_ptr<PortEntry> e;
  {
    std::lock_guard lock(impl().m);
    auto it = impl().ports.find(port);
    if (it == impl().ports.end()) return;
    e = std::move(it->second);
    impl().ports.erase(it);
  }
  std::lock_guard lock(e->m);  // waits for a post in progress
  e->open = false;
}

std::size_t PortRegistry::openPorts() const {
  std::lock_guard lock(impl().m);
  return impl().ports.size();
}

bool PortRegistry::post(int64_t port, UiCObject* value) noexcept {
  std::shared_ptr<PortEntry> e;
  {
    std::lock_guard lock(impl().m);
    auto it = impl().ports.find(port);
    if (it == impl().ports.end()) return false;
    e = it->second;
  }
  std::unique_lock lock(e->m);
  if (!e->open) return false;
  Outcome<OwnedTree> msg = copyTree(value);
  if (e->kind == PortKind::Async || !continuesStream(msg)) {
    e->open = false;
    std::lock_guard reg(impl().m);
    impl().ports.erase(port);
  }
  e->mailbox->push(port, msg);
  // A refused message (the window is gone) is dropped here, outside the lock;
  // its kind-8 values are released.
  lock.unlock();
  return true;
}

bool postCObject(int64_t port, UiCObject* value) { return PortRegistry::instance().post(port, value); }

// ---- WindowRuntime ---------------------------------------------------------

namespace {

class Receiver final : public QObject {
 public:
  explicit Receiver(std::function<void()> onWake) : onWake_(std::move(onWake)) {}
  bool inEvent = false;

  bool event(QEvent* e) override {
    if (e->type() != wakeEventType()) return QObject::event(e);
    inEvent = true;
    onWake_();
    inEvent = false;
    return true;
  }

 private:
  std::function<void()> onWake_;
};

}  // namespace

struct WindowRuntime::Core : std::enable_shared_from_this<WindowRuntime::Core> {
  std::shared_ptr<Mailbox> mailbox;
  Receiver* receiver = nullptr;
  std::unordered_map<int64_t, std::shared_ptr<PortHandler>> handlers;
  std::unordered_map<std::string, uint64_t> streamCounters;
  bool bridgeClaimed = false;
  bool dead = false;
  std::vector<Delivery> spare;  // reused between drains

  void closePort(int64_t port) {
    PortRegistry::instance().close(port);
    handlers.erase(port);
  }

  void drain() {
    auto self = shared_from_this();  // a handler may end the window
    std::vector<Delivery> items = std::move(spare);
    mailbox->take(items);
    for (auto& d : items) {
      if (dead) return;
      auto it = handlers.find(d.port);
      if (it == handlers.end()) continue;  // cancelled: dropped
      auto handler = it->second;
      if (!(*handler)(std::move(d.message)) && !dead) closePort(d.port);
    }
    if (!dead) {
      items.clear();
      spare = std::move(items);
    }
  }

  ~Core() {
    auto queued = mailbox->close();
    if (receiver->inEvent) {
      receiver->deleteLater();
    } else {
      delete receiver;
    }
    auto pending = std::move(handlers);
    handlers.clear();
    for (const auto& entry : pending) PortRegistry::instance().close(entry.first);
    queued.clear();   // undelivered values: kind-8 released
    pending.clear();  // unsettled calls: their consumers are abandoned
  }
};

WindowRuntime::WindowRuntime() : core_(std::make_shared<Core>()) {
  std::weak_ptr<Core> weak = core_;
  core_->receiver = new Receiver([weak] {
    if (auto c = weak.lock()) c->drain();
  });
  core_->mailbox = std::make_shared<Mailbox>(core_->receiver);
}

WindowRuntime::~WindowRuntime() {
  core_->dead = true;
  core_.reset();
}

int64_t WindowRuntime::openPort(PortKind kind, QString label, PortHandler handler) {
  const int64_t port = PortRegistry::instance().open(kind, core_->mailbox, std::move(label));
  core_->handlers.emplace(port, std::make_shared<PortHandler>(std::move(handler)));
  return port;
}

void WindowRuntime::closePort(int64_t port) { core_->closePort(port); }

StreamSubscription WindowRuntime::subscription(int64_t port, QString label) {
  std::weak_ptr<Core> weak = core_;
  return StreamSubscription(
      [weak, port] {
        if (auto c = weak.lock()) c->closePort(port);
      },
      std::move(label));
}

uint64_t WindowRuntime::nextStreamIndex(std::string_view operation) {
  return core_->streamCounters[std::string(operation)]++;
}

bool WindowRuntime::claimBridge() { return !std::exchange(core_->bridgeClaimed, true); }

std::size_t WindowRuntime::openPorts() const { return core_->handlers.size(); }

void WindowRuntime::drain() { core_->drain(); }

}  // namespace bridge
