// The display and keyboard menus' lists: which toggles a session gets, what
// they show, and what a change sends; codec decoding; virtual displays; the
// display cycle and the voice-call input choice.
#include "ui/models/remote_toolbar/toggle_lists.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/models/fake_relative_mouse.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/models/remote_toolbar/audio_input_choices.hpp"
#include "ui/models/remote_toolbar/monitor_cycle.hpp"
#include "ui/models/toolbar_session_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::settle;
using test::toolbarLabels;
using test::ToolbarSession;

// Finds the first entry whose label equals the UTF-8 text exactly, so duplicate labels yield the
// earlier one and a missing label yields null. The pointer refers into the caller's vector: it
// must not outlive that vector or be kept across a reassignment, as when the keyboard test
// rebuilds its rows.
template <class Entry>
const Entry* listEntry(const std::vector<Entry>& entries, const char* label) {
  for (const auto& e : entries) {
    if (e.label == QString::fromUtf8(label)) return &e;
  }
  return nullptr;
}

// Makes the fake core answer an operation with the text as one JSON string, not as parsed JSON.
// The code under test therefore does the decoding itself, which is how malformed text such as
// "{vp8:" can be fed in. The arguments of the call are ignored, and setting another text for the
// same operation replaces the answer. The text is copied into the handler, so the caller's pointer
// need not stay valid.
void answerText(ToolbarSession& s, const char* op, const char* text) {
  s.w.fake->setHandler(
      op, [t = std::string(text)](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(t); });
}

// One codec answer and the list it must lead to. A null preference or monitor format means the
// case sets nothing at all, which differs from setting an empty text.
struct CodecCase {
  const char* name;
  const char* answer;
  const char* preference;  // null: unset
  const char* monitorFormat;
  // Compared in order. An empty list stands for no submenu.
  std::vector<std::string> labels;
  const char* selected;  // null: none
  // True where the answer cannot be decoded and exactly one error must be logged; "{}" gives the
  // same empty list but must stay silent.
  bool logged = false;
};

// VP9 shows up in each non-empty list although no answer mentions it, but it cannot carry a list
// alone: with all four availabilities false the rows vanish, even with "vp9" preferred. The
// monitor's format enters the Auto label only while "auto" is the preference: the first case has
// VP9 on the monitor and no preference, and expects plain "Auto".
TEST(ToolbarListsTest, CodecRowsFollowTheAvailabilitiesAndThePreference) {
  const CodecCase cases[] = {
      {"unset preference selects nothing",
       R"({"vp8":true,"av1":true,"h264":true,"h265":true})",
       nullptr,
       "VP9",
       {"Auto", "VP8", "VP9", "AV1", "H264", "H265"},
       nullptr},
      {"auto names the monitor's format",
       R"({"vp8":false,"av1":false,"h264":true,"h265":false})",
       "auto",
       "VP9",
       {"Auto (VP9)", "VP9", "H264"},
       "auto"},
      {"auto without a known format", R"({"h264":true})", "auto", nullptr, {"Auto", "VP9", "H264"}, "auto"},
      {"only h265",
       R"({"vp8":false,"av1":false,"h264":false,"h265":true})",
       "h265",
       nullptr,
       {"Auto", "VP9", "H265"},
       "h265"},
      {"an unknown preference selects nothing",
       R"({"vp8":true})",
       "mpeg2",
       nullptr,
       {"Auto", "VP8", "VP9"},
       nullptr},
      {"nothing available: no submenu",
       R"({"vp8":false,"av1":false,"h264":false,"h265":false})",
       "vp9",
       nullptr,
       {},
       nullptr},
      {"an empty object", "{}", nullptr, nullptr, {}, nullptr},
      {"not JSON", "{vp8:", nullptr, nullptr, {}, nullptr, true},
      {"not an object", "[true]", nullptr, nullptr, {}, nullptr, true},
      {"a member that is not a boolean", R"({"vp8":true,"h265":"yes"})", nullptr, nullptr, {}, nullptr, true},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture and a new session for each case keep one case's log lines, handlers and
    // monitor data from counting in the next.
    test_support::LogCapture log;
    ToolbarSession s;
    answerText(s, "session_alternative_codecs", c.answer);
    if (c.preference) answerText(s, "session_get_option", c.preference);
    if (c.monitorFormat) {
      QualityMonitorData data;
      data.codecFormat = QString::fromLatin1(c.monitorFormat);
      s.ffi->qualityMonitorModel->data.set(data);
    }
    const auto rows = settle(toolbarCodec(*s.w.ctx, *s.ffi));
    EXPECT_EQ(toolbarLabels(rows), c.labels);
    // Gathers every selected row instead of stopping at the first, so a second row wrongly marked
    // as selected fails the comparison too.
    QStringList selected;
    for (const auto& r : rows) {
      if (r.selected()) selected << r.value;
    }
    EXPECT_EQ(selected, c.selected ? QStringList{QString::fromLatin1(c.selected)} : QStringList{});
    // The decoding failures are a broken text, an array in place of an object and a text in place
    // of a boolean. The last one drops the whole list: a good "vp8" beside a bad "h265" is not
    // kept.
    EXPECT_EQ(log.count_containing("Show Codec Preference err="), c.logged ? 1u : 0u);
  }
}

