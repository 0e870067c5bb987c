/*
 * Checks which rendezvous server the configuration yields and how measured latencies change that
 * choice. The first test runs a table of option and Config2 values through get_rendezvous_server
 * and get_rendezvous_servers. The other two feed update_latency and watch Config2, its file, the
 * log and get_online_state. The tests start with install_fakes, and the latency steps build on one
 * another, so their order matters.
 */
#include <zyk_common/config/rendezvous.hpp>

#include <gtest/gtest.h>

#include <mutex>

#include "config_test_helpers.hpp"
#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>

namespace {

using namespace zyk_common::config;
using Servers = std::vector<std::string>;

TEST(Rendezvous, ServerChoice) {
  test_support::install_fakes();
  struct Case {
    const char* name;
    std::string production;
    std::string custom;
    int32_t serial;
    std::string servers;  // the option "rendezvous-servers"
    std::string stored;   // Config2.rendezvous_server
    std::string server;
    Servers list;
  };
  const std::string listed = "10.0.0.1,localhost,10.0.0.2:21117";
  const Case cases[] = {
      {"custom host gets the port",
       "",
       "10.0.0.9",
       4,
       listed,
       "10.1.1.1:21116",
       "10.0.0.9:21116",
       {"10.0.0.9"}},
      {"custom text with a port", "", "10.0.0.9:5000", 4, listed, "", "10.0.0.9:5000", {"10.0.0.9:5000"}},
      {"a bare IPv6 address is left alone", "", "::1", 0, "", "", "::1", {"::1"}},
      {"serial 3 ignores the list",
       "",
       "",
       3,
       listed,
       "",
       "rendezvous.invalid:21116",
       {"rendezvous.invalid"}},
      {"serial 4 takes the pieces with a dot",
       "",
       "",
       4,
       listed,
       "",
       "10.0.0.1:21116",
       {"10.0.0.1", "10.0.0.2:21117"}},
      {"pieces are not trimmed", "", "", 4, " 10.0.0.3 ,,x", "", " 10.0.0.3 :21116", {" 10.0.0.3 "}},
      {"no piece with a dot",
       "",
       "",
       4,
       "localhost,host",
       "",
       "rendezvous.invalid:21116",
       {"rendezvous.invalid"}},
      {"negative serial", "", "", -7, listed, "", "rendezvous.invalid:21116", {"rendezvous.invalid"}},
      {"the stored fastest server",
       "",
       "",
       4,
       listed,
       "10.1.1.1:21116",
       "10.1.1.1:21116",
       {"10.0.0.1", "10.0.0.2:21117"}},
      {"stored server without port", "", "", 3, "", "10.1.1.1", "10.1.1.1:21116", {"rendezvous.invalid"}},
      {"production override first",
       "prod.example",
       "10.0.0.9",
       4,
       listed,
       "10.1.1.1:21116",
       "prod.example:21116",
       {"prod.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope gives the mutex back before the getters below are called.
      auto& over = production_rendezvous_override();
      std::unique_lock lock(over.mutex);
      over.text = c.production;
    }
    // Each row sets all its inputs, empty ones too, so that nothing left from the row before
    // decides the result.
    set_option("custom-rendezvous-server", c.custom);
    set_option("rendezvous-servers", c.servers);
    Config2 record = get_config2();
    record.serial = c.serial;
    record.rendezvous_server = c.stored;
    set_config2(record);
    EXPECT_EQ(get_rendezvous_server(), c.server);
    EXPECT_EQ(get_rendezvous_servers(), c.list);
  }
}

TEST(Rendezvous, LatenciesChooseAndStoreTheFastestServer) {
  test_support::install_fakes();
  (void)get_config2();
  zyk_test::ReplacementProbe probe(config_file_path("2"));
  test_support::LogCapture capture;
  struct Step {
    const char* name;
    std::string server;
    int64_t latency;
    std::string stored;  // Config2.rendezvous_server afterwards ("" unchanged from before)
    bool written;
    // The expected state is the largest latency in the table: after b.example answers in 3000 it
    // stays 5000 because of a.example, and it falls to 3000 once a.example answers in 2000.
    int64_t online;
  };
  const Step steps[] = {
      {"first answer", "a.example", 5000, "a.example", true, 5000},
      {"a faster one", "b.example", 3000, "b.example", true, 5000},
      {"the first again, faster still", "a.example", 2000, "a.example", true, 3000},
      {"a confirmation writes nothing", "a.example", 2000, "a.example", false, 3000},
      {"a failure elsewhere changes nothing", "c.example", -1, "a.example", false, 3000},
      {"zero is no measurement", "d.example", 0, "a.example", false, 3000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Cleared for each step, so that the count below covers this step's lines alone.
    capture.clear();
    update_latency(s.server, s.latency);
    EXPECT_EQ(get_config2().rendezvous_server, s.stored);
    EXPECT_EQ(probe.replaced(), s.written);
    EXPECT_EQ(capture.count_containing("Update rendezvous_server in config to " + s.stored),
              s.written ? 1u : 0u);
    EXPECT_EQ(get_online_state(), s.online);
  }
  // Reads the file itself, so the result does not depend on the record held in memory.
  Config2 file;
  ASSERT_EQ(read_record_text(zyk_test::read_file(config_file_path("2")), file), std::nullopt);
  EXPECT_EQ(file.rendezvous_server, "a.example");

  clear_server_latencies();
  EXPECT_EQ(get_online_state(), 0);
  // With failures alone the stored server stays and the state becomes -1, whereas an empty table
  // gives 0.
  update_latency("a.example", -1);
  update_latency("b.example", -1);
  EXPECT_EQ(get_config2().rendezvous_server, "a.example");
  EXPECT_FALSE(probe.replaced());
  EXPECT_EQ(get_online_state(), -1);
  clear_server_latencies();
  EXPECT_EQ(get_online_state(), 0);
}

TEST(Rendezvous, ChangeLogsTheTableAtDebugLevel) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  update_latency("b.example:21116", -1);
  update_latency("a.example", 7);
  auto lines = capture.lines();
  std::vector<std::string> debug;
  // Other log lines are left out, so the comparison can be exact. The failed first update adds no
  // line, and the table is printed in key order, with a.example first although it was measured
  // second.
  for (const auto& line : lines) {
    if (line.level == zyk_common::log::Level::Debug && line.target == "zyk_common::config") {
      debug.push_back(line.message);
    }
  }
  EXPECT_EQ(debug, (std::vector<std::string>{"Update rendezvous_server in config to a.example",
                                             R"({"a.example": 7, "b.example:21116": -1})"}));
}

}  // namespace
