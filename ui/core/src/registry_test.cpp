#include "ui/core/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ui {
namespace {

struct DisplayState {
  int value = 0;
};
struct OtherState {
  int value = 0;
};

TEST(RegistryTest, KeyIsTypeAndTag) {
  Registry r;
  r.put(QStringLiteral("current_display_1"), std::make_shared<DisplayState>(DisplayState{1}));
  r.put(QStringLiteral("current_display_2"), std::make_shared<DisplayState>(DisplayState{2}));
  r.put(QStringLiteral("current_display_1"), std::make_shared<OtherState>(OtherState{9}));
  EXPECT_EQ(r.find<DisplayState>(QStringLiteral("current_display_1")).value, 1);
  EXPECT_EQ(r.find<DisplayState>(QStringLiteral("current_display_2")).value, 2);
  EXPECT_EQ(r.find<OtherState>(QStringLiteral("current_display_1")).value, 9);
  EXPECT_EQ(r.tryFind<OtherState>(QStringLiteral("current_display_2")), nullptr);
  EXPECT_TRUE(r.isRegistered<DisplayState>(QStringLiteral("current_display_2")));

  const auto key = RegistryKey::of<DisplayState>(QStringLiteral("current_display_2"));
  ASSERT_NE(r.tryFind<DisplayState>(key), nullptr);
  EXPECT_EQ(r.tryFind<DisplayState>(key)->value, 2);
}

TEST(RegistryTest, FindOfAMissingKeyThrowsNamingTypeAndTag) {
  Registry r;
  try {
    r.find<DisplayState>(QStringLiteral("current_display_7"));
    FAIL() << "no throw";
  } catch (const RegistryError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("DisplayState"), std::string::npos) << what;
    EXPECT_NE(what.find("current_display_7"), std::string::npos) << what;
  }
}

TEST(RegistryTest, RemoveLeavesPermanentObjectsAndSharedHoldersKeepTheirs) {
  Registry r;
  r.putPermanent(QStringLiteral("global"), std::make_shared<DisplayState>(DisplayState{5}));
  r.put(QStringLiteral("peer"), std::make_shared<DisplayState>(DisplayState{6}));
  auto held = r.share<DisplayState>(QStringLiteral("peer"));

  EXPECT_FALSE(r.remove<DisplayState>(QStringLiteral("global")));
  EXPECT_TRUE(r.remove<DisplayState>(QStringLiteral("peer")));
  EXPECT_FALSE(r.remove<DisplayState>(QStringLiteral("peer")));
  EXPECT_EQ(r.find<DisplayState>(QStringLiteral("global")).value, 5);
  EXPECT_EQ(r.tryFind<DisplayState>(QStringLiteral("peer")), nullptr);
  EXPECT_EQ(held->value, 6);
  EXPECT_THROW(r.put(QStringLiteral("global"), std::make_shared<DisplayState>()), RegistryError);
  EXPECT_EQ(r.find<DisplayState>(QStringLiteral("global")).value, 5);
}

TEST(RegistryTest, TwoRegistriesKeepTheirObjectsApart) {
  Registry a;
  Registry b;
  a.put(QStringLiteral("x"), std::make_shared<DisplayState>(DisplayState{1}));
  EXPECT_EQ(b.tryFind<DisplayState>(QStringLiteral("x")), nullptr);
}

}  // namespace
}  // namespace ui
