// The General and Display pages' rules over the fake bridge: the language
// list and the drop-down's entries, the service section and its button's
// 1 s pause on virtual time, the order of a language pick, the Wayland
// token's answers, and the default session options' stores and forms.
#include "ui/models/desktop_setting_page/general_display_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/option_store_fake.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;

// The user-default store beside the fake's server and local stores.
struct RulesRig {
  test::TestWindow w;
  // Declared after the window because the store installs itself on that window's fake.
  std::shared_ptr<test::OptionStoreFake> store = test::OptionStoreFake::install(*w.fake);
  std::map<std::string, std::string> userDefault;
  // Answers by call name; a name nobody set reads as false, since the map creates it on first
  // lookup.
  std::map<std::string, bool> flags;

  // The handlers capture this, so a rig must stay where it was built and outlive the calls made
  // through it.
  RulesRig() {
    w.fake->setHandler("main_get_user_default_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(test::OptionStoreFake::at(userDefault, a["key"]));
    });
    w.fake->setHandler("main_set_user_default_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      userDefault[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    for (const char* f : {"is_outgoing_only", "is_disable_settings", "is_custom_client"}) {
      const std::string name = f;
      w.fake->setHandler(
          name, [this, name](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(flags[name]); });
    }
  }

  // Runs a task to its end and gives its value, or nullopt for a failed task. The callback writes
  // to a local, so the task must finish within the drain.
  template <class T>
  std::optional<T> run(Task<T> task) {
    auto future = toFuture(*w.ctx, std::move(task));
    std::optional<T> out;
    future.then([&out](bridge::Outcome<T> r) {
      if (r) out = r.value();
    });
    test::drain();
    return out;
  }
};

std::vector<std::pair<std::string, std::string>> languagePairs(const std::vector<LanguageEntry>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : list) out.emplace_back(l.code.toStdString(), l.name.toStdString());
  return out;
}

TEST(LanguageListTest, ARepeatedCodeKeepsItsFirstPlaceAndItsLastName) {
  // The j delimiter is needed because the bracket closing Deutsch (DE) is followed by a quote,
  // which would end a plain raw string early.
  auto list = readLanguageList(
      R"j([["en", "English"], ["de", "Deutsch"], ["fr", "Français"], ["de", "Deutsch (DE)"], ["tr", "Türkçe"]])j");
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(languagePairs(list.value()),
            (std::vector<std::pair<std::string, std::string>>{
                {"en", "English"}, {"de", "Deutsch (DE)"}, {"fr", "Français"}, {"tr", "Türkçe"}}));
  auto empty = readLanguageList("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
}

// Each text breaks one rule of the reader: its syntax, its size, or the shape of two text members
// per item. In the number name case a good first item doesn't rescue the list.
TEST(LanguageListTest, AnythingButAListOfTextPairsIsRefusedWhole) {
  // Spaces between brackets are valid JSON for an empty list, so only the size limit can refuse
  // these 10485762 bytes.
  const std::string huge = "[" + std::string(10 * 1024 * 1024, ' ') + "]";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "[[\"en\", \"English\"]"},
      {"an object", R"({"en": "English"})"},
      {"a text", R"("en")"},
      {"three members", R"([["en", "English", "x"]])"},
      {"one member", R"([["en"]])"},
      {"a number name", R"([["en", "English"], ["de", 1]])"},
      {"a null code", R"([[null, "English"]])"},
      {"a bare text item", R"(["en"])"},
      {"bad UTF-8", "[[\"en\", \"\xff\"]]"},
      {"10 MB", huge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readLanguageList(c.text);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_FALSE(r.error().text.empty());
    }
  }
}

