/*
 * Drives an input model with hand-built key, pointer and trackpad events and checks the messages
 * that a fake bridge records in place of the core. The tests that need a model build their own
 * InputModelSession, so flags, held keys and recorded calls do not carry over from one to the
 * next. A test arranges state, feeds events, then reads the recorded calls back as tuples, parsed
 * JSON or raw text. Time is virtual: timers move when the fake clock is advanced, and asynchronous
 * answers arrive when test::drain() runs. Many tests clear the recorded calls midway, so that the
 * next check sees just the messages of one step.
 */
#include "ui/models/input_model.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <QKeyEvent>

#include <string>
#include <tuple>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/fake_relative_mouse.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Full HID usages: the upper 16 bits hold the keyboard page 7, the low bits the key. The core is
// sent the low bits alone, so 0x000700E1 shows up in the checks as 225 and 0x000700E5 as 229.
constexpr uint32_t kUsageA = 0x00070004;
constexpr uint32_t kUsageShiftLeft = 0x000700E1;
constexpr uint32_t kUsageShiftRight = 0x000700E5;
constexpr uint32_t kUsageMetaLeft = 0x000700E3;
constexpr uint32_t kUsageAltLeft = 0x000700E2;

// Builds a record as if it came from the keyboard. No logical key is set, so a modifier is
// recognised here by its usage. A text may be given for a release too, which lets a test check
// that it is not passed on.
KeyEventInfo inputTestKey(KeyEventType type, uint32_t usage, std::optional<QString> text = std::nullopt) {
  KeyEventInfo e;
  e.type = type;
  e.usbHidUsage = usage;
  e.character = std::move(text);
  return e;
}

// A remote-desktop session with a 1920 × 1080 display area at scale 1 and a
// Mac peer; keys forwarded ("Input source 2").
struct InputModelSession {
  // The order of these members matters: they are initialised from top to bottom, the window first
  // because the others use its context. The relative mouse fake is installed before the FFI object
  // is built, and input is a reference into that object, so it is valid as long as ffi lives.
  test::TestWindow w{bridge::DesktopType::remote};
  test::FakeRelativeMice relativeMice = test::installFakeRelativeMouse(*w.ctx);
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
  InputModel& input = *ffi->inputModel;
  std::string inputSource = "Input source 2";

  InputModelSession() {
    ffi->id = QStringLiteral("123456789");
    initSharedStates(*w.ctx, ffi->id);
    ffi->ffiModel->pi.platform = QStringLiteral("Mac OS");
    ffi->ffiModel->rect = DisplayRect{0, 0, 1920, 1080};
    // A view as large as the display area: the canvas never moves.
    StateGlobal& g = stateGlobal(*w.ctx);
    // The lambda captures the state object itself, not the local name, so it stays valid after the
    // constructor as long as the window's context lives. Borders and tab bar are added on top of
    // the display size: with a border of 1 and a tab bar of 28 the window is 1922 × 1110, which
    // leaves a view of exactly 1920 × 1080.
    ffi->canvasModel->windowMetrics = [&g] {
      return CanvasWindowMetrics{QSizeF(1920 + 2 * g.windowBorderWidth.get(),
                                        1080 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                 1};
    };
    // Has to follow the window metrics, which it needs to work out the view size.
    ffi->canvasModel->updateSize();
    // The answer is read from the member at each call, so a test can change the source later. The
    // handler holds this pointer, so a session must stay where it was built and not be copied or
    // moved.
    w.fake->setHandler("main_get_input_source",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(inputSource); });
  }
  // The fake made last. The list must not be empty, which holds once the FFI object has been
  // built.
  test::FakeRelativeMouseSide& relativeMouse() { return *relativeMice->back(); }
  // Changing the member is not enough, as the global state keeps the source it read before;
  // passing true makes it ask the core again. That query is itself a recorded call, so clear the
  // calls after this and not before it.
  void setInputSource(std::string source) {
    inputSource = std::move(source);
    stateGlobal(*w.ctx).getInputSource(true);
  }
  // (character, usbHid, lockModes, down) of each key sent.
  std::vector<std::tuple<std::string, int, int, bool>> keysSent() const {
    std::vector<std::tuple<std::string, int, int, bool>> out;
    for (const FakeJson& a : w.fake->callsOf("session_handle_ui_key_event")) {
      out.emplace_back(a["character"].get<std::string>(), a["usbHid"].get<int>(), a["lockModes"].get<int>(),
                       a["downOrUp"].get<bool>());
    }
    return out;
  }
  // The mouse messages as sent (texts).
  std::vector<std::string> mouseTexts() const {
    std::vector<std::string> out;
    for (const FakeJson& a : w.fake->callsOf("session_send_mouse")) out.push_back(a["msg"].get<std::string>());
    return out;
  }
  // The parsed form, for checks that care about members and values. Use mouseTexts() where the
  // exact spelling, blanks included, is part of what is checked.
  std::vector<Json> mouseSent() const {
    std::vector<Json> out;
    for (const std::string& t : mouseTexts()) out.push_back(Json::parse(t));
    return out;
  }
  std::vector<Json> pointerSent() const {
    std::vector<Json> out;
    for (const FakeJson& a : w.fake->callsOf("session_send_pointer")) {
      out.push_back(Json::parse(a["msg"].get<std::string>()));
    }
    return out;
  }
  // A mouse event at a window point; the view starts 1 right and 29 down
  // (border and tab bar), so view points are scene points minus (1, 29).
  static PointerEventInfo mouseAt(double viewX, double viewY, int buttons = 0,
                                  PointerKind kind = PointerKind::mouse) {
    // The scene position is what the model turns into remote coordinates. View point (10, 10)
    // becomes scene point (11, 39), and with the canvas at scale 1 and no offset it goes out as
    // (10, 10) again.
    PointerEventInfo e;
    e.kind = kind;
    e.scenePos = QPointF(viewX + 1, viewY + 29);
    e.localPos = QPointF(viewX, viewY);
    e.buttons = buttons;
    return e;
  }
};

// The message expected when no modifier is held. Coordinates are texts, not numbers, and a held
// modifier would add a member of its own, so a stray one makes the comparison fail.
Json mouseMessage(const char* buttons, const char* type, const char* x, const char* y) {
  return Json{{"buttons", buttons}, {"type", type}, {"x", x}, {"y", y}};
}

// ------------------------------------------------------------ HID table ---

