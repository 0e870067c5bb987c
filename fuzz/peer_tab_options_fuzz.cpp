// The three stored tab options into the peer tab model, then moves driven by
// the remaining bytes: the tab order stays a permutation of 0..4 and the
// current tab within 0..4, on the bar whenever the bar is not empty.
// Input: visible, order and index texts and the moves, cut at '\0'.

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/peer_tab_model.hpp"

namespace {

void tabOptionsCheck(bool ok) {
  if (!ok) std::abort();
}

QCoreApplication& tabOptionsApp() {
  static int argc = 1;
  static char name[] = "peer_tab_options_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

void tabOptionsInvariants(const ui::PeerTabModel& m) {
  auto order = m.tabOrder();
  std::sort(order.begin(), order.end());
  tabOptionsCheck(order == std::array<int, ui::kPeerTabCount>{0, 1, 2, 3, 4});
  tabOptionsCheck(m.currentTab() >= 0 && m.currentTab() < ui::kPeerTabCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tabOptionsApp();
  std::vector<std::string> parts(4);
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part < 3) {
      ++part;
    } else {
      parts[part].push_back(static_cast<char>(data[i]));
    }
  }
  ui::test::TestWindow w;
  const std::string visible = parts[0], order = parts[1], index = parts[2];
  w.fake->setHandler("get_local_ui_option", [&](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    const std::string k = a["k"].get<std::string>();
    const std::string& v = k == "peer-tab-visible" ? visible : k == "peer-tab-order" ? order : index;
    return bridge::FakeJson(QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())).toStdString());
  });
  ui::PeerTabModel m(*w.ctx);
  tabOptionsInvariants(m);
  const auto bar = m.visibleEnabledOrderedIndexs();
  tabOptionsCheck(bar.empty() || std::find(bar.begin(), bar.end(), m.currentTab()) != bar.end());
  const std::string& moves = parts[3];
  for (std::size_t i = 0; i + 1 < moves.size(); i += 2) {
    const int a = static_cast<signed char>(moves[i]) % 8;
    const int b = static_cast<signed char>(moves[i + 1]) % 8;
    if ((moves[i] & 1) != 0) {
      m.reorder(a, b);
    } else {
      m.setTabVisible(a, (b & 1) != 0);
      const auto now = m.visibleEnabledOrderedIndexs();
      tabOptionsCheck(now.empty() || std::find(now.begin(), now.end(), m.currentTab()) != now.end());
    }
    tabOptionsInvariants(m);
  }
  return 0;
}
