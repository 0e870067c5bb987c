#include "gen.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <sstream>

namespace bridge_gen {
namespace {

using nlohmann::json;

struct FormInfo {
  const char* word;  // the form word of the data file
  const char* enumerator;
  const char* c_type;
  const char* cpp_type;
  const char* standin_call;
};

constexpr std::array<FormInfo, 9> kArgForms{{
    {"text", "Text", "struct wire_uint_8_list *", "const QString&", "text"},
    {"optional text", "OptText", "struct wire_uint_8_list *", "const std::optional<QString>&", "opt_text"},
    {"session id", "Uuid", "struct wire_uint_8_list *", "const SessionId&", "session_id"},
    {"text list", "TextList", "struct wire_StringList *", "const QStringList&", "text_list"},
    {"int32 list", "Int32Array", "struct wire_int_32_list *", "const std::vector<int32_t>&", "int32_list"},
    {"bool", "Bool", "bool", "bool", "boolean"},
    {"int32", "Int32", "int32_t", "int32_t", "int32"},
    {"uint32", "Uint32", "uint32_t", "uint32_t", "uint32"},
    {"usize", "Usize", "uintptr_t", "uintptr_t", "usize"},
}};

struct ResultInfo {
  const char* word;
  const char* enumerator;
  const char* cpp_type;  // the decoded value type
  const char* decoder;
  bool stream;
};

constexpr std::array<ResultInfo, 15> kResults{{
    {"nothing", "Nothing", "void", "decode::nothing", false},
    {"text", "Text", "QString", "decode::text", false},
    {"optional text", "OptText", "std::optional<QString>", "decode::optText", false},
    {"bool", "Bool", "bool", "decode::boolean", false},
    {"optional bool", "OptBool", "std::optional<bool>", "decode::optBool", false},
    {"int32", "Int32", "int32_t", "decode::int32", false},
    {"int64", "Int64", "int64_t", "decode::int64", false},
    {"usize", "Usize", "uint64_t", "decode::usize", false},
    {"optional int32", "OptInt32", "std::optional<int32_t>", "decode::optInt32", false},
    {"double", "Double", "double", "decode::f64", false},
    {"text list", "TextList", "QStringList", "decode::textList", false},
    {"optional int32 list", "OptInt32List", "std::optional<Int32List>", "decode::optInt32List", false},
    {"optional CursorShape", "OptCursorShape", "std::optional<CursorShape>", "decode::optCursorShape", false},
    {"stream of text", "StreamOfText", "QString", "decode::text", true},
    {"stream of EventToUI", "StreamOfEventToUI", "EventToUI", "decode::eventToUi", true},
}};

const FormInfo* find_form(const std::string& word) {
  for (const auto& f : kArgForms) {
    if (word == f.word) return &f;
  }
  return nullptr;
}

const ResultInfo* find_result(const std::string& word) {
  for (const auto& r : kResults) {
    if (word == r.word) return &r;
  }
  return nullptr;
}

bool is_identifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool is_operation_name(const std::string& s) {
  if (s.empty() || !std::islower(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
           c == '_';
  });
}

// Argument names become C++ parameter names; the few that are keywords get a
// trailing underscore.
std::string cpp_name(const std::string& name) {
  static const std::set<std::string> kKeywords{
      "alignas",   "alignof",  "and",      "asm",      "auto",     "bool",     "break",     "case",
      "catch",     "char",     "class",    "const",    "continue", "default",  "delete",    "do",
      "double",    "else",     "enum",     "explicit", "export",   "extern",   "false",     "float",
      "for",       "friend",   "goto",     "if",       "inline",   "int",      "long",      "mutable",
      "namespace", "new",      "noexcept", "not",      "nullptr",  "operator", "or",        "private",
      "protected", "public",   "register", "return",   "short",    "signed",   "sizeof",    "static",
      "struct",    "switch",   "template", "this",     "throw",    "true",     "try",       "typedef",
      "typeid",    "typename", "union",    "unsigned", "using",    "virtual",  "void",      "volatile",
      "while",     "xor",      "char8_t",  "concept",  "requires", "co_await", "co_return", "co_yield",
      "platform_"};
  return kKeywords.count(name) ? name + "_" : name;
}

std::string fail_at(const Operation& op, const std::string& what) {
  return "operation '" + op.name + "': " + what;
}

// Reads one row; the empty text when it is well formed.
std::string read_row(const json& row, size_t index, Operation& op) {
  const std::string where = "row " + std::to_string(index);
  if (!row.is_object()) return where + ": not an object";
  for (const char* key : {"name", "group", "kind", "result"}) {
    if (!row.contains(key) || !row[key].is_string()) {
      return where + ": missing or non-text '" + key + "'";
    }
  }
  if (!row.contains("args") || !row["args"].is_array()) return where + ": missing 'args' list";
  op.name = row["name"].get<std::string>();
  op.group = row["group"].get<std::string>();
  op.kind = row["kind"].get<std::string>();
  op.result = row["result"].get<std::string>();
  if (!is_operation_name(op.name)) return where + ": bad operation name '" + op.name + "'";
  std::set<std::string> arg_names;
  for (const auto& a : row["args"]) {
    if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("form") ||
        !a["form"].is_string() || !a.contains("secret") || !a["secret"].is_boolean()) {
      return fail_at(op, "an argument needs text 'name', text 'form' and bool 'secret'");
    }
    Arg arg{a["name"].get<std::string>(), a["form"].get<std::string>(), a["secret"].get<bool>()};
    if (!is_identifier(arg.name)) return fail_at(op, "bad argument name '" + arg.name + "'");
    if (!arg_names.insert(arg.name).second) {
      return fail_at(op, "argument '" + arg.name + "' appears twice");
    }
    if (!find_form(arg.form)) return fail_at(op, "unknown argument form '" + arg.form + "'");
    op.args.push_back(std::move(arg));
  }
  return {};
}

std::string check_row(const Operation& op) {
  if (op.group != "main" && op.group != "session" && op.group != "cm" && op.group != "other") {
    return fail_at(op, "unknown group '" + op.group + "'");
  }
  if (op.group != group_of(op.name)) {
    return fail_at(op,
                   "group '" + op.group + "' does not match the name's scope '" + group_of(op.name) + "'");
  }
  if (op.kind != "sync" && op.kind != "async" && op.kind != "stream") {
    return fail_at(op, "unknown kind '" + op.kind + "'");
  }
  const ResultInfo* r = find_result(op.result);
  if (!r) return fail_at(op, "unknown result form '" + op.result + "'");
  if (r->stream && op.kind != "stream") {
    return fail_at(op, "stream result '" + op.result + "' on a " + op.kind + " operation");
  }
  if (!r->stream && op.kind == "stream") {
    return fail_at(op, "stream operation with the non-stream result '" + op.result + "'");
  }
  return {};
}

std::string check_counts(const Catalogue& c) {
  std::map<std::string, int> groups;
  std::map<std::string, int> kinds;
  for (const auto& op : c.operations) {
    ++groups[op.group];
    ++kinds[op.kind];
  }
  auto expect = [](const char* what, int have, int want) -> std::string {
    if (have == want) return {};
    return std::string("expected ") + std::to_string(want) + " " + what + " operations, found " +
           std::to_string(have);
  };
  for (const auto& e :
       {expect("in all", static_cast<int>(c.operations.size()), 283), expect("main_", groups["main"], 124),
        expect("session_", groups["session"], 109), expect("cm_", groups["cm"], 18),
        expect("other", groups["other"], 32), expect("sync", kinds["sync"], 83),
        expect("async", kinds["async"], 197), expect("stream", kinds["stream"], 3)}) {
    if (!e.empty()) return e;
  }
  return {};
}

// ---- emitters --------------------------------------------------------------

const char* kBanner = "// Generated by bridge_gen from the operation data file. Do not edit.\n";

std::string c_signature(const Operation& op, const std::string& name, bool named) {
  std::ostringstream s;
  s << (op.kind == "sync" ? "WireSyncReturn " : "void ") << name << "(";
  bool first = true;
  if (op.kind != "sync") {
    s << "int64_t" << (named ? " port_" : "");
    first = false;
  }
  for (size_t i = 0; i < op.args.size(); ++i) {
    if (!first) s << ", ";
    first = false;
    s << find_form(op.args[i].form)->c_type;
    if (named) s << (s.str().back() == '*' ? "" : " ") << "arg" << i;
  }
  if (first) s << "void";
  s << ")";
  return s.str();
}

std::string emit_wire_api(const Catalogue& c) {
  std::ostringstream s;
  s << "/* Generated by bridge_gen from the operation data file. Do not edit. */\n"
    << "/* The C side of the bridge: argument records, the runtime symbols and the\n"
    << "   type of every operation function, shared by the interface and the cores. */\n"
    << "#pragma once\n#include <stdbool.h>\n#include <stdint.h>\n\n"
    << "#include \"bridge/ui_cobject.h\"\n\n"
    << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"
    << "typedef struct wire_uint_8_list { uint8_t *ptr; int32_t len; } wire_uint_8_list;\n"
    << "typedef struct wire_int_32_list { int32_t *ptr; int32_t len; } wire_int_32_list;\n"
    << "typedef struct wire_StringList { wire_uint_8_list **ptr; int32_t len; } "
       "wire_StringList;\n\n"
    << "typedef bool (*UiPostCObjectFn)(int64_t port, UiCObject *obj);\n"
    << "typedef void (*store_ui_post_cobject_t)(UiPostCObjectFn post);\n"
    << "typedef wire_uint_8_list *(*new_uint_8_list_0_t)(int32_t len);\n"
    << "typedef wire_int_32_list *(*new_int_32_list_0_t)(int32_t len);\n"
    << "typedef wire_StringList *(*new_StringList_0_t)(int32_t len);\n"
    << "typedef void (*free_WireSyncReturn_t)(WireSyncReturn ptr);\n"
    << "/* The frame-pixel function: the display's current frame, or NULL. */\n"
    << "typedef const uint8_t *(*session_get_rgba_t)(const char *session_id, int32_t display);\n\n";
  for (const auto& op : c.operations) {
    std::string sig = c_signature(op, "(*wire_" + op.name + "_t)", false);
    s << "typedef " << sig << ";\n";
  }
  s << "\n#define PALLORIN_WIRE_OPERATION_COUNT " << c.operations.size() << "\n";
  s << "\n#ifdef __cplusplus\n}\n#endif\n";
  return s.str();
}

std::string emit_symbols(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner << "#pragma once\n#include <cstddef>\n#include <cstdint>\n\nnamespace bridge {\n\n"
    << "// Every symbol that a window's wire table resolves by name on first use.\n"
    << "enum class WireSymbol : uint16_t {\n"
    << "  store_ui_post_cobject,\n  new_uint_8_list_0,\n  new_int_32_list_0,\n"
    << "  new_StringList_0,\n  free_WireSyncReturn,\n";
  for (const auto& op : c.operations) s << "  wire_" << op.name << ",\n";
  s << "};\n\ninline constexpr std::size_t kWireSymbolCount = " << (c.operations.size() + 5)
    << ";\ninline constexpr std::size_t kOperationCount = " << c.operations.size() << ";\n\n"
    << "extern const char* const kWireSymbolNames[kWireSymbolCount];\n\n"
    << "// Indices into kOperationTable.\nnamespace ops {\n";
  for (size_t i = 0; i < c.operations.size(); ++i) {
    s << "inline constexpr std::size_t " << c.operations[i].name << " = " << i << ";\n";
  }
  s << "}  // namespace ops\n\n}  // namespace bridge\n";
  return s.str();
}

std::string arg_log(const Operation& op, const Arg& a) {
  if (a.secret) return "ArgLog::Secret";
  if (op.name == "main_test_if_valid_server" && a.name == "server") return "ArgLog::RedactUrl";
  return "ArgLog::Plain";
}

std::string emit_table(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner << "#include \"bridge/task_meta.hpp\"\n#include \"bridge/wire_symbols.hpp\"\n\n"
    << "namespace bridge {\n\nconst char* const kWireSymbolNames[kWireSymbolCount] = {\n"
    << "    \"store_ui_post_cobject\", \"new_uint_8_list_0\", \"new_int_32_list_0\",\n"
    << "    \"new_StringList_0\", \"free_WireSyncReturn\",\n";
  for (const auto& op : c.operations) s << "    \"wire_" << op.name << "\",\n";
  s << "};\n\nnamespace {\n";
  for (const auto& op : c.operations) {
    if (op.args.empty()) continue;
    s << "constexpr ArgMeta kArgs_" << op.name << "[] = {";
    for (size_t i = 0; i < op.args.size(); ++i) {
      const auto& a = op.args[i];
      s << (i ? ", " : "") << "{\"" << a.name << "\", ArgForm::" << find_form(a.form)->enumerator << ", "
        << arg_log(op, a) << "}";
    }
    s << "};\n";
  }
  s << "}  // namespace\n\nconst BridgeTaskMeta kOperationTable[kOperationCount] = {\n";
  for (const auto& op : c.operations) {
    std::string kind = op.kind == "sync" ? "Sync" : op.kind == "async" ? "Async" : "Stream";
    s << "    {\"" << op.name << "\", " << (op.args.empty() ? std::string("{}") : "kArgs_" + op.name)
      << ", OpKind::" << kind << ", ResultForm::" << find_result(op.result)->enumerator
      << ", WireSymbol::wire_" << op.name << "},\n";
  }
  s << "};\n\n}  // namespace bridge\n";
  return s.str();
}

std::string method_decl_in(const Operation& op, const std::string& qualifier) {
  const ResultInfo* r = find_result(op.result);
  std::string ret;
  if (op.kind == "sync") {
    ret = std::string("Outcome<") + r->cpp_type + ">";
  } else if (op.kind == "async") {
    ret = std::string("Future<") + r->cpp_type + ">";
  } else {
    ret = std::string("Stream<") + r->cpp_type + ">";
  }
  std::ostringstream s;
  s << ret << " " << qualifier << method_name(op.name) << "(";
  for (size_t i = 0; i < op.args.size(); ++i) {
    s << (i ? ", " : "") << find_form(op.args[i].form)->cpp_type << " " << cpp_name(op.args[i].name);
  }
  s << ")";
  return s.str();
}

std::string method_decl(const Operation& op, bool qualified) {
  return method_decl_in(op, qualified ? "PallorinImpl::" : "");
}

std::string emit_bridge_header(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner << "#pragma once\n\n#include \"bridge/pallorin_platform.hpp\"\n\n"
    << "namespace bridge {\n\n"
    << "// The bridge as interface code sees it: one virtual per native operation,\n"
    << "// with PallorinImpl's signatures. PallorinImpl calls the core; FakeBridge\n"
    << "// (bridge_fakes) records calls and answers from scripts.\n"
    << "class Bridge {\n public:\n  virtual ~Bridge() = default;\n\n";
  for (const auto& op : c.operations) {
    s << "  // " << op.name << " (" << op.kind << ")\n  virtual " << method_decl(op, false) << " = 0;\n";
  }
  s << "};\n\n}  // namespace bridge\n";
  return s.str();
}

std::string emit_fake_header(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner
    << "#pragma once\n\n#include \"bridge/bridge_api.hpp\"\n#include \"bridge/fake_bridge_core.hpp\"\n\n"
    << "namespace bridge {\n\n"
    << "// Records every call and answers it from the scripts of FakeBridgeCore.\n"
    << "class FakeBridge final : public Bridge, public FakeBridgeCore {\n public:\n"
    << "  FakeBridge() = default;\n\n";
  for (const auto& op : c.operations) s << "  " << method_decl(op, false) << " override;\n";
  s << "};\n\n}  // namespace bridge\n";
  return s.str();
}

std::string emit_fake_source(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner << "#include \"bridge/fake_bridge.hpp\"\n\nnamespace bridge {\n\n";
  for (const auto& op : c.operations) {
    const ResultInfo* r = find_result(op.result);
    const char* answer = op.kind == "sync"    ? "syncAnswer"
                         : op.kind == "async" ? "asyncAnswer"
                                              : "streamAnswer";
    s << method_decl_in(op, "FakeBridge::") << " {\n  FakeJson args = FakeJson::object();\n";
    for (const auto& a : op.args)
      s << "  args[\"" << a.name << "\"] = fakeArg(" << cpp_name(a.name) << ");\n";
    s << "  return " << answer << "<" << r->cpp_type << ">(\"" << op.name << "\", std::move(args));\n}\n\n";
  }
  s << "}  // namespace bridge\n";
  return s.str();
}

std::string emit_impl_header(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner
    << "#pragma once\n\n#include <memory>\n\n#include \"bridge/bridge_api.hpp\"\n#include "
       "\"bridge/pallorin_platform.hpp\"\n\n"
    << "namespace bridge {\n\n"
    << "// The typed front of the bridge: one method per native operation. Sync\n"
    << "// methods return the decoded result, async methods a future settled on the\n"
    << "// window thread, stream methods a stream that starts when listened to.\n"
    << "// Every method converts its arguments into the core's buffers only after the\n"
    << "// symbol and the allocators it needs are resolved and the arguments fit.\n"
    << "class PallorinImpl final : public Bridge {\n public:\n"
    << "  explicit PallorinImpl(std::unique_ptr<PallorinPlatform> platform)\n"
    << "      : platform_(std::move(platform)) {}\n"
    << "  PallorinPlatform& platform() { return *platform_; }\n\n";
  for (const auto& op : c.operations) {
    s << "  // " << op.name << " (" << op.kind << ")\n  " << method_decl(op, false) << " override;\n";
  }
  s << "\n private:\n  std::unique_ptr<PallorinPlatform> platform_;\n};\n\n}  // namespace bridge\n";
  return s.str();
}

std::string emit_impl_group(const Catalogue& c, const std::string& group) {
  std::ostringstream s;
  s << kBanner << "#include \"bridge/pallorin_impl.hpp\"\n#include \"bridge/call.hpp\"\n"
    << "#include \"bridge/wire_api.h\"\n\nnamespace bridge {\n\n";
  for (const auto& op : c.operations) {
    if (op.group != group) continue;
    const ResultInfo* r = find_result(op.result);
    std::string call = op.kind == "sync" ? "callSync" : op.kind == "async" ? "callAsync" : "callStream";
    s << method_decl(op, true) << " {\n  return platform_->" << call << "<wire_" << op.name
      << "_t>(kOperationTable[ops::" << op.name << "], " << r->decoder;
    for (const auto& a : op.args) s << ", " << cpp_name(a.name);
    s << ");\n}\n\n";
  }
  s << "}  // namespace bridge\n";
  return s.str();
}

std::string emit_standin_stubs(const Catalogue& c) {
  std::ostringstream s;
  s << kBanner << "// The stand-in core's exported operation functions: each records its raw\n"
    << "// arguments, releases the argument buffers it now owns and dispatches.\n"
    << "#include <type_traits>\n\n#include \"bridge/wire_api.h\"\n#include \"standin_runtime.hpp\"\n\n"
    << "namespace standin {\nnamespace {\n";
  for (const auto& op : c.operations) {
    if (op.args.empty()) continue;
    s << "constexpr ArgInfo kArgs_" << op.name << "[] = {";
    for (size_t i = 0; i < op.args.size(); ++i) {
      const auto& a = op.args[i];
      s << (i ? ", " : "") << "{\"" << a.name << "\", Form::" << find_form(a.form)->enumerator << ", "
        << (a.secret ? "true" : "false") << "}";
    }
    s << "};\n";
  }
  s << "}  // namespace\n\nconst OpInfo kOperations[] = {\n";
  for (const auto& op : c.operations) {
    std::string kind = op.kind == "sync" ? "Sync" : op.kind == "async" ? "Async" : "Stream";
    s << "    {\"" << op.name << "\", OpKind::" << kind << ", \"" << op.result << "\", "
      << (op.args.empty() ? std::string("{}") : "kArgs_" + op.name) << "},\n";
  }
  s << "};\nconst std::size_t kOperationCount = " << c.operations.size() << ";\n\n"
    << "}  // namespace standin\n\nextern \"C\" {\n\n";
  for (size_t i = 0; i < c.operations.size(); ++i) {
    const auto& op = c.operations[i];
    s << "STANDIN_EXPORT " << c_signature(op, "wire_" + op.name, true) << " {\n"
      << "  standin::CallArgs a(" << i << ");\n";
    for (size_t j = 0; j < op.args.size(); ++j) {
      s << "  a." << find_form(op.args[j].form)->standin_call << "(arg" << j << ");\n";
    }
    if (op.kind == "sync") {
      s << "  return standin::dispatch_sync(a);\n";
    } else {
      s << "  standin::dispatch_async(port_, a);\n";
    }
    s << "}\nstatic_assert(std::is_same_v<decltype(&wire_" << op.name << "), wire_" << op.name << "_t>);\n\n";
  }
  s << "}  // extern \"C\"\n";
  return s.str();
}

// Test-only: every operation called once through its PallorinImpl method
// with sample arguments (conformance.hpp gives the samples and the runner).
std::string emit_conformance(const Catalogue& c) {
  static const std::map<std::string, std::string> kSample = {
      {"text", "text"},          {"optional text", "optText"}, {"session id", "session"},
      {"text list", "textList"}, {"int32 list", "ints"},       {"bool", "boolean"},
      {"int32", "int32"},        {"uint32", "uint32"},         {"usize", "usize"}};
  std::ostringstream s;
  s << kBanner << "#include \"conformance.hpp\"\n\nnamespace bridge::test {\nnamespace {\n\n";
  for (size_t i = 0; i < c.operations.size(); ++i) {
    const auto& op = c.operations[i];
    s << "void call_" << op.name
      << "(PallorinImpl& impl, [[maybe_unused]] ConformanceSamples& s, ConformanceDone done, "
      << "ConformanceKeep& keep) {\n  runConformance(impl." << method_name(op.name) << "(";
    for (size_t j = 0; j < op.args.size(); ++j) {
      const auto& a = op.args[j];
      s << (j ? ", " : "") << "s." << kSample.at(a.form) << "(\"" << op.name << "\", \"" << a.name << "\", "
        << (a.secret ? "true" : "false") << ")";
    }
    s << "), std::move(done), keep);\n}\n\n";
  }
  s << "}  // namespace\n\nconst ConformanceCall kConformanceCalls[] = {\n";
  for (const auto& op : c.operations) s << "    {\"" << op.name << "\", &call_" << op.name << "},\n";
  s << "};\nconst std::size_t kConformanceCallCount = " << c.operations.size()
    << ";\n\n}  // namespace bridge::test\n";
  return s.str();
}

std::string emit_standin_map(const Catalogue& c) {
  std::ostringstream s;
  s << "/* Generated by bridge_gen: the exact exports of the stand-in core. */\n{\n  global:\n"
    << "    store_ui_post_cobject;\n    new_uint_8_list_0;\n    new_int_32_list_0;\n"
    << "    new_StringList_0;\n    free_WireSyncReturn;\n    session_get_rgba;\n"
    << "    standin_*;\n";
  for (const auto& op : c.operations) s << "    wire_" << op.name << ";\n";
  s << "  local: *;\n};\n";
  return s.str();
}

}  // namespace