// The kind of default key matters: an empty stored text matches an empty default key directly,
// while beside the key "default" it is unknown and falls back.
TEST(LanguageListTest, TheDefaultEntryComesFirstAndAnUnknownStoredCodeShowsIt) {
  const std::vector<LanguageEntry> langs{{QStringLiteral("en"), QStringLiteral("English")},
                                         {QStringLiteral("de"), QStringLiteral("Deutsch")}};
  const struct {
    const char* name;
    QString defaultKey;
    QString stored;
    QString current;
  } cases[] = {
      {"standard, listed", QString(), QStringLiteral("de"), QStringLiteral("de")},
      {"standard, unlisted", QString(), QStringLiteral("xx"), QString()},
      {"standard, default", QString(), QString(), QString()},
      {"custom, unlisted", QStringLiteral("default"), QStringLiteral("xx"), QStringLiteral("default")},
      {"custom, empty", QStringLiteral("default"), QString(), QStringLiteral("default")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LanguageChoices choices = languageChoices(langs, c.defaultKey, QStringLiteral("Default"), c.stored);
    EXPECT_EQ(choices.keys, (QStringList{c.defaultKey, QStringLiteral("en"), QStringLiteral("de")}));
    EXPECT_EQ(choices.values,
              (QStringList{QStringLiteral("Default"), QStringLiteral("English"), QStringLiteral("Deutsch")}));
    EXPECT_EQ(choices.current, c.current);
  }
}

// Order is the point: the store call is held so that the test can see both later steps wait for
// its answer.
TEST(LanguageListTest, APickStoresThenRebuildsTheWindowsThenTellsTheCore) {
  RulesRig r;
  // Filled by the reload callback with the calls made so far, which places the reload among them.
  std::vector<std::string> atReload;
  r.w.fake->hold("main_set_local_option");
  spawn(*r.w.ctx, "pick",
        pickLanguage(*r.w.ctx, QStringLiteral("de"), [&] { atReload = r.w.fake->callNames(); }));
  test::drain();
  // Nothing more until the store answers.
  EXPECT_TRUE(atReload.empty());
  EXPECT_EQ(r.w.fake->countOf("main_change_language"), 0u);
  r.w.fake->release("main_set_local_option");
  test::drain();
  EXPECT_EQ(r.store->local["lang"], "de");
  // main_change_language is missing from the record, so the core had not been told yet when the
  // windows were reloaded.
  EXPECT_EQ(atReload, std::vector<std::string>{"main_set_local_option"});
  ASSERT_EQ(r.w.fake->countOf("main_change_language"), 1u);
  EXPECT_EQ(r.w.fake->callsOf("main_change_language")[0]["lang"], "de");
}

// Outgoing only wins over the rest. Hiding the stop button leaves the start button, as the last
// two cases show: running gives none, stopped gives start.
TEST(ServiceSectionTest, ShownByBuildAndStateWithTheRightLabel) {
  const struct {
    const char* name;
    bool outgoingOnly, hideStop, stopped;
    ServiceButton button;
  } cases[] = {
      {"outgoing only, running", true, false, false, ServiceButton::none},
      {"outgoing only, stopped", true, false, true, ServiceButton::none},
      {"running", false, false, false, ServiceButton::stop},
      {"stopped", false, false, true, ServiceButton::start},
      {"hidden stop, running", false, true, false, ServiceButton::none},
      {"hidden stop, stopped", false, true, true, ServiceButton::start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serviceButtonFor(c.outgoingOnly, c.hideStop, c.stopped), c.button);
  }
  EXPECT_EQ(serviceButtonLabel(ServiceButton::start), QStringLiteral("Start"));
  EXPECT_EQ(serviceButtonLabel(ServiceButton::stop), QStringLiteral("Stop"));
}

// Follows one press through the whole pause: off at once, off while the service is still to
// answer, off for 999 ms after that, then on.
TEST(ServiceSectionTest, APressPausesTheButtonForOneSecondAfterTheServiceAnswers) {
  RulesRig r;
  auto stopped = std::make_shared<Observable<bool>>(true);
  // Must be registered before GeneralState is built, which looks the flag up in its constructor.
  r.w.ctx->registry().put<Observable<bool>>(QStringLiteral("stop-service"), stopped);
  std::vector<bool> asked;
  // Keeps each answer open until the test settles it, like a prompt the user has not answered yet.
  std::vector<bridge::Promise<void>> answers;
  GeneralState state(*r.w.ctx, [&](bool start) {
    asked.push_back(start);
    answers.emplace_back();
    return answers.back().future();
  });
  EXPECT_EQ(&state.serviceStopped(), stopped.get());
  r.store->buildin["hide-stop-service"] = "Y";
  EXPECT_EQ(state.serviceButton(), ServiceButton::start);
  state.pressService();
  test::drain();
  EXPECT_FALSE(state.serviceButtonEnabled().get());
  // A second press while paused does nothing.
  state.pressService();
  test::drain();
  // One entry, so the second press got no further than the enabled check; it is true because a
  // stopped service asks for a start.
  EXPECT_EQ(asked, std::vector<bool>{true});
  // The pause counts from the answer, not from the press.
  r.w.clock->advance(5000);
  EXPECT_FALSE(state.serviceButtonEnabled().get());
  answers.front().settle(bridge::Outcome<void>());
  test::drain();
  // The timer is set when the task resumes in the drain above, so 999 + 1 ms makes the full 1000.
  r.w.clock->advance(999);
  EXPECT_FALSE(state.serviceButtonEnabled().get());
  r.w.clock->advance(1);
  EXPECT_TRUE(state.serviceButtonEnabled().get());
  // Running now: the button stops it.
  stopped->set(false);
  // The hide-stop-service option set above is still Y, so a running service gets no button until
  // the options are cleared.
  EXPECT_EQ(state.serviceButton(), ServiceButton::none);
  r.store->buildin.clear();
  EXPECT_EQ(state.serviceButton(), ServiceButton::stop);
  state.pressService();
  test::drain();
  // The button works again after the pause, and false now asks for a stop.
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

TEST(ServiceSectionTest, WithoutTheHomePageTheStateReadsTheOptionOnce) {
  RulesRig r;
  r.store->server["stop-service"] = "Y";
  r.flags["is_outgoing_only"] = true;
  // No flag is in the registry, so the constructor reads stop-service from the server store. The
  // empty function makes a press return before it switches the button off.
  GeneralState state(*r.w.ctx, {});
  EXPECT_TRUE(state.serviceStopped().get());
  EXPECT_EQ(state.serviceButton(), ServiceButton::none);
  // No way to start it: the press leaves the button as it was.
  state.pressService();
  test::drain();
  EXPECT_TRUE(state.serviceButtonEnabled().get());
}

// Each push queues one answer for the next call, in order. A get turns an error into empty text,
// while a clear must keep it apart from success, since there empty means cleared.
TEST(WaylandTokenTest, GetAndClearAnswerTheTokenAndTheCoresError) {
  RulesRig r;
  r.w.fake->push("main_handle_wayland_screencast_restore_token", FakeJson("token-1"));
  EXPECT_EQ(r.run(waylandRestoreToken(*r.w.ctx)), QStringLiteral("token-1"));
  r.w.fake->push("main_handle_wayland_screencast_restore_token",
                 bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no portal")));
  EXPECT_EQ(r.run(waylandRestoreToken(*r.w.ctx)), QString());
  r.w.fake->push("main_handle_wayland_screencast_restore_token", FakeJson(""));
  EXPECT_EQ(r.run(clearWaylandRestoreToken(*r.w.ctx)), QString());
  r.w.fake->push("main_handle_wayland_screencast_restore_token", FakeJson("cannot remove"));
  EXPECT_EQ(r.run(clearWaylandRestoreToken(*r.w.ctx)), QStringLiteral("cannot remove"));
  // A failed call is not a success.
  r.w.fake->push("main_handle_wayland_screencast_restore_token",
                 bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("gone")));
  auto failed = r.run(clearWaylandRestoreToken(*r.w.ctx));
  // run gives a value here because the coroutine returns the error as text and does not fail
  // itself.
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->isEmpty());
  const auto calls = r.w.fake->callsOf("main_handle_wayland_screencast_restore_token");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], (FakeJson{{"key", "wayland-restore-token"}, {"value", "get"}}));
  // Calls 0 and 1 were gets, so index 2 is the first clear; both use the same key.
  EXPECT_EQ(calls[2], (FakeJson{{"key", "wayland-restore-token"}, {"value", "clear"}}));
}

