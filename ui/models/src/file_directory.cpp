/*
 * Turns a listing's JSON into entries, gives them full paths and sort keys, orders them, and keeps
 * a selection of them in step with reloads. Parsing fills in the raw members; format then adds the
 * path and lower-case name that sorting and selection work with, so it has to run before a listing
 * is passed to reconcile. Entries are shared pointers, so a listing, a sorted copy and a selection
 * can refer to the same objects. Sorting computes an order of positions first and then moves or
 * copies the pointers into it. The selection notifies its listeners when its items change.
 */
#include "ui/models/file_directory.hpp"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <string>
#include <vector>

#include <zyk_common/log.hpp>

#include "ui/models/file_path_util.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kFileDirectoryLog{"ui::models"};

// Gives texts such as: entry: "size" is missing or not an integer.
zyk::Error fileDirectoryBadMember(const std::string& where, const char* key, const char* kind) {
  return zyk::make_error(zyk::ErrorKind::InvalidData,
                         where + ": \"" + key + "\" is missing or not " + kind);
}

// One entry with its sort key: a view of the entry's lower-case name (or
// of its extension), so a re-sort copies no text.
struct FileSortItem {
  QStringView text;
  int64_t number;  // size or modification time
  uint32_t index;  // position in the input
  bool folder;
};

// The lower-case form of `name`. ASCII names (the common case) are folded
// here; others as Qt folds them.
QString fileFoldName(QStringView name) {
  for (const QChar c : name) {
    if (c.unicode() >= 0x80) return name.toString().toLower();
  }
  // The text starts uninitialised, which is fine because the loop writes each position once.
  // Adding the distance between 'a' and 'A' turns 'Q' into 'q'.
  QString out(name.size(), Qt::Uninitialized);
  QChar* o = out.data();
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    *o++ = QChar(u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + (u'a' - u'A')) : u);
  }
  return out;
}

}  // namespace

// The time is stored in seconds and Qt takes milliseconds. If the multiplication overflows, the
// result is an invalid QDateTime and not a wrong date.
QDateTime Entry::lastModified() const {
  int64_t ms = 0;
  if (__builtin_mul_overflow(modifiedTime, int64_t{1000}, &ms)) return {};
  return QDateTime::fromMSecsSinceEpoch(ms);
}

// Needs all four members with the right type and reports the first bad one. The path and
// lower-case name are not set here; FileDirectory::format fills them in.
zyk::Result<std::shared_ptr<Entry>> Entry::fromJson(const Json& value) {
  if (!value.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "entry is not an object");
  auto entry = std::make_shared<Entry>();
  const auto type = jsonInteger(value, "entry_type");
  if (!type) return fileDirectoryBadMember("entry", "entry_type", "an integer");
  const auto modified = jsonInteger(value, "modified_time");
  if (!modified) return fileDirectoryBadMember("entry", "modified_time", "an integer");
  auto name = jsonText(value, "name");
  if (!name) return fileDirectoryBadMember("entry", "name", "a string");
  const auto size = jsonInteger(value, "size");
  if (!size) return fileDirectoryBadMember("entry", "size", "an integer");
  entry->entryType = *type;
  entry->modifiedTime = *modified;
  entry->name = QString::fromStdString(*name);
  entry->size = *size;
  return entry;
}

QString sortByText(SortBy sortBy) {
  switch (sortBy) {
    case SortBy::name:
      return QStringLiteral("Name");
    case SortBy::type:
      return QStringLiteral("Type");
    case SortBy::modified:
      return QStringLiteral("Modified");
    case SortBy::size:
      return QStringLiteral("Size");
  }
  return {};
}