// The order matters because the core is asked to change the codec on the strength of the stored
// preference; the request may go out only after the store was answered.
TEST(ToolbarListsTest, ChoosingACodecStoresThePreferenceBeforeAskingForIt) {
  ToolbarSession s;
  answerText(s, "session_alternative_codecs", R"({"av1":true})");
  const auto rows = settle(toolbarCodec(*s.w.ctx, *s.ffi));
  // A held call is recorded when it is sent, but its answer waits for release. Seeing this call
  // alone after a drain shows that the second one really waits for the answer and is not merely
  // sent later in the same turn.
  s.w.fake->hold("session_peer_option");
  s.w.fake->clearCalls();
  listEntry(rows, "AV1")->onChanged(QStringLiteral("av1"));
  test::drain();
  EXPECT_EQ(s.w.fake->callNames(), std::vector<std::string>{"session_peer_option"});
  EXPECT_EQ(s.w.fake->callsOf("session_peer_option")[0]["name"], "codec-preference");
  EXPECT_EQ(s.w.fake->callsOf("session_peer_option")[0]["value"], "av1");
  s.w.fake->release("session_peer_option");
  test::drain();
  EXPECT_EQ(s.w.fake->callNames(),
            (std::vector<std::string>{"session_peer_option", "session_change_prefer_codec"}));
  listEntry(rows, "AV1")->onChanged(std::nullopt);  // nothing handed over: nothing
  test::drain();
  // The calls were not cleared since the choice of AV1, so the one counted here is that earlier
  // store; the null choice added none.
  EXPECT_EQ(s.w.fake->countOf("session_peer_option"), 1u);
}

