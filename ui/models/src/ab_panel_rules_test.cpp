// The panels' rules without widgets: chooser order and search, tag pane
// names, the tag menu table, badges, the add-tag split, the group list and
// its peer filter, initials, heights and the add-to-book plan.
#include "ui/models/ab_panel_rules.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peers_view_state.hpp"

namespace ui {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

TEST(AbPanelRules, ChooserOrderDividerSearchAndVisibility) {
  const QStringList books{q("beta"), kPersonalAddressBookName, q("Alpha"), q("Gamma")};
  EXPECT_EQ(abChooserOrder(books), (QStringList{kPersonalAddressBookName, q("Alpha"), q("beta"), q("Gamma")}));
  // Lower-case forms compared by code units: "_" (0x5F) sorts before "a".
  EXPECT_EQ(abChooserOrder({q("b"), q("A"), q("_a")}), (QStringList{q("_a"), q("A"), q("b")}));

  auto items = abChooserItems(books);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].name, kPersonalAddressBookName);
  EXPECT_TRUE(items[1].divider);
  EXPECT_EQ(items[2].name, q("Alpha"));
  EXPECT_EQ(abChooserItems({kPersonalAddressBookName}).size(), 1u);
  // No personal book: no divider.
  for (const auto& i : abChooserItems({q("x"), q("y")})) EXPECT_FALSE(i.divider);

  // Untranslated names, lower case on both sides.
  EXPECT_EQ(abChooserSearch(abChooserOrder(books), q("A")),
            (QStringList{kPersonalAddressBookName, q("Alpha"), q("beta"), q("Gamma")}));
  EXPECT_EQ(abChooserSearch(abChooserOrder(books), q("GAM")), QStringList{q("Gamma")});
  EXPECT_EQ(abChooserSearch(abChooserOrder(books), q("zz")), QStringList{});

  EXPECT_TRUE(abChooserVisible(false, q("beta"), books));
  EXPECT_FALSE(abChooserVisible(true, q("beta"), books));
  EXPECT_FALSE(abChooserVisible(false, kDummyAbName, books));
}

TEST(AbPanelRules, TagPaneNamesAndToggle) {
  const QStringList tags{q("b"), q("A"), q("a")};
  EXPECT_EQ(abTagPaneNames(tags, true), (QStringList{kUntaggedTag, q("A"), q("a"), q("b")}));
  EXPECT_EQ(abTagPaneNames(tags, false), (QStringList{kUntaggedTag, q("b"), q("A"), q("a")}));
  EXPECT_EQ(abTagPaneNames({}, true), QStringList{kUntaggedTag});
  EXPECT_EQ(toggledTag({q("a")}, q("b")), (QStringList{q("a"), q("b")}));
  EXPECT_EQ(toggledTag({q("a"), q("b")}, q("a")), QStringList{q("b")});
}

TEST(AbPanelRules, TagMenuTable) {
  using E = AbMenuEntry;
  struct Case {
    const char* name;
    bool legacy;
    bool writable;
    std::vector<E> entries;
  };
  const std::vector<Case> cases{
      {"legacy", true, true, {E::addId, E::addTag, E::unselectAll, E::sortTags, E::syncRecent, E::filterIntersection}},
      {"personal or rule 2/3", false, true,
       {E::addId, E::addTag, E::unselectAll, E::syncRecent, E::filterIntersection, E::divider, E::webConsole}},
      {"rule 1", false, false, {E::unselectAll, E::filterIntersection}},
      {"placeholder", false, false, {E::unselectAll, E::filterIntersection}},
      {"legacy placeholder", true, false, {E::unselectAll, E::sortTags, E::filterIntersection}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(abTagMenuEntries(c.legacy, c.writable), c.entries);
  }
  EXPECT_EQ(abMenuOptionKey(E::sortTags), q("sync-ab-tags"));
  EXPECT_EQ(abMenuOptionKey(E::syncRecent), q("sync-ab-with-recent-sessions"));
  EXPECT_EQ(abMenuOptionKey(E::filterIntersection), q("filter-ab-by-intersection"));
}

TEST(AbPanelRules, PermissionBadges) {
  test::TestWindow w;
  // Each pass through translate adds a mark, so double translation shows.
  w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    return "t(" + a["name"].get<std::string>() + ")";
  });
  AbModel model(*w.ctx);
  auto shared = [](int rule, const char* owner) {
    AbProfile p;
    p.guid = QStringLiteral("g");
    p.name = QStringLiteral("Alpha");
    p.owner = QString::fromUtf8(owner);
    p.rule = rule;
    return std::make_shared<Ab>(p, false);
  };
  using I = AbBadgeIcon;
  auto personal = std::make_shared<Ab>(AbProfile{}, true);
  EXPECT_EQ(abPermissionBadges(*w.ctx, *personal, false), (std::vector<AbBadge>{{I::personal, q("t(Personal)")}}));
  EXPECT_TRUE(abPermissionBadges(*w.ctx, *personal, true).empty());
  EXPECT_TRUE(abPermissionBadges(*w.ctx, *model.dummyAb, false).empty());
  EXPECT_TRUE(abPermissionBadges(*w.ctx, LegacyAb(), false).empty());
  EXPECT_EQ(abPermissionBadges(*w.ctx, *shared(1, "bob"), false),
            (std::vector<AbBadge>{{I::read, q("t(t(Read-only))")}, {I::owner, q("t(t(Owner): bob)")}}));
  EXPECT_EQ(abPermissionBadges(*w.ctx, *shared(2, ""), false),
            (std::vector<AbBadge>{{I::readWrite, q("t(t(Read/Write))")}}));
  EXPECT_EQ(abPermissionBadges(*w.ctx, *shared(3, ""), false),
            (std::vector<AbBadge>{{I::fullControl, q("t(t(Full Control))")}}));
  EXPECT_TRUE(abPermissionBadges(*w.ctx, *shared(4, ""), false).empty());
}

