// The TOML forms of the records of the configuration files, driven by their
// field tables (toml++ stays inside this translation unit).

#include <zyk_common/config/record_file.hpp>

#include <fmt/format.h>
#include <toml++/toml.h>

#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/record_fields.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::config {

namespace {

using fields::FieldDesc;
using fields::Kind;
using fields::Reading;
using fields::RecordDesc;
using fields::value;
using fields::Written;

// A dotted key (or table header) may have at most this many dots. Values
// hold at most one dot in a row (numbers, times), so any longer chain is a
// key; toml++ limits array and inline-table nesting itself.
constexpr int kMaxKeyDots = 8;

// Returns the index just past the string that opens at s[i], so dots and '#' inside it never reach
// the caller's scan. The result can be one past the end when the text stops on a backslash; the
// caller's `i < s.size()` test covers that.
size_t skip_string(std::string_view s, size_t i) {
  char quote = s[i];
  // An empty string followed by other text, such as `"" `, does not match three quotes, so it is
  // taken as a single-line string and ends at its second quote.
  bool multi = s.substr(i, 3) == std::string(3, quote);
  bool basic = quote == '"';
  i += multi ? 3 : 1;
  while (i < s.size()) {
    char c = s[i];
    // Only double-quoted strings have escapes. Stepping over two bytes keeps an escaped quote from
    // ending the string; in a single-quoted one the backslash is an ordinary character.
    if (basic && c == '\\') {
      i += 2;
      continue;
    }
    // A single-line string cannot span lines, so an unclosed one ends here and the scan goes on
    // with the next line. The newline itself is left for the caller, where it resets the dot
    // count.
    if (!multi && c == '\n') return i;
    if (c == quote) {
      if (!multi) return i + 1;
      size_t run = 0;
      while (i + run < s.size() && s[i + run] == quote) ++run;
      // TOML allows one or two quotes of content right before the closing three, so a run of 3 to
      // 5 closes the string as a whole. With `a"""""`, the run of 5 is two quotes of content and
      // the delimiter.
      if (run >= 3) return i + std::min<size_t>(run, 5);
      // One or two quotes in a row are plain content of a multi-line string.
      i += run;
      continue;
    }
    ++i;
  }
  return i;
}

// The characters TOML allows in an unquoted key. Digits and '-' are among them, so numbers and
// dates pass through here as well.
bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Appends the TOML basic string of `text` (quotes included).
void append_escaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up need no escape and are copied as they are, which keeps multi-byte UTF-8
    // sequences whole.
    if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') continue;
    // Flushes the plain bytes before the one to escape. For `a"b`, this copies `a` at i = 1, sets
    // run to 2 and adds the escaped quote; the append after the loop then copies `b`.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        // The other controls and DEL, all below U+0080.
        static constexpr char kHex[] = "0123456789ABCDEF";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.substr(run));
  out += '"';
}

// ---- Reading ------------------------------------------------------------------

