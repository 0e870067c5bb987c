/*
 * Turns the core's file-operation events into per-connection log rows and unread marks. An event
 * is an object holding a JSON text, which is decoded into a record and applied to that
 * connection's row list; decoding errors travel as exceptions and are logged at the entry point.
 * updateCurrentClientId has to run first for a connection, since it makes the list its rows go
 * into, and one turn later it makes that list the one currentJobTable returns. Transfers update
 * the row of their job, while removals, new folders and renames append finished rows.
 */
#include "ui/models/cm_file_model.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "bridge/event_map.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/tab_controller.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCmFileLog{"ui::models"};
constexpr std::size_t kMaxLogText = 16u << 20;

struct CmLogError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Absent and null count as the same: both give nullptr, which the readers below turn into 0, false
// or an empty text. A present value of the wrong type makes them throw instead.
const Json* logMember(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

int64_t logInt(const Json& o, const char* key) {
  const Json* v = logMember(o, key);
  if (!v) return 0;
  if (!v->is_number_integer()) throw CmLogError(std::string("\"") + key + "\" is not an integer");
  // Non-negative integers parsed from text are held unsigned, so without this check 2^63 would
  // wrap to a negative number.
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw CmLogError(std::string("\"") + key + "\" out of range");
    return static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

bool logBool(const Json& o, const char* key) {
  const Json* v = logMember(o, key);
  if (!v) return false;
  if (!v->is_boolean()) throw CmLogError(std::string("\"") + key + "\" is not a bool");
  return v->get<bool>();
}

QString logText(const Json& o, const char* key) {
  const Json* v = logMember(o, key);
  if (!v) return QString();
  if (!v->is_string()) throw CmLogError(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(v->get_ref<const std::string&>());
}

// An integer, or any value whose text is a decimal integer; else 0.
int64_t logLooseId(const Json& o) {
  const Json* v = logMember(o, "id");
  if (!v) return 0;
  if (v->is_number_integer()) return logInt(o, "id");
  // A real such as 17.0 is dumped as "17.0"; its dot fails the digit check below and the id
  // becomes 0.
  const std::string text = v->is_string() ? v->get<std::string>() : v->dump();
  if (text.empty()) return 0;
  std::size_t i = (text[0] == '-') ? 1 : 0;
  if (i == text.size()) return 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return 0;
  }
  auto parsed = parseInteger(text);
  return parsed ? *parsed : 0;
}

Json logDecode(std::string_view text) {
  auto parsed = readJson(text, kMaxLogText);
  if (!parsed) throw CmLogError(parsed.error().text);
  return std::move(parsed).value();
}
Json logDecode(const QString& text) {
  const std::string utf8 = text.toStdString();
  return logDecode(std::string_view(utf8));
}

void logRequireObject(const Json& json) {
  if (!json.is_object()) throw CmLogError("not an object");
}

}  // namespace

QString toString(CmFileAction action) {
  switch (action) {
    case CmFileAction::none:
      return QStringLiteral("CmFileAction.none");
    case CmFileAction::remoteToLocal:
      return QStringLiteral("CmFileAction.remoteToLocal");
    case CmFileAction::localToRemote:
      return QStringLiteral("CmFileAction.localToRemote");
    case CmFileAction::remove:
      return QStringLiteral("CmFileAction.remove");
    case CmFileAction::createDir:
      return QStringLiteral("CmFileAction.createDir");
    case CmFileAction::rename:
      return QStringLiteral("CmFileAction.rename");
  }
  return QStringLiteral("CmFileAction.none");
}

// A cancelled job is stored by dealOneJob as done with the error "skipped"; that pair gets its own
// word here, before the state alone would name it finished.
QString CmFileLog::displayWord() const {
  if (state == JobState::done && error == u"skipped") return QStringLiteral("Skipped");
  return jobStateWord(state);
}

QString CmFileLog::display(WindowContext& ctx) const {
  const QString word = displayWord();
  return word.isEmpty() ? word : translate(ctx, word);
}

// One field of the wrong type throws and drops the whole record. The id is read loosely, so "17"
// and 17 lead to the same row.
TransferJobRecord TransferJobRecord::fromJson(const Json& json) {
  logRequireObject(json);
  TransferJobRecord r;
  r.connId = logInt(json, "connId");
  r.id = logLooseId(json);
  r.dataSource = logText(json, "dataSource");
  r.isRemote = logBool(json, "isRemote");
  r.totalSize = logInt(json, "totalSize");
  r.finishedSize = logInt(json, "finishedSize");
  r.transferred = logInt(json, "transferred");
  r.done = logBool(json, "done");
  r.cancel = logBool(json, "cancel");
  r.error = logText(json, "error");
  return r;
}

// With readDir false the "dir" member is not looked at, so even a wrong type there does not fail
// the record.
FileActionLog FileActionLog::fromJson(const Json& json, bool readDir) {
  logRequireObject(json);
  FileActionLog r;
  r.connId = logInt(json, "connId");
  r.id = logInt(json, "id");
  r.path = logText(json, "path");
  if (readDir) r.dir = logBool(json, "dir");
  return r;
}

FileRenamenLog FileRenamenLog::fromJson(const Json& json) {
  logRequireObject(json);
  FileRenamenLog r;
  r.connId = logInt(json, "connId");
  r.path = logText(json, "path");
  r.newName = logText(json, "newName");
  return r;
}

// The pointer goes into rows_ and must not be used after the next append or removal.
CmFileLog* CmFileLogList::findFirst(int64_t id) {
  auto it = firstOf_.find(id);
  return it == firstOf_.end() ? nullptr : &rows_[it->second];
}

// emplace leaves an existing entry alone, so among rows with equal ids, such as renames with id 0,
// the index keeps the earliest.
CmFileLog& CmFileLogList::append(CmFileLog row) {
  firstOf_.emplace(row.id, rows_.size());
  rows_.push_back(std::move(row));
  return rows_.back();
}

// Erasing moves later rows down and makes their stored indices stale, hence the rebuild whenever a
// row went.
int CmFileLogList::removeIf(const std::function<bool(const CmFileLog&)>& drop) {
  const auto before = rows_.size();
  std::erase_if(rows_, drop);
  const int removed = static_cast<int>(before - rows_.size());
  if (removed > 0) reindex();
  return removed;
}

void CmFileLogList::reindex() {
  firstOf_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) firstOf_.emplace(rows_[i].id, i);
}

