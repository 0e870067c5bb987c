/*
 * Answers three separate questions about the network: which interface carries the default route,
 * what hardware address a named interface has, and which six-byte link-layer addresses the system
 * lists. The first two read kernel text files below the paths given to the constructor; the third
 * asks getifaddrs. Interface names are checked both when they come out of the routing table and
 * before they become part of a path.
 */
#include <platform/network_info.hpp>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "text_checks.hpp"
#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

namespace platform {

namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

constexpr uint32_t kRouteUp = 0x1;
constexpr size_t kMaxInterfaceName = 15;  // IFNAMSIZ - 1

// /proc and /sys files report no size; nothing sane there comes near this.
constexpr size_t kMaxSystemFile = 16 * 1024 * 1024;

// The reason for a failure is dropped here; callers report a fixed text of their own.
std::optional<std::string> read_small_file(const std::string& path) {
  auto text = zyk_common::read_file_bounded(path, kMaxSystemFile);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A run of blanks and tabs counts as one separator, so a padded column makes no empty field. The
// views point into `line` and live no longer than its text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<uint32_t> number(std::string_view s, int base) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // from_chars stops at the first foreign character without an error: `0000000G` would read as 0.
  // Comparing `end` with the end of the text refuses such partial numbers.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The kernel's rules for an interface name; such a name stays one path
// component below /sys/class/net.
bool valid_interface_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == ':' || u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

LinuxNetworkInfo::LinuxNetworkInfo(std::string proc_net_route_path, std::string sys_class_net_dir)
    : proc_net_route_path_(std::move(proc_net_route_path)),
      sys_class_net_dir_(std::move(sys_class_net_dir)) {}

std::optional<std::string> LinuxNetworkInfo::default_route_interface(std::string_view text) {
  std::optional<std::string_view> best;
  uint32_t best_metric = 0;
  // `start` holds the position of the newline before the next line to read. Text without a newline
  // has no route lines, and the loop is not entered.
  size_t start = text.find('\n');  // the first line names the columns
  while (start != std::string_view::npos && start < text.size()) {
    size_t newline = text.find('\n', start + 1);
    std::string_view line =
        text.substr(start + 1, newline == std::string_view::npos ? newline : newline - start - 1);
    // After a last line without a newline this is npos, which ends the loop once that line is
    // handled.
    start = newline;
    auto f = fields(line);
    // The mask is field 7, so a line needs at least eight fields; short or malformed lines are
    // skipped, not reported.
    if (f.size() < 8) continue;
    auto destination = number(f[1], 16), gateway = number(f[2], 16), flags = number(f[3], 16);
    auto metric = number(f[6], 10), mask = number(f[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    // A default route has destination 0 and mask 0, and it must be up. A zero gateway is accepted,
    // as for a tunnel.
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    // The strict comparison keeps the first of equal metrics; with 600 and then 100, the second
    // line wins.
    if (!best || *metric < best_metric) {
      best = f[0];
      best_metric = *metric;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

Result<std::string> LinuxNetworkInfo::default_interface() {
  auto text = read_small_file(proc_net_route_path_);
  if (!text) return make_error(ErrorKind::Other, "routing table unavailable");
  auto name = default_route_interface(*text);
  if (!name) return make_error(ErrorKind::Other, "no default route");
  if (!valid_interface_name(*name) || !zyk_common::is_valid_utf8(*name)) {
    return make_error(ErrorKind::InvalidData, "the default route names no valid interface");
  }
  return std::move(*name);
}

Result<std::string> LinuxNetworkInfo::hardware_address(std::string_view interface_name) {
  // The check must come before the path is built: a name such as `../x` would otherwise lead out
  // of the folder.
  if (!valid_interface_name(interface_name))
    return make_error(ErrorKind::InvalidInput, "not an interface name");
  auto text = read_small_file(sys_class_net_dir_ + "/" + std::string(interface_name) + "/address");
  if (!text) return make_error(ErrorKind::Other, "no hardware address for the interface");
  if (!zyk_common::is_valid_utf8(*text))
    return make_error(ErrorKind::InvalidData, "hardware address not UTF-8");
  auto address = detail::first_mac_text(*text);
  if (!address) return make_error(ErrorKind::InvalidData, "no hardware address for the interface");
  return std::string(*address);
}

Result<std::vector<LinkLayerAddress>> LinuxNetworkInfo::link_layer_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    // errno is saved first, since building the message could change it.
    int err = errno;
    return zyk::os_error(err, std::string("getifaddrs: ") + std::strerror(err));
  }
  // Frees the list on every way out, also when adding to the vector throws.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
  std::vector<LinkLayerAddress> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs may give entries without an address, so the null test must precede the look at
    // the family.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    // Exactly six bytes are copied below, so other lengths are left out. The value is not looked
    // at: six zero bytes are kept.
    if (ll->sll_halen != 6) continue;
    LinkLayerAddress entry;
    entry.interface_name = it->ifa_name ? it->ifa_name : "";
    std::memcpy(entry.mac.data(), ll->sll_addr, 6);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace platform
