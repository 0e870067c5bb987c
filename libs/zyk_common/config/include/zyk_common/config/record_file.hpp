#pragma once

// Reading and writing configuration record files (Tessaly.toml,
// Tessaly2.toml, ...). A record type R takes part by providing, next to its
// type (found by argument-dependent lookup):
//
//   bool read_record_toml(std::string_view text, R& out);   // false: does not fit
//   std::optional<std::string> write_record_toml(const R&); // nullopt: cannot be written
//
// Config and Config2 provide them below. Loading never fails for the caller
// (any failure gives the record's defaults and one error line); storing
// logs its failure and leaves the previous file in place.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <zyk_common/config/paths.hpp>
#include <zyk_common/config/records.hpp>

namespace zyk_common::config {

enum class ConfigFileError {
  BadTomlData,                  // "Bad TOML data"
  DirectoryCreationFailed,      // "Failed to create directory"
  GeneralLoadError,             // "Failed to load configuration file"
  BadConfigDirectory,           // "Bad configuration directory: " + detail
  SerializeTomlError,           // "Failed to serialize configuration data into TOML"
  WriteConfigurationFileError,  // "Failed to write configuration file"
  ReadConfigurationFileError,   // "Failed to read configuration file"
  OpenConfigurationFileError,   // "Failed to open configuration file"
  SetPermissionsFileError,      // "Failed to set configuration file permissions"
};

// The kind's text (without the detail of BadConfigDirectory).
std::string_view config_file_error_text(ConfigFileError kind);

// A record file above this size is refused as ReadConfigurationFileError,
// and a record whose text is larger is not stored (SerializeTomlError).
inline constexpr size_t kMaxRecordFileSize = size_t{64} << 20;

// TOML forms of the two records, driven by their field tables
// (record_fields.hpp): field order and reading rules of their files
// (unknown keys skipped, a wrong kind gives the field's default, a repeated
// key or deep nesting does not fit; for Config2 also a "socks" that is not
// a table). `id` is never written.
bool read_record_toml(std::string_view text, Config& out);
bool read_record_toml(std::string_view text, Config2& out);
std::optional<std::string> write_record_toml(const Config& record);
std::optional<std::string> write_record_toml(const Config2& record);

// Helpers for record writers: a TOML basic string (quotes included) of
// `text`, nullopt when it is not valid UTF-8.
std::optional<std::string> toml_basic_string(std::string_view text);

// False when `text` nests tables deeper than the readers accept (checked
// before parsing, so that no hostile file can exhaust the stack).
bool toml_nesting_within_limits(std::string_view text);

namespace detail {

// The size, UTF-8 and byte-order-mark rules of a record file's bytes:
// nullopt with `text` narrowed past a leading BOM, or the failure kind.
std::optional<ConfigFileError> prepare_record_text(std::string_view& text);

struct RecordFileBytes {
  bool missing = false;
  std::optional<ConfigFileError> error;
  std::string bytes;
};
RecordFileBytes read_record_file(const std::string& path);

void log_load_failure(const std::string& path, ConfigFileError kind);

// Writes `text` as the record file of `suffix`: temporary file, mode 0600,
// fsync, rename, folder fsync. Nullopt, and a text above
// kMaxRecordFileSize (logged with its size and the limit, never its
// content), are SerializeTomlError: the previous file stays.
void store_record_text(std::string_view suffix, const std::optional<std::string>& text);

}  // namespace detail

// The text-level reader of a record file's bytes: size, UTF-8, BOM, then
// the record's own reading rule. On failure `out` is left untouched.
template <typename Record>
std::optional<ConfigFileError> read_record_text(std::string_view bytes, Record& out) {
  if (auto error = detail::prepare_record_text(bytes)) return error;
  Record record{};
  if (!read_record_toml(bytes, record)) return ConfigFileError::BadTomlData;
  out = std::move(record);
  return std::nullopt;
}

// The record stored under `suffix`, or its defaults: silently when the file
// does not exist, with one error line "Failed to load config '<path>': <kind>"
// on any other failure. Nothing is created.
template <typename Record>
Record load_config_file(std::string_view suffix) {
  std::string path = config_file_path(suffix);
  auto file = detail::read_record_file(path);
  if (file.missing) return Record{};
  Record record{};
  std::optional<ConfigFileError> error = file.error;
  if (!error) error = read_record_text(file.bytes, record);
  if (error) {
    detail::log_load_failure(path, *error);
    return Record{};
  }
  return record;
}

// Writes the record as the file of `suffix`; a failure, also a text the
// reader would refuse for its size, is logged as "Failed to store <suffix>
// config: <kind>" and leaves the previous file. Takes no lock: callers hold
// their record's write lock.
template <typename Record>
void store_config_file(const Record& record, std::string_view suffix) {
  detail::store_record_text(suffix, write_record_toml(record));
}

// The text to write for a protected field: the stored text when it opens to
// `value`, else the protected string of `value` (at most 128 characters;
// a longer value keeps the stored text, with an error line).
std::string keep_or_encrypt(std::string_view value, std::string_view stored);

}  // namespace zyk_common::config
