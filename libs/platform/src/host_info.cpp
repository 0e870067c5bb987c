#include <platform/host_info.hpp>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace platform {

using pallorin::Result;

Result<std::string> LinuxHostInfo::host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) {
    int err = errno;
    return pallorin::os_error(err, std::string("gethostname: ") + std::strerror(err));
  }
  return std::string(buf);
}

Result<std::vector<LinkLayerAddress>> LinuxHostInfo::link_layer_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    int err = errno;
    return pallorin::os_error(err, std::string("getifaddrs: ") + std::strerror(err));
  }
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);
  std::vector<LinkLayerAddress> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (ll->sll_halen != 6) continue;
    LinkLayerAddress entry;
    entry.interface_name = it->ifa_name ? it->ifa_name : "";
    std::memcpy(entry.mac.data(), ll->sll_addr, 6);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace platform
