#pragma once

#include <string>

namespace test_support {

// Renames the product for this test process (files, log folder, sockets)
// and the organisation (configuration folder). Only before app_name() or
// org_name() is first used; a later call aborts the test process.
void set_app_names(std::string app_name, std::string org_name);

}  // namespace test_support

namespace test_support {

// Moves the IPC folders of this test process under `root` (a fresh folder
// of the test's own). Only before the first IPC path is formed; a later
// call aborts the test process.
void set_tmp_root(std::string root);

}  // namespace test_support
