#pragma once
// The rules of the address-book and accessible-devices panels that are not
// drawing: the book chooser's order and search, the tag pane's names, the
// tag menu's entries, the permission badges, the add-tag split, the group
// list's entries and labels, the badge initial, the portrait heights and the
// plan of "Add to address book". The views in ui/views call these and keep
// nothing of their own.

#include <QString>
#include <QStringList>

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/zyks.hpp"

namespace ui {

class WindowContext;
class AbModel;
class BaseAb;
class GroupModel;
class Peer;

// --- Book chooser -------------------------------------------------------

// "My address book" first when present, then the others by their lower-case
// forms (plain UTF-16 code-unit order, ties by the names themselves).
QStringList abChooserOrder(const QStringList& names);
// One row of the chooser's list: a book name, or the divider after the
// personal book.
struct AbChooserItem {
  QString name;
  bool divider = false;
  friend bool operator==(const AbChooserItem&, const AbChooserItem&) = default;
};
// The ordered names with the divider after "My address book" when it is
// there and there are at least two books.
std::vector<AbChooserItem> abChooserItems(const QStringList& names);
// The names (untranslated) containing `text`, both in lower case; order kept.
QStringList abChooserSearch(const QStringList& ordered, const QString& text);
// Hidden in legacy mode and when the current name is not one of the books.
bool abChooserVisible(bool legacyMode, const QString& currentName, const QStringList& names);

// --- Tag pane ------------------------------------------------------------

// "Untagged", then the book's tags: in code-unit order when `sortTags`,
// else in the book's order.
QStringList abTagPaneNames(const QStringList& tags, bool sortTags);
// `selected` without `name` when it held it, else with `name` appended.
QStringList toggledTag(QStringList selected, const QString& name);

// --- Tag menu ------------------------------------------------------------

enum class AbMenuEntry { addId, addTag, unselectAll, sortTags, syncRecent, filterIntersection, divider, webConsole };
// The entries in menu order for the book's kind: `writable` as
// `BaseAb::canWrite` (false for the placeholder).
std::vector<AbMenuEntry> abTagMenuEntries(bool legacyMode, bool writable);
// The option a switch entry writes, or "" for the others.
QString abMenuOptionKey(AbMenuEntry entry);

// --- Permission badges --------------------------------------------------

enum class AbBadgeIcon { personal, read, readWrite, fullControl, owner };
struct AbBadge {
  AbBadgeIcon icon;
  QString tooltip;
  friend bool operator==(const AbBadge&, const AbBadge&) = default;
};
// None in legacy mode and for the placeholder; a personal book's cloud;
// a shared book's rule icon (none for other rules) with its description
// translated once more, then its owner.
std::vector<AbBadge> abPermissionBadges(WindowContext& ctx, const BaseAb& book, bool legacyMode);

// --- Add-tag dialog -----------------------------------------------------

// The trimmed text cut at every run of white space, commas, semicolons and
// line breaks, pieces in order (a leading separator gives an empty first
// piece). Empty for a blank text.
QStringList splitTagText(const QString& text);
// The first refused name among the pieces: "Untagged", then
// `translatedUntagged`; nothing when every piece may be added.
std::optional<QString> refusedTagName(const QStringList& pieces, const QString& translatedUntagged);
// "Tag name cannot be \"<name>\"".
QString refusedTagToast(const QString& name);

// --- Accessible devices list --------------------------------------------

struct GroupListEntry {
  bool isGroup = false;
  QString name;   // the group or user name
  QString label;  // what the row shows
  bool me = false;
  friend bool operator==(const GroupListEntry&, const GroupListEntry&) = default;
};
// The shown device groups, then the shown users, filtered by `search` in
// lower case (users by name or display label, groups by name); labels made
// unique by " (@name)" where two shown users share a display label and the
// user has a display name. `me` marks the signed-in user.
std::vector<GroupListEntry> groupListEntries(const std::vector<DeviceGroupPayload>& groups,
                                             const std::vector<UserPayload>& users, const QString& search,
                                             const QString& me);
// Whether the entry is the selected one.
bool groupEntrySelected(const GroupListEntry& entry, const QString& selectedName, bool isSelectedDeviceGroup);
// A tap: selects the entry, or clears the selection when it was selected.
void tapGroupEntry(GroupModel& model, const GroupListEntry& entry);
// What typing in the search field does: the text, and no selection.
void setGroupSearchText(GroupModel& model, const QString& text);
// The first grapheme of `label` in upper case ("" for an empty label).
QString firstGraphemeUpper(const QString& label);

// The tag pane (by window height) and the group list (by screen height) in
// the portrait layout: at most the larger of a sixth of the basis and 100.
int portraitPaneMaxHeight(int basis);

// --- Device-group peer filter with a user index --------------------------

// The group tab's peer filter over an index of user and group names,
// rebuilt when the model's users or groups change; answers what
// `groupPeerFilter` answers without scanning the users for each peer. The
// users and groups a search text matches are worked out once per text (and
// again after the index is rebuilt); each peer is then a hash lookup.
class GroupPeerIndex {
 public:
  explicit GroupPeerIndex(const GroupModel& model);
  bool accept(const Peer& peer);

 private:
  void rebuild();
  void match(const QString& search);

  const GroupModel& model_;
  bool dirty_ = true;
  // user name -> the lower-case name and label of each user of that name
  std::unordered_map<QString, std::vector<std::pair<QString, QString>>> users_;
  // group name -> its lower-case form
  std::unordered_map<QString, QString> groups_;
  // The search text `matchedUsers_` and `matchedGroups_` hold the hits of;
  // unset until a search runs on the current index.
  std::optional<QString> matchedFor_;
  std::unordered_set<QString> matchedUsers_;
  std::unordered_set<QString> matchedGroups_;
  Subscription usersSub_;
  Subscription groupsSub_;
};

// --- Add to address book ------------------------------------------------

struct AddToAbPlan {
  enum class Kind { addNow, dialog, nothing } kind = Kind::nothing;
  QStringList books;  // the dialog's choices
  QString chosen;     // the book added to at once, or the dialog's start
  friend bool operator==(const AddToAbPlan&, const AddToAbPlan&) = default;
};
// Exactly one book and the current one personal: add to it at once.
// Otherwise the writable books, less the current one while the address-book
// tab is shown; none left: nothing; the current book when listed, else the
// first.
AddToAbPlan addToAbPlan(const QStringList& bookNames, const QString& currentName, bool currentPersonal,
                        const QStringList& writable, bool abTabShown);
// A peer's map as a book receives it: no "password", no "hash".
Json peerMapForBook(const Peer& peer);

}  // namespace ui
