/*
 * Keeps the state and rules of a file manager pane, next to stateless helpers for its columns, row
 * texts, breadcrumbs, job cards, dropped files and window arguments. The pane reads its listing
 * and selection from the FileController on demand, and keeps only a snapshot of the entries for
 * type-ahead. A tap first goes through the double-click check, then either opens a path or changes
 * the selection against the filtered rows. Type-ahead walks the snapshot that keepEntries takes,
 * so keepEntries has to run again whenever the listing changes. Entries are matched by pointer
 * throughout, not by name or path.
 */
#include "ui/models/file_manager.hpp"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/log.hpp"
#include "ui/core/optional_member.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_controller.hpp"
#include "ui/models/file_path_util.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/peer_info.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kFileManagerLog{"ui::models"};
// 1 << 20 is 1,048,576. Decoding and call logging both pass this limit, so a text too long for one
// is too long for the other.
constexpr std::size_t kFileTransferArgumentLimit = 1 << 20;
constexpr int64_t kDefaultDoubleClickMs = 500;

zyk::Error fileArgError(const std::string& text) {
  return zyk::make_error(zyk::ErrorKind::InvalidInput, text);
}

}  // namespace

// ---- columns ----

void FileColumnWidths::handleColumnPorportions(double windowWidth) {
  // Written as a negated comparison so that NaN is turned away along with zero and negatives. A
  // zero stored as the previous width would make the next ratio divide by zero.
  if (!(windowWidth > 0)) return;
  // The first usable width only seeds the columns with equal shares; there is no earlier width to
  // scale from.
  if (!windowWidthPrev) {
    windowWidthPrev = windowWidth;
    const double w = windowWidth * kShare;
    nameColWidth.set(w);
    modifiedColWidth.set(w);
    sizeColWidth.set(w);
    fileColMinWidth = w / 3;
    return;
  }
  if (windowWidth == *windowWidthPrev) return;
  // Later widths scale what is there, so proportions the user dragged survive a resize. Going from
  // 1000 to 1200 gives r = 1.2: a 300 wide column becomes 360 and a minimum of 100 becomes 120.
  const double r = windowWidth / *windowWidthPrev;
  windowWidthPrev = windowWidth;
  fileColMinWidth *= r;
  nameColWidth.set(nameColWidth.get() * r);
  modifiedColWidth.set(modifiedColWidth.get() * r);
  sizeColWidth.set(sizeColWidth.get() * r);
}

// Moves dx of width from b to a, leaving their sum unchanged. A step that would bring either
// column to the minimum or below is refused whole, not shortened: with a minimum of 100, a = 150
// and b = 120, dx = 10 gives 160 and 110, while dx = 20 changes nothing.
void FileColumnWidths::onDrag(Observable<double>& a, Observable<double>& b, double dx) {
  if (!(a.get() + dx > fileColMinWidth) || !(b.get() - dx > fileColMinWidth)) return;
  a.set(std::max(a.get() + dx, fileColMinWidth));
  b.set(std::max(b.get() - dx, fileColMinWidth));
}

// No value means the list is sorted by another column; otherwise the value is the current
// direction.
std::optional<bool> headerSortMark(SortBy column, SortBy current, bool ascending) {
  if (column != current) return std::nullopt;
  return ascending;
}

// Tapping the sorted column flips its direction, and tapping another one starts it ascending.
bool headerTapMark(std::optional<bool> mark) { return mark ? !*mark : true; }

// ---- row texts ----

