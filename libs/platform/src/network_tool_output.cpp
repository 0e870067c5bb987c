/*
 * Writes Linux network facts in the text forms that interface_from_route_output and
 * mac_from_networksetup_output can read. For the route, the kernel's table is read, the default
 * route with the lowest metric is chosen and a short report is built around it. For the address,
 * the interface name is checked, its address file is read and the content is put into one line.
 */
#include <platform/network_tool_output.hpp>

#include "file_text.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace platform {

namespace {

using pallorin::ErrorKind;
using pallorin::make_error;
using pallorin::Result;

constexpr uint32_t kRouteUp = 0x1;
constexpr uint32_t kRouteGateway = 0x2;
constexpr size_t kMaxInterfaceName = 15;  // IFNAMSIZ - 1

using detail::read_small_file;

// The views returned point into the given text, so the text must outlive them.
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
  // The whole field has to be a number that fits 32 bits; `12x` is refused although from_chars
  // reads the 12.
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

LinuxNetworkToolOutput::LinuxNetworkToolOutput(std::string proc_net_route_path, std::string sys_class_net_dir)
    : proc_net_route_path_(std::move(proc_net_route_path)), sys_class_net_dir_(std::move(sys_class_net_dir)) {}

std::string LinuxNetworkToolOutput::route_text_from_proc_net_route(std::string_view text) {
  // `iface` is a view into the table's text, which stays alive for the whole call.
  struct Route {
    std::string_view iface;
    uint32_t gateway;
    uint32_t flags;
    uint32_t metric;
  };
  std::optional<Route> best;
  size_t start = text.find('\n');  // the first line names the columns
  while (start != std::string_view::npos && start < text.size()) {
    // The search begins one past the previous newline, so an empty line comes out as empty text
    // and is dropped for having too few fields.
    size_t newline = text.find('\n', start + 1);
    std::string_view line = text.substr(start + 1, newline == std::string_view::npos ? newline : newline - start - 1);
    start = newline;
    auto f = fields(line);
    if (f.size() < 8) continue;
    auto destination = number(f[1], 16), gateway = number(f[2], 16), flags = number(f[3], 16);
    auto metric = number(f[6], 10), mask = number(f[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    // Replaced only by a strictly lower metric, so the first of equal routes stays.
    if (!best || *metric < best->metric) best = Route{f[0], *gateway, *flags, *metric};
  }
  // No default route gives empty text, which route_get_default returns as a success; its one error
  // is for a table that cannot be read.
  if (!best) return {};
  std::string out = "   route to: default\ndestination: default\n       mask: default\n";
  const bool via_gateway = (best->flags & kRouteGateway) != 0;
  if (via_gateway) {
    // The kernel prints the address's bytes as a host-order (little-endian) number.
    uint32_t g = best->gateway;
    // The lowest byte comes first: the field 0102A8C0 has the bytes C0, A8, 02, 01 from low to
    // high and prints as 192.168.2.1.
    out += "    gateway: " + std::to_string(g & 0xff) + "." + std::to_string((g >> 8) & 0xff) + "." +
           std::to_string((g >> 16) & 0xff) + "." + std::to_string(g >> 24) + "\n";
  }
  out += "  interface: ";
  out += best->iface;
  // The flags line is one of two fixed texts, chosen by the gateway bit alone; other bits of the
  // route do not show.
  out += via_gateway ? "\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n" : "\n      flags: <UP,DONE,STATIC>\n";
  return out;
}

Result<std::string> LinuxNetworkToolOutput::route_get_default() {
  auto text = read_small_file(proc_net_route_path_);
  if (!text) return make_error(ErrorKind::Other, "routing table unavailable");
  return route_text_from_proc_net_route(*text);
}

Result<std::string> LinuxNetworkToolOutput::networksetup_get_mac_address(std::string_view interface_name) {
  // Must precede the path below, which takes the name in as one component.
  if (!valid_interface_name(interface_name)) return make_error(ErrorKind::InvalidInput, "not an interface name");
  auto text = read_small_file(sys_class_net_dir_ + "/" + std::string(interface_name) + "/address");
  if (!text) return make_error(ErrorKind::Other, "no hardware address for the interface");
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  // The address is passed on unchecked apart from its trimmed line ends, which would break the
  // line in two. An empty file still gives a line, with nothing between the label and the device.
  return "Ethernet Address: " + *text + " (Device: " + std::string(interface_name) + ")\n";
}

}  // namespace platform
