#pragma once
// What a peer card offers: the connect step of its double click
// (`connectInPeerTab`) and the entries of its menu, by card kind (the tab
// whose list holds the card). The entries are built anew at each opening,
// after the bridge reads they depend on have answered; each action starts
// its work and returns at once. A failing bridge call ends its action at
// that step: nothing after it runs, the notice included.

#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/task.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

class WindowContext;
class MenuEntryBase;

struct PeerConnectFlags {
  bool isFileTransfer = false;
  bool isTcpTunneling = false;
  bool isTerminal = false;
};

// Opens a session to `peer` through the window's session opener. From the
// address-book tab the core first learns the book's alias when it keeps
// none, and a shared book passes the peer's password, else the book's
// default shared password (the shared-password flag set); a personal book
// and the other tabs pass an empty password.
Task<void> connectInPeerTab(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab, PeerConnectFlags flags = {});

// One entry of a card's menu, as built; `label` is the text shown.
struct PeerMenuEntry {
  enum class Kind { button, check, divider };
  Kind kind = Kind::button;
  QString label;
  bool red = false;
  // A glyph at the entry's right end ("" none).
  QString trailing;
  std::function<void()> action;
  // A check box: read when the menu opens, written (then "Successful") when
  // clicked.
  std::function<bridge::Future<bool>()> getter;
  std::function<bridge::Future<void>(bool)> setter;
};

Task<std::vector<PeerMenuEntry>> buildPeerMenuEntries(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab);

// The popup entries of the built ones: each closes the menu when chosen,
// padded 12 left and 3 right.
std::vector<std::shared_ptr<MenuEntryBase>> peerPopupEntries(const std::vector<PeerMenuEntry>& entries);

// Builds the menu and opens it at `globalPos`; completes when it closed.
bridge::Future<void> showPeerMenu(WindowContext& ctx, PeerPtr peer, PeerTabIndex tab, QPoint globalPos);

}  // namespace ui
