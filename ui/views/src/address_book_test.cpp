// The address-book panel, its chips and dialogs, and the accessible-devices
// panel, offscreen over the real models and the loopback account server.
#include "ui/views/address_book.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "ui/models/ab_model.hpp"
#include "ui/models/account_fixture.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/views/ab_dialogs.hpp"
#include "ui/views/address_book_tag.hpp"
#include "ui/views/my_group.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/peer_dialogs.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/search_drop_down.hpp"
#include "ui/views/tag_color_dialog.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using test::operator""_q;
using testing::FakeAccountServer;

// Key of the personal book in the fake server's data. The request paths checked below spell the
// same guid out as a literal, so the two have to change together.
const QString kPersonalGuid = QStringLiteral("personal-guid");

// Builds one peer row as the server would send it. The id seeds the derived fields: abPeer("1",
// {"b"}) gives hash "h-1", hostname "host-1" and the single tag "b".
Json abPeer(const std::string& id, Json tags = Json::array(), const std::string& password = "") {
  Json p{{"id", id}, {"hash", "h-" + id}, {"username", "u"}, {"hostname", "host-" + id}, {"platform", "Linux"},
         {"alias", ""}, {"tags", std::move(tags)}};
  // The key is left out altogether when there is no password, so a row without one differs from a
  // row whose password is the empty string.
  if (!password.empty()) p["password"] = password;
  return p;
}

// Stands in for the colour dialog. The future it returns is already complete, so a caller gets the
// preset answer without any window opening; an empty answer plays the part of a cancelled dialog.
// Each starting colour offered is kept in asked.
class FakePicker final : public ColorPicker {
 public:
  bridge::Future<std::optional<QColor>> pick(const QColor& current) override {
    asked.push_back(current);
    return bridge::Future<std::optional<QColor>>::ready(answer);
  }
  std::optional<QColor> answer;
  std::vector<QColor> asked;
};

// Common ground for the panel and dialog tests: a root overlay host with one content page, fakes
// for the URL launcher and colour picker, and handlers that record or answer option calls. Tests
// usually fill the server data, call pullAll(), and only then show a panel or dialog. Actions that
// reach the server are followed by quiet(), and by settle() before the widgets are read.
struct PanelTest : ::testing::Test, test::AccountFixture {
  PanelTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(1000, 700);
    host->show();
    // Offscreen, no window manager activates the window. Without an active window
    // QApplication::focusWidget() is null, and the Escape key sent to a menu could not go to the
    // focused widget.
    QApplication::setActiveWindow(host.get());
    launcher = std::make_shared<test::FakeUrlLauncher>();
    w.ctx->registry().putPermanent<app::UrlLauncher>(QString(), launcher);
    picker = std::make_shared<FakePicker>();
    // The test keeps its own pointer to the registered object, so setting picker->answer later
    // changes what the registered picker returns. The colour dialog test removes this entry to
    // reach the real dialog.
    w.ctx->registry().put<ColorPicker>(QString(), picker);
    // Keeps every local UI option written, by key, so a test can check what was stored, such as
    // "current-ab-name".
    w.fake->setHandler("set_local_ui_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      uiOptions[a["k"].get<std::string>()] = a["v"].get<std::string>();
      return bridge::FakeJson();
    });
    // Looks the key up in the set at call time, so a test can fix an option halfway through.
    // Nothing announces such a change to the widgets.
    w.fake->setHandler("main_is_option_fixed", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(fixed.count(a["key"].get<std::string>()) != 0);
    });
  }
  // The panel goes first because it is built over hideTags, and members die in reverse order:
  // hideTags would be gone before host destroyed its children. Deleting the panel also detaches it
  // from page, so host does not delete it again. In tests that never show a panel the pointer is
  // null and the delete does nothing.
  ~PanelTest() override {
    delete panel;
    settle();
  }
  // Returns a reference into the server's data, so a change made here is a change on the server
  // side; the tests follow it with pullAll() to bring it to the client.
  FakeAccountServer::BookData& personal() { return data().books[kPersonalGuid]; }
  // Announces a shared book without filling it; its peers go into data().books under the same
  // guid. In these tests rule 1 gives a read-only book and rule 2 one that peers can be added to.
  void shareBook(const std::string& name, const std::string& guid, int rule, const std::string& owner = "bob") {
    data().sharedProfiles.push_back(Json{{"guid", guid}, {"name", name}, {"owner", owner}, {"rule", rule}});
  }
  void pullAll() {
    // The qualified name is needed: the settle() declared in this class hides the overload of the
    // base, which takes the pull and runs it.
    AccountFixture::settle(ab().pullAb(ForcePullAb::listAndCurrent));
    quiet();
  }
  // Runs the pending work, then delivers the deferred deletes. Widgets released with deleteLater()
  // stay in the object tree until that event arrives, so without the second call find() could
  // still return parts of a closed dialog or menu.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Searches the whole tree under host, so it reaches dialogs and menus as well as the panel. It
  // gives null when nothing matches, which tests use to prove absence, and a single match when
  // several widgets share a name; use findChildren() for those.
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // Creates the panel inside page and lets it settle, so its widgets can be looked up on return.
  // The panel is kept as a plain QWidget so that the same member, and the same cleanup, also serve
  // the group panel.
  AddressBook& showAddressBook() {
    auto* peers = new QWidget();
    peers->setObjectName(QStringLiteral("peersViewStandIn"));
    panel = new AddressBook(*w.ctx, *ffi, peers, hideTags, page);
    panel->resize(page->size());
    panel->show();
    settle();
    return *static_cast<AddressBook*>(panel);
  }
  // Reads the chips in display order. The cast is unchecked, so call it only after
  // showAddressBook().
  QStringList chipNames() {
    QStringList out;
    for (auto* c : static_cast<AddressBook*>(panel)->chips()) out << c->name();
    return out;
  }
  // Lists the open menu's entries by object name rather than by text, which keeps the checks
  // independent of wording. Only names starting with "abMenu" or "tagMenu" count, so labels
  // elsewhere in the window are ignored.
  QStringList menuLabels() {
    QStringList out;
    for (auto* l : host->findChildren<QLabel*>()) {
      if (l->objectName().startsWith(QStringLiteral("abMenu")) || l->objectName().startsWith(QStringLiteral("tagMenu")))
        out << l->objectName();
    }
    return out;
  }
  // True while any dialog is registered, not a particular one. Tests that keep a second dialog
  // open compare the number of tags instead.
  bool dialogOpen() { return !ffi->dialogManager().tags().empty(); }
  QStringList toasts() const { return w.toasts->toasts; }
  // Gives false when there has been no toast, so expecting true also proves that one appeared.
  bool lastToastRed() const { return !w.toasts->notices.empty() && w.toasts->notices.back().options.error; }
  QString lastToast() const { return w.toasts->notices.empty() ? QString() : w.toasts->notices.back().text; }
  void clickMenu(const char* name) {
    auto* label = find<QLabel>(name);
    // A failed ASSERT returns from this helper only; the calling test carries on with the menu
    // still open.
    ASSERT_NE(label, nullptr) << name;
    QWidget* target = label;
    // The item's button is the label's parent chain; a click at its centre.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle();
  }
  void waitServer() { quiet(); }

  std::unique_ptr<OverlayHost> host;
  QWidget* page = nullptr;
  // Deleted by hand, either in the destructor or by a test that rebuilds the panel. Such a test
  // must set it back to null, or a later failure to replace it would lead to a second delete.
  QWidget* panel = nullptr;
  // Has to outlive the panel; see the destructor.
  Observable<bool> hideTags{false};
  std::shared_ptr<test::FakeUrlLauncher> launcher;
  std::shared_ptr<FakePicker> picker;
  std::set<std::string> fixed;
};

