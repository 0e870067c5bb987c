/*
 * Sets up logging to stderr and reads the wanted level from the environment, with Info for an
 * unset or unknown value.
 */
#include "ui/core/log.hpp"

#include <zyk_common/log_sinks.hpp>

#include <QString>
#include <QtGlobal>

#include <algorithm>

namespace ui {

void configureLogging(zyk_common::log::Level base,
                      std::vector<std::pair<std::string, zyk_common::log::Level>> targets) {
  zyk_common::log::Level finest = base;
  for (const auto& [name, level] : targets) finest = std::max(finest, level);
  // Earlier sinks go first, so a repeated call does not print lines twice. The one sink takes the
  // finest level asked for, or a target set to Debug would be cut off at a Warn base.
  zyk_common::log::clear_sinks();
  zyk_common::log::add_sink(zyk_common::log::make_stderr_sink(finest));
  zyk_common::log::set_levels(base, std::move(targets));
}

zyk_common::log::Level logLevelFromEnvironment() {
  using zyk_common::log::Level;
  const QString wanted = qEnvironmentVariable("TESSALY_LOG").toLower();
  if (wanted == u"error") return Level::Error;
  if (wanted == u"warn") return Level::Warn;
  if (wanted == u"debug") return Level::Debug;
  if (wanted == u"trace") return Level::Trace;
  return Level::Info;
}

}  // namespace ui
