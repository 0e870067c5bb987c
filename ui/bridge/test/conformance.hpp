#pragma once
// Every operation called once through its PallorinImpl method: the
// generated table (conformance_calls.cpp) calls `runConformance` with the
// method's result, and ConformanceDone gets the result form word of what the
// decoder gave ("text", "optional text", …, "EventToUI" for a stream item)
// or the error. Streams are listened to for their first item; the test
// cancels them through ConformanceKeep.

#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/pallorin_impl.hpp"

namespace bridge::test {

// Sample arguments by operation and argument name (defined by the test).
class ConformanceSamples {
 public:
  virtual ~ConformanceSamples() = default;
  virtual QString text(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual std::optional<QString> optText(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual SessionId session(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual QStringList textList(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual std::vector<int32_t> ints(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual bool boolean(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual int32_t int32(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual uint32_t uint32(std::string_view op, std::string_view arg, bool secret) = 0;
  virtual uintptr_t usize(std::string_view op, std::string_view arg, bool secret) = 0;
};

// The form word of what the decoder gave, or the error.
struct ConformanceResult {
  std::string form;
  std::optional<BridgeError> error;
  bool ok() const { return !error; }
};
using ConformanceDone = std::function<void(ConformanceResult)>;

// Streams started by the calls; cancelled when it goes.
struct ConformanceKeep {
  std::vector<StreamSubscription> streams;
};

using ConformanceFn = void (*)(PallorinImpl&, ConformanceSamples&, ConformanceDone, ConformanceKeep&);
struct ConformanceCall {
  const char* name;
  ConformanceFn call;
};
extern const ConformanceCall kConformanceCalls[];
extern const std::size_t kConformanceCallCount;

// The result form word of a decoded value.
inline std::string formOf(const QString&) { return "text"; }
inline std::string formOf(const std::optional<QString>&) { return "optional text"; }
inline std::string formOf(const bool&) { return "bool"; }
inline std::string formOf(const std::optional<bool>&) { return "optional bool"; }
inline std::string formOf(const int32_t&) { return "int32"; }
inline std::string formOf(const int64_t&) { return "int64"; }
inline std::string formOf(const uint64_t&) { return "usize"; }
inline std::string formOf(const std::optional<int32_t>&) { return "optional int32"; }
inline std::string formOf(const double&) { return "double"; }
inline std::string formOf(const QStringList&) { return "text list"; }
inline std::string formOf(const std::optional<Int32List>&) { return "optional int32 list"; }
inline std::string formOf(const std::optional<CursorShape>&) { return "optional CursorShape"; }
inline std::string formOf(const EventToUI&) { return "EventToUI"; }

template <class T>
void runConformance(Outcome<T> r, ConformanceDone done, ConformanceKeep&) {
  if (!r) {
    done({{}, r.error()});
    return;
  }
  done({formOf(r.value()), std::nullopt});
}

inline void runConformance(Outcome<void> r, ConformanceDone done, ConformanceKeep&) {
  if (!r) {
    done({{}, r.error()});
    return;
  }
  done({"nothing", std::nullopt});
}

template <class T>
void runConformance(Future<T> f, ConformanceDone done, ConformanceKeep& keep) {
  f.then([done, &keep](Outcome<T> r) { runConformance(std::move(r), done, keep); });
}

template <class T>
void runConformance(Stream<T> s, ConformanceDone done, ConformanceKeep& keep) {
  auto fired = std::make_shared<bool>(false);
  auto once = [fired, done](ConformanceResult r) {
    if (*fired) return;
    *fired = true;
    done(std::move(r));
  };
  keep.streams.push_back(s.listen(
      [once](T item) {
        once({formOf(item), std::nullopt});
      },
      [once](const BridgeError& e) {
        once({{}, e});
      },
      [once] {
        once({{}, BridgeError::endOfStream()});
      }));
}

}  // namespace bridge::test
