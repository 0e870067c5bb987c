// Bytes turned into load events and online answers for two peer lists and
// the connect-field suggestions of one window. The input is cut at '\n'
// into items; an item's first byte picks the event, the rest is its text.
// After every item each id index must match its list.

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_model.hpp"

namespace {

void peersEventsCheck(bool ok) {
  if (!ok) std::abort();
}

QCoreApplication& peersEventsApp() {
  // QCoreApplication keeps references to argc and argv, so they are static like the object itself,
  // which is built once and never deleted.
  static int argc = 1;
  static char name[] = "peers_events_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peersEventsApp();
  ui::test::TestWindow w;
  ui::Peers recent(*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
  ui::Peers lan(*w.ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers"));
  ui::AbModel ab(*w.ctx);
  ui::GroupModel group(*w.ctx);
  // The loader is declared after the lists and models it is given, so it is destroyed before them.
  ui::AllPeersLoader loader(*w.ctx, recent, lan, ab, group);
  loader.init({});
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto cut = rest.find('\n');
    // Without a newline, cut is npos: the item takes all remaining text and rest becomes empty,
    // which ends the loop.
    std::string_view item = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (item.empty()) continue;
    const char kind = item[0];
    const std::string text(item.substr(1));
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    ui::Json event = ui::Json::object();
    // Byte '1' is 49 and picks case 1. Where char is signed, bytes from 0x80 up can give a
    // negative remainder, which falls to default.
    switch (kind % 6) {
      case 0:
        // The peers text went through QString, which replaces invalid UTF-8, while ids keeps the
        // raw bytes.
        recent.updatePeers(
            ui::Json{{"name", "load_recent_peers"}, {"peers", q.toStdString()}, {"ids", text}});
        break;
      case 1:
        lan.updatePeers(ui::Json{{"name", "load_lan_peers"}, {"peers", q.toStdString()}});
        break;
      case 2: {
        // The separator is a semicolon: "1;2" gives onlines "1" and offlines "2". Without one,
        // indexOf returns -1 and left(-1) returns the whole text, so everything counts as online.
        const auto comma = q.indexOf(QLatin1Char(';'));
        event = ui::Json{{"name", "callback_query_onlines"},
                         {"onlines", q.left(comma).toStdString()},
                         {"offlines", comma < 0 ? std::string() : q.mid(comma + 1).toStdString()}};
        recent.updateOnlineState(event);
        lan.updateOnlineState(event);
        loader.updateOnlineState(event);
        break;
      }
      case 3:
        // Members of any kind.
        if (auto parsed = ui::readJson(text, 1 << 20); parsed && parsed->is_object()) {
          // The object goes in as parsed, so members may be missing or of an unexpected type. Text
          // that is not a JSON object sends no event, but the index checks below still run.
          recent.updatePeers(*parsed);
          recent.updateOnlineState(*parsed);
          loader.updateOnlineState(*parsed);
        }
        break;
      case 4:
        loader.queryOnlines(recent.peers());
        break;
      default:
        group.peers.set(lan.peers());
        // Called after the set, so that whatever reacts to it reads the new list.
        group.peersChanged();
        break;
    }
    // All five indexes are checked whichever event ran, so a mismatch aborts on the item that
    // caused it.
    peersEventsCheck(recent.index().matches(recent.peers()));
    peersEventsCheck(lan.index().matches(lan.peers()));
    peersEventsCheck(group.peersModel().index().matches(group.peersModel().peers()));
    peersEventsCheck(loader.peersIndex().matches(loader.peers()));
    peersEventsCheck(loader.shownIndex().matches(loader.lastShownPeers()));
  }
  loader.clear();
  return 0;
}
