/*
 * Turns address book and group model data into what the panels show: ordered names, menu entries,
 * badges, list rows and peer filtering. Most functions compute a result from their arguments
 * alone, while tapGroupEntry and setGroupSearchText write the group model's selection and search
 * text. GroupPeerIndex reads that same state back in accept, caching lower-cased names so that
 * testing many peers does not repeat the work. Its listeners only mark the cache stale, and the
 * next accept rebuilds it.
 */
#include "ui/models/ab_panel_rules.hpp"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "ui/core/options.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

// Puts the personal book first, once even if it is listed twice, and sorts the rest by lower-cased
// name. Names that differ only in case fall back to their original spelling, so beta, alpha, Alpha
// gives Alpha, alpha, beta.
QStringList abChooserOrder(const QStringList& names) {
  QStringList others;
  bool personal = false;
  for (const QString& n : names) {
    if (n == kPersonalAddressBookName) {
      personal = true;
    } else {
      others << n;
    }
  }
  std::vector<std::pair<QString, QString>> keyed;
  keyed.reserve(static_cast<std::size_t>(others.size()));
  // Lower-casing once per name here keeps the comparator from doing it on each comparison.
  for (const QString& n : others) keyed.emplace_back(n.toLower(), n);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int c = QString::compare(a.first, b.first, Qt::CaseSensitive);
    return c != 0 ? c < 0 : QString::compare(a.second, b.second, Qt::CaseSensitive) < 0;
  });
  QStringList out;
  if (personal) out << kPersonalAddressBookName;
  for (auto& k : keyed) out << k.second;
  return out;
}

std::vector<AbChooserItem> abChooserItems(const QStringList& names) {
  const QStringList ordered = abChooserOrder(names);
  std::vector<AbChooserItem> items;
  for (const QString& n : ordered) {
    items.push_back({n, false});
    // The personal book can only be first, so a size of two or more means another name follows and
    // the divider never ends the list.
    if (n == kPersonalAddressBookName && ordered.size() >= 2) items.push_back({QString(), true});
  }
  return items;
}

QStringList abChooserSearch(const QStringList& ordered, const QString& text) {
  if (text.isEmpty()) return ordered;
  const QString needle = text.toLower();
  QStringList out;
  for (const QString& n : ordered) {
    if (n.toLower().contains(needle)) out << n;
  }
  return out;
}

bool abChooserVisible(bool legacyMode, const QString& currentName, const QStringList& names) {
  return !legacyMode && names.contains(currentName);
}