TEST(AbPanelRules, AddTagSplitAndRefusal) {
  EXPECT_EQ(splitTagText(q("work, home;lab")), (QStringList{q("work"), q("home"), q("lab")}));
  EXPECT_EQ(splitTagText(q("  a \n\t b  ")), (QStringList{q("a"), q("b")}));
  // A leading comma gives an empty first piece, kept.
  EXPECT_EQ(splitTagText(q(",a")), (QStringList{QString(), q("a")}));
  EXPECT_TRUE(splitTagText(q(" \n ")).isEmpty());
  // A no-break space separates as white space does.
  EXPECT_EQ(splitTagText(q("x\u00A0y")), (QStringList{q("x"), q("y")}));
  EXPECT_EQ(refusedTagName({q("a"), q("Untagged")}, q("Sans tag")), q("Untagged"));
  EXPECT_EQ(refusedTagName({q("Sans tag")}, q("Sans tag")), q("Sans tag"));
  EXPECT_EQ(refusedTagName({q("a")}, q("Untagged")), std::nullopt);
  EXPECT_EQ(refusedTagToast(q("Untagged")), q("Tag name cannot be \"Untagged\""));
}

UserPayload user(const char* name, const char* display = "") {
  UserPayload u;
  u.name = q(name);
  u.displayName = q(display);
  return u;
}

TEST(AbPanelRules, GroupListLabelsSearchAndSelection) {
  const std::vector<DeviceGroupPayload> groups{{q("Sales")}, {q("ann")}};
  const std::vector<UserPayload> users{user("me"), user("ann1", "Ann"), user("ann2", "Ann"), user("Ann"),
                                       user("zed", "Zed")};
  auto entries = groupListEntries(groups, users, QString(), q("me"));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_TRUE(entries[0].isGroup);
  EXPECT_EQ(entries[1].label, q("ann"));
  EXPECT_TRUE(entries[2].me);
  EXPECT_EQ(entries[3].label, q("Ann (@ann1)"));
  EXPECT_EQ(entries[4].label, q("Ann (@ann2)"));
  // Counted with the two, but without a display name it keeps its name.
  EXPECT_EQ(entries[5].label, q("Ann"));
  EXPECT_EQ(entries[6].label, q("Zed"));

  // The search: users by name or label, groups by name, lower case.
  auto found = groupListEntries(groups, users, q("ZE"), q("me"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, q("zed"));
  // One "Ann" left alone keeps the plain label.
  found = groupListEntries(groups, {user("ann1", "Ann"), user("bob")}, q("ann"), QString());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].label, q("Ann"));

  test::TestWindow w;
  GroupModel model(*w.ctx);
  const GroupListEntry group{true, q("ann"), q("ann"), false};
  const GroupListEntry person{false, q("ann"), q("ann"), false};
  tapGroupEntry(model, group);
  EXPECT_TRUE(groupEntrySelected(group, model.selectedAccessibleItemName.get(), model.isSelectedDeviceGroup.get()));
  EXPECT_FALSE(groupEntrySelected(person, model.selectedAccessibleItemName.get(), model.isSelectedDeviceGroup.get()));
  // The user of the same name takes the selection over instead of clearing it.
  tapGroupEntry(model, person);
  EXPECT_EQ(model.selectedAccessibleItemName.get(), q("ann"));
  EXPECT_FALSE(model.isSelectedDeviceGroup.get());
  tapGroupEntry(model, person);
  EXPECT_EQ(model.selectedAccessibleItemName.get(), QString());
  tapGroupEntry(model, person);
  setGroupSearchText(model, q("x"));
  EXPECT_EQ(model.searchAccessibleItemNameText.get(), q("x"));
  EXPECT_EQ(model.selectedAccessibleItemName.get(), QString());
}

