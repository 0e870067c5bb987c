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

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "bridge/cobject.hpp"
#include "bridge/outcome.hpp"
#include "bridge/stream.hpp"
#include "bridge/ui_cobject.h"

namespace bridge {

enum class PortKind { Async, Stream };

class Mailbox;

class PortRegistry {
 public:
  static PortRegistry& instance();

  int64_t open(PortKind kind, std::shared_ptr<Mailbox> mailbox, QString label);
  // Later posts to the port return false.
  void close(int64_t port);

  // Runs on the core's thread.
  //  1. An unknown or closed port: false, nothing touched (the core keeps
  //     ownership of the whole tree, kind-8 values included).
  //  2. The tree is scanned and copied; kind-8 values are adopted (released
  //     once by their last holder, on whichever thread drops them).
  //  3. An async port closes at its first message; a stream port at an error
  //     or end-of-stream reply, or at a message it cannot read.
  //  4. The copy (or the fault found in the tree) is queued to the window and
  //     true is returned: the core may free its tree.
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
  // Called with each message of the port (a copied tree or the fault found
  // in it); answers whether the port stays open.
  using PortHandler = std::function<bool(Outcome<OwnedTree>&&)>;

  WindowRuntime();
  ~WindowRuntime();
  WindowRuntime(const WindowRuntime&) = delete;
  WindowRuntime& operator=(const WindowRuntime&) = delete;

  int64_t openPort(PortKind kind, QString label, PortHandler handler);
  // Closes the port in the registry and drops its handler; queued messages
  // for it are dropped on arrival.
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
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace bridge
