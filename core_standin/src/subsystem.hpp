#pragma once
// A part of the stand-in that answers the operations of one simulated
// subsystem. dispatch_sync/dispatch_async first apply what tests scripted
// (faults, replies, stream scripts), then ask each subsystem of kSubsystems
// (dispatch.cpp) in turn; an operation none of them knows is answered "not
// implemented". A new subsystem is one file defining a Subsystem and one
// entry in that list.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "standin_runtime.hpp"

namespace standin {

struct Subsystem {
  // Answers a sync operation it knows into `result`; false for others.
  bool (*sync)(const OpInfo& op, const CallArgs& args, WireSyncReturn& result);
  // Queues the replies of an async or stream operation it knows (a stream
  // may stay open with none queued); false for others.
  bool (*async)(const OpInfo& op, int64_t port, const CallArgs& args);
};

// The operations the interface's start-up needs: version, options,
// translation, the event streams, frame sizes.
extern const Subsystem kStartupSubsystem;

// A sync result [v, ok] in the value notation.
WireSyncReturn sync_value(const nlohmann::json& v, bool ok);

}  // namespace standin
