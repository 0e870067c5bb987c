/*
 * These tests drive the injector against fakes for the main queue, event poster, keyboard layouts
 * and clocks. Key-code lookups and simulator posts go through with_simulator and take effect at
 * once. Held keys take a longer path: note_key_state records a press, release_held_keys takes due
 * keys out of the table and queues work, and nothing reaches the poster until the test calls
 * run_ready on the queue. Fakes are configured or replaced before make(), because an injector
 * works with the objects handed to it at creation.
 */
#include <input/injector.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <platform/fake/fake_event_poster.hpp>
#include <platform/fake/fake_keyboard_layout_source.hpp>
#include <platform/fake/fake_main_queue.hpp>
#include <service_context/service_context.hpp>
#include <test_support/log_capture.hpp>

namespace {

namespace fake = platform::fake;
using input::Key;
using input::KeyKind;
using Layouts = fake::FakeKeyboardLayoutSource;
using Choice = platform::KeyboardLayoutSource::Choice;

// A monotonic clock the test sets, backwards too.
class SettableClock final : public platform::Clock {
 public:
  int64_t wall_time_ns() override { return 0; }
  int64_t monotonic_ns() override { return mono_ns; }
  void sleep(std::chrono::nanoseconds) override {}
  // Starts at 1000 s, which leaves room for the held-key test to step back by that much without
  // the time going negative.
  int64_t mono_ns = 1'000'000'000'000;
};

// The injector stays null until a test calls make(), so a test can first prepare the fakes; the
// helpers that use it must come after. Members are initialised in declaration order, so
// queue_clock must stay above queue, and layouts above the two layout IDs registered with it.
class InjectorTest : public ::testing::Test {
 protected:
  // Each call replaces the injector with a new one built from the current members, so its held
  // keys and cached maps start empty. Leaving the argument out stands for a system that reports no
  // interval.
  void make(std::optional<double> double_click_seconds = std::nullopt) {
    injector = input::Injector::create({queue, poster, layouts,
                                        std::make_shared<fake::FakeDoubleClickInterval>(double_click_seconds),
                                        clock});
  }
  // The result is carried out through a captured local, which relies on with_simulator running the
  // callback before it returns. Code 0 is a real key ("a"), so an expectation of 0 alone would not
  // show that the callback ran.
  uint16_t code_of(const Key& key) {
    uint16_t code = 0;
    injector->with_simulator([&](input::InputSimulator& s) { code = s.key_code_of(key); });
    return code;
  }
  uint16_t layout_code(char32_t c) { return code_of(Key::layout(c)); }
  // Lists the codes since the poster was created, so a later expectation in the same test repeats
  // the earlier ones.
  std::vector<uint16_t> posted_codes() const {
    std::vector<uint16_t> codes;
    for (const auto& p : poster->posted()) codes.push_back(p.event.key_code);
    return codes;
  }
  // Records a press at the current time of the settable clock. Numbers 1 to 75 name control keys
  // and numbers from 9999 up stand for a character plus 9999.
  void hold(uint64_t number) { injector->note_key_state(input::Numbered{number}, true); }

