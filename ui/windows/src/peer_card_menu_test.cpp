// The peer cards' menus and the multi-selection bar: the entries and
// buttons by card kind, tab, platform, sign-in and address book, and the
// bridge calls and notices of their actions, over the fake core, a
// recording session opener and the window's dialog layer.
#include "ui/windows/peer_card_menu.hpp"
#include "ui/windows/peer_selection_bar.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ui/models/ab_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/user_model.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/windows/recording_opener.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Puts the menu code over a fake core whose answers come from this struct's own fields. The
// handlers read favs, hasPassword and peerOptions at the time of the call, so a test can change
// them between building a menu and choosing an entry. The registry holds the FFI and the session
// opener that the actions look up, and the overlay host carries the dialogs.
struct MenuFixture {
  MenuFixture() : opener(std::make_shared<test::RecordingOpener>(w.fake.get())) {
    // Echoing the key lets the tests compare labels and notices with the untranslated text.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_fav",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(favs); });
    w.fake->setHandler("main_store_fav", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Storing writes back to favs, so a test reads the effect of an action from that field.
      favs = a["favs"].get<std::vector<std::string>>();
      return FakeJson();
    });
    w.fake->setHandler("main_peer_has_password",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(hasPassword); });
    w.fake->setHandler("main_get_peer_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // An option that no test has set reads as an empty string, because operator[] of the map
      // creates it. The peer ID in the request is ignored.
      return FakeJson(peerOptions[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_handle_relay_id",
                       [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
    ffi = std::make_shared<FFI>(*w.ctx);
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
    // Must be registered before a connect entry is chosen, since connectInPeerTab returns without
    // connecting when it finds no opener.
    w.ctx->registry().put<SessionOpener>(QString(), opener);
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    host->setContent(new QWidget());
    host->resize(800, 600);
    host->show();
    QApplication::setActiveWindow(host.get());
  }

  // Windows is the default platform because it brings the full head of six entries. Hash, password
  // and tags are left for the tests to fill in.
  PeerPtr peer(const char* id, const char* alias = "", const char* platform = "Windows") {
    auto p = std::make_shared<Peer>();
    p->id = QString::fromLatin1(id);
    p->alias = QString::fromLatin1(alias);
    p->platform = QString::fromLatin1(platform);
    return p;
  }

  // The callback writes to out through a reference, so the loop has to run before out is read. A
  // build that fails or does not finish is reported as a test failure and gives an empty list.
  std::vector<PeerMenuEntry> build(const PeerPtr& p, PeerTabIndex tab) {
    std::optional<std::vector<PeerMenuEntry>> out;
    toFuture(w.ctx->tasks(), buildPeerMenuEntries(*w.ctx, p, tab))
        .then([&out](bridge::Outcome<std::vector<PeerMenuEntry>> r) {
          if (r) out = std::move(r.value());
        });
    w.run();
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::vector<PeerMenuEntry>{});
  }
  // A divider becomes a dash, so the expected lists also pin down where the separators stand.
  static std::vector<std::string> labels(const std::vector<PeerMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.kind == PeerMenuEntry::Kind::divider ? "-" : e.label.toStdString());
    return out;
  }
  // Chooses the entry whose label is `label`.
  void choose(const std::vector<PeerMenuEntry>& entries, const char* label) {
    // The first match is used. The relay switch has no action and would stop at the assertion. A
    // fatal googletest check returns from this helper alone, so the test itself goes on after a
    // failed choice.
    for (const auto& e : entries) {
      if (e.label == QString::fromUtf8(label)) {
        ASSERT_TRUE(e.action);
        e.action();
        settle();
        return;
      }
    }
    FAIL() << "no entry " << label;
  }
  // The first run lets the tasks finish, the next step destroys widgets that were left to
  // deleteLater, and the last run handles what that set off. Without the middle step a later
  // find() could return such a widget.
  void settle() {
    w.run();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.run();
  }
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // The cast is unchecked and relies on the window fixture using a FakeToastSink.
  QStringList& toasts() { return static_cast<test::FakeToastSink&>(w.ctx->toasts()).toasts; }
  // A user name that is not empty is what the menu code takes as signed in.
  void signIn() { ffi->userModel->userName.set(QStringLiteral("alice")); }
  // Adds the book without making it the current one; the tests set currentName themselves.
  std::shared_ptr<BaseAb> addBook(const QString& name, bool personal, ShareRule rule) {
    AbProfile profile;
    profile.name = name;
    profile.rule = static_cast<int64_t>(rule);
    auto book = std::make_shared<Ab>(profile, personal);
    ffi->abModel.addBook(book);
    return book;
  }

  // Declared first because the opener is made from its fake core, and members are initialised in
  // the order of declaration. For the same reason it is destroyed last, after the host and the FFI
  // that use its context.
  test::WindowFixture w;
  std::shared_ptr<test::RecordingOpener> opener;
  std::shared_ptr<FFI> ffi;
  std::unique_ptr<OverlayHost> host;
  std::vector<std::string> favs;
  bool hasPassword = false;
  std::map<std::string, std::string> peerOptions;
};