// --- panel faces ---------------------------------------------------------------

TEST_F(PanelTest, SignedOutShowsLoginAndANetworkErrorShowsRetry) {
  auto& book = showAddressBook();
  EXPECT_TRUE(find<QPushButton>("panelLogin")->isVisible());
  EXPECT_FALSE(find<QWidget>("addressBookMain")->isVisible());
  signIn();
  user().networkError.set(QStringLiteral("<b>down</b>"));
  settle();
  EXPECT_TRUE(find<QWidget>("networkErrorPanel")->isVisible());
  auto* text = find<QLabel>("networkErrorText");
  EXPECT_EQ(text->text(), QStringLiteral("<b>down</b>"));
  // The message looks like markup on purpose. A QLabel left on automatic format would render it in
  // bold, so the plain format is what shows the tags literally.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  // Forget what signing in has sent, so the count below covers the retry alone.
  server.clearRequests();
  find<QPushButton>("networkErrorRetry")->click();
  waitServer();
  EXPECT_EQ(server.requestsTo("/api/currentUser").size(), 1u);
  static_cast<void>(book);
}

// Walks one panel through its states in order; later steps depend on the book, selection and
// errors left by earlier ones. The shared books are announced as beta, then Alpha, to show that
// the chooser does not simply keep the server's order.
TEST_F(PanelTest, ChooserChipsBadgesBannersAndLayouts) {
  signIn();
  personal().tags = {Json{{"name", "b"}, {"color", 0xFF2196F3}}, Json{{"name", "A"}, {"color", 0xFF4CAF50}}};
  personal().peers = {abPeer("1", Json::array({"b"}))};
  shareBook("beta", "gb", 2);
  shareBook("Alpha", "ga", 1);
  pullAll();
  auto& book = showAddressBook();
  auto* chooser = book.chooser();
  ASSERT_TRUE(chooser->isVisible());
  QStringList values;
  for (const auto& i : chooser->items()) values << (i.divider ? QStringLiteral("--") : i.value);
  // The personal book comes first, then a divider, then the shared books by name.
  EXPECT_EQ(values, (QStringList{kPersonalAddressBookName, "--"_q, "Alpha"_q, "beta"_q}));
  EXPECT_EQ(chooser->height(), 48);
  // The filter ignores case and drops the divider along with the books that do not match.
  EXPECT_EQ(chooser->visibleValues("ALP"_q), QStringList{"Alpha"_q});
  // The untagged chip leads; the others keep their stored order here, "b" before "A".
  EXPECT_EQ(chipNames(), (QStringList{kUntaggedTag, "b"_q, "A"_q}));
  EXPECT_EQ(find<QFrame>("abTagColumn")->width(), 200);
  // A tap toggles the name in the book's selection; the chip is not rebuilt.
  auto chips = book.chips();
  AddressBookTag* b = chips[1];
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(ab().current().selectedTags.get(), QStringList{"b"_q});
  // Comparing pointers proves the chip was updated in place, which is also why the copy in chips
  // can still be used below.
  EXPECT_EQ(book.chips()[1], b);
  EXPECT_TRUE(b->isSelected());
  // Selection moves the tag's colour from the dot to the background and turns the dot white. The
  // numbers are ARGB with the alpha byte first, hence fromRgba().
  EXPECT_EQ(b->dotColor(), QColor(Qt::white));
  EXPECT_EQ(b->backgroundColor(), QColor::fromRgba(0xFF2196F3));
  EXPECT_EQ(chips[2]->dotColor(), QColor::fromRgba(0xFF4CAF50));
  // An invalid colour means no dot: the untagged chip has no tag colour to show.
  EXPECT_FALSE(chips[0]->dotColor().isValid());
  QTest::mouseClick(chips[0], Qt::LeftButton);
  EXPECT_EQ(chips[0]->backgroundColor(), QColor::fromRgba(kUntaggedColor));
  EXPECT_FALSE(chips[0]->menuOffered());
  EXPECT_TRUE(b->menuOffered());
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_panel")));

  // Personal badge.
  auto badges = host->findChildren<QLabel*>(QStringLiteral("abBadge"));
  ASSERT_EQ(badges.size(), 1);
  EXPECT_EQ(badges[0]->toolTip(), QStringLiteral("Personal"));

  // A chooser item's tooltip shows after 500 ms of the window's timers.
  chooser->openPopup();
  settle();
  QListView* list = chooser->listView();
  ASSERT_NE(list, nullptr);
  QWidget* viewport = list->viewport();
  // Row 2 is "Alpha": row 0 is the personal book and row 1 the divider.
  const QPoint at = list->visualRect(list->model()->index(2, 0)).center();
  // A move with no button pressed is what hovering looks like. It is sent straight to the
  // viewport, since the list receives its mouse events there.
  QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  // The clock is driven by the test, so the limit can be checked exactly: nothing at 499 ms, the
  // tooltip at 499 + 1 = 500.
  w.clock->advance(499);
  EXPECT_FALSE(QToolTip::text().contains("Alpha"_q));
  w.clock->advance(1);
  EXPECT_TRUE(QToolTip::text().contains("Alpha"_q)) << QToolTip::text().toStdString();
  chooser->closePopup();
  settle();
  EXPECT_FALSE(QToolTip::isVisible());

  // Picking "Alpha" makes it current and stores it; a rule-1 book shows
  // chips without menus, the eye and the owner.
  chooser->choose("Alpha"_q);
  // First the requests caused by the switch, then the widgets that show their result.
  quiet();
  settle();
  EXPECT_EQ(ab().currentName.get(), "Alpha"_q);
  EXPECT_EQ(uiOptions["current-ab-name"], "Alpha");
  // Ask for the chips again after a switch; the pointers taken earlier belong to the previous
  // book's row.
  for (auto* c : book.chips()) EXPECT_FALSE(c->menuOffered());
  QStringList tips;
  for (auto* l : host->findChildren<QLabel*>(QStringLiteral("abBadge"))) tips << l->toolTip();
  EXPECT_EQ(tips, (QStringList{"Read-only"_q, "Owner: bob"_q}));

  // Banners: shown when not loading, closed by their buttons.
  ab().listPullError.set("<i>pull</i>"_q);
  // One error belongs to the list of books and the other to the current book, yet loading the
  // current book hides both banners.
  ab().current().pushError.set("push"_q);
  settle();
  auto* pull = find<ErrorBanner>("abPullBanner");
  auto* push = find<ErrorBanner>("abPushBanner");
  EXPECT_TRUE(pull->isVisible());
  EXPECT_EQ(pull->text(), "<i>pull</i>"_q);
  ab().current().abLoading.set(true);
  settle();
  EXPECT_FALSE(pull->isVisible());
  EXPECT_FALSE(push->isVisible());
  ab().current().abLoading.set(false);
  settle();
  // Closing works through the model: the button empties the error, and the empty error hides the
  // banner.
  pull->closeButton()->click();
  push->closeButton()->click();
  settle();
  EXPECT_EQ(ab().listPullError.get(), QString());
  EXPECT_EQ(ab().current().pushError.get(), QString());
  EXPECT_FALSE(pull->isVisible());

  // A fixed "current-ab-name" disables the chooser.
  fixed.insert("current-ab-name");
  // The set of fixed options is a plain container, so the panel cannot notice the insertion.
  // Touching an observable it follows makes it ask again.
  ab().legacyMode.touch();
  settle();
  EXPECT_FALSE(chooser->isEnabled());

  // Hidden tag pane, then portrait: a box without badges, chooser 40 high.
  hideTags.set(true);
  settle();
  EXPECT_FALSE(find<QFrame>("abTagColumn")->isVisible());
  hideTags.set(false);
  stateGlobal(*w.ctx).isPortrait.set(true);
  settle();
  EXPECT_TRUE(find<QFrame>("abTagColumn")->isVisible());
  EXPECT_FALSE(find<QWidget>("abBadges")->isVisible());
  EXPECT_EQ(chooser->height(), 40);
  // With the host 700 high the limit is max(700 / 6, 100) = 116. The floor of 100 takes over in
  // windows lower than 600.
  EXPECT_LE(find<QScrollArea>("abTagPane")->maximumHeight(), std::max(host->height() / 6, 100));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_portrait")));
}