TEST(InputEventsTest, ScanCodesMapToHidUsagesAndModifierKeys) {
  struct HidCase {
    uint32_t scanCode;
    uint32_t usage;
    ModifierKey modifier;
  };
  // Native scan codes are evdev codes plus 8, so 38 stands for evdev 30 and 92 for evdev 84. A
  // code with no usage maps to 0, which is no modifier; 5000 checks that a code past the end of
  // the table is answered the same way and not looked up.
  const HidCase cases[] = {
      {38, kUsageA, ModifierKey::none},                  // A (evdev 30)
      {10, 0x0007001E, ModifierKey::none},               // 1
      {19, 0x00070027, ModifierKey::none},               // 0
      {36, 0x00070028, ModifierKey::none},               // Return
      {66, 0x00070039, ModifierKey::none},               // Caps Lock
      {37, 0x000700E0, ModifierKey::controlLeft},        //
      {50, kUsageShiftLeft, ModifierKey::shiftLeft},     //
      {62, kUsageShiftRight, ModifierKey::shiftRight},   //
      {64, kUsageAltLeft, ModifierKey::altLeft},         //
      {108, 0x000700E6, ModifierKey::altRight},          //
      {133, kUsageMetaLeft, ModifierKey::metaLeft},      //
      {134, 0x000700E7, ModifierKey::metaRight},         //
      {105, 0x000700E4, ModifierKey::controlRight},      //
      {202, 0x00070073, ModifierKey::none},              // F24
      {0, 0, ModifierKey::none},                         // synthetic
      {92, 0, ModifierKey::none},                        // evdev 84: unassigned
      {5000, 0, ModifierKey::none},                      // beyond the table
  };
  for (const HidCase& c : cases) {
    SCOPED_TRACE(c.scanCode);
    EXPECT_EQ(usbHidUsageFromNativeScanCode(c.scanCode), c.usage);
    // The modifier is found from the usage alone here, which is what tells left from right.
    KeyEventInfo e;
    e.usbHidUsage = c.usage;
    EXPECT_EQ(e.modifier(), c.modifier);
  }
  // Without a scan code a Super or Meta key is the Super slot.
  KeyEventInfo super;
  super.logicalKey = Qt::Key_Super_L;
  EXPECT_EQ(super.modifier(), ModifierKey::superKey);
  super.logicalKey = Qt::Key_Meta;
  EXPECT_EQ(super.modifier(), ModifierKey::superKey);
}

TEST(InputEventsTest, QtKeyEventsBecomeRecords) {
  // The argument after the modifiers is the native scan code; the usage is derived from it, not
  // from Qt::Key_A. The two zeros are the native virtual key and the native modifiers.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
  auto down = keyEventInfoFromQt(press);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->type, KeyEventType::down);
  EXPECT_EQ(down->usbHidUsage, kUsageA);
  EXPECT_EQ(down->character, QStringLiteral("a"));

  // The last argument marks an auto-repeat. A repeated press gets its own type, while a repeated
  // release yields no record at all; otherwise a key that is still held would look released
  // between two repeats.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"), true);
  EXPECT_EQ(keyEventInfoFromQt(repeat)->type, KeyEventType::repeat);
  QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"), true);
  EXPECT_FALSE(keyEventInfoFromQt(repeatRelease));
  // Qt gives the text on release too; the record has none.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
  auto up = keyEventInfoFromQt(release);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->type, KeyEventType::up);
  EXPECT_FALSE(up->character);
  // An event without a pointing device counts as a mouse.
  EXPECT_EQ(pointerKindOf(nullptr), PointerKind::mouse);
}

// ------------------------------------------------------------- keyboard ---

TEST(InputModelKeysTest, BothShiftKeysKeepTheirOwnReleases) {
  // One shift flag serves both keys, so the release of the left key clears it although the right
  // one is still down. The slots in toReleaseKeys are kept per key, and it is those, not the flag,
  // that tell what is still to be released on the peer.
  InputModelSession s;
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageShiftLeft));
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageShiftRight));
  s.input.handleKeyEvent(inputTestKey(KeyEventType::up, kUsageShiftLeft));
  EXPECT_FALSE(s.input.shift);
  EXPECT_FALSE(s.input.toReleaseKeys[static_cast<int>(ModifierKey::shiftLeft)]);
  ASSERT_TRUE(s.input.toReleaseKeys[static_cast<int>(ModifierKey::shiftRight)]);
  s.w.fake->clearCalls();
  s.input.enterOrLeave(false);
  // One release for the right key: 0xE5 is 229, with no character, no lock modes and down set to
  // false. The left key was released by its own event and must not go out a second time.
  EXPECT_EQ(s.keysSent(), (std::vector<std::tuple<std::string, int, int, bool>>{{"", 229, 0, false}}));
  EXPECT_FALSE(s.input.toReleaseKeys[static_cast<int>(ModifierKey::shiftRight)]);
}

// Without the release on leaving, the peer would keep Shift down while the user types elsewhere.
// Leaving also empties the slot, which is why the enter that follows has nothing left to send.
TEST(InputModelKeysTest, HeldShiftIsReleasedOnLeaveAndEnteringSendsNothing) {
  InputModelSession s;
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageShiftLeft));
  EXPECT_TRUE(s.input.shift);
  s.w.fake->clearCalls();
  s.input.enterOrLeave(false);
  EXPECT_EQ(s.keysSent(), (std::vector<std::tuple<std::string, int, int, bool>>{{"", 225, 0, false}}));
  EXPECT_FALSE(s.input.shift);
  s.w.fake->clearCalls();
  s.input.enterOrLeave(true);
  EXPECT_TRUE(s.keysSent().empty());
}

TEST(InputModelKeysTest, KeysGoOutWithTheirLowUsageBitsAndSetTheirModifier) {
  InputModelSession s;
  // Each lock flag adds its own bit to the lock modes. The first and third flag together give the
  // 10 expected below, and the second alone gives 4, as the last check of this test shows.
  s.w.lockKeys->state = LockKeys{true, false, true};
  // A repeat goes out as a press and touches no flag.
  EXPECT_TRUE(s.input.handleKeyEvent(inputTestKey(KeyEventType::repeat, kUsageShiftLeft)));
  EXPECT_FALSE(s.input.shift);
  // Both events carry the text, but the release goes out with an empty character.
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageA, QStringLiteral("a")));
  s.input.handleKeyEvent(inputTestKey(KeyEventType::up, kUsageA, QStringLiteral("a")));
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageMetaLeft));
  EXPECT_TRUE(s.input.command);
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageAltLeft));
  EXPECT_TRUE(s.input.alt);
  // In order: the repeated Shift as a press, A down, A up, left Meta and left Alt. The numbers are
  // the low bits of the usages, for example 0xE3 is 227 and 0xE2 is 226.
  EXPECT_EQ(s.keysSent(), (std::vector<std::tuple<std::string, int, int, bool>>{{"", 225, 10, true},
                                                                                 {"a", 4, 10, true},
                                                                                 {"", 4, 10, false},
                                                                                 {"", 227, 10, true},
                                                                                 {"", 226, 10, true}}));
  EXPECT_EQ(buildLockModes(LockKeys{false, true, false}), 4);
}