QString fileModifiedText(const Entry& entry) {
  if (entry.isDrive()) return QStringLiteral(" ");
  const QDateTime t = entry.lastModified();
  if (!t.isValid()) return QStringLiteral("   ");
  return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

QString fileSizeText(const Entry& entry) {
  // Types below 4 show no size; droppedEntry gives its entries type 4, so theirs is shown.
  if (entry.entryType < 4) return QString();
  return readableFileSize(static_cast<double>(entry.size));
}

// ---- the location bar ----

std::vector<BreadCrumbItem> getPathBreadCrumbItems(const QString& path, bool windows) {
  std::vector<BreadCrumbItem> items;
  // Handled before the split because "/" on Windows stands for the level above the drives, not for
  // a folder with parts.
  if (windows && path == u"/") {
    items.push_back({QStringLiteral("This PC"), {QStringLiteral("/")}, true});
    return items;
  }
  const QStringList parts = PathUtil::split(path, windows);
  QStringList upTo;
  for (const QString& part : parts) {
    // Each crumb carries the parts up to and including itself: a, b, c gives [a], [a, b], [a, b,
    // c]. breadCrumbPath joins such a list back into a path.
    upTo << part;
    items.push_back({part, upTo, false});
  }
  return items;
}

QString breadCrumbPath(const QStringList& parts, bool windows) {
  QString path;
  for (const QString& part : parts) path = PathUtil::join(path, part, windows);
  return path;
}

FolderNameAnswer folderNameAnswer(const QString& name, const QString& folder, bool windows) {
  // Tested before validName, so an empty name gives the default answer instead of being reported
  // as invalid.
  if (name.isEmpty()) return {};
  if (!PathUtil::validName(name, windows)) return {FolderNameAnswer::Kind::invalid, QString()};
  return {FolderNameAnswer::Kind::create, PathUtil::join(folder, name, windows)};
}

// ---- one pane ----

FileManagerViewState::FileManagerViewState(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                                           FileController& controller)
    : ctx_(ctx), ffi_(std::move(ffi)), controller_(controller) {
  // The first click is never a double click.
  lastClickTime_ = ctx_.clock().monotonicMs() - doubleClickTime() - 1000;
}

FileManagerViewState::~FileManagerViewState() = default;

bool FileManagerViewState::isLocal() const { return controller_.isLocal; }

SelectedItems& FileManagerViewState::selectedItems() { return controller_.selectedItems(); }

// The filter is case-sensitive, unlike type-ahead, which matches lower-case names. The result
// shares the listing's Entry objects, so looking up selected entries in it by pointer works.
EntryList FileManagerViewState::shownEntries() const {
  const auto& entries = controller_.directory.get()->entries;
  const QString& filter = searchText.get();
  if (filter.isEmpty()) return entries;
  EntryList shown;
  for (const auto& e : entries) {
    if (e->name.contains(filter, Qt::CaseSensitive)) shown.push_back(e);
  }
  return shown;
}

// kept_ and keptLower_ are parallel: index i in one belongs to index i in the other, so they must
// be rebuilt together.
void FileManagerViewState::keepEntries() {
  kept_ = controller_.directory.get()->entries;
  // A listing brings its lower-case names (shared, not copied); only entries
  // made elsewhere are folded here.
  keptLower_.clear();
  keptLower_.reserve(kept_.size());
  for (const auto& e : kept_) keptLower_.push_back(e->lowerName.isNull() ? e->name.toLower() : e->lowerName);
}

int64_t FileManagerViewState::doubleClickTime() const {
  auto t = ctx_.bridge().getDoubleClickTime();
  if (!t) return kDefaultDoubleClickMs;
  return t.value();
}

// Has a side effect, so call it once per tap. The time is renewed on every click, but a hit also
// needs the same Entry object as the click before. With 500 ms, clicks 300 ms apart on one entry
// match; exactly 500 ms apart they do not.
bool FileManagerViewState::checkDoubleClick(const std::shared_ptr<Entry>& entry) {
  const int64_t now = ctx_.clock().monotonicMs();
  const int64_t previous = lastClickTime_;
  lastClickTime_ = now;
  if (entry == lastClickEntry_) return now - previous < doubleClickTime();
  lastClickEntry_ = entry;
  return false;
}

void FileManagerViewState::onSelectedChanged(const EntryList& shown, const std::shared_ptr<Entry>& entry,
                                             ClickModifiers mods) {
  SelectedItems& selected = selectedItems();
  if (mods.control) {
    const auto& items = selected.items();
    if (std::find(items.begin(), items.end(), entry) != items.end()) {
      selected.remove(entry);
    } else {
      selected.add(entry);
    }
    return;
  }
  // The range spans from the outermost selected row to the clicked one. With rows 2 and 5
  // selected, a click on 8 gives 2 to 8, and a click on 3 still gives 2 to 5. Selected entries
  // hidden by the filter add no position.
  if (mods.shift) {
    std::vector<std::ptrdiff_t> positions;
    for (const auto& s : selected.items()) {
      auto it = std::find(shown.begin(), shown.end(), s);
      if (it != shown.end()) positions.push_back(it - shown.begin());
    }
    auto clicked = std::find(shown.begin(), shown.end(), entry);
    if (clicked != shown.end()) positions.push_back(clicked - shown.begin());
    // minmax_element returns the end iterator for an empty list, and that must not be dereferenced
    // below.
    if (positions.empty()) return;
    const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
    EntryList range(shown.begin() + *lo, shown.begin() + *hi + 1);
    range.erase(std::remove_if(range.begin(), range.end(), [](const auto& e) { return e->isDrive(); }),
                range.end());
    selected.selectAll(range);
    return;
  }
  selected.clear();
  selected.add(entry);
}

void FileManagerViewState::onTap(const std::shared_ptr<Entry>& entry, ClickModifiers mods) {
  if (checkDoubleClick(entry)) {
    const QString path = entry->path;
    // The outcome is dropped here; the empty continuation does nothing with a failure.
    controller_.openDirectory(path).then([](bridge::Outcome<bool>) {});
    selectedItems().clear();
    return;
  }
  onSelectedChanged(shownEntries(), entry, mods);
}

bool FileManagerViewState::renameAllowed(const Entry& entry) const {
  if (entry.isDrive()) return false;
  // Without a live session the peer's version is unknown, so renaming is refused. It is refused
  // too when the comparison itself fails; a peer at exactly 1.3.0 is allowed.
  auto ffi = ffi_.lock();
  if (!ffi || !ffi->ffiModel) return false;
  auto cmp = versionCmp(ctx_, ffi->ffiModel->pi.version, QStringLiteral("1.3.0"));
  return cmp && cmp.value() >= 0;
}

// The buffer has to be lower case already, since it is compared case-sensitively with folded
// names. When nothing matches, the selection stays empty.
void FileManagerViewState::onSearch(const QString& buffer) {
  ZLOG_DEBUG(kFileManagerLog, "searching for {}", buffer.toStdString());
  selectedItems().clear();
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (keptLower_[i].startsWith(buffer)) {
      jumpToEntry(kept_[i]);
      return;
    }
  }
}