// Fixes the number of rows and samples their order, so a row added or moved can need a change here
// too.
TEST(DefaultSettingsTest, TwentyRowsInOrder) {
  const auto& rows = otherDefaultSettings();
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.front(), std::pair(QStringLiteral("View Mode"), QStringLiteral("view_only")));
  EXPECT_EQ(rows[8], std::pair(QStringLiteral("Mute"), QStringLiteral("disable_audio")));
  EXPECT_EQ(rows[15],
            std::pair(QStringLiteral("swap-left-right-mouse"), QStringLiteral("swap-left-right-mouse")));
  EXPECT_EQ(rows.back(), std::pair(QStringLiteral("Allow terminal apps to copy to clipboard"),
                                   QStringLiteral("allow-terminal-clipboard-write")));
}

// Off has two forms: disable_audio gives empty text on a standard build and N on a custom one,
// while enable-file-copy-paste gives N on both. The terminal row's empty text becomes N later, in
// the setter.
TEST(DefaultSettingsTest, WriteFormsByKeyAndBuild) {
  const struct {
    const char* key;
    bool on, custom;
    const char* text;
  } cases[] = {
      {"disable_audio", true, false, "Y"},
      {"disable_audio", false, false, ""},
      {"disable_audio", false, true, "N"},
      {"enable-file-copy-paste", false, false, "N"},
      {"enable-file-copy-paste", false, true, "N"},
      {"enable-file-copy-paste", true, false, "Y"},
      {"allow-terminal-clipboard-write", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.on ? " on" : " off") + (c.custom ? " custom" : ""));
    EXPECT_EQ(otherDefaultSettingText(QString::fromLatin1(c.key), c.on, c.custom),
              QString::fromLatin1(c.text));
  }
  // Only the exact text Y ticks a row; lower case and a leading space are not forgiven.
  for (const char* stored : {"", "N", "y", "YES", " Y"})
    EXPECT_FALSE(otherDefaultSettingTicked(QString::fromLatin1(stored)));
  EXPECT_TRUE(otherDefaultSettingTicked(QStringLiteral("Y")));
}