// The parsed table, or none for text that is not TOML or nests too deeply.
std::optional<toml::table> parse_toml(std::string_view text) {
  // Must come before the parse, so that an overlong dotted key is turned away without toml++ ever
  // working on it.
  if (!toml_nesting_within_limits(text)) return std::nullopt;
  try {
    // toml++ reports a syntax error by throwing, which the handler turns into an empty result.
    return toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// TOML integers are 64 bits wide. A value outside int32_t, such as 2147483648, gives none rather
// than a truncated number, and so does any node that is not an integer.
std::optional<int32_t> i32_of(const toml::node& node) {
  if (const auto* i = node.as_integer()) {
    int64_t v = i->get();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

// One element that is no integer or lies outside 0..255 rejects the whole array, so a caller never
// gets a shortened key. An empty array is accepted and gives an empty vector.
std::optional<std::vector<uint8_t>> byte_array(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    const auto* i = element.as_integer();
    if (i == nullptr || i->get() < 0 || i->get() > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(i->get()));
  }
  return out;
}

// Each reader below fills `out` and returns true, or returns false and
// leaves `out` as it was when the value has another form.

bool read_value(const toml::node& node, std::string& out) {
  const auto* s = node.as_string();
  if (s == nullptr) return false;
  out = s->get();
  return true;
}

bool read_value(const toml::node& node, int32_t& out) {
  auto v = i32_of(node);
  if (!v) return false;
  out = *v;
  return true;
}

bool read_value(const toml::node& node, int64_t& out) {
  const auto* i = node.as_integer();
  if (i == nullptr) return false;
  out = i->get();
  return true;
}

bool read_value(const toml::node& node, bool& out) {
  const auto* b = node.as_boolean();
  if (b == nullptr) return false;
  out = b->get();
  return true;
}

bool read_value(const toml::node& node, std::vector<uint8_t>& out) {
  auto bytes = byte_array(node);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

// Needs exactly four integers. They are gathered in a local array first, so a bad fourth element
// cannot leave `out` half changed.
bool read_value(const toml::node& node, std::array<int32_t, 4>& out) {
  const auto* array = node.as_array();
  if (array == nullptr || array->size() != out.size()) return false;
  std::array<int32_t, 4> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    auto v = i32_of(*array->get(i));
    if (!v) return false;
    values[i] = *v;
  }
  out = values;
  return true;
}

bool read_value(const toml::node& node, std::vector<std::string>& out) {
  const auto* array = node.as_array();
  if (array == nullptr) return false;
  std::vector<std::string> values;
  values.reserve(array->size());
  for (const auto& element : *array) {
    const auto* s = element.as_string();
    if (s == nullptr) return false;
    values.push_back(s->get());
  }
  out = std::move(values);
  return true;
}

// The form is an array of two byte arrays, secret key first and public key second, the same order
// in which append_field writes them. Both halves must convert before `out` is touched.
bool read_value(const toml::node& node, KeyPair& out) {
  const auto* array = node.as_array();
  if (array == nullptr || array->size() != 2) return false;
  auto secret = byte_array(*array->get(0));
  auto pub = byte_array(*array->get(1));
  if (!secret || !pub) return false;
  out = KeyPair(std::move(*secret), std::move(*pub));
  return true;
}

// A single value that is not a boolean rejects the whole table, and the map read so far is
// dropped.
bool read_value(const toml::node& node, std::map<std::string, bool>& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  std::map<std::string, bool> map;
  for (const auto& [key, value] : *table) {
    const auto* b = value.as_boolean();
    if (b == nullptr) return false;
    map[std::string(key.str())] = b->get();
  }
  out = std::move(map);
  return true;
}

bool read_value(const toml::node& node, OptionMap& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  OptionMap map;
  map.reserve(table->size());
  for (const auto& [key, value] : *table) {
    const auto* s = value.as_string();
    if (s == nullptr) return false;
    map[std::string(key.str())] = s->get();
  }
  out = std::move(map);
  return true;
}

bool read_fields(const toml::table& table, const RecordDesc& desc, void* record);

// The && matters: mutate is called only once the node is known to be a table, so a plain value
// under this name does not touch the nested record.
bool read_value(const toml::node& node, fields::Nested<void> nested) {
  const auto* table = node.as_table();
  return table != nullptr && read_fields(*table, *nested.field.nested, nested.field.mutate(nested.record));
}

// Reads the fields named in `table` into a default record; unknown keys are
// skipped. False when a strict field does not fit.
bool read_fields(const toml::table& table, const RecordDesc& desc, void* record) {
  // The loop runs over the keys in the text, not over the field table, so a field the text does
  // not mention keeps the default it has in the record.
  for (const auto& entry : table) {
    int i = desc.find(entry.first.str());
    if (i < 0) continue;
    const FieldDesc& f = desc.fields[static_cast<size_t>(i)];
    const toml::node& node = entry.second;
    bool fits = fields::visit_field(f, record, [&node](auto&& storage) { return read_value(node, storage); });
    // Only a strict field makes the whole read fail. With any other reading the misfit is passed
    // over: a string given for an integer field leaves that integer at its default.
    if (!fits && f.reading == Reading::Strict) return false;
  }
  return true;
}

// Reads into a local record and moves it out only on success, so a failed read leaves `out` as it
// was. Empty text is valid TOML with no keys and so gives a default record and true. `desc` must
// be the table of R itself, because the fields are reached through an untyped pointer.
template <typename R>
bool read_toml(std::string_view text, const RecordDesc& desc, R& out) {
  auto table = parse_toml(text);
  if (!table) return false;
  R record{};
  if (!read_fields(*table, desc, &record)) return false;
  out = std::move(record);
  return true;
}

// ---- Writing ------------------------------------------------------------------
//
// One overload per storage type writes a field: a line "name = value" for
// values, "\n[name]\n" and its lines for maps and nested records. Each
// returns false when a text is not valid UTF-8.

bool write_fields(std::string& out, const RecordDesc& desc, const void* record, bool keep_transient);

// The name goes out without quotes, so names in the field tables have to be valid bare TOML keys.
void begin_line(std::string& out, std::string_view name) {
  out += name;
  out += " = ";
}

// A TOML document must be valid UTF-8, so other bytes are refused instead of producing a file that
// could not be read back. Nothing is added on failure, but the caller may already have written the
// field's name; write_toml throws such partial text away.
bool append_toml_quoted(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  append_escaped(out, text);
  return true;
}

void append_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    // to_string promotes the byte to int, so 7 is written as the digit 7 and not as a control
    // character.
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

// The unnamed last parameter gives the overloads one call shape for visit_field's lambda. Only the
// overload for nested records makes use of it.
bool append_field(std::string& out, std::string_view name, const std::string& text, bool) {
  begin_line(out, name);
  if (!append_toml_quoted(out, text)) return false;
  out += '\n';
  return true;
}

bool append_field(std::string& out, std::string_view name, int32_t number, bool) {
  fmt::format_to(std::back_inserter(out), "{} = {}\n", name, number);
  return true;
}

bool append_field(std::string& out, std::string_view name, int64_t number, bool) {
  fmt::format_to(std::back_inserter(out), "{} = {}\n", name, number);
  return true;
}

bool append_field(std::string& out, std::string_view name, bool flag, bool) {
  begin_line(out, name);
  out += flag ? "true\n" : "false\n";
  return true;
}

bool append_field(std::string& out, std::string_view name, const std::vector<uint8_t>& bytes, bool) {
  begin_line(out, name);
  append_bytes(out, bytes);
  out += '\n';
  return true;
}

bool append_field(std::string& out, std::string_view name, const std::array<int32_t, 4>& numbers, bool) {
  fmt::format_to(std::back_inserter(out), "{} = [{}]\n", name, fmt::join(numbers, ", "));
  return true;
}

bool append_field(std::string& out, std::string_view name, const std::vector<std::string>& texts, bool) {
  begin_line(out, name);
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ", ";
    if (!append_toml_quoted(out, texts[i])) return false;
  }
  out += "]\n";
  return true;
}

// Gives `name = [[secret bytes], [public bytes]]`, the nesting that read_value for KeyPair
// expects.
bool append_field(std::string& out, std::string_view name, const KeyPair& pair, bool) {
  begin_line(out, name);
  out += '[';
  append_bytes(out, pair.secret_key);
  out += ", ";
  append_bytes(out, pair.public_key);
  out += "]\n";
  return true;
}

bool append_field(std::string& out, std::string_view name, const std::map<std::string, bool>& map, bool) {
  fmt::format_to(std::back_inserter(out), "\n[{}]\n", name);
  for (const auto& [key, flag] : map) {
    // Keys are quoted because they are data, not field names: a key like `a.b` would otherwise be
    // read back as a table `a` holding `b`.
    if (!append_toml_quoted(out, key)) return false;
    out += flag ? " = true\n" : " = false\n";
  }
  return true;
}

bool append_field(std::string& out, std::string_view name, const OptionMap& map, bool) {
  fmt::format_to(std::back_inserter(out), "\n[{}]\n", name);
  // Entries come in the map's own iteration order; unlike the debug text, they are not sorted
  // first.
  for (const auto& [key, text] : map) {
    if (!append_toml_quoted(out, key)) return false;
    out += " = ";
    if (!append_toml_quoted(out, text)) return false;
    out += '\n';
  }
  return true;
}

// An absent nested record writes nothing.
bool append_field(std::string& out, std::string_view name, fields::Nested<const void> nested,
                  bool keep_transient) {
  const void* record = nested.field.get(nested.record);
  if (record == nullptr) return true;
  // The header holds only the field's own name with no parent path, so it suits tables directly
  // below the root of the document.
  fmt::format_to(std::back_inserter(out), "\n[{}]\n", name);
  return write_fields(out, *nested.field.nested, record, keep_transient);
}

// The record's fields in table order (its tables come last).
bool write_fields(std::string& out, const RecordDesc& desc, const void* record, bool keep_transient) {
  // Table order matters in TOML: a `name = value` line after a `[name]` header belongs to that
  // table, so a plain field placed behind a map or nested record would be read back in the wrong
  // place.
  for (const FieldDesc& f : desc.fields) {
    // A transient field is written only on request and only when it holds text. Its value is
    // fetched as Kind::Text, so a transient field in a table must be of that kind.
    if (f.written == Written::Transient && (!keep_transient || value<Kind::Text>(f, record).empty()))
      continue;
    bool written = fields::visit_field(
        f, record, [&](const auto& storage) { return append_field(out, f.name, storage, keep_transient); });
    if (!written) return false;
  }
  return true;
}

// Returns none as soon as one text is not valid UTF-8, so no caller sees a half-written document.
std::optional<std::string> write_toml(const RecordDesc& desc, const void* record, bool keep_transient) {
  std::string out;
  if (!write_fields(out, desc, record, keep_transient)) return std::nullopt;
  return out;
}

}  // namespace

// A rough scan, not a parser: it counts the dots of one key chain and starts again at any
// character that cannot be part of a chain, such as '=', ',', a bracket or a newline. Quoted parts
// are skipped without a reset, so `a."b".c` counts two dots.
bool toml_nesting_within_limits(std::string_view s) {
  int dots = 0;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      i = skip_string(s, i);
      continue;
    }
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
      // The whole comment is skipped, so neither its dots nor a stray quote in it can affect the
      // lines that follow.
      dots = 0;
      continue;
    }
    if (c == '.') {
      // Eight dots pass and the ninth fails: `a.b.c.d.e.f.g.h.i` is accepted, while one more `.j`
      // is refused.
      if (++dots > kMaxKeyDots) return false;
    } else if (!is_bare(c) && c != ' ' && c != '\t') {
      dots = 0;
    }
    ++i;
  }
  return true;
}