// The head for a Windows peer. The relay switch comes last, at index 5.
const std::vector<std::string> kWindowsHead{"Connect",         "Transfer file",
                                            "Terminal (beta)", "Terminal (Run as administrator) (beta)",
                                            "TCP tunneling",   "Always connect via relay"};

// The head is taken by value, so the shared constant is left as it is.
std::vector<std::string> withHead(std::vector<std::string> head, std::vector<std::string> rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// The expected lists fix the order as well as the presence of entries. Some rows carry an input
// that must have no effect: the favourites card offers removal although favs is empty, and the
// first discovered card has a password but no Forget Password entry.
TEST(PeerCardMenuTest, EntriesByKindPlatformAndSignIn) {
  struct Case {
    const char* name;
    PeerTabIndex tab;
    const char* platform;
    bool fav;
    bool password;
    bool signedIn;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"recent, not a favourite, signed out", PeerTabIndex::recent, "Windows", false, false, false,
       withHead(kWindowsHead, {"-", "Rename", "Add to Favorites", "-", "Delete"})},
      {"recent favourite with a password, signed in",
       PeerTabIndex::recent,
       "Android",
       true,
       true,
       true,
       {"Connect", "Transfer file", "Terminal (beta)", "Always connect via relay", "-", "Rename",
        "Forget Password", "Remove from Favorites", "Add to address book", "-", "Delete"}},
      {"favourite of an unknown platform",
       PeerTabIndex::fav,
       "",
       false,
       false,
       false,
       {"Connect", "Transfer file", "Terminal (beta)", "TCP tunneling", "Always connect via relay", "-",
        "Rename", "Remove from Favorites", "-", "Delete"}},
      {"discovered, signed in", PeerTabIndex::lan, "Windows", false, true, true,
       withHead(kWindowsHead, {"WOL", "Add to Favorites", "Add to address book", "-", "Delete"})},
      {"discovered favourite", PeerTabIndex::lan, "Windows", true, false, false,
       withHead(kWindowsHead, {"WOL", "Remove from Favorites", "-", "Delete"})},
      {"device group, signed out", PeerTabIndex::group, "Windows", false, false, false, kWindowsHead},
      {"device group, signed in", PeerTabIndex::group, "Windows", false, false, true,
       withHead(kWindowsHead, {"Add to address book"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps sign-in and favourites from carrying over.
    MenuFixture f;
    // The extra ID in front means that the menu has to search the list and not just look at its
    // first element.
    if (c.fav) f.favs = {"1", "123456789"};
    f.hasPassword = c.password;
    if (c.signedIn) f.signIn();
    EXPECT_EQ(MenuFixture::labels(f.build(f.peer("123456789", "", c.platform), c.tab)), c.expected);
  }
}

// The alias itself does not appear in the label. The ID does, without the digit grouping that the
// delete title uses.
TEST(PeerCardMenuTest, ConnectLabelCarriesTheRawIdAfterAnAlias) {
  MenuFixture f;
  auto entries = f.build(f.peer("123456789", "Office"), PeerTabIndex::group);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].label, QStringLiteral("Connect 123456789"));
}

// Rows vary the current book and the peer's secrets. The personal row has the read rule and still
// gets the editing entries, so that rule does not limit a personal book. The shared row with a
// hash has no Forget Password entry, because that needs a personal book.
TEST(PeerCardMenuTest, AddressBookEntriesFollowTheBook) {
  struct Case {
    const char* name;
    bool personal;
    ShareRule rule;
    // Adds a second, writable book, which is what brings in the Add to address book entry.
    bool otherWritable;
    const char* password;
    const char* hash;
    bool tags;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"read-only shared book, another writable", false, ShareRule::read, true, "", "", true,
       withHead(kWindowsHead, {"Add to address book", "Exist in"})},
      {"read-only shared book alone", false, ShareRule::read, false, "", "", false,
       withHead(kWindowsHead, {"Exist in"})},
      {"personal book with a hash and tags", true, ShareRule::read, false, "", "h", true,
       withHead(kWindowsHead,
                {"-", "Rename", "Forget Password", "Edit Tag", "Edit note", "Exist in", "-", "Delete"})},
      {"shared writable book, peer password", false, ShareRule::readWrite, false, "pw", "h", false,
       withHead(kWindowsHead, {"-", "Rename", "Change Password", "Edit note", "Exist in", "-", "Delete"})},
      {"full-control book, no peer password", false, ShareRule::fullControl, true, "", "", false,
       withHead(kWindowsHead, {"-", "Rename", "Set shared password", "Edit note", "Add to address book",
                               "Exist in", "-", "Delete"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuFixture f;
    f.signIn();
    const QString current = c.personal ? kPersonalAddressBookName : QStringLiteral("Team");
    auto book = f.addBook(current, c.personal, c.rule);
    if (c.otherWritable) f.addBook(QStringLiteral("Other"), false, ShareRule::readWrite);
    f.ffi->abModel.currentName.set(current);
    if (c.tags) book->tags.set({QStringLiteral("work")});
    // The current book is dropped from the possible targets only while this tab is the current
    // one. Without this line a writable Team would count as a target for its own peer, and the
    // rows without another writable book would gain an entry.
    f.ffi->peerTabModel.setCurrentTab(static_cast<int>(PeerTabIndex::ab));
    auto p = f.peer("123456789");
    p->password = QString::fromLatin1(c.password);
    p->hash = QString::fromLatin1(c.hash);
    EXPECT_EQ(MenuFixture::labels(f.build(p, PeerTabIndex::ab)), c.expected);
  }
}

// One menu is built and its entries are chosen in turn, so the opener's records can be compared by
// position.
TEST(PeerCardMenuTest, ConnectEntriesOpenTheirSessionKinds) {
  MenuFixture f;
  auto entries = f.build(f.peer("123456789"), PeerTabIndex::recent);
  f.choose(entries, "Connect");
  f.choose(entries, "Transfer file");
  f.choose(entries, "TCP tunneling");
  f.choose(entries, "Terminal (beta)");
  ASSERT_EQ(f.opener->opened.size(), 4u);
  EXPECT_EQ(f.opener->opened[0].kind, "remote");
  EXPECT_EQ(f.opener->opened[1].kind, "file");
  EXPECT_EQ(f.opener->opened[2].kind, "port");
  EXPECT_EQ(f.opener->opened[3].kind, "terminal");
  // The ordinary terminal must leave the variable alone.
  EXPECT_EQ(f.w.fake->countOf("main_set_env"), 0u);

  // The administrator terminal sets the core's variable before it connects.
  f.choose(entries, "Terminal (Run as administrator) (beta)");
  ASSERT_EQ(f.opener->opened.size(), 5u);
  auto env = f.w.fake->callsOf("main_set_env");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["key"], "IS_TERMINAL_ADMIN");
  EXPECT_EQ(env[0]["value"], "Y");
  // The position of main_set_env in the call log must lie below the number of core calls recorded
  // for the fifth session. If it stood at index 7, for example, that number would have to be 8 or
  // more.
  const auto names = f.w.fake->callNames();
  const auto at = std::find(names.begin(), names.end(), "main_set_env") - names.begin();
  EXPECT_LT(static_cast<std::size_t>(at), f.opener->opened[4].coreCallsBefore);
}

// The first part checks the password rules with a peer that has no alias, which skips the alias
// step. The second part checks the alias step by itself.
TEST(PeerCardMenuTest, ConnectInPeerTabPasswordAndAliasRules) {
  struct Case {
    const char* name;
    PeerTabIndex tab;
    bool personal;
    const char* peerPassword;
    const char* defaultShared;
    const char* expectPassword;
    bool expectShared;
  };
  const std::vector<Case> cases{
      {"recent tab", PeerTabIndex::recent, false, "pw", "", "", false},
      {"personal book never sends the peer's password", PeerTabIndex::ab, true, "pw", "", "", false},
      {"shared book: the peer's password", PeerTabIndex::ab, false, "pw", "dflt", "pw", true},
      {"shared book: the default shared password", PeerTabIndex::ab, false, "", "dflt", "dflt", true},
      {"shared book: none", PeerTabIndex::ab, false, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuFixture f;
    const QString name = c.personal ? kPersonalAddressBookName : QStringLiteral("Team");
    AbProfile profile;
    profile.name = name;
    profile.rule = static_cast<int64_t>(ShareRule::readWrite);
    // A row without a default gets no info object at all, so the book has nothing to fall back on.
    if (*c.defaultShared != 0) profile.info = std::make_shared<Json>(Json{{"password", c.defaultShared}});
    f.ffi->abModel.addBook(std::make_shared<Ab>(profile, c.personal));
    f.ffi->abModel.currentName.set(name);
    auto p = f.peer("123456789");
    p->password = QString::fromLatin1(c.peerPassword);
    // Calling the coroutine directly, without flags, leaves the session kind out of the test; the
    // password is read from the argument that the opener recorded.
    spawn(f.w.ctx->tasks(), "connect", connectInPeerTab(*f.w.ctx, p, c.tab));
    f.settle();
    // This is an assertion because the next line reads the first element.
    ASSERT_EQ(f.opener->opened.size(), 1u);
    const auto arg = Json::parse(f.opener->opened[0].argument);
    EXPECT_EQ(arg["password"], c.expectPassword);
    EXPECT_EQ(arg["isSharedPassword"], c.expectShared);
  }

  // The Office/Desk case: an alias the core keeps stays; none takes the book's.
  for (const char* kept : {"Desk", ""}) {
    SCOPED_TRACE(kept);
    MenuFixture f;
    // This is the core's answer when it is asked for the stored alias. After Desk no call to set
    // it may follow; after an empty answer the book's Office is set once.
    f.peerOptions["alias"] = kept;
    spawn(f.w.ctx->tasks(), "connect",
          connectInPeerTab(*f.w.ctx, f.peer("123456789", "Office"), PeerTabIndex::ab));
    f.settle();
    auto set = f.w.fake->callsOf("main_set_peer_alias");
    if (*kept != 0) {
      EXPECT_TRUE(set.empty());
    } else {
      ASSERT_EQ(set.size(), 1u);
      EXPECT_EQ(set[0]["alias"], "Office");
    }
    // The alias rule does not decide about connecting: both runs open one session.
    EXPECT_EQ(f.opener->opened.size(), 1u);
  }
}

// The same notice follows each of the three actions, so the store and reload counts are what tells
// them apart.
TEST(PeerCardMenuTest, FavouriteActionsStoreOnlyWhatChangedAndSaySuccessful) {
  MenuFixture f;
  f.favs = {"7", "123456789", "8"};
  // A recent card of a favourite: the shorter list, no reload.
  auto entries = f.build(f.peer("123456789"), PeerTabIndex::recent);
  f.choose(entries, "Remove from Favorites");
  EXPECT_EQ(f.favs, (std::vector<std::string>{"7", "8"}));
  // A recent card asks for no reload, because the favourites are not the list it stands in.
  EXPECT_EQ(f.w.fake->countOf("main_load_fav_peers"), 0u);
  EXPECT_EQ(f.toasts(), QStringList{QStringLiteral("Successful")});

  // Already a favourite (stored after the menu opened): nothing stored,
  // still "Successful".
  f.favs = {};
  // Built while favs is empty, this menu offers to add the peer. Filling favs afterwards makes the
  // action find the ID already stored.
  entries = f.build(f.peer("123456789"), PeerTabIndex::lan);
  f.favs = {"123456789"};
  f.choose(entries, "Add to Favorites");
  // This is still the one store from the removal above.
  EXPECT_EQ(f.w.fake->countOf("main_store_fav"), 1u);
  EXPECT_EQ(f.toasts().size(), 2u);

  // A favourite card reloads its list after storing.
  f.favs = {"123456789", "9"};
  entries = f.build(f.peer("123456789"), PeerTabIndex::fav);
  f.choose(entries, "Remove from Favorites");
  EXPECT_EQ(f.favs, std::vector<std::string>{"9"});
  // The count was 0 after the recent card's removal, so this reload belongs to the favourites
  // card.
  EXPECT_EQ(f.w.fake->countOf("main_load_fav_peers"), 1u);
}

// One fixture runs through several tabs, so the call and toast counts add up from step to step.
TEST(PeerCardMenuTest, DeleteAsksByTitleThenRemovesByTab) {
  MenuFixture f;
  f.favs = {"123456789", "5", "123456789"};
  auto entries = f.build(f.peer("123456789", "Office"), PeerTabIndex::fav);
  f.choose(entries, "Delete");
  auto* title = f.find<QLabel>("deleteTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Delete \"Office\"?"));
  // Nothing is removed before this click; choosing the entry merely opens the dialog.
  f.find<QPushButton>("deleteOk")->click();
  f.settle();
  // Only the first occurrence goes; the list reloads; then the notice.
  EXPECT_EQ(f.favs, (std::vector<std::string>{"5", "123456789"}));
  EXPECT_EQ(f.w.fake->countOf("main_load_fav_peers"), 1u);
  EXPECT_EQ(f.toasts(), QStringList{QStringLiteral("Successful")});

  // Without alias the title shows the formatted ID; Cancel removes nothing.
  entries = f.build(f.peer("123456789"), PeerTabIndex::recent);
  f.choose(entries, "Delete");
  EXPECT_EQ(f.find<QLabel>("deleteTitle")->text(), QStringLiteral("Delete \"123 456 789\"?"));
  f.find<QPushButton>("deleteCancel")->click();
  f.settle();
  EXPECT_EQ(f.w.fake->countOf("main_remove_peer"), 0u);

  // A failing removal ends the action: no reload, no notice.
  f.w.fake->setHandler("main_remove_peer", [](const FakeJson&) -> bridge::FakeAnswer {
    // The error arrives as a failed Outcome, which makes removePeer return before its reload and
    // its notice.
    return bridge::BridgeError::bridge(QStringLiteral("refused"), QStringLiteral("refused"));
  });
  // The menu built before the cancelled dialog is used again, since an entry's action can run more
  // than once.
  f.choose(entries, "Delete");
  f.find<QPushButton>("deleteOk")->click();
  f.settle();
  // The single call is the refused one, as the cancelled dialog made none.
  EXPECT_EQ(f.w.fake->countOf("main_remove_peer"), 1u);
  EXPECT_EQ(f.w.fake->countOf("main_load_recent_peers"), 0u);
  // This is still the notice from the favourites deletion.
  EXPECT_EQ(f.toasts().size(), 1u);

  // Discovered: removed, then the list reloads.
  entries = f.build(f.peer("55"), PeerTabIndex::lan);
  f.choose(entries, "Delete");
  f.find<QPushButton>("deleteOk")->click();
  f.settle();
  ASSERT_EQ(f.w.fake->callsOf("main_remove_discovered").size(), 1u);
  EXPECT_EQ(f.w.fake->callsOf("main_remove_discovered")[0]["id"], "55");
  EXPECT_EQ(f.w.fake->countOf("main_load_lan_peers"), 1u);
  // The discovered peer's removal adds the second notice.
  EXPECT_EQ(f.toasts().size(), 2u);
}

TEST(PeerCardMenuTest, RenameRelayForgetAndDialogEntries) {
  MenuFixture f;
  // Answers the alias query of renameAction, which then fills the dialog's field.
  f.peerOptions["alias"] = "Old";
  auto entries = f.build(f.peer("123456789"), PeerTabIndex::recent);

  // Rename: the unchanged text does nothing; a new one is set, then the list reloads.
  f.choose(entries, "Rename");
  auto* field = f.find<QLineEdit>("renameField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("Old"));
  // Return submits the dialog. The callback sees the same text as before and returns without
  // calling the core.
  QTest::keyClick(field, Qt::Key_Return);
  f.settle();
  EXPECT_EQ(f.w.fake->countOf("main_set_peer_alias"), 0u);
  f.choose(entries, "Rename");
  field = f.find<QLineEdit>("renameField");
  ASSERT_NE(field, nullptr);
  // The spaces are gone by the time the alias reaches the core. The menu code passes the name on
  // unchanged, so the trimming happens outside it.
  field->setText(QStringLiteral("  New "));
  QTest::keyClick(field, Qt::Key_Return);
  f.settle();
  auto set = f.w.fake->callsOf("main_set_peer_alias");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["alias"], "New");
  EXPECT_EQ(f.toasts(), QStringList{QStringLiteral("Successful")});
  EXPECT_EQ(f.w.fake->countOf("main_load_recent_peers"), 1u);

  // The relay box reads the peer option; writing it stores "Y" or "".
  f.peerOptions["force-always-relay"] = "Y";
  entries = f.build(f.peer("123456789"), PeerTabIndex::recent);
  // The default Windows peer has five connect entries, which puts the switch at index 5.
  const PeerMenuEntry& relay = entries[5];
  ASSERT_EQ(relay.kind, PeerMenuEntry::Kind::check);
  std::optional<bool> checked;
  // An unfinished future would leave the optional empty and a failed read would give false, so the
  // comparison with true rules out both.
  relay.getter().then([&checked](bridge::Outcome<bool> r) { checked = r && r.value(); });
  f.settle();
  EXPECT_EQ(checked, true);
  // The future is dropped here, and settle() lets the write finish.
  static_cast<void>(relay.setter(false));
  f.settle();
  auto opt = f.w.fake->callsOf("main_set_peer_option");
  ASSERT_EQ(opt.size(), 1u);
  EXPECT_EQ(opt[0]["key"], "force-always-relay");
  EXPECT_EQ(opt[0]["value"], "");
  // One notice comes from the rename and one from this write.
  EXPECT_EQ(f.toasts().size(), 2u);

  // Forget Password without an account: the core forgets, no message.
  f.hasPassword = true;
  // The password query runs while the menu is built, so a new menu is needed for the entry to
  // appear.
  entries = f.build(f.peer("123456789"), PeerTabIndex::recent);
  f.choose(entries, "Forget Password");
  EXPECT_EQ(f.w.fake->countOf("main_forget_password"), 1u);
  // Without an account no hash is cleared, and on a recent card forgetPasswordAction says nothing
  // about that. The count therefore stays at 2.
  EXPECT_EQ(f.toasts().size(), 2u);

  // Add to address book hands a copy to the book's dialog; WOL wakes the peer.
  f.signIn();
  auto p = f.peer("42");
  entries = f.build(p, PeerTabIndex::lan);
  f.choose(entries, "Add to address book");
  auto& dialogs = f.ffi->settingsDialogs();
  ASSERT_EQ(dialogs.abDialogPeers.size(), 1u);
  // A different pointer with the same ID shows that the dialog got a copy.
  EXPECT_NE(dialogs.abDialogPeers[0], p);
  EXPECT_EQ(dialogs.abDialogPeers[0]->id, QStringLiteral("42"));
  f.choose(entries, "WOL");
  EXPECT_EQ(f.w.fake->countOf("main_wol"), 1u);
}

// The settings dialogs are only recorded here, while Exist in opens a real dialog through the
// dialog manager, which the test has to close.
TEST(PeerCardMenuTest, AddressBookEntriesOpenTheirDialogs) {
  MenuFixture f;
  f.signIn();
  auto book = f.addBook(QStringLiteral("Team"), false, ShareRule::fullControl);
  f.ffi->abModel.currentName.set(QStringLiteral("Team"));
  book->tags.set({QStringLiteral("work")});
  auto p = f.peer("123456789");
  p->tags = {QStringLiteral("work")};
  // The peer has to be in the book, because the tag dialog's starting tags and the names under
  // Exist in are looked up there by ID.
  book->peers.set({p});
  auto entries = f.build(p, PeerTabIndex::ab);
  auto& dialogs = f.ffi->settingsDialogs();
  f.choose(entries, "Set shared password");
  f.choose(entries, "Edit note");
  f.choose(entries, "Edit Tag");
  const auto calls = dialogs.calls;
  // Comparing the last three calls leaves room for earlier ones. The size is asserted first
  // because the subtraction is unsigned and would wrap around on a shorter list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3], "setSharedAbPasswordDialog Team");
  EXPECT_EQ(calls[calls.size() - 2], "editAbPeerNoteDialog 123456789");
  EXPECT_EQ(calls[calls.size() - 1], "editAbTagDialog work");
  ASSERT_TRUE(dialogs.abTagOnSubmit);

  // Exist in: the book names in a dialog that OK closes.
  f.choose(entries, "Exist in");
  auto* text = f.find<QLabel>("existInText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("Team"));
  f.find<QPushButton>("existInOk")->click();
  f.settle();
  // No tags left in the manager means that no dialog is still open.
  EXPECT_TRUE(f.ffi->dialogManager().tags().empty());
}

// --- multi-selection bar ------------------------------------------------

struct BarFixture : MenuFixture {
  // `count` peers "1".."count" in the current tab's list, in selection mode.
  BarFixture(PeerTabIndex tab, int count) {
    auto& model = ffi->peerTabModel;
    model.setCurrentTab(static_cast<int>(tab));
    PeerList list;
    for (int i = 1; i <= count; ++i) list.push_back(peer(std::to_string(i).c_str()));
    // The model and select() have to work with the same Peer objects, so the list is kept.
    peers = list;
    model.setCurrentTabCachedPeers(list);
    w.run(1);
    model.setMultiSelectionMode(true);
    bar = new MultiSelectionBar(*w.ctx, host.get());
    bar->resize(600, 40);
    bar->show();
  }
  // A derived destructor runs before the base fixture's members are destroyed, so the bar goes
  // while the context and its parent host still exist. Deleting a child also removes it from its
  // parent, so the host does not delete it again.
  ~BarFixture() { delete bar; }
  // Rows count from 1, like the IDs: row 3 is peers[2], with ID 3. A row that is already selected
  // is taken out of the selection again.
  void select(std::initializer_list<int> rows) {
    for (int r : rows) ffi->peerTabModel.select(peers[static_cast<std::size_t>(r - 1)]);
    w.run();
  }
  // The names come in the fixed order of this loop, not in the order on screen. isVisibleTo() asks
  // about visibility within the bar, so the answer does not depend on whether the bar's own window
  // is shown.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const char* name :
         {"bulkDelete", "bulkAddFav", "bulkAddAb", "bulkEditTag", "selectAll", "closeSelection"}) {
      auto* b = bar->findChild<QWidget*>(QString::fromLatin1(name));
      if (b != nullptr && b->isVisibleTo(bar)) out.emplace_back(name);
    }
    return out;
  }
  void press(const char* name) {
    // A missing button ends this helper before the null pointer is used, but not the calling test.
    auto* b = bar->findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr);
    b->click();
    settle();
  }
  PeerList peers;
  MultiSelectionBar* bar = nullptr;
};

