/*
 * Finds the peers that match what is typed into a connect field and offers them to a view as a
 * flat list model. The typed text is first normalised, then searched for as a substring of each
 * peer's id, user name, host name and alias. While no peers are known and loading has not
 * finished, a single placeholder peer stands in for the result.
 */
#include "ui/models/connect_suggestions.hpp"

#include <algorithm>

#include "ui/models/all_peers_loader.hpp"

namespace ui {

// Spaces are dropped only when the rest is a number, so "123 456" searches for "123456" while "My
// PC" becomes "my pc".
QString suggestionQuery(const QString& text) {
  QString compact = text;
  compact.remove(u' ');
  bool number = false;
  static_cast<void>(compact.toLongLong(&number));
  // Long digit runs are numbers too, beyond 64 bits.
  if (!number && !compact.isEmpty()) {
    number = std::all_of(compact.begin(), compact.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  }
  return (number ? compact : text).toLower();
}

PeerList connectSuggestions(const AllPeersLoader& loader, const QString& text) {
  if (text.isEmpty()) return {};
  if (loader.peers().empty() && !loader.isPeersLoaded()) return {Peer::placeholder()};
  return matchSuggestions(loader.peers(), text);
}

PeerList matchSuggestions(const PeerList& peers, const QString& text) {
  if (text.isEmpty()) return {};
  const QString query = suggestionQuery(text);
  PeerList out;
  for (const PeerPtr& p : peers) {
    if (p->id.toLower().contains(query) || p->username.toLower().contains(query) ||
        p->hostname.toLower().contains(query) || p->alias.toLower().contains(query)) {
      out.push_back(p);
    }
  }
  return out;
}

// Rows count 50 each apart from the listed exceptions, and the total is capped: 2 gives 100, 4
// gives 193 and 5 gives 200 instead of 250.
int suggestionListHeight(int n) {
  int h = 50 * n;
  if (n == 1) h = 52;
  if (n == 3) h = 146;
  if (n == 4) h = 193;
  return std::clamp(h, 0, 200);
}

void SuggestionListModel::setPeers(PeerList peers) {
  beginResetModel();
  peers_ = std::move(peers);
  endResetModel();
}

void SuggestionListModel::refreshOnline() {
  // With no rows the last index would be -1, so there is no range to announce.
  if (peers_.empty()) return;
  Q_EMIT dataChanged(index(0), index(static_cast<int>(peers_.size()) - 1), {onlineRole});
}

PeerPtr SuggestionListModel::peerAt(int row) const {
  if (row < 0 || row >= static_cast<int>(peers_.size())) return nullptr;
  return peers_[static_cast<std::size_t>(row)];
}

int SuggestionListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row of this flat list, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant SuggestionListModel::data(const QModelIndex& index, int role) const {
  const PeerPtr p = index.isValid() ? peerAt(index.row()) : nullptr;
  if (!p) return {};
  switch (role) {
    case Qt::DisplayRole:
      return p->alias.isEmpty() ? p->id : p->alias;
    case idRole:
      return p->id;
    case aliasRole:
      return p->alias;
    case usernameRole:
      return p->username;
    case hostnameRole:
      return p->hostname;
    case platformRole:
      return p->platform;
    case onlineRole:
      return p->online;
    case placeholderRole:
      return p->id.isEmpty();
    default:
      return {};
  }
}

}  // namespace ui