CmFileModel::CmFileModel(WindowContext& ctx) : ctx_(ctx) {}

CmFileModel::~CmFileModel() { *alive_ = false; }

const std::vector<CmFileLog>& CmFileModel::currentJobTable() const {
  static const std::vector<CmFileLog> kEmpty;
  return current_ ? current_->rows() : kEmpty;
}

// Does not create a list: events for a connection that updateCurrentClientId never saw are dropped
// with a debug line.
CmFileLogList* CmFileModel::tableOf(int64_t connId) {
  auto it = jobTables.find(connId);
  if (it == jobTables.end()) {
    ZLOG_DEBUG(kCmFileLog, "jobTable should not be null");
    return nullptr;
  }
  return it->second.get();
}

// Handles one operation per event, the first key of kKeys that is present and not null. It returns
// after that key even when its handler threw, so later keys are not tried.
void CmFileModel::onFileTransferLog(const Json& evt) {
  static const char* const kKeys[] = {"transfer", "remove", "create_dir", "rename"};
  for (const char* key : kKeys) {
    const Json* value = evt.is_object() ? logMember(evt, key) : nullptr;
    if (!value) continue;
    const std::string k = key;
    if (k == "transfer") {
      try {
        if (!value->is_string()) throw CmLogError("\"transfer\" is not a text");
        onFileTransfer(value->get_ref<const std::string&>());
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kCmFileLog, "onFileTransferLog:{}", e.what());
      }
      return;
    }
    try {
      if (!value->is_string()) throw CmLogError(std::string("\"") + key + "\" is not a text");
      const QString text = QString::fromStdString(value->get<std::string>());
      if (k == "remove") {
        onFileRemove(text);
      } else if (k == "create_dir") {
        onDirCreate(text);
      } else {
        onRename(text);
      }
    } catch (const std::exception& e) {
      ZLOG_DEBUG(kCmFileLog, "{}", e.what());
    }
    return;
  }
}

void CmFileModel::onFileTransfer(std::string_view text) {
  const Json json = logDecode(text);
  const int64_t now = ctx_.clock().monotonicMs();
  if (!stopwatchRunning_) {
    stopwatchRunning_ = true;
    stopwatchStartMs_ = now;
  }
  const int64_t elapsed = now - stopwatchStartMs_;
  bool sampling = false;
  // One decision serves every job of the event. With the first event at 0 ms and others at 1000,
  // 1500 and 2000 ms, samples fall at 1000 and 2000.
  if (elapsed - lastElapsed >= 1000) {
    sampling = true;
    lastElapsed = elapsed;
  }
  if (json.is_array()) {
    // A bad element throws out of the loop: the jobs before it stay applied, those after it are
    // not read, and the notification below is skipped.
    for (const Json& one : json) dealOneJob(one, sampling);
  } else {
    dealOneJob(json, sampling);
  }
  currentChanged_.notify();
}

void CmFileModel::dealOneJob(const Json& json, bool sampling) {
  const TransferJobRecord r = TransferJobRecord::fromJson(json);
  CmFileLogList* table = tableOf(r.connId);
  if (!table) return;
  CmFileLog* row = table->findFirst(r.id);
  if (!row) {
    CmFileLog fresh;
    fresh.id = r.id;
    row = &table->append(std::move(fresh));
    addUnread(r.connId);
  }
  row->id = r.id;
  row->action = r.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
  row->path = r.dataSource;
  row->totalSize = r.totalSize;
  row->finishedSize = r.finishedSize > r.totalSize ? r.totalSize : r.finishedSize;
  // Zero finished bytes leave the state as it was. The flags below come later and override what
  // the sizes say.
  if (row->finishedSize > 0) row->state = row->finishedSize < row->totalSize ? JobState::inProgress : JobState::done;
  // done outranks cancel and error, so a job that is done with the error "boom" ends as done and
  // its row takes no error text.
  if (r.done) {
    row->state = JobState::done;
  } else if (r.cancel || r.error == u"skipped") {
    row->state = JobState::done;
    row->error = QStringLiteral("skipped");
  } else if (!r.error.isEmpty()) {
    row->state = JobState::error;
    row->error = r.error;
  }
  if (sampling) {
    // In floating point: the core's byte counts may be anywhere in int64.
    row->speed = static_cast<double>(r.transferred) - static_cast<double>(row->lastTransferred);
    row->lastTransferred = r.transferred;
  }
  table->refresh();
}