// Shows the panel signed in but without a pull, so only the placeholder book is there: no chooser,
// no badge and a menu without the entries for adding. The same panel then has to pick up the
// pulled tags.
TEST_F(PanelTest, PlaceholderBookAndManyChipsWrap) {
  signIn();
  auto& book = showAddressBook();
  EXPECT_FALSE(book.chooser()->isVisible());
  EXPECT_EQ(chipNames(), QStringList{kUntaggedTag});
  EXPECT_TRUE(host->findChildren<QLabel*>(QStringLiteral("abBadge")).isEmpty());
  book.openTagMenu(QPoint(10, 10));
  settle();
  EXPECT_EQ(menuLabels(), (QStringList{"abMenuUnselect"_q}));  // the switch has its own label
  // The key goes to whatever has the focus, with host as the fallback, because sending a key to a
  // null widget is not possible.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.get(), Qt::Key_Escape);
  settle();

  for (int i = 0; i < 12; ++i) {
    personal().tags.push_back(Json{{"name", "tag number " + std::to_string(i)}, {"color", 0xFF2196F3}});
  }
  pullAll();
  settle();
  auto chips = book.chips();
  // Twelve tags plus the untagged chip. This is an ASSERT because front() and back() below need a
  // filled list.
  ASSERT_EQ(chips.size(), 13u);
  EXPECT_GT(chips.back()->y(), chips.front()->y());  // wrapped into rows
}

