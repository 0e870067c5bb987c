/*
 * Builds small node trees by hand and checks what the decoders and readReply make of them, down to
 * the exact error text. Most tests are tables: each case builds its tree in a fresh TreeBuilder,
 * which stays in scope until the result has been compared. Decoders are called through run, which
 * scans the tree first; the tests of readReply scan it themselves, since both need the Adopted of
 * that same tree.
 */
#include "bridge/decode.hpp"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

#include "cobject_builder.hpp"

namespace bridge {
namespace {

using test::TreeBuilder;

// T is deduced from the decoder, so one helper serves them all. The scan ends with this function,
// so a decoded value must not depend on it afterwards.
template <class T>
Outcome<T> run(Outcome<T> (*decoder)(const UiCObject*, const Adopted&), const UiCObject* node) {
  auto scan = scanTree(node);
  EXPECT_FALSE(scan.error) << scan.error->message.toStdString();
  return decoder(node, scan.adopted);
}

TEST(Decode, SessionStreamItems) {
  // Exactly one of text and error is set in each case, and the loop picks its checks by whether
  // error is null.
  struct Case {
    const char* name;
    std::function<UiCObject*(TreeBuilder&)> make;
    const char* text;   // the item's text form, or
    const char* error;  // the error
  } cases[] = {
      {"close",
       [](TreeBuilder& b) {
         return b.list({b.i32(0), b.text("close")});
       },
       "EventToUI.event(field0: close)", nullptr},
      {"rgba",
       [](TreeBuilder& b) {
         // The field is an int32 but arrives as int64, which is accepted because 2 fits.
         return b.list({b.i32(1), b.i64(2)});
       },
       "EventToUI.rgba(field0: 2)", nullptr},
      {"gpu texture",
       [](TreeBuilder& b) {
         return b.list({b.i32(2), b.i32(1), b.boolean(true)});
       },
       "EventToUI.texture(field0: 1, field1: true)", nullptr},
      {"cursor",
       [](TreeBuilder& b) {
         return b.list(
             {b.i32(3), b.text("c1"), b.i32(1), b.i32(2), b.i32(1), b.i32(1), b.bytes({1, 2, 3, 4})});
       },
       "EventToUI.cursor(id: c1, hotx: 1, hoty: 2, width: 1, height: 1, colors: [1, 2, 3, 4])", nullptr},
      {"cursor ID holding placeholders",
       [](TreeBuilder& b) {
         // If the text form were filled in by chained arg calls, hotx would land inside the ID.
         // The values 11 and 22 differ from the other numbers, so a misplaced one shows at once.
         return b.list({b.i32(3), b.text("%3 %1%2 50%"), b.i32(11), b.i32(22), b.i32(1), b.i32(1),
                        b.bytes({1, 2, 3, 4})});
       },
       "EventToUI.cursor(id: %3 %1%2 50%, hotx: 11, hoty: 22, width: 1, height: 1, colors: [1, 2, 3, 4])",
       nullptr},
      {"event text holding placeholders",
       [](TreeBuilder& b) {
         return b.list({b.i32(0), b.text("{\"a\":\"%1 %2\"}")});
       },
       "EventToUI.event(field0: {\"a\":\"%1 %2\"})", nullptr},
      {"wrong-size cursor is delivered as it comes",
       [](TreeBuilder& b) {
         // 2x2 pixels would take 16 bytes and only one is given. eventToUi must let it pass, while
         // cursorShape refuses such a mismatch.
         return b.list({b.i32(3), b.text("c2"), b.i32(0), b.i32(0), b.i32(2), b.i32(2), b.bytes({9})});
       },
       "EventToUI.cursor(id: c2, hotx: 0, hoty: 0, width: 2, height: 2, colors: [9])", nullptr},
      {"tag 4",
       [](TreeBuilder& b) {
         // The first tag past the known range 0 to 3; it must give an error and not a default
         // item.
         return b.list({b.i32(4), b.i32(0)});
       },
       nullptr, "unreachable"},
      {"text tag",
       [](TreeBuilder& b) {
         // The text "0" is not read as the number 0, although tag 0 with a text would be a valid
         // event.
         return b.list({b.text("0"), b.text("x")});
       },
       nullptr, "expected an integer but got text"},
      {"event with int",
       [](TreeBuilder& b) {
         return b.list({b.i32(0), b.i32(5)});
       },
       nullptr, "expected text but got int32"},
      {"texture with int flag",
       [](TreeBuilder& b) {
         // An integer 1 does not count as true.
         return b.list({b.i32(2), b.i32(1), b.i32(1)});
       },
       nullptr, "expected bool but got int32"},
      {"cursor with int32 data",
       [](TreeBuilder& b) {
         // The array is empty, so its contents could not give it away; the element type alone must
         // cause the refusal.
         return b.list({b.i32(3), b.text("c"), b.i32(0), b.i32(0), b.i32(0), b.i32(0), b.int32s({})});
       },
       nullptr, "expected bytes but got typed data"},
      {"missing item",
       [](TreeBuilder& b) {
         // Tag 2 reads items 1 and 2, but the list has only items 0 and 1. The error names the
         // index, counted from 0 with the tag included.
         return b.list({b.i32(2), b.i32(1)});
       },
       nullptr, "missing item 2 of EventToUI"},
      {"not a list", [](TreeBuilder& b) { return b.text("close"); }, nullptr, "expected list but got text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeBuilder b;
    auto item = run(decode::eventToUi, c.make(b));
    if (c.error) {
      ASSERT_FALSE(item.ok());
      EXPECT_EQ(item.error().message.toStdString(), c.error);
      EXPECT_EQ(item.error().kind, BridgeError::Kind::Type);
    } else {
      ASSERT_TRUE(item.ok()) << item.error().message.toStdString();
      EXPECT_EQ(item->toString().toStdString(), c.text);
    }
  }
}

// Each make call builds its own node and buffer, so equal results can only come from comparing
// contents, not addresses.
TEST(Decode, CursorItemsCompareByBytesInOrder) {
  TreeBuilder b;
  auto make = [&](std::vector<uint8_t> bytes) {
    return run(decode::eventToUi, b.list({b.i32(3), b.text("c"), b.i32(0), b.i32(0), b.i32(1), b.i32(1),
                                          b.bytes(std::move(bytes))}))
        .value();
  };
  EXPECT_EQ(make({1, 2, 3, 4}), make({1, 2, 3, 4}));
  // Equal items must hash alike, or a QSet or QHash could hold the same cursor twice.
  EXPECT_EQ(qHash(make({1, 2, 3, 4})), qHash(make({1, 2, 3, 4})));
  // The same four bytes in reverse: a comparison by length or by sum would miss the difference.
  EXPECT_NE(make({1, 2, 3, 4}), make({4, 3, 2, 1}));
}

// Goes through optCursorShape, which passes any node but null to cursorShape, so the table covers
// both.
TEST(Decode, CursorShapes) {
  struct Case {
    const char* name;
    std::function<UiCObject*(TreeBuilder&)> make;
    const char* error;  // null: decodes
  } cases[] = {
      {"2x1",
       [](TreeBuilder& b) {
         // 2 times 1 times 4 bytes a pixel makes 8, the count the loop expects below.
         return b.list({b.i32(1), b.i32(0), b.i32(2), b.i32(1), b.bytes(std::vector<uint8_t>(8, 7))});
       },
       nullptr},
      {"four items",
       [](TreeBuilder& b) {
         return b.list({b.i32(1), b.i32(0), b.i32(2), b.i32(1)});
       },
       "unexpected arr length: expect 5 but see 4"},
      {"byte count off",
       [](TreeBuilder& b) {
         // 2x2 needs 16 bytes, so 3 are refused though both sides are in range.
         return b.list({b.i32(0), b.i32(0), b.i32(2), b.i32(2), b.bytes({1, 2, 3})});
       },
       "cursor shape of 2x2 pixels carries 3 bytes"},
      {"side over 4096",
       [](TreeBuilder& b) {
         // 4097 times 0 needs no bytes and none are given, so the byte count agrees and only the
         // side limit can refuse this shape.
         return b.list({b.i32(0), b.i32(0), b.i32(4097), b.i32(0), b.bytes({})});
       },
       "cursor shape of 4097x0 pixels carries 0 bytes"},
      {"negative side",
       [](TreeBuilder& b) {
         // With unsigned arithmetic, -1 times -1 times 4 wraps to 4, just the number of bytes
         // given; only the sign check catches it.
         return b.list({b.i32(0), b.i32(0), b.i32(-1), b.i32(-1), b.bytes({1, 2, 3, 4})});
       },
       "cursor shape of -1x-1 pixels carries 4 bytes"},
      {"hot spot too large",
       [](TreeBuilder& b) {
         // 1LL << 33 is 8589934592. It fails while the numbers are being read, so the message
         // speaks of the integer and not of the shape.
         return b.list({b.i64(1LL << 33), b.i32(0), b.i32(0), b.i32(0), b.bytes({})});
       },
       "integer 8589934592 does not fit int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeBuilder b;
    auto shape = run(decode::optCursorShape, c.make(b));
    if (c.error) {
      ASSERT_FALSE(shape.ok());
      EXPECT_EQ(shape.error().message.toStdString(), c.error);
    } else {
      ASSERT_TRUE(shape.ok()) << shape.error().message.toStdString();
      ASSERT_TRUE(shape.value().has_value());
      // Holds because 2x1 is the only case that decodes; another good case with a different size
      // would need its own count.
      EXPECT_EQ(shape.value()->colors.size(), 8u);
    }
  }
  TreeBuilder b;
  // Null is a valid answer here and means that there is no shape, so the call succeeds with an
  // empty optional.
  auto none = run(decode::optCursorShape, b.null());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
}

TEST(Decode, ResultFormsCheckKindsAndRanges) {
  TreeBuilder b;
  EXPECT_EQ(run(decode::int32, b.i64(-5)).value(), -5);
  // 1LL << 31 is 2147483648, one more than the largest int32.
  EXPECT_EQ(run(decode::int32, b.i64(1LL << 31)).error().message.toStdString(),
            "integer 2147483648 does not fit int32");
  EXPECT_EQ(run(decode::usize, b.i32(-1)).error().message.toStdString(), "integer -1 does not fit usize");
  EXPECT_EQ(run(decode::int64, b.i64(1LL << 40)).value(), 1LL << 40);
  // An integer is refused where a double is due, even though 1 could be represented exactly.
  EXPECT_FALSE(run(decode::f64, b.i32(1)).ok());
  EXPECT_EQ(run(decode::f64, b.f64(0.25)).value(), 0.25);
  EXPECT_FALSE(run(decode::optText, b.null()).value().has_value());
  EXPECT_EQ(*run(decode::optText, b.text("x")).value(), QStringLiteral("x"));
  EXPECT_FALSE(run(decode::optBool, b.null()).value().has_value());
  EXPECT_FALSE(run(decode::optInt32, b.null()).value().has_value());
  EXPECT_EQ(*run(decode::optInt32, b.i32(7)).value(), 7);
  EXPECT_EQ(run(decode::textList, b.list({b.text("a"), b.text("b")})).value(),
            (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  // The good first item does not save the list: the error of the second is returned.
  EXPECT_EQ(run(decode::textList, b.list({b.text("a"), b.i32(1)})).error().message.toStdString(),
            "expected text but got int32");
  // The node is typed data but of uint8. The message names the node's kind, not its element type.
  EXPECT_EQ(run(decode::optInt32List, b.bytes({1})).error().message.toStdString(),
            "expected an int32 list but got typed data");
  // Unsorted on purpose, so that the comparison also shows that order is kept.
  auto ints = run(decode::optInt32List, b.int32s({3, 1, 2}));
  ASSERT_TRUE(ints.ok());
  EXPECT_EQ(std::vector<int32_t>(ints.value()->begin(), ints.value()->end()),
            (std::vector<int32_t>{3, 1, 2}));
  // A double where no result is expected still succeeds, as nothing does not look at the node.
  EXPECT_TRUE(run(decode::nothing, b.f64(3)).ok());
}

TEST(Decode, ReplyRules) {
  // kind and message are compared only for Action::Fail; in the success and end cases they are
  // fillers.
  struct Case {
    const char* name;
    std::function<UiCObject*(TreeBuilder&)> make;
    ReplyRead::Action action;
    BridgeError::Kind kind;
    const char* message;
  } cases[] = {
      {"success",
       [](TreeBuilder& b) {
         return b.list({b.i32(0), b.text("d")});
       },
       ReplyRead::Action::Success, BridgeError::Kind::Bridge, ""},
      {"end", [](TreeBuilder& b) { return b.list({b.i32(2)}); }, ReplyRead::Action::End,
       BridgeError::Kind::Bridge, ""},
      {"error",
       [](TreeBuilder& b) {
         return b.list({b.i32(1), b.text("C"), b.text("M"), b.list({b.i32(4)})});
       },
       ReplyRead::Action::Fail, BridgeError::Kind::Bridge, "M"},
      {"error with int code",
       [](TreeBuilder& b) {
         // The message is a text, but the code is the integer 5, so the reply counts as malformed:
         // the error is of kind Type and "M" does not appear in it.
         return b.list({b.i32(1), b.i32(5), b.text("M"), b.null()});
       },
       ReplyRead::Action::Fail, BridgeError::Kind::Type, "error reply needs a text code and message"},
      {"action 7",
       [](TreeBuilder& b) {
         // Action 7 is an integer outside 0 to 2. The raw part shows the whole list, action
         // included.
         return b.list({b.i32(7), b.text("x"), b.boolean(false)});
       },
       ReplyRead::Action::Fail, BridgeError::Kind::Unsupported,
       "Unsupported message, action=7 raw=[7, x, false]"},
      {"not a list", [](TreeBuilder& b) { return b.i32(0); }, ReplyRead::Action::Fail,
       BridgeError::Kind::Type, "expected a reply list but got int32"},
      {"empty", [](TreeBuilder& b) { return b.list(std::vector<UiCObject*>{}); }, ReplyRead::Action::Fail,
       BridgeError::Kind::Type, "empty reply list"},
      {"success without data", [](TreeBuilder& b) { return b.list({b.i32(0)}); }, ReplyRead::Action::Fail,
       BridgeError::Kind::Type, "success reply without data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TreeBuilder b;
    UiCObject* root = c.make(b);
    auto scan = scanTree(root);
    ReplyRead r = readReply(root, scan.adopted);
    EXPECT_EQ(r.action, c.action);
    if (c.action == ReplyRead::Action::Fail) {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->kind, c.kind);
      EXPECT_EQ(r.error->message.toStdString(), c.message);
    }
  }
  // The table compares only kind and message, so the code and the details of an error reply are
  // checked here.
  TreeBuilder b;
  UiCObject* root = b.list({b.i32(1), b.text("C"), b.text("M"), b.list({b.i32(4), b.text("d")})});
  auto scan = scanTree(root);
  EXPECT_EQ(readReply(root, scan.adopted).error->details.toString(), QStringLiteral("[4, d]"));
  EXPECT_EQ(readReply(root, scan.adopted).error->code, QStringLiteral("C"));
}

// The raw text starts with "[9, ", which takes 4 of the 256 characters, so 252 of the 400 letters
// remain. Only the raw part is cut; the prefix before it is not counted.
TEST(Decode, UnsupportedRawTextIsCutAt256Characters) {
  TreeBuilder b;
  UiCObject* root = b.list({b.i32(9), b.text(std::string(400, 'y'))});
  auto scan = scanTree(root);
  const QString message = readReply(root, scan.adopted).error->message;
  const QString prefix = QStringLiteral("Unsupported message, action=9 raw=");
  ASSERT_TRUE(message.startsWith(prefix));
  EXPECT_EQ(message.size() - prefix.size(), 256);
}

}  // namespace
}  // namespace bridge
