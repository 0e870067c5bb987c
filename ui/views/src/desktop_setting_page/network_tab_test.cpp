// The Network tab offscreen: locked and unlocked, the rows the build and
// the server allow, the switches, the proxy dialog and the server settings
// dialog, their memory over many openings, and their pictures.
#include "ui/views/desktop_setting_page/network_tab.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "harness.hpp"
#include "standin_settings.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/registry.hpp"
#include "ui/models/desktop_setting_page/network_rules.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/option_store_fake.hpp"
#include "ui/models/server_config.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/views/desktop_setting_page/setting_page_view.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/setting_widgets/server_settings_dialog.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui::settings::network_test {
namespace {

using bridge::FakeJson;

// Objects released with deleteLater() wait for a DeferredDelete event, which a plain
// processEvents() call does not deliver here. It is sent by hand between two drains: the first
// lets tasks finish and schedule deletions, the second handles whatever the deletions set off.
void settle() {
  test::drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::drain();
}

// The main window's Network tab over the fake core: option stores, build
// flags, the public-server answer, the stored proxy and the administrator.
struct NetworkRig {
  // The window fixture has to come first: the option store is installed on its fake core, and
  // members are destroyed in reverse order, so the fixture outlives the rest.
  test::WindowFixture w;
  std::shared_ptr<test::OptionStoreFake> store = test::OptionStoreFake::install(*w.fake);
  // A flag that a test does not set is created as false when a handler first looks it up.
  std::map<std::string, bool> flags;
  std::optional<bool> publicServer = false;  // none: the call fails
  FakeJson socks = FakeJson::array();
  std::shared_ptr<FFI> global;
  std::unique_ptr<OverlayHost> host;
  // Handed to the host in open() and not deleted by the rig. It is null until then.
  Network* tab = nullptr;

  NetworkRig() {
    for (const char* f : {"is_outgoing_only", "is_custom_client", "main_is_installed"}) {
      const std::string name = f;
      // The handlers read the rig's fields when they are called, so a test may change an answer
      // between two redraws. They hold a pointer to the rig, which therefore must stay where it
      // was built.
      w.fake->setHandler(
          name, [this, name](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(flags[name]); });
    }
    w.fake->setHandler("main_is_using_public_server", [this](const FakeJson&) -> bridge::FakeAnswer {
      if (!publicServer) return bridge::BridgeError::exception(QStringLiteral("no answer"));
      return FakeJson(*publicServer);
    });
    w.fake->setHandler("main_check_super_user_permission",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
    // The proxy dialog takes this number as the longest password it accepts, and a test below
    // checks for 12.
    w.fake->setHandler("main_max_encrypt_len",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(12); });
    w.fake->setHandler("main_get_socks", [this](const FakeJson&) -> bridge::FakeAnswer { return socks; });
    // Behaves like a small store: an empty proxy clears the settings to an empty array, anything
    // else is kept as address, user name and password in that order. main_get_socks then returns
    // the same array.
    w.fake->setHandler("main_set_socks", [this](const FakeJson& a) -> bridge::FakeAnswer {
      socks =
          a["proxy"] == "" ? FakeJson::array() : FakeJson::array({a["proxy"], a["username"], a["password"]});
      return FakeJson();
    });
    // An empty string means the address is fine, other text is the reason for refusing it.
    // "h:1080" passes, while "invalid:1080" gives "Invalid server" because the address contains
    // the word "invalid".
    w.fake->setHandler("main_test_if_valid_server", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["server"].get<std::string>().find("invalid") == std::string::npos ? ""
                                                                                          : "Invalid server");
    });
    w.fake->setHandler("main_get_options", [this](const FakeJson&) -> bridge::FakeAnswer {
      // The answer is a JSON string that itself holds the JSON text of the options, hence the dump
      // inside a second FakeJson.
      return FakeJson(FakeJson(store->server).dump());
    });
    global = std::make_shared<FFI>(*w.ctx);
    // The tab looks the session object up in the registry to find its dialog manager. Without this
    // entry a click on the server or proxy row would open nothing.
    w.ctx->registry().put<FFI>(QString(), global);
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    // Not a leak: the host is passed as the parent and deletes it.
    new ThemeApplier(*w.ctx, host.get());
    host->resize(900, 700);
  }
  // Dialogs are closed first and their tasks run out while the host still exists. After the host
  // is gone, a second settle() carries out the deletions this caused, with the fake core still in
  // place.
  ~NetworkRig() {
    global->dialogManager().dismissAll();
    settle();
    host.reset();
    settle();
  }
  void open() {
    tab = new Network(*w.ctx);
    host->setContent(tab);
    host->show();
    // Focus checks need an active window, and offscreen nothing else activates the host.
    QApplication::setActiveWindow(host.get());
    // Lets the public-server answer arrive, so the rows that depend on it are in the card when
    // open() returns.
    settle();
  }
  template <class T = QWidget>
  T* find(const char* name) const {
    return host->findChild<T*>(QString::fromLatin1(name));
  }
  // The rows of the card from top to bottom, by name.
  std::vector<std::string> rows() const {
    std::vector<NetworkTile*> tiles;
    for (QWidget* child : host->findChildren<QWidget*>()) {
      auto* t = dynamic_cast<NetworkTile*>(child);
      // Hidden tiles are left out. Visibility is asked relative to the host, so it does not depend
      // on the host itself being on screen.
      if (t != nullptr && t->isVisibleTo(host.get())) tiles.push_back(t);
    }
    // Tiles sit in different parents, some in the card and some in the holder for late rows, so
    // their heights are compared in the host's coordinates.
    std::sort(tiles.begin(), tiles.end(), [this](QWidget* a, QWidget* b) {
      return a->mapTo(host.get(), QPoint()).y() < b->mapTo(host.get(), QPoint()).y();
    });
    std::vector<std::string> out;
    for (NetworkTile* t : tiles) out.push_back(t->objectName().toStdString());
    return out;
  }
  // The cast is to a reference, so a context with another kind of sink throws here and does not
  // hand back null.
  test::FakeToastSink& toasts() const { return dynamic_cast<test::FakeToastSink&>(w.ctx->toasts()); }
  test::FakeClipboard& clipboard() const { return dynamic_cast<test::FakeClipboard&>(w.ctx->clipboard()); }
  // Looks the switch up afresh on each call. A redraw replaces the switches, so a pointer from
  // before it must not be used afterwards.
  SettingSwitch* toggle(const char* row) const {
    QWidget* r = find(row);
    return r == nullptr ? nullptr : r->findChild<SettingSwitch*>();
  }
  // The name belongs to the outer field widget; the line edit inside has the same name in each
  // field, so the search has to start from the field.
  QLineEdit* edit(const char* field) const {
    QWidget* f = find(field);
    return f == nullptr ? nullptr : f->findChild<QLineEdit*>(QStringLiteral("fieldEdit"));
  }
  QString errorOf(const char* field) const {
    QWidget* f = find(field);
    // A missing field gives a text of its own, so a test that expects no error fails and does not
    // pass by accident.
    if (f == nullptr) return QStringLiteral("<no field>");
    // A field makes its error line when it first has an error to show.
    auto* label = f->findChild<QLabel*>(QStringLiteral("fieldError"));
    return label != nullptr && label->isVisibleTo(host.get()) ? label->text() : QString();
  }
};

