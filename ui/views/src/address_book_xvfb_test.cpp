// The address-book and accessible-devices panels on a real X server (Xvfb,
// label xvfb), over the real models and the loopback account server filled
// from the seeds beside it, grabbed from the screen into the screenshots
// folder: the tab landscape and portrait, a read-only shared book, legacy
// mode, the hidden tag pane, the tag and chip menus, the colour dialog and
// each dialog, the accessible devices with a search and a selection, and
// the 10,000-peer book opening. Skipped on any other platform.
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "ui/models/ab_model.hpp"
#include "ui/models/account_fixture.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/testing/account_seed.hpp"
#include "ui/views/ab_dialogs.hpp"
#include "ui/views/address_book.hpp"
#include "ui/views/address_book_tag.hpp"
#include "ui/views/my_group.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/tag_color_dialog.hpp"

namespace ui {
namespace {

using test::operator""_q;

bool waitOnScreen(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

struct AbScreenTest : ::testing::Test, test::AccountFixture {
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
    }
  }
  void load(const char* seedName, int timeoutMs = 5000) {
    auto seed = testing::readAccountSeed(QStringLiteral(SEED_DIR "/") + QString::fromLatin1(seedName));
    ASSERT_TRUE(seed) << seed.error().text;
    auto loaded = testing::loadAccountSeed(server, seed.value());
    ASSERT_TRUE(loaded) << loaded.error().text;
    local["access_token"] = "ab-seed-token";
    user().userName.set("admin"_q);
    // A large seed takes a hundred pages: its pulls get their own time.
    for (auto future : {ab().pullAb(ForcePullAb::listAndCurrent), group().pull()}) {
      auto done = std::make_shared<bool>(false);
      future.then([done](bridge::Outcome<void>) { *done = true; });
      ASSERT_TRUE(bridge::test::waitUntil([&] { return *done; }, timeoutMs));
    }
    quiet();
  }
  void showPanel(bool groups, QSize size = QSize(1000, 640)) {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    page = new QWidget();
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* peers = new QLabel(QStringLiteral("peers"));
    peers->setAlignment(Qt::AlignCenter);
    QWidget* panel = groups ? static_cast<QWidget*>(new MyGroup(*w.ctx, *ffi, peers, [] { return 1080; }))
                            : new AddressBook(*w.ctx, *ffi, peers, hideTags);
    layout->addWidget(panel);
    host->setContent(page);
    host->resize(size);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    flush();
  }
  // Lets the window system show what was drawn (a few turns of the loop).
  void flush() {
    test::drain();
    int turns = 0;
    waitOnScreen([&] { return ++turns > 5; });
  }
  void shot(const QString& name) {
    flush();
    const QImage image = host->screen()->grabWindow(host->winId()).toImage();
    const QString dir = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    EXPECT_TRUE(test::imageShowsSomething(image)) << name.toStdString();
  }
  // A press outside the open menu closes it.
  void clickAway() {
    const QPoint at(host->width() - 5, host->height() - 5);
    QWidget* target = host->childAt(at);
    if (target == nullptr) target = host.get();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(host.get(), at));
    flush();
  }
  AddressBook* book() { return static_cast<AddressBook*>(host->findChild<QWidget*>(QStringLiteral("addressBook"))); }

  std::unique_ptr<OverlayHost> host;
  QWidget* page = nullptr;
  Observable<bool> hideTags{false};
};

TEST_F(AbScreenTest, AddressBookPictures) {
  load("ab_seed.json");
  showPanel(false);
  shot(QStringLiteral("xvfb_ab_landscape"));
  // A chip named "<b>x</b>" shows its name literally.
  bool literal = false;
  for (auto* chip : book()->chips()) literal = literal || chip->shownText() == "<b>x</b>"_q;
  EXPECT_TRUE(literal);
  book()->openTagMenu(book()->mapToGlobal(QPoint(180, 80)));
  shot(QStringLiteral("xvfb_ab_tag_menu"));
  clickAway();
  auto* chip = book()->chips().at(1);
  QTest::mouseClick(chip, Qt::RightButton);
  shot(QStringLiteral("xvfb_ab_chip_menu"));
  clickAway();
  changeAbTagColor(*w.ctx, chip->name());
  shot(QStringLiteral("xvfb_ab_color_dialog"));
  ffi->dialogManager().dismissAll();
  addIdToCurrentAbDialog(*ffi);
  shot(QStringLiteral("xvfb_ab_add_id"));
  ffi->dialogManager().dismissAll();
  abAddTagDialog(*ffi);
  shot(QStringLiteral("xvfb_ab_add_tag"));
  ffi->dialogManager().dismissAll();
  editAbTagDialog(*ffi, {"work"_q}, [](const QStringList&) -> Task<void> { co_return; });
  shot(QStringLiteral("xvfb_ab_edit_tag"));
  ffi->dialogManager().dismissAll();
  editAbPeerNoteDialog(*ffi, "100200301"_q);
  shot(QStringLiteral("xvfb_ab_edit_note"));
  ffi->dialogManager().dismissAll();
  auto peer = ab().current().peers.get().front();
  addPeersToAbDialog(*ffi, {peer});
  shot(QStringLiteral("xvfb_ab_add_to_book"));
  ffi->dialogManager().dismissAll();
  flush();

  // Portrait, then the hidden pane.
  stateGlobal(*w.ctx).isPortrait.set(true);
  host->resize(560, 900);
  shot(QStringLiteral("xvfb_ab_portrait"));
  stateGlobal(*w.ctx).isPortrait.set(false);
  host->resize(1000, 640);
  hideTags.set(true);
  shot(QStringLiteral("xvfb_ab_hidden_tags"));
  hideTags.set(false);

  // The read-only shared book, and the shared password dialog of a
  // writable one.
  AccountFixture::settle(ab().setCurrentName("Alpha"_q));
  quiet();
  shot(QStringLiteral("xvfb_ab_read_only"));
  AccountFixture::settle(ab().setCurrentName("beta"_q));
  quiet();
  setSharedAbPasswordDialog(*ffi, "beta"_q, ab().current().peers.get().front());
  shot(QStringLiteral("xvfb_ab_shared_password"));
  ffi->dialogManager().dismissAll();
}

TEST_F(AbScreenTest, LegacyBook) {
  load("ab_seed_legacy.json");
  showPanel(false);
  EXPECT_TRUE(ab().legacyMode.get());
  shot(QStringLiteral("xvfb_ab_legacy"));
}

TEST_F(AbScreenTest, TenThousandPeersOpen) {
  load("ab_seed_10k.json", 120'000);
  EXPECT_EQ(ab().current().peers.get().size(), 10000u);
  showPanel(false);
  shot(QStringLiteral("xvfb_ab_10k"));
  // The panel adds no widget per peer.
  EXPECT_LT(host->findChildren<QWidget*>().size(), 200);
}

TEST_F(AbScreenTest, AccessibleDevicesPictures) {
  load("ab_seed.json");
  showPanel(true);
  shot(QStringLiteral("xvfb_group_landscape"));
  auto* panel = static_cast<MyGroup*>(host->findChild<QWidget*>(QStringLiteral("myGroup")));
  QTest::keyClicks(panel->searchField(), "an"_q);
  panel->tap(0);
  shot(QStringLiteral("xvfb_group_search_selection"));
  stateGlobal(*w.ctx).isPortrait.set(true);
  host->resize(560, 900);
  shot(QStringLiteral("xvfb_group_portrait"));
}

}  // namespace
}  // namespace ui
