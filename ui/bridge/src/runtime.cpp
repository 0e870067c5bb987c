#include "bridge/runtime.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace bridge {

namespace {

QEvent::Type wakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

using detail::PortNode;

// A message on its way to the window; holds its port's node so that the
// window reaches the handler without a lookup.
struct Delivery {
  std::shared_ptr<PortNode> node;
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

  // Moves `node` and `msg` in and wakes the window; false (leaving both
  // alone) once closed.
  bool push(std::shared_ptr<PortNode>& node, Outcome<OwnedTree>& msg) {
    std::lock_guard lock(m_);
    if (receiver_ == nullptr) return false;
    queue_.push_back(Delivery{std::move(node), std::move(msg)});
    wakeLocked();
    return true;
  }

  // Posts a wake event to the window unless one is pending.
  void wake() {
    std::lock_guard lock(m_);
    if (receiver_ != nullptr) wakeLocked();
  }
  // The pending wake event is being handled: the next push or wake posts
  // another.
  void woken() {
    std::lock_guard lock(m_);
    wakePending_ = false;
  }

  // Moves the queue to the end of `inbox` (swapped when `inbox` is empty, so
  // that both keep their room).
  void takeInto(std::vector<Delivery>& inbox) {
    std::lock_guard lock(m_);
    if (inbox.empty()) {
      queue_.swap(inbox);
      return;
    }
    for (auto& d : queue_) inbox.push_back(std::move(d));
    queue_.clear();
  }

  std::vector<Delivery> close() {
    std::lock_guard lock(m_);
    receiver_ = nullptr;
    return std::exchange(queue_, {});
  }

 private:
  void wakeLocked() {
    if (wakePending_) return;
    wakePending_ = true;
    QCoreApplication::postEvent(receiver_, new QEvent(wakeEventType()));
  }

  std::mutex m_;
  QObject* receiver_;
  std::vector<Delivery> queue_;
  bool wakePending_ = false;
};

// ---- PortRegistry ----------------------------------------------------------

constexpr std::size_t kShards = 16;

// The open ports of one registry shard: open addressing over a flat array,
// so opening and closing a port allocate nothing once the array has grown.
// Port numbers start at 1; 0 marks a free slot and -1 a removed one.

class PortTable {
 public:
  struct Slot {
    int64_t port = 0;
    std::shared_ptr<PortNode> node;
  };

  Slot* find(int64_t port) {
    if (port <= 0 || slots_.empty()) return nullptr;
    for (std::size_t i = home(port);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.port == port) return &s;
      if (s.port == kFree) return nullptr;
    }
  }

  void insert(int64_t port, std::shared_ptr<PortNode> node) {
    if ((used_ + 1) * 4 > slots_.size() * 3) rehash();
    std::size_t i = home(port);
    while (slots_[i].port > 0) i = (i + 1) & mask();
    if (slots_[i].port == kFree) ++used_;
    slots_[i] = Slot{port, std::move(node)};
    ++live_;
  }

  // Removes the entry `find` answered; its node is moved out.
  std::shared_ptr<PortNode> take(Slot* s) {
    s->port = kRemoved;
    --live_;
    return std::move(s->node);
  }

  std::size_t size() const { return live_; }

 private:
  static constexpr int64_t kFree = 0;
  static constexpr int64_t kRemoved = -1;

  std::size_t mask() const { return slots_.size() - 1; }
  // Numbers in one shard step by the shard count: divided, they fill the
  // array in order.
  std::size_t home(int64_t port) const {
    return static_cast<std::size_t>(static_cast<uint64_t>(port) / kShards) & mask();
  }