// ---- The tab -----------------------------------------------------------------

TEST(NetworkTabTest, InstalledStartsLockedAndUnlocksForGood) {
  NetworkRig r;
  // Set before open(), because the tab reads this flag once, in its constructor.
  r.flags["main_is_installed"] = true;
  r.open();
  EXPECT_TRUE(r.tab->locked());
  EXPECT_TRUE(r.tab->lockCard()->isVisibleTo(r.tab));
  EXPECT_EQ(r.tab->lockCard()->button()->text(), QStringLiteral("Unlock Network Settings"));
  // The card sits in a wrapper that blocks mouse and keys, a second barrier besides the disabled
  // rows.
  EXPECT_TRUE(dynamic_cast<PreventMouseKey*>(r.tab->content())->blocked());
  ASSERT_NE(r.toggle("allow-websocket"), nullptr);
  EXPECT_FALSE(r.toggle("allow-websocket")->isEnabled());
  EXPECT_FALSE(r.find("networkProxyRow")->isEnabled());
  // A locked row opens nothing.
  QTest::mouseClick(r.find("networkProxyRow"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.find("proxyDialog"), nullptr);

  // The rig answers the administrator check with true, so a single click is enough here. The PIN
  // prompt is covered by the last test.
  QTest::mouseClick(r.tab->lockCard()->button(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(r.tab->locked());
  EXPECT_FALSE(r.tab->lockCard()->isVisibleTo(r.tab));
  EXPECT_FALSE(dynamic_cast<PreventMouseKey*>(r.tab->content())->blocked());
  EXPECT_TRUE(r.toggle("allow-websocket")->isEnabled());
  // This row is built anew after the unlock, once the server question has been answered again, so
  // the settle() above is needed before it can be found.
  EXPECT_TRUE(r.toggle("disable-udp")->isEnabled());
  // Redraws keep it unlocked.
  r.tab->redraw();
  settle();
  EXPECT_FALSE(r.tab->locked());
  QTest::mouseClick(r.find("networkProxyRow"), Qt::LeftButton);
  settle();
  EXPECT_NE(r.find("proxyDialog"), nullptr);
}

// Each case sets hide options, the server answer and the outgoing flag, then compares the visible
// rows in order. An unknown server answer expects the same three rows as a public one, and an
// outgoing-only build loses just the UDP row.
TEST(NetworkTabTest, RowsFollowTheBuildAndTheServer) {
  struct Case {
    const char* name;
    std::vector<const char*> hide;
    std::optional<bool> publicServer;
    bool outgoing;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"private server",
       {},
       false,
       false,
       {"networkServerRow", "networkProxyRow", "allow-websocket", "allow-insecure-tls-fallback",
        "disable-udp"}},
      {"public server", {}, true, false, {"networkServerRow", "networkProxyRow", "allow-websocket"}},
      {"public server unknown",
       {},
       std::nullopt,
       false,
       {"networkServerRow", "networkProxyRow", "allow-websocket"}},
      {"outgoing only",
       {},
       false,
       true,
       {"networkServerRow", "networkProxyRow", "allow-websocket", "allow-insecure-tls-fallback"}},
      {"server and proxy hidden",
       {"hide-server-settings", "hide-proxy-settings"},
       false,
       false,
       {"allow-websocket", "allow-insecure-tls-fallback", "disable-udp"}},
      {"all hidden",
       {"hide-server-settings", "hide-proxy-settings", "hide-websocket-settings"},
       false,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkRig r;
    // The options have to be in place before open(), since the tab reads them while it builds its
    // card.
    for (const char* h : c.hide) r.store->buildin[h] = "Y";
    r.publicServer = c.publicServer;
    r.flags["is_outgoing_only"] = c.outgoing;
    r.open();
    // Compares the order as well as the set of rows, because rows() sorts them from top to bottom.
    EXPECT_EQ(r.rows(), c.rows);
    // With everything hidden the tab makes neither the card nor its wrapper, not just an empty
    // card.
    if (c.rows.empty()) {
      EXPECT_EQ(r.tab->content(), nullptr);
      EXPECT_EQ(r.find("networkCard"), nullptr);
    }
  }
}

TEST(NetworkTabTest, SwitchesStoreThenShowTheStoredValue) {
  NetworkRig r;
  r.open();
  // WebSocket: on stores "Y"; the rebuilt switch shows it.
  SettingSwitch* ws = r.toggle("allow-websocket");
  EXPECT_FALSE(ws->isChecked());
  QTest::mouseClick(ws, Qt::LeftButton);
  // Runs the store and the redraw that follows it. The old switch is replaced here, so the checks
  // below look it up again.
  settle();
  EXPECT_EQ(r.store->server["allow-websocket"], "Y");
  EXPECT_TRUE(r.toggle("allow-websocket")->isChecked());
  // Insecure TLS: on "Y", off the build's "no" ("" standard, "N" custom).
  QTest::mouseClick(r.toggle("allow-insecure-tls-fallback"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.store->server["allow-insecure-tls-fallback"], "Y");
  QTest::mouseClick(r.toggle("allow-insecure-tls-fallback"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.store->server["allow-insecure-tls-fallback"], "");
  {
    // A second rig, because the custom-client flag gives a different value for "off": "N" here,
    // where the standard build above stored an empty string.
    NetworkRig custom;
    custom.flags["is_custom_client"] = true;
    custom.store->server["allow-insecure-tls-fallback"] = "Y";
    custom.open();
    QTest::mouseClick(custom.toggle("allow-insecure-tls-fallback"), Qt::LeftButton);
    settle();
    EXPECT_EQ(custom.store->server["allow-insecure-tls-fallback"], "N");
  }
  // UDP: "" shows off; on and off store "Y" and "N".
  EXPECT_FALSE(r.toggle("disable-udp")->isChecked());
  QTest::mouseClick(r.toggle("disable-udp"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.store->server["disable-udp"], "Y");
  EXPECT_TRUE(r.toggle("disable-udp")->isChecked());
  QTest::mouseClick(r.toggle("disable-udp"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.store->server["disable-udp"], "N");
  EXPECT_FALSE(r.toggle("disable-udp")->isChecked());

  // The rebuild waits for the store: until it completes the tab stays;
  // a store the core did not keep shows the old value again.
  r.store->refuseWrites = true;
  // Holding the call keeps the store pending, which makes the moment between the click and the
  // rebuild visible.
  r.w.fake->hold("main_set_option");
  ws = r.toggle("allow-websocket");
  QTest::mouseClick(ws, Qt::LeftButton);
  settle();
  // The same pointer shows that no redraw has happened yet. The switch already shows the user's
  // choice, off.
  EXPECT_EQ(r.toggle("allow-websocket"), ws);
  EXPECT_FALSE(ws->isChecked());
  r.w.fake->release("main_set_option");
  settle();
  // The old pointer is compared and not followed, as the switch it named has been replaced.
  EXPECT_NE(r.toggle("allow-websocket"), ws);
  EXPECT_TRUE(r.toggle("allow-websocket")->isChecked());  // still the stored "Y"
  r.store->refuseWrites = false;

  // A fixed key: disabled with its stored value.
  r.store->fixed = {"allow-websocket", "disable-udp"};
  r.store->server["disable-udp"] = "Y";
  // Whether a key is fixed is read when a row is built, so the change above needs a redraw to
  // show.
  r.tab->redraw();
  settle();
  EXPECT_FALSE(r.toggle("allow-websocket")->isEnabled());
  EXPECT_TRUE(r.toggle("allow-websocket")->isChecked());
  EXPECT_FALSE(r.toggle("disable-udp")->isEnabled());
  EXPECT_TRUE(r.toggle("disable-udp")->isChecked());
  // The counter-check: a key that is not in the fixed list stays usable after the same redraw.
  EXPECT_TRUE(r.toggle("allow-insecure-tls-fallback")->isEnabled());
}

TEST(NetworkTabTest, TooltipsShowAfterOneSecondOnTheTitle) {
  NetworkRig r;
  // Wrapping each key in angle brackets shows which keys were translated and where the empty line
  // falls. It is set before open(), because the tiles translate their texts when they are built.
  r.w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson("<" + a["name"].get<std::string>() + ">");
  });
  r.open();
  auto* tile = r.find<NetworkTile>("disable-udp");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->tooltip(), QStringLiteral("<disable-udp-tip>\n\n<server-oss-not-support-tip>"));
  EXPECT_EQ(r.find<NetworkTile>("allow-websocket")->tooltip(),
            QStringLiteral("<websocket_tip>\n\n<server-oss-not-support-tip>"));
  EXPECT_TRUE(r.find<NetworkTile>("networkServerRow")->tooltip().isEmpty());
  // The event goes straight to the title area, where the tile's filter listens, so no real pointer
  // movement is needed.
  QEvent enter(QEvent::HoverEnter);
  QApplication::sendEvent(tile->titleArea(), &enter);
  // The fake clock stops one millisecond short of the delay: at 999 there is no tip, and one more
  // makes the full 1000.
  r.w.clock->advance(999);
  settle();
  EXPECT_FALSE(QToolTip::isVisible());
  r.w.clock->advance(1);
  settle();
  EXPECT_TRUE(QToolTip::isVisible());
  // The tooltip is shared by the whole application, so it is hidden here and does not show up in
  // later tests.
  QToolTip::hideText();
}

// ---- The proxy dialog -----------------------------------------------------------

TEST(ProxyDialogTest, StoresWithTheSchemeAfterTestingWithout) {
  NetworkRig r;
  r.open();
  QTest::mouseClick(r.find("networkProxyRow"), Qt::LeftButton);
  settle();
  ASSERT_NE(r.find("proxyDialog"), nullptr);
  // The cursor starts in the server box, so a user can type the address right away.
  EXPECT_TRUE(r.edit("proxyServerField")->hasFocus());
  EXPECT_EQ(r.edit("proxyPasswordField")->maxLength(), 12);
  EXPECT_EQ(r.edit("proxyPasswordField")->echoMode(), QLineEdit::Password);
  QTest::keyClicks(r.edit("proxyServerField"), QStringLiteral("socks5://invalid:1080"));
  QTest::keyClicks(r.edit("proxyUserField"), QStringLiteral("ann"));
  // Two trailing spaces are typed on purpose; the stored password below comes without them. With 8
  // characters it stays under the limit of 12, so the box does not cut it.
  QTest::keyClicks(r.edit("proxyPasswordField"), QStringLiteral("secret  "));
  // Enter in a box has to submit just as the OK button does, which is used for the second try.
  QTest::keyClick(r.edit("proxyServerField"), Qt::Key_Return);
  settle();
  // Refused: the reason under the box, nothing stored, still open.
  EXPECT_EQ(r.errorOf("proxyServerField"), QStringLiteral("Invalid server"));
  EXPECT_EQ(r.w.fake->countOf("main_set_socks"), 0u);
  EXPECT_EQ(r.w.fake->callsOf("main_test_if_valid_server").back()["server"], "invalid:1080");
  // Selecting the old text makes the typed address replace it and not follow it.
  r.edit("proxyServerField")->selectAll();
  QTest::keyClicks(r.edit("proxyServerField"), QStringLiteral("socks5://h:1080"));
  QTest::mouseClick(r.find("proxyOk"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.w.fake->callsOf("main_test_if_valid_server").back()["server"], "h:1080");
  // The stored address keeps the scheme that was left out of the test call.
  EXPECT_EQ(r.socks, FakeJson::array({"socks5://h:1080", "ann", "secret"}));
  EXPECT_EQ(r.find("proxyDialog"), nullptr);
  // Opened again: the stored values, the password hidden until the eye.
  changeSocks5Proxy(*r.w.ctx);
  settle();
  EXPECT_EQ(r.edit("proxyServerField")->text(), QStringLiteral("socks5://h:1080"));
  EXPECT_EQ(r.edit("proxyPasswordField")->text(), QStringLiteral("secret"));
  QTest::mouseClick(r.find("proxyPasswordField")->findChild<QToolButton*>(QStringLiteral("passwordEye")),
                    Qt::LeftButton);
  EXPECT_EQ(r.edit("proxyPasswordField")->echoMode(), QLineEdit::Normal);
  // Escape takes the cancel path and closes the dialog without a new store.
  QTest::keyClick(r.edit("proxyServerField"), Qt::Key_Escape);
  settle();
  EXPECT_EQ(r.find("proxyDialog"), nullptr);
}

TEST(ProxyDialogTest, BusyWhileTheCoreTestsAndASecondOkDoesNothing) {
  NetworkRig r;
  r.open();
  changeSocks5Proxy(*r.w.ctx);
  settle();
  QTest::keyClicks(r.edit("proxyServerField"), QStringLiteral("h:1080"));
  // Keeps the check pending, so the dialog stays in its busy state for the lines below.
  r.w.fake->hold("main_test_if_valid_server");
  QTest::mouseClick(r.find("proxyOk"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(r.find("proxyProgress")->isVisibleTo(r.host.get()));
  // A second submit by Enter while the first is still waiting. The count of 1 below shows that it
  // did not start another check.
  QTest::keyClick(r.edit("proxyServerField"), Qt::Key_Return);
  settle();
  EXPECT_EQ(r.w.fake->countOf("main_test_if_valid_server"), 1u);
  r.w.fake->release("main_test_if_valid_server");
  settle();
  // Once the check is released, the two submits have led to a single store.
  EXPECT_EQ(r.w.fake->countOf("main_set_socks"), 1u);
  EXPECT_EQ(r.find("proxyDialog"), nullptr);
}

TEST(ProxyDialogTest, FixedShowsTheStoredValuesDisabledWithCancelOnly) {
  NetworkRig r;
  // This key marks the proxy as fixed by the build, which takes away the OK button and disables
  // the boxes.
  r.store->fixed = {"proxy-url"};
  r.socks = FakeJson::array({"http://p:8080", "u", "pw"});
  r.open();
  changeSocks5Proxy(*r.w.ctx);
  settle();
  ASSERT_NE(r.find("proxyDialog"), nullptr);
  for (const char* f : {"proxyServerField", "proxyUserField", "proxyPasswordField"}) {
    SCOPED_TRACE(f);
    // isEnabled() takes the parents into account, so disabling the field widget is enough to
    // disable the edit inside it.
    EXPECT_FALSE(r.edit(f)->isEnabled());
  }
  EXPECT_EQ(r.edit("proxyServerField")->text(), QStringLiteral("http://p:8080"));
  EXPECT_EQ(r.find("proxyOk"), nullptr);
  EXPECT_NE(r.find("proxyCancel"), nullptr);
  // The key goes to the dialog itself, since the disabled boxes cannot take it. With no submit
  // action set, the dialog has to stay open.
  QTest::keyClick(r.find("proxyDialog"), Qt::Key_Return);
  settle();
  EXPECT_NE(r.find("proxyDialog"), nullptr);
  EXPECT_EQ(r.w.fake->countOf("main_set_socks"), 0u);
  EXPECT_EQ(r.w.fake->countOf("main_test_if_valid_server"), 0u);
}

// ---- The server settings dialog ----------------------------------------------------

TEST(ServerSettingsDialogTest, OkStoresChecksAndRebuildsTheTab) {
  NetworkRig r;
  // Stored before the dialog opens, to show that the boxes are filled from the core's options.
  r.store->server["custom-rendezvous-server"] = "id.example";
  r.store->server["key"] = "pk";
  r.open();
  QTest::mouseClick(r.find("networkServerRow"), Qt::LeftButton);
  settle();
  ASSERT_NE(r.find("serverSettingsDialog"), nullptr);
  EXPECT_TRUE(r.edit("serverIdField")->hasFocus());
  EXPECT_EQ(r.edit("serverIdField")->text(), QStringLiteral("id.example"));
  EXPECT_EQ(r.edit("serverKeyField")->text(), QStringLiteral("pk"));
  EXPECT_TRUE(r.edit("serverKeyField")->inputMethodHints().testFlag(Qt::ImhSensitiveData));
  EXPECT_TRUE(r.edit("serverKeyField")->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
  // Enter is not OK here.
  QTest::keyClick(r.edit("serverIdField"), Qt::Key_Return);
  settle();
  EXPECT_EQ(r.w.fake->countOf("main_test_if_valid_server"), 0u);

  r.edit("serverApiField")->setFocus();
  // Both the API address and the relay are wrong now. The first OK reports the relay, and the API
  // error shows up after the relay has been corrected.
  QTest::keyClicks(r.edit("serverApiField"), QStringLiteral("ftp://x"));
  r.edit("serverRelayField")->setFocus();
  QTest::keyClicks(r.edit("serverRelayField"), QStringLiteral("invalid.relay"));
  QTest::mouseClick(r.find("serverSettingsOk"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.errorOf("serverRelayField"), QStringLiteral("Invalid server"));
  // The ID server is valid and must not be marked because its neighbour failed.
  EXPECT_EQ(r.errorOf("serverIdField"), QString());
  EXPECT_EQ(r.toasts().toasts.back(), QStringLiteral("Failed"));
  EXPECT_NE(r.find("serverSettingsDialog"), nullptr);
  r.edit("serverRelayField")->clear();
  // The trailing slash is dropped on the way to the store, so "relay.example/" is kept as
  // "relay.example".
  QTest::keyClicks(r.edit("serverRelayField"), QStringLiteral("relay.example/"));
  QTest::mouseClick(r.find("serverSettingsOk"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.errorOf("serverRelayField"), QString());
  EXPECT_EQ(r.errorOf("serverApiField"), QStringLiteral("API Server: invalid_http"));
  r.edit("serverApiField")->clear();
  QTest::keyClicks(r.edit("serverApiField"), QStringLiteral("http://h"));
  // Both are remembered to tell a rebuilt body from a new tab: after OK the tab is the same
  // object, while its row is a different one.
  Network* before = r.tab;
  QWidget* row = r.find("networkServerRow");
  QTest::mouseClick(r.find("serverSettingsOk"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.find("serverSettingsDialog"), nullptr);
  EXPECT_EQ(r.toasts().toasts.back(), QStringLiteral("Successful"));
  EXPECT_EQ(r.store->server["relay-server"], "relay.example");
  EXPECT_EQ(r.store->server["api-server"], "http://h");
  EXPECT_EQ(r.tab, before);
  EXPECT_NE(r.find("networkServerRow"), row);  // rebuilt
}

TEST(ServerSettingsDialogTest, ExportImportAndAnUnreadableAnswer) {
  NetworkRig r;
  r.store->server["custom-rendezvous-server"] = "id.example";
  r.store->server["api-server"] = "https://api.example";
  r.open();
  // Created before the export, since the log line it has to count is written during the click.
  test_support::LogCapture log;
  // Opened without a redraw function, which is optional; the dialog then works without a tab to
  // refresh.
  showServerSettings(r.global->dialogManager());
  settle();
  QTest::mouseClick(r.find<QToolButton>("serverConfigExport"), Qt::LeftButton);
  // The expected text comes from the same encoder the dialog may use, so this checks which values
  // are exported and not the encoding itself. An empty relay and key are exported as empty fields.
  const QString text =
      ServerConfig(QStringLiteral("id.example"), QString(), QStringLiteral("https://api.example"), QString())
          .encode();
  EXPECT_EQ(r.clipboard().text(), text);
  EXPECT_EQ(r.toasts().toasts.back(), QStringLiteral("Export server configuration successfully"));
  EXPECT_EQ(log.count_containing("ServerConfig export: " + text.toStdString()), 1u);

  // An empty clipboard and one with unreadable text are told apart by their messages. Both are
  // checked right after the click, without settle(), so the refusal has to be immediate.
  r.clipboard().setText(QString());
  QTest::mouseClick(r.find<QToolButton>("serverConfigImport"), Qt::LeftButton);
  EXPECT_EQ(r.toasts().toasts.back(), QStringLiteral("Clipboard is empty"));
  r.clipboard().setText(QStringLiteral("garbage"));
  QTest::mouseClick(r.find<QToolButton>("serverConfigImport"), Qt::LeftButton);
  EXPECT_EQ(r.toasts().toasts.back(), QStringLiteral("Invalid server configuration"));
  // The import fills the boxes and also stores the values in the core, without OK being pressed.
  r.clipboard().setText(ServerConfig(QStringLiteral("new.example"), QStringLiteral("relay.new"), QString(),
                                     QStringLiteral("k2"))
                            .encode());
  QTest::mouseClick(r.find<QToolButton>("serverConfigImport"), Qt::LeftButton);
  settle();
  EXPECT_EQ(r.edit("serverIdField")->text(), QStringLiteral("new.example"));
  EXPECT_EQ(r.edit("serverKeyField")->text(), QStringLiteral("k2"));
  EXPECT_EQ(r.store->server["custom-rendezvous-server"], "new.example");
  EXPECT_EQ(r.toasts().toasts.back(), QStringLiteral("Import server configuration successfully"));
  EXPECT_NE(r.find("serverSettingsDialog"), nullptr);  // stays open
  // The first dialog has to be gone before the next one opens, or the lookups by name could find
  // its boxes.
  r.global->dialogManager().dismissAll();
  settle();

  // An answer that is not JSON: four empty boxes and the debug line.
  r.w.fake->push("main_get_options", FakeJson("{not json"));
  showServerSettings(r.global->dialogManager());
  settle();
  for (const char* f : {"serverIdField", "serverRelayField", "serverApiField", "serverKeyField"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(r.edit(f)->text(), QString());
  }
  EXPECT_EQ(log.count_containing("Invalid server config: "), 1u);
}

TEST(ServerSettingsDialogTest, ChangingTheApiServerSignsOutAtTheOldAddress) {
  NetworkRig r;
  // A real HTTP server on the loopback interface, so the test sees the request that is actually
  // sent.
  testing::FakeAccountServer server;
  ASSERT_TRUE(server.listening());
  std::string api = server.baseUrl().toStdString();
  r.store->server["api-server"] = api;
  // Reads the stored address at each call. After OK it returns the new address, so a logout that
  // asked for it too late would not reach the old server.
  r.w.fake->setHandler("main_get_api_server", [&](const FakeJson&) -> bridge::FakeAnswer {
    return FakeJson(r.store->server["api-server"]);
  });
  // A token and a user name make the session look signed in; signing out is what this test is
  // about.
  r.store->local["access_token"] = "token";
  r.store->local["enable-ui-http-on-core"] = "N";  // straight to the loopback server
  r.w.ctx->registry().put(QString(), r.global->userModel);
  r.global->userModel->userName.set(QStringLiteral("ann"));
  r.open();
  showServerSettings(r.global->dialogManager());
  settle();
  r.edit("serverApiField")->selectAll();
  QTest::keyClicks(r.edit("serverApiField"), QStringLiteral("http://127.0.0.1:1"));
  QTest::mouseClick(r.find("serverSettingsOk"), Qt::LeftButton);
  // The request travels over a real socket and takes real time. One settle() is not enough, so the
  // test keeps the event loop turning until the request arrives or the wait gives up.
  ASSERT_TRUE(bridge::test::waitUntil([&] {
    settle();
    return !server.requestsTo("/api/logout").empty();
  }));
  EXPECT_EQ(server.requestsTo("/api/logout")[0].method, QByteArray("POST"));
  // The new address is stored even though the logout went to the old one.
  EXPECT_EQ(r.store->server["api-server"], "http://127.0.0.1:1");
  // Moves the fake clock on so that short timers left by the sign-out can fire before the rig is
  // taken down.
  r.w.clock->advance(2000);
  settle();
}

// ---- Memory and pictures -------------------------------------------------------

struct Held {
  qsizetype widgets;
  std::size_t entries;
  std::size_t timers;
  bool operator==(const Held&) const = default;
};

TEST(NetworkMemoryTest, OpenedAndClosedDialogsLeaveNothingBehind) {
  NetworkRig r;
  r.open();
  WindowContext& ctx = *r.w.ctx;
  OverlayDialogManager& dialogs = r.global->dialogManager();
  // Moves the clock and settles before counting, so short timers and scheduled deletions are not
  // taken for leftovers.
  auto held = [&] {
    r.w.clock->advance(3000);
    settle();
    return Held{QApplication::allWidgets().size(), ctx.registry().size(), r.w.clock->pending()};
  };
  const std::vector<std::pair<const char*, std::function<void()>>> opens{
      {"proxy", [&] { changeSocks5Proxy(ctx); }},
      {"server", [&] { showServerSettings(dialogs); }},
  };
  constexpr int kDialogCycles = 1000;
  for (const auto& [name, open] : opens) {
    SCOPED_TRACE(name);
    // One opening comes before the first count, so things that are created once and then kept do
    // not look like a leak.
    open();
    settle();
    // Makes sure that a dialog really opened. Without this the loop would also pass if opening did
    // nothing.
    ASSERT_FALSE(dialogs.tags().empty());
    dialogs.dismissAll();
    settle();
    const Held before = held();
    // The many rounds make a small loss plain: one widget left per opening would add 1000 to the
    // count.
    for (int i = 0; i < kDialogCycles; ++i) {
      open();
      // The proxy dialog appears after its form has loaded, so it needs this settle() before there
      // is something to dismiss.
      settle();
      dialogs.dismissAll();
      settle();
    }
    EXPECT_TRUE(dialogs.tags().empty());
    EXPECT_EQ(held(), before);
  }
}

TEST(NetworkTabTest, Pictures) {
  // Takes four pictures per theme: the tab locked and unlocked, the proxy dialog and the server
  // dialog, so eight in total.
  for (bool dark : {false, true}) {
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (bool locked : {true, false}) {
      NetworkRig r;
      // Set in both rounds so that the tab starts locked. The unlocked picture then comes from
      // calling unlock() directly, without the administrator check.
      r.flags["main_is_installed"] = true;
      r.store->server["allow-websocket"] = "Y";
      r.open();
      if (!locked) r.tab->unlock();
      // The theme changes after the tab was built, so the pictures also depend on existing widgets
      // following a switch of theme.
      themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
      settle();
      EXPECT_TRUE(test::saveScreenshot(
          *r.host, QStringLiteral("settings_network_%1_%2")
                       .arg(locked ? QStringLiteral("locked") : QStringLiteral("unlocked"), mode)));
    }
    // A fresh rig for the dialogs, with stored values so that the boxes in the pictures are not
    // empty.
    NetworkRig r;
    r.socks = FakeJson::array({"socks5://proxy.example:1080", "ann", "secret"});
    r.store->server["custom-rendezvous-server"] = "id.example";
    r.store->server["key"] = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
    r.open();
    themeMode(*r.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    changeSocks5Proxy(*r.w.ctx);
    settle();
    EXPECT_TRUE(test::saveScreenshot(*r.host, QStringLiteral("settings_proxy_dialog_%1").arg(mode)));
    // Closes the proxy dialog first, so it is not in the picture of the server dialog.
    r.global->dialogManager().dismissAll();
    settle();
    showServerSettings(r.global->dialogManager());
    settle();
    r.edit("serverRelayField")->setFocus();
    // The rig refuses this address, which brings the error line into the picture and sets up the
    // colour check below.
    QTest::keyClicks(r.edit("serverRelayField"), QStringLiteral("invalid.relay"));
    QTest::mouseClick(r.find("serverSettingsOk"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(test::saveScreenshot(*r.host, QStringLiteral("settings_server_dialog_%1").arg(mode)));
    {
      // The error line is the theme's error red, light or dark.
      auto* l = r.find("serverRelayField")->findChild<QLabel*>(QStringLiteral("fieldError"));
      EXPECT_EQ(l->palette().color(QPalette::WindowText),
                dark ? QColor(0xCF, 0x66, 0x79) : QColor(0xB0, 0x00, 0x20));
    }
  }
}

}  // namespace
}  // namespace ui::settings::network_test

// ---- Over the stand-in core ---------------------------------------------------------

namespace ui::settings::network_test {
namespace {

TEST(NetworkStandInTest, LockedUntilThePinThenProxyAndServerDialogsReachTheCore) {
  test::StandInSettings s("settings_all.jsonl", QSize(900, 700));
  auto& ctx = s.ctx;
  auto& ffi = s.ffi;
  auto& overlay = s.overlay;
  QApplication::setActiveWindow(overlay.get());
  const auto settleAll = [&s] { s.settleAll(); };
  // Does the same lookup as the rig's edit(), as this test has no rig. It returns null when the
  // field is not there.
  auto edit = [&](const char* field) {
    QWidget* f = overlay->findChild<QWidget*>(QString::fromLatin1(field));
    return f == nullptr ? nullptr : f->findChild<QLineEdit*>(QStringLiteral("fieldEdit"));
  };

  // The overlay takes the tab as its content; the test keeps a plain pointer to it for the checks.
  auto* tab = new Network(*ctx);
  overlay->setContent(tab);
  settleAll();
  EXPECT_TRUE(tab->locked());
  QTest::mouseClick(tab->lockCard()->button(), Qt::LeftButton);
  settleAll();
  // Here the unlock button leads to a PIN prompt, and the tab stays locked until the right PIN is
  // entered.
  QWidget* pin = overlay->findChild<QWidget*>(QStringLiteral("checkUnlockPinField"));
  ASSERT_NE(pin, nullptr);
  QTest::keyClicks(pin->findChild<QLineEdit*>(), QStringLiteral("4321"));
  QTest::keyClick(pin->findChild<QLineEdit*>(), Qt::Key_Return);
  settleAll();
  EXPECT_FALSE(tab->locked());

  // The proxy: refused, then stored with its scheme.
  QTest::mouseClick(overlay->findChild<QWidget*>(QStringLiteral("networkProxyRow")), Qt::LeftButton);
  settleAll();
  ASSERT_NE(edit("proxyServerField"), nullptr);
  QTest::keyClicks(edit("proxyServerField"), QStringLiteral("socks5://invalid.example:1080"));
  QTest::keyClick(edit("proxyServerField"), Qt::Key_Return);
  settleAll();
  // The refused address leaves the dialog open, so the next one can be typed into the same box.
  EXPECT_NE(overlay->findChild<QWidget*>(QStringLiteral("proxyDialog")), nullptr);
  edit("proxyServerField")->selectAll();
  QTest::keyClicks(edit("proxyServerField"), QStringLiteral("socks5://proxy.example:1080"));
  QTest::keyClick(edit("proxyServerField"), Qt::Key_Return);
  settleAll();
  EXPECT_EQ(overlay->findChild<QWidget*>(QStringLiteral("proxyDialog")), nullptr);
  // Opening the dialog again reads the proxy back from the core, which shows that it was stored
  // and not just kept in the old form.
  changeSocks5Proxy(*ctx);
  settleAll();
  ASSERT_NE(edit("proxyServerField"), nullptr);
  EXPECT_EQ(edit("proxyServerField")->text(), QStringLiteral("socks5://proxy.example:1080"));
  // Closed before the next part, so that one dialog at a time is open and the lookups are clear.
  ffi->dialogManager().dismissAll();
  settleAll();

  // The server settings: stored through the core, read back on opening.
  QTest::mouseClick(overlay->findChild<QWidget*>(QStringLiteral("networkServerRow")), Qt::LeftButton);
  settleAll();
  ASSERT_NE(edit("serverIdField"), nullptr);
  // Typed with a trailing slash; the value read back below has none.
  QTest::keyClicks(edit("serverIdField"), QStringLiteral("id.example/"));
  QTest::mouseClick(overlay->findChild<QWidget*>(QStringLiteral("serverSettingsOk")), Qt::LeftButton);
  settleAll();
  EXPECT_EQ(overlay->findChild<QWidget*>(QStringLiteral("serverSettingsDialog")), nullptr);
  showServerSettings(ffi->dialogManager());
  settleAll();
  ASSERT_NE(edit("serverIdField"), nullptr);
  EXPECT_EQ(edit("serverIdField")->text(), QStringLiteral("id.example"));

  // The dialog is dismissed while the session object and the overlay still exist, before the end
  // of the test takes them down.
  ffi->dialogManager().dismissAll();
}

}  // namespace
}  // namespace ui::settings::network_test
