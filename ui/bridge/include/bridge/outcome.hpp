#pragma once
// Errors of bridge calls and the value-or-error type every call answers.

#include <QString>

#include <optional>
#include <utility>
#include <variant>

#include "bridge/value.hpp"

namespace bridge {

// Why a call failed. `Bridge` is the core's own error ([1, code, message,
// details]) and the sync codes "EXECUTE_SYNC" / "EXECUTE_SYNC_ABORT"; the
// other kinds carry only `message`: a value of the wrong kind (`Type`), the
// end-of-stream reply reaching an async call (`EndOfStream`), a reply whose
// action is not 0, 1 or 2 (`Unsupported`), a symbol the core does not
// export (`Lookup`), interface code that threw (`Exception`: a handler, or
// the coroutine whose future this is; see barrier.hpp).
struct BridgeError {
  enum class Kind { Bridge, Type, EndOfStream, Unsupported, Lookup, Exception };
  Kind kind = Kind::Bridge;
  QString code;
  QString message;
  Value details;

  static BridgeError bridge(QString code, QString message, Value details = {}) {
    return {Kind::Bridge, std::move(code), std::move(message), std::move(details)};
  }
  static BridgeError type(QString message) { return {Kind::Type, {}, std::move(message), {}}; }
  static BridgeError endOfStream() { return {Kind::EndOfStream, {}, QStringLiteral("end of stream"), {}}; }
  static BridgeError unsupported(QString message) { return {Kind::Unsupported, {}, std::move(message), {}}; }
  static BridgeError lookup(QString message) { return {Kind::Lookup, {}, std::move(message), {}}; }
  static BridgeError exception(QString message) { return {Kind::Exception, {}, std::move(message), {}}; }

  // For logs: "BridgeError(code, message)" or the message of the other kinds.
  QString toString() const;
};

template <class T>
class Outcome {
 public:
  Outcome(T v) : v_(std::in_place_index<0>, std::move(v)) {}            // NOLINT: implicit by design
  Outcome(BridgeError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const BridgeError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, BridgeError> v_;
};

template <>
class Outcome<void> {
 public:
  Outcome() = default;
  Outcome(BridgeError e) : e_(std::move(e)) {}  // NOLINT: implicit by design

  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const BridgeError& error() const { return *e_; }

 private:
  std::optional<BridgeError> e_;
};

}  // namespace bridge