namespace {

// The positions of `entries` in sorted order.
std::vector<uint32_t> fileSortOrder(const EntryList& entries, SortBy sortBy, bool ascending) {
  std::vector<FileSortItem> items;
  items.reserve(entries.size());
  // Names of entries that never went through `FileDirectory::format`, folded
  // here; reserved so the views into it stay valid.
  std::vector<QString> folded;
  // Each entry asks for its folded name at most once, so this capacity is enough for the whole
  // loop. Sorting by time needs no names.
  if (sortBy != SortBy::modified) folded.reserve(entries.size());
  auto lower = [&folded](const Entry& e) -> QStringView {
    if (!e.lowerName.isNull()) return e.lowerName;
    folded.push_back(fileFoldName(e.name));
    return folded.back();
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = *entries[i];
    FileSortItem item{{}, 0, static_cast<uint32_t>(i), !e.isFile()};
    switch (sortBy) {
      case SortBy::name:
        item.text = lower(e);
        break;
      case SortBy::type: {
        // A file's extension (after its last dot, else the whole name).
        const QStringView name = lower(e);
        // "a.tar.gz" gives "gz". Without a dot lastIndexOf returns -1, so the text starts at 0 and
        // "readme" is its own key. Folders are compared by full name.
        item.text = item.folder ? name : name.mid(name.lastIndexOf(u'.') + 1);
        break;
      }
      case SortBy::size:
        if (item.folder) {
          item.text = lower(e);
        } else {
          item.number = e.size;
        }
        break;
      case SortBy::modified:
        item.number = e.modifiedTime;
        item.folder = false;  // no groups
        break;
    }
    items.push_back(item);
  }
  // Folders first, then the files; within a group by text, or by number,
  // larger first (size: largest file first; modified: newest first).
  const bool byNumber = sortBy == SortBy::modified || sortBy == SortBy::size;
  // Entries with equal keys come out in no particular order, as std::sort is not stable.
  std::sort(items.begin(), items.end(), [byNumber](const FileSortItem& a, const FileSortItem& b) {
    if (a.folder != b.folder) return a.folder;
    if (a.folder || !byNumber) return a.text < b.text;
    return a.number > b.number;
  });
  if (!ascending) {
    // Each group reversed in place; folders stay in front.
    const auto split = std::find_if(items.begin(), items.end(), [](const FileSortItem& i) { return !i.folder; });
    // Folders a, b and files x, y become b, a, y, x. By modification time no item is marked as a
    // folder, so the first range is empty and the whole list turns from newest first to oldest
    // first.
    std::reverse(items.begin(), split);
    std::reverse(split, items.end());
  }
  std::vector<uint32_t> order;
  order.reserve(items.size());
  for (const FileSortItem& item : items) order.push_back(item.index);
  return order;
}

// `entries` in sorted order, moved rather than copied: a re-sort of a large
// listing touches no reference count.
void fileSortInPlace(EntryList& entries, SortBy sortBy, bool ascending) {
  const std::vector<uint32_t> order = fileSortOrder(entries, sortBy, ascending);
  EntryList out;
  out.reserve(order.size());
  // The order names each position once, so no pointer is moved twice. The old list holds empty
  // pointers until it is replaced below.
  for (uint32_t i : order) out.push_back(std::move(entries[i]));
  entries = std::move(out);
}

}  // namespace

// Leaves the input's order alone and shares its entries, so a change to an entry shows in both
// lists.
EntryList sortList(const EntryList& entries, SortBy sortBy, bool ascending) {
  const std::vector<uint32_t> order = fileSortOrder(entries, sortBy, ascending);
  EntryList out;
  out.reserve(order.size());
  for (uint32_t i : order) out.push_back(entries[i]);
  return out;
}

// Accepts a name that is a single path component. A backslash separates folders on Windows only,
// so "x\y" passes with windows false and is refused with it true.
bool isPlainEntryName(const QString& name, bool windows) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  for (const QChar c : name) {
    if (c == u'/' || c.unicode() == 0 || (windows && c == u'\\')) return false;
  }
  return true;
}

