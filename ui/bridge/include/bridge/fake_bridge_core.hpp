#pragma once
// The scripts and call record behind FakeBridge (the generated stand-in for
// `Bridge` in tests). Every call is recorded with its operation name and its
// arguments as ordered JSON. Answers come, per operation, from a queue of
// values (or errors), else a handler, else the form's empty value (none where
// optional, else "", false, 0, an empty list). Sync calls answer at once;
// async ones on the next turn of the event loop, or when released while the
// operation is held. Streams are driven by the test.
//
// A pending answer is tied to the fake: when the fake goes first, its futures
// are abandoned.

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/outcome.hpp"
#include "bridge/stream.hpp"
#include "bridge/types.hpp"
#include "bridge/value.hpp"

namespace bridge {

using FakeJson = nlohmann::ordered_json;

struct FakeCall {
  std::string name;
  FakeJson args;
};

// Arguments as the record shows them.
FakeJson fakeArg(const QString& v);
FakeJson fakeArg(const std::optional<QString>& v);
FakeJson fakeArg(const SessionId& v);
FakeJson fakeArg(const QStringList& v);
FakeJson fakeArg(const std::vector<int32_t>& v);
FakeJson fakeArg(bool v);
FakeJson fakeArg(int32_t v);
FakeJson fakeArg(uint32_t v);
FakeJson fakeArg(uintptr_t v);

// A scripted answer: a JSON value of the result's form, or an error.
using FakeAnswer = std::variant<FakeJson, BridgeError>;

class FakeBridgeCore {
 public:
  using Handler = std::function<FakeAnswer(const FakeJson& args)>;

  FakeBridgeCore();
  ~FakeBridgeCore();
  FakeBridgeCore(const FakeBridgeCore&) = delete;
  FakeBridgeCore& operator=(const FakeBridgeCore&) = delete;

  // Scripts. Queued answers go first, one per call; then the handler.
  void push(const std::string& op, FakeAnswer answer);
  void setHandler(const std::string& op, Handler handler);
  // Holds the answers of `op`'s async calls until `release`.
  void hold(const std::string& op);
  // Settles the held answers of `op` (every held one when `op` is empty) and
  // stops holding; answers how many were settled.
  std::size_t release(const std::string& op = {});
  std::size_t heldCount() const { return held_.size(); }
  // Settles the `n` oldest held answers of any operation, in call order,
  // and keeps holding: a core that answers each call after the same delay.
  std::size_t releaseOldest(std::size_t n);

  // The record.
  const std::vector<FakeCall>& calls() const { return calls_; }
  std::vector<FakeJson> callsOf(const std::string& op) const;
  std::size_t countOf(const std::string& op) const;
  std::vector<std::string> callNames() const;
  void clearCalls() { calls_.clear(); }

  // Streams: items go to every listener of `op`'s streams. T is the
  // operation's item type (QString or EventToUI).
  std::size_t streamListeners(const std::string& op) const;
  template <class T>
  void pushStream(const std::string& op, const T& item) {
    for (auto& l : listenersOf(op)) {
      if (auto* cb = static_cast<StreamCallbacks<T>*>(l->callbacks.get()); cb && cb->onItem) cb->onItem(item);
    }
  }
  void endStream(const std::string& op);

 protected:
  template <class T>
  Outcome<T> syncAnswer(const std::string& op, FakeJson args) {
    return toOutcome<T>(answerFor(op, std::move(args)));
  }

  template <class T>
  Future<T> asyncAnswer(const std::string& op, FakeJson args) {
    FakeAnswer answer = answerFor(op, std::move(args));
    Promise<T> promise;
    Future<T> future = promise.future();
    std::function<void()> settle = [promise, answer = std::move(answer)] {
      promise.settle(toOutcome<T>(answer));
    };
    if (holding_.count(op) != 0) {
      held_.push_back({op, std::move(settle)});
    } else {
      postLater(std::move(settle));
    }
    return future;
  }

  template <class T>
  Stream<T> streamAnswer(const std::string& op, FakeJson args) {
    record(op, std::move(args));
    return Stream<T>([this, op](StreamCallbacks<T> callbacks) {
      auto listener = std::make_shared<Listener>();
      listener->callbacks = std::make_shared<StreamCallbacks<T>>(std::move(callbacks));
      listener->end = [cb = listener->callbacks] {
        auto* c = static_cast<StreamCallbacks<T>*>(cb.get());
        if (c->onDone) c->onDone();
      };
      streams_[op].push_back(listener);
      std::weak_ptr<Listener> weak = listener;
      return StreamSubscription(
          [this, op, weak] {
            if (auto l = weak.lock()) std::erase(streams_[op], l);
          },
          QString::fromStdString(op));
    });
  }

 private:
  struct Listener {
    std::shared_ptr<void> callbacks;
    std::function<void()> end;
  };
  struct Held {
    std::string op;
    std::function<void()> settle;
  };

  void record(const std::string& op, FakeJson args);
  FakeAnswer answerFor(const std::string& op, FakeJson args);
  void postLater(std::function<void()> fn);
  std::vector<std::shared_ptr<Listener>> listenersOf(const std::string& op) const;

  template <class T>
  static Outcome<T> toOutcome(const FakeAnswer& answer) {
    if (const auto* e = std::get_if<BridgeError>(&answer)) return *e;
    return fromFakeJson<T>(std::get<FakeJson>(answer));
  }
  template <class T>
  static Outcome<T> fromFakeJson(const FakeJson& v);

  std::vector<FakeCall> calls_;
  std::map<std::string, std::deque<FakeAnswer>> queued_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, bool> holding_;
  std::vector<Held> held_;
  std::map<std::string, std::vector<std::shared_ptr<Listener>>> streams_;
  std::unique_ptr<QObject> context_;  // pending answers die with it
};

// The answer forms: null gives the form's empty value.
template <>
Outcome<void> FakeBridgeCore::fromFakeJson<void>(const FakeJson& v);
template <>
Outcome<QString> FakeBridgeCore::fromFakeJson<QString>(const FakeJson& v);
template <>
Outcome<std::optional<QString>> FakeBridgeCore::fromFakeJson<std::optional<QString>>(const FakeJson& v);
template <>
Outcome<bool> FakeBridgeCore::fromFakeJson<bool>(const FakeJson& v);
template <>
Outcome<std::optional<bool>> FakeBridgeCore::fromFakeJson<std::optional<bool>>(const FakeJson& v);
template <>
Outcome<int32_t> FakeBridgeCore::fromFakeJson<int32_t>(const FakeJson& v);
template <>
Outcome<int64_t> FakeBridgeCore::fromFakeJson<int64_t>(const FakeJson& v);
template <>
Outcome<uint64_t> FakeBridgeCore::fromFakeJson<uint64_t>(const FakeJson& v);
template <>
Outcome<std::optional<int32_t>> FakeBridgeCore::fromFakeJson<std::optional<int32_t>>(const FakeJson& v);
template <>
Outcome<double> FakeBridgeCore::fromFakeJson<double>(const FakeJson& v);
template <>
Outcome<QStringList> FakeBridgeCore::fromFakeJson<QStringList>(const FakeJson& v);
template <>
Outcome<std::optional<Int32List>> FakeBridgeCore::fromFakeJson<std::optional<Int32List>>(const FakeJson& v);
template <>
Outcome<std::optional<CursorShape>> FakeBridgeCore::fromFakeJson<std::optional<CursorShape>>(
    const FakeJson& v);
template <>
Outcome<EventToUI> FakeBridgeCore::fromFakeJson<EventToUI>(const FakeJson& v);

}  // namespace bridge