// Handled means the event is reported as consumed although nothing reaches the core. The modifier
// flag must stay clear as well; if a gated Shift set it, later mouse messages would claim that
// Shift is held.
TEST(InputModelKeysTest, GatedKeysAreHandledButNotSent) {
  struct GateCase {
    const char* name;
    std::function<void(InputModelSession&)> arrange;
  };
  // Four separate reasons not to forward a key. Each is arranged on a fresh session, so none can
  // hide behind another.
  const GateCase cases[] = {
      {"view only", [](InputModelSession& s) { s.ffi->ffiModel->viewOnly = true; }},
      {"camera view", [](InputModelSession& s) { s.ffi->connType = bridge::ConnType::viewCamera; }},
      {"input source 1", [](InputModelSession& s) { s.setInputSource("Input source 1"); }},
      {"relative mode shortcut", [](InputModelSession& s) { s.relativeMouse().consumeKeys = true; }},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputModelSession s;
    c.arrange(s);
    EXPECT_TRUE(s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageShiftLeft)));
    EXPECT_TRUE(s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageA, QStringLiteral("a"))));
    EXPECT_EQ(s.w.fake->countOf("session_handle_ui_key_event"), 0u);
    EXPECT_FALSE(s.input.shift);
  }
}

TEST(InputModelKeysTest, LeavingRelativeModeReleasesTheEightModifiersOnThePeer) {
  InputModelSession s;
  s.input.ctrl = true;
  // With the mode off the call must leave the flags alone as well, or a Ctrl that is really held
  // would be forgotten.
  s.input.exitRelativeMouseModeWithKeyRelease();  // mode off: nothing
  EXPECT_EQ(s.w.fake->countOf("session_input_key"), 0u);
  EXPECT_TRUE(s.input.ctrl);

  ASSERT_TRUE(s.input.setRelativeMouseMode(true));
  EXPECT_TRUE(stateGlobal(*s.w.ctx).relativeMouseModes.get(s.ffi->id).value_or(false));
  s.input.exitRelativeMouseModeWithKeyRelease();
  std::vector<std::string> names;
  for (const FakeJson& a : s.w.fake->callsOf("session_input_key")) {
    names.push_back(a["name"].get<std::string>());
    // With down and press both false the call is a release. Ctrl was set in the model when the
    // releases began, yet none of the messages carries it or another modifier.
    for (const char* flag : {"down", "press", "alt", "ctrl", "shift", "command"}) EXPECT_FALSE(a[flag].get<bool>());
  }
  // Both sides of each modifier are released, whichever was pressed, since the model's flags do
  // not tell left from right.
  EXPECT_EQ(names, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                             "Meta_L", "Meta_R"}));
  EXPECT_FALSE(s.input.ctrl);
  EXPECT_FALSE(s.input.relativeMouseMode());
  // The fallback is true on purpose: the check passes if the entry is there and false, and fails
  // if it is missing. The earlier check uses false for the same reason the other way round.
  EXPECT_FALSE(stateGlobal(*s.w.ctx).relativeMouseModes.get(s.ffi->id).value_or(true));
}

TEST(InputModelKeysTest, NamedKeysNeedTheKeyboardPermission) {
  InputModelSession s;
  // The flag is set directly, without a key event, to show that a named key takes its modifiers
  // from the model.
  s.input.shift = true;
  s.input.inputKey(QStringLiteral("VK_RETURN"));
  ASSERT_EQ(s.w.fake->countOf("session_input_key"), 1u);
  const FakeJson sent = s.w.fake->callsOf("session_input_key")[0];
  EXPECT_EQ(sent["name"], "VK_RETURN");
  // Called with the name alone, inputKey sends a full stroke: press is true and down is false.
  EXPECT_FALSE(sent["down"].get<bool>());
  EXPECT_TRUE(sent["press"].get<bool>());
  EXPECT_TRUE(sent["shift"].get<bool>());
  // Once the permission is withdrawn the second call is dropped, so the count stays at 1.
  s.ffi->ffiModel->setPermissions({{QStringLiteral("keyboard"), false}});
  s.input.inputKey(QStringLiteral("VK_RETURN"));
  EXPECT_EQ(s.w.fake->countOf("session_input_key"), 1u);
}

TEST(InputModelKeysTest, KeyboardModeReadsLegacyWhenTheCoreHasNone) {
  InputModelSession s;
  // Pushed answers are used up in the order they were pushed: the first update gets null and falls
  // back to legacy, the second gets map. The drain after each update is needed because the mode is
  // stored when the answer arrives, not when the call returns.
  s.w.fake->push("session_get_keyboard_mode", FakeJson(nullptr));
  s.w.fake->push("session_get_keyboard_mode", FakeJson("map"));
  s.input.updateKeyboardMode().then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_EQ(s.input.keyboardMode, QStringLiteral("legacy"));
  s.input.updateKeyboardMode().then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_EQ(s.input.keyboardMode, QStringLiteral("map"));
}