TEST_F(PanelTest, TagMenuEntriesWebConsoleAndAddTag) {
  signIn();
  pullAll();
  auto& book = showAddressBook();
  // The menu opens where the button went down.
  auto* button = find<QToolButton>("abTagMenuButton");
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
  EXPECT_EQ(menuLabels(), (QStringList{"abMenuAddId"_q, "abMenuAddTag"_q, "abMenuUnselect"_q, "abMenuWebConsole"_q}));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_tag_menu")));
  clickMenu("abMenuWebConsole");
  test::drain();
  EXPECT_EQ(launcher->opened, QStringList{server.baseUrl()});
  // An address with the file scheme must not reach the launcher, so its count stays at the one
  // earlier launch.
  apiServer = "file:///x";
  book.openTagMenu(QPoint(5, 5));
  settle();
  clickMenu("abMenuWebConsole");
  test::drain();
  EXPECT_EQ(launcher->opened.size(), 1);
  // Put the real address back before the tag requests below, which the loopback server has to
  // receive.
  apiServer = server.baseUrl().toStdString();

  // Add Tag: split, the reserved name refused, blanks close.
  book.openTagMenu(QPoint(5, 5));
  settle();
  clickMenu("abMenuAddTag");
  auto* field = find<QLineEdit>("addTagField");
  ASSERT_NE(field, nullptr);
  // Splits into "a" and the reserved name, and the reserved one refuses the whole input. No
  // clearRequests() follows, so had "a" been sent, the count of three further down would be four.
  QTest::keyClicks(field, "a Untagged"_q);
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_TRUE(dialogOpen());
  EXPECT_TRUE(lastToastRed());
  EXPECT_EQ(lastToast(), QStringLiteral("Tag name cannot be \"Untagged\""));
  // Comma, blank and semicolon all separate. The ", " pair yields no empty tag, so this makes
  // exactly three names, sent one request each in the order typed.
  field->setText("work, home;lab"_q);
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_FALSE(dialogOpen());
  quiet();
  const auto sent = server.requestsTo("/api/ab/tag/add/personal-guid");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].body.contains("work"));
  EXPECT_TRUE(sent[2].body.contains("lab"));
  server.clearRequests();
  abAddTagDialog(*ffi);
  settle();
  // Input that holds only separators counts as no tags: the dialog closes and sends nothing.
  find<QLineEdit>("addTagField")->setText("  \n "_q);
  find<QPushButton>("abOk")->click();
  settle();
  EXPECT_FALSE(dialogOpen());
  quiet();
  EXPECT_TRUE(server.requestsTo("/api/ab/tag/add/personal-guid").empty());
}

