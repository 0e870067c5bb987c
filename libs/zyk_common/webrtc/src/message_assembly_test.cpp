/*
 * Drives a MessageAssembler with scripted pieces and checks the outcome of each add, the message
 * handed back and the bytes still held. The table test gives each case a fresh assembler with a
 * bound of 100 bytes, so state passes between the steps of a case but not between cases. The other
 * test uses a bound of 10 to pin down the order of the joined bytes and what a reset leaves
 * behind.
 */
#include "zyk_common/webrtc/message_assembly.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk_common::webrtc {
namespace {

using Outcome = MessageAssembler::Outcome;

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::Partial:
      return "Partial";
    case Outcome::Message:
      return "Message";
    case Outcome::TooLarge:
      return "TooLarge";
    case Outcome::Discarded:
      return "Discarded";
  }
  return "?";
}

struct Step {
  uint16_t stream;
  size_t size;  // bytes of the piece, each the piece's own number
  bool last;
  Outcome expected;
  size_t message_size = 0;  // for Message
};

struct AssemblyCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<uint16_t> reset_before_last = {};
};

TEST(MessageAssembly, PiecesBecomeMessagesAndOverSizeMessagesAreRefusedAtOnce) {
  constexpr size_t kMax = 100;
  const AssemblyCase cases[] = {
      {"whole in one piece", {{1, 100, true, Outcome::Message, 100}}},
      {"empty message", {{1, 0, true, Outcome::Message, 0}}},
      {"pieces up to the bound", {{1, 40, false, Outcome::Partial}, {1, 60, true, Outcome::Message, 100}}},
      {"one piece over the bound", {{1, 101, true, Outcome::TooLarge}, {1, 5, true, Outcome::Message, 5}}},
      {"passing the bound mid-message",
       {{1, 60, false, Outcome::Partial},
        {1, 41, false, Outcome::TooLarge},
        {1, 500, false, Outcome::Discarded},
        {1, 1, true, Outcome::Discarded},
        {1, 7, true, Outcome::Message, 7}}},
      {"passing the bound with the last piece",
       {{1, 99, false, Outcome::Partial}, {1, 2, true, Outcome::TooLarge}, {1, 3, true, Outcome::Message, 3}}},
      {"streams gather apart",
       {{1, 50, false, Outcome::Partial},
        {3, 80, false, Outcome::Partial},
        {1, 50, true, Outcome::Message, 100},
        {3, 30, true, Outcome::TooLarge},
        {3, 20, true, Outcome::Message, 20}}},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageAssembler a(kMax);
    uint8_t number = 0;
    for (const Step& step : c.steps) {
      ++number;
      std::vector<uint8_t> piece(step.size, number);
      auto got = a.add(step.stream, piece, step.last);
      // Names are compared instead of enum values so that a failure prints words; the std::string
      // makes it a comparison of text, not of pointers.
      EXPECT_EQ(name_of(got.outcome), std::string(name_of(step.expected))) << "piece " << int(number);
      if (step.expected == Outcome::Message) {
        EXPECT_EQ(got.message.size(), step.message_size);
      } else {
        EXPECT_TRUE(got.message.empty());
      }
      // The factor is 2 because no case uses more than two streams.
      EXPECT_LE(a.held(), 2 * kMax);  // never more than one message's bound per stream
    }
    // Each case ends with a complete message on every stream it used, so no bytes may stay behind.
    EXPECT_EQ(a.held(), 0u);
  }
}

TEST(MessageAssembly, AMessageKeepsItsPiecesInOrderAndAResetForgetsThem) {
  MessageAssembler a(10);
  EXPECT_EQ(a.add(2, std::vector<uint8_t>{1, 2, 3}, false).outcome, Outcome::Partial);
  auto whole = a.add(2, std::vector<uint8_t>{4, 5}, true);
  EXPECT_EQ(whole.message, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // Had these 8 bytes survived the reset, the 10 that follow would make 18, pass the bound and be
  // refused.
  EXPECT_EQ(a.add(2, std::vector<uint8_t>(8, 9), false).outcome, Outcome::Partial);
  EXPECT_EQ(a.held(), 8u);
  a.reset(2);
  EXPECT_EQ(a.held(), 0u);
  // What follows a reset is a new message.
  EXPECT_EQ(a.add(2, std::vector<uint8_t>(10, 1), true).message.size(), 10u);
}

}  // namespace
}  // namespace zyk_common::webrtc
