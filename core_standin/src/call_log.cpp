/*
 * Keeps two logs of wire traffic in memory under one mutex: JSON entries for calls and posts, and
 * readable call lines that also go to the debug logger. record_call feeds both, each behind its
 * own switch, while record_post feeds only the JSON record. Clearing a log leaves its switch as it
 * was.
 */
#include "call_log.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <vector>

#include <zyk_common/log.hpp>
#include <zyk_common/log_sinks.hpp>
#include <zyk_common/redact.hpp>

namespace standin {
namespace {

using nlohmann::json;

// The stand-in links its own copy of the logging facade (the library's
// version script keeps every symbol but the core's local), so its target,
// levels and sinks are apart from the interface's.
const zyk_common::log::Target kCallLogLog{"core_standin"};

std::atomic<bool> g_recording{true};
std::atomic<bool> g_debug_lines{false};

// Never destroyed: the worker may still record a post while the process exits.
std::mutex& record_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Hold record_mutex for as long as the returned reference is in use; the same goes for
// debug_lines.
std::vector<json>& record() {
  static auto* r = new std::vector<json>;
  return *r;
}

std::vector<std::string>& debug_lines() {
  static auto* l = new std::vector<std::string>;
  return *l;
}

void append(json entry) {
  if (!g_recording.load()) return;
  std::lock_guard lock(record_mutex());
  record().push_back(std::move(entry));
}

const char* form_word(Form f) {
  // Indexed by the numeric value of Form, so the words must stay in the order of its enumerators.
  static constexpr const char* kWords[] = {"text", "optional text", "session id", "text list", "int32 list",
                                           "bool", "int32",         "uint32",     "usize"};
  return kWords[static_cast<int>(f)];
}

std::string hex_of(const uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xAF gives "af".
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

json arg_json(const ArgInfo& info, const ArgValue& v) {
  json j = {{"name", info.name}, {"form", form_word(v.form)}, {"null", v.null}, {"count", v.count}};
  switch (v.form) {
    case Form::Text:
    case Form::OptText:
      j["value"] = v.null ? json(nullptr) : json(v.text);
      break;
    case Form::Uuid:
      // An id that is not 16 bytes long gives an empty text here, and count tells the length
      // received.
      j["value"] = hex_of(v.uuid.data(), v.count == 16 ? 16 : 0);
      break;
    case Form::TextList:
      // A null list also shows as an empty array; only the "null" field tells the two apart.
      j["value"] = v.texts;
      break;
    case Form::Int32Array:
      j["value"] = v.ints;
      break;
    case Form::Bool:
      j["value"] = v.b;
      break;
    case Form::Int32:
      j["value"] = v.num;
      break;
    case Form::Uint32:
    case Form::Usize:
      j["value"] = v.unum;
      break;
  }
  return j;
}

void log_call(const OpInfo& op, const CallArgs& a) {
  if (!g_debug_lines.load()) return;
  std::string line;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Index i pairs a captured argument with its description, so op.args must list the arguments
    // in the order they were captured.
    const ArgInfo& info = op.args[i];
    const ArgValue& v = a[i];
    if (i) line += ", ";
    line += info.name;
    line += ": ";
    // Null and secret are tested before the value branches, so the content of a secret never
    // reaches the line: five bytes print as <secret 5 bytes>.
    if (v.null) {
      line += "null";
    } else if (info.secret) {
      line += "<secret " + std::to_string(v.count) + " bytes>";
    } else if (v.form == Form::Text || v.form == Form::OptText) {
      // A server address may carry a password in its user info.
      line +=
          json(zyk_common::redact_url_user_info(v.text)).dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
      // The replace handler matters because dump throws on invalid UTF-8 by default, and these
      // texts come straight from the caller.
      line += arg_json(info, v)["value"].dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  // Logged before the mutex is taken, so sink output does not hold up threads that are recording.
  ZLOG_DEBUG(kCallLogLog, "call {}({})", op.name, line);
  std::lock_guard lock(record_mutex());
  debug_lines().push_back("call " + std::string(op.name) + "(" + line + ")");
}

}  // namespace

void record_call(const OpInfo& op, const CallArgs& a, int64_t port) {
  log_call(op, a);
  // Skips building the JSON when recording is off; append tests the switch again before it stores.
  // Entries keep values as received, without the masking of log_call.
  if (!g_recording.load()) return;
  json args = json::array();
  for (std::size_t i = 0; i < a.size(); ++i) args.push_back(arg_json(op.args[i], a[i]));
  json entry = {{"call", op.name}, {"args", std::move(args)}};
  // A negative port means the call has none, so the key is left out; port 0 is still written.
  if (port >= 0) entry["port"] = port;
  append(std::move(entry));
}

void record_post(int64_t port, bool accepted) {
  if (!g_recording.load()) return;
  append({{"post", port}, {"ok", accepted}});
}

void set_recording(bool on) { g_recording.store(on); }

void set_debug_lines(bool on) {
  if (on) {
    // One stderr sink for the library's life, added when first asked for.
    static const bool sink_added = [] {
      zyk_common::log::add_sink(zyk_common::log::make_stderr_sink(zyk_common::log::Level::Debug));
      return true;
    }();
    static_cast<void>(sink_added);
  }
  // Switched on only after the sink exists, so the first line logged reaches stderr too.
  g_debug_lines.store(on);
}

std::string record_text() {
  std::lock_guard lock(record_mutex());
  return json(record()).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string debug_lines_text() {
  std::lock_guard lock(record_mutex());
  std::string out;
  for (const auto& l : debug_lines()) {
    // Each line starts with "call ", so out is empty only before the first one and no separator is
    // lost.
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

void clear_debug_lines() {
  std::lock_guard lock(record_mutex());
  debug_lines().clear();
}

void clear_record() {
  std::lock_guard lock(record_mutex());
  record().clear();
}

}  // namespace standin
