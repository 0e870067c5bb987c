/*
 * Runs the update scheduler on a detached thread and the IPC server on the calling thread. A
 * scheduler that fails to start is logged and the server is started all the same. run_service
 * comes back only with the server's error, which it logs and does not pass on.
 */
#include <service/service_main.hpp>

#include <pthread.h>

#include <cstring>
#include <memory>

#include <service/ipc_server.hpp>
#include <service/root_update_seam.hpp>
#include <zyk_common/log.hpp>

namespace libpallorin::service {

namespace {
const zyk_common::log::Target kMacosLog{"libpallorin::platform::macos"};
const zyk_common::log::Target kUpdaterLog{"libpallorin::updater"};

void* run_body(void* arg) {
  // Takes over the body that start_named_thread allocated and frees it when the thread function
  // ends.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

// The name is cut to 15 characters, the Linux limit without the final null: "pallorin-auto-update"
// becomes "pallorin-auto-u".
zyk::Result<void> start_named_thread(const std::string& name, size_t stack_bytes,
                                     std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_body, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to run run_body, so the body is still owned here.
    delete heap_body;
    // pthread_create returns its error number and does not set errno, hence rc.
    return zyk::os_error(rc, std::strerror(rc));
  }
  (void)pthread_setname_np(thread, name.substr(0, 15).c_str());
  return {};
}

void run_service(const zyk::ServiceContext& context, HandlerHooks hooks) {
  if (kMacosLog.enabled(zyk_common::log::Level::Info)) {
    ZLOG_INFO(kMacosLog, "Username: {}", current_user_name(*context.user_accounts));
  }
  // The thread outlives this call when the server fails to start, so it owns
  // a copy of the context (its services are shared, not borrowed).
  auto started = start_named_thread(
      "pallorin-auto-update", size_t{2} << 20,
      [owned = std::make_shared<const zyk::ServiceContext>(context)] { run_root_update_scheduler(*owned); });
  if (!started.ok()) {
    ZLOG_ERROR(kUpdaterLog, "[root-update] Failed to start scheduler thread: {}", started.error().text);
  }
  auto handler = std::make_shared<IpcHandler>(context, std::move(hooks));
  zyk::Error error = start_ipc_server(context, std::move(handler), "_service");
  ZLOG_ERROR(kMacosLog, "Failed to start ipc_service: {}", error.text);
}

bool is_write_plists_mode(const std::vector<std::string>& args) {
  // args[0] is the program, so the flag counts only as the first real argument and in this exact
  // case.
  return args.size() >= 2 && args[1] == "--write-plists";
}

}  // namespace libpallorin::service