std::string group_of(const std::string& operation) {
  if (operation.rfind("main_", 0) == 0) return "main";
  if (operation.rfind("session_", 0) == 0) return "session";
  if (operation.rfind("cm_", 0) == 0) return "cm";
  return "other";
}

std::string method_name(const std::string& operation) {
  std::string out;
  bool upper_next = false;
  bool after_digit = false;
  for (char c : operation) {
    if (c == '_') {
      upper_next = !out.empty();
      after_digit = false;
      continue;
    }
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (letter && (upper_next || after_digit)) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
    upper_next = false;
    after_digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
  }
  return out;
}

ParseResult parse(const std::string& json_text, const ParseOptions& options) {
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return std::string("the file is not valid JSON");
  if (!doc.is_object() || !doc.contains("operations") || !doc["operations"].is_array()) {
    return std::string("the file must be an object with an 'operations' list");
  }
  Catalogue c;
  std::set<std::string> names;
  std::set<std::string> methods;
  size_t index = 0;
  for (const auto& row : doc["operations"]) {
    Operation op;
    if (auto e = read_row(row, index++, op); !e.empty()) return e;
    if (auto e = check_row(op); !e.empty()) return e;
    if (!names.insert(op.name).second) return "operation '" + op.name + "' appears twice";
    if (!methods.insert(method_name(op.name)).second) {
      return fail_at(op, "its method name '" + method_name(op.name) + "' is taken");
    }
    c.operations.push_back(std::move(op));
  }
  if (options.check_counts) {
    if (auto e = check_counts(c); !e.empty()) return e;
  }
  return c;
}

Files emit(const Catalogue& c) {
  Files f;
  f["include/bridge/wire_api.h"] = emit_wire_api(c);
  f["include/bridge/wire_symbols.hpp"] = emit_symbols(c);
  f["include/bridge/pallorin_impl.hpp"] = emit_impl_header(c);
  f["include/bridge/bridge_api.hpp"] = emit_bridge_header(c);
  f["include/bridge/fake_bridge.hpp"] = emit_fake_header(c);
  f["src/fake_bridge.cpp"] = emit_fake_source(c);
  f["src/operation_table.cpp"] = emit_table(c);
  for (const char* g : {"main", "session", "cm", "other"}) {
    f[std::string("src/pallorin_impl_") + g + ".cpp"] = emit_impl_group(c, g);
  }
  f["standin/standin_stubs.cpp"] = emit_standin_stubs(c);
  f["standin/standin_exports.map"] = emit_standin_map(c);
  f["test/conformance_calls.cpp"] = emit_conformance(c);
  return f;
}

}  // namespace bridge_gen
