#include "ui/core/redact.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ui {
namespace {

TEST(RedactForLogTest, MapsAtAnyDepthKeepNoSecret) {
  const Json in = Json::parse(
      R"({"connect":{"password":"p","connToken":"t","id":"123"},"list":[{"HASH":"h"}],"switch_uuid":"u","n":1})");
  const Json out = redactForLog(in);
  EXPECT_EQ(
      writeJson(out),
      R"({"connect":{"password":"***","connToken":"***","id":"123"},"list":[{"HASH":"***"}],"switch_uuid":"***","n":1})");
}

TEST(RedactForLogTest, JsonTextsInsideTextsAndOnTheirOwnAreRedacted) {
  const std::string text = R"({"switch_uuid":"abc","peer":"1"})";
  EXPECT_EQ(redactForLog(std::string_view(text)), R"({"switch_uuid":"***","peer":"1"})");
  const Json in = {{"args", text}};
  EXPECT_EQ(redactForLog(in)["args"], R"({"switch_uuid":"***","peer":"1"})");
  // Not JSON after all: left as it is.
  EXPECT_EQ(redactForLog(std::string_view("{not json")), "{not json");
}

TEST(RedactForLogTest, ArgumentListsLinksAndUrlCredentials) {
  EXPECT_EQ(
      redactForLog(std::vector<std::string>{"--connect", "123", "--password", "x", "--switch_uuid", "u"}),
      (std::vector<std::string>{"--connect", "123", "--password", "***", "--switch_uuid", "***"}));
  EXPECT_EQ(redactForLog(std::string_view("tessaly://connection/new/123?PassWord=x&relay=1#f")),
            "tessaly://connection/new/123?PassWord=***&relay=1#f");
  EXPECT_EQ(redactForLog(std::string_view("http://user:secret@host/x?token=abc")),
            "http://user:***@host/x?token=***");
  EXPECT_EQ(redactForLog(QStringList{QStringLiteral("--password"), QStringLiteral("x")}),
            (QStringList{QStringLiteral("--password"), QStringLiteral("***")}));
  EXPECT_EQ(redactForLog(QStringLiteral("plain text")), QStringLiteral("plain text"));
}

TEST(RedactForLogTest, SecretNames) {
  for (const char* secret :
       {"password", "Password2", "access_token", "TOKEN", "hash", "switch_uuid", "SWITCH_UUID"}) {
    EXPECT_TRUE(isSecretName(secret)) << secret;
  }
  for (const char* plain : {"id", "hashed_thing", "uuid", "pass"}) EXPECT_FALSE(isSecretName(plain)) << plain;
}

}  // namespace
}  // namespace ui
