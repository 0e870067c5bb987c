#pragma once
// The bridge generator: reads the operation data file (one row per native
// operation: name, group, kind, arguments with wire form and secret flag,
// result form) and emits the C declarations, the symbol table, the typed
// front `PallorinImpl` and the stand-in core's stub table.

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace bridge_gen {

struct Arg {
  std::string name;
  std::string form;
  bool secret = false;
};

struct Operation {
  std::string name;
  std::string group;  // main, session, cm, other
  std::string kind;   // sync, async, stream
  std::vector<Arg> args;
  std::string result;
};

struct Catalogue {
  std::vector<Operation> operations;
};

struct ParseOptions {
  // The real data file must hold exactly the operations of the native core
  // (283 unique names: 124 main_, 109 session_, 18 cm_, 32 others; 83 sync,
  // 197 async, 3 stream). Fixtures leave this off.
  bool check_counts = false;
};

// Either the catalogue or the reason the file is refused.
using ParseResult = std::variant<Catalogue, std::string>;

ParseResult parse(const std::string& json_text, const ParseOptions& options);

// `main_get_option` -> `mainGetOption`; a letter right after a digit also
// starts a word (`main_generate2fa` -> `mainGenerate2Fa`).
std::string method_name(const std::string& operation);

// The group that the name's scope prefix gives.
std::string group_of(const std::string& operation);

// Output file name (relative to the output folder) -> content.
using Files = std::map<std::string, std::string>;
Files emit(const Catalogue& catalogue);

}  // namespace bridge_gen
