#pragma once

#include <string>

namespace test_support {

// Renames the product for this test process (files, log folder, sockets)
// and the organisation (configuration folder). Only before app_name() or
// org_name() is first used; a later call aborts the test process.
void set_app_names(std::string app_name, std::string org_name);

}  // namespace test_support
