#include "bridge/cobject.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "bridge/decode.hpp"
#include "cobject_builder.hpp"

namespace bridge {
namespace {

using test::TreeBuilder;

std::string errorOf(const UiCObject* root, const CObjectLimits& limits = {}) {
  auto copy = copyTree(root, limits);
  return copy ? std::string() : copy.error().message.toStdString();
}

UiCObject* nested(TreeBuilder& b, int levels) {
  UiCObject* n = b.list(std::vector<UiCObject*>{});
  for (int i = 1; i < levels; ++i) n = b.list({n});
  return n;
}

TEST(CObject, RefusesMalformedTrees) {
  struct Case {
    const char* name;
    std::function<UiCObject*(TreeBuilder&)> make;
    const char* error;
  } cases[] = {
      {"unknown kind",
       [](TreeBuilder& b) {
         return b.list({b.i32(0), b.node(9)});
       },
       "Can't read invalid data type 9"},
      {"negative kind", [](TreeBuilder& b) { return b.node(-1); }, "Can't read invalid data type -1"},
      {"list with null items",
       [](TreeBuilder& b) {
         UiCObject* n = b.node(UI_KIND_LIST);
         n->v.list.count = 2;
         return n;
       },
       "null items with count 2"},
      {"negative list count",
       [](TreeBuilder& b) {
         UiCObject* n = b.list({b.null()});
         n->v.list.count = -1;
         return n;
       },
       "negative count -1"},
      {"null item",
       [](TreeBuilder& b) {
         return b.list({b.null(), nullptr});
       },
       "null pointer in a list"},
      {"typed element kind 4",
       [](TreeBuilder& b) {
         UiCObject* n = b.bytes({1, 2});
         n->v.typed.elem = 4;
         return n;
       },
       "unsupported typed element kind 4"},
      {"typed null data",
       [](TreeBuilder& b) {
         UiCObject* n = b.bytes({});
         n->v.typed.count = 3;
         return n;
       },
       "null data with count 3"},
      {"typed negative count",
       [](TreeBuilder& b) {
         UiCObject* n = b.int32s({1});
         n->v.typed.count = -5;
         return n;
       },
       "negative count -5"},
      {"null text", [](TreeBuilder& b) { return b.node(UI_KIND_TEXT); }, "null text"},
      {"invalid UTF-8", [](TreeBuilder& b) { return b.text("ab\xC3\x28"); }, "text is not valid UTF-8"},
      {"overlong UTF-8", [](TreeBuilder& b) { return b.text("\xC0\xAF"); }, "text is not valid UTF-8"},
      {"surrogate in UTF-8", [](TreeBuilder& b) { return b.text("\xED\xA0\x80"); },
       "text is not valid UTF-8"},
      {"65 levels", [](TreeBuilder& b) { return nested(b, 65); }, "value nested deeper than 64"},
      {"huge count",
       [](TreeBuilder& b) {
         UiCObject* n = b.list({b.null()});
         n->v.list.count = intptr_t{1} << 40;
         return n;
       },
       "value larger than 268435456 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeBuilder b;
    EXPECT_EQ(errorOf(c.make(b)), c.error);
  }
  TreeBuilder b;
  EXPECT_EQ(errorOf(nested(b, 64)), "");
  EXPECT_EQ(errorOf(nullptr), "null value");
}

TEST(CObject, SizeLimitCoversTextsAndTypedData) {
  CObjectLimits small{64, 256};
  TreeBuilder b;
  EXPECT_EQ(errorOf(b.text(std::string(100, 'x')), small), "");
  EXPECT_EQ(errorOf(b.text(std::string(300, 'x')), small), "value larger than 256 bytes");
  EXPECT_EQ(errorOf(b.bytes(std::vector<uint8_t>(300, 1)), small), "value larger than 256 bytes");
}

TEST(CObject, CopyIsIndependentOfTheCoresTree) {
  TreeBuilder b;
  UiCObject* text = b.text("héllo");
  UiCObject* data = b.int32s({1, -2, 3});
  UiCObject* root = b.list({b.i32(0), b.list({text, data, b.f64(1.5), b.boolean(true), b.i64(1LL << 40)})});
  auto copy = copyTree(root);
  ASSERT_TRUE(copy.ok());
  const_cast<char*>(text->v.text)[0] = 'X';
  static_cast<int32_t*>(data->v.typed.data)[0] = 99;
  EXPECT_EQ(toValue(copy->root(), copy->adopted()).toString(),
            QStringLiteral("[0, [héllo, [1, -2, 3], 1.5, true, 1099511627776]]"));
}

// Every kind-8 value reached is released exactly once: after use, after a
// fault elsewhere in the tree, and when the value itself is malformed.
TEST(CObject, ExternalValuesAreReleasedOnce) {
  auto& released = TreeBuilder::releases();
  {
    released = 0;
    TreeBuilder b;
    auto copy = copyTree(b.list({b.i32(0), b.external(UI_ELEM_INT32, {7, 8})}));
    ASSERT_TRUE(copy.ok());
    auto list = decode::optInt32List(copy->root()->v.list.items[1], copy->adopted());
    ASSERT_TRUE(list.ok());
    copy = Outcome<OwnedTree>(BridgeError::type(QString()));  // the tree goes, the list stays
    EXPECT_EQ(released, 0);
    EXPECT_EQ(list.value()->size(), 2u);
    EXPECT_EQ((*list.value())[1], 8);
  }
  EXPECT_EQ(released, 1);
  {
    released = 0;
    TreeBuilder b;
    EXPECT_NE(errorOf(b.list(
                  {b.node(42), b.external(UI_ELEM_UINT8, {1}), b.list({b.external(UI_ELEM_INT32, {})})})),
              "");
    EXPECT_EQ(released, 2);
  }
  {
    released = 0;
    TreeBuilder b;
    UiCObject* bad = b.external(5, {1});
    EXPECT_EQ(errorOf(b.list({bad})), "unsupported typed element kind 5");
    EXPECT_EQ(released, 1);
  }
}

}  // namespace
}  // namespace bridge
