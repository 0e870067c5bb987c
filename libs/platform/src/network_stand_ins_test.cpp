// The Linux implementations of the processor facts and of the network
// information (the default route's interface and its hardware address).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <platform/cpu_info.hpp>
#include <platform/network_info.hpp>

namespace {

using namespace std::string_literals;

// HOME must be set, as a string cannot be built from the null pointer getenv would return.
std::string home_path(const std::string& name) { return std::string(std::getenv("HOME")) + "/" + name; }

// Replaces an existing file of that name, so tests can reuse one. The stream is a temporary that
// is closed at the end of its statement; the content is therefore written out before the path is
// returned.
std::string write_stand_in_file(const std::string& name, const std::string& content) {
  std::string path = home_path(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Writes the two input files for each case and compares the whole summary at once, so a field that
// should stay unset is checked too.
TEST(LinuxCpuInfo, ReadsProcCpuinfoAndTheFrequency) {
  // Four processors share two cores: the pairs of physical id and core id are (0,0), (0,1), (0,0)
  // and (0,1). The expected summary therefore has 4 processors and 2 cores. The second entry's
  // model name differs, to show that the first one is kept.
  const std::string two_cores =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7 @ 2.60GHz\n"
      "physical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
      "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n";
  struct Case {
    const char* name;
    // None means that the file does not exist, which is a different case from an empty file.
    std::optional<std::string> cpuinfo;
    std::optional<std::string> max_freq;
    platform::CpuSummary expected;
  };
  // The frequency file's number is multiplied by 1000: 2600000 becomes 2'600'000'000. In the last
  // row just `processor: 5` counts, because the lines before it have no colon.
  const Case cases[] = {
      {"hyper-threaded", two_cores, "2600000\n", {4, "Intel(R) Core(TM) i7 @ 2.60GHz", 2'600'000'000, 2}},
      {"no core ids, no frequency",
       "processor : 0\nmodel name : vm cpu\n"s,
       std::nullopt,
       {1, "vm cpu", {}, {}}},
      {"frequency not a number", "processor : 0\n"s, "fast\n"s, {1, "", {}, {}}},
      {"nothing listed", ""s, "1000"s, {0, "", 1'000'000, {}}},
      {"no file", std::nullopt, std::nullopt, {}},
      {"non-UTF-8 brand kept as bytes",
       "processor : 0\nmodel name : \xff\xfe\r\n"s,
       std::nullopt,
       {1, "\xff\xfe", {}, {}}},
      {"lines without a colon", "garbage\nprocessor\n\nprocessor: 5"s, std::nullopt, {1, "", {}, {}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A number in the file name gives each case files of its own.
    std::string suffix = std::to_string(n++);
    std::string cpuinfo = c.cpuinfo ? write_stand_in_file("cpuinfo" + suffix, *c.cpuinfo) : "/nonexistent/cpuinfo";
    std::string freq = c.max_freq ? write_stand_in_file("freq" + suffix, *c.max_freq) : "/nonexistent/freq";
    EXPECT_EQ(platform::LinuxCpuInfo(cpuinfo, freq).read_cpu_summary(), c.expected);
  }
  // The real files: this machine lists at least one processor.
  EXPECT_GE(platform::LinuxCpuInfo().read_cpu_summary().processors, 1u);
}

// Tests the choice of route on plain text first, then the reading of the file and the check of the
// name through default_interface.
TEST(LinuxNetworkInfo, DefaultInterfaceFromTheRoutingTable) {
  // The parser skips the first line whatever it says, so a table needs this header for its first
  // route to be seen.
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::string> interface_name;  // none: no default route
  };
  // The rows vary the columns that decide: destination and mask must be zero, the flags must have
  // their lowest bit set (0003 and 0001 do, 0002 does not), and the lowest metric wins. The broken
  // line has two fields where eight are needed.
  const Case cases[] = {
      {"one default route",
       header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"the lowest metric wins",
       header + "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"of equal metrics the first",
       header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"a default route without a gateway",
       header + "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "wg0"},
      {"a route that is down is skipped",
       header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", std::nullopt},
      {"no default route", header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       std::nullopt},
      {"a broken line", header + "eth0\t0000000G\n\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::LinuxNetworkInfo::default_route_interface(c.table), c.interface_name);
  }

  // From the file: a name the kernel could not give, or not UTF-8, is no
  // interface's.
  auto route_to = [&](const std::string& name) {
    // This row is a default route that is up, so the outcome depends on the name alone.
    return header + name + "\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  };
  // Bytes above 0x7f are allowed in a name as long as they form valid UTF-8, as this accented
  // letter does.
  EXPECT_EQ(
      *platform::LinuxNetworkInfo(write_stand_in_file("route", route_to("\xc3\xa9th0")), "/x").default_interface(),
      "\xc3\xa9th0");
  // Each name breaks one rule: invalid UTF-8, a colon, the parent folder, a slash, and 16 bytes
  // where 15 is the limit.
  for (const char* name : {"e\xfft0", "eth0:1", "..", "a/b", "sixteen-bytes-xx"}) {
    SCOPED_TRACE(name);
    auto r = platform::LinuxNetworkInfo(write_stand_in_file("route", route_to(name)), "/x").default_interface();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "the default route names no valid interface");
  }
  // A readable table without routes and a table that cannot be read give different errors.
  auto none = platform::LinuxNetworkInfo(write_stand_in_file("route", header), "/x").default_interface();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "no default route");
  auto unreadable = platform::LinuxNetworkInfo("/nonexistent/route", "/x").default_interface();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().text, "routing table unavailable");
}

TEST(LinuxNetworkInfo, HardwareAddressAsTheSystemPrintsIt) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> address;  // none: an error
  };
  // The row with 20 bytes yields its first six. In the last row the address itself is well formed,
  // yet one bad byte after it makes the whole text refused.
  const Case cases[] = {
      {"ethernet", "00:1a:2b:3c:4d:5e\n", "00:1a:2b:3c:4d:5e"},
      {"case kept", "00:1A:2b:3C:4D:5E\n", "00:1A:2b:3C:4D:5E"},
      {"carriage return", "00:1a:2b:3c:4d:5e\r\n", "00:1a:2b:3c:4d:5e"},
      {"a longer address gives its first six bytes",
       "80:00:00:48:fe:80:00:00:00:00:00:00:00:11:75:09:01:02:03:04\n", "80:00:00:48:fe:80"},
      {"text around it", "mac 00:1a:2b:3c:4d:5e0\n", "00:1a:2b:3c:4d:5e"},
      {"none (a tunnel)", "\n", std::nullopt},
      {"five bytes", "00:1a:2b:3c:4d\n", std::nullopt},
      {"dashes", "00-1a-2b-3c-4d-5e\n", std::nullopt},
      {"not UTF-8", "00:1a:2b:3c:4d:5e\xff\n", std::nullopt},
  };
  const std::string dir = home_path("net");
  // One object serves all the cases while the file beneath it changes, so the address has to be
  // read afresh on each call.
  platform::LinuxNetworkInfo network("/nonexistent", dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_stand_in_file("net/eth0/address", c.file);
    auto r = network.hardware_address("eth0");
    ASSERT_EQ(r.ok(), c.address.has_value());
    if (c.address) {
      EXPECT_EQ(*r, *c.address);
    }
  }
}

// Checks that a name cannot lead the lookup to a file outside the folder of interfaces.
TEST(LinuxNetworkInfo, HardwareAddressStaysInsideTheInterfaceFolder) {
  const std::string dir = home_path("net");
  write_stand_in_file("net/eth0/address", "00:1a:2b:3c:4d:5e\n");
  // This folder lies beside `net` and holds a well-formed address, so `../secret` would succeed if
  // the name went into the path unchecked.
  write_stand_in_file("secret/address", "00:00:00:00:00:01\n");
  platform::LinuxNetworkInfo network("/nonexistent", dir);
  EXPECT_EQ(*network.hardware_address("eth0"), "00:1a:2b:3c:4d:5e");
  // `missing` is a valid name and fails because there is no such file; the others are refused by
  // the name check.
  for (const char* name : {"", ".", "..", "../secret", "eth0/..", "a b", "sixteen-bytes-xx", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(network.hardware_address(name).ok());
  }
}

}  // namespace