// The bulk buttons need a selection, and selectAll goes away once both peers are selected. In the
// signed-out address book row the add and tag buttons are missing although a second writable book
// and a tag exist.
TEST(MultiSelectionBarTest, ButtonsByTabSelectionAndSignIn) {
  struct Case {
    const char* name;
    PeerTabIndex tab;
    std::vector<int> selected;
    bool signedIn;
    bool writableOther;  // a writable book besides the current one
    const char* count;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"nothing selected",
       PeerTabIndex::recent,
       {},
       true,
       true,
       "0 Selected",
       {"selectAll", "closeSelection"}},
      {"recent, signed out",
       PeerTabIndex::recent,
       {1},
       false,
       true,
       "1 Selected",
       {"bulkDelete", "bulkAddFav", "selectAll", "closeSelection"}},
      {"recent, all selected, signed in",
       PeerTabIndex::recent,
       {1, 2},
       true,
       true,
       "2 Selected",
       {"bulkDelete", "bulkAddFav", "bulkAddAb", "closeSelection"}},
      {"favourites",
       PeerTabIndex::fav,
       {2},
       false,
       false,
       "1 Selected",
       {"bulkDelete", "selectAll", "closeSelection"}},
      {"device groups",
       PeerTabIndex::group,
       {1},
       true,
       true,
       "1 Selected",
       {"bulkAddAb", "selectAll", "closeSelection"}},
      {"address book, only the current book writable",
       PeerTabIndex::ab,
       {1},
       true,
       false,
       "1 Selected",
       {"bulkDelete", "bulkEditTag", "selectAll", "closeSelection"}},
      {"address book, another writable book",
       PeerTabIndex::ab,
       {1},
       true,
       true,
       "1 Selected",
       {"bulkDelete", "bulkAddAb", "bulkEditTag", "selectAll", "closeSelection"}},
      {"address book, signed out",
       PeerTabIndex::ab,
       {1},
       false,
       true,
       "1 Selected",
       {"bulkDelete", "selectAll", "closeSelection"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BarFixture f(c.tab, 2);
    // Team becomes the current book in each row, so without Other there is no further book to add
    // peers to.
    auto book = f.addBook(QStringLiteral("Team"), false, ShareRule::readWrite);
    book->tags.set({QStringLiteral("work")});
    if (c.writableOther) f.addBook(QStringLiteral("Other"), false, ShareRule::fullControl);
    f.ffi->abModel.currentName.set(QStringLiteral("Team"));
    if (c.signedIn) f.signIn();
    // The fixture's select() takes an initializer list and cannot accept this vector, so the model
    // is called directly.
    for (int r : c.selected) f.ffi->peerTabModel.select(f.peers[static_cast<std::size_t>(r - 1)]);
    f.w.run();
    EXPECT_EQ(f.shown(), c.expected);
    EXPECT_EQ(f.bar->findChild<QLabel*>(QStringLiteral("selectedCount"))->text(),
              QString::fromLatin1(c.count));
  }
}

TEST(MultiSelectionBarTest, SelectAllAndCloseDriveTheModel) {
  BarFixture f(PeerTabIndex::recent, 3);
  f.select({2});
  f.press("selectAll");
  EXPECT_EQ(f.ffi->peerTabModel.selectedPeers().size(), 3u);
  EXPECT_EQ(f.shown(), (std::vector<std::string>{"bulkDelete", "bulkAddFav", "closeSelection"}));
  // Peer 1 was selected by selectAll, so this takes it out again. Two of three remain, and
  // selectAll returns.
  f.select({1});
  EXPECT_EQ(f.shown(), (std::vector<std::string>{"bulkDelete", "bulkAddFav", "selectAll", "closeSelection"}));
  f.press("closeSelection");
  EXPECT_FALSE(f.ffi->peerTabModel.multiSelectionMode());
  // Leaving the mode also clears the selection.
  EXPECT_TRUE(f.ffi->peerTabModel.selectedPeers().empty());
}

// With 2 and 1 stored and 3 and 1 selected, 1 is found and 3 is appended, which gives 2, 1, 3. The
// stored order is kept.
TEST(MultiSelectionBarTest, AddToFavoritesAppendsMissingIdsInSelectionOrder) {
  BarFixture f(PeerTabIndex::recent, 3);
  f.favs = {"2", "1"};
  f.select({3, 1});
  f.press("bulkAddFav");
  EXPECT_EQ(f.favs, (std::vector<std::string>{"2", "1", "3"}));
  EXPECT_FALSE(f.ffi->peerTabModel.multiSelectionMode());
  EXPECT_EQ(f.toasts(), QStringList{QStringLiteral("Successful")});
  // The recent tab is on display, so the favourites need no reload.
  EXPECT_EQ(f.w.fake->countOf("main_load_fav_peers"), 0u);
}

// Each block has its own fixture, so the counts start from zero and a replaced handler does not
// reach the next block.
TEST(MultiSelectionBarTest, DeleteRunsItsSequenceAfterOkAndStopsAtAnError) {
  {
    BarFixture f(PeerTabIndex::recent, 3);
    f.select({3, 1});
    f.press("bulkDelete");
    // Cancel keeps the mode and the selection.
    ASSERT_NE(f.find<QPushButton>("deleteCancel"), nullptr);
    f.find<QPushButton>("deleteCancel")->click();
    f.settle();
    EXPECT_TRUE(f.ffi->peerTabModel.multiSelectionMode());
    EXPECT_EQ(f.ffi->peerTabModel.selectedPeers().size(), 2u);
    f.press("bulkDelete");
    // The title for a selection is the bare word, without the name that a single card's dialog
    // shows.
    EXPECT_EQ(f.find<QLabel>("deleteTitle")->text(), QStringLiteral("Delete"));
    f.find<QPushButton>("deleteOk")->click();
    f.settle();
    auto removed = f.w.fake->callsOf("main_remove_peer");
    ASSERT_EQ(removed.size(), 2u);
    // Removal follows the order of selection, 3 before 1, and not the order of the list.
    EXPECT_EQ(removed[0]["id"], "3");
    EXPECT_EQ(removed[1]["id"], "1");
    // One reload serves both removals.
    EXPECT_EQ(f.w.fake->countOf("main_load_recent_peers"), 1u);
    EXPECT_FALSE(f.ffi->peerTabModel.multiSelectionMode());
    EXPECT_EQ(f.toasts(), QStringList{QStringLiteral("Successful")});
  }
  {
    // The second removal fails: the first stays removed, nothing after runs.
    BarFixture f(PeerTabIndex::lan, 3);
    // Refusing the middle ID leaves one removal before the error and one that must not be tried.
    f.w.fake->setHandler("main_remove_discovered", [](const FakeJson& a) -> bridge::FakeAnswer {
      if (a["id"] == "2")
        return bridge::BridgeError::bridge(QStringLiteral("refused"), QStringLiteral("refused"));
      return FakeJson();
    });
    f.select({1, 2, 3});
    f.press("bulkDelete");
    f.find<QPushButton>("deleteOk")->click();
    f.settle();
    // IDs 1 and 2 were sent, 3 was not.
    EXPECT_EQ(f.w.fake->countOf("main_remove_discovered"), 2u);
    EXPECT_EQ(f.w.fake->countOf("main_load_lan_peers"), 0u);
    // After an error the selection mode stays on and no notice appears.
    EXPECT_TRUE(f.ffi->peerTabModel.multiSelectionMode());
    EXPECT_TRUE(f.toasts().empty());
  }
  {
    // Favourites: the first occurrence of each ID goes.
    BarFixture f(PeerTabIndex::fav, 2);
    f.favs = {"1", "2", "1", "9"};
    f.select({1});
    f.press("bulkDelete");
    f.find<QPushButton>("deleteOk")->click();
    f.settle();
    // Taking the first 1 out of 1, 2, 1, 9 leaves 2, 1, 9.
    EXPECT_EQ(f.favs, (std::vector<std::string>{"2", "1", "9"}));
    EXPECT_EQ(f.w.fake->countOf("main_load_fav_peers"), 1u);
  }
}

TEST(MultiSelectionBarTest, AddToAddressBookAndARefusedEditTag) {
  BarFixture f(PeerTabIndex::recent, 2);
  f.signIn();
  f.addBook(QStringLiteral("Team"), false, ShareRule::readWrite);
  f.select({2});
  f.press("bulkAddAb");
  auto& dialogs = f.ffi->settingsDialogs();
  ASSERT_EQ(dialogs.abDialogPeers.size(), 1u);
  EXPECT_EQ(dialogs.abDialogPeers[0]->id, QStringLiteral("2"));
  // peers[1] is the selected peer with ID 2; the dialog holds another object with the same ID.
  EXPECT_NE(dialogs.abDialogPeers[0], f.peers[1]);
  EXPECT_FALSE(f.ffi->peerTabModel.multiSelectionMode());

  // The book refuses the tags: "Failed", the mode and the selection kept.
  f.ffi->peerTabModel.setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  // Adding to the address book ended the selection mode, so it is switched on again for this tab.
  f.ffi->peerTabModel.setMultiSelectionMode(true);
  f.ffi->peerTabModel.setCurrentTabCachedPeers(f.peers);
  f.w.run(1);
  f.select({1});
  editSelectionTags(*f.w.ctx);
  ASSERT_TRUE(dialogs.abTagOnSubmit);
  // The peer has no tags, so nothing follows the space in the recorded call.
  EXPECT_EQ(dialogs.calls.back(), "editAbTagDialog ");
  // The recorded dialog does not submit by itself, so the test runs the handler that it was given.
  spawn(f.w.ctx->tasks(), "submit", dialogs.abTagOnSubmit({QStringLiteral("work")}));
  f.settle();
  EXPECT_TRUE(f.ffi->peerTabModel.multiSelectionMode());
  EXPECT_EQ(f.ffi->peerTabModel.selectedPeers().size(), 1u);
  // back() needs a list that is not empty, hence the assertion first.
  ASSERT_FALSE(f.toasts().empty());
  EXPECT_EQ(f.toasts().back(), QStringLiteral("Failed"));
}

}  // namespace
}  // namespace ui
