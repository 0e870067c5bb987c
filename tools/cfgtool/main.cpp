// cfgtool: inspects and edits the configuration store of this user.
//
//   cfgtool                      device ID, configuration folder, build
//                                settings status and the merged options
//   cfgtool get-option KEY       the option's value
//   cfgtool set-option KEY VALUE stores the option (by the store's rules)
//
// It never shows a secret: no password storage, salt, PIN or key bytes;
// options whose key ends "-password" show as "***", and the user info of
// every URL in any option's value as "user:***@" (display.hpp).

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "display.hpp"
#include <common/builtin_settings.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/lib.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/log_sinks.hpp>
#include <zyk_common/utf8.hpp>

namespace {

namespace config = zyk_common::config;

int usage() {
  std::fputs(
      "usage: cfgtool                       show device ID, folders and options\n"
      "       cfgtool get-option KEY        print one option\n"
      "       cfgtool set-option KEY VALUE  store one option\n",
      stderr);
  return 2;
}

int show() {
  fmt::print("Device ID: {}\n", config::get_id());
  fmt::print("Configuration folder: {}\n", config::config_dir());
  fmt::print("{}\n", zyk_common::build_settings::load_outcome().status);
  auto options = config::get_options();
  std::map<std::string, std::string> sorted(options.begin(), options.end());
  fmt::print("Options ({}):\n", sorted.size());
  for (const auto& [key, value] : sorted) {
    fmt::print("{}\n", cfgtool::listing_line(key, value));
  }
  return 0;
}

int get_option(const std::string& key) {
  fmt::print("{}\n", cfgtool::get_option_line(key, config::get_option(key)));
  return 0;
}

int set_option(const std::string& key, const std::string& value) {
  config::set_option(key, value);
  std::string now = config::get_option(key);
  bool overridden = config::find_option(config::settings_maps().service_override, key) != nullptr;
  fmt::print("{}\n", cfgtool::set_option_line(key, now, overridden));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  libpallorin::common::apply_builtin_settings();
  // Every line goes to the log file; warnings and errors also to stderr.
  auto log_handle = zyk_common::init_log(false, "cfgtool");
  zyk_common::log::add_sink(zyk_common::log::make_stderr_sink(zyk_common::log::Level::Warn));
  for (int i = 1; i < argc; ++i) {
    if (!zyk_common::is_valid_utf8(argv[i])) {
      std::fprintf(stderr, "cfgtool: argument %d is not valid UTF-8\n", i);
      return 2;
    }
  }
  std::string command = argc > 1 ? argv[1] : "";
  if (argc == 1) return show();
  if (command == "get-option" && argc == 3) return get_option(argv[2]);
  if (command == "set-option" && argc == 4) return set_option(argv[2], argv[3]);
  return usage();
}