TEST_F(PanelTest, AddIdDialog) {
  signIn();
  personal().peers = {abPeer("111")};
  personal().tags = {Json{{"name", "t"}, {"color", 0xFF2196F3}}};
  pullAll();
  // The dialog is opened directly, so this test needs no panel.
  addIdToCurrentAbDialog(*ffi);
  settle();
  auto* id = find<QLineEdit>("addIdField");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(find<QLabel>("addIdLabel")->text(), QStringLiteral("<span style=\"color:#D71920\">*</span>ID"));
  EXPECT_EQ(find<QLineEdit>("addPasswordField"), nullptr);  // personal: no password row
  // The note refuses its 301st character.
  auto* note = find<QPlainTextEdit>("noteField");
  note->setPlainText(QString(301, QLatin1Char('n')));
  EXPECT_EQ(note->toPlainText().size(), 300);
  note->clear();
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_add_id")));
  // An ID in the book: the error under the field, dialog open.
  id->setText("111"_q);
  find<QPushButton>("abOk")->click();
  settle();
  EXPECT_TRUE(dialogOpen());
  EXPECT_EQ(find<QLabel>("addIdError")->text(), QStringLiteral("ID already exists"));
  // A server error is shown unchanged.
  server.setOverride("/api/ab/peer/add/personal-guid", FakeAccountServer::Override::reply(200, R"({"error":"<b>no</b>"})"));
  id->setText("222"_q);
  find<QPushButton>("abOk")->click();
  quiet();
  settle();
  // The reply has status 200, so it is the "error" field in the body that marks the failure and
  // keeps the dialog open.
  EXPECT_TRUE(dialogOpen());
  EXPECT_EQ(find<QLabel>("addIdError")->text(), QStringLiteral("<b>no</b>"));
  EXPECT_EQ(find<QLabel>("addIdError")->textFormat(), Qt::PlainText);
  server.clearOverride("/api/ab/peer/add/personal-guid");
  // The refused attempt went to the same path; drop it so that only the next one is counted.
  server.clearRequests();
  // Blanks are removed inside the ID as well as around it, giving "123456789".
  id->setText(" 123 456 789 "_q);
  find<QPushButton>("abOk")->click();
  quiet();
  settle();
  EXPECT_FALSE(dialogOpen());
  const auto sent = server.requestsTo("/api/ab/peer/add/personal-guid");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body.contains("\"id\":\"123456789\""));

  // Portrait: each field names itself; a shared book adds the password row.
  stateGlobal(*w.ctx).isPortrait.set(true);
  shareBook("S", "sg", 2);
  // The new book has to be in the pulled list before it can be made current by name.
  pullAll();
  AccountFixture::settle(ab().setCurrentName("S"_q));
  quiet();
  addIdToCurrentAbDialog(*ffi);
  settle();
  EXPECT_EQ(find<QLabel>("addIdLabel"), nullptr);
  EXPECT_EQ(find<QLabel>("addIdPortraitLabel")->text(), "ID"_q);
  EXPECT_NE(find<QLineEdit>("addPasswordField"), nullptr);
  EXPECT_NE(find<QWidget>("shareWarning"), nullptr);
}

// The limit counts as reached at 1 of 1, and the check comes before the dialog: the user gets a
// red toast and no form to fill in vain.
TEST_F(PanelTest, AddIdOnAFullBookOpensNothing) {
  signIn();
  data().maxPeerOneAb = 1;
  personal().peers = {abPeer("1")};
  pullAll();
  addIdToCurrentAbDialog(*ffi);
  settle();
  EXPECT_FALSE(dialogOpen());
  EXPECT_TRUE(lastToastRed());
  EXPECT_EQ(lastToast(), "exceed_max_devices"_q);
}

// --- chip menu ---------------------------------------------------------------------

TEST_F(PanelTest, ChipRenameColourDeleteAndNoStepBack) {
  signIn();
  personal().tags = {Json{{"name", "a"}, {"color", 0xFF2196F3}}, Json{{"name", "b"}, {"color", 0xFF4CAF50}}};
  pullAll();
  auto& book = showAddressBook();
  // Index 0 is the untagged chip, so the first real tag is at 1.
  AddressBookTag* a = book.chips()[1];
  // Secondary click opens the menu.
  QTest::mouseClick(a, Qt::RightButton);
  settle();
  EXPECT_EQ(menuLabels(), (QStringList{"tagMenuRename"_q, "tagMenuColor"_q, "tagMenuDelete"_q}));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_chip_menu")));
  // An unrelated dialog stays open through the rename.
  renameDialog(*ffi, "other"_q, [](const QString&) {});
  settle();
  // Counts the unrelated dialog too. The rename has to bring the number back to this value, not to
  // zero.
  const auto before = ffi->dialogManager().tags().size();
  clickMenu("tagMenuRename");
  auto fields = host->findChildren<QLineEdit*>(QStringLiteral("renameField"));
  ASSERT_EQ(fields.size(), 2);
  // Both open dialogs have a field of this name, so find() might return the wrong one. The rename
  // dialog was opened last and comes last in the list; the same holds for the error labels below.
  QLineEdit* field = fields.back();
  field->setText(QString());
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  auto errors = host->findChildren<QLabel*>(QStringLiteral("renameError"));
  EXPECT_EQ(errors.back()->text(), "Can not be empty"_q);
  // "b" is the other tag and is refused as a duplicate, whereas the tag's own name, tried next, is
  // not.
  field->setText("b"_q);
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(host->findChildren<QLabel*>(QStringLiteral("renameError")).back()->text(), "Already exists"_q);
  // The same name closes without a request.
  server.clearRequests();
  field->setText("a"_q);
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  quiet();
  EXPECT_EQ(ffi->dialogManager().tags().size(), before);
  EXPECT_TRUE(server.requestsTo("/api/ab/tag/rename/personal-guid").empty());

  // Colour: cancel and the same colour send nothing; another one is PUT.
  for (std::optional<QColor> answer : {std::optional<QColor>(), std::optional<QColor>(QColor::fromRgba(0xFF2196F3)),
                                       std::optional<QColor>(QColor::fromRgba(0xFFF44336))}) {
    // Three rounds: cancelled, the colour the tag already has, and a new one. Only the last may
    // produce a request.
    picker->answer = answer;
    changeAbTagColor(*w.ctx, "a"_q);
    quiet();
  }
  const auto colours = server.requestsTo("/api/ab/tag/update/personal-guid");
  ASSERT_EQ(colours.size(), 1u);
  // The colour travels as an unsigned decimal: 0xFFF44336 is 4294198070.
  EXPECT_TRUE(colours[0].body.contains(std::to_string(0xFFF44336u).c_str()));

  // Delete: at once, without a confirmation; the unrelated dialog stays.
  QTest::mouseClick(book.chips()[1], Qt::RightButton);
  settle();
  clickMenu("tagMenuDelete");
  quiet();
  EXPECT_EQ(server.requestsTo("/api/ab/tag/personal-guid").size(), 1u);
  EXPECT_EQ(ffi->dialogManager().tags().size(), before);
}

