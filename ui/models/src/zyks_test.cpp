/*
 * Feeds small JSON texts and hand-built values to the account payload readers and writers, and
 * checks what they accept, refuse and write back. The readers return a result that is asked for
 * ok() before its value or error is used, so many tests pair accepted input with a list of inputs
 * that must fail. The remaining tests cover the decoding of replies together with their HTTP
 * status, the connection badge, the step from a system text to a platform, and the merging of tags
 * by name. Each test builds its own values.
 */
#include "ui/models/zyks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include <test_support/log_capture.hpp>

#include "ui/stubs/connection_type.hpp"

namespace ui {
namespace {

// A malformed literal in a test throws here, so it is not mistaken for a refusal by the reader
// under test.
Json zyksParse(const char* text) { return Json::parse(text); }

TEST(UserPayloadTest, ReadsStatusAdminAndNullsAndRefusesWrongTypes) {
  // The written number is kept apart from the status because the two can differ from the input: a
  // status of 7 reads as kNormal and is written back as 1, not 7.
  struct UserCase {
    const char* json;
    UserStatus status;
    int written;
    bool admin;
  };
  // Only whole JSON numbers select a status: 0 gives kDisabled, while 0.0 and the text "0" fall
  // back to kNormal. is_admin is just as strict, so the text "true" leaves it false. A null
  // verifier or email is accepted.
  const UserCase cases[] = {
      {R"({"name":"a","status":-1})", UserStatus::kUnverified, -1, false},
      {R"({"name":"a"})", UserStatus::kNormal, 1, false},
      {R"({"name":"a","status":0})", UserStatus::kDisabled, 0, false},
      {R"({"name":"a","status":0.0})", UserStatus::kNormal, 1, false},
      {R"({"name":"a","status":"0"})", UserStatus::kNormal, 1, false},
      {R"({"name":"a","status":7,"is_admin":"true"})", UserStatus::kNormal, 1, false},
      {R"({"name":"a","is_admin":true,"note":"n","verifier":null,"email":null})", UserStatus::kNormal, 1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto u = UserPayload::fromJson(zyksParse(c.json));
    // ASSERT leaves the test at once, so the reads through u below happen only on a successful
    // result.
    ASSERT_TRUE(u.ok()) << u.error().text;
    EXPECT_EQ(u->status, c.status);
    EXPECT_EQ(u->isAdmin, c.admin);
    EXPECT_EQ(u->toJson()["status"], c.written);
  }
  // A wrong type in one of these members fails the whole read, unlike a wrong status, which falls
  // back. The last input is an array and is refused as a whole.
  for (const char* bad : {R"({"name":5})", R"({"note":1})", R"({"verifier":5})", R"({"avatar":[]})", "[]"}) {
    SCOPED_TRACE(bad);
    auto u = UserPayload::fromJson(zyksParse(bad));
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text.find('5'), std::string::npos);  // names the member, not the value
  }
  EXPECT_EQ(toString(UserStatus::kUnverified), QStringLiteral("UserStatus.kUnverified"));
}

TEST(UserPayloadTest, WrittenFormsAndDisplayName) {
  // The members come in a mixed order and include email and is_admin, which toJson leaves out. The
  // expected text therefore also shows that the output order is the writer's and not the input's.
  auto u = UserPayload::fromJson(zyksParse(
      R"({"email":"e@x","is_admin":true,"avatar":"av","display_name":"  ","name":"ann","status":-1})"));
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(writeJson(u->toJson()), R"({"name":"ann","display_name":"  ","avatar":"av","status":-1})");
  // The group cache form is shorter: avatar and status are dropped as well.
  EXPECT_EQ(writeJson(u->toGroupCacheJson()), R"({"name":"ann","display_name":"  "})");
  // A display name of two blanks counts as absent, so the name is used. " Ann " below has visible
  // text and is returned with its blanks, not trimmed.
  EXPECT_EQ(u->displayNameOrName(), QStringLiteral("ann"));
  u->displayName = QStringLiteral(" Ann ");
  EXPECT_EQ(u->displayNameOrName(), QStringLiteral(" Ann "));
  // What it writes reads back the same.
  auto back = UserPayload::fromJson(u->toJson());
  ASSERT_TRUE(back.ok());
  // Compared as JSON, because is_admin is not written: u has it true, while back has the default.
  EXPECT_EQ(back->toJson(), u->toJson());
}

TEST(LoginRequestTest, WritesOnlyWhatIsSetInOrder) {
  // autoLogin is not set here and is still written as true, while verificationCode and secret,
  // also left alone, do not appear. deviceInfo is held as JSON text but comes out as an object,
  // not as a quoted string.
  LoginRequest password;
  password.username = QStringLiteral("ann");
  password.password = QStringLiteral("pw");
  password.id = QStringLiteral("123");
  password.uuid = QStringLiteral("u");
  password.type = QStringLiteral("account");
  password.deviceInfo = QStringLiteral(R"({"os":"linux","type":"client"})");
  EXPECT_EQ(writeJson(password.toJson()),
            R"({"username":"ann","password":"pw","id":"123","uuid":"u","autoLogin":true,"type":"account",)"
            R"("deviceInfo":{"os":"linux","type":"client"}})");

  // With no password set, the key is missing from the text instead of being null or empty.
  LoginRequest code;
  code.username = QStringLiteral("ann");
  code.id = QStringLiteral("123");
  code.uuid = QStringLiteral("u");
  code.type = QStringLiteral("email_code");
  code.verificationCode = QStringLiteral("abc123");
  code.secret = QStringLiteral("s");
  code.deviceInfo = QStringLiteral("{}");
  EXPECT_EQ(writeJson(code.toJson()),
            R"({"username":"ann","id":"123","uuid":"u","autoLogin":true,"type":"email_code",)"
            R"("verificationCode":"abc123","secret":"s","deviceInfo":{}})");

  // Must exist before the loop, so that the messages logged by toJson are captured.
  test_support::LogCapture log;
  // Text that does not parse, JSON that is not an object, and empty text each give an empty object
  // and one log line, three in all. A bad device text does not keep the request from being built.
  for (const char* info : {"not json", "[1]", ""}) {
    code.deviceInfo = QString::fromLatin1(info);
    EXPECT_EQ(code.toJson()["deviceInfo"], Json::object()) << info;
  }
  EXPECT_EQ(log.count_containing("Failed to decode get device info: "), 3u);
}

TEST(LoginResponseTest, ReadsTextsOrNullAndRefusesOtherTypes) {
  auto ok = LoginResponse::fromJson(
      zyksParse(R"({"access_token":"t","type":"access_token","tfa_type":null,"user":{"name":"ann"}})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->access_token, QStringLiteral("t"));
  EXPECT_FALSE(ok->tfa_type.has_value());
  ASSERT_TRUE(ok->user.has_value());
  EXPECT_EQ(ok->user->name, QStringLiteral("ann"));
  // A null user means no user. In the list below, a user of the wrong type, or one whose own
  // payload is refused, fails the whole response.
  EXPECT_FALSE(LoginResponse::fromJson(zyksParse(R"({"user":null})"))->user.has_value());
  for (const char* bad : {R"({"access_token":1})", R"({"type":true})", R"({"secret":{}})",
                          R"({"user":"ann"})", R"({"user":{"name":1}})", R"({"tfa_type":[]})", "null"}) {
    EXPECT_FALSE(LoginResponse::fromJson(zyksParse(bad)).ok()) << bad;
  }
}

TEST(RequestExceptionTest, TextFormAndErrorMember) {
  // Both text forms share one layout, and a status of 0 is printed too.
  EXPECT_EQ(RequestException(401, QStringLiteral("x")).toString(),
            QStringLiteral("RequestException, statusCode: 401, error: x"));
  EXPECT_STREQ(RequestException(0, QStringLiteral("y")).what(), "RequestException, statusCode: 0, error: y");
  EXPECT_EQ(replyErrorText(zyksParse(R"({"error":"m"})")), QStringLiteral("m"));
  EXPECT_FALSE(replyErrorText(zyksParse(R"({"error":null})")).has_value());
  EXPECT_FALSE(replyErrorText(zyksParse(R"({})")).has_value());
  // An error that is not text comes back as its compact JSON.
  EXPECT_EQ(replyErrorText(zyksParse(R"({"error":{"a":[1,2]}})")), QStringLiteral(R"({"a":[1,2]})"));
  // Numbers 0 to 499 dump to 1891 characters: 1390 digits, 499 commas and 2 brackets. The result
  // is cut to exactly 256.
  Json long_ = Json::object();
  long_["error"] = Json::array();
  for (int i = 0; i < 500; ++i) long_["error"].push_back(i);
  EXPECT_EQ(replyErrorText(long_)->size(), 256);
}

TEST(ConfigOpTest, NameMustBeTextIconOptional) {
  auto op = ConfigOP::fromJson(zyksParse(R"({"name":"github","icon":"<svg/>"})"));
  ASSERT_TRUE(op.ok());
  EXPECT_EQ(op->icon, QStringLiteral("<svg/>"));
  // The name is required, and an icon that is present must be text. Bare text in place of an
  // object is refused as well.
  EXPECT_FALSE(ConfigOP::fromJson(zyksParse(R"({"icon":"x"})")).ok());
  EXPECT_FALSE(ConfigOP::fromJson(zyksParse(R"({"name":"a","icon":3})")).ok());
  EXPECT_FALSE(ConfigOP::fromJson(zyksParse(R"("a")")).ok());
}

TEST(ConnectionTypeTest, ValidAfterTheThreeSettersAndNamesTheBadge) {
  ConnectionType t;
  EXPECT_FALSE(t.isValid());
  t.setSecure(true);
  t.setDirect(false);
  EXPECT_FALSE(t.isValid());
  // A null text still counts as set, so validity follows the setter calls made and not the values
  // given.
  t.setStreamType(QString());
  EXPECT_TRUE(t.isValid());
  EXPECT_EQ(t.badgeAsset(), QStringLiteral("assets/secure_relay.svg"));
  t.setSecure(false);
  t.setDirect(true);
  EXPECT_EQ(t.badgeAsset(), QStringLiteral("assets/insecure.svg"));
}

TEST(AccountRepliesTest, PlatformFromOs) {
  // Case does not matter, as "WINDOWS" and "linux" show, and the Ubuntu row shows that the text
  // need not begin with the platform's name.
  const std::pair<Json, QString> cases[] = {
      {Json("WINDOWS / 10.0"), QStringLiteral("Windows")},
      {Json("macOS / 14"), QStringLiteral("Mac OS")},
      {Json("Ubuntu 22.04 / Linux 5.15"), QStringLiteral("Linux")},
      {Json("linux"), QStringLiteral("Linux")},
      {Json("Android / 13"), QStringLiteral("Android")},
      {Json("FreeBSD"), QString()},
      {Json(nullptr), QString()},
  };
  for (const auto& [os, platform] : cases) {
    SCOPED_TRACE(os.dump());
    // value_or turns a missing result into an empty text, so the table needs no optional column.
    EXPECT_EQ(platformFromOs(os).value_or(QString()), platform);
  }
}

TEST(AccountRepliesTest, PeerPayloadReadsAndTurnsIntoAPeer) {
  auto ok = PeerPayload::fromJson(zyksParse(
      R"({"id":"1","info":{"username":"u","os":"macOS / 14","device_name":"mac"},"status":1,"user":null,)"
      R"("user_name":"ann","device_group_name":"g","note":"n"})"));
  ASSERT_TRUE(ok.ok());
  // The login name comes from user_name (ann) and the username from info (u). Host name and
  // platform also come from info, through device_name and os.
  PeerPtr p = ok->toPeer();
  EXPECT_EQ(p->id, QStringLiteral("1"));
  EXPECT_EQ(p->loginName, QStringLiteral("ann"));
  EXPECT_EQ(p->username, QStringLiteral("u"));
  EXPECT_EQ(p->hostname, QStringLiteral("mac"));
  EXPECT_EQ(p->platform, QStringLiteral("Mac OS"));
  EXPECT_EQ(p->deviceGroupName, QStringLiteral("g"));
  EXPECT_EQ(p->note, QStringLiteral("n"));
  // The status of 1 in the payload does not make the peer online.
  EXPECT_FALSE(p->online);

  // An info of the wrong type is replaced by an empty object instead of failing the read, so the
  // peer merely lacks a platform.
  auto notObject = PeerPayload::fromJson(zyksParse(R"({"id":"2","info":[1]})"));
  ASSERT_TRUE(notObject.ok());
  EXPECT_EQ(*notObject->info, Json::object());
  EXPECT_EQ(notObject->toPeer()->platform, QString());

  // Outside info the types are strict: even 1.0 is refused as a status, because it is not a whole
  // JSON number.
  for (const char* bad : {R"({"id":"1","status":"1"})", R"({"id":"1","user":5})", R"({"id":7})",
                          R"({"id":"1","status":1.0})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PeerPayload::fromJson(zyksParse(bad)).ok());
  }
}

TEST(AccountRepliesTest, DecodeRespMapAndList) {
  // The tags add 6 and 7 characters to the 287 in between. At 300 the body is too long to be
  // quoted in an error text.
  const QString html = QStringLiteral("<html>") + QString(287, QLatin1Char('x')) + QStringLiteral("</html>");
  ASSERT_EQ(html.size(), 300);
  auto oops = jsonDecodeRespMap(QStringLiteral("oops"), 200);
  ASSERT_FALSE(oops.ok());
  EXPECT_EQ(oops.error().text, "oops");
  auto gateway = jsonDecodeRespMap(html, 502);
  ASSERT_FALSE(gateway.ok());
  EXPECT_EQ(gateway.error().text.rfind("HTTP 502, ", 0), 0u);
  EXPECT_EQ(gateway.error().text.find("<html>"), std::string::npos);  // the parser's message, not the body
  // Valid JSON of the wrong kind is an error too, and its short body is quoted. The HTTP prefix
  // appears for 500 but not for 200.
  EXPECT_EQ(jsonDecodeRespMap(QStringLiteral("null"), 500).error().text, "HTTP 500, null");
  EXPECT_EQ(jsonDecodeRespMap(QStringLiteral("[]"), 200).error().text, "[]");
  // An object is accepted even with status 500: the body decides success, and the status only
  // shapes the error text.
  EXPECT_TRUE(jsonDecodeRespMap(QStringLiteral("{}"), 500).ok());
  EXPECT_TRUE(jsonDecodeRespList(QStringLiteral("[]"), 200).ok());
  EXPECT_EQ(jsonDecodeRespList(QStringLiteral("{}"), 404).error().text, "HTTP 404, {}");
  // 127 characters are shown, 128 are not.
  EXPECT_EQ(jsonDecodeRespMap(QString(127, QLatin1Char('a')), 200).error().text, std::string(127, 'a'));
  EXPECT_NE(jsonDecodeRespMap(QString(128, QLatin1Char('a')), 200).error().text, std::string(128, 'a'));
}

TEST(AccountRepliesTest, ActionReplies) {
  // A text error member wins over the status and gets no HTTP prefix, even at 403. A null error
  // does not count, so that body comes back unchanged, as "{}" does. Of these rows, just the 200
  // with an empty body gives an empty text.
  const std::tuple<int, const char*, const char*> cases[] = {
      {200, "", ""},
      {200, "{}", "{}"},
      {500, "", "HTTP 500"},
      {500, "oops", "HTTP 500, oops"},
      {200, R"({"error":"x"})", "x"},
      {403, R"({"error":"x"})", "x"},
      {200, R"({"error":null})", R"({"error":null})"},
  };
  for (const auto& [status, body, text] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(jsonDecodeActionResp(QString::fromUtf8(body), status), QString::fromUtf8(text));
  }
}

TEST(AccountRepliesTest, ProfilesTagsAndOwnerMark) {
  auto p = AbProfile::fromJson(
      zyksParse(R"({"guid":"g","name":"n","owner":"o","note":null,"info":{"password":"p"},"rule":3})"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->guid, QStringLiteral("g"));
  EXPECT_EQ(p->rule, 3);
  ASSERT_TRUE(p->info);
  EXPECT_EQ((*p->info)["password"], "p");
  // An empty object is a valid profile: rule becomes 0 and info stays unset.
  auto bare = AbProfile::fromJson(zyksParse("{}"));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->rule, 0);
  EXPECT_FALSE(bare->info);
  EXPECT_FALSE(AbProfile::fromJson(zyksParse(R"({"rule":1.0})")).ok());
  EXPECT_FALSE(AbProfile::fromJson(zyksParse(R"({"note":1})")).ok());

  // 4294901760 is 0xFFFF0000 and does not fit a signed 32-bit number, so the reader has to accept
  // the unsigned range.
  auto tag = AbTag::fromJson(zyksParse(R"({"name":"t","color":4294901760})"));
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->color, 0xFFFF0000u);
  // A negative colour wraps into 32 bits: -16777216 plus 4294967296 is 4278190080, or 0xFF000000.
  EXPECT_EQ(AbTag::fromJson(zyksParse(R"({"name":"t","color":-16777216})"))->color, 0xFF000000u);
  EXPECT_FALSE(AbTag::fromJson(zyksParse(R"({"name":"t","color":null})"))->color.has_value());
  EXPECT_FALSE(AbTag::fromJson(zyksParse(R"({"name":"t","color":"red"})")).ok());
  EXPECT_FALSE(AbTag::fromJson(zyksParse(R"({"name":"t","color":1.0})")).ok());

  EXPECT_EQ(ownerMark(QStringLiteral("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// A later item of a name replaces the first of that name in place, the
// list's own items included; a new name is appended.
TEST(MergeByNameTest, ReplacesTheFirstOfANameInPlace) {
  auto tag = [](const char* name, uint32_t color) { return AbTag{QString::fromLatin1(name), color}; };
  std::vector<AbTag> list{tag("a", 1), tag("b", 2), tag("a", 3)};
  // Works on list itself, not on a copy: the checks below read list after the add calls.
  MergeByName<AbTag> merge(list);
  // The new a replaces index 0 and leaves the a at index 2 with colour 3. The second c replaces
  // the c appended just before. The result is a4, b7, a3, c6.
  merge.add(tag("a", 4));
  merge.add(tag("c", 5));
  merge.add(tag("c", 6));
  merge.add(tag("b", 7));
  // Must stop on a wrong size, because the loop uses list.size() to index two arrays of four.
  ASSERT_EQ(list.size(), 4u);
  const char* names[] = {"a", "b", "a", "c"};
  const uint32_t colors[] = {4, 7, 3, 6};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, QString::fromLatin1(names[i])) << i;
    EXPECT_EQ(list[i].color, colors[i]) << i;
  }

  // Past the index's first sizes: the same list as one search per item.
  std::vector<AbTag> merged{tag("n-3", 0), tag("n-3", 1)};
  // Copied before the merging starts, since both lists must begin with the same two n-3 items.
  std::vector<AbTag> searched = merged;
  MergeByName<AbTag> big(merged);
  for (uint32_t i = 0; i < 3000; ++i) {
    // Multiples of 7 are divided first, so names come back after a gap: i = 21 gives n-3 again,
    // and i = 700 gives n-100, first added at i = 100. i = 49 gives n-7, which is still new. The
    // list grows past 2500 items.
    const AbTag t{QStringLiteral("n-%1").arg(i % 7 == 0 ? i / 7 : i), i};
    big.add(t);
    // The linear search is the reference. It stops at the first match, so the second n-3 keeps its
    // colour of 1.
    auto it = std::find_if(searched.begin(), searched.end(), [&](const AbTag& s) { return s.name == t.name; });
    if (it != searched.end()) {
      *it = t;
    } else {
      searched.push_back(t);
    }
  }
  ASSERT_EQ(merged.size(), searched.size());
  for (std::size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(merged[i].name, searched[i].name) << i;
    EXPECT_EQ(merged[i].color, searched[i].color) << i;
  }
}

}  // namespace
}  // namespace ui
