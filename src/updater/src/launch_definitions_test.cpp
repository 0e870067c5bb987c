/*
 * Checks the launch definitions from template to disk: the filled texts, the atomic replacement,
 * the error path and the embedded resource table. Tests that touch the disk work in a TempRoot
 * folder that stands in for the system root, so the real Library folders are not written. Written
 * or filled property lists are parsed by Plist through libxml2 and compared key by key, which ties
 * the tests to the structure and key order but not to whitespace.
 */
#include <updater/launch_definitions.hpp>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

namespace fs = std::filesystem;
using namespace libpallorin::updater;

namespace {

// Owns a fresh folder for one test and deletes it with its content at the end of the scope. The
// launch folders are not made by default, which lets a test exercise the missing-folder failure.
struct TempRoot {
  std::string path;
  TempRoot() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a mutable string
    // and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "launchdefs-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempRoot() { fs::remove_all(path); }
  void make_launch_folders() const {
    fs::create_directories(path + "/Library/LaunchDaemons");
    fs::create_directories(path + "/Library/LaunchAgents");
  }
};

// A file that can't be opened gives an empty string, which Plist then reports as a null doc.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A property list's top-level dict as ordered (key, value node) pairs.
struct Plist {
  // Owned by this object, while the node pointers in entries point into it and die with it. A
  // Plist must not be copied, as both destructors would free the same document.
  xmlDocPtr doc = nullptr;
  std::vector<std::pair<std::string, xmlNodePtr>> entries;

  // XML_PARSE_NONET keeps the parser from fetching the DTD named in the DOCTYPE over the network.
  // A text that doesn't parse leaves doc null and entries empty, so tests that need a clear
  // failure check doc first.
  explicit Plist(const std::string& text) {
    doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "plist.xml", nullptr, XML_PARSE_NONET);
    if (!doc) return;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr dict = first_element(root->children);
    std::string key;
    // Keys and values are siblings inside dict, so the last key read is held until the next
    // element that is not a key. For Label followed by a string element, the pair is "Label" and
    // that string node. Whitespace between elements shows up as text nodes and is skipped.
    for (xmlNodePtr n = dict ? dict->children : nullptr; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (name(n) == "key") {
        key = content(n);
      } else {
        entries.emplace_back(key, n);
      }
    }
  }
  ~Plist() {
    if (doc) xmlFreeDoc(doc);
  }

  static xmlNodePtr first_element(xmlNodePtr n) {
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    return n;
  }
  static std::string name(xmlNodePtr n) { return reinterpret_cast<const char*>(n->name); }
  // xmlNodeGetContent returns an allocated copy, which has to be given back with xmlFree after the
  // std::string is made.
  static std::string content(xmlNodePtr n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.first);
    return out;
  }
  // Returns the first match if a key occurs twice and null if it is absent. name() dereferences
  // its argument, so a direct call on the result needs the key to be present.
  xmlNodePtr at(const std::string& key) const {
    for (const auto& e : entries) {
      if (e.first == key) return e.second;
    }
    return nullptr;
  }
  // The marker text makes a missing key or a wrong element type show up as a readable mismatch
  // instead of a crash.
  std::string string(const std::string& key) const {
    xmlNodePtr n = at(key);
    return n && name(n) == "string" ? content(n) : "<not a string>";
  }
  // The element name is kept in front of each item, so an entry reads "string:/bin/sh" and an
  // integer in its place would not compare equal.
  std::vector<std::string> strings(const std::string& key) const {
    std::vector<std::string> out;
    xmlNodePtr n = at(key);
    if (!n || name(n) != "array") return {"<not an array>"};
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) out.push_back(name(c) + ":" + content(c));
    }
    return out;
  }
};

// Expects a name that ends in .plist, because it cuts the last six characters without looking at
// them: com.vedrane.Tessaly_service.plist gives com.vedrane.Tessaly_service.
std::string file_name_without_plist(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return name.substr(0, name.size() - std::string(".plist").size());
}

}  // namespace