TEST_F(PanelTest, ColourDialogAnswersTheChosenColourOrNothing) {
  // Without the fake in the registry, colorPicker() falls back to the real dialog.
  w.ctx->registry().remove<ColorPicker>(QString());
  // Two levels tell three states apart: outer empty means no answer yet, inner empty means
  // cancelled, and both filled means a colour was chosen. A failed outcome is folded into the
  // cancelled state.
  std::optional<std::optional<QColor>> got;
  colorPicker(*w.ctx).pick(QColor::fromRgba(0xFF2196F3)).then([&](bridge::Outcome<std::optional<QColor>> r) {
    got = r ? r.value() : std::nullopt;
  });
  settle();
  ASSERT_NE(find<QWidget>("tagColorDialog"), nullptr);
  EXPECT_EQ(find<QLabel>("primaryColorLabel")->text(), "Primary Color"_q);
  EXPECT_EQ(find<QLabel>("hsvColorLabel")->text(), "HSV Color"_q);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("tag_color_dialog")));
  auto swatches = host->findChildren<QToolButton*>(QStringLiteral("swatch"));
  ASSERT_FALSE(swatches.isEmpty());
  swatches.front()->click();
  find<QPushButton>("tagColorOk")->click();
  settle();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->rgba(), 0xFFF44336u);
  got.reset();
  colorPicker(*w.ctx).pick(Qt::red).then([&](bridge::Outcome<std::optional<QColor>> r) {
    got = r ? r.value() : std::nullopt;
  });
  settle();
  find<QPushButton>("tagColorCancel")->click();
  settle();
  // The outer value shows that cancelling does answer; the inner one is empty, so the starting red
  // is not handed back as a choice.
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

// --- the four dialogs ---------------------------------------------------------------

TEST_F(PanelTest, EditTagDialogTogglesAndClosesAfterTheSubmit) {
  signIn();
  personal().tags = {Json{{"name", "a"}, {"color", 0xFF2196F3}}, Json{{"name", "b"}, {"color", 0xFF4CAF50}}};
  pullAll();
  QStringList submitted;
  // Holds the submit open for as long as the test wants, which makes the moment between pressing
  // OK and finishing observable.
  auto release = std::make_shared<bridge::Promise<void>>();
  editAbTagDialog(*ffi, {"a"_q}, [&, release](const QStringList& tags) -> Task<void> {
    // Copied before the co_await, because the reference to the tags need not be valid once the
    // coroutine has been suspended.
    submitted = tags;
    co_await release->future();
  });
  settle();
  // The chips are named; the class has no meta-object of its own.
  std::vector<AddressBookTag*> chips;
  for (QWidget* c : host->findChildren<QWidget*>(QStringLiteral("addressBookTag"))) {
    // The cast is correct only while nothing but tag chips uses this object name. No panel is
    // shown in this test, so the two chips found are the dialog's own.
    chips.push_back(static_cast<AddressBookTag*>(c));
  }
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_TRUE(chips[0]->isSelected());
  // Turning "a" off and "b" on leaves just "b" to submit.
  QTest::mouseClick(chips[0], Qt::LeftButton);
  QTest::mouseClick(chips[1], Qt::LeftButton);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_edit_tag")));
  find<QPushButton>("abOk")->click();
  settle();
  EXPECT_EQ(submitted, QStringList{"b"_q});
  EXPECT_TRUE(dialogOpen());  // waits for the submit
  release->settle({});
  settle();
  EXPECT_FALSE(dialogOpen());
}

