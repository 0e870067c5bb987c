// The Linux stand-ins for sysctl's processor facts and for the route and
// networksetup tools.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <platform/cpu_info.hpp>
#include <platform/network_tool_output.hpp>

namespace {

using namespace std::string_literals;

std::string home_path(const std::string& name) { return std::string(std::getenv("HOME")) + "/" + name; }

std::string write_file(const std::string& name, const std::string& content) {
  std::string path = home_path(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(LinuxCpuInfo, ReadsProcCpuinfoAndTheFrequency) {
  const std::string two_cores =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 @ 2.60GHz\n"
      "physical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
      "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n";
  struct Case {
    const char* name;
    std::optional<std::string> cpuinfo;
    std::optional<std::string> max_freq;
    platform::CpuSummary expected;
  };
  const Case cases[] = {
      {"hyper-threaded", two_cores, "2600000\n", {4, "Intel(R) Core(TM) i7 @ 2.60GHz", 2'600'000'000, 2}},
      {"no core ids, no frequency", "processor : 0\nmodel name : vm cpu\n"s, std::nullopt, {1, "vm cpu", {}, {}}},
      {"frequency not a number", "processor : 0\n"s, "fast\n"s, {1, "", {}, {}}},
      {"nothing listed", ""s, "1000"s, {0, "", 1'000'000, {}}},
      {"no file", std::nullopt, std::nullopt, {}},
      {"non-UTF-8 brand kept as bytes", "processor : 0\nmodel name : \xff\xfe\r\n"s, std::nullopt,
       {1, "\xff\xfe", {}, {}}},
      {"lines without a colon", "garbage\nprocessor\n\nprocessor: 5"s, std::nullopt, {1, "", {}, {}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string suffix = std::to_string(n++);
    std::string cpuinfo = c.cpuinfo ? write_file("cpuinfo" + suffix, *c.cpuinfo) : "/nonexistent/cpuinfo";
    std::string freq = c.max_freq ? write_file("freq" + suffix, *c.max_freq) : "/nonexistent/freq";
    EXPECT_EQ(platform::LinuxCpuInfo(cpuinfo, freq).read_cpu_summary(), c.expected);
  }
  // The real files: this machine lists at least one processor.
  EXPECT_GE(platform::LinuxCpuInfo().read_cpu_summary().processors, 1u);
}

TEST(LinuxNetworkToolOutput, RouteTextFromTheRoutingTable) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string table;
    std::string interface_line;  // "" : no output at all
    std::string gateway_line;
  };
  const Case cases[] = {
      {"one default route",
       header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "  interface: eth0\n", "    gateway: 192.168.2.1\n"},
      {"the lowest metric wins",
       header + "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "  interface: eth1\n", "    gateway: 192.168.1.1\n"},
      {"a route that is down is skipped",
       header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", "", ""},
      {"no default route", header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", "", ""},
      {"a broken line", header + "eth0\t0000000G\n\n", "", ""},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = platform::LinuxNetworkToolOutput::route_text_from_proc_net_route(c.table);
    if (c.interface_line.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_NE(text.find(c.interface_line), std::string::npos) << text;
    EXPECT_NE(text.find(c.gateway_line), std::string::npos) << text;
  }
  platform::LinuxNetworkToolOutput tools(write_file("route", header), "/nonexistent");
  EXPECT_EQ(*tools.route_get_default(), "");
  EXPECT_FALSE(platform::LinuxNetworkToolOutput("/nonexistent/route", "/x").route_get_default().ok());
}

TEST(LinuxNetworkToolOutput, MacAddressTextStaysInsideTheInterfaceFolder) {
  const std::string dir = home_path("net");
  write_file("net/eth0/address", "00:1a:2b:3c:4d:5e\n");
  write_file("secret/address", "00:00:00:00:00:01\n");
  platform::LinuxNetworkToolOutput tools("/nonexistent", dir);
  EXPECT_EQ(*tools.networksetup_get_mac_address("eth0"), "Ethernet Address: 00:1a:2b:3c:4d:5e (Device: eth0)\n");
  for (const char* name : {"", ".", "..", "../secret", "eth0/..", "a b", "sixteen-bytes-xx", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tools.networksetup_get_mac_address(name).ok());
  }
}

}  // namespace
