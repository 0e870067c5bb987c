#pragma once
// What the session families share (session_subsystem.cpp): the session
// argument of an operation, its check, and the stream item of an event.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "standin_runtime.hpp"

namespace standin {

struct Session;

// The stream item [0, [0, text]] of an event map.
nlohmann::json event_item(const nlohmann::json& event);

// The stream item of a scenario entry other than "wait" (state.hpp, Peer).
nlohmann::json entry_item(const nlohmann::json& entry);

// Sends an item of the session's stream as the answer to a call: at once
// when the stream is open and no item waits for a step ahead of it, else
// behind those. Inside a CallAnswers scope it goes out when the scope ends,
// after the call's reply. The caller holds `state().m`.
void answer_item(Session& s, const nlohmann::json& item);

// Sends an item of the session's stream at once, even inside a CallAnswers
// scope: before the call's reply (a peer that answers early). The caller
// holds `state().m`.
void answer_item_now(Session& s, const nlohmann::json& item);

// The scope of one session call (none for registration, streams, close and
// the frame path): the items its answer sends are gathered and go out at
// its end, after the call's reply; when the scenario gives the peer its own
// answer entries for the operation, those go instead. Made and ended
// without `state().m` held.
class CallAnswers {
 public:
  CallAnswers(const OpInfo& op, const CallArgs& a);
  ~CallAnswers();
  CallAnswers(const CallAnswers&) = delete;
  CallAnswers& operator=(const CallAnswers&) = delete;

 private:
  const OpInfo* op_ = nullptr;  // null: not a session call
  const CallArgs& args_;
  std::vector<nlohmann::json> items_;
};

// Whether a session operation gathers its answer items (CallAnswers).
bool answers_with_items(const OpInfo& op);

// Before a terminal session is forgotten: with its "terminal-persistent"
// toggle on, its open terminals become the peer's kept terminals
// (transfer_subsystem.cpp). The caller holds `state().m`.
void keep_terminals(Session& s);

// The argument index of the session id, or -1 for operations without one.
int session_arg(const OpInfo& op);

// Why a session argument is refused ("the session id is not 16 bytes",
// "unknown session"), or "" when it names a known session (or the
// operation has none). The caller holds `state().m`.
std::string check_session(const OpInfo& op, const CallArgs& a, bool must_exist);

}  // namespace standin
