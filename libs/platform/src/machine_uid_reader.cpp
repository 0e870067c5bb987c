/*
 * Yields an upper-case text that identifies the machine, taken from the first of two files to give
 * a usable value. A machine id of exactly 32 hex digits comes first and gets dashes put in.
 * Otherwise the first line of the product uuid file serves. If both fail, the error gives the
 * reason for both.
 */
#include <platform/machine_uid_reader.hpp>

#include <cctype>
#include <cstring>

#include <zyk_common/lines.hpp>
#include <zyk_common/posix_file.hpp>

namespace platform {
namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

// A uid file holds one short line; what lies beyond its first kilobytes is
// never read.
constexpr size_t kHeadBytes = 4096;

// Trailing blanks go, so the caller's length check sees just the digits.
Result<std::string> read_first_line(const std::string& path) {
  auto fd = zyk_common::open_for_reading(path);
  if (!fd.ok()) return make_error(ErrorKind::Os, path + ": " + std::strerror(fd.error().os_errno));
  // A file that opens but cannot be read (a folder) reads as empty.
  std::string head = zyk_common::read_up_to(fd->get(), kHeadBytes).value_or(std::string());
  std::string line(zyk_common::first_line(head));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

bool all_hex(const std::string& s) {
  for (unsigned char c : s) {
    if (!std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

LinuxMachineUidReader::LinuxMachineUidReader(std::string machine_id_path, std::string product_uuid_path)
    : machine_id_path_(std::move(machine_id_path)), product_uuid_path_(std::move(product_uuid_path)) {}

Result<std::string> LinuxMachineUidReader::read_machine_uid() {
  auto id = read_first_line(machine_id_path_);
  if (id.ok() && id->size() == 32 && all_hex(*id)) {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 32; ++i) {
      // Dashes go in before digits 8, 12, 16 and 20, giving groups of 8-4-4-4-12: 32 digits and 4
      // dashes fill the 36 reserved.
      if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>((*id)[i]))));
    }
    return out;
  }
  auto uuid = read_first_line(product_uuid_path_);
  // This text is not checked for form; a non-empty line is enough.
  if (uuid.ok() && !uuid->empty()) {
    std::string out = *uuid;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }
  // When id.ok() holds here, the file was read but its line was refused.
  std::string why = id.ok() ? machine_id_path_ + ": not 32 hex digits" : id.error().text;
  std::string why2 = uuid.ok() ? product_uuid_path_ + ": empty" : uuid.error().text;
  return make_error(ErrorKind::Other, "no machine uid (" + why + "; " + why2 + ")");
}

}  // namespace platform
