#pragma once
// The bridge test harness: the stand-in core loaded once per test process
// (through a dlopen handle, with a list of hidden symbols) and a bounded wait
// that pumps the Qt event loop.

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/pallorin_platform.hpp"

namespace bridge::test {

class StandIn {
 public:
  static StandIn& get();

  // Looks symbols up in the stand-in, except the hidden ones.
  SymbolLookup lookup(std::set<std::string> hidden = {}) const;
  void* symbol(const char* name) const;

  void reset() const;
  void setCallLog(bool on) const;
  nlohmann::json log() const;
  // The recorded calls of one operation, in order.
  std::vector<nlohmann::json> calls(const std::string& op) const;
  // The names of every call, in order.
  std::vector<std::string> callOrder() const;
  std::optional<int64_t> port(const std::string& op, std::size_t nth = 0) const;
  // The recorded results of posts to a port, in order.
  std::vector<bool> postResults(int64_t port) const;

  uint64_t allocations() const;
  uint64_t syncFrees() const;
  uint64_t releases() const;
  uint64_t liveExternals() const;

  void setReply(const std::string& op, const nlohmann::json& value, bool raw = false) const;
  void scriptStream(const std::string& op, const nlohmann::json& replies) const;
  void setFault(const std::string& op, int fault) const;
  void post(int64_t port, const nlohmann::json& reply) const;
  void waitIdle() const;
  const uint8_t* setFrame(const QString& sessionText, int32_t display, int64_t bytes) const;
  // Registers a remote-desktop session, as session_add_sync would.
  void addSession(const SessionId& session, const char* peer = "p") const;

 private:
  StandIn();
  void* handle_;
};

// Pumps the event loop until `done()` or the limit passes.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Lets the stand-in's worker post everything queued, then delivers it.
void settle();

// Waits for a future (pumping the loop) and answers its outcome.
template <class T>
Outcome<T> await(Future<T> f) {
  auto out = std::make_shared<std::optional<Outcome<T>>>();
  f.then([out](Outcome<T> r) { out->emplace(std::move(r)); });
  if (!waitUntil([&] {
        if (!out->has_value()) settle();
        return out->has_value();
      })) {
    return BridgeError::type(QStringLiteral("timed out"));
  }
  return std::move(**out);
}

}  // namespace bridge::test
