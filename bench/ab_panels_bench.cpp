// The address-book and group panels' rules, each beside its baseline: a
// search keystroke of the group list over 2,000 users and 200 groups
// against a plain lower-cased `contains` loop over the same names; the
// indexed group peer filter over 10,000 peers against the plain filter that
// scans the users for each peer; and the book chooser's search over 1,000
// books against a plain loop.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peers_view_state.hpp"

namespace {

QCoreApplication& abPanelsApp() {
  static int argc = 1;
  static char name[] = "ab_panels_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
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

}  // namespace
