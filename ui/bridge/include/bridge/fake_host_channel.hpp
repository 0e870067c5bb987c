#pragma once
// A host channel for tests: records every call, answers from a script, and
// lets the test play the host's calls.

#include <QHash>

#include <vector>

#include "bridge/host_channel.hpp"

namespace bridge {

class FakeHostChannel final : public HostChannel {
 public:
  struct Call {
    QString method;
    QVariant arguments;
  };

  Future<QVariant> invoke(const QString& method, const QVariant& arguments) override;
  void setIncomingHandler(IncomingHandler handler) override { handler_ = std::move(handler); }

  // The answer to later calls of `method` (null when not scripted).
  void answer(const QString& method, QVariant value) { answers_.insert(method, std::move(value)); }
  // Later calls of `method` fail with `error`.
  void fail(const QString& method, BridgeError error) { errors_.insert(method, std::move(error)); }
  // Plays a call from the host; false when no handler is installed.
  bool deliver(const QString& method, const QVariant& arguments);

  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::vector<Call> calls_;
  QHash<QString, QVariant> answers_;
  QHash<QString, BridgeError> errors_;
  IncomingHandler handler_;
};

}  // namespace bridge