// A listing is taken whole or not at all: one bad entry fails it, so a caller does not get a
// shortened list without noticing.
zyk::Result<FileDirectory> FileDirectory::fromJson(const Json& value) {
  if (!value.is_object()) return zyk::make_error(zyk::ErrorKind::InvalidData, "listing is not an object");
  FileDirectory dir;
  const auto id = jsonInteger(value, "id");
  if (!id) return fileDirectoryBadMember("listing", "id", "an integer");
  auto path = jsonText(value, "path");
  if (!path) return fileDirectoryBadMember("listing", "path", "a string");
  const auto it = value.find("entries");
  if (it == value.end() || !it->is_array()) return fileDirectoryBadMember("listing", "entries", "an array");
  dir.id = *id;
  dir.path = QString::fromStdString(*path);
  dir.entries.reserve(it->size());
  for (const Json& e : *it) {
    auto entry = Entry::fromJson(e);
    if (!entry) {
      // The entries stored so far give the index of the bad one: if the third is bad, the text
      // says entry 2.
      return zyk::make_error(zyk::ErrorKind::InvalidData,
                             "entry " + std::to_string(dir.entries.size()) + " of listing: " + entry.error().text);
    }
    dir.entries.push_back(std::move(entry).value());
  }
  return dir;
}

zyk::Result<FileDirectory> FileDirectory::fromText(std::string_view text, std::size_t maxBytes) {
  auto json = readJson(text, maxBytes);
  if (!json) return json.error();
  return fromJson(json.value());
}

// Names are filtered for id 0 alone. Listings with another id keep theirs, since a recursive one
// may hold names such as "sub/f2", and its user has to check them. Without a sort the given order
// stays.
void FileDirectory::format(bool windows, std::optional<SortBy> sort) {
  if (id == 0) {
    const auto before = entries.size();
    std::erase_if(entries, [windows](const std::shared_ptr<Entry>& e) { return !isPlainEntryName(e->name, windows); });
    if (entries.size() != before) {
      ZLOG_DEBUG(kFileDirectoryLog, "[FileDirectory] dropped {} entries with unsafe names from the listing of {}",
                 before - entries.size(), path.toStdString());
    }
  }
  for (const auto& e : entries) {
    e->path = PathUtil::join(path, e->name, windows);
    e->lowerName = fileFoldName(e->name);
  }
  if (sort) fileSortInPlace(entries, *sort, true);
}

void FileDirectory::changeSortStyle(SortBy sort, bool ascending) { fileSortInPlace(entries, sort, ascending); }

// Entries are compared by pointer, not by path. Null, drives and repeats are ignored without a
// notification.
void SelectedItems::add(const std::shared_ptr<Entry>& entry) {
  if (!entry || entry->isDrive()) return;
  if (std::find(items_.begin(), items_.end(), entry) != items_.end()) return;
  items_.push_back(entry);
  notifier_.notify();
}

void SelectedItems::remove(const std::shared_ptr<Entry>& entry) {
  const auto before = items_.size();
  std::erase(items_, entry);
  if (items_.size() != before) notifier_.notify();
}

void SelectedItems::clear() {
  if (items_.empty()) return;
  items_.clear();
  notifier_.notify();
}

// Takes the list as it is, drives included, which is why valid looks for an entry that is not a
// drive.
void SelectedItems::selectAll(const EntryList& entries) {
  items_ = entries;
  notifier_.notify();
}

// Swaps the selected entries for their counterparts in a reloaded listing, in the order they were
// selected. An entry goes when its path is gone or now has another type, as when a file was
// replaced by a folder of the same name.
void SelectedItems::reconcile(const EntryList& newEntries) {
  if (items_.empty()) return;
  // Points into newEntries, which stays unchanged while the map is in use.
  QHash<QString, const std::shared_ptr<Entry>*> byPath;
  byPath.reserve(static_cast<qsizetype>(newEntries.size()));
  for (const auto& e : newEntries) byPath.insert(e->path, &e);  // the later of equal paths wins
  EntryList kept;
  kept.reserve(items_.size());
  for (const auto& old : items_) {
    const auto it = byPath.constFind(old->path);
    if (it != byPath.constEnd() && (**it)->entryType == old->entryType) kept.push_back(**it);
  }
  // This compares pointers, so a reload with the same paths but new entry objects still counts as
  // a change and notifies.
  if (kept == items_) return;
  items_ = std::move(kept);
  notifier_.notify();
}

// False for an empty selection; one entry that is not a drive is enough for true.
bool SelectedItems::valid() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& e) { return !e->isDrive(); });
}

}  // namespace ui