void FileManagerViewState::onNext(const QString& buffer) {
  ZLOG_DEBUG(kFileManagerLog, "searching next for {}", buffer.toStdString());
  std::size_t start = 0;
  const auto& items = selectedItems().items();
  if (!items.empty()) {
    auto it = std::find(kept_.begin(), kept_.end(), items.front());
    // The selected entry is not in the snapshot, so there is no place to continue from and the
    // selection is left alone.
    if (it == kept_.end()) return;
    start = static_cast<std::size_t>(it - kept_.begin()) + 1;
  }
  std::shared_ptr<Entry> found;
  for (std::size_t i = start; i < kept_.size() && !found; ++i) {
    if (keptLower_[i].startsWith(buffer)) found = kept_[i];
  }
  if (!found) {
    ZLOG_DEBUG(kFileManagerLog, "restart search from head");
    // Wraps around to the top. With matches at 1 and 3 and entry 3 selected, the first loop starts
    // at 4 and finds none, then this one finds 1. A sole match is found again.
    for (std::size_t i = 0; i < kept_.size() && !found; ++i) {
      if (keptLower_[i].startsWith(buffer)) found = kept_[i];
    }
  }
  if (found) {
    jumpToEntry(found);
  } else {
    selectedItems().clear();
  }
}

void FileManagerViewState::jumpToEntry(const std::shared_ptr<Entry>& entry) {
  const auto& entries = controller_.directory.get()->entries;
  auto it = std::find(entries.begin(), entries.end(), entry);
  if (it == entries.end()) ZLOG_DEBUG(kFileManagerLog, "entry is not valid: {}", entry->path.toStdString());
  // Cleared even when the entry has left the current listing, so a stale snapshot entry ends with
  // nothing selected.
  selectedItems().clear();
  if (it == entries.end()) return;
  // Under a search filter the row of the entry among the shown ones, when
  // it is shown; else its place in the whole folder.
  std::ptrdiff_t row = it - entries.begin();
  if (!searchText.get().isEmpty()) {
    const EntryList shown = shownEntries();
    if (auto s = std::find(shown.begin(), shown.end(), entry); s != shown.end()) row = s - shown.begin();
  }
  if (scrollTo) scrollTo(static_cast<double>(row) * kRowHeight);
  selectedItems().add(entry);
  ZLOG_DEBUG(kFileManagerLog, "focused on {}", entry->name.toStdString());
}

// Both the path field and the search bar go back to breadcrumbs. The filter text is not touched;
// clearSearch is what empties it.
void FileManagerViewState::tapLocationBar() {
  if (locationStatus.get() == LocationStatus::bread) {
    locationStatus.set(LocationStatus::pathLocation);
    if (focusLocation) focusLocation();
  } else {
    locationStatus.set(LocationStatus::bread);
  }
}

void FileManagerViewState::search() {
  // Set before the focus moves: a focus loss arriving under another status would make
  // onLocationFocusChanged bring the breadcrumbs back.
  locationStatus.set(LocationStatus::fileSearchBar);
  if (focusLocation) focusLocation();
}

void FileManagerViewState::clearSearch() {
  onSearchText(QString());
  locationStatus.set(LocationStatus::bread);
}

void FileManagerViewState::onLocationFocusChanged(bool hasFocus) {
  ZLOG_DEBUG(kFileManagerLog, "focus changed on local");
  if (!hasFocus && locationStatus.get() != LocationStatus::fileSearchBar)
    locationStatus.set(LocationStatus::bread);
}

void FileManagerViewState::onSearchText(const QString& text) {
  // Dropped before the filter changes, so no entry stays selected while hidden by the new text.
  selectedItems().clear();
  searchText.set(text);
}

void FileManagerViewState::submitLocation(const QString& text) {
  controller_.openDirectory(text).then([](bridge::Outcome<bool>) {});
}

// ---- the job list ----