TEST(InputModelKeysTest, EnterOrLeaveRunsItsStepsInOrder) {
  InputModelSession s;
  // Shift is still down when the pointer enters, so there is a release to send. It must go out
  // before the session is made current.
  s.input.handleKeyEvent(inputTestKey(KeyEventType::down, kUsageShiftLeft));
  // A fling is faked by hand with a timer that fails the test if it fires. Advancing the clock by
  // 100 ms further down, well past its 30 ms, proves that entering cancelled it and did not just
  // clear the flag.
  s.input.flingTimer = s.w.clock->singleShot(30, [] { FAIL() << "the fling went on"; });
  s.input.flingRunning = true;
  s.w.fake->clearCalls();
  s.input.enterOrLeave(true);
  // Forwarded keys: the release, then the session made current.
  EXPECT_EQ(s.w.fake->callNames(), (std::vector<std::string>{"session_handle_ui_key_event", "set_cur_session_id"}));
  EXPECT_EQ(s.relativeMouse().calls.back(), "onEnterOrLeaveImage(true)");
  EXPECT_TRUE(s.input.pointerInsideView);
  EXPECT_FALSE(s.input.flingTimer);
  EXPECT_FALSE(s.input.flingRunning);
  s.w.clock->advance(100);

  // The core reads the keyboard: it is told of the enter and the leave.
  s.setInputSource("Input source 1");
  s.input.ctrl = true;
  s.w.fake->clearCalls();
  s.input.enterOrLeave(false);
  // Leaving sends this one call and does not make the session current. No key release goes out
  // either, because with this source the keys are not forwarded from here, though the model's own
  // Ctrl flag is still cleared.
  EXPECT_EQ(s.w.fake->callNames(), std::vector<std::string>{"session_enter_or_leave"});
  EXPECT_FALSE(s.w.fake->callsOf("session_enter_or_leave")[0]["enter"].get<bool>());
  EXPECT_FALSE(s.input.ctrl);
  EXPECT_FALSE(s.input.pointerInsideView);
  EXPECT_EQ(s.relativeMouse().calls.back(), "onEnterOrLeaveImage(false)");
}

// -------------------------------------------------------------- pointer ---

TEST(InputModelPointerTest, ButtonsAndMovesBecomeMouseMessages) {
  // A case acts on a fresh session and lists the complete sequence of messages, so an extra
  // message fails it just as a missing one does. Button masks follow Qt: 1 is left, 2 is right, 3
  // is both.
  struct PointerCase {
    const char* name;
    std::function<void(InputModelSession&)> act;
    std::vector<Json> sent;
  };
  const PointerCase cases[] = {
      {"first click after enter moves there first",
       [](InputModelSession& s) {
         // Entering forgets where the pointer was, and a button message carries no position, just
         // zeros. So the move to (100, 100) has to go first, or the click would land at the old
         // place on the peer. The cases below hover first and so get no such extra move.
         s.input.enterOrLeave(true);
         s.input.onPointDownImage(InputModelSession::mouseAt(100, 100, 1));
       },
       {mouseMessage("", "", "100", "100"), mouseMessage("left", "down", "0", "0")}},
      {"a right press during a left drag",
       [](InputModelSession& s) {
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
         s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1));
         // The mask goes from 1 to 3, so the added bit 2 is a right press although the event is a
         // move. The next move goes back from 3 to 1, a right release. The positions 20 and 30 do
         // not appear, because a move that changes the mask is sent as a button message instead.
         s.input.onPointMoveImage(InputModelSession::mouseAt(20, 10, 3));
         s.input.onPointMoveImage(InputModelSession::mouseAt(30, 10, 1));
       },
       {mouseMessage("", "", "10", "10"), mouseMessage("left", "down", "0", "0"),
        mouseMessage("right", "down", "0", "0"), mouseMessage("right", "up", "0", "0")}},
      {"outside, only the primary release passes",
       [](InputModelSession& s) {
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
         s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1));
         // x 3000 lies beyond the 1920 wide area. The left release still has to pass, or the peer
         // would go on dragging; the right press and release that follow are dropped.
         s.input.onPointUpImage(InputModelSession::mouseAt(3000, 10, 0));
         s.input.onPointDownImage(InputModelSession::mouseAt(3000, 10, 2));
         s.input.onPointUpImage(InputModelSession::mouseAt(3000, 10, 0));
       },
       {mouseMessage("", "", "10", "10"), mouseMessage("left", "down", "0", "0"),
        mouseMessage("left", "up", "0", "0")}},
      {"a mask of left and right has no name",
       [](InputModelSession& s) {
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
         s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 3));
       },
       {mouseMessage("", "", "10", "10"), mouseMessage("", "down", "0", "0")}},
      {"view only with show-my-cursor still sends",
       [](InputModelSession& s) {
         s.ffi->ffiModel->viewOnly = true;
         s.ffi->ffiModel->showMyCursor = true;
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
         s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1));
       },
       {mouseMessage("", "", "10", "10"), mouseMessage("left", "down", "0", "0")}},
      {"view only without it sends nothing",
       [](InputModelSession& s) {
         s.ffi->ffiModel->viewOnly = true;
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
         s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1));
       },
       {}},
      {"touch pointers do not drive the mouse",
       [](InputModelSession& s) {
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
         s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1, PointerKind::touch));
         s.input.onPointMoveImage(InputModelSession::mouseAt(20, 10, 1, PointerKind::touch));
       },
       {mouseMessage("", "", "10", "10")}},
      {"held modifiers ride along",
       [](InputModelSession& s) {
         // Just the modifiers that are set get a member, with the text "true"; Shift and Alt are
         // absent instead of being false.
         s.input.ctrl = true;
         s.input.command = true;
         s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
       },
       {Json{{"buttons", ""}, {"type", ""}, {"x", "10"}, {"y", "10"}, {"ctrl", "true"}, {"command", "true"}}}},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputModelSession s;
    c.act(s);
    EXPECT_EQ(s.mouseSent(), c.sent);
  }
}

TEST(InputModelPointerTest, PointsSnapToTheRemoteRectangle) {
  const DisplayRect rect{0, 0, 1920, 1080};
  const QString mouse = QStringLiteral("mouse");
  // The right limit is inclusive for a Windows peer, so 1923 snaps to 1920, while a Mac peer ends
  // at 1919. A point a few pixels outside is pulled to the edge, but 1930 is too far off and gives
  // no point.
  EXPECT_EQ(InputModel::getPointInRemoteRect(true, QStringLiteral("Windows"), mouse, QString(), rect, 0, 1923, 10),
            QPointF(1920, 10));
  EXPECT_EQ(InputModel::getPointInRemoteRect(true, QStringLiteral("Mac OS"), mouse, QString(), rect, 0, 1923, 10),
            QPointF(1919, 10));
  EXPECT_EQ(InputModel::getPointInRemoteRect(true, std::nullopt, mouse, QString(), rect, 0, -5, -6), std::nullopt);
  EXPECT_EQ(InputModel::getPointInRemoteRect(true, std::nullopt, mouse, QString(), rect, 0, 1930, 10), std::nullopt);
  // Touches pass as they are; the touch cursor's points are clamped unless
  // both coordinates are out.
  EXPECT_EQ(InputModel::getPointInRemoteRect(true, std::nullopt, QStringLiteral("touch"), QString(), rect, 0, 3000,
                                             10),
            QPointF(3000, 10));
  // With the first argument false there is no limit on the distance: x 3000 is clamped to 1919
  // because y is still inside. With both coordinates outside there is no point at all.
  EXPECT_EQ(InputModel::getPointInRemoteRect(false, std::nullopt, mouse, QString(), rect, 0, 3000, 10),
            QPointF(1919, 10));
  EXPECT_EQ(InputModel::getPointInRemoteRect(false, std::nullopt, mouse, QString(), rect, 0, 3000, 3000),
            std::nullopt);
}

