#pragma once
// The value types of the file-transfer model: one folder listing as the
// core delivers it, its entries, the options of one side, the pair handed
// to the other side's send, the selection of one side, and the sort keys.
//
// Entries are shared objects: a listing, a selection and a job row may hold
// the same entry, and "the same entry" means the same object.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"

namespace ui {

struct Entry {
  // 0–2 folder kinds, 3 a drive, 4 and above file kinds.
  int64_t entryType = 4;
  // Seconds since 1970-01-01 00:00 UTC.
  int64_t modifiedTime = 0;
  QString name;
  // Set by `FileDirectory::format`; not part of the JSON.
  QString path;
  int64_t size = 0;
  // `name` in lower case, for sorting and type-to-find: set once by
  // `FileDirectory::format` when a listing is applied. While it is null
  // (an entry made elsewhere) readers fold the name themselves.
  QString lowerName = {};

  bool isDirectory() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  // Local date and time of `modifiedTime`; invalid when the time in
  // milliseconds does not fit 64 bits.
  QDateTime lastModified() const;

  // Reads "entry_type", "modified_time", "name", "size", all required, the
  // numbers as JSON integers; other members are ignored.
  static zyk::Result<std::shared_ptr<Entry>> fromJson(const Json& value);
};

using EntryList = std::vector<std::shared_ptr<Entry>>;

enum class SortBy { name, type, modified, size };
// "Name", "Type", "Modified", "Size".
QString sortByText(SortBy sortBy);

// A new list in the order of `sortBy`. For name, type and size, folders and
// drives come first in name order (reversed when descending), then the files
// by the key (size: largest first when ascending). Modified mixes both,
// newest first when ascending. Keys are computed once per entry.
EntryList sortList(const EntryList& entries, SortBy sortBy, bool ascending);

// Whether a name a peer lists is one plain name: not empty, "." or "..",
// with no "/" or NUL, and on a Windows side no "\".
bool isPlainEntryName(const QString& name, bool windows);

struct FileDirectory {
  int64_t id = 0;
  QString path;
  EntryList entries;

  // Reads "id", "path" and "entries" (each entry by `Entry::fromJson`); the
  // first missing or mistyped value rejects the whole listing.
  static zyk::Result<FileDirectory> fromJson(const Json& value);
  // Parses and reads a listing text within `maxBytes`.
  static zyk::Result<FileDirectory> fromText(std::string_view text, std::size_t maxBytes);

  // Sets every entry's path below `path` and its lower-case name, then sorts
  // ascending by `sort` when one is given. A plain listing (id 0) first drops
  // the entries whose name is not a plain name (one debug line per listing).
  void format(bool windows, std::optional<SortBy> sort = std::nullopt);
  void changeSortStyle(SortBy sort, bool ascending = true);
};

struct DirectoryOptions {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = DirectoryOptions{}; }
  friend bool operator==(const DirectoryOptions&, const DirectoryOptions&) = default;
};

// One side's current objects as the other side's send sees them.
struct DirectoryData {
  std::shared_ptr<const DirectoryOptions> options;
  std::shared_ptr<const FileDirectory> directory;
};

// The selection of one side. Every change tells the listeners.
class SelectedItems {
 public:
  explicit SelectedItems(bool local) : isLocal(local) {}

  const bool isLocal;
  const EntryList& items() const { return items_; }

  // A drive, or an entry already selected, is not added.
  void add(const std::shared_ptr<Entry>& entry);
  void remove(const std::shared_ptr<Entry>& entry);
  void clear();
  // Exactly `entries`, drives and repeats included.
  void selectAll(const EntryList& entries);
  // After a reload: each selected entry is replaced by the new entry of the
  // same path and type (the later of equal paths), or dropped.
  void reconcile(const EntryList& newEntries);
  // Something selected that is not a drive.
  bool valid() const;

  Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }

 private:
  EntryList items_;
  Notifier notifier_;
};

}  // namespace ui