TEST_F(PanelTest, AddPeersToBook) {
  signIn();
  personal().tags = {Json{{"name", "a"}, {"color", 0xFF2196F3}}};
  shareBook("S", "sg", 2);
  shareBook("R", "sr", 1);
  pullAll();
  auto peer = std::make_shared<Peer>();
  peer->id = "42"_q;
  peer->password = "secret"_q;
  peer->hash = "hh"_q;
  // "zz" is a tag that no book here defines; the request must not carry it, nor the password or
  // the hash.
  peer->tags = {"a"_q, "zz"_q};
  // From the ab tab with the personal book current: only "S" is offered.
  ffi->peerTabModel.setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  addPeersToAbDialog(*ffi, {peer});
  settle();
  auto* field = find<SearchDropDown>("addToBookField");
  ASSERT_NE(field, nullptr);
  // Of the three books the personal one is out because it is current, and "R" because its rule is
  // 1. The one left is already filled in.
  ASSERT_EQ(field->items().size(), 1u);
  EXPECT_EQ(field->text(), "S"_q);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_add_to_book")));
  // A name typed by hand may match no book; it is refused with a toast and the dialog stays for
  // another try.
  field->editField()->setText("foo"_q);
  find<QPushButton>("abOk")->click();
  settle();
  EXPECT_TRUE(dialogOpen());
  EXPECT_EQ(lastToast(), "illegal address book name: foo"_q);
  field->editField()->setText("S"_q);
  server.setOverride("/api/ab/peer/add/sg", FakeAccountServer::Override::reply(200, R"({"error":"full up"})"));
  find<QPushButton>("abOk")->click();
  quiet();
  settle();
  // Here a server error goes to a toast rather than under the field, and the entry is kept, so
  // pressing OK again is a plain retry.
  EXPECT_TRUE(dialogOpen());
  EXPECT_TRUE(lastToastRed());
  EXPECT_EQ(lastToast(), "full up"_q);
  server.clearOverride("/api/ab/peer/add/sg");
  server.clearRequests();
  find<QPushButton>("abOk")->click();
  quiet();
  settle();
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(lastToast(), "Successful"_q);
  const auto sent = server.requestsTo("/api/ab/peer/add/sg");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].body.contains("password"));
  EXPECT_FALSE(sent[0].body.contains("secret"));
  EXPECT_FALSE(sent[0].body.contains("hash"));
  EXPECT_FALSE(sent[0].body.contains("zz"));
}

// With a single book there is nothing to choose, so the request is sent without a dialog.
TEST_F(PanelTest, AddPeersWithOnlyThePersonalBookAddsAtOnce) {
  signIn();
  pullAll();
  auto peer = std::make_shared<Peer>();
  peer->id = "7"_q;
  addPeersToAbDialog(*ffi, {peer});
  quiet();
  settle();
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(lastToast(), "Successful"_q);
  EXPECT_EQ(server.requestsTo("/api/ab/peer/add/personal-guid").size(), 1u);
}

TEST_F(PanelTest, NoteAndSharedPasswordDialogs) {
  signIn();
  shareBook("S", "sg", 2);
  // The stored password decides the later password dialog's title and whether it offers Remove.
  data().books["sg"_q].peers = {abPeer("5", Json::array(), "old")};
  personal().peers = {abPeer("1")};
  pullAll();
  AccountFixture::settle(ab().setCurrentName("S"_q));
  quiet();
  // abPeer() writes no note, so it is put straight into the client's model.
  ab().current().peers.get().front()->note = "hello"_q;
  editAbPeerNoteDialog(*ffi, "5"_q);
  settle();
  auto* note = find<QPlainTextEdit>("noteField");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->toPlainText(), "hello"_q);
  // A note of blanks is sent exactly as typed, neither trimmed nor treated as unchanged.
  note->setPlainText("  "_q);
  find<QPushButton>("abOk")->click();
  quiet();
  settle();
  EXPECT_FALSE(dialogOpen());
  const auto notes = server.requestsTo("/api/ab/peer/update/sg");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].body.contains(R"("note":"  ")"));

  // The password change uses the same path as the note, so the note's request must go before
  // counting.
  server.clearRequests();
  auto peer = ab().current().findPeer("5"_q);
  ASSERT_TRUE(peer);
  setSharedAbPasswordDialog(*ffi, "S"_q, peer);
  settle();
  EXPECT_EQ(find<QLabel>("abDialogTitleText")->text(), "Change Password"_q);
  EXPECT_NE(find<QWidget>("shareWarning"), nullptr);
  auto* ok = find<QPushButton>("abOk");
  auto* field = find<QLineEdit>("sharedPasswordField");
  EXPECT_FALSE(ok->isEnabled());
  // Return must respect the disabled button as well; otherwise an empty password could be
  // submitted from the keyboard.
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_TRUE(dialogOpen());
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  find<QToolButton>("passwordEye")->click();
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("address_book_shared_password")));
  // Remove sends the empty password.
  find<QPushButton>("abRemove")->click();
  quiet();
  settle();
  EXPECT_FALSE(dialogOpen());
  auto sent = server.requestsTo("/api/ab/peer/update/sg");
  ASSERT_EQ(sent.size(), 1u);
  // The key is present with an empty value. Leaving it out would not tell the server to clear
  // anything.
  EXPECT_TRUE(sent[0].body.contains(R"("password":"")"));

  // Without a password: "Set shared password", no Remove; OK sends.
  auto fresh = std::make_shared<Peer>(*peer);
  // Works on a copy, so the peer held by the book keeps its own state.
  fresh->password.clear();
  setSharedAbPasswordDialog(*ffi, "S"_q, fresh);
  settle();
  EXPECT_EQ(find<QLabel>("abDialogTitleText")->text(), "Set shared password"_q);
  EXPECT_EQ(find<QPushButton>("abRemove"), nullptr);
  QTest::keyClicks(find<QLineEdit>("sharedPasswordField"), "pw2"_q);
  EXPECT_TRUE(find<QPushButton>("abOk")->isEnabled());
  QTest::keyClick(find<QLineEdit>("sharedPasswordField"), Qt::Key_Return);
  quiet();
  settle();
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(lastToast(), "Successful"_q);
}

// --- accessible devices ------------------------------------------------------------