TEST(InputModelPointerTest, ScaledDownTheLastColumnStaysReachable) {
  InputModelSession s;
  // A 1600 × 1200 area in an 800 × 600 view: scale 0.5, no offset.
  s.ffi->ffiModel->rect = DisplayRect{0, 0, 1600, 1200};
  // The adaptive style fits the remote area into the view: 800 / 1600 and 600 / 1200 both give
  // 0.5. The rectangle, style and metrics must be in place before the style is updated, and the
  // drain lets the answer arrive before the scale is read.
  s.w.fake->setHandler("session_get_view_style",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("adaptive"); });
  StateGlobal& g = stateGlobal(*s.w.ctx);
  s.ffi->canvasModel->windowMetrics = [&g] {
    return CanvasWindowMetrics{QSizeF(800 + 2 * g.windowBorderWidth.get(),
                                      600 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                               1};
  };
  static_cast<void>(s.ffi->canvasModel->updateViewStyle(false));
  test::drain();
  ASSERT_DOUBLE_EQ(s.ffi->canvasModel->scale(), 0.5);
  // At scale 0.5 one view pixel covers two remote ones. View x 790 gives 790 / 0.5 = 1580
  // unchanged. The last view column, 799, would give 1598 at most, so near the edge the model adds
  // a little to make 1599 reachable.
  s.input.onPointHoverImage(InputModelSession::mouseAt(790, 100));
  s.input.onPointHoverImage(InputModelSession::mouseAt(798, 100));
  const auto sent = s.mouseSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["x"], "1580");
  EXPECT_EQ(sent[1]["x"], "1597");  // 1596 by the plain formula
}

TEST(InputModelPointerTest, WheelStepsAreOneNotchAgainstTheDelta) {
  struct WheelCase {
    QPointF delta;
    const char* text;
  };
  // The longer axis wins and gives one step against its sign: in (-30, 10) that is x, so x is 1
  // and y is 0. Equal lengths go to the vertical axis. A delta below one on both axes still sends
  // a message, with both steps 0.
  const WheelCase cases[] = {
      {{0, 120}, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {{-30, 10}, R"({"type": "wheel", "x": "1", "y": "0"})"},
      {{5, 5}, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {{0.5, 0.2}, R"({"type": "wheel", "x": "0", "y": "0"})"},
  };
  for (const WheelCase& c : cases) {
    InputModelSession s;
    s.input.ctrl = true;  // fixed text: no modifiers
    PointerScrollInfo e;
    e.scrollDelta = c.delta;
    s.input.onPointerSignalImage(e);
    EXPECT_EQ(s.mouseTexts(), std::vector<std::string>{c.text});
  }
  // A delta of 1e12 is beyond what a 32-bit int can hold, and no message is sent for it.
  InputModelSession huge;
  PointerScrollInfo e;
  e.scrollDelta = QPointF(0, 1e12);
  huge.input.onPointerSignalImage(e);
  EXPECT_TRUE(huge.mouseTexts().empty());
}

TEST(InputModelPointerTest, ThePeersOwnMovesHoldLocalMovesBack) {
  InputModelSession s;
  CursorModel& cursor = *s.ffi->cursorModel;
  cursor.peerId = s.ffi->id;
  s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
  // A peer move after the first two seconds of the connection takes the
  // control away.
  static_cast<void>(cursor.updateCursorPosition(Json{{"x", "5"}, {"y", "5"}}, s.ffi->id));
  s.w.clock->advance(2000);
  static_cast<void>(cursor.updateCursorPosition(Json{{"x", "6"}, {"y", "5"}}, s.ffi->id));
  ASSERT_TRUE(cursor.isPeerControlProtected());
  s.w.fake->clearCalls();
  // Local moves are held back for 1000 ms after the peer's move. The advance of 999 and then 1
  // puts the checks on both sides of that limit.
  s.input.onPointHoverImage(InputModelSession::mouseAt(100, 100));
  s.w.clock->advance(999);
  s.input.onPointHoverImage(InputModelSession::mouseAt(200, 100));
  EXPECT_TRUE(s.mouseSent().empty());
  s.w.clock->advance(1);
  // The wait is over, but the pointer must also make a clear move to take control back. Held moves
  // are still remembered: the distance counts from (200, 100), so 12 on each axis is not enough,
  // whereas it would be from (10, 10), the last point sent. The next move, from 212 to 225, is 13
  // and passes.
  s.input.onPointHoverImage(InputModelSession::mouseAt(212, 112));  // within 12 of the last
  EXPECT_TRUE(s.mouseSent().empty());
  s.input.onPointHoverImage(InputModelSession::mouseAt(225, 112));
  EXPECT_EQ(s.mouseSent(), std::vector<Json>{mouseMessage("", "", "225", "112")});
  EXPECT_TRUE(cursor.gotMouseControl);
}

TEST(InputModelPointerTest, GestureOperationsAndMobileActions) {
  InputModelSession s;
  // Makes 1.3.7 compare below any other version, so that both forms of the back action are
  // reached: older peers get a right click, newer ones the back button.
  s.w.fake->setHandler("version_to_number", [](const FakeJson& a) -> bridge::FakeAnswer {
    const std::string v = a["v"].get<std::string>();
    return FakeJson(v == "1.3.7" ? 1003007 : 1003008);
  });
  s.ffi->ffiModel->pi.version = QStringLiteral("1.3.7");
  s.input.onMobileBack();
  // The back action goes on when its answers arrive. Draining between the two keeps the first
  // click whole before the version changes.
  test::drain();
  s.ffi->ffiModel->pi.version = QStringLiteral("1.3.8");
  s.input.onMobileBack();
  test::drain();
  static_cast<void>(s.input.scroll(-1));
  s.input.shift = true;
  // Fractions are cut off towards zero, so 10.9 becomes 10 and -3.5 becomes -3. Shift was set
  // after the scroll, which is why this message alone carries it.
  static_cast<void>(s.input.moveMouse(10.9, -3.5));
  EXPECT_EQ(s.mouseSent(), (std::vector<Json>{Json{{"type", "down"}, {"buttons", "right"}},
                                              Json{{"type", "up"}, {"buttons", "right"}},
                                              Json{{"type", "down"}, {"buttons", "back"}},
                                              Json{{"type", "up"}, {"buttons", "back"}},
                                              Json{{"id", "123456789"}, {"type", "wheel"}, {"y", "-1"}},
                                              Json{{"x", "10"}, {"y", "-3"}, {"shift", "true"}}}));

  // A HID tap: press, 100 ms, release, with the marker character.
  s.input.onMobileVolumeUp();
  // 128 is 0x80, the volume up key on the HID keyboard page. The release hangs on the clock, so
  // just the press is there at this point.
  EXPECT_EQ(s.keysSent(), (std::vector<std::tuple<std::string, int, int, bool>>{{"ui_key", 128, 0, true}}));
  s.w.clock->advance(100);
  test::drain();
  EXPECT_EQ(s.keysSent().size(), 2u);
  EXPECT_FALSE(std::get<3>(s.keysSent()[1]));

  // Without the permission the buttons stay.
  s.w.fake->clearCalls();
  s.ffi->ffiModel->setPermissions({{QStringLiteral("keyboard"), false}});
  static_cast<void>(s.input.tap(MouseButtons::left));
  test::drain();
  EXPECT_TRUE(s.mouseSent().empty());
}

TEST(InputModelPointerTest, AndroidTouchesGoOutAsPointerMessages) {
  InputModelSession s;
  s.ffi->ffiModel->pi.platform = QStringLiteral("Android");
  // A pan update is a distance: it is cut to whole numbers and not shifted, (3.7, -2.2) to (3,
  // -2). A pan start is a position: scene point (101, 129) less border and tab bar is (100, 100).
  s.input.handlePointerEvent(QStringLiteral("pan_update"), QPointF(3.7, -2.2));
  s.input.handlePointerEvent(QStringLiteral("pan_start"), QPointF(101, 129));
  EXPECT_EQ(s.pointerSent(),
            (std::vector<Json>{Json{{"k", "touch"}, {"v", {{"t", "pan_update"}, {"v", {{"x", 3}, {"y", -2}}}}}},
                               Json{{"k", "touch"}, {"v", {{"t", "pan_start"}, {"v", {{"x", 100}, {"y", 100}}}}}}}));
  // Written without blanks.
  EXPECT_EQ(s.w.fake->callsOf("session_send_pointer")[0]["msg"],
            R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}}})");
}

