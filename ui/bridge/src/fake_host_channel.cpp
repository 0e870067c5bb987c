/*
 * Records each request and answers it at once, preferring an error set for the method over its
 * stored answer, which defaults to an invalid QVariant.
 */
#include "bridge/fake_host_channel.hpp"

namespace bridge {

Future<QVariant> FakeHostChannel::invoke(const QString& method, const QVariant& arguments) {
  calls_.push_back({method, arguments});
  if (auto it = errors_.constFind(method); it != errors_.constEnd()) return Future<QVariant>::failed(*it);
  return Future<QVariant>::ready(answers_.value(method));
}

bool FakeHostChannel::deliver(const QString& method, const QVariant& arguments) {
  if (!handler_) return false;
  handler_(method, arguments);
  return true;
}

}  // namespace bridge
