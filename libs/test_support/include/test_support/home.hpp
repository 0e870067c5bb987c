#pragma once

#include <string>

namespace test_support {

// The fresh temporary folder that the test main made HOME for this process.
const std::string& test_home();

}  // namespace test_support
