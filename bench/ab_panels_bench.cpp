// The address-book and group panels' rules, each beside its baseline: a
// search keystroke of the group list over 2,000 users and 200 groups
// against a plain lower-cased `contains` loop over the same names; the
// indexed group peer filter over 10,000 peers against the plain filter that
// scans the users for each peer; and the book chooser's search over 1,000
// books against a plain loop. A whole search keystroke in the shown
// accessible-devices panel (list filter, labels, peer filter, relayout)
// against a plain lower-cased `contains` loop over the same names (groups,
// users, each peer's login and group). Then the widgets offscreen: the address-book
// tab's first show with 10,000 peers beside 100, a chip tap among 500 chips
// beside a repaint of the unchanged tag pane (and the widgets it creates),
// and the widgets both panels hold with 10,000 peers beside 10.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/core/json.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/address_book.hpp"
#include "ui/views/address_book_tag.hpp"
#include "ui/views/my_group.hpp"
#include "ui/windows/peer_tab_page.hpp"

namespace {

QApplication& abPanelsApp() {
  static int argc = 1;
  static char name[] = "ab_panels_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* a = new QApplication(argc, argv);
  return *a;
}

struct GroupData {
  std::vector<ui::UserPayload> users;
  std::vector<ui::DeviceGroupPayload> groups;
  ui::PeerList peers;
};

const GroupData& groupData() {
  static const GroupData data = [] {
    GroupData d;
    for (int i = 0; i < 2000; ++i) {
      ui::UserPayload u;
      u.name = QStringLiteral("user%1").arg(i);
      u.displayName = i % 3 == 0 ? QStringLiteral("Person %1").arg(i % 500) : QString();
      d.users.push_back(u);
    }
    for (int i = 0; i < 200; ++i) d.groups.push_back({QStringLiteral("Group %1").arg(i)});
    for (int i = 0; i < 10000; ++i) {
      auto p = std::make_shared<ui::Peer>();
      p->id = QString::number(100000000 + i);
      p->loginName = d.users[static_cast<std::size_t>(i * 7 % 2000)].name;
      p->deviceGroupName = d.groups[static_cast<std::size_t>(i % 200)].name;
      d.peers.push_back(p);
    }
    return d;
  }();
  return data;
}

void Ours_GroupSearch(benchmark::State& state) {
  const GroupData& d = groupData();
  for (auto _ : state) {
    auto entries = ui::groupListEntries(d.groups, d.users, QStringLiteral("Er1"), QStringLiteral("user0"));
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(Ours_GroupSearch);

void Baseline_GroupSearch(benchmark::State& state) {
  const GroupData& d = groupData();
  for (auto _ : state) {
    const QString s = QStringLiteral("Er1").toLower();
    std::size_t hits = 0;
    for (const auto& g : d.groups) hits += g.name.toLower().contains(s) ? 1 : 0;
    for (const auto& u : d.users) {
      hits += u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(Baseline_GroupSearch);

void Ours_GroupPeerFilter(benchmark::State& state) {
  abPanelsApp();
  const GroupData& d = groupData();
  ui::test::TestWindow w;
  ui::GroupModel model(*w.ctx);
  model.users.set(d.users);
  model.deviceGroups.set(d.groups);
  model.searchAccessibleItemNameText.set(QStringLiteral("user1"));
  ui::GroupPeerIndex index(model);
  for (auto _ : state) {
    std::size_t shown = 0;
    for (const auto& p : d.peers) shown += index.accept(*p) ? 1 : 0;
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(Ours_GroupPeerFilter);

void Baseline_GroupPeerFilter(benchmark::State& state) {
  abPanelsApp();
  const GroupData& d = groupData();
  ui::test::TestWindow w;
  ui::GroupModel model(*w.ctx);
  model.users.set(d.users);
  model.deviceGroups.set(d.groups);
  model.searchAccessibleItemNameText.set(QStringLiteral("user1"));
  for (auto _ : state) {
    std::size_t shown = 0;
    for (const auto& p : d.peers) shown += ui::groupPeerFilter(model, *p) ? 1 : 0;
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(Baseline_GroupPeerFilter)->Iterations(3);

QStringList bookNames() {
  QStringList names{ui::kPersonalAddressBookName};
  for (int i = 0; i < 1000; ++i) names << QStringLiteral("Shared book %1").arg(i * 7919 % 1000);
  return names;
}

void Ours_ChooserSearch(benchmark::State& state) {
  const QStringList ordered = ui::abChooserOrder(bookNames());
  for (auto _ : state) {
    auto hits = ui::abChooserSearch(ordered, QStringLiteral("BOOK 9"));
    benchmark::DoNotOptimize(hits.size());
  }
}
BENCHMARK(Ours_ChooserSearch);

void Baseline_ChooserSearch(benchmark::State& state) {
  const QStringList names = bookNames();
  for (auto _ : state) {
    const QString s = QStringLiteral("BOOK 9").toLower();
    std::size_t hits = 0;
    for (const QString& n : names) hits += n.toLower().contains(s) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(Baseline_ChooserSearch);

// --- The panels' widgets ---------------------------------------------------

using ui::Json;

Json abRecords(int n, int tags) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back(Json{{"id", std::to_string(100000000 + i)},
                        {"username", "user" + std::to_string(i % 977)},
                        {"hostname", "Host-" + std::to_string(i * 7919 % 10007)},
                        {"platform", i % 2 == 0 ? "Windows" : "Linux"},
                        {"alias", ""},
                        {"login_name", "user" + std::to_string(i * 7 % 2000)},
                        {"device_group_name", "Group " + std::to_string(i % 200)},
                        {"tags", Json::array({"tag" + std::to_string(i % tags)})}});
  }
  return list;
}

// A signed-in window whose personal book holds `peers` peers and `tags`
// tags (and whose group tab lists the same peers).
struct AbPanelsWindow {
  AbPanelsWindow(int peers, int tags) {
    abPanelsApp();
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    ui::test::drain();
    ffi->userModel->userName.set(QStringLiteral("user0"));
    const QString text = QString::fromStdString(abRecords(peers, tags).dump());
    auto book = std::make_shared<ui::Ab>(ui::AbProfile{}, true);
    QStringList names;
    for (int i = 0; i < tags; ++i) names << QStringLiteral("tag%1").arg(i);
    book->tags.set(names);
    book->peers.set(ui::Peers::decodePeers(text));
    ffi->abModel.addBook(book);
    ffi->abModel.currentName.set(ui::kPersonalAddressBookName);
    ffi->abModel.peersModel().updatePeers(Json{{"name", ffi->abModel.peersModel().loadEvent().toStdString()},
                                               {"peers", text.toStdString()}});
    const GroupData& d = groupData();
    ffi->groupModel.users.set(d.users);
    ffi->groupModel.deviceGroups.set(d.groups);
    ffi->groupModel.peersModel().updatePeers(
        Json{{"name", ffi->groupModel.peersModel().loadEvent().toStdString()}, {"peers", text.toStdString()}});
    ui::test::drain();
  }
  // The address-book tab as the peer tab page builds it: the panel around
  // the delegate-painted list.
  std::unique_ptr<QWidget> makeAbTab() {
    auto page = std::make_unique<QWidget>();
    auto* view = new ui::PeersListView(*w.ctx, ffi->abModel.peersModel(), ui::PeerTabIndex::ab, nullptr,
                                       ui::addressBookPeerFilter(ffi->abModel));
    auto* panel = new ui::AddressBook(*w.ctx, *ffi, view, hideTags, page.get());
    page->resize(1000, 700);
    panel->resize(1000, 700);
    return page;
  }
  std::unique_ptr<QWidget> makeGroupTab() {
    auto page = std::make_unique<QWidget>();
    auto* view = new ui::PeersListView(*w.ctx, ffi->groupModel.peersModel(), ui::PeerTabIndex::group);
    auto* panel = new ui::MyGroup(*w.ctx, *ffi, view, [] { return 1080; }, page.get());
    page->resize(1000, 700);
    panel->resize(1000, 700);
    return page;
  }
  ui::test::TestWindow w;
  std::shared_ptr<ui::FFI> ffi;
  ui::Observable<bool> hideTags{false};
};

// Building the tab, showing it and painting its first frame; only the
// visible cards should cost, so 10,000 peers stay close to 100.
void AbTab_FirstShow(benchmark::State& state) {
  AbPanelsWindow window(static_cast<int>(state.range(0)), 20);
  // One show first, untimed: fonts and icons load once per process.
  window.makeAbTab()->grab();
  QApplication::processEvents();
  for (auto _ : state) {
    auto tab = window.makeAbTab();
    tab->show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(tab->grab());
    state.PauseTiming();
    tab.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(AbTab_FirstShow)->Arg(100)->Arg(10000)->ArgName("peers")->Unit(benchmark::kMicrosecond);

void sendClick(QWidget* target) {
  const QPointF at = QRectF(target->rect()).center();
  const QPointF global = target->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// A tap on one chip among 500 ("Untagged" and 499 tags) and a paint of the
// tag pane, beside the same paint with nothing changed. The counter
// "created" is the widgets the taps added (none: chips are restyled).
void AbChips_Tap(benchmark::State& state) {
  const bool tap = state.range(0) != 0;
  AbPanelsWindow window(100, 499);
  auto tab = window.makeAbTab();
  tab->show();
  QApplication::processEvents();
  auto* panel = tab->findChild<ui::AddressBook*>();
  auto* pane = tab->findChild<QScrollArea*>(QStringLiteral("abTagPane"));
  const auto chips = panel->chips();
  QWidget* chip = chips.at(1);
  const auto before = tab->findChildren<QWidget*>().size();
  for (auto _ : state) {
    if (tap) sendClick(chip);
    benchmark::DoNotOptimize(pane->grab());
  }
  state.counters["chips"] = static_cast<double>(chips.size());
  state.counters["created"] = static_cast<double>(tab->findChildren<QWidget*>().size() - before);
}
BENCHMARK(AbChips_Tap)->Arg(0)->Arg(1)->ArgName("tap")->Unit(benchmark::kMicrosecond);

// A search keystroke in the accessible-devices panel as a user types it:
// the key reaches the search field, the group list refilters and relabels
// 2,000 users and 200 groups, the peers view refilters its 10,000 peers
// through the page's indexed filter and lays out what is left. With
// "paint" 0 only the posted layout requests run in the timed part and the
// paint follows untimed; with 1 the repaint of the shown panel is timed too.
// The field goes back to "Er1" between keystrokes (untimed); "Er19" leaves
// the peers of 111 users.
void Ours_GroupKeystroke(benchmark::State& state) {
  const bool paint = state.range(0) != 0;
  AbPanelsWindow window(10, 20);
  const GroupData& d = groupData();
  window.ffi->groupModel.peers.set(d.peers);
  auto index = std::make_shared<ui::GroupPeerIndex>(window.ffi->groupModel);
  auto page = std::make_unique<QWidget>();
  auto* view =
      new ui::PeersListView(*window.w.ctx, window.ffi->groupModel.peersModel(), ui::PeerTabIndex::group,
                            nullptr, [index](const ui::Peer& peer) { return index->accept(peer); });
  auto* panel = new ui::MyGroup(
      *window.w.ctx, *window.ffi, view, [] { return 1080; }, page.get());
  page->resize(1000, 700);
  panel->resize(1000, 700);
  page->show();
  static_cast<void>(window.w.ctx->platformFFI().tryHandle(ui::Json{{"name", "load_group_peers"}}));
  QApplication::processEvents();
  auto* search = page->findChild<QLineEdit*>(QStringLiteral("groupSearch"));
  const auto key = [search](int code, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(search, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(search, &release);
  };
  search->setFocus();
  search->setText(QStringLiteral("Er1"));
  window.ffi->groupModel.searchAccessibleItemNameText.set(QStringLiteral("Er1"));
  QApplication::processEvents();
  const QAbstractItemView* cards = view->findChild<QAbstractItemView*>();
  const int before = cards->model()->rowCount();
  int after = 0;
  for (auto _ : state) {
    key(Qt::Key_9, QStringLiteral("9"));
    if (paint) {
      QApplication::processEvents();
    } else {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    state.PauseTiming();
    QApplication::processEvents();
    after = cards->model()->rowCount();
    key(Qt::Key_Backspace, QString());
    QApplication::processEvents();
    state.ResumeTiming();
  }
  // The cards shown for "Er1" and for "Er19": the keystroke did filter.
  state.counters["cards_before"] = before;
  state.counters["cards_after"] = after;
}
BENCHMARK(Ours_GroupKeystroke)->Arg(0)->Arg(1)->ArgName("paint")->Unit(benchmark::kMicrosecond);

// The same names read plainly: each group's and user's name lower-cased and
// searched, then each peer's login and group name.
void Baseline_GroupKeystroke(benchmark::State& state) {
  const GroupData& d = groupData();
  for (auto _ : state) {
    const QString s = QStringLiteral("Er19").toLower();
    std::size_t hits = 0;
    for (const auto& g : d.groups) hits += g.name.toLower().contains(s) ? 1 : 0;
    for (const auto& u : d.users) {
      hits += u.name.toLower().contains(s) || u.displayNameOrName().toLower().contains(s) ? 1 : 0;
    }
    for (const auto& p : d.peers) {
      hits += p->loginName.toLower().contains(s) || p->deviceGroupName.toLower().contains(s) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(Baseline_GroupKeystroke)->Unit(benchmark::kMicrosecond);

// The widgets each shown panel holds: the same with 10,000 peers as with 10.
void AbPanels_Widgets(benchmark::State& state) {
  AbPanelsWindow window(static_cast<int>(state.range(0)), 20);
  auto ab = window.makeAbTab();
  auto group = window.makeGroupTab();
  ab->show();
  group->show();
  QApplication::processEvents();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ab->findChildren<QWidget*>().size());
  }
  state.counters["ab_widgets"] = static_cast<double>(ab->findChildren<QWidget*>().size());
  state.counters["group_widgets"] = static_cast<double>(group->findChildren<QWidget*>().size());
}
BENCHMARK(AbPanels_Widgets)->Arg(10)->Arg(10000)->ArgName("peers")->Iterations(1);

}  // namespace
