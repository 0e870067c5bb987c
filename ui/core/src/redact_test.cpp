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

// The link reader decodes a query name and lower-cases it before it compares
// it; redaction must mask every spelling the reader takes for a secret.
TEST(RedactForLogTest, QueryNamesAreJudgedAsTheLinkReaderReadsThem) {
  struct EncodedNameCase {
    const char* link;
    const char* redacted;
  };
  const EncodedNameCase cases[] = {
      {"tessaly://connect/123456789?pass%77ord=S3cretC", "tessaly://connect/123456789?pass%77ord=***"},
      {"tessaly://connect/1?%70assword=S3cretC&relay", "tessaly://connect/1?%70assword=***&relay"},
      {"tessaly://connect/1?key=k&%50ASSWORD=S3cretC", "tessaly://connect/1?key=k&%50ASSWORD=***"},
      {"tessaly://connect/1?switch%5Fuuid=S3cretC", "tessaly://connect/1?switch%5Fuuid=***"},
      // Not a secret once decoded, and a malformed escape stays as written.
      {"tessaly://connect/1?k%65y=k1&pass%7=x", "tessaly://connect/1?k%65y=k1&pass%7=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(redactForLog(std::string_view(c.link)), c.redacted);
    EXPECT_EQ(redactForLog(QStringList{QString::fromUtf8(c.link)}),
              QStringList{QString::fromUtf8(c.redacted)});
  }
}

TEST(RedactForLogTest, SecretNames) {
  for (const char* secret :
       {"password", "Password2", "access_token", "TOKEN", "hash", "switch_uuid", "SWITCH_UUID", "Authorization",
        "tfaCode", "VERIFICATIONCODE", "secret"}) {
    EXPECT_TRUE(isSecretName(secret)) << secret;
  }
  for (const char* plain : {"id", "hashed_thing", "uuid", "pass", "secrets", "tfa_type"}) EXPECT_FALSE(isSecretName(plain)) << plain;
}

}  // namespace
}  // namespace ui
