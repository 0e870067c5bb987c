/*
 * Tests version comparison, answer parsing and the request body directly, then runs whole checks
 * against a local HTTPS server. The fixture prepares a test CA and a hook that records UI events;
 * a test calls serve() to start a server with one scripted answer and then check() to run the
 * blocking client against it. Results are read from the stored URL, the recorded events and the
 * server's request log.
 */
#include <common/version_check.hpp>

#include <gtest/gtest.h>
#include <zstd.h>

#include <mutex>
#include <string>
#include <vector>

#include <common/service_hooks.hpp>
#include <platform/fake/fake_os_version.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <zyk_common/config.hpp>
#include <zyks_http/http_client.hpp>

#include "http_fake.hpp"

namespace {

namespace common = libpallorin::common;
namespace zh = libpallorin::zyks_http;
using zyks_http_test::ServerOptions;

TEST(VersionCheck, VersionsComparePieceByPiece) {
  // The expectations rest on a built-in version equal to 1.5.48060 without a suffix: 1.5.48060-1
  // is newer through its suffix, and 1.10.0 is newer because 10 and 5 are compared as numbers, not
  // as text.
  const struct {
    const char* candidate;
    bool newer;
  } cases[] = {
      {"1.6.0", true},      {"1.5.48061", true},    {"1.5.48060-1", true},  {"2", true},
      {"1.5.48060", false}, {"1.5.48060.0", false}, {"1.5.48059", false},   {"1.5", false},
      {"", false},          {"1.5.x", false},       {"1.5.48060-0", false}, {"1.5.48060-1-9", true},
      {"1.10.0", true},     {"+1.5.48061", true},   {"1.5.+48061", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(common::version_is_newer(c.candidate, common::kBuiltinVersion), c.newer);
  }
  EXPECT_FALSE(common::version_is_newer("", ""));
  EXPECT_TRUE(common::version_is_newer("1.2-3", "1.2-2"));
  // Only the number after the first dash counts, so 2 loses to 3 and the 9 is ignored.
  EXPECT_FALSE(common::version_is_newer("1.2-2-9", "1.2-3"));
  // "-1" has nothing before its dash, so it reads as version 0 with suffix 1. The third piece, 1
  // against 0, decides before the suffix is looked at.
  EXPECT_TRUE(common::version_is_newer("0.0.1", "-1"));
}

TEST(VersionCheck, AnswersAreReadStrictly) {
  // These sit on either side of the depth limit: 64 nested arrays are refused, while one object
  // around 62 arrays makes 63 levels and passes.
  const std::string deep = std::string(64, '[') + std::string(64, ']');
  const std::string ok_deep = "{\"x\":" + std::string(62, '[') + std::string(62, ']') + ",\"url\":\"u\"}";
  const struct {
    const char* name;
    std::string body;
    bool ok;
    const char* url;
  } cases[] = {
      {"object", R"({"url":"https://d.example/1.6.0","other":1})", true, "https://d.example/1.6.0"},
      {"no url", "{}", true, ""},
      {"one-string array", R"(["u"])", true, "u"},
      {"empty array", "[]", true, ""},
      {"nesting within the limit", ok_deep, true, "u"},
      {"two url keys", R"({"url":"a","url":"b"})", false, ""},
      {"trailing text", R"({"url":"a"} x)", false, ""},
      {"url not a string", R"({"url":5})", false, ""},
      {"two-string array", R"(["a","b"])", false, ""},
      {"array of a number", "[1]", false, ""},
      {"a string", R"("u")", false, ""},
      {"not JSON", "not found", false, ""},
      {"nesting over 64", deep, false, ""},
      {"nested url keys do not count twice", R"({"url":"a","x":{"url":"b"}})", true, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = common::parse_version_check_response(c.body);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error().text);
    if (c.ok) {
      EXPECT_EQ(*r, c.url);
    }
  }
}

// Compares the whole text, so a changed key order, added whitespace or device id bytes written as
// anything but a number array would fail.
TEST(VersionCheck, RequestBodyIsByteExact) {
  EXPECT_EQ(
      common::version_check_request_body("14.5", {0, 7, 255}),
      R"({"os":"macos","os_version":"14.5","arch":"x86_64","device_id":[0,7,255],"typ":"pallorin-client"})");
  EXPECT_EQ(common::version_check_request_body("", {}),
            R"({"os":"macos","os_version":"","arch":"x86_64","device_id":[],"typ":"pallorin-client"})");
}

// The version service (Python's http.server behind TLS with a test CA).
class VersionCheckServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_ = test_support::install_fakes();
    dir_ = test_support::test_home();
    // Skipping in SetUp also keeps the test body from running, so the bodies can rely on ca_ being
    // set.
    if (!zyks_http_test::have_tool("python3") || !zyks_http_test::have_tool("openssl")) {
      GTEST_SKIP() << "python3 or openssl is not installed";
    }
    ca_ = zyks_http_test::make_test_ca(dir_);
    ASSERT_TRUE(ca_);
    ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
    common::ServiceHooks hooks;
    hooks.push_ui_event = [this](std::string_view stream, std::string_view event) {
      // Shares mutex_ with events(), so recording and reading stay consistent whichever thread the
      // hook runs on.
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(stream) + " " + std::string(event));
    };
    common::set_service_hooks(std::move(hooks));
  }
  // Must run before check(), since it fills in url_. Calling it again replaces the server and
  // points url_ at the new port.
  void serve(nlohmann::json answer) {
    ServerOptions o{dir_};
    o.cert = ca_->cert;
    o.key = ca_->key;
    o.script["/version/latest"] = std::move(answer);
    server_ = zyks_http_test::start_http(o);
    ASSERT_TRUE(server_->ok());
    url_ = "https://127.0.0.1:" + std::to_string(server_->port()) + "/version/latest";
  }
  // Copies url_ at call time and reports the fake system version held in os_. Returns only after
  // the whole exchange has ended.
  zyk::Result<void> check() {
    common::VersionCheckInputs in;
    in.url = url_;
    in.os_version = os_;
    return common::check_software_update(in);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  test_support::Fakes fakes_;
  std::string dir_;
  std::optional<zyks_http_test::TestCa> ca_;
  std::unique_ptr<zyks_http_test::FakeServer> server_;
  std::string url_;
  std::shared_ptr<platform::fake::FakeOsVersion> os_ =
      std::make_shared<platform::fake::FakeOsVersion>("14.5");
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(VersionCheckServer, ANewerOfferIsKeptAndAnnouncedAndAnOlderOneEmptiesIt) {
  // The steps build on each other: the older offer and the first empty answer each follow a newer
  // one, so there is a stored URL for them to clear.
  const struct {
    const char* body;
    const char* url;  // software_update_url afterwards
    bool event;
  } steps[] = {
      {R"({"url":"https://dl.example/pallorin/1.5.48061"})", "https://dl.example/pallorin/1.5.48061", true},
      {R"({"url":"https://dl.example/pallorin/1.5.48060"})", "", false},
      {R"(["https://dl.example/1.6.0"])", "https://dl.example/1.6.0", true},
      {"{}", "", false},
      {"[]", "", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.body);
    serve({{"status", 200}, {"body", s.body}});
    // Events pile up over the steps, so each step compares against the count taken just before its
    // own check.
    size_t before = events().size();
    ASSERT_TRUE(check().ok());
    EXPECT_EQ(common::software_update_url(), s.url);
    ASSERT_EQ(events().size(), before + (s.event ? 1 : 0));
    if (s.event) {
      // The recording hook joins stream and event with a space, hence the leading "main ".
      EXPECT_EQ(events().back(),
                std::string("main {\"name\":\"check_software_update_finish\",\"url\":\"") + s.url + "\"}");
    }
  }
  auto sent = server_->log().back();
  const std::string body = sent["body"];
  EXPECT_TRUE(body.starts_with(R"({"os":"macos","os_version":"14.5","arch":"x86_64","device_id":[)")) << body;
  EXPECT_TRUE(body.ends_with(R"(],"typ":"pallorin-client"})")) << body;
  // The fingerprint is kept for the process: every check sends the same one.
  EXPECT_EQ(server_->log().front()["body"], body);
}

TEST_F(VersionCheckServer, AFailedCheckLeavesTheUrlUnchanged) {
  // Stores a URL and raises one event first. Otherwise, a failure that wrongly emptied the URL
  // could not be told from one that left it alone.
  serve({{"status", 200}, {"body", R"({"url":"https://dl.example/1.6.0"})"}});
  ASSERT_TRUE(check().ok());
  std::string packed(64, '\0');
  // Begins like a zstd frame and goes on with garbage, so the failure comes from decoding the
  // body, not from the request.
  zyks_http_test::spill(dir_ + "/corrupt.zst", "\x28\xb5\x2f\xfd garbage");
  // The row with trailing text offers 9.9.9, which is newer than the stored 1.6.0 and would
  // replace it if the parser ignored what follows the object.
  const nlohmann::json failing[] = {
      {{"status", 200}, {"body", R"({"url":"a","url":"b"})"}},
      {{"status", 200}, {"body", R"({"url":"https://dl.example/9.9.9"} trailing)"}},
      {{"status", 200}, {"body", R"({"url":99})"}},
      {{"status", 404}, {"body", "Not Found"}},
      {{"status", 200}, {"body_file", dir_ + "/corrupt.zst"}, {"headers", {{"Content-Encoding", "zstd"}}}},
  };
  for (const auto& answer : failing) {
    SCOPED_TRACE(answer.dump());
    serve(answer);
    EXPECT_FALSE(check().ok());
    EXPECT_EQ(common::software_update_url(), "https://dl.example/1.6.0");
  }
  // The single event comes from the successful first check; no failing answer may announce
  // anything.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(VersionCheckServer, PlatformTlsIsTriedOnceAndRememberedWithoutAcceptingInvalidCertificates) {
  ::unsetenv("SSL_CERT_FILE");
  // With the CA known only to the platform store, the built-in TLS attempt fails in the handshake
  // and the retry with native TLS succeeds. One logged request shows that the first attempt never
  // reached HTTP.
  zyks_http_test::trust_in_platform_store_only(ca_->ca_pem);
  zyk_common::config::set_option("allow-insecure-tls-fallback", "Y");
  serve({{"status", 200}, {"body", "{}"}});
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(server_->log().size(), 1u);
  EXPECT_EQ(zh::get_cached_tls_type(url_), zh::TlsType::NativeTls);
  // The option set above would permit an insecure fallback, yet version_check passes false for
  // accepting invalid certificates on every attempt.
  EXPECT_EQ(zh::get_cached_accept_invalid_cert(url_), false);
}

// Here neither trust store knows the CA, so both TLS types fail. The empty request log shows that
// no request got through, even with the insecure fallback option on.
TEST_F(VersionCheckServer, InvalidCertificatesAreNeverAccepted) {
  ::unsetenv("SSL_CERT_FILE");
  zyk_common::config::set_option("allow-insecure-tls-fallback", "Y");
  serve({{"status", 200}, {"body", R"({"url":"https://dl.example/9.0.0"})"}});
  EXPECT_FALSE(check().ok());
  EXPECT_TRUE(server_->log().empty());
  EXPECT_EQ(common::software_update_url(), "");
}

}  // namespace