  // The queue has a clock of its own, so moving the settable clock ages held keys without touching
  // the queue.
  std::shared_ptr<fake::ManualClock> queue_clock = std::make_shared<fake::ManualClock>();
  std::shared_ptr<fake::ManualMainQueue> queue = std::make_shared<fake::ManualMainQueue>(queue_clock);
  std::shared_ptr<fake::RecordingEventPoster> poster = std::make_shared<fake::RecordingEventPoster>();
  std::shared_ptr<Layouts> layouts = std::make_shared<Layouts>();
  // Adding a layout only registers it. Until a test calls use_only or choose, no source offers a
  // layout and lookups use the fixed table.
  Layouts::LayoutId us = layouts->add_layout(Layouts::us());
  Layouts::LayoutId german = layouts->add_layout(Layouts::german_like());
  std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>();
  std::shared_ptr<input::Injector> injector;
};

TEST_F(InjectorTest, KeyCodesOfTheFixedTable) {
  make();
  // Several kinds share a code: Alt and Option give 58, Command, Meta, Super and Windows give 55,
  // Clear and NumLock give 71. Raw codes pass through unchanged, with both ends of the range
  // checked. The keypad digits are not contiguous: 7 is 89 but 8 is 91.
  const std::pair<Key, uint16_t> cases[] = {
      {KeyKind::Alt, 58},         {KeyKind::Option, 58},    {KeyKind::Command, 55},
      {KeyKind::Meta, 55},        {KeyKind::Super, 55},     {KeyKind::Windows, 55},
      {KeyKind::RWin, 54},        {KeyKind::F1, 122},       {KeyKind::F10, 109},
      {KeyKind::F11, 103},        {KeyKind::F2, 120},       {KeyKind::F9, 101},
      {KeyKind::Numpad0, 82},     {KeyKind::Numpad7, 89},   {KeyKind::Numpad8, 91},
      {KeyKind::Numpad9, 92},     {KeyKind::VolumeUp, 72},  {KeyKind::VolumeDown, 73},
      {KeyKind::Mute, 74},        {KeyKind::Clear, 71},     {KeyKind::NumLock, 71},
      {KeyKind::Help, 114},       {KeyKind::Snapshot, 105}, {KeyKind::NumpadEnter, 76},
      {KeyKind::RightAlt, 61},    {KeyKind::Return, 36},    {KeyKind::Decimal, 65},
      {KeyKind::Equals, 81},      {Key::raw(12), 12},       {Key::raw(0), 0},
      {Key::raw(0xFFFF), 0xFFFF},
  };
  for (const auto& [key, code] : cases) {
    SCOPED_TRACE(input::to_string(key));
    EXPECT_EQ(code_of(key), code);
  }
  // Kinds with no key must give the sentinel and not 0, since 0 would press "a".
  for (KeyKind none :
       {KeyKind::Cancel, KeyKind::Pause, KeyKind::Kana, KeyKind::Hangul, KeyKind::Junja, KeyKind::Final,
        KeyKind::Hanja, KeyKind::Kanji, KeyKind::Convert, KeyKind::Select, KeyKind::Print, KeyKind::Execute,
        KeyKind::Insert, KeyKind::Sleep, KeyKind::Separator, KeyKind::Scroll, KeyKind::Apps}) {
    SCOPED_TRACE(input::key_name(none));
    EXPECT_EQ(code_of(none), input::kNoKeyCode);
  }
}

TEST_F(InjectorTest, LayoutCharactersOnTwoLayouts) {
  make();
  struct Case {
    char32_t c;
    uint16_t on_us;
    uint16_t on_german;
  };
  // The German-like layout swaps "y" and "z", so 16 and 6 trade places; the other rows must not
  // change with the layout.
  const Case cases[] = {
      // Digits and "-./=" take the main keys, never the keypad's.
      {U'5', 23, 23},
      {U'.', 47, 47},
      {U'0', 29, 29},
      {U'-', 27, 27},
      {U'/', 44, 44},
      {U'=', 24, 24},
      // Only the keypad types these.
      {U'*', 67, 67},
      {U'+', 69, 69},
      {U'y', 16, 6},
      {U'z', 6, 16},
      {U'a', 0, 0},
      // Typed only with a modifier, and not in the fixed table.
      {U'A', 0xFFFF, 0xFFFF},
      {U'!', 0xFFFF, 0xFFFF},
      {U'\u00e9', 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    // The same injector serves both halves of each case, so the layout has to be looked up anew
    // for each character and not fixed at creation.
    layouts->use_only(us);
    EXPECT_EQ(layout_code(c.c), c.on_us);
    layouts->use_only(german);
    EXPECT_EQ(layout_code(c.c), c.on_german);
  }
}

TEST_F(InjectorTest, OneMapPerLayoutBuiltOnceWithTheHighestCodeWinning) {
  test_support::LogCapture capture;
  Layouts::Layout twice;
  twice.id = "com.test.twice";
  // Codes 12 and 120 both type "q", and the higher one has to win. Code 13 types a character that
  // the fixed table lacks, so finding it proves the map was used.
  twice.keys = {{12, u"q"}, {120, u"q"}, {13, u"\u00e9"}};
  Layouts::LayoutId twice_id = layouts->add_layout(twice);
  make();

  layouts->use_only(twice_id);
  EXPECT_EQ(layout_code(U'q'), 120);
  EXPECT_EQ(layout_code(U'\u00e9'), 13);
  // The dead-key state is carried from one code to the next, from 0.
  std::vector<uint32_t> expected_states;
  // Yields 0, 1, 2 and so on to 127: one translation for each of 128 key codes. It is checked
  // before a second layout is used, since building another map would add more states.
  for (uint32_t i = 0; i < 128; ++i) expected_states.push_back(i == 0 ? 0 : i);
  EXPECT_EQ(layouts->dead_key_states_seen(), expected_states);

  // Switching to and fro must pick the right map each time: "q" is 12 on one layout and 120 on the
  // other.
  layouts->use_only(us);
  EXPECT_EQ(layout_code(U'q'), 12);
  layouts->use_only(twice_id);
  EXPECT_EQ(layout_code(U'q'), 120);
  layouts->use_only(us);
  EXPECT_EQ(layout_code(U'w'), 13);

  // Two layouts at 128 codes each make 256 translations. Going back to a layout already mapped
  // must add none, so a rebuild would show up here as 384 or more.
  EXPECT_EQ(layouts->translations(), 256u);
  EXPECT_EQ(capture.count_containing("Create keyboard map for com.test.twice"), 1u);
  EXPECT_EQ(capture.count_containing("Create keyboard map for com.apple.keylayout.US"), 1u);
  size_t cached = 0;
  injector->with_simulator([&](input::InputSimulator& s) { cached = s.cached_layouts(); });
  EXPECT_EQ(cached, 2u);
}

TEST_F(InjectorTest, TheThreeSourcesAreAskedInOrder) {
  make();
  // Only the last source has an answer, so this lookup has to go through the first two and come up
  // empty before it reaches the German layout.
  layouts->choose(Choice::CurrentAsciiCapableKeyboardLayout, german);
  EXPECT_EQ(layout_code(U'y'), 6);
  EXPECT_EQ(layouts->times_asked(Choice::CurrentKeyboard), 1u);
  EXPECT_EQ(layouts->times_asked(Choice::CurrentKeyboardLayout), 1u);
  // Now the second source answers, so the third must not be asked again and its count stays at 1.
  layouts->choose(Choice::CurrentKeyboardLayout, us);
  EXPECT_EQ(layout_code(U'y'), 16);
  EXPECT_EQ(layouts->times_asked(Choice::CurrentAsciiCapableKeyboardLayout), 1u);
}

TEST_F(InjectorTest, UnusableLayoutDataFallsBackToTheFixedTable) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
    bool no_layout = false;
  };
  // Each row spoils one thing that a map needs: the layout itself, or an ID that can be read, is
  // short enough and is valid UTF-8. The byte 0xFF cannot occur in UTF-8.
  const Case cases[] = {
      {"no layout data", "com.apple.keylayout.German", true},
      {"unreadable ID", std::nullopt},
      {"ID over 254 bytes", std::string(255, 'x')},
      {"ID not UTF-8", std::string("com.apple.\xff")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    // A new source per case starts with no chosen layout and a translation count of 0. It must be
    // in place before make() hands it to the injector.
    layouts = std::make_shared<Layouts>();
    Layouts::Layout layout = Layouts::german_like();
    layout.id = c.id;
    Layouts::LayoutId id = layouts->add_layout(layout);
    if (!c.no_layout) layouts->use_only(id);
    make();
    EXPECT_EQ(layout_code(U'y'), 16);  // the US key, not the German one
    // The layout would give 67 here and the fixed table has no entry, so this tells the two apart
    // a second time.
    EXPECT_EQ(layout_code(U'*'), 0xFFFF);
    EXPECT_EQ(layouts->translations(), 0u);
    EXPECT_EQ(capture.count_containing("Create keyboard map"), 0u);
  }
  // 254 bytes is still an ID.
  layouts = std::make_shared<Layouts>();
  Layouts::Layout layout = Layouts::german_like();
  // The limit is inclusive: 254 bytes still builds a map, where 255 above did not. German "y" at 6
  // shows that the map was used.
  layout.id = std::string(254, 'x');
  layouts->use_only(layouts->add_layout(layout));
  make();
  EXPECT_EQ(layout_code(U'y'), 6);
}

TEST_F(InjectorTest, TranslationsWithoutUsableTextAreSkipped) {
  // Codes 0, 1, 2 and 4 give no map entry. Code 1 has a "b" after its bad first unit and code 2
  // starts with "b" but has five units, so neither may claim that letter. Code 3 has three units,
  // and its surrogate pair counts as one character.
  Layouts::Layout odd;
  odd.id = "com.test.odd";
  odd.keys = {{0, u"\xD800"},  // a lone surrogate
              {1,
               u"\xDC00"
               u"b"},               // a lone low surrogate first
              {2, u"bcdef"},        // more than 4 units
              {3, u"\U0001F600x"},  // a pair, then more: the first character counts
              {4, u""}};
  layouts->use_only(layouts->add_layout(odd));
  make();
  EXPECT_EQ(layout_code(U'b'), 11);  // from the fixed table
  EXPECT_EQ(layout_code(U'\U0001F600'), 3);
  // The "x" behind the pair on code 3 is ignored, so the answer is the fixed table's 7 and not 3.
  EXPECT_EQ(layout_code(U'x'), 7);
}

TEST_F(InjectorTest, PostedEventsCarryTheMarkerAndF11KeepsItsFlagsWhileTheSimulatorHasNone) {
  make();
  // These are the flags a newly created event carries for the key, before the simulator applies
  // its own.
  poster->set_creation_flags(103, 0x800100);
  poster->set_creation_flags(0, 0x100);
  injector->with_simulator([](input::InputSimulator& s) {
    s.post_key_up(103);
    s.post_key_up(0);
    s.set_modifier_flags(0x20000);
    s.post_key_up(103);
    s.set_ignore_flags(true);
    s.post_key_up(0);
  });
  auto posted = poster->posted();
  ASSERT_EQ(posted.size(), 4u);
  // In posting order: F11 keeps its creation flags while the simulator has none; key 0 loses its
  // 0x100 and gets 0; once 0x20000 is set, F11 gets that too; with flags ignored, key 0 keeps its
  // creation flags.
  const uint64_t flags[] = {0x800100, 0, 0x20000, 0x100};
  for (size_t i = 0; i < posted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(posted[i].event.source_user_data, input::INJECTED_EVENT_MARKER);
    EXPECT_EQ(posted[i].event.flags, flags[i]);
    EXPECT_FALSE(posted[i].event.key_down);
    EXPECT_EQ(posted[i].location, platform::EventTapLocation::Hid);
  }
  // A single entry after four posts shows that one event source is shared and not created per
  // event.
  EXPECT_EQ(poster->sources(), std::vector<int32_t>{0});
}

TEST_F(InjectorTest, DoubleClickInterval) {
  struct Case {
    std::optional<double> seconds;
    uint32_t ms;
    const char* line;
  };
  // Seconds become milliseconds, so 0.25 gives 250. A missing, zero or negative interval gives 500
  // and logs nothing. 1e10 s would be 1e13 ms, which does not fit 32 bits and is capped at
  // 4294967295.
  const Case cases[] = {
      {0.25, 250, "double click interval: 250ms"},
      {std::nullopt, 500, nullptr},
      {0.0, 500, nullptr},
      {-1.0, 500, nullptr},
      {1e10, 4294967295u, "double click interval: 4294967295ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    // The capture must exist before make(), so that a line logged at creation or at the first read
    // is counted either way.
    test_support::LogCapture capture;
    make(c.seconds);
    uint32_t ms = 0;
    injector->with_simulator([&](input::InputSimulator& s) { ms = s.double_click_interval_ms(); });
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ(capture.count_containing("double click interval"), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(capture.count_containing(c.line), 1u);
    }
  }
}

TEST_F(InjectorTest, HeldKeysAreReleasedAfterSixMinutesOrByForce) {
  make();
  hold(1);  // Alt
  clock->mono_ns += 1'000'000;
  hold(2);  // Backspace, 1 ms later
  // Together with the 1 ms above this makes exactly 360000 ms since the first press, which shows
  // that the limit is inclusive, while the second key is 1 ms short.
  clock->mono_ns += 359'999'000'000;
  injector->release_held_keys(false);
  // 360000 ms for the first, 359999 ms for the second.
  EXPECT_EQ(injector->held_keys(), 1u);
  // The due key has left the table already, but its key-up waits in the queue and is posted only
  // by run_ready.
  EXPECT_EQ(queue->pending(), 1u);
  queue->run_ready();
  EXPECT_EQ(posted_codes(), std::vector<uint16_t>{58});

  // Force ignores the age, so the key that was 1 ms short goes now.
  injector->release_held_keys(true);
  EXPECT_EQ(injector->held_keys(), 0u);
  queue->run_ready();
  EXPECT_EQ(posted_codes(), (std::vector<uint16_t>{58, 51}));

  // A press time in the future counts as held 0 ms.
  hold(3);
  // The press now lies 1000 s ahead of the clock. An unsigned difference would wrap to a huge age
  // and release the key at once.
  clock->mono_ns -= 1'000'000'000'000;
  injector->release_held_keys(false);
  EXPECT_EQ(injector->held_keys(), 1u);

  // Pressing again renews the time.
  clock->mono_ns += 1'000'000'000'000 + 360'000'000'000;
  // The clock stands exactly 360 s after the first press of this key, so without the renewal the
  // next call would release it.
  hold(3);
  injector->release_held_keys(false);
  EXPECT_EQ(injector->held_keys(), 1u);
}

TEST_F(InjectorTest, AnEmptyTableQueuesNothing) {
  make();
  injector->release_held_keys(true);
  // A key-up for a key that was not held must leave the table empty and not add an entry.
  injector->note_key_state(input::Numbered{1}, false);
  injector->release_held_keys(true);
  EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(InjectorTest, WhatANumberedKeyReleases) {
  struct Case {
    const char* name;
    uint64_t number;
    std::vector<uint16_t> posted;
    const char* line;  // the debug line, none when nothing is released
  };
  // Number 45 is a second entry for Alt. 0, 76 and 9998 lie outside both ranges and post nothing.
  // 9999 + "y" is 10120 and gives 16. Values that are no Unicode character, such as a surrogate,
  // become the character 0, for which there is no key; the key-up is still posted, with code
  // 0xFFFF.
  const Case cases[] = {
      {"1", 1, {58}, "Fixed Alt timeout"},
      {"45", 45, {58}, "Fixed Alt timeout"},
      {"75", 75, {61}, "Fixed RightAlt timeout"},
      {"0", 0, {}, nullptr},
      {"76", 76, {}, nullptr},
      {"9998", 9998, {}, nullptr},
      {"9999 + 'a'", 9999 + 97, {0}, "Fixed Layout('a') timeout"},
      {"9999 + 'y'", 9999 + 'y', {16}, "Fixed Layout('y') timeout"},
      {"9999 + a surrogate", 9999 + 0xD800, {0xFFFF}, "Fixed Layout('\\0') timeout"},
      {"9999 + past U+10FFFF", 9999 + 0x110000, {0xFFFF}, "Fixed Layout('\\0') timeout"},
      {"the largest number", UINT64_MAX, {0xFFFF}, "Fixed Layout('\\0') timeout"},
  };
  layouts->use_only(us);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    // A new poster keeps earlier cases out of posted_codes(). It has to be swapped before make(),
    // or the injector would post to the old one.
    poster = std::make_shared<fake::RecordingEventPoster>();
    make();
    hold(c.number);
    injector->release_held_keys(true);
    // One task is queued even for a number that turns out to release nothing, because the key was
    // in the table.
    EXPECT_EQ(queue->run_ready(), 1u);
    EXPECT_EQ(posted_codes(), c.posted);
    EXPECT_EQ(capture.count_containing("Fixed "), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(capture.messages(zyk_common::log::Level::Debug), std::vector<std::string>{c.line});
    }
  }
}

TEST_F(InjectorTest, WithoutAnEventSourceNothingIsPostedButTheKeyIsForgotten) {
  // Set before make(), so the injector cannot obtain a source either at creation or later.
  poster->refuse_sources(true);
  make();
  hold(1);
  injector->release_held_keys(true);
  queue->run_ready();
  EXPECT_TRUE(poster->posted().empty());
  EXPECT_EQ(injector->held_keys(), 0u);
}

TEST_F(InjectorTest, FixAtExitRunsOnce) {
  test_support::LogCapture capture;
  make();
  hold(1);
  hold(2);
  injector->fix_key_down_timeout_at_exit();
  // Pressed after the first exit call, so it shows that the second call does nothing: the key
  // stays held.
  hold(3);
  injector->fix_key_down_timeout_at_exit();
  // Each released key is queued as a task of its own, hence two for keys 1 and 2.
  EXPECT_EQ(queue->run_ready(), 2u);
  EXPECT_EQ(injector->held_keys(), 1u);
  EXPECT_EQ(capture.count_containing("fix_key_down_timeout_at_exit"), 1u);
}

TEST_F(InjectorTest, RawCodesGoThroughTheirOwnPathWithAdjustedFlags) {
  struct Case {
    uint16_t code;
    uint64_t flags;
    const char* note;
  };
  // All 24 low bits are set, so the flags that come out show the mask itself.
  const uint64_t all = 0xFFFFFF;
  // The function keys and their like keep 0x7F0100, code 114 also loses 0x400000, and the arrows
  // 123 to 126 lose 0x200000. Text keys lose just 0x200000, with a log line; 0xFFFFFF becomes
  // 0xDFFFFF.
  const Case cases[] = {
      {64, 0x7F0100, nullptr},
      {96, 0x7F0100, nullptr},
      {103, 0x7F0100, nullptr},
      {122, 0x7F0100, nullptr},
      {129, 0x7F0100, nullptr},
      {145, 0x7F0100, nullptr},
      {114, 0x3F0100, nullptr},
      {123, 0x5F0100, nullptr},
      {126, 0x5F0100, nullptr},
      {0, all & ~0x200000ull, "Clearing NumericPad flag from macOS text key 0"},
      {50, all & ~0x200000ull, "Clearing NumericPad flag from macOS text key 50"},
      {93, all & ~0x200000ull, "Clearing NumericPad flag from macOS text key 93"},
      {36, all, nullptr},  // Return is no text key
      {48, all, nullptr},  // nor Tab
      {65, all, nullptr},  // the keypad keeps its bit
  };
  make();
  // Raw posting takes its tap location from this call, unlike the simulator's posts, which go to
  // Hid. It configures the existing injector, so it must follow make().
  injector->configure_raw_posting(platform::EventTapLocation::AnnotatedSession);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    test_support::LogCapture capture;
    poster->set_creation_flags(c.code, all);
    // The poster is shared by all cases here, so each one checks growth by one and looks at the
    // last event.
    size_t before = poster->posted().size();
    injector->note_key_state(input::RawCode{4, c.code}, true);
    injector->release_held_keys(true);
    queue->run_ready();
    auto posted = poster->posted();
    ASSERT_EQ(posted.size(), before + 1);
    EXPECT_EQ(posted.back().event.key_code, c.code);
    EXPECT_EQ(posted.back().event.flags, c.flags);
    EXPECT_EQ(posted.back().location, platform::EventTapLocation::AnnotatedSession);
    EXPECT_EQ(capture.count_containing("Clearing NumericPad"), c.note ? 1u : 0u);
    if (c.note) {
      EXPECT_EQ(capture.count_containing(c.note), 1u);
    }
  }
  // Only kind 4 is posted.
  size_t before = poster->posted().size();
  injector->note_key_state(input::RawCode{3, 0}, true);
  injector->release_held_keys(true);
  queue->run_ready();
  EXPECT_EQ(poster->posted().size(), before);
}

// Without configure_raw_posting the queued task still runs and the key leaves the table, but no
// event is made.
TEST_F(InjectorTest, UnconfiguredRawPostingOnlyForgetsTheKey) {
  make();
  injector->note_key_state(input::RawCode{4, 12}, true);
  injector->release_held_keys(true);
  EXPECT_EQ(queue->run_ready(), 1u);
  EXPECT_TRUE(poster->posted().empty());
  EXPECT_EQ(injector->held_keys(), 0u);
}

}  // namespace