  // Grows (or only clears removed slots) keeping the load under 3/4.
  void rehash() {
    std::size_t size = 16;
    while (size * 3 < (live_ + 1) * 8) size *= 2;  // at most 3/8 full after
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    used_ = 0;
    for (Slot& s : old) {
      if (s.port <= 0) continue;
      std::size_t i = home(s.port);
      while (slots_[i].port != kFree) i = (i + 1) & mask();
      slots_[i] = std::move(s);
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;  // live and removed slots
  std::size_t live_ = 0;
};

// Ports are spread over shards by number, so that the window opening ports
// and a core thread posting to earlier ones seldom wait for each other.
struct PortRegistry::Impl {
  struct Shard {
    mutable std::mutex m;
    PortTable ports;
  };
  std::array<Shard, kShards> shards;
  std::atomic<int64_t> next{1};

  Shard& shard(int64_t port) { return shards[static_cast<uint64_t>(port) % kShards]; }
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

int64_t PortRegistry::open(std::shared_ptr<PortNode> node, std::shared_ptr<Mailbox> mailbox) {
  const int64_t port = impl().next.fetch_add(1, std::memory_order_relaxed);
  node->port_ = port;
  node->mailbox_ = std::move(mailbox);
  auto& s = impl().shard(port);
  std::lock_guard lock(s.m);
  s.ports.insert(port, std::move(node));
  return port;
}

void PortRegistry::close(int64_t port) {
  std::shared_ptr<PortNode> e;
  {
    auto& s = impl().shard(port);
    std::lock_guard lock(s.m);
    auto* entry = s.ports.find(port);
    if (entry == nullptr) return;
    e = entry->node;
  }
  close(*e);
}

void PortRegistry::close(PortNode& node) {
  if (!node.open_.load(std::memory_order_acquire)) return;  // closed for good
  std::shared_ptr<PortNode> e;
  {
    std::lock_guard lock(node.m_);  // waits for a post in progress
    if (!node.open_.load(std::memory_order_relaxed)) return;
    node.open_.store(false, std::memory_order_release);
    auto& s = impl().shard(node.port_);
    std::lock_guard reg(s.m);
    if (auto* entry = s.ports.find(node.port_)) e = s.ports.take(entry);
  }
  // `e` may hold the last reference: dropped after the node's lock.
}

std::size_t PortRegistry::openPorts() const {
  std::size_t n = 0;
  for (const auto& s : impl().shards) {
    std::lock_guard lock(s.m);
    n += s.ports.size();
  }
  return n;
}

bool PortRegistry::post(int64_t port, UiCObject* value) noexcept {
  std::shared_ptr<PortNode> e;
  auto& s = impl().shard(port);
  {
    std::lock_guard lock(s.m);
    auto* entry = s.ports.find(port);
    if (entry == nullptr) return false;
    if (entry->node->kind_ == PortKind::Async) {
      // Its only message: taken out of the registry now (still refusing if
      // a close got to the node first, see below).
      e = s.ports.take(entry);
    } else {
      e = entry->node;
    }
  }
  std::unique_lock lock(e->m_);
  if (!e->open_.load(std::memory_order_relaxed)) return false;
  CopiedTree copy = copyTree(value);
  Outcome<OwnedTree> msg = std::move(copy.tree);
  if (e->kind_ == PortKind::Async || !continuesStream(msg)) {
    e->open_.store(false, std::memory_order_release);
    if (e->kind_ == PortKind::Stream) {
      std::lock_guard reg(s.m);
      if (auto* entry = s.ports.find(port)) s.ports.take(entry);
    }
  }
  std::shared_ptr<Mailbox> mailbox = e->mailbox_;
  std::shared_ptr<PortNode> node = e;
  mailbox->push(node, msg);
  // A refused message (the window is gone) is dropped here, outside the lock;
  // its kind-8 values are released.
  lock.unlock();
  return copy.adopted;
}

bool postCObject(int64_t port, UiCObject* value) { return PortRegistry::instance().post(port, value); }

// ---- WindowRuntime ---------------------------------------------------------

namespace {

// Receives the wake events of one window. A handler may run a nested event
// loop (a modal dialog) in which further wake events arrive and the window
// ends: the receiver then goes only when the outermost delivery in it has
// returned.
class Receiver final : public QObject {
 public:
  explicit Receiver(std::function<void()> onWake) : onWake_(std::move(onWake)) {}

  // Deletes the receiver now, or when the deliveries under way in it return.
  void release() {
    if (depth_ > 0) {
      orphaned_ = true;
      return;
    }
    delete this;
  }

  bool event(QEvent* e) override {
    if (e->type() != wakeEventType()) return QObject::event(e);
    ++depth_;
    onWake_();
    if (--depth_ == 0 && orphaned_) delete this;
    return true;
  }

 private:
  ~Receiver() override = default;

  std::function<void()> onWake_;
  int depth_ = 0;  // wake events being handled, nested ones included
  bool orphaned_ = false;
};

}  // namespace

struct WindowRuntime::Core : std::enable_shared_from_this<WindowRuntime::Core> {
  std::shared_ptr<Mailbox> mailbox;
  Receiver* receiver = nullptr;
  // The live ports, oldest first; each node is owned through its `owner_`.
  PortNode* first = nullptr;
  PortNode* last = nullptr;
  std::size_t livePorts = 0;
  std::unordered_map<std::string, uint64_t> streamCounters;
  bool bridgeClaimed = false;
  bool dead = false;
  // Taken from the mailbox and not yet delivered, in arrival order, from
  // `head` on. Every drain, nested ones included, delivers from here.
  std::vector<Delivery> inbox;
  std::size_t head = 0;

  void link(std::shared_ptr<PortNode> node) {
    PortNode* n = node.get();
    n->owner_ = std::move(node);
    n->prev_ = last;
    (last ? last->next_ : first) = n;
    last = n;
    ++livePorts;
  }

  // Takes the node off the list; the caller holds it from then on.
  std::shared_ptr<PortNode> unlink(PortNode& n) {
    (n.prev_ ? n.prev_->next_ : first) = n.next_;
    (n.next_ ? n.next_->prev_ : last) = n.prev_;
    n.prev_ = n.next_ = nullptr;
    n.live_ = false;
    --livePorts;
    return std::move(n.owner_);
  }

  PortNode* find(int64_t port) const {
    for (PortNode* n = last; n != nullptr; n = n->prev_) {
      if (n->port_ == port) return n;
    }
    return nullptr;
  }

  void closePort(PortNode& n) {
    if (!n.live_) return;
    std::shared_ptr<PortNode> keep = unlink(n);
    PortRegistry::instance().close(n);
    n.held_.clear();
    // A handler closing its own port is dropped once it has returned.
    if (n.delivering_ == 0) n.dropHandler();
  }

  void onWake() {
    mailbox->woken();
    drain();
  }

  // Delivers in arrival order. A handler that runs a nested event loop gets
  // the rest delivered there (a wake event is left pending for it), except
  // the items of ports whose handler is still running further up the stack:
  // those are held by their port and delivered, in order, once that handler
  // has returned.
  void drain() {
    auto self = shared_from_this();  // a handler may end the window
    if (head == inbox.size()) {
      inbox.clear();
      head = 0;
    }
    mailbox->takeInto(inbox);
    while (!dead && head < inbox.size()) {
      Delivery d = std::move(inbox[head++]);
      if (head == inbox.size()) {
        inbox.clear();
        head = 0;
      }
      deliver(d);
    }
  }

  void deliver(Delivery& d) {
    PortNode& n = *d.node;
    if (!n.live_) return;  // cancelled: dropped
    if (n.delivering_ > 0) {
      n.held_.push_back(std::move(d.message));
      return;
    }
    if (head < inbox.size()) mailbox->wake();
    ++n.delivering_;
    const bool keepOpen = n.deliver(std::move(d.message));
    --n.delivering_;
    if (!n.live_) {
      if (n.delivering_ == 0) n.dropHandler();  // closed during its own delivery
    } else if (!keepOpen) {
      if (!dead) closePort(n);
    } else if (!n.held_.empty() && !dead) {
      requeue(d.node);
    }
  }

  // The items held for `node` while its handler ran go back to the front:
  // they came before everything left in the inbox.
  void requeue(const std::shared_ptr<PortNode>& node) {
    std::vector<Outcome<OwnedTree>> held = std::exchange(node->held_, {});
    if (head >= held.size()) {
      for (std::size_t i = held.size(); i-- > 0;) inbox[--head] = Delivery{node, std::move(held[i])};
      return;
    }
    std::vector<Delivery> front;
    front.reserve(held.size());
    for (auto& m : held) front.push_back(Delivery{node, std::move(m)});
    inbox.insert(inbox.begin() + static_cast<std::ptrdiff_t>(head), std::make_move_iterator(front.begin()),
                 std::make_move_iterator(front.end()));
  }

  ~Core() {
    auto queued = mailbox->close();
    receiver->release();
    std::vector<std::shared_ptr<PortNode>> pending;
    pending.reserve(livePorts);
    while (first != nullptr) {
      PortNode& n = *first;
      pending.push_back(unlink(n));
      PortRegistry::instance().close(n);
    }
    queued.clear();  // undelivered values: kind-8 released
    inbox.clear();
    // Unsettled calls: their consumers are abandoned. (No handler is running:
    // a drain holds the Core until its handlers have returned.)
    for (const auto& n : pending) {
      n->held_.clear();
      n->dropHandler();
    }
  }
};

WindowRuntime::WindowRuntime() : core_(std::make_shared<Core>()) {
  std::weak_ptr<Core> weak = core_;
  core_->receiver = new Receiver([weak] {
    if (auto c = weak.lock()) c->onWake();
  });
  core_->mailbox = std::make_shared<Mailbox>(core_->receiver);
}

WindowRuntime::~WindowRuntime() {
  core_->dead = true;
  core_.reset();
}

int64_t WindowRuntime::adopt(std::shared_ptr<detail::PortNode> node) {
  core_->link(node);
  return PortRegistry::instance().open(std::move(node), core_->mailbox);
}

void WindowRuntime::closePort(int64_t port) {
  if (PortNode* n = core_->find(port)) core_->closePort(*n);
}

StreamSubscription WindowRuntime::subscription(int64_t port, QString label) {
  std::weak_ptr<Core> weak = core_;
  std::weak_ptr<PortNode> node;
  if (PortNode* n = core_->find(port)) node = n->owner_;
  return StreamSubscription(
      [weak, node] {
        auto c = weak.lock();
        auto n = node.lock();
        if (c && n) c->closePort(*n);
      },
      std::move(label));
}

uint64_t WindowRuntime::nextStreamIndex(std::string_view operation) {
  return core_->streamCounters[std::string(operation)]++;
}

bool WindowRuntime::claimBridge() { return !std::exchange(core_->bridgeClaimed, true); }

std::size_t WindowRuntime::openPorts() const { return core_->livePorts; }

void WindowRuntime::drain() { core_->drain(); }

}  // namespace bridge