TEST(DefaultSettingsTest, TheTerminalClipboardOptionLivesInTheLocalStoreAsYOrN) {
  RulesRig r;
  const QString terminal = QStringLiteral("allow-terminal-clipboard-write");
  // The two stores disagree on purpose, so a read from the wrong one would give N.
  r.store->local["allow-terminal-clipboard-write"] = "Y";
  r.userDefault["allow-terminal-clipboard-write"] = "N";
  r.userDefault["i444"] = "Y";
  EXPECT_EQ(getOtherDefaultSettingOption(*r.w.ctx, terminal), QStringLiteral("Y"));
  EXPECT_EQ(getOtherDefaultSettingOption(*r.w.ctx, QStringLiteral("i444")), QStringLiteral("Y"));
  // The same empty text goes to both options: the local store gets N, the user defaults keep it
  // empty.
  static_cast<void>(setOtherDefaultSettingOption(*r.w.ctx, terminal, QString()));
  static_cast<void>(setOtherDefaultSettingOption(*r.w.ctx, QStringLiteral("i444"), QString()));
  test::drain();
  EXPECT_EQ(r.store->local["allow-terminal-clipboard-write"], "N");
  EXPECT_EQ(r.userDefault["allow-terminal-clipboard-write"], "N");
  EXPECT_EQ(r.userDefault["i444"], "");
  static_cast<void>(setOtherDefaultSettingOption(*r.w.ctx, terminal, QStringLiteral("Y")));
  test::drain();
  EXPECT_EQ(r.store->local["allow-terminal-clipboard-write"], "Y");
  // A failed read is an unticked row.
  r.w.fake->push("main_get_user_default_option",
                 bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("x")));
  EXPECT_EQ(getOtherDefaultSettingOption(*r.w.ctx, QStringLiteral("i444")), QString());
}

// Flags start false and nothing is fixed, so the terminal row is editable at first. Disabling
// settings locks it and leaves i444 open; fixing i444 then locks that one.
TEST(DefaultSettingsTest, ReadOnlyWhenFixedAndTheTerminalRowAlsoWithDisabledSettings) {
  RulesRig r;
  const QString terminal = QStringLiteral("allow-terminal-clipboard-write");
  EXPECT_FALSE(isOtherDefaultSettingReadOnly(*r.w.ctx, terminal));
  r.flags["is_disable_settings"] = true;
  EXPECT_TRUE(isOtherDefaultSettingReadOnly(*r.w.ctx, terminal));
  EXPECT_FALSE(isOtherDefaultSettingReadOnly(*r.w.ctx, QStringLiteral("i444")));
  r.store->fixed.insert("i444");
  EXPECT_TRUE(isOtherDefaultSettingReadOnly(*r.w.ctx, QStringLiteral("i444")));
}

}  // namespace
}  // namespace ui::settings
