#pragma once
// A part of the stand-in that answers the operations of one simulated
// subsystem. dispatch_sync/dispatch_async first apply what tests scripted
// (faults, replies, stream scripts), then ask each subsystem of kSubsystems
// (dispatch.cpp) in turn; an operation none of them knows is answered "not
// implemented". A new subsystem is one file defining a Subsystem and one
// entry in that list.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "standin_runtime.hpp"

namespace standin {

struct Subsystem {
  // Answers a sync operation it knows into `result`; false for others.
  bool (*sync)(const OpInfo& op, const CallArgs& args, WireSyncReturn& result);
  // Queues the replies of an async or stream operation it knows (a stream
  // may stay open with none queued); false for others.
  bool (*async)(const OpInfo& op, int64_t port, const CallArgs& args);
};

// File transfer, terminals, tunnels and remote actions of a session
// (transfer_subsystem.cpp); asked first, it leaves refusals of the session
// argument to the session family.
extern const Subsystem kTransferSubsystem;
// Account, HTTP, passwords, two-factor and ID (account_subsystem.cpp).
extern const Subsystem kAccountSubsystem;
// The connection manager's clients (cm_subsystem.cpp).
extern const Subsystem kCmSubsystem;
// Outgoing sessions and their frames (session_subsystem.cpp).
extern const Subsystem kSessionSubsystem;
// Option stores, common keys, peers, global events (options_subsystem.cpp).
extern const Subsystem kOptionsSubsystem;
// Start-up, status, build flags and the local device (startup_subsystem.cpp).
extern const Subsystem kStartupSubsystem;
// The unset answer of every other operation (defaults_subsystem.cpp).
extern const Subsystem kDefaultsSubsystem;

// The answer of a value never set, in the operation's result form.
nlohmann::json unset_answer(const OpInfo& op);

// Orders version texts as numbers (startup_subsystem.cpp).
int64_t version_number(const std::string& v);

// A sync result [v, ok] in the value notation.
WireSyncReturn sync_value(const nlohmann::json& v, bool ok);

}  // namespace standin