JobCardView jobCardView(const JobProgress& job) {
  JobCardView v;
  if (job.type == JobType::deleteFile || job.type == JobType::deleteDir) {
    v.icon = JobCardView::Icon::deleteIcon;
  } else {
    v.icon = job.isRemote ? JobCardView::Icon::chevronLeft : JobCardView::Icon::chevronRight;
  }
  v.showProgress = job.type == JobType::transfer && job.state == JobState::inProgress;
  if (v.showProgress) {
    // An empty or still unknown total counts as 0 instead of dividing by zero. 150 of 200 gives
    // 0.75; 210 of 200 would give 1.05 and is clamped to 1.
    const double raw =
        job.totalSize >= 1 ? static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize) : 0.0;
    v.fraction = std::clamp(raw, 0.0, 1.0);
    v.progressText = job.percentText();
    if (job.updated)
      v.progressText += QStringLiteral(" ") + readableFileSize(job.speed) + QStringLiteral("/s");
  }
  v.showResume = job.state == JobState::paused;
  return v;
}

// ---- drops ----

QStringList droppedLocalPaths(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls) {
    // One foreign item does not reject the drop; the others are still taken, in their order.
    if (!url.isLocalFile()) {
      ZLOG_DEBUG(kFileManagerLog, "Dropped item is not a local file: {}",
                 redactForLog(url.toString()).toStdString());
      continue;
    }
    paths << url.toLocalFile();
  }
  return paths;
}

zyk::Result<std::shared_ptr<Entry>> droppedEntry(const QString& path) {
  auto entry = std::make_shared<Entry>();
  entry->entryType = 4;
  entry->modifiedTime = 0;
  entry->path = path;
  // Searching for a forward slash is enough on Windows too, as QUrl::toLocalFile returns such
  // paths. "/tmp/b.txt" gives "b.txt", and a path without a slash is its own name.
  const qsizetype slash = path.lastIndexOf(u'/');
  entry->name = slash < 0 ? path : path.mid(slash + 1);
  const QFileInfo info(path);  // links followed
  // Directories return before the checks below, which accept only readable regular files.
  if (info.isDir()) {
    entry->size = 0;
    return entry;
  }
  if (!info.exists() || !info.isFile() || !info.isReadable()) {
    return zyk::make_error(zyk::ErrorKind::Other, "Cannot retrieve length of file");
  }
  entry->size = info.size();
  return entry;
}

// ---- the window's arguments ----

zyk::Result<FileTransferArgs> readFileTransferArgs(const Json& params) {
  if (!params.is_object()) return fileArgError("the arguments are not an object");
  auto idIt = params.find("id");
  if (idIt == params.end() || !idIt->is_string()) return fileArgError("\"id\" is missing or not text");
  FileTransferArgs args;
  args.id = QString::fromStdString(idIt->get<std::string>());
  // From here on, a member that cannot be read ends the whole call with an error naming it, so a
  // partly filled result is never returned.
  if (!readOptionalMember(params, "password", args.password)) return fileArgError("\"password\" is not text");
  if (!readOptionalMember(params, "connToken", args.connToken))
    return fileArgError("\"connToken\" is not text");
  if (!readOptionalMember(params, "isSharedPassword", args.isSharedPassword))
    return fileArgError("\"isSharedPassword\" is not a boolean");
  if (!readOptionalMember(params, "forceRelay", args.forceRelay))
    return fileArgError("\"forceRelay\" is not a boolean");
  return args;
}

zyk::Result<FileTransferArgs> decodeNewFileTransfer(const Json& arguments) {
  // The argument is JSON text inside a JSON string, so an object passed directly is refused.
  if (!arguments.is_string()) return fileArgError("the argument is not text");
  auto parsed = readJson(arguments.get_ref<const std::string&>(), kFileTransferArgumentLimit);
  if (!parsed) return fileArgError(parsed.error().text);
  return readFileTransferArgs(parsed.value());
}

std::string fileTransferCallLine(const std::string& method, const Json& arguments, int fromWindow,
                                 int toWindow) {
  std::string args;
  // Text is parsed first so that redaction sees its members instead of one opaque string. An
  // unreadable text of 12 bytes is logged as "<12 bytes>".
  if (arguments.is_string()) {
    const auto& text = arguments.get_ref<const std::string&>();
    auto parsed = readJson(text, kFileTransferArgumentLimit);
    // Text that does not read shows its length only: it may hold a secret
    // the masking cannot find.
    args = parsed ? writeJson(redactForLog(parsed.value())) : "<" + std::to_string(text.size()) + " bytes>";
  } else {
    args = writeJson(redactForLog(arguments));
  }
  return "[FileTransfer] call " + method + " with args " + args + " from window " +
         std::to_string(fromWindow) + " to " + std::to_string(toWindow);
}

}  // namespace ui
