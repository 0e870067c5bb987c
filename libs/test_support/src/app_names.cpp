/*
 * Passes a test's names and IPC root on to the configuration code, and aborts the process if that
 * code reports that the replacement came too late.
 */
#include <test_support/app_names.hpp>

#include <result/check.hpp>
#include <zyk_common/config/paths.hpp>

namespace test_support {

void set_app_names(std::string app_name, std::string org_name) {
  bool replaced =
      zyk_common::config::detail::replace_names_before_first_use(std::move(app_name), std::move(org_name));
  // Stopping here keeps a test from running on under the old names.
  ZYK_CHECK(replaced, "set_app_names after app_name or org_name was first used");
}

}  // namespace test_support

namespace test_support {

void set_tmp_root(std::string root) {
  bool replaced = zyk_common::config::set_tmp_root_before_first_use(std::move(root));
  ZYK_CHECK(replaced, "set_tmp_root after the IPC folders were first used");
}

}  // namespace test_support