TEST(ToolbarListsTest, ViewStyleAndImageQualityChoices) {
  ToolbarSession s;
  answerText(s, "session_get_view_style", "adaptive");
  const auto styles = settle(toolbarViewStyle(*s.w.ctx, *s.ffi));
  EXPECT_EQ(toolbarLabels(styles),
            (std::vector<std::string>{"Scale original", "Scale adaptive", "Scale custom"}));
  EXPECT_TRUE(listEntry(styles, "Scale adaptive")->selected());
  // Building the list has already read the view style. Without this the recorded names would start
  // with those reads and the order check below would look at the wrong calls.
  s.w.fake->clearCalls();
  listEntry(styles, "Scale original")->onChanged(QStringLiteral("original"));
  test::drain();
  // The canvas takes the style once it was set.
  const auto names = s.w.fake->callNames();
  // Guards the two index reads. It is a lower bound because what follows the first two calls is
  // left open.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "session_set_view_style");
  EXPECT_EQ(names[1], "session_get_view_style");

  answerText(s, "session_get_image_quality", "low");
  const auto qualities = settle(toolbarImageQuality(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  EXPECT_EQ(toolbarLabels(qualities),
            (std::vector<std::string>{"Good image quality", "Balanced", "Optimize reaction time", "Custom"}));
  // The core's value and the label differ in wording: "low" is the row "Optimize reaction time".
  EXPECT_TRUE(listEntry(qualities, "Optimize reaction time")->selected());
  // Keeps the answers back, so whatever happens until the release cannot depend on the core having
  // stored the quality.
  s.w.fake->hold("session_set_image_quality");
  listEntry(qualities, "Balanced")->onChanged(QStringLiteral("balanced"));
  EXPECT_TRUE(s.dialogs->calls.empty());
  // "Custom" opens its dialog without waiting for the core.
  listEntry(qualities, "Custom")->onChanged(QStringLiteral("custom"));
  // There is no drain since the choice, so the dialog must have been opened within onChanged
  // itself, while the core's answer is still held.
  EXPECT_EQ(s.dialogs->calls,
            (std::vector<std::string>{"customImageQualityDialog " + s.sessionText() + " p"}));
  // One held call for "balanced" and one for "custom": opening the dialog does not replace storing
  // the choice.
  EXPECT_EQ(s.w.fake->heldCount(), 2u);
  // Lets both held answers through and runs what waits for them while the session still exists.
  s.w.fake->release();
  test::drain();
}

// The defaults describe a session that gets every toggle, so a case names just what it changes and
// the missing labels show the effect. When a new condition is added to the toggles, its default
// here must be the one that keeps its entry visible.
struct DisplayTogglesCase {
  const char* name;
  bridge::ConnType type = bridge::ConnType::defaultConn;
  bool viewOnly = false;
  // The keys are ordered by pointer, not by text, so the map is good for walking through but not
  // for looking up a permission by name.
  std::map<const char*, bool> permissions{};
  const char* platform = "Windows";
  const char* version = "1.3.0";
  bool multiUi = true;
  int displays = 2;
  const char* privacy = "";
  int localScreens = 2;
  const char* monitorFormat = "VP9";
  bool fileClipboard = true;
  std::vector<std::string> expected{};
};

TEST(ToolbarListsTest, DisplayTogglesFollowTheSessionAndThePeer) {
  const std::vector<std::string> all = {"Show quality monitor",
                                        "Mute",
                                        "Enable file copy and paste",
                                        "Disable clipboard",
                                        "Lock after session end",
                                        "Show displays as individual windows",
                                        "Use all my displays for the remote session",
                                        "True color (4:4:4)"};
  // The Android case changes several fields at once and pins their joint result, not which field
  // removes which entry. The privacy cases sit on both sides of a limit: mag loses individual
  // windows at 1.4.7 and keeps them at 1.4.8, while the virtual display implementation loses them
  // at 1.4.8 as well. The limit counts only in privacy mode, since the default peer is 1.3.0 and
  // gets the entry.
  const std::vector<DisplayTogglesCase> cases = {
      {.name = "everything", .expected = all},
      {.name = "camera view: no remote-control toggles",
       .type = bridge::ConnType::viewCamera,
       .expected = {"Show quality monitor", "Show displays as individual windows",
                    "Use all my displays for the remote session", "True color (4:4:4)"}},
      {.name = "no keyboard",
       .permissions = {{"keyboard", false}},
       .expected = {"Show quality monitor", "Mute", "Show displays as individual windows",
                    "Use all my displays for the remote session", "True color (4:4:4)"}},
      {.name = "no audio, file or clipboard permission",
       .permissions = {{"audio", false}, {"file", false}, {"clipboard", false}},
       .expected = {"Show quality monitor", "Lock after session end", "Show displays as individual windows",
                    "Use all my displays for the remote session", "True color (4:4:4)"}},
      {.name = "old peer, android, one local screen, one display, H264",
       .platform = "Android",
       .version = "1.2.3",
       .displays = 1,
       .localScreens = 1,
       .monitorFormat = "H264",
       .expected = {"Show quality monitor", "Mute", "Disable clipboard"}},
      {.name = "no file clipboard here",
       .fileClipboard = false,
       .expected = {"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end",
                    "Show displays as individual windows", "Use all my displays for the remote session",
                    "True color (4:4:4)"}},
      {.name = "no multi-session support",
       .multiUi = false,
       .expected = {"Show quality monitor", "Mute", "Enable file copy and paste", "Disable clipboard",
                    "Lock after session end", "True color (4:4:4)"}},
      {.name = "privacy mode mag at 1.4.8 still offers individual windows",
       .version = "1.4.8",
       .privacy = "privacy_mode_impl_mag",
       .expected = all},
      {.name = "privacy mode mag below 1.4.8 does not",
       .version = "1.4.7",
       .privacy = "privacy_mode_impl_mag",
       .expected = {"Show quality monitor", "Mute", "Enable file copy and paste", "Disable clipboard",
                    "Lock after session end", "Use all my displays for the remote session",
                    "True color (4:4:4)"}},
      {.name = "another privacy implementation at 1.4.8 does not",
       .version = "1.4.8",
       .privacy = "privacy_mode_impl_virtual_display",
       .expected = {"Show quality monitor", "Mute", "Enable file copy and paste", "Disable clipboard",
                    "Lock after session end", "Use all my displays for the remote session",
                    "True color (4:4:4)"}},
  };
  for (const DisplayTogglesCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarSession s(c.type);
    s.model().viewOnly = c.viewOnly;
    for (const auto& [key, on] : c.permissions) s.setPermission(key, on);
    s.pi().platform = QString::fromLatin1(c.platform);
    s.pi().version = QString::fromLatin1(c.version);
    s.pi().isSupportMultiUiSession = c.multiUi;
    // The peer reports a file clipboard in every case. The fileClipboard field varies the local
    // side alone, through main_has_file_clipboard below.
    s.pi().platformAdditions["has_file_clipboard"] = true;
    s.setDisplays(c.displays);
    // Privacy mode is shared state found by context and peer id, not a member of the session
    // model, so it has to be set for the same peer the list is built for.
    PrivacyModeState::find(*s.w.ctx, ToolbarSession::kPeer).set(QString::fromLatin1(c.privacy));
    // The number of local screens is what varies; their equal geometry plays no part in the
    // expected labels.
    s.ops->screens.assign(static_cast<std::size_t>(c.localScreens), QRectF(0, 0, 100, 100));
    QualityMonitorData data;
    data.codecFormat = QString::fromLatin1(c.monitorFormat);
    s.ffi->qualityMonitorModel->data.set(data);
    s.w.fake->setHandler(
        "main_has_file_clipboard",
        [on = c.fileClipboard](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(on); });
    // The handler ignores its arguments, so each user default the list asks for reads "Y".
    answerText(s, "main_get_user_default_option", "Y");
    EXPECT_EQ(toolbarLabels(settle(toolbarDisplayToggle(*s.w.ctx, ToolbarSession::kPeer, *s.ffi))),
              c.expected);
  }
}

// A view-only session shows the clipboard as disabled whatever the core has stored, and the user
// cannot change it. "Mute" acts on the local side of the session's sound and stays usable, so
// view-only is not a blanket switch for all rows.
TEST(ToolbarListsTest, ViewOnlyShowsClipboardDisabledAndChecked) {
  ToolbarSession s;
  s.model().viewOnly = true;
  // The stored value is set to the opposite of what the row must show; otherwise a row that merely
  // repeats the core's value would pass.
  s.toggles["disable-clipboard"] = false;
  const auto rows = settle(toolbarDisplayToggle(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  const TToggleMenu* clipboard = listEntry(rows, "Disable clipboard");
  ASSERT_NE(clipboard, nullptr);
  EXPECT_TRUE(clipboard->value);
  EXPECT_FALSE(clipboard->enabled());
  EXPECT_FALSE(listEntry(rows, "Lock after session end")->enabled());
  EXPECT_TRUE(listEntry(rows, "Mute")->enabled());
}

TEST(ToolbarListsTest, DisplayToggleChangesReachTheCore) {
  ToolbarSession s;
  // Two displays, two local screens, multi-session support and an AV1 stream are set up so that
  // all the entries changed below are present; listEntry would return null for a missing one.
  s.pi().isSupportMultiUiSession = true;
  s.setDisplays(2);
  s.ops->screens.assign(2, QRectF(0, 0, 100, 100));
  answerText(s, "main_get_user_default_option", "Y");
  answerText(s, "session_get_displays_as_individual_windows", "Y");
  QualityMonitorData data;
  data.codecFormat = QStringLiteral("AV1");
  s.ffi->qualityMonitorModel->data.set(data);
  const auto rows = settle(toolbarDisplayToggle(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  EXPECT_TRUE(listEntry(rows, "Show displays as individual windows")->value);
  // No handler was given for this option, so it reads as off, next to the "Y" answered for
  // individual windows.
  EXPECT_FALSE(listEntry(rows, "Use all my displays for the remote session")->value);
  s.w.fake->clearCalls();
  listEntry(rows, "Show displays as individual windows")->onChanged(false);
  listEntry(rows, "Use all my displays for the remote session")->onChanged(true);
  listEntry(rows, "True color (4:4:4)")->onChanged(true);
  listEntry(rows, "Show quality monitor")->onChanged(true);
  test::drain();
  // These two options travel as the texts "Y" and "N", unlike i444, which is a toggle of the core.
  EXPECT_EQ(s.w.fake->callsOf("session_set_displays_as_individual_windows")[0]["value"], "N");
  EXPECT_EQ(s.w.fake->callsOf("session_set_use_all_my_displays_for_the_remote_session")[0]["value"], "Y");
  EXPECT_TRUE(s.toggles["i444"]);
  // True color takes effect through a new choice of codec, so its change must be followed by this
  // request. The count of one also shows that the other three changes do not ask for it.
  EXPECT_EQ(s.w.fake->countOf("session_change_prefer_codec"), 1u);
  // The quality monitor's entry has to update the local model as well, since that is what decides
  // whether the monitor is drawn.
  EXPECT_TRUE(s.ffi->qualityMonitorModel->show.get());
}

TEST(ToolbarListsTest, AFollowedCursorIsMadeVisibleAndLocksTheShowEntry) {
  ToolbarSession s;
  s.setDisplays(2);
  // Starts from a contradiction: the core follows the cursor but does not show it. Merely building
  // the list must resolve it, before any entry is touched.
  s.toggles["follow-remote-cursor"] = true;
  s.toggles["show-remote-cursor"] = false;
  auto& shown = ShowRemoteCursorState::find(*s.w.ctx, ToolbarSession::kPeer);
  auto& lock = ShowRemoteCursorLockState::find(*s.w.ctx, ToolbarSession::kPeer);

  // Building this list has side effects: it turns the cursor on in the core and sets both shared
  // states. The rows are a snapshot taken before that, so they still show the old value, and a
  // second build is needed to see the outcome.
  auto first = settle(toolbarCursor(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  EXPECT_EQ(toolbarLabels(first), (std::vector<std::string>{"Show remote cursor", "Follow remote cursor",
                                                            "Follow remote window focus", "Zoom cursor"}));
  // The show entry was made before the cursor was turned on.
  EXPECT_FALSE(listEntry(first, "Show remote cursor")->value);
  EXPECT_TRUE(listEntry(first, "Show remote cursor")->enabled());
  EXPECT_TRUE(s.toggles["show-remote-cursor"]);
  EXPECT_TRUE(shown.get());
  EXPECT_TRUE(lock.get());

  auto second = settle(toolbarCursor(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  EXPECT_TRUE(listEntry(second, "Show remote cursor")->value);
  // The lock disables the entry, so the cursor cannot be hidden while it is being followed.
  EXPECT_FALSE(listEntry(second, "Show remote cursor")->enabled());

  // Unfollowing (the cursor was shown when this list was built) leaves the
  // cursor shown and unlocks it.
  listEntry(second, "Follow remote cursor")->onChanged(false);
  test::drain();
  EXPECT_FALSE(s.toggles["follow-remote-cursor"]);
  EXPECT_FALSE(lock.get());
  EXPECT_TRUE(s.toggles["show-remote-cursor"]);
}

// The other way into the same state: following is switched on by the user from a session where
// neither toggle was set. One change must then reach both toggles in the core and both shared
// states.
TEST(ToolbarListsTest, FollowingFromAHiddenCursorShowsItToo) {
  ToolbarSession s;
  s.setDisplays(2);
  auto rows = settle(toolbarCursor(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  listEntry(rows, "Follow remote cursor")->onChanged(true);
  test::drain();
  EXPECT_TRUE(s.toggles["follow-remote-cursor"]);
  EXPECT_TRUE(s.toggles["show-remote-cursor"]);
  EXPECT_TRUE(ShowRemoteCursorState::find(*s.w.ctx, ToolbarSession::kPeer).get());
  EXPECT_TRUE(ShowRemoteCursorLockState::find(*s.w.ctx, ToolbarSession::kPeer).get());
}

TEST(ToolbarListsTest, CursorEntriesFollowThePeer) {
  struct CursorCase {
    const char* name;
    const char* platform = "Windows";
    bool wayland = false;
    int display = 0;
    bool multiUi = false;
    const char* style = "adaptive";
    std::vector<std::string> expected{};
  };
  // The wayland and all-displays cases keep "Zoom cursor" with the adaptive style. The last case
  // changes the style together with the session count, so its single entry is the result of both.
  const CursorCase cases[] = {
      {.name = "android: nothing", .platform = "Android", .expected = {}},
      {.name = "wayland: zoom only", .wayland = true, .expected = {"Zoom cursor"}},
      {.name = "all displays: show and zoom",
       .display = -1,
       .expected = {"Show remote cursor", "Zoom cursor"}},
      {.name = "several interface sessions",
       .multiUi = true,
       .style = "original",
       .expected = {"Show remote cursor"}},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarSession s;
    s.setDisplays(2);
    s.pi().platform = QString::fromLatin1(c.platform);
    if (c.wayland) s.pi().platformAdditions["is_wayland"] = true;
    // -1 stands for all displays, as it does for the display cycle.
    s.pi().currentDisplay = c.display;
    s.w.fake->setHandler("session_is_multi_ui_session",
                         [m = c.multiUi](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(m); });
    answerText(s, "session_get_view_style", c.style);
    auto& lock = ShowRemoteCursorLockState::find(*s.w.ctx, ToolbarSession::kPeer);
    // Set beforehand so that finding it false afterwards proves the build released it. A lock left
    // over from an earlier single display would otherwise keep the show entry disabled with
    // nothing to follow.
    lock.set(true);
    EXPECT_EQ(toolbarLabels(settle(toolbarCursor(*s.w.ctx, ToolbarSession::kPeer, *s.ffi))), c.expected);
    // Nothing follows the cursor of all displays or of several sessions.
    if (c.display == -1 || c.multiUi) {
      EXPECT_FALSE(lock.get());
    }
  }
}

// A relative mouse side that shows the new mode at once and then refuses.
class RefusingRelativeMouse final : public RelativeMouseSide {
 public:
  // Keeps the hooks it was made with, because the mode to be changed is reached through them and
  // is the same one the input model shows.
  explicit RefusingRelativeMouse(RelativeMouseHooks h) : hooks(std::move(h)) {}
  bool isSupported() const override { return true; }
  bool handleKeyEvent(const KeyEventInfo&, bool, bool, bool) override { return false; }
  bool handleRelativeMouseMove(QPointF) override { return false; }
  void sendRelativeMouseButton(const MouseEventMap&) override {}
  void updatePointerRegionTopLeftGlobal(const PointerEventInfo&) override {}
  void updateImageWidgetSize(QSizeF) override {}
  bridge::Future<void> updatePointerLockCenter() override { return bridge::Future<void>::ready({}); }
  void onEnterOrLeaveImage(bool) override {}
  void onWindowFocus() override {}
  void onWindowBlur() override {}
  // Changes the shown mode first and then reports failure. Returning false alone would leave the
  // mode untouched, and a caller that forgets to put it back could not be told from one that does.
  bool setRelativeMouseMode(bool on) override {
    ++requests;
    hooks.mode->set(on);
    return false;
  }
  void setOnDisable(std::function<void()>) override {}
  void dispose() override {}
  RelativeMouseHooks hooks;
  // Tells a refused request from one that was never made; in both cases the mode ends up off.
  int requests = 0;
};

TEST(ToolbarListsTest, KeyboardTogglesAndTheRefusedRelativeMouse) {
  ToolbarSession s;
  // Borrowed: the factory's caller owns the object, so this pointer is good only while the FFI
  // made below is alive.
  RefusingRelativeMouse* side = nullptr;
  setRelativeMouseFactory(*s.w.ctx, [&side](WindowContext&, RelativeMouseHooks hooks) {
    auto made = std::make_unique<RefusingRelativeMouse>(std::move(hooks));
    // Taken before the return hands the ownership over.
    side = made.get();
    return made;
  });
  auto ffi = std::make_shared<FFI>(*s.w.ctx);  // made after the side factory was set
  ffi->id = ToolbarSession::kPeer;
  ffi->ffiModel->pi.platform = QStringLiteral("Windows");
  answerText(s, "session_get_reverse_mouse_wheel_sync", "N");
  answerText(s, "main_get_user_default_option", "Y");
  // This list comes back directly and needs no settle, unlike the display and cursor lists.
  auto rows = toolbarKeyboardToggles(*s.w.ctx, *ffi);
  EXPECT_EQ(toolbarLabels(rows), (std::vector<std::string>{"Swap control-command key", "Relative mouse mode",
                                                           "Reverse mouse wheel", "swap-left-right-mouse"}));
  // The session's "N" wins over the default "Y".
  EXPECT_FALSE(listEntry(rows, "Reverse mouse wheel")->value);

  // A refused change puts the shown state back.
  ASSERT_NE(side, nullptr);
  // The entry runs the whole exchange within this call: the side sets the mode to true and answers
  // false, and the mode must read false again without a drain.
  listEntry(rows, "Relative mouse mode")->onChanged(true);
  EXPECT_EQ(side->requests, 1);
  EXPECT_FALSE(ffi->inputModel->relativeMouseMode.get());

  // The session's empty value falls back to the default; a change sends "Y"/"N".
  answerText(s, "session_get_reverse_mouse_wheel_sync", "");
  // Replaces the rows, which ends the life of any entry pointer taken from the earlier list. The
  // value is read while building, so a changed answer shows up only after a rebuild.
  rows = toolbarKeyboardToggles(*s.w.ctx, *ffi);
  EXPECT_TRUE(listEntry(rows, "Reverse mouse wheel")->value);
  listEntry(rows, "Reverse mouse wheel")->onChanged(false);
  test::drain();
  EXPECT_EQ(s.w.fake->callsOf("session_set_reverse_mouse_wheel")[0]["value"], "N");

  // View-only: no relative mouse, the rest disabled; a Mac peer has no swap key.
  ffi->ffiModel->viewOnly = true;
  ffi->ffiModel->pi.platform = QStringLiteral("Mac OS");
  rows = toolbarKeyboardToggles(*s.w.ctx, *ffi);
  EXPECT_EQ(toolbarLabels(rows), (std::vector<std::string>{"Reverse mouse wheel", "swap-left-right-mouse"}));
  // The reverse wheel still has its value in view-only mode, but no remaining row can be changed.
  for (const auto& r : rows) EXPECT_FALSE(r.enabled());
  // Without keyboard permission: nothing.
  (*ffi->ffiModel->permissions)[QStringLiteral("keyboard")] = false;
  EXPECT_TRUE(toolbarKeyboardToggles(*s.w.ctx, *ffi).empty());
}

// A Mac peer may switch whatever its version and key. On Windows two things must hold together:
// version 1.4.8 or later and one of the mag or exclude-from-capture keys. 1.5.0 with the virtual
// display key fails on the key, 1.4.7 with mag fails on the version, and Linux fails although both
// would do on Windows.
TEST(ToolbarListsTest, DisplaySwitchInPrivacyModeByPlatformVersionAndKey) {
  struct PrivacyCase {
    const char* platform;
    const char* version;
    const char* key;
    bool allowed;
  };
  const PrivacyCase cases[] = {
      {"Mac OS", "1.0.0", "anything", true},
      {"Windows", "1.4.8", "privacy_mode_impl_mag", true},
      {"Windows", "1.4.7", "privacy_mode_impl_mag", false},
      {"Windows", "1.4.8", "privacy_mode_impl_exclude_from_capture", true},
      {"Windows", "1.4.7", "privacy_mode_impl_exclude_from_capture", false},
      {"Windows", "1.5.0", "privacy_mode_impl_virtual_display", false},
      {"Linux", "1.5.0", "privacy_mode_impl_mag", false},
  };
  // One session serves all cases because each overwrites the platform and version and passes its
  // own key.
  ToolbarSession s;
  for (const PrivacyCase& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.version + " " + c.key);
    s.pi().platform = QString::fromLatin1(c.platform);
    s.pi().version = QString::fromLatin1(c.version);
    EXPECT_EQ(allowDisplaySwitchInPrivacyMode(*s.w.ctx, s.pi(), QString::fromLatin1(c.key)), c.allowed);
  }
  // Runs on the peer the last case left behind, Linux 1.5.0, so reordering the table changes what
  // this line checks.
  EXPECT_TRUE(toolbarPrivacyMode(QStringLiteral("privacy_mode_impl_mag"), *s.ffi).empty());
}

TEST(ToolbarListsTest, VirtualDisplayRowsSendTheirIndexThenCallBack) {
  ToolbarSession s;
  // Being installed is not enough: with no driver named yet, the menu is empty.
  s.pi().platformAdditions["is_installed"] = true;
  int clicks = 0;
  EXPECT_TRUE(
      getVirtualDisplayMenuChildren(*s.w.ctx, *s.ffi, ToolbarSession::kPeer, [&] { ++clicks; }).empty());

  s.pi().platformAdditions["idd_impl"] = "pallorin_idd";
  // Holds the numbers of the displays that are plugged in, counted from 1. With 2 and 4 in it the
  // four rows read off, on, off, on; the row count does not depend on the list.
  s.pi().platformAdditions["pallorin_virtual_displays"] = Json::array({2, 4});
  auto own = getVirtualDisplayMenuChildren(*s.w.ctx, *s.ffi, ToolbarSession::kPeer, [&] { ++clicks; });
  EXPECT_EQ(toolbarLabels(own.displays),
            (std::vector<std::string>{"Virtual display 1", "Virtual display 2", "Virtual display 3",
                                      "Virtual display 4"}));
  EXPECT_EQ((std::vector<bool>{own.displays[0].value, own.displays[1].value, own.displays[2].value,
                               own.displays[3].value}),
            (std::vector<bool>{false, true, false, true}));
  // The vector counts from 0 and the core from 1: position 2 is "Virtual display 3" and must send
  // index 3.
  own.displays[2].onChanged(true);
  own.displays[1].onChanged(false);
  own.plugOutAll->onPressed();
  test::drain();
  const auto calls = s.w.fake->callsOf("session_toggle_virtual_display");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["index"], 3);
  EXPECT_EQ(calls[0]["on"], true);
  EXPECT_EQ(calls[1]["index"], 2);
  EXPECT_EQ(calls[1]["on"], false);
  // -1 with "on" false addresses all displays at once.
  EXPECT_EQ(calls[2]["index"], -1);
  EXPECT_EQ(calls[2]["on"], false);
  // Each of the three actions calls back once, whether it plugs in, plugs out or clears them all.
  EXPECT_EQ(clicks, 3);

  // Privacy mode disables every row.
  PrivacyModeState::find(*s.w.ctx, ToolbarSession::kPeer).set(QStringLiteral("privacy_mode_impl_mag"));
  own = getVirtualDisplayMenuChildren(*s.w.ctx, *s.ffi, ToolbarSession::kPeer);
  for (const auto& row : own.displays) EXPECT_FALSE(row.enabled());
  EXPECT_FALSE(own.plugOutAll->enabled());
  // Ends privacy mode, so that the counter cases below are judged by their count alone.
  PrivacyModeState::find(*s.w.ctx, ToolbarSession::kPeer).set(QString());

  // Tervane's driver: a counter of 0 to 4.
  s.pi().platformAdditions["idd_impl"] = "tervane_idd";
  struct CounterCase {
    int count;
    bool minus, plus, plugOut;
  };
  for (const CounterCase& c : {CounterCase{0, false, true, false}, CounterCase{2, true, true, true},
                               CounterCase{4, true, false, true}}) {
    SCOPED_TRACE(c.count);
    s.pi().platformAdditions["tervane_virtual_displays"] = c.count;
    const auto menu = getVirtualDisplayMenuChildren(*s.w.ctx, *s.ffi, ToolbarSession::kPeer);
    EXPECT_EQ(menu.count, std::optional<int>(c.count));
    EXPECT_TRUE(menu.displays.empty());
    // An action that is not possible is an empty function, not a disabled row, so it has to be
    // tested before it is called. At 0 there is nothing to remove and at 4 no room to add; at 2
    // both exist.
    EXPECT_EQ(static_cast<bool>(menu.minus), c.minus);
    EXPECT_EQ(static_cast<bool>(menu.plus), c.plus);
    EXPECT_EQ(menu.plugOutAll->enabled(), c.plugOut);
  }
  s.w.fake->clearCalls();
  // A count between the limits is needed here, since calling an empty function would throw.
  s.pi().platformAdditions["tervane_virtual_displays"] = 2;
  auto menu = getVirtualDisplayMenuChildren(*s.w.ctx, *s.ffi, ToolbarSession::kPeer);
  menu.minus();
  menu.plus();
  test::drain();
  const auto counter = s.w.fake->callsOf("session_toggle_virtual_display");
  ASSERT_EQ(counter.size(), 2u);
  // Compares the whole argument object, so an extra or missing member fails too. This driver is
  // not told which display to remove: the index is 0 and "on" carries the direction.
  EXPECT_EQ(counter[0], (FakeJson{{"sessionId", s.sessionText()}, {"index", 0}, {"on", false}}));
  EXPECT_EQ(counter[1]["on"], true);

  // Not installed, or not Windows: no menu.
  s.pi().platformAdditions["is_installed"] = false;
  EXPECT_FALSE(showVirtualDisplayMenu(*s.ffi));
}

// The next display is the current one plus one, wrapping at the total: 0 of 3 goes to 1, and 2 of
// 3 goes to 0. From all displays (-1), or from an index past the end such as 5 of 2, it starts at
// 0. The label is the index plus one, or "*" where the index names no display. With one display or
// none there is nothing to switch to and no call is made.
TEST(MonitorCycleTest, StepsThroughTheDisplaysOrOpensWindows) {
  struct CycleCase {
    const char* name;
    int total;
    int current;
    bool individual;
    const char* label;
    const char* tooltip;
    std::vector<std::string> calls;
  };
  const CycleCase cases[] = {
      {"first of three", 3, 0, false, "1", "Switch display (1/3)", {"sameTab 1 p no-cursor"}},
      {"third of three wraps", 3, 2, false, "3", "Switch display (3/3)", {"sameTab 0 p no-cursor"}},
      {"all displays", 3, -1, false, "*", "Switch display (*/3)", {"sameTab 0 p no-cursor"}},
      {"out of range", 2, 5, false, "*", "Switch display (*/2)", {"sameTab 0 p no-cursor"}},
      {"one display", 1, 0, false, "1", "Switch display (1/1)", {}},
      {"no displays", 0, 0, false, "*", "Switch display (*/0)", {}},
      {"individual windows", 2, 1, true, "2", "Switch display (2/2)", {"newWindow 0 p"}},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarSession s;
    s.setDisplays(c.total);
    // Held constant, so that the individual windows option alone decides between switching in the
    // same tab and opening a new window.
    s.pi().isSupportMultiUiSession = true;
    CurrentDisplayState::find(*s.w.ctx, ToolbarSession::kPeer).set(c.current);
    answerText(s, "session_get_displays_as_individual_windows", c.individual ? "Y" : "N");
    MonitorCycle cycle(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
    EXPECT_EQ(cycle.label(), QString::fromLatin1(c.label));
    EXPECT_EQ(cycle.tooltip(), QString::fromLatin1(c.tooltip));
    cycle.next();
    test::drain();
    // The whole list is compared, so a step that both switches the tab and opens a window fails.
    EXPECT_EQ(s.ops->calls, c.calls);
  }
}

// Voice-call input operations that answer what the test scripts.
class ScriptedAudioInput final : public AudioInput {
 public:
  // Hands out a future that stays pending until the test settles the promise, which makes the
  // state between asking and answering observable.
  bridge::Future<AudioDevicesInfo> getDevicesInfo(bool isCm) override {
    calls.push_back(isCm ? "getDevicesInfo(cm)" : "getDevicesInfo");
    return promise.future();
  }
  bridge::Future<void> setDevice(const QString& name, bool isCm) override {
    calls.push_back("setDevice " + name.toStdString() + (isCm ? " cm" : ""));
    return bridge::Future<void>::ready({});
  }
  // Settled once by the test, so an object of this class serves a single load; each step makes a
  // new one.
  bridge::Promise<AudioDevicesInfo> promise;
  std::vector<std::string> calls;
};

// Three outcomes of the same load: an error, an empty device list and a real one. The first two
// must look alike to the user, with no choice shown, but the error is logged.
TEST(AudioInputChoicesTest, ShowsDevicesOnlyOnceThereAreSomeAndStoresAChoice) {
  test_support::LogCapture log;
  for (int step = 0; step < 3; ++step) {
    ToolbarSession s;
    auto input = std::make_shared<ScriptedAudioInput>();
    // Registered before the choices are made, so that they find this object in the context. The
    // test keeps its own share of it in order to settle the promise and read the calls.
    s.w.ctx->registry().put<AudioInput>(QString(), input);
    AudioInputChoices choices(*s.w.ctx);
    choices.load();
    EXPECT_FALSE(choices.visible());  // pending
    if (step == 0) {
      input->promise.settle(bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no audio")));
      EXPECT_FALSE(choices.visible());
      EXPECT_EQ(log.count_containing("no audio"), 1u);
    } else if (step == 1) {
      input->promise.settle(AudioDevicesInfo{});
      EXPECT_FALSE(choices.visible());
    } else {
      input->promise.settle(
          AudioDevicesInfo{{QStringLiteral("System Sound"), QStringLiteral("Mic")}, QStringLiteral("Mic")});
      ASSERT_TRUE(choices.visible());
      EXPECT_EQ(choices.current(), QStringLiteral("Mic"));
      choices.choose(QStringLiteral("System Sound"));
      // Neither call carries the cm mark, and choosing a device does not ask for the devices
      // again.
      EXPECT_EQ(input->calls, (std::vector<std::string>{"getDevicesInfo", "setDevice System Sound"}));
    }
  }
}

}  // namespace
}  // namespace ui
