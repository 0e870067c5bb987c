#pragma once
// Internal interface of the stand-in core: what the generated stubs call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bridge/wire_api.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace standin {

enum class Form : uint8_t { Text, OptText, Uuid, TextList, Int32Array, Bool, Int32, Uint32, Usize };
enum class OpKind : uint8_t { Sync, Async, Stream };

struct ArgInfo {
  const char* name;
  Form form;
  bool secret;
};

struct OpInfo {
  const char* name;
  OpKind kind;
  const char* result;  // the result form word
  std::span<const ArgInfo> args;
};

extern const OpInfo kOperations[];
extern const std::size_t kOperationCount;

// One argument as the core received it.
struct ArgValue {
  Form form = Form::Bool;
  bool null = false;
  int64_t count = 0;  // bytes of a text, items of a list
  std::string text;   // text and optional text: the bytes received
  std::array<uint8_t, 16> uuid{};
  std::vector<std::string> texts;
  std::vector<int32_t> ints;
  bool b = false;
  int64_t num = 0;
  uint64_t unum = 0;
};

// The arguments of one call. Reading an argument releases its buffers,
// which the core owns once called.
class CallArgs {
 public:
  static constexpr std::size_t kMax = 16;
  explicit CallArgs(std::size_t op) : op_(op) {}

  void text(wire_uint_8_list* w);
  void opt_text(wire_uint_8_list* w);
  void session_id(wire_uint_8_list* w);
  void text_list(wire_StringList* w);
  void int32_list(wire_int_32_list* w);
  void boolean(bool v);
  void int32(int32_t v);
  void uint32(uint32_t v);
  void usize(uintptr_t v);

  std::size_t op() const { return op_; }
  std::size_t size() const { return n_; }
  const ArgValue& operator[](std::size_t i) const { return args_[i]; }

 private:
  ArgValue& next(Form f);
  std::size_t op_;
  std::size_t n_ = 0;
  std::array<ArgValue, kMax> args_;
};

WireSyncReturn dispatch_sync(CallArgs& args);
void dispatch_async(int64_t port, CallArgs& args);

}  // namespace standin
