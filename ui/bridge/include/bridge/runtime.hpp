#pragma once
// Reply ports and the hand-off of posted values from the core's threads to
// the window thread.
//
// The core gets one plain post function for the whole process; it carries no
// context, so the process-wide PortRegistry maps each port (unique in the
// process, never reused) to the mailbox of the window that opened it. The
// registry only routes; each window's WindowRuntime owns its ports' handlers,
// its stream counters and its mailbox, and delivers on its own thread.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/cobject.hpp"
#include "bridge/outcome.hpp"
#include "bridge/stream.hpp"
#include "bridge/ui_cobject.h"

namespace bridge {

enum class PortKind { Async, Stream };

class Mailbox;
class PortRegistry;
class WindowRuntime;

namespace detail {

// One open port, in a single allocation with its handler. The routing half
// (number, kind, mailbox, `open`) is read by the core's threads through the
// registry; the handler half is used on the window thread only, and the
// handler is destroyed there (at close or when the window goes) even when
// the node itself outlives it in a queued message.
class PortNode {
 public:
  PortNode(PortKind kind, QString label) : kind_(kind), label_(std::move(label)) {}
  PortNode(const PortNode&) = delete;
  PortNode& operator=(const PortNode&) = delete;
  virtual ~PortNode() = default;

  int64_t port() const { return port_; }
  PortKind kind() const { return kind_; }

 protected:
  // Window thread. Answers whether the port stays open.
  virtual bool deliver(Outcome<OwnedTree>&& msg) = 0;
  // Window thread, never during `deliver`; drops the handler's state.
  virtual void dropHandler() noexcept = 0;

 private:
  friend class bridge::PortRegistry;
  friend class bridge::WindowRuntime;

  int64_t port_ = 0;
  const PortKind kind_;
  QString label_;

  // Core side: `m` is held by a post from lookup to queueing, and by close.
  std::mutex m_;
  std::atomic<bool> open_{true};
  std::shared_ptr<Mailbox> mailbox_;

  // Window side: the window's list of its live ports, which owns them.
  bool live_ = true;
  int delivering_ = 0;  // deliveries of this node under way
  // Messages that arrived in a nested loop while the handler ran; delivered
  // when it returns.
  std::vector<Outcome<OwnedTree>> held_;
  PortNode* prev_ = nullptr;
  PortNode* next_ = nullptr;
  std::shared_ptr<PortNode> owner_;
};

template <class F>
class PortNodeOf final : public PortNode {
 public:
  PortNodeOf(PortKind kind, QString label, F&& f) : PortNode(kind, std::move(label)), f_(std::move(f)) {}

 private:
  bool deliver(Outcome<OwnedTree>&& msg) override { return (*f_)(std::move(msg)); }
  void dropHandler() noexcept override { f_.reset(); }
  std::optional<F> f_;
};

}  // namespace detail

class PortRegistry {
 public:
  static PortRegistry& instance();

  // Gives the node its number (unique in the process, never reused) and
  // routes posts to it.
  int64_t open(std::shared_ptr<detail::PortNode> node, std::shared_ptr<Mailbox> mailbox);
  // Later posts to the port return false.
  void close(int64_t port);
  void close(detail::PortNode& node);

  // Runs on the core's thread, possibly while the process exits, so it
  // logs nothing (the logging facade's state does not outlive exit).
  //  1. An unknown or closed port: false, nothing touched (the core keeps
  //     ownership of the whole tree, kind-8 values included).
  //  2. The tree is scanned and copied; kind-8 values are adopted (each
  //     distinct one released once by its last holder, on whichever thread
  //     drops it; at once when the tree is refused).
  //  3. An async port closes at its first message; a stream port at an error
  //     or end-of-stream reply, or at a message it cannot read.
  //  4. The copy (or the fault found in the tree) is queued to the window and
  //     true is returned: the core may free its tree.
  //  5. Except for a tree whose every node cannot be reached (a list with a
  //     negative count over an item array, more nodes or items than the size
  //     limit allows): its fault is queued as in 3 and 4, nothing of it is
  //     adopted and false is returned, so the core keeps the whole tree,
  //     kind-8 values included, as in 1.
  bool post(int64_t port, UiCObject* value) noexcept;

  std::size_t openPorts() const;

 private:
  PortRegistry() = default;
  struct Impl;
  Impl& impl() const;
};

// The function handed to the core's `store_ui_post_cobject`.
bool postCObject(int64_t port, UiCObject* value);

// The bridge runtime of one window; used on the window's thread only.
class WindowRuntime {
 public:
  WindowRuntime();
  ~WindowRuntime();
  WindowRuntime(const WindowRuntime&) = delete;
  WindowRuntime& operator=(const WindowRuntime&) = delete;

  // `handler` (any callable `bool(Outcome<OwnedTree>&&)`) is called with each
  // message of the port (a copied tree or the fault found in it) and answers
  // whether the port stays open. It is kept in the port's one node and
  // destroyed on this thread when the port closes.
  template <class F>
  int64_t openPort(PortKind kind, QString label, F handler) {
    using Handler = std::decay_t<F>;
    static_assert(std::is_invocable_r_v<bool, Handler&, Outcome<OwnedTree>&&>);
    return adopt(std::make_shared<detail::PortNodeOf<Handler>>(kind, std::move(label), std::move(handler)));
  }
  // Closes the port in the registry and drops its handler; queued messages
  // for it are dropped on arrival. Searches the window's ports from the
  // newest back.
  void closePort(int64_t port);
  // A handle that closes the port when cancelled (a no-op once the window is gone).
  StreamSubscription subscription(int64_t port, QString label);

  // 0 for the first stream of the operation in this window, then 1, 2, …
  uint64_t nextStreamIndex(std::string_view operation);

  // The window's one bridge object: true the first time only.
  bool claimBridge();

  std::size_t openPorts() const;

  // Delivers everything queued so far (also run by the mailbox's wake-up).
  void drain();

 private:
  int64_t adopt(std::shared_ptr<detail::PortNode> node);
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace bridge
