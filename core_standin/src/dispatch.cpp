/*
 * Answers one call, either by returning a value or by posting to the caller's port. Each entry
 * point first records the call, then looks for an override of the operation, which can inject a
 * fault or a prepared reply. Without one, the arguments are checked and the subsystems are asked
 * in turn until one claims the call. An override that settles the call skips both the argument
 * check and the subsystems, except for the second-reply fault, which runs the normal path first.
 */
#include <nlohmann/json.hpp>

#include <zyk_common/utf8.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <string_view>

#include "call_log.hpp"
#include "session_common.hpp"
#include "core_standin/standin_api.h"
#include "standin_runtime.hpp"
#include "state.hpp"
#include "subsystem.hpp"
#include "value_tree.hpp"
#include "worker.hpp"

namespace standin {
namespace {

using nlohmann::json;

// Order matters: the first entry to return true ends the search. The defaults claim every
// operation, so an entry placed after them would never be asked.
constexpr const Subsystem* kSubsystems[] = {&kTransferSubsystem, &kSessionSubsystem, &kAccountSubsystem,
                                            &kOptionsSubsystem,  &kStartupSubsystem, &kCmSubsystem,
                                            &kDefaultsSubsystem};

// Arguments that carry JSON texts; they must parse within the bridge's bounds.
constexpr std::pair<std::string_view, std::string_view> kJsonArgs[] = {
    {"session_send_mouse", "msg"},
    {"session_send_pointer", "msg"},
    {"main_http_request", "header"},
    {"main_load_recent_peers_for_ab", "filter"},
    {"main_remove_trusted_devices", "json"},
    {"main_save_ab", "json"},
    {"main_save_group", "json"}};

// 67,108,864 bytes; a text of exactly this size still passes. The refusal messages spell out this
// limit and the depth limit, so change them together.
constexpr std::size_t kMaxJsonBytes = 64u << 20;
constexpr int kMaxJsonDepth = 64;

// Why the call's arguments are refused before any store sees them, or "".
std::string refused_argument(const OpInfo& op, const CallArgs& a) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ArgValue& v = a[i];
    if (v.form != Form::Text && v.form != Form::OptText && v.form != Form::TextList) continue;
    const bool valid = v.form == Form::TextList
                           ? std::all_of(v.texts.begin(), v.texts.end(),
                                         [](const std::string& t) { return zyk_common::is_valid_utf8(t); })
                           : zyk_common::is_valid_utf8(v.text);
    if (!valid) return std::string("'") + op.args[i].name + "' is not valid UTF-8";
    // A null argument skips the JSON check, but an empty text that is not null is parsed and
    // refused as not JSON.
    for (const auto& [o, arg] : kJsonArgs) {
      if (o != op.name || arg != op.args[i].name || v.null) continue;
      if (v.text.size() > kMaxJsonBytes) return std::string("'") + op.args[i].name + "' exceeds 64 MiB";
      int depth = 0;
      bool too_deep = false;
      // The final false turns off exceptions, so a syntax error comes back as a discarded value.
      json parsed = json::parse(
          v.text,
          [&](int d, json::parse_event_t, json&) {
            depth = std::max(depth, d);
            too_deep = too_deep || d > kMaxJsonDepth;
            // Once a depth of 65 is seen the flag stays set, and everything parsed afterwards is
            // dropped instead of stored.
            return !too_deep;
          },
          false);
      // Tested before is_discarded, because dropping values in the callback can discard the whole
      // result, which would then be reported as not JSON.
      if (too_deep) return std::string("'") + op.args[i].name + "' is nested deeper than 64";
      if (parsed.is_discarded()) return std::string("'") + op.args[i].name + "' is not JSON";
    }
  }
  return {};
}

json unimplemented_reply(const OpInfo& op) {
  return json::array(
      {1, "UNIMPLEMENTED", std::string("not implemented by the stand-in core: ") + op.name, nullptr});
}