QStringList abTagPaneNames(const QStringList& tags, bool sortTags) {
  // The untagged entry stays outside the sort, so it leads the list in both modes.
  QStringList out{kUntaggedTag};
  QStringList rest = tags;
  // The comparison is case-sensitive, so Zoo sorts before apple.
  if (sortTags) std::stable_sort(rest.begin(), rest.end(), [](const QString& a, const QString& b) {
      return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
  out << rest;
  return out;
}

// Works on its own copy of the selection and returns it. Removal takes out every duplicate of the
// name, so one toggle is enough to deselect it.
QStringList toggledTag(QStringList selected, const QString& name) {
  if (selected.contains(name)) {
    selected.removeAll(name);
  } else {
    selected << name;
  }
  return selected;
}

// The push order is the menu order. The divider is added only together with the web console entry,
// so it never stands alone.
std::vector<AbMenuEntry> abTagMenuEntries(bool legacyMode, bool writable) {
  std::vector<AbMenuEntry> out;
  if (writable) {
    out.push_back(AbMenuEntry::addId);
    out.push_back(AbMenuEntry::addTag);
  }
  out.push_back(AbMenuEntry::unselectAll);
  if (legacyMode) out.push_back(AbMenuEntry::sortTags);
  if (writable) out.push_back(AbMenuEntry::syncRecent);
  out.push_back(AbMenuEntry::filterIntersection);
  if (!legacyMode && writable) {
    out.push_back(AbMenuEntry::divider);
    out.push_back(AbMenuEntry::webConsole);
  }
  return out;
}

QString abMenuOptionKey(AbMenuEntry entry) {
  switch (entry) {
    case AbMenuEntry::sortTags:
      return QStringLiteral("sync-ab-tags");
    case AbMenuEntry::syncRecent:
      return QStringLiteral("sync-ab-with-recent-sessions");
    case AbMenuEntry::filterIntersection:
      return QStringLiteral("filter-ab-by-intersection");
    default:
      // Entries with no stored option yield an empty key.
      return {};
  }
}

std::vector<AbBadge> abPermissionBadges(WindowContext& ctx, const BaseAb& book, bool legacyMode) {
  std::vector<AbBadge> out;
  if (legacyMode) return out;
  const auto* ab = dynamic_cast<const Ab*>(&book);
  // A book that is not an Ab has no profile to read, so it gets no badges.
  if (ab == nullptr) return out;
  if (ab->personal) {
    out.push_back({AbBadgeIcon::personal, translate(ctx, QStringLiteral("Personal"))});
    return out;
  }
  const int64_t rule = ab->profile.rule;
  // A rule outside 1 to 3 leaves this empty and adds no rule badge, but the owner badge below can
  // still appear.
  std::optional<AbBadgeIcon> icon;
  if (rule == 1) icon = AbBadgeIcon::read;
  if (rule == 2) icon = AbBadgeIcon::readWrite;
  if (rule == 3) icon = AbBadgeIcon::fullControl;
  if (icon) out.push_back({*icon, translate(ctx, shareRuleDesc(ctx, rule))});
  if (!ab->profile.owner.isEmpty()) {
    out.push_back({AbBadgeIcon::owner, translate(ctx, translate(ctx, QStringLiteral("Owner")) +
                                                          QStringLiteral(": ") + ab->profile.owner)});
  }
  return out;
}

QStringList splitTagText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  // The trailing plus makes a run of separators count as one, so "a, b;c" gives a, b and c. The
  // Unicode option lets \s also match spaces beyond ASCII. Being static, the pattern is built
  // once.
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  return trimmed.split(separators);
}

// Checks both the internal untagged key and its translated form, since either would look like the
// built-in entry. The match is exact and the offending name is returned for the toast.
std::optional<QString> refusedTagName(const QStringList& pieces, const QString& translatedUntagged) {
  if (pieces.contains(kUntaggedTag)) return kUntaggedTag;
  if (pieces.contains(translatedUntagged)) return translatedUntagged;
  return std::nullopt;
}

QString refusedTagToast(const QString& name) {
  return QStringLiteral("Tag name cannot be \"") + name + QLatin1Char('"');
}

// Lists matching device groups first, then matching users, each in input order. An empty search
// keeps everything.
std::vector<GroupListEntry> groupListEntries(const std::vector<DeviceGroupPayload>& groups,
                                             const std::vector<UserPayload>& users, const QString& search,
                                             const QString& me) {
  const QString s = search.toLower();
  std::vector<GroupListEntry> out;
  out.reserve(groups.size() + users.size());
  for (const auto& g : groups) {
    if (!s.isEmpty() && !g.name.toLower().contains(s)) continue;
    out.push_back({true, g.name, g.name, false});
  }
  // Each shown user with its label, read once; a label that is the name
  // itself is lower-cased once.
  struct Shown {
    const UserPayload* user;
    const QString* label;
    bool named;  // shown by a display name
  };
  std::vector<Shown> shown;
  shown.reserve(users.size());
  for (const auto& u : users) {
    const QString& label = u.displayNameOrName();
    // Compares addresses, not text: the label counts as a display name unless it is the very name
    // field of this user. This relies on displayNameOrName returning a reference, as does keeping
    // the label's address in shown past this iteration.
    const bool named = &label != &u.name;
    if (!s.isEmpty() && !u.name.toLower().contains(s) && !(named && label.toLower().contains(s))) continue;
    shown.push_back({&u, &label, named});
  }
  // Only a display name takes the "(@name)" suffix, so only those labels
  // are counted; a user shown by its name adds to the count of a display
  // name equal to it.
  QHash<QString, int> counts;
  // Only users that passed the search are counted, so a label's suffix can vanish as the search
  // narrows. If x1 displays as bob and another user is plainly named bob, the count is 2: x1
  // becomes "bob (@x1)" and the other stays bob.
  for (const auto& x : shown) {
    if (x.named) ++counts[*x.label];
  }
  if (!counts.isEmpty()) {
    for (const auto& x : shown) {
      if (x.named) continue;
      if (auto it = counts.find(*x.label); it != counts.end()) ++*it;
    }
  }
  for (const auto& x : shown) {
    const UserPayload& u = *x.user;
    QString label = x.named && counts.value(*x.label) > 1
                        ? u.displayName + QStringLiteral(" (@") + u.name + QLatin1Char(')')
                        : *x.label;
    // An empty own name marks nobody, even a user whose name is empty.
    out.push_back({false, u.name, std::move(label), !me.isEmpty() && u.name == me});
  }
  return out;
}

bool groupEntrySelected(const GroupListEntry& entry, const QString& selectedName, bool isSelectedDeviceGroup) {
  return entry.isGroup == isSelectedDeviceGroup && selectedName == entry.name;
}

// Tapping the selected entry clears the selection; tapping another one moves it. The old state
// must be read before either set call, or the comparison would see the new kind.
void tapGroupEntry(GroupModel& model, const GroupListEntry& entry) {
  // The kind is set first: a group and a user of one name then toggle apart.
  const bool wasSelected = groupEntrySelected(entry, model.selectedAccessibleItemName.get(),
                                              model.isSelectedDeviceGroup.get());
  model.isSelectedDeviceGroup.set(entry.isGroup);
  model.selectedAccessibleItemName.set(wasSelected ? QString() : entry.name);
}

void setGroupSearchText(GroupModel& model, const QString& text) {
  model.searchAccessibleItemNameText.set(text);
  // accept applies search and selection together, so a selection left over from before would keep
  // narrowing the new results.
  model.selectedAccessibleItemName.set(QString());
}

// Cuts at a grapheme boundary so that surrogate pairs and combining marks stay whole. Upper-casing
// can lengthen the result, as ß becomes SS.
QString firstGraphemeUpper(const QString& label) {
  if (label.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, label);
  const qsizetype end = finder.toNextBoundary();
  const QString first = label.left(end > 0 ? end : label.size());
  return first.toUpper();
}

// A basis of 900 gives 150, while 480 gives 80 and is raised to 100.
int portraitPaneMaxHeight(int basis) { return std::max(basis / 6, 100); }

// The listeners capture this, so the object must stay at the same address while the subscriptions
// live.
GroupPeerIndex::GroupPeerIndex(const GroupModel& model) : model_(model) {
  usersSub_ = model.users.listen([this] { dirty_ = true; });
  groupsSub_ = model.deviceGroups.listen([this] { dirty_ = true; });
}

void GroupPeerIndex::rebuild() {
  users_.clear();
  groups_.clear();
  for (const auto& u : model_.users.get()) {
    // Users sharing a name each add their own pair of forms, so a search can match any of their
    // labels.
    users_[u.name].emplace_back(u.name.toLower(), u.displayNameOrName().toLower());
  }
  for (const auto& g : model_.deviceGroups.get()) groups_.emplace(g.name, g.name.toLower());
  // Forces accept to run match again even if the search text is unchanged, because the matched
  // sets came from the old lists.
  matchedFor_.reset();
  dirty_ = false;
}

void GroupPeerIndex::match(const QString& search) {
  matchedUsers_.clear();
  matchedGroups_.clear();
  const QString text = search.toLower();
  for (const auto& [name, forms] : users_) {
    for (const auto& [lowerName, lowerLabel] : forms) {
      if (lowerName.contains(text) || lowerLabel.contains(text)) {
        // Stores the name in its original case, since accept looks peers up by exact name.
        matchedUsers_.insert(name);
        break;
      }
    }
  }
  for (const auto& [name, lower] : groups_) {
    if (lower.contains(text)) matchedGroups_.insert(name);
  }
  // Keeps the text as typed, not lower-cased, because accept compares it with the raw search.
  matchedFor_ = search;
}

// A peer passes the search if either its login name or its device group matched, and must then
// also fit the selection, if there is one. The rebuild has to come first, as it discards the
// matches that the next check relies on.
bool GroupPeerIndex::accept(const Peer& peer) {
  if (dirty_) rebuild();
  const QString& search = model_.searchAccessibleItemNameText.get();
  if (!search.isEmpty()) {
    if (matchedFor_ != search) match(search);
    if (!matchedUsers_.contains(peer.loginName) && !matchedGroups_.contains(peer.deviceGroupName)) return false;
  }
  const QString& selected = model_.selectedAccessibleItemName.get();
  if (selected.isEmpty()) return true;
  return model_.isSelectedDeviceGroup.get() ? selected == peer.deviceGroupName : selected == peer.loginName;
}

AddToAbPlan addToAbPlan(const QStringList& bookNames, const QString& currentName, bool currentPersonal,
                        const QStringList& writable, bool abTabShown) {
  AddToAbPlan plan;
  // A single personal book leaves nothing to choose, so the dialog is skipped.
  if (bookNames.size() == 1 && currentPersonal) {
    plan.kind = AddToAbPlan::Kind::addNow;
    plan.chosen = currentName;
    return plan;
  }
  QStringList books = writable;
  if (abTabShown) books.removeAll(currentName);
  if (books.isEmpty()) return plan;
  plan.kind = AddToAbPlan::Kind::dialog;
  // With writable books A and B and A current, the dialog preselects A; if the address book tab is
  // shown, A was removed above and B is chosen. This must run before books is moved from.
  plan.chosen = books.contains(currentName) ? currentName : books.first();
  plan.books = std::move(books);
  return plan;
}

// Strips the password and hash so they are not carried into the book. The object check matters
// because erasing by key throws on other JSON types; a missing key is simply ignored.
Json peerMapForBook(const Peer& peer) {
  Json map = peer.toJson();
  if (map.is_object()) {
    map.erase("password");
    map.erase("hash");
  }
  return map;
}

}  // namespace ui
