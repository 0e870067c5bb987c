#pragma once
// Stand-ins for the home page's peer types, holding what the foundation's
// rules read; the peers issue grows them in place.

#include <QString>

namespace ui {

// The five peer tabs; the numbers are fixed.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

struct Peer {
  QString id;
  QString hostname;
  QString username;
  QString alias;
  QString note;
};

}  // namespace ui