bool CmFileModel::logInView(int64_t connId) const {
  auto parent = parent_.lock();
  if (!parent || !parent->chatModel.isShowCMSidePage()) return false;
  // The selection can be negative or past the tabs, so it is checked before indexing. A tab's key
  // is the connection id in decimal.
  const auto& state = parent->serverModel->tabController().state();
  if (state.selected < 0 || state.selected >= static_cast<int>(state.tabs.size())) return false;
  return state.tabs[static_cast<std::size_t>(state.selected)].key == QString::number(connId);
}

void CmFileModel::addUnread(int64_t connId) {
  if (logInView(connId)) return;
  auto parent = parent_.lock();
  if (!parent) return;
  for (const auto& c : parent->serverModel->clients) {
    if (c->id == connId) {
      c->unreadChatMessageCount.set(c->unreadChatMessageCount.get() + 1);
      return;
    }
  }
}

void CmFileModel::onFileRemove(const QString& text) {
  const FileActionLog r = FileActionLog::fromJson(logDecode(text), true);
  auto parent = parent_.lock();
  std::shared_ptr<Client> client;
  if (parent) {
    for (const auto& c : parent->serverModel->clients) {
      if (c->id == r.connId) {
        client = c;
        break;
      }
    }
  }
  CmFileLogList* table = tableOf(r.connId);
  if (!table) return;
  int removed = 0;
  if (r.dir) {
    const QString& folder = r.path;
    removed = table->removeIf([&folder](const CmFileLog& row) {
      if (row.action != CmFileAction::remove) return false;
      // The character after the folder must be a separator: for "/a", the rows "/a/x" and "/a\z"
      // go, while "/ab" stays. The size check keeps at() inside the text.
      if (!row.path.startsWith(folder) || row.path.size() <= folder.size()) return false;
      const QChar next = row.path.at(folder.size());
      return next == u'/' || next == u'\\';
    });
  }
  CmFileLog row;
  row.id = r.id;
  row.path = r.path;
  row.action = CmFileAction::remove;
  row.state = JobState::done;
  table->append(std::move(row));
  if (logInView(r.connId)) {
    table->refresh();
    return;
  }
  if (client) {
    int count = client->unreadChatMessageCount.get();
    // The marks of the removed rows are taken back before this removal adds its own: 3 marks with
    // 3 rows removed give 1. A count below the number removed is left alone.
    if (count >= removed) count -= removed;
    client->unreadChatMessageCount.set(count + 1);
  }
  table->refresh();
}

void CmFileModel::onDirCreate(const QString& text) {
  const FileActionLog r = FileActionLog::fromJson(logDecode(text), false);
  CmFileLogList* table = tableOf(r.connId);
  if (!table) return;
  CmFileLog row;
  row.id = r.id;
  row.path = r.path;
  row.action = CmFileAction::createDir;
  row.state = JobState::done;
  table->append(std::move(row));
  addUnread(r.connId);
  table->refresh();
}

void CmFileModel::onRename(const QString& text) {
  const FileRenamenLog r = FileRenamenLog::fromJson(logDecode(text));
  CmFileLogList* table = tableOf(r.connId);
  if (!table) return;
  CmFileLog row;
  row.id = 0;
  row.path = r.path + QStringLiteral(" -> ") + r.newName;
  row.action = CmFileAction::rename;
  row.state = JobState::done;
  table->append(std::move(row));
  addUnread(r.connId);
  table->refresh();
}

void CmFileModel::updateCurrentClientId(int id) {
  // The list exists as soon as this returns, so events can be logged at once; only the switch of
  // the shown list waits a turn.
  auto& list = jobTables[id];
  if (!list) list = std::make_shared<CmFileLogList>();
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<CmFileLogList> target = list;
  // The lambda captures nothing because it is gone before the coroutine resumes; parameters are
  // copied into the coroutine's frame.
  auto task = [](CmFileModel* self, std::weak_ptr<bool> life, std::weak_ptr<CmFileLogList> shown,
                 TaskScope& scope) -> Task<void> {
    co_await nextTurn(scope);
    // The model owns the flag behind life, so a failed lock means that self must not be touched.
    if (!life.lock()) co_return;
    // If the list was dropped meanwhile, current_ becomes null and currentJobTable falls back to
    // its empty vector.
    self->current_ = shown.lock();
    self->currentChanged_.notify();
  };
  spawn(ctx_, "updateCurrentClientId", task(this, alive, target, ctx_.tasks()));
}

}  // namespace ui
