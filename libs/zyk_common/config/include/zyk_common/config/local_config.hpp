#pragma once

// The local configuration file (Tessaly_local.toml): per-user state of the
// interface side. This program reads and writes only the local options;
// every other field is read with the file and written back unchanged.
//
// One process-wide LocalConfig behind a reader-writer lock, loaded at its
// first use and never read from the file again. Locks: the local
// configuration, then the (frozen, lock-free) local settings maps.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zyk_common/config/option_map.hpp>

namespace zyk_common::config {

struct LocalConfig {
  std::string remote_id;       // ID of the last remote computer connected to
  std::string kb_layout_type;  // keyboard layout type chosen in the interface
  std::array<int32_t, 4> size{};
  std::vector<std::string> fav;  // favourite peer IDs, in order
  OptionMap options;             // the local options
  OptionMap ui_options;          // the interface's own options

  friend bool operator==(const LocalConfig&, const LocalConfig&) = default;
};

// Debugging text of every field (option values through redact_option_value),
// and the GoogleTest printer that shows it.
std::string debug_text(const LocalConfig& config);
void PrintTo(const LocalConfig& config, std::ostream* os);

// The TOML form: the six keys in field order, the two maps as tables last.
// Reading is lenient per field (a missing key or a value of another form
// gives that field's default); only text that is not TOML, or repeats a
// key, does not fit. Unknown keys are skipped.
bool read_record_toml(std::string_view text, LocalConfig& out);
std::optional<std::string> write_record_toml(const LocalConfig& record);

// The file's content, or the defaults (one error line when the file exists
// but cannot be read). Creates nothing; touches no process-wide record.
LocalConfig load_local_config();

// Writes the record whole; a failure is logged.
void store_local_config(const LocalConfig& record);

// Local option: the local override settings, then the stored options, then
// the local default settings, else "".
std::string get_local_option(std::string_view key);

// Stores or drops one local option by the rules of set_option over the
// local maps, except that "lang" = "default" is stored as "" (hiding the
// default map's "lang"). Writes the file only when the options changed (and
// always for "lang" = "default").
void set_local_option(std::string key, std::string value);

}  // namespace zyk_common::config