// Data of a kind the operation's result form refuses.
json wrong_kind_value(const OpInfo& op) {
  // 0.5 would fit a double, so that form gets a text instead.
  return std::string_view(op.result) == "double" ? json("not a double") : json(0.5);
}

WireSyncReturn answer_sync(const OpInfo& op, const CallArgs& a) {
  if (auto why = refused_argument(op, a); !why.empty()) return sync_value("INVALID_ARGUMENT: " + why, false);
  // Not used by name again, but it lives until the function returns; as an unnamed temporary it
  // would be destroyed before the first subsystem is asked.
  CallAnswers answers(op, a);
  WireSyncReturn result = nullptr;
  for (const Subsystem* s : kSubsystems) {
    if (s->sync(op, a, result)) return result;
  }
  return sync_value(std::string("not implemented by the stand-in core: ") + op.name, false);
}

void answer_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  if (auto why = refused_argument(op, a); !why.empty()) {
    post_value(port, json::array({1, "INVALID_ARGUMENT", why, nullptr}));
    return;
  }
  CallAnswers answers(op, a);
  for (const Subsystem* s : kSubsystems) {
    // True means claimed, not necessarily posted: the defaults claim a stream and post nothing.
    if (s->async(op, port, a)) return;
  }
  post_value(port, unimplemented_reply(op));  // not reached: the defaults answer everything
}

}  // namespace

WireSyncReturn sync_value(const json& v, bool ok) { return build(json::array({v, ok})); }

WireSyncReturn dispatch_sync(CallArgs& a) {
  const OpInfo& op = kOperations[a.op()];
  // Recorded before any check, so faulted and refused calls are logged too; -1 stands in for the
  // port.
  record_call(op, a, -1);
  Override o;
  if (override_for(op, o)) {
    switch (o.fault) {
      case STANDIN_FAULT_ERROR_REPLY:
        return sync_value("injected error", false);
      case STANDIN_FAULT_WRONG_KIND:
        return build("not a list");
      case STANDIN_FAULT_FALSE_FLAG:
        return sync_value(7, false);
      case STANDIN_FAULT_NULL_RESULT:
        return nullptr;
      default:
        break;
    }
    // A reply of 5 goes out as [5, true], or as a bare 5 when raw.
    if (o.reply) return o.reply->raw ? build(o.reply->value) : sync_value(o.reply->value, true);
  }
  return answer_sync(op, a);
}

void dispatch_async(int64_t port, CallArgs& a) {
  const OpInfo& op = kOperations[a.op()];
  record_call(op, a, port);
  Override o;
  if (override_for(op, o)) {
    switch (o.fault) {
      case STANDIN_FAULT_ERROR_REPLY:
        post_value(port, json::array({1, "STANDIN_FAULT", "injected error", json::array({"detail", 1})}));
        return;
      case STANDIN_FAULT_WRONG_KIND:
        post_value(port, json::array({0, wrong_kind_value(op)}));
        return;
      case STANDIN_FAULT_SECOND_REPLY:
        // The regular answer must be posted first, so that the extra [0, null] arrives as the
        // second one.
        answer_async(op, port, a);
        post_value(port, json::array({0, nullptr}));
        return;
      case STANDIN_FAULT_ITEMS_AFTER_END: {
        const json item = std::string_view(op.result) == "stream of text" ? json("after end")
                                                                          : json::array({0, "after end"});
        post_value(port, json::array({2}));
        post_value(port, json::array({0, item}));
        return;
      }
      default:
        break;
    }
    if (o.script) {
      // Items are posted unwrapped and in order; an empty script posts nothing yet still ends the
      // call.
      for (const auto& item : *o.script) post_value(port, item);
      return;
    }
    if (o.reply) {
      post_value(port, o.reply->raw ? o.reply->value : json::array({0, o.reply->value}));
      return;
    }
  }
  answer_async(op, port, a);
}

}  // namespace standin
