/*
 * Pins both halves of link handling: how a launch link becomes an argument list, and how an
 * argument list is read into a command. The link tables run through urlLinkToCmdArgs, and show()
 * flattens each result into one string, so a row can tell no command, an empty command and a full
 * one apart. The last test gives lists straight to readCommand and checks the kind, peer and flags
 * it derives. The halves meet in the argument format alone: what the link rows expect, such as
 * --connect and a peer, is what the command rows take as input.
 */
#include "ui/app/links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ui {
namespace {

// Keeps a missing list ("none") apart from an empty one ("[]"): the first means the text is no
// command, the second a valid link with nothing to run. The bar between arguments shows where each
// ends, so {"--connect", "5"} reads [--connect|5].
std::string show(const std::optional<QStringList>& args) {
  if (!args) return "none";
  return "[" + args->join(QStringLiteral("|")).toStdString() + "]";
}

TEST(LinksTest, LinkFormsFollowTheTableTopToBottom) {
  struct Case {
    const char* link;
    const char* expected;
  };
  // The rows pin edges as well as forms. Two characters are too few for a peer ID ("12", "ab/r"),
  // three pass ("abc/r@"). After a bare ID a lower-case "r" part is kept, while "/x" and "/R" make
  // the link no command. The scheme matches in capitals too, but "CONNECT/123" is not read as the
  // connect word. In "connect//" the first slash ends the word, so the value is "/".
  const Case cases[] = {
      {"tessaly://", "[]"},
      {"tessaly:///", "[]"},
      {"tessaly:////", "[]"},
      {"tessaly://connection/new/123456789", "[--connect|123456789]"},
      {"tessaly://connection/new/", "none"},
      // "connection" without "/new/" falls to the later rows.
      {"tessaly://connection", "[--connect|connection]"},
      {"tessaly://connection/other", "none"},
      {"tessaly://config/abc", "none"},
      {"tessaly://password/abc", "none"},
      {"tessaly://connect/123456789", "[--connect|123456789]"},
      {"tessaly://play/42", "[--play|42]"},
      {"tessaly://file-transfer/42", "[--file-transfer|42]"},
      {"tessaly://file-transfer/", "none"},
      {"tessaly://file-transfer", "none"},
      {"tessaly://terminal-admin/42", "[--terminal-admin|42]"},
      {"tessaly://rdp/a/b", "[--rdp|a/b]"},
      {"tessaly://123456789", "[--connect|123456789]"},
      {"tessaly://123456789/", "[--connect|123456789]"},
      {"tessaly://123456789/r", "[--connect|123456789/r]"},
      {"tessaly://123456789/r@relay.example.org", "[--connect|123456789/r@relay.example.org]"},
      {"tessaly://123456789/x", "none"},
      {"tessaly://12", "none"},
      {"tessaly://12/", "none"},
      // The authority stays as written: a peer ID keeps its case.
      {"tessaly://AbCdEf", "[--connect|AbCdEf]"},
      {"tessaly:///abc", "none"},
      // Odd authorities are peer IDs as written, or no command.
      {"tessaly://user@123456789", "[--connect|user@123456789]"},
      {"tessaly://123456789:21116", "[--connect|123456789:21116]"},
      {"tessaly://[::1]/r", "[--connect|[::1]/r]"},
      {"tessaly://%31%32%33", "[--connect|%31%32%33]"},
      {"tessaly://CONNECT/123", "none"},
      {"tessaly://abc/r@", "[--connect|abc/r@]"},
      {"tessaly://abc/R", "none"},
      {"tessaly://ab/r", "none"},
      {"tessaly://connect//", "[--connect|/]"},
      {"TESSALY://connect/5", "[--connect|5]"},
      {"not a link", "none"},
      {"://123456789", "none"},
      {"1x://123456789", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // The explicit string_view picks the byte form of the function; the size test below also
    // passes a QString.
    EXPECT_EQ(show(urlLinkToCmdArgs(std::string_view(c.link))), c.expected);
  }
}

TEST(LinksTest, QueryOptionsComeAfterThePeerInFixedOrder) {
  struct Case {
    const char* link;
    const char* expected;
  };
  // The output order is password, switch_uuid, relay, whatever order the link uses. Names match in
  // any case, and relay counts by being present: "relay=0" still yields --relay. In the first row
  // the key member stays part of the peer argument, while an unknown member such as other=1 is
  // dropped.
  const Case cases[] = {
      {"tessaly://connect/123?key=abc", "[--connect|123?key=abc]"},
      {"tessaly://123456789?relay=0&switch_uuid=u1&PassWord=p%20w",
       "[--connect|123456789|--password|p w|--switch_uuid|u1|--relay]"},
      {"tessaly://123456789?RELAY", "[--connect|123456789|--relay]"},
      // Bad escapes are kept as written; the first member of a name wins.
      {"tessaly://123456789?password=%zz%4&password=second", "[--connect|123456789|--password|%zz%4]"},
      {"tessaly://123456789?password=%ff", "[--connect|123456789|--password|%ff]"},
      {"tessaly://123456789?other=1#password=frag", "[--connect|123456789]"},
      // No command, no query: only to the front.
      {"tessaly://?password=x", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(show(urlLinkToCmdArgs(std::string_view(c.link))), c.expected);
  }
}

TEST(LinksTest, OversizedOrInvalidTextIsNoCommand) {
  // The 24 bytes before the filler put the link that far over kMaxLinkBytes.
  std::string longLink = "tessaly://123456789?key=" + std::string(kMaxLinkBytes, 'a');
  EXPECT_FALSE(urlLinkToCmdArgs(std::string_view(longLink)));
  // The byte 0xff never occurs in valid UTF-8, so this link fails on its encoding, not on its
  // length.
  EXPECT_FALSE(urlLinkToCmdArgs(std::string_view("tessaly://12345\xff")));
  EXPECT_FALSE(urlLinkToCmdArgs(std::string_view("")));
  // Links handed over as text count their UTF-8 bytes: 3,000 euro signs are
  // 9,000 bytes; 3,000 e-acutes 6,000.
  const QString prefix = QStringLiteral("tessaly://123456789?key=");
  // Both texts have 3,024 characters, so a limit on characters could not tell them apart. With the
  // prefix they take 9,024 and 6,024 bytes, and the limit lies between.
  EXPECT_FALSE(urlLinkToCmdArgs(prefix + QString(3000, QChar(0x20AC))));
  EXPECT_TRUE(urlLinkToCmdArgs(prefix + QString(3000, QChar(0xE9))));
}

TEST(LinksTest, CommandTableReadsLeftToRight) {
  struct Case {
    const char* name;
    QStringList args;
    std::optional<UriLinkType> kind;
    std::optional<QString> peer;
    bool relay;
    bool admin;
  };
  // A value option takes the next argument without looking at it. In {"--connect", "--relay"} the
  // peer is therefore "--relay" and no relay is forced, and a --terminal-admin that follows
  // --password is just a password. An option left without its value sets nothing.
  const Case cases[] = {
      {"connect with relay", {"--connect", "123", "--relay"}, UriLinkType::remoteDesktop, "123", true, false},
      {"relay first", {"--relay", "--play", "9"}, UriLinkType::remoteDesktop, "9", true, false},
      {"later kind wins",
       {"--connect", "1", "--file-transfer", "2"},
       UriLinkType::fileTransfer,
       "2",
       false,
       false},
      {"value read whatever it is",
       {"--connect", "--relay"},
       UriLinkType::remoteDesktop,
       "--relay",
       false,
       false},
      {"rdp", {"--rdp", "5"}, UriLinkType::rdp, "5", false, false},
      {"camera", {"--view-camera", "5"}, UriLinkType::viewCamera, "5", false, false},
      {"port forward", {"--port-forward", "5"}, UriLinkType::portForward, "5", false, false},
      {"terminal admin", {"--terminal-admin", "7"}, UriLinkType::terminal, "7", false, true},
      // "--terminal-admin" counts for the terminal the command ends with.
      {"admin then plain terminal",
       {"--terminal-admin", "7", "--terminal", "8"},
       UriLinkType::terminal,
       "8",
       false,
       true},
      {"plain terminal then admin",
       {"--terminal", "7", "--terminal-admin", "8"},
       UriLinkType::terminal,
       "8",
       false,
       true},
      {"admin then another kind",
       {"--terminal-admin", "7", "--connect", "8"},
       UriLinkType::remoteDesktop,
       "8",
       false,
       false},
      {"admin as a value",
       {"--terminal", "7", "--password", "--terminal-admin"},
       UriLinkType::terminal,
       "7",
       false,
       false},
      {"admin without ID", {"--terminal-admin"}, std::nullopt, std::nullopt, false, false},
      {"admin with an empty ID", {"--terminal-admin", ""}, UriLinkType::terminal, "", false, false},
      {"value option last", {"--connect", "1", "--password"}, UriLinkType::remoteDesktop, "1", false, false},
      {"unknown skipped", {"x", "--connect", "3"}, UriLinkType::remoteDesktop, "3", false, false},
      {"no kind", {"--password", "p", "123"}, std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LinkCommand cmd = readCommand(c.args);
    EXPECT_EQ(cmd.kind, c.kind);
    EXPECT_EQ(cmd.peerId, c.peer);
    EXPECT_EQ(cmd.forceRelay, c.relay);
    EXPECT_EQ(cmd.asTerminalAdmin(), c.admin);
  }
  // In an argument list the last value of a repeated option wins, so password is "b". A link's
  // query does the opposite and keeps the first.
  const LinkCommand last =
      readCommand({"--password", "a", "--connect", "1", "--password", "b", "--switch_uuid", "u"});
  EXPECT_EQ(last.password, QStringLiteral("b"));
  EXPECT_EQ(last.switchUuid, QStringLiteral("u"));
  // An empty peer still sets a kind, as the table shows for an empty admin ID, so kind alone does
  // not say that a command can run.
  EXPECT_FALSE(readCommand({"--connect", ""}).runnable());
}

}  // namespace
}  // namespace ui