TEST(LaunchDefinitions, WritesBothFilledDefinitionsUnderTheSystemRoot) {
  TempRoot root;
  root.make_launch_folders();
  test_support::LogCapture log;
  ASSERT_EQ(write_plists_main(root.path, "Tessaly", std::string("org.example.Viewer")), 0);

  const std::string daemon_path = root.path + "/Library/LaunchDaemons/com.vedrane.Tessaly_service.plist";
  const std::string agent_path = root.path + "/Library/LaunchAgents/com.vedrane.Tessaly_server.plist";
  for (const auto& p : {daemon_path, agent_path}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask keeps the permission and special bits, so this also fails on a stray setuid or
    // sticky bit. The mode is 0644 under whatever umask the tests run with, because the writer
    // sets it with fchmod.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << p;
  }
  EXPECT_EQ(log.count_containing("[write-plists] Wrote daemon and agent plists"), 1u);

  Plist daemon(read_text(daemon_path));
  ASSERT_NE(daemon.doc, nullptr);
  EXPECT_EQ(daemon.keys(),
            (std::vector<std::string>{"Label", "AssociatedBundleIdentifiers", "KeepAlive", "ThrottleInterval",
                                      "ProgramArguments", "RunAtLoad", "WorkingDirectory",
                                      "StandardErrorPath", "StandardOutPath"}));
  // The label and the file name come from different places, the template and daemon_plist_path,
  // and this holds them together.
  EXPECT_EQ(daemon.string("Label"), file_name_without_plist(daemon_path));
  EXPECT_EQ(daemon.string("AssociatedBundleIdentifiers"), "org.example.Viewer");
  EXPECT_EQ(daemon.strings("ProgramArguments"),
            (std::vector<std::string>{"string:/bin/sh", "string:-c",
                                      "string:/Applications/Tessaly.app/Contents/MacOS/service"}));
  EXPECT_EQ(daemon.string("WorkingDirectory"), "/Applications/Tessaly.app/Contents/MacOS/");
  EXPECT_EQ(daemon.string("StandardErrorPath"), "/var/log/Tessaly_service.err");
  EXPECT_EQ(daemon.string("StandardOutPath"), "/var/log/Tessaly_service.out");
  EXPECT_EQ(Plist::name(daemon.at("KeepAlive")), "true");
  EXPECT_EQ(Plist::content(daemon.at("ThrottleInterval")), "1");

  Plist agent(read_text(agent_path));
  ASSERT_NE(agent.doc, nullptr);
  EXPECT_EQ(agent.keys(),
            (std::vector<std::string>{"Label", "AssociatedBundleIdentifiers", "LimitLoadToSessionType",
                                      "KeepAlive", "ThrottleInterval", "RunAtLoad", "ProgramArguments",
                                      "WorkingDirectory", "ProcessType"}));
  EXPECT_EQ(agent.string("Label"), file_name_without_plist(agent_path));
  EXPECT_EQ(agent.string("AssociatedBundleIdentifiers"), "org.example.Viewer");
  EXPECT_EQ(agent.strings("ProgramArguments"),
            (std::vector<std::string>{"string:/Applications/Tessaly.app/Contents/MacOS/Tessaly",
                                      "string:--server"}));
  EXPECT_EQ(agent.strings("LimitLoadToSessionType"),
            (std::vector<std::string>{"string:LoginWindow", "string:Aqua"}));
  EXPECT_EQ(agent.string("ProcessType"), "Interactive");
}

