/*
 * Drives a core library loaded with dlopen, so tests can script its replies and read back what it
 * recorded. Each control call resolves its C entry point by name and forwards plain values, with
 * structured data crossing as JSON text. Queries parse the call log afresh, so they see its state
 * at that moment. The two free functions pump the Qt event loop so that posted replies reach their
 * receivers.
 */
#include "harness.hpp"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

#include "core_standin/standin_api.h"

namespace bridge::test {
namespace {

template <class Fn>
Fn fn(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) {
    std::fprintf(stderr, "stand-in lacks %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(p);
}

// The header's declaration supplies only the function type; the address comes from dlsym, so
// nothing links against the library.
#define STANDIN(name) fn<decltype(&::name)>(handle_, #name)

}  // namespace

StandIn& StandIn::get() {
  static StandIn s;
  return s;
}

// RTLD_NOW makes an unresolved symbol fail here instead of in mid-test; RTLD_LOCAL keeps the
// library's symbols from resolving references in libraries loaded later.
StandIn::StandIn() : handle_(dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    std::fprintf(stderr, "cannot load the stand-in core: %s\n", dlerror());
    std::abort();
  }
}

SymbolLookup StandIn::lookup(std::set<std::string> hidden) const {
  void* h = handle_;
  // The closure owns the hidden set and copies the handle; a hidden name gives null, just as dlsym
  // does for an absent one.
  return [h, hidden = std::move(hidden)](const char* name) -> void* {
    if (hidden.count(name)) return nullptr;
    return dlsym(h, name);
  };
}

void* StandIn::symbol(const char* name) const { return dlsym(handle_, name); }

void StandIn::reset() const { STANDIN(standin_reset)(); }
void StandIn::setCallLog(bool on) const { STANDIN(standin_set_call_log)(on ? 1 : 0); }

nlohmann::json StandIn::log() const {
  return nlohmann::json::parse(standin_read_text(STANDIN(standin_call_log)));
}

std::vector<nlohmann::json> StandIn::calls(const std::string& op) const {
  std::vector<nlohmann::json> out;
  for (const auto& e : log()) {
    if (e.contains("call") && e["call"] == op) out.push_back(e);
  }
  return out;
}

std::vector<std::string> StandIn::callOrder() const {
  std::vector<std::string> out;
  for (const auto& e : log()) {
    if (e.contains("call")) out.push_back(e["call"].get<std::string>());
  }
  return out;
}

std::optional<int64_t> StandIn::port(const std::string& op, std::size_t nth) const {
  auto c = calls(op);
  // nth counts from zero: with two recorded calls, 1 picks the second and 2 gives nullopt.
  if (nth >= c.size() || !c[nth].contains("port")) return std::nullopt;
  return c[nth]["port"].get<int64_t>();
}

std::vector<bool> StandIn::postResults(int64_t port) const {
  std::vector<bool> out;
  for (const auto& e : log()) {
    if (e.contains("post") && e["post"] == port) out.push_back(e["ok"].get<bool>());
  }
  return out;
}

uint64_t StandIn::allocations() const { return STANDIN(standin_allocations)(); }
uint64_t StandIn::syncFrees() const { return STANDIN(standin_sync_frees)(); }
uint64_t StandIn::releases() const { return STANDIN(standin_releases)(); }
uint64_t StandIn::liveExternals() const { return STANDIN(standin_live_externals)(); }

void StandIn::setReply(const std::string& op, const nlohmann::json& value, bool raw) const {
  if (STANDIN(standin_set_reply)(op.c_str(), value.dump().c_str(), raw ? 1 : 0) != 0) std::abort();
}

void StandIn::scriptStream(const std::string& op, const nlohmann::json& replies) const {
  if (STANDIN(standin_script_stream)(op.c_str(), replies.dump().c_str()) != 0) std::abort();
}

void StandIn::setFault(const std::string& op, int fault) const {
  STANDIN(standin_set_fault)(op.c_str(), fault);
}

void StandIn::post(int64_t port, const nlohmann::json& reply) const {
  if (STANDIN(standin_post)(port, reply.dump().c_str()) != 0) std::abort();
}

void StandIn::waitIdle() const { STANDIN(standin_wait_idle)(); }

const uint8_t* StandIn::setFrame(const QString& sessionText, int32_t display, int64_t bytes) const {
  // The temporary Latin-1 buffer lives only until this call returns.
  return STANDIN(standin_set_frame)(sessionText.toLatin1().constData(), display, bytes);
}

void StandIn::addSession(const SessionId& session, const char* peer) const {
  if (STANDIN(standin_add_session)(session.toText().toLatin1().constData(), peer) != 0) std::abort();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so it runs at least once even with a zero limit.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void settle() {
  // Waiting comes first, so that replies the worker posts are already queued when the next lines
  // deliver them.
  StandIn::get().waitIdle();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace bridge::test
