#pragma once
// Streams of the bridge: nothing starts until `listen`; the subscription
// handle stops it (explicitly or when the handle is destroyed).

#include <QString>

#include <functional>
#include <memory>
#include <utility>

#include "bridge/outcome.hpp"

namespace bridge {

template <class T>
struct StreamCallbacks {
  std::function<void(T)> onItem;
  std::function<void(const BridgeError&)> onError;  // ends the stream
  std::function<void()> onDone;                     // ends the stream
};

// A started stream. Cancelling closes its reply port: the core's next post
// to it fails, and nothing queued for it is delivered any more.
class [[nodiscard]] StreamSubscription {
 public:
  StreamSubscription() = default;
  StreamSubscription(std::function<void()> cancel, QString label)
      : cancel_(std::move(cancel)), label_(std::move(label)) {}
  StreamSubscription(StreamSubscription&& o) noexcept
      : cancel_(std::exchange(o.cancel_, nullptr)), label_(std::move(o.label_)) {}
  StreamSubscription& operator=(StreamSubscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
      label_ = std::move(o.label_);
    }
    return *this;
  }
  StreamSubscription(const StreamSubscription&) = delete;
  StreamSubscription& operator=(const StreamSubscription&) = delete;
  ~StreamSubscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  // The reply port's label: "bridge_stream_" + operation + "_" + the window's
  // counter for that operation. Empty when the listen failed.
  const QString& label() const { return label_; }

 private:
  std::function<void()> cancel_;
  QString label_;
};

template <class T>
class Stream {
 public:
  using Starter = std::function<StreamSubscription(StreamCallbacks<T>)>;

  explicit Stream(Starter starter) : starter_(std::move(starter)) {}

  // Starts the stream (once). A missing symbol or a refused argument is
  // reported to `onError` before listen returns.
  StreamSubscription listen(std::function<void(T)> onItem,
                            std::function<void(const BridgeError&)> onError = {},
                            std::function<void()> onDone = {}) {
    auto starter = std::exchange(starter_, nullptr);
    if (!starter) return {};
    return starter(StreamCallbacks<T>{std::move(onItem), std::move(onError), std::move(onDone)});
  }

 private:
  Starter starter_;
};

}  // namespace bridge
