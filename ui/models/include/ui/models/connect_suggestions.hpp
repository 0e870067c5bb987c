#pragma once
// The connect field's suggestions: the query a typed text makes, the peers
// it matches among the loader's, the list's height, and the item model the
// list shows.

#include <QAbstractListModel>
#include <QString>

#include "ui/models/peer_model.hpp"

namespace ui {

class AllPeersLoader;

// The text without blanks when that is a number, else the text as typed;
// lower-cased.
QString suggestionQuery(const QString& text);
// The peers whose id, user name, host name or alias contains the query
// (lower-cased), in the loader's order; the placeholder alone while the
// loader has no peers and has not loaded; none for an empty text.
PeerList connectSuggestions(const AllPeersLoader& loader, const QString& text);
// The matching step alone, over any list.
PeerList matchSuggestions(const PeerList& peers, const QString& text);
// The list's maximum height for `n` suggestions: 52, 146, 193 for 1, 3, 4,
// else 50 per suggestion, at most 200.
int suggestionListHeight(int n);

// One row a suggestion. A placeholder row (empty id) stands for "loading".
class SuggestionListModel final : public QAbstractListModel {
 public:
  enum Role {
    idRole = Qt::UserRole + 1,
    aliasRole,
    usernameRole,
    hostnameRole,
    platformRole,
    onlineRole,
    placeholderRole
  };
  using QAbstractListModel::QAbstractListModel;

  void setPeers(PeerList peers);
  // The online states of the shown records changed.
  void refreshOnline();
  const PeerList& peers() const { return peers_; }
  PeerPtr peerAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  PeerList peers_;
};

}  // namespace ui
