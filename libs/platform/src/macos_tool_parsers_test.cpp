// The parsers of the route and networksetup tools' output.

#include <platform/macos_tool_parsers.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs three tables of inputs through the three parsers. One `result` column serves for both
// outcomes: `ok` tells whether it holds the value or the error text.
TEST(MacosToolParsers, StepsOfTheHardwareAddressLookup) {
  struct Case {
    const char* name;
    std::string text;
    std::string result;  // value, or the error text
    bool ok;
  };
  // The row `x interface a b` fixes two rules at once: the word may stand anywhere in the line,
  // and the last word of the first such line wins over a later `interface: c`.
  const Case routes[] = {
      {"macOS form", "   route to: default\n  interface: en0\n      flags: <UP>\n", "en0", true},
      {"carriage returns", "interface: eth0\r\nx", "eth0", true},
      {"the first such line", "x interface a b\ninterface: c\n", "b", true},
      {"no such line", "   route to: default\n", "interface not found", false},
      {"nothing", "", "interface not found", false},
      {"the word itself", "  interface:  \n", "interface:", true},
      {"not UTF-8", "interface: e\xffn0\n", "not UTF-8", false},
  };
  for (const auto& c : routes) {
    SCOPED_TRACE(std::string("route: ") + c.name);
    auto r = platform::interface_from_route_output(c.text);
    // A mismatch ends the test here, because the next line reads the value or the error according
    // to c.ok.
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().text, c.result);
  }
  // An address followed by more groups still matches, cut after six; letter case is kept.
  const Case macs[] = {
      {"networksetup form", "Ethernet Address: 00:1a:2b:3c:4d:5e (Device: en0)\n", "00:1a:2b:3c:4d:5e", true},
      {"case as printed", "Ethernet Address: 00:1A:2b:3C:4d:5E", "00:1A:2b:3C:4d:5E", true},
      {"the first match", "aa:bb:cc:dd:ee:ff:00:11", "aa:bb:cc:dd:ee:ff", true},
      {"no address", "Ethernet Address: (null)", "wrong mac format", false},
      {"no colons", "001a2b3c4d5e", "wrong mac format", false},
      {"not UTF-8", "\xff 00:1a:2b:3c:4d:5e", "not UTF-8", false},
  };
  for (const auto& c : macs) {
    SCOPED_TRACE(std::string("mac: ") + c.name);
    auto r = platform::mac_from_networksetup_output(c.text);
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().text, c.result);
  }
  // One fault per text: 16 characters, dashes, the non-hex digit g, and 17 characters with a colon
  // at index 1.
  for (const char* bad :
       {"00:1a:2b:3c:4d:5", "00-1a-2b-3c-4d-5e", "00:1a:2b:3c:4d:5g", "0:01a:2b:3c:4d:5e"}) {
    SCOPED_TRACE(bad);
    auto r = platform::check_mac_format(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, std::string("Invalid MAC address format: ") + bad);
  }
}

}  // namespace