TEST(LaunchDefinitions, AssociatedBundleFollowsTheBundleIdentifier) {
  struct Case {
    const char* name;
    std::optional<std::string> bundle_id;
    const char* expected;
  };
  // Without an identifier, the template's own com.vedrane.pallorin is changed by the word pass
  // alone. The last two rows show that a supplied identifier goes through the word passes as well,
  // in either spelling.
  const Case cases[] = {
      {"no bundle identifier", std::nullopt, "com.vedrane.Tessaly"},
      {"plain identifier", std::string("com.example.remote"), "com.example.remote"},
      {"identifier with the lower-case word", std::string("com.example.pallorin"), "com.example.Tessaly"},
      {"identifier with the capitalised word", std::string("org.Pallorin.x"), "org.Tessaly.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto daemon = embedded_resource("daemon.plist");
    ASSERT_TRUE(daemon);
    Plist plist(fill_plist_template(*daemon, "Tessaly", c.bundle_id));
    EXPECT_EQ(plist.string("AssociatedBundleIdentifiers"), c.expected);
    EXPECT_EQ(plist.string("Label"), "com.vedrane.Tessaly_service");
  }
}

// The daemon file is written first, so its missing folder ends the run before the agent is tried.
// The message is compared whole, which pins the prefix, the system's text and the final newline.
TEST(LaunchDefinitions, MissingFolderFailsWithTheSystemErrorOnStandardError) {
  TempRoot root;  // no Library folders
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(write_plists_main(root.path, "Tessaly", std::nullopt, pipe_fds[1]), 1);
  ::close(pipe_fds[1]);
  char buffer[512];
  ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
  ::close(pipe_fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)),
            "Failed to write plists: " + std::string(std::strerror(ENOENT)) + "\n");
  // Creating the temporary file itself failed, so nothing may be left under the root.
  EXPECT_TRUE(fs::is_empty(root.path));
}

TEST(LaunchDefinitions, AtomicWriteReplacesInOneStepAndOwnsOnlyItsTemporaryName) {
  TempRoot root;
  const std::string target = root.path + "/def.plist";
  { std::ofstream(target) << "old"; }
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  // A temporary file of another process is left alone.
  const std::string other = target + ".tmp." + std::to_string(::getpid() + 1);
  { std::ofstream(other) << "theirs"; }
  ASSERT_TRUE(write_file_atomic(target, "new").ok());
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(read_text(target), "new");
  // A rename puts the temporary file's inode under the target name, while writing in place would
  // have kept the old number.
  EXPECT_NE(before.st_ino, after.st_ino) << "replaced by a rename, not rewritten in place";
  EXPECT_EQ(read_text(other), "theirs");
  EXPECT_FALSE(fs::exists(target + ".tmp." + std::to_string(::getpid())));

  // One with our own name makes the exclusive creation fail; it is removed
  // and the target keeps its content.
  const std::string ours = target + ".tmp." + std::to_string(::getpid());
  { std::ofstream(ours) << "stale"; }
  auto r = write_file_atomic(target, "newer");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().os_errno, EEXIST);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_text(target), "new");
}

// The ownership checks look for the exact shell text, so rewording those commands in the script
// means changing the strings here too.
TEST(LaunchDefinitions, ResourceTableAndTheUpdateScriptsOwnership) {
  for (const char* name : {"agent.plist", "daemon.plist", "install.scpt", "uninstall.scpt", "update.scpt"}) {
    EXPECT_TRUE(embedded_resource(name).has_value()) << name;
  }
  // Lookup is case-sensitive and has no fallback entry for an unknown name.
  EXPECT_FALSE(embedded_resource("Agent.plist").has_value());
  EXPECT_FALSE(embedded_resource("").has_value());
  // The bundle the update script installs belongs to root and is not
  // writable by others: a user-owned bundle would let that user replace the
  // root daemon's executable.
  std::string update(*embedded_resource("update.scpt"));
  EXPECT_NE(update.find("chown -R root:wheel /Applications/Pallorin.app"), std::string::npos);
  EXPECT_NE(update.find("chmod -R go-w /Applications/Pallorin.app"), std::string::npos);
  EXPECT_EQ(update.find("staff"), std::string::npos);
  EXPECT_NE(update.find("Pallorin wants to update itself"), std::string::npos);
}