namespace {

TEST(ProcessWideInjector, FixAtExitReleasesThroughTheInjectorSetUpFromTheContext) {
  // An io_context cannot be copied, so the context refers to this local, which must be declared
  // first to outlive it.
  boost::asio::io_context io;
  auto clock = std::make_shared<fake::ManualClock>();
  auto queue = std::make_shared<fake::ManualMainQueue>(clock);
  auto poster = std::make_shared<fake::RecordingEventPoster>();
  zyk::ServiceContext context{
      .io = io,
      .timer_clock = nullptr,
      .clock = clock,
      .process_info = nullptr,
      .user_accounts = nullptr,
      .host_info = nullptr,
      .network_info = nullptr,
      .cpu_info = nullptr,
      .main_queue = queue,
      .event_poster = poster,
      .keyboard_layouts = std::make_shared<platform::UnavailableKeyboardLayoutSource>(),
      .double_click_interval = std::make_shared<platform::UnavailableDoubleClickInterval>()};
  // Has to come before input::injector() is used, since that returns the injector built here from
  // the context's queue, poster, layouts, interval and clock.
  input::set_up_injector(context);
  input::injector()->note_key_state(input::Numbered{9999 + 'y'}, true);
  input::fix_key_down_timeout_at_exit();
  // The repeated call must queue nothing more, so run_ready finds one task.
  input::fix_key_down_timeout_at_exit();
  EXPECT_EQ(queue->run_ready(), 1u);
  ASSERT_EQ(poster->posted().size(), 1u);
  EXPECT_EQ(poster->posted()[0].event.key_code, 16);  // no layout data: the US key
}

}  // namespace