// -------------------------------------------------------- window records ---

TEST(RemoteWindowCoordsTest, RecordsAreWrittenAsRealsAndReadBack) {
  const QRectF rect(10, 20, 100, 50);
  // Whole values must keep their ".0", since the reader refuses an integer, as one of the bad
  // records below shows.
  EXPECT_EQ(writeJson(rectToJson(rect)), R"({"l":10.0,"t":20.0,"w":100.0,"h":50.0})");
  RemoteWindowCoords r;
  r.windowRect = rect;
  r.remoteRect = QRectF(0, 0, 1920, 1080);
  r.canvas = CanvasCoords{1.5, 2, 0.5, 0.25, 0, ScrollStyle::scrolledge, QSizeF(800, 600)};
  r.cursor = CursorCoords{7, 8};
  auto back = RemoteWindowCoords::fromText(writeJson(r.toJson()));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back.value(), r);
  // QRectF takes right() as left plus width, so it is 1920 here; QRect would give one less.
  EXPECT_EQ(back.value().remoteRect.right(), 1920);

  struct BadCoordsCase {
    const char* name;
    std::string text;
  };
  std::string good = writeJson(r.toJson());
  // Spoils one part of a good record, so that a case fails for that part alone. If the text to
  // replace is no longer found, std::string::replace throws, so a renamed member cannot slip by
  // unnoticed.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const BadCoordsCase bad[] = {
      {"not JSON", "{"},
      {"not a map", "[]"},
      {"an integer", replaced(R"("l":10.0)", R"("l":10)")},
      {"a text", replaced(R"("offset_x":7.0)", R"("offset_x":"7")")},
      {"a missing member", replaced(R"("offset_x":7.0,)", "")},
      {"a missing record", replaced(R"("cursor")", R"("cursors")")},
      {"too long", std::string(kMaxRemoteWindowCoordsText + 1, ' ')},
  };
  for (const BadCoordsCase& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(RemoteWindowCoords::fromText(c.text));
  }
  // An unknown scroll style is not an error: the record is still read, with scrollauto in its
  // place.
  auto odd = RemoteWindowCoords::fromText(replaced(R"("scrolledge")", R"("scrollsideways")"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd.value().canvas.scrollStyle, ScrollStyle::scrollauto);
}

TEST(RemoteWindowCoordsTest, ADragGoesOnOverAnotherSessionWindow) {
  InputModelSession s;
  auto geometry = std::make_shared<test::FakeSessionWindowGeometry>();
  // Registered under the empty key, where the model looks up the geometry. It is shared with the
  // test, which counts the requests made to it.
  s.w.ctx->registry().put<SessionWindowGeometry>(QString(), geometry);
  // The other window lies right of this one; its canvas sits 50 down.
  RemoteWindowCoords other;
  other.windowRect = QRectF(1280, 0, 1280, 720);
  other.remoteRect = QRectF(1920, 0, 1920, 1080);
  // The canvas size is the window's 1280 × 720 less two borders of 1 and a tab bar of 28, which
  // gives 1278 × 690.
  other.canvas = CanvasCoords{0, 50, 1, 0, 0, ScrollStyle::scrollauto, QSizeF(1278, 690)};
  // The second text lacks the records that are needed. It is skipped without spoiling the good
  // one, so a single entry is expected later.
  geometry->others << QString::fromStdString(writeJson(other.toJson())) << QStringLiteral("{\"bad\": 1}");

  s.input.onPointHoverImage(InputModelSession::mouseAt(10, 10));
  s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1));
  // The first move with the button down asks for the other windows. The query does not run inside
  // the event, so the list is filled after the drain and not before.
  s.input.onPointMoveImage(InputModelSession::mouseAt(20, 10, 1));
  EXPECT_EQ(geometry->requests, 0);  // on the next turn
  test::drain();
  ASSERT_EQ(s.input.remoteWindowCoords.size(), 1u);
  EXPECT_EQ(s.input.remoteWindowCoords[0].relativeOffset, QPointF(1280, 0));
  const double canvasX = s.ffi->canvasModel->x();
  const double canvasY = s.ffi->canvasModel->y();
  s.w.fake->clearCalls();
  // Scene (1381, 129) is (101, 129) in the other window: remote (1920 + 100, 100 - 50).
  s.input.onPointMoveImage(InputModelSession::mouseAt(1380, 100, 1));
  EXPECT_EQ(s.mouseSent(), std::vector<Json>{mouseMessage("left", "", "2020", "50")});
  EXPECT_EQ(s.ffi->canvasModel->x(), canvasX);
  EXPECT_EQ(s.ffi->canvasModel->y(), canvasY);
  // The button-up disarms the query; the next down starts afresh.
  s.input.onPointUpImage(InputModelSession::mouseAt(1380, 100, 0));
  s.input.onPointDownImage(InputModelSession::mouseAt(10, 10, 1));
  EXPECT_TRUE(s.input.remoteWindowCoords.empty());
}

