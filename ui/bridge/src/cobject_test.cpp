#include "bridge/cobject.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "bridge/decode.hpp"
#include "bridge/runtime.hpp"
#include "cobject_builder.hpp"

namespace bridge {
namespace {

using test::TreeBuilder;

std::string errorOf(const UiCObject* root, const CObjectLimits& limits = {}) {
  auto copy = copyTree(root, limits).tree;
  return copy ? std::string() : copy.error().message.toStdString();
}

// `levels` nested lists, the innermost holding `inner` (or nothing).
UiCObject* nested(TreeBuilder& b, int levels, UiCObject* inner = nullptr) {
  UiCObject* n = inner ? b.list({inner}) : b.list(std::vector<UiCObject*>{});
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
  auto copy = copyTree(root).tree;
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
    auto copy = copyTree(b.list({b.i32(0), b.external(UI_ELEM_INT32, {7, 8})})).tree;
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

// The release calls of each kind-8 value the builder made, in the order made.
std::vector<int> releasesOf(const TreeBuilder& b) {
  std::vector<int> out;
  for (const auto& r : b.externalReleases()) out.push_back(r.load());
  return out;
}

// What a window got for a tree posted to one of its async ports.
struct Posted {
  bool accepted = false;  // what post answered the core
  std::optional<Outcome<OwnedTree>> message;
};

Posted post(UiCObject* root) {
  WindowRuntime runtime;
  Posted out;
  const int64_t port = runtime.openPort(PortKind::Async, QString(), [&out](Outcome<OwnedTree>&& msg) {
    out.message.emplace(std::move(msg));
    return false;
  });
  out.accepted = PortRegistry::instance().post(port, root);
  runtime.drain();
  return out;
}

// A kind-8 node that the tree reaches in several places is one value: it is
// adopted once, every place shares it, and it is released after the last
// holder, once.
TEST(CObject, SharedExternalValueIsReleasedOnceAfterItsLastHolder) {
  TreeBuilder b;
  UiCObject* ext = b.external(UI_ELEM_INT32, {4, 5});
  Posted got = post(b.list({ext, b.list({ext}), ext}));
  ASSERT_TRUE(got.accepted);
  ASSERT_TRUE(got.message && got.message->ok());
  const OwnedTree& tree = got.message->value();
  const UiCObject* root = tree.root();
  std::vector<Int32List> held;
  for (const UiCObject* n :
       {root->v.list.items[0], root->v.list.items[1]->v.list.items[0], root->v.list.items[2]}) {
    auto list = decode::optInt32List(n, tree.adopted());
    ASSERT_TRUE(list.ok());
    held.push_back(*list.value());
  }
  got.message.reset();
  while (held.size() > 1) {
    held.erase(held.begin());
    EXPECT_EQ(releasesOf(b), std::vector<int>{0}) << held.size() << " holders left";
  }
  EXPECT_EQ(held[0][1], 5);
  held.clear();
  EXPECT_EQ(releasesOf(b), std::vector<int>{1});
}

// A refused tree: every kind-8 value the walk can reach is released once, at
// once, however deep or after whatever fault. When the walk cannot reach
// every node, nothing is adopted and post answers false: the core keeps the
// whole tree. Either way the call gets the fault.
TEST(CObject, RefusedTreeReleasesEveryValueOrLeavesAllToTheCore) {
  struct Case {
    const char* name;
    std::function<UiCObject*(TreeBuilder&)> make;
    const char* error;
    bool accepted;
  } cases[] = {
      {"70 levels", [](TreeBuilder& b) { return nested(b, 70, b.external(UI_ELEM_UINT8, {1})); },
       "value nested deeper than 64", true},
      {"100000 levels", [](TreeBuilder& b) { return nested(b, 100000, b.external(UI_ELEM_UINT8, {1})); },
       "value nested deeper than 64", true},
      {"after a null item",
       [](TreeBuilder& b) {
         return b.list({b.external(UI_ELEM_UINT8, {1}), nullptr, b.list({b.external(UI_ELEM_INT32, {2})})});
       },
       "null pointer in a list", true},
      {"beside a list with null items",
       [](TreeBuilder& b) {
         UiCObject* n = b.node(UI_KIND_LIST);
         n->v.list.count = 2;
         return b.list({n, b.list({b.external(UI_ELEM_INT32, {2})})});
       },
       "null items with count 2", true},
      {"shared, beside a bad kind",
       [](TreeBuilder& b) {
         UiCObject* ext = b.external(UI_ELEM_INT32, {3});
         return b.list({ext, b.node(9), ext, b.list({ext})});
       },
       "Can't read invalid data type 9", true},
      {"under a negative count",
       [](TreeBuilder& b) {
         UiCObject* n = b.list({b.external(UI_ELEM_UINT8, {1})});
         n->v.list.count = -1;
         return b.list({b.external(UI_ELEM_INT32, {2}), n});
       },
       "negative count -1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeBuilder b;
    Posted got = post(c.make(b));
    EXPECT_EQ(got.accepted, c.accepted);
    ASSERT_TRUE(got.message && !got.message->ok());
    EXPECT_EQ(got.message->error().message.toStdString(), c.error);
    EXPECT_EQ(releasesOf(b), std::vector<int>(b.externalReleases().size(), c.accepted ? 1 : 0));
  }
}

// A result read in place is the interface's once returned: what the walk
// reaches is adopted even when it cannot reach every node.
TEST(CObject, ResultReadInPlaceAdoptsWhatTheWalkReaches) {
  TreeBuilder b;
  UiCObject* first = b.external(UI_ELEM_UINT8, {1});
  UiCObject* cut = b.list({b.external(UI_ELEM_UINT8, {2})});
  cut->v.list.count = -1;
  UiCObject* root = b.list({first, cut, b.list({b.external(UI_ELEM_INT32, {3})})});
  {
    ScanResult scan = scanTree(root);
    EXPECT_EQ(scan.error->message, QStringLiteral("negative count -1"));
    EXPECT_FALSE(scan.whole);
    EXPECT_EQ(scan.adopted.size(), 2u);
  }
  EXPECT_EQ(releasesOf(b), (std::vector<int>{1, 0, 1}));
}

// The walk keeps to the size limit: past the node budget it stops, and the
// core keeps the tree.
TEST(CObject, WalkOfARefusedTreeKeepsToTheBudget) {
  const CObjectLimits small{64, 256};  // room for 8 nodes
  {
    TreeBuilder b;
    CopiedTree copy =
        copyTree(b.list({b.text(std::string(300, 'x')), b.external(UI_ELEM_UINT8, {1})}), small);
    EXPECT_EQ(copy.tree.error().message, QStringLiteral("value larger than 256 bytes"));
    EXPECT_TRUE(copy.adopted);
    EXPECT_EQ(releasesOf(b), std::vector<int>{1});
  }
  {
    TreeBuilder b;
    std::vector<UiCObject*> items(9, b.null());
    items.push_back(b.external(UI_ELEM_UINT8, {1}));
    CopiedTree copy = copyTree(b.list(items), small);
    EXPECT_EQ(copy.tree.error().message, QStringLiteral("value larger than 256 bytes"));
    EXPECT_FALSE(copy.adopted);
    EXPECT_EQ(releasesOf(b), std::vector<int>{0});
  }
}

}  // namespace
}  // namespace bridge
