#pragma once

// Parsers of what macOS's network tools print: the steps a macOS
// NetworkInfo runs on their standard output. Pure functions over the bytes
// as printed; their errors are the texts "interface not found", "wrong mac
// format" and "Invalid MAC address format: " + the address (and "not UTF-8"
// for undecodable output).

#include <string>
#include <string_view>

#include <result/result.hpp>

namespace platform {

// The last word of the first line of `route -n get default` that contains
// "interface" (the tool prints "  interface: en0").
zyk::Result<std::string> interface_from_route_output(std::string_view output);

// The first aa:bb:cc:dd:ee:ff in `networksetup -getmacaddress <name>`
// output ("Ethernet Address: 00:1a:2b:3c:4d:5e (Device: en0)"), in the case
// printed, checked for its form.
zyk::Result<std::string> mac_from_networksetup_output(std::string_view output);

// Six parts of two hexadecimal digits joined by ":" (17 characters): the
// form of a hardware address text.
zyk::Result<std::string> check_mac_format(std::string_view address);

}  // namespace platform