TEST(RemoteWindowCoordsTest, AHiddenWindowLeavesTheGeometryUnset) {
  InputModelSession s;
  auto geometry = std::make_shared<test::FakeSessionWindowGeometry>();
  geometry->frame.reset();
  geometry->windowId = 3;
  s.w.ctx->registry().put<SessionWindowGeometry>(QString(), geometry);
  test_support::LogCapture log;
  // Shared because the list is filled after the call has returned. Without a frame there is
  // nothing to measure the other windows against, and it stays empty.
  auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
  // Two levels: the outer optional tells whether the callback ran, the inner one whether there was
  // a frame. A single optional could not tell an answer without a frame from no answer.
  std::optional<std::optional<QRectF>> frame;
  InputModel::fillRemoteCoordsAndGetCurFrame(*s.w.ctx, list).then(
      [&frame](bridge::Outcome<std::optional<QRectF>> r) { frame = r.value(); });
  test::drain();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(*frame);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(log.count_containing("Failed to get frame of window 3, it may be hidden"), 1u);
}

// ------------------------------------------------------------- trackpad ---

PanZoomEventInfo panUpdate(double dx, double dy, double scale = 1) {
  PanZoomEventInfo e;
  e.panDelta = QPointF(dx, dy);
  e.scale = scale;
  return e;
}

TEST(InputModelTrackpadTest, PansBecomeScrollStepsAndPinchesScaleSteps) {
  struct PanCase {
    const char* platform;
    std::vector<PanZoomEventInfo> updates;
    std::vector<std::string> mouse;
    std::vector<Json> pointer;
  };
  // The pinch value is the change in scale times 1000: 1.25 gives 250, while 1.0004 gives 0.4, cut
  // to 0 and not sent. On Windows the pan is enlarged, (4, -3) to (10, -7), and on Linux it is
  // reduced, so two pans of 10 add up to a single step. An Android peer gets raw pan messages and
  // no pinch.
  const PanCase cases[] = {
      {"Mac OS", {panUpdate(0.3, 0.05, 1.0004)}, {R"({"type": "trackpad", "x": "1", "y": "0"})"}, {}},
      {"Mac OS", {panUpdate(0.05, 0.05)}, {}, {}},
      {"Mac OS",
       {panUpdate(0, 0, 1.25)},
       {},
       {Json{{"k", "touch"}, {"v", {{"t", "scale"}, {"v", 250}}}}}},
      {"Windows", {panUpdate(4, -3)}, {R"({"type": "trackpad", "x": "10", "y": "-7"})"}, {}},
      {"Linux",
       {panUpdate(10, 0), panUpdate(10, 0)},
       {R"({"type": "trackpad", "x": "1", "y": "0"})"},
       {}},
      {"Android",
       {panUpdate(3.5, 0, 1.5)},
       {},
       {Json{{"k", "touch"}, {"v", {{"t", "pan_start"}, {"v", {{"x", 100}, {"y", 100}}}}}},
        Json{{"k", "touch"}, {"v", {{"t", "pan_update"}, {"v", {{"x", 3}, {"y", 0}}}}}}}},
  };
  for (const PanCase& c : cases) {
    SCOPED_TRACE(c.platform);
    InputModelSession s;
    s.ffi->ffiModel->pi.platform = QString::fromLatin1(c.platform);
    PanZoomEventInfo start;
    start.scenePos = QPointF(101, 129);
    // The start sends a message for an Android peer alone; for the others the expected lists begin
    // with the first update.
    s.input.onPointerPanZoomStart(start);
    for (const PanZoomEventInfo& u : c.updates) s.input.onPointerPanZoomUpdate(u);
    EXPECT_EQ(s.mouseTexts(), c.mouse);
    EXPECT_EQ(s.pointerSent(), c.pointer);
  }
}

TEST(InputModelTrackpadTest, AFastEndFlingsOnVirtualTimeUntilTheStepsAreZero) {
  InputModelSession s;
  s.input.onPointerPanZoomStart(PanZoomEventInfo{});
  s.input.onPointerPanZoomUpdate(panUpdate(0, 3));
  s.input.onPointerPanZoomEnd(PanZoomEventInfo{});
  // The end of the gesture closes the pinch with a scale of 0, even if there was none. The inner
  // parentheses are needed because commas inside braces would otherwise split the macro's
  // arguments.
  EXPECT_EQ(s.pointerSent(), std::vector<Json>{(Json{{"k", "touch"}, {"v", {{"t", "scale"}, {"v", 0}}}})});
  EXPECT_TRUE(s.input.flingRunning);
  s.w.fake->clearCalls();
  // A fling step is due every 30 ms. The pan of 3 shrinks by the factor 0.97 before each step and
  // is then cut: 2.91 and 2.82 both go out as 2.
  s.w.clock->advance(29);
  EXPECT_TRUE(s.mouseTexts().empty());
  s.w.clock->advance(1);
  s.w.clock->advance(30);
  EXPECT_EQ(s.mouseTexts(), (std::vector<std::string>{R"({"type": "trackpad", "x": "0", "y": "2"})",
                                                       R"({"type": "trackpad", "x": "0", "y": "2"})"}));
  // Long enough for 100 more steps. Step 37 is about 0.97, which cuts to 0 and ends the fling, so
  // the count must not grow afterwards.
  s.w.clock->advance(30 * 100);
  EXPECT_FALSE(s.input.flingRunning);
  const auto steps = s.mouseTexts().size();
  EXPECT_GT(steps, 10u);  // 3 × 0.97ⁿ stays at 1 or more for 36 steps
  s.w.clock->advance(1000);
  EXPECT_EQ(s.mouseTexts().size(), steps);

  // A last delta of 2 does not fling; on a Windows peer not below 5 either.
  for (const char* platform : {"Mac OS", "Windows"}) {
    InputModelSession t;
    t.ffi->ffiModel->pi.platform = QString::fromLatin1(platform);
    t.input.onPointerPanZoomStart(PanZoomEventInfo{});
    t.input.onPointerPanZoomUpdate(panUpdate(0, 2));
    t.input.onPointerPanZoomEnd(PanZoomEventInfo{});
    EXPECT_FALSE(t.input.flingRunning);
  }
}