TEST(AbPanelRules, IndexedGroupFilterAgreesWithThePlainOne) {
  test::TestWindow w;
  GroupModel model(*w.ctx);
  model.users.set({user("ann1", "Ann"), user("bob"), user("Sales")});
  model.deviceGroups.set({{q("Sales")}, {q("Ops")}});
  PeerList peers;
  for (auto [login, group] : std::vector<std::pair<const char*, const char*>>{
           {"ann1", "Ops"}, {"bob", "Sales"}, {"carl", "Sales"}, {"carl", "Nowhere"}, {"", ""}}) {
    auto p = std::make_shared<Peer>();
    p->loginName = q(login);
    p->deviceGroupName = q(group);
    peers.push_back(p);
  }
  GroupPeerIndex index(model);
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    for (const auto& p : peers) EXPECT_EQ(index.accept(*p), groupPeerFilter(model, *p)) << p->loginName.toStdString();
  };
  check("all");
  for (const char* s : {"ann", "SAL", "ops", "o", "nowhere", "zz"}) {
    model.searchAccessibleItemNameText.set(q(s));
    check(s);
  }
  model.searchAccessibleItemNameText.set(QString());
  tapGroupEntry(model, {true, q("Sales"), q("Sales"), false});
  check("group selected");
  tapGroupEntry(model, {false, q("Sales"), q("Sales"), false});
  check("user selected");
  // The index follows a change of users.
  model.users.set({user("carl")});
  model.selectedAccessibleItemName.set(QString());
  model.searchAccessibleItemNameText.set(q("carl"));
  check("users changed");
  // The hits of a search text are worked out again when the users or the
  // groups change under the same text.
  model.users.set({user("bob", "Carla")});
  check("users changed, same search");
  model.searchAccessibleItemNameText.set(q("where"));
  check("no group");
  model.deviceGroups.set({{q("Nowhere")}});
  check("groups changed, same search");
  model.deviceGroups.set({});
  check("groups emptied, same search");
}

TEST(AbPanelRules, InitialsAndHeights) {
  EXPECT_EQ(firstGraphemeUpper(q("émile")), q("É"));
  EXPECT_EQ(firstGraphemeUpper(q("e\u0301mile")), q("E\u0301"));
  const QString flag = q("\U0001F1EB\U0001F1F7");
  EXPECT_EQ(firstGraphemeUpper(flag + q("x")), flag);
  EXPECT_EQ(firstGraphemeUpper(QString()), QString());
  // An unpaired surrogate is one grapheme of its own, no crash.
  EXPECT_EQ(firstGraphemeUpper(QString(QChar(0xD800)) + q("a")).size(), 1);

  EXPECT_EQ(portraitPaneMaxHeight(600), 100);
  EXPECT_EQ(portraitPaneMaxHeight(1200), 200);
  EXPECT_EQ(portraitPaneMaxHeight(300), 100);
}

TEST(AbPanelRules, AddToBookPlan) {
  using K = AddToAbPlan::Kind;
  const QString me = kPersonalAddressBookName;
  // One book, personal: at once.
  EXPECT_EQ(addToAbPlan({me}, me, true, {me}, true), (AddToAbPlan{K::addNow, {}, me}));
  // From the ab tab the current book is left out.
  EXPECT_EQ(addToAbPlan({me, q("Alpha"), q("beta")}, me, true, {me, q("beta")}, true),
            (AddToAbPlan{K::dialog, {q("beta")}, q("beta")}));
  // From another tab it stays, and is chosen.
  EXPECT_EQ(addToAbPlan({me, q("beta")}, me, true, {me, q("beta")}, false),
            (AddToAbPlan{K::dialog, {me, q("beta")}, me}));
  // Current book read-only: the first writable one is chosen.
  EXPECT_EQ(addToAbPlan({me, q("Alpha")}, q("Alpha"), false, {me}, false), (AddToAbPlan{K::dialog, {me}, me}));
  // None left.
  EXPECT_EQ(addToAbPlan({me, q("Alpha")}, me, true, {me}, true).kind, K::nothing);

  Peer p;
  p.id = q("1");
  p.password = q("secret");
  p.hash = q("h");
  const Json map = peerMapForBook(p);
  EXPECT_FALSE(map.contains("password"));
  EXPECT_FALSE(map.contains("hash"));
  EXPECT_EQ(map["id"], "1");
}

}  // namespace
}  // namespace ui