struct GroupTest : PanelTest {
  // The panel receives a callback instead of a number, and the callback reads screenHeight
  // whenever it is called, so the height is set before the panel is built.
  MyGroup& showMyGroup(int screen = 900) {
    screenHeight = screen;
    auto* peers = new QWidget();
    panel = new MyGroup(*w.ctx, *ffi, peers, [this] { return screenHeight; }, page);
    panel->resize(page->size());
    panel->show();
    settle();
    return *static_cast<MyGroup*>(panel);
  }
  // Reads the labels through the model, so rows scrolled out of view are included. The panel must
  // be the one from showMyGroup().
  QStringList labels() {
    QStringList out;
    auto& m = static_cast<MyGroup*>(panel)->model();
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r).data(GroupListModel::labelRole).toString();
    return out;
  }
  int screenHeight = 900;
};

// An empty display name stands for a user who has not set one; the list then shows the account
// name.
UserPayload payload(const char* name, const char* display = "") {
  UserPayload u;
  u.name = QString::fromUtf8(name);
  u.displayName = QString::fromUtf8(display);
  return u;
}

TEST_F(GroupTest, FacesListSearchSelectionAndPortrait) {
  auto& g = showMyGroup();
  EXPECT_TRUE(find<QPushButton>("panelLogin")->isVisible());
  signIn();
  group().groupLoading.set(true);
  settle();
  EXPECT_TRUE(find<QWidget>("groupLoading")->isVisible());
  // The lists are set on the model directly, without a pull. Groups take rows 0 and 1, the users
  // rows 2 to 5.
  group().deviceGroups.set({{"ann"_q}, {"Ops"_q}});
  group().users.set({payload("ann"), payload("ann1", "Ann"), payload("ann2", "Ann"), payload("Ann")});
  group().groupLoading.set(false);
  group().groupLoadError.set("broken"_q);
  settle();
  EXPECT_TRUE(find<QWidget>("myGroupMain")->isVisible());
  EXPECT_EQ(find<QFrame>("groupPane")->width(), 150);
  // Two users share the display name "Ann" and get their account names appended. The last user has
  // no display name, and the account name "Ann" is shown bare.
  EXPECT_EQ(labels(), (QStringList{"ann"_q, "Ops"_q, "ann"_q, "Ann (@ann1)"_q, "Ann (@ann2)"_q, "Ann"_q}));
  EXPECT_TRUE(g.model().index(2).data(GroupListModel::meRole).toBool());
  auto* banner = find<ErrorBanner>("groupBanner");
  EXPECT_TRUE(banner->isVisible());
  banner->closeButton()->click();
  EXPECT_EQ(group().groupLoadError.get(), QString());
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("my_group_panel")));

  // The group and the user named "ann" select apart; a second tap deselects.
  g.tap(0);
  EXPECT_TRUE(g.model().index(0).data(GroupListModel::selectedRole).toBool());
  EXPECT_FALSE(g.model().index(2).data(GroupListModel::selectedRole).toBool());
  g.tap(2);
  EXPECT_FALSE(g.model().index(0).data(GroupListModel::selectedRole).toBool());
  EXPECT_TRUE(g.model().index(2).data(GroupListModel::selectedRole).toBool());
  // Group and user have the same name, so the name alone cannot identify the selection; this flag
  // tells which kind is meant.
  EXPECT_FALSE(group().isSelectedDeviceGroup.get());
  g.tap(2);
  EXPECT_EQ(group().selectedAccessibleItemName.get(), QString());

  // Typing filters and clears the selection; the text survives a rebuild.
  g.tap(1);
  QTest::keyClicks(g.searchField(), "op"_q);
  EXPECT_EQ(group().searchAccessibleItemNameText.get(), "op"_q);
  EXPECT_EQ(group().selectedAccessibleItemName.get(), QString());
  EXPECT_EQ(labels(), QStringList{"Ops"_q});
  // Rows now count within the filtered list, so 0 is "Ops", which was row 1 before.
  g.tap(0);
  delete panel;
  // Cleared at once so that the destructor cannot delete the old panel again.
  panel = nullptr;
  auto& again = showMyGroup(600);
  // The text and the selection live outside the panel, which is why the new one starts with both.
  EXPECT_EQ(again.searchField()->text(), "op"_q);
  EXPECT_TRUE(again.model().index(0).data(GroupListModel::selectedRole).toBool());

  // Portrait: the list by the screen height.
  searchUserController(*w.ctx).set(QString());
  // The text is held in two places, the shared controller and the group model. Both are emptied so
  // that all six rows return; the height checks need a list longer than one row.
  setGroupSearchText(group(), QString());
  EXPECT_EQ(again.searchField()->text(), QString());
  stateGlobal(*w.ctx).isPortrait.set(true);
  settle();
  // The bounds tested are a sixth of the screen height: 600 / 6 = 100 here and 1200 / 6 = 200 for
  // the taller screen. Exceeding 100 there shows that the limit follows the screen.
  EXPECT_LE(again.list()->height(), 100);
  delete panel;
  panel = nullptr;
  auto& tall = showMyGroup(1200);
  EXPECT_LE(tall.list()->height(), 200);
  EXPECT_GT(tall.list()->height(), 100);
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("my_group_portrait")));
}

}  // namespace
}  // namespace ui