TEST(InputModelTrackpadTest, ANewGestureEndsTheFlingWithoutWaiting) {
  InputModelSession s;
  s.input.onPointerPanZoomStart(PanZoomEventInfo{});
  s.input.onPointerPanZoomUpdate(panUpdate(0, 30));
  s.input.onPointerPanZoomEnd(PanZoomEventInfo{});
  // One step of the fling runs first, so the new gesture interrupts a fling that is really under
  // way.
  s.w.clock->advance(30);
  ASSERT_TRUE(s.input.flingRunning);
  s.w.fake->clearCalls();
  // The start does not block until the fling is over. By the time the next step would be due, the
  // fling has ended without sending it.
  s.input.onPointerPanZoomStart(PanZoomEventInfo{});
  s.w.clock->advance(30);
  EXPECT_TRUE(s.mouseTexts().empty());
  EXPECT_FALSE(s.input.flingRunning);
  // The end of a gesture stops the last fling at once.
  s.input.onPointerPanZoomUpdate(panUpdate(0, 30));
  s.input.onPointerPanZoomEnd(PanZoomEventInfo{});
  ASSERT_TRUE(s.input.flingRunning);
  // Here the flag and the timer are checked straight after the call, with no advance of the clock.
  // The 300 ms that follow would hold ten steps if a timer were still alive.
  s.input.waitLastFlingDone();
  EXPECT_FALSE(s.input.flingRunning);
  EXPECT_FALSE(s.input.flingTimer);
  s.w.fake->clearCalls();
  s.w.clock->advance(300);
  EXPECT_TRUE(s.mouseTexts().empty());
}

TEST(InputModelTrackpadTest, AndroidGetsPanMessagesOnly) {
  InputModelSession s;
  s.ffi->ffiModel->pi.platform = QStringLiteral("Android");
  PanZoomEventInfo at;
  at.scenePos = QPointF(101, 129);
  s.input.onPointerPanZoomStart(at);
  // A pan of 30 and a pinch of 1.5 would give scroll steps, a scale message and a fling on a
  // desktop peer. None of these may reach an Android peer.
  s.input.onPointerPanZoomUpdate(panUpdate(0, 30, 1.5));
  s.input.onPointerPanZoomEnd(at);
  std::vector<std::string> types;
  for (const Json& m : s.pointerSent()) types.push_back(m["v"]["t"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"pan_start", "pan_update", "pan_end"}));
  EXPECT_TRUE(s.mouseTexts().empty());
}

TEST(InputModelTrackpadTest, TrackpadSpeedOutOfRangeReadsAsDefault) {
  InputModelSession s;
  // The valid 250 stands between the two bad values on purpose: 1001 then has to set the speed
  // back to 100, not just leave the old value. The ratio follows the speed, 250 giving 2.5.
  for (auto [stored, speed] : {std::pair{5, 100}, std::pair{250, 250}, std::pair{1001, 100}}) {
    s.w.fake->push("session_get_trackpad_speed", FakeJson(stored));
    s.input.updateTrackpadSpeed().then([](bridge::Outcome<void>) {});
    test::drain();
    EXPECT_EQ(s.input.trackpadSpeed, speed);
    EXPECT_DOUBLE_EQ(s.input.trackpadSpeedRatio, speed / 100.0);
  }
  s.w.fake->push("session_get_trackpad_speed", FakeJson(nullptr));
  s.input.updateTrackpadSpeed().then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_EQ(s.input.trackpadSpeed, 100);
}

TEST(InputModelTrackpadTest, AxisLock) {
  // A pan locks to one axis when that axis is clearly longer: at a ratio of 1.6 the shorter one
  // becomes 0, at 1.5 both are kept. Lengths are compared without their sign, as (-1.6, 1) shows.
  EXPECT_EQ(InputModel::filterTrackpadDeltaAxis(QPointF(0.1, 0.15)), QPointF(0.1, 0.15));
  EXPECT_EQ(InputModel::filterTrackpadDeltaAxis(QPointF(1, 1.6)), QPointF(0, 1.6));
  EXPECT_EQ(InputModel::filterTrackpadDeltaAxis(QPointF(-1.6, 1)), QPointF(-1.6, 0));
  EXPECT_EQ(InputModel::filterTrackpadDeltaAxis(QPointF(1, 1.5)), QPointF(1, 1.5));
}

TEST(InputModelCloseTest, HeldSideButtonsAreReleasedOnClose) {
  InputModelSession s;
  // The list of held buttons is shared through the context, and each entry names the model it
  // belongs to. The second entry has no model and must survive the close of this one.
  heldSideButtons(*s.w.ctx).held.emplace_back(&s.input, MouseButtons::back);
  heldSideButtons(*s.w.ctx).held.emplace_back(nullptr, MouseButtons::forward);
  // Makes the release fail. The entry is dropped all the same and the failure is just logged, so
  // closing does not depend on a connection that still works.
  s.w.fake->push("session_send_mouse", bridge::BridgeError::bridge(QStringLiteral("gone"), QStringLiteral("gone")));
  test_support::LogCapture log;
  s.input.disposeSideButtonTracking();
  test::drain();
  EXPECT_EQ(s.mouseSent(), std::vector<Json>{(Json{{"type", "up"}, {"buttons", "back"}})});
  EXPECT_EQ(heldSideButtons(*s.w.ctx).held.size(), 1u);
  EXPECT_EQ(log.count_containing("[InputModel] failed to release side button back: "), 1u);
}

}  // namespace
}  // namespace ui