std::optional<std::string> toml_basic_string(std::string_view text) {
  std::string out;
  if (!append_toml_quoted(out, text)) return std::nullopt;
  return out;
}

// The overloads tie each record type to its own field table. The two must agree, since nothing
// past this point checks the type.
bool read_record_toml(std::string_view text, Config& out) { return read_toml(text, fields::kConfig, out); }

bool read_record_toml(std::string_view text, Config2& out) { return read_toml(text, fields::kConfig2, out); }

bool read_record_toml(std::string_view text, LocalConfig& out) {
  return read_toml(text, fields::kLocalConfig, out);
}

namespace detail {
// With `keep_id`, a clear `id` read from an older file is written back too
// (used only when a file is rewritten around a new key pair).
std::optional<std::string> write_config_toml(const Config& record, bool keep_id);
}  // namespace detail

// `keep_id` is passed on as `keep_transient`, so even when it is set an empty text is left out.
std::optional<std::string> detail::write_config_toml(const Config& record, bool keep_id) {
  return write_toml(fields::kConfig, &record, keep_id);
}

// Passing false keeps transient fields out of the text whatever they hold.
std::optional<std::string> write_record_toml(const Config& record) {
  return write_toml(fields::kConfig, &record, false);
}

std::optional<std::string> write_record_toml(const Config2& record) {
  return write_toml(fields::kConfig2, &record, false);
}

std::optional<std::string> write_record_toml(const LocalConfig& record) {
  return write_toml(fields::kLocalConfig, &record, false);
}

}  // namespace zyk_common::config
