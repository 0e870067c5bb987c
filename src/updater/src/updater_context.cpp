/*
 * Builds the updater's context by assigning six members of the wider service context and moving in
 * the application name, leaving the service context itself unchanged.
 */
#include <updater/updater_context.hpp>

#include <service_context/service_context.hpp>

namespace libpallorin::updater {

UpdaterContext updater_context_from(const zyk::ServiceContext& service, std::string app_name) {
  UpdaterContext context;
  context.tools = service.tool_runner;
  context.console_owner = service.console_owner;
  context.paths = service.paths;
  context.peer_credentials = service.peer_credentials;
  context.process_info = service.process_info;
  context.clock = service.clock;
  context.app_name = std::move(app_name);
  return context;
}

}  // namespace libpallorin::updater
