/*
 * Turns the exception being handled into a BridgeError value and writes errors to the log as
 * warnings.
 */
#include "bridge/barrier.hpp"

#include <zyk_common/log.hpp>

#include <exception>
#include <string>

namespace bridge::detail {
namespace {

const zyk_common::log::Target kBarrierLog{"bridge"};

}  // namespace

BridgeError currentException() noexcept {
  try {
    // Rethrows to find the type, so this must run inside a catch block; elsewhere it ends in
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return BridgeError::exception(QString::fromUtf8(e.what()));
  } catch (...) {
    return BridgeError::exception(QStringLiteral("unknown exception"));
  }
}

void logDropped(std::string_view where, const BridgeError& error) noexcept {
  ZLOG_WARN(kBarrierLog, "{} failed: {}", where, error.toString().toStdString());
}

}  // namespace bridge::detail
