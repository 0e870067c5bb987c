/*
 * Feeds a complete SyncConfig reply through the mask, checks that the secrets are gone while the
 * ordinary fields survive, then tries two texts that must be refused.
 */
#include "mask.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(IpcctlMask, EverySecretOfTheReplyIsMasked) {
  const char* reply =
      R"({"t":"SyncConfig","c":[{"id":"123","password":"01secret","salt":"pepper","key_pair":[[1,2],[3]],)"
      R"("key_confirmed":true},{"rendezvous_server":"r","unlock_pin":"4321","socks":{"proxy":"p:1",)"
      R"("username":"u","password":"hunter2"},"options":{"a":"b"}}]})";
  auto masked = ipcctl::masked_sync_config(reply);
  ASSERT_TRUE(masked);
  for (const char* secret : {"01secret", "pepper", "4321", "hunter2", "[1,2]"}) {
    EXPECT_EQ(masked->find(secret), std::string::npos) << secret;
  }
  auto json = nlohmann::json::parse(*masked);
  EXPECT_EQ(json["c"][0]["id"], "123");
  // The key pair is a nested array in the reply, so this shows that a value which is not a string
  // is replaced whole.
  EXPECT_EQ(json["c"][0]["key_pair"], "***");
  EXPECT_EQ(json["c"][1]["socks"]["username"], "u");
  EXPECT_EQ(json["c"][1]["socks"]["password"], "***");
  EXPECT_EQ(json["c"][1]["options"]["a"], "b");

  // Valid JSON of another kind and text that is not JSON must both give no result.
  EXPECT_FALSE(ipcctl::masked_sync_config(R"({"t":"Options","c":null})"));
  EXPECT_FALSE(ipcctl::masked_sync_config("not json"));
}

}  // namespace
