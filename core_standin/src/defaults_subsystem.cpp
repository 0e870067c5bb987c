// The last subsystem asked: every operation that no family simulates gets
// the answer of a value never set, in its result form: null where the form
// is optional, else "", false, 0, 0.0 or an empty list; "nothing" gets
// [0, null]. Streams stay open without items.

#include <nlohmann/json.hpp>

#include <string_view>

#include "subsystem.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

json unset_value(std::string_view form) {
  if (form == "text") return "";
  if (form == "bool") return false;
  if (form == "int32" || form == "int64" || form == "usize") return 0;
  if (form == "double") return 0.0;
  if (form == "text list") return json::array();
  return nullptr;  // nothing and the optional forms
}

bool defaults_answer_sync(const OpInfo& op, const CallArgs&, WireSyncReturn& result) {
  result = sync_value(unset_value(op.result), true);
  return true;
}

bool defaults_answer_async(const OpInfo& op, int64_t port, const CallArgs&) {
  if (op.kind == OpKind::Stream) return true;
  post_value(port, json::array({0, unset_value(op.result)}));
  return true;
}

}  // namespace

json unset_answer(const OpInfo& op) { return unset_value(op.result); }

const Subsystem kDefaultsSubsystem{defaults_answer_sync, defaults_answer_async};

}  // namespace standin
