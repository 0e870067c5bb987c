// The stand-in native core: the core's C runtime symbols, a worker thread
// that posts replies in order, the handlers the interface's start-up needs,
// and a test API (call log, counters, scripted replies and faults).

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "bridge/wire_api.h"
#include "core_standin/standin_api.h"
#include "standin_runtime.hpp"

namespace standin {
namespace {

using nlohmann::json;

// ---- counters ----------------------------------------------------------------

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_sync_frees{0};
std::atomic<uint64_t> g_releases{0};
// Signed, because release_external subtracts from it. It counts external values built but not yet
// released, and standin_reset leaves it alone: values still held by the interface would push a
// zeroed count below zero when released.
std::atomic<int64_t> g_live_externals{0};

// ---- fixed pools: the frame path allocates nothing per frame -------------------

template <std::size_t kBlock, std::size_t kCount>
class Pool {
 public:
  Pool() {
    // Fills the stack of free indices in descending order so the first take pops block 0. With
    // 4096 blocks, free_[4095] is 0 and free_[0] is 4095.
    for (std::size_t i = 0; i < kCount; ++i) free_[i] = static_cast<uint32_t>(kCount - 1 - i);
    top_ = kCount;
  }
  // Pops a free index and turns it into an address. Null means the request is larger than one
  // block or the pool is used up, so callers need a heap path for both cases.
  void* take(std::size_t bytes) {
    if (bytes > kBlock) return nullptr;
    std::lock_guard lock(m_);
    if (top_ == 0) return nullptr;
    return storage_ + static_cast<std::size_t>(free_[--top_]) * kBlock;
  }
  // Answers false for a pointer outside the pool's storage, which is how callers tell pool blocks
  // from heap blocks. The check runs without the lock because storage_ never moves.
  bool give(void* p) {
    auto* b = static_cast<std::byte*>(p);
    if (b < storage_ || b >= storage_ + sizeof storage_) return false;
    std::lock_guard lock(m_);
    // Division maps an address within a block to its index: with 64-byte blocks, offset 128 gives
    // index 2.
    free_[top_++] = static_cast<uint32_t>(static_cast<std::size_t>(b - storage_) / kBlock);
    return true;
  }

 private:
  std::mutex m_;
  // Blocks lie end to end, so one keeps 16-byte alignment only when kBlock is a multiple of 16.
  alignas(16) std::byte storage_[kBlock * kCount];
  uint32_t free_[kCount];
  std::size_t top_ = 0;
};

// Holds small byte lists, header included. With a 16-byte header, lists of up to 48 data bytes fit
// a block; 49 bytes make 65 and go to the heap.
Pool<64, 4096>& byte_pool() {
  static Pool<64, 4096> pool;
  return pool;
}

// A whole two-item sync result in one block. `list` must stay the first member: its address is
// what callers receive, and it has to lie in the pool block for free_tree to give the block back.
struct SyncBlock {
  UiCObject list;
  UiCObject data;
  UiCObject flag;
  UiCObject* items[2];
};

Pool<sizeof(SyncBlock), 256>& sync_pool() {
  static Pool<sizeof(SyncBlock), 256> pool;
  return pool;
}

UiCObject* make_node(int32_t kind);
UiCObject* make_bool(bool v);
UiCObject* make_list(std::initializer_list<UiCObject*> items);

// A sync result [data, flag] with scalar data, from the pool when it has room.
WireSyncReturn pooled_result(const UiCObject& data, bool ok) {
  // When the pool is empty the same result is built from heap nodes. free_tree tells the two apart
  // by address, so the caller need not know which it got.
  void* mem = sync_pool().take(sizeof(SyncBlock));
  if (mem == nullptr) {
    UiCObject* d = make_node(data.kind);
    d->v = data.v;
    return make_list({d, make_bool(ok)});
  }
  auto* b = static_cast<SyncBlock*>(mem);
  // A shallow copy, so `data` must be a scalar. Giving the block back frees no text, list or typed
  // buffer that the value might point to.
  b->data = data;
  b->flag = UiCObject{};
  b->flag.kind = UI_KIND_BOOL;
  b->flag.v.b = ok ? 1 : 0;
  // The item pointers lead back into the same block, so the result is valid only at this address
  // and must not be copied elsewhere.
  b->items[0] = &b->data;
  b->items[1] = &b->flag;
  b->list = UiCObject{};
  b->list.kind = UI_KIND_LIST;
  b->list.v.list.count = 2;
  b->list.v.list.items = b->items;
  return &b->list;
}

constexpr std::size_t kRecordHeader = 16;  // the record, rounded to keep the data aligned

// ---- value trees ------------------------------------------------------------------

void release_external(intptr_t, void* peer) {
  std::free(peer);
  g_releases.fetch_add(1);
  g_live_externals.fetch_sub(1);
}

// Zeroed memory means that a list starts with count 0 and pointers start null, so a partly filled
// node can go to free_tree.
UiCObject* make_node(int32_t kind) {
  auto* n = static_cast<UiCObject*>(std::calloc(1, sizeof(UiCObject)));
  n->kind = kind;
  return n;
}

// Copies the bytes and adds a terminator, so the source may be a temporary. The copy is freed by
// free_tree.
UiCObject* make_text(std::string_view s) {
  UiCObject* n = make_node(UI_KIND_TEXT);
  auto* t = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(t, s.data(), s.size());
  t[s.size()] = '\0';
  n->v.text = t;
  return n;
}

// Takes ownership of the items: freeing the list frees them too.
UiCObject* make_list(std::initializer_list<UiCObject*> items) {
  UiCObject* n = make_node(UI_KIND_LIST);
  n->v.list.count = static_cast<intptr_t>(items.size());
  // The extra slot avoids a zero-size allocation for an empty list. It is not counted and not
  // initialised.
  n->v.list.items = static_cast<UiCObject**>(std::malloc(sizeof(UiCObject*) * (items.size() + 1)));
  std::size_t i = 0;
  for (auto* item : items) n->v.list.items[i++] = item;
  return n;
}

UiCObject* make_int(int64_t v) {
  // Picks the narrower kind whenever the value fits: 2147483647 becomes an INT32 node, 2147483648
  // an INT64 node. A reply that needs the wide kind for a small number has to use the "i64" tag.
  if (v >= INT32_MIN && v <= INT32_MAX) {
    UiCObject* n = make_node(UI_KIND_INT32);
    n->v.i32 = static_cast<int32_t>(v);
    return n;
  }
  UiCObject* n = make_node(UI_KIND_INT64);
  n->v.i64 = v;
  return n;
}

UiCObject* make_bool(bool v) {
  UiCObject* n = make_node(UI_KIND_BOOL);
  n->v.b = v ? 1 : 0;
  return n;
}

void free_tree(UiCObject* n, bool release_externals);

// Copies a JSON array into a C buffer of T. A typed node's buffer is freed with the node; an
// external node's buffer lives until its release callback runs, which is why only that path raises
// g_live_externals.
template <class T>
UiCObject* make_typed(const json& values, int32_t elem, bool external) {
  const std::size_t count = values.size();
  T* data = static_cast<T*>(std::malloc(sizeof(T) * (count + 1)));
  // Out-of-range numbers are narrowed, not refused: 300 read as uint8_t is stored as 44.
  for (std::size_t i = 0; i < count; ++i) data[i] = values.at(i).get<T>();
  if (external) {
    UiCObject* n = make_node(UI_KIND_EXTERNAL);
    n->v.external.elem = elem;
    n->v.external.count = static_cast<intptr_t>(count);
    n->v.external.data = data;
    n->v.external.peer = data;
    n->v.external.release = release_external;
    g_live_externals.fetch_add(1);
    return n;
  }
  UiCObject* n = make_node(UI_KIND_TYPED);
  n->v.typed.elem = elem;
  n->v.typed.count = static_cast<intptr_t>(count);
  n->v.typed.data = data;
  return n;
}

// Builds a tree from the value notation of standin_api.h; throws on bad input.
UiCObject* build(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return make_node(UI_KIND_NULL);
    case json::value_t::boolean:
      return make_bool(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return make_int(j.get<int64_t>());
    case json::value_t::number_float: {
      UiCObject* n = make_node(UI_KIND_DOUBLE);
      n->v.f64 = j.get<double>();
      return n;
    }
    case json::value_t::string:
      return make_text(j.get_ref<const std::string&>());
    case json::value_t::array: {
      UiCObject* n = make_node(UI_KIND_LIST);
      // Sized for the full array up front, while the node's count is still 0.
      n->v.list.items = static_cast<UiCObject**>(std::calloc(j.size() + 1, sizeof(UiCObject*)));
      for (const auto& item : j) {
        try {
          // The count is raised only after the child is complete. If the third item throws, count
          // is 2 and free_tree frees exactly the two finished children.
          n->v.list.items[n->v.list.count] = build(item);
        } catch (...) {
          // Nothing has been handed to the interface yet, so external buffers in the finished
          // children must be released here as well.
          free_tree(n, true);
          throw;
        }
        ++n->v.list.count;
      }
      return n;
    }
    case json::value_t::object:
      break;
    default:
      throw std::invalid_argument("unsupported value");
  }
  // Objects are not plain values in this notation; the single member's key is the tag that selects
  // the kind.
  if (j.size() != 1) throw std::invalid_argument("a tagged value has one member");
  const auto member = j.begin();
  const std::string& key = member.key();
  const json& v = member.value();
  // Forces the 64-bit kind: {"i64": 5} gives an INT64 node, while a bare 5 gives INT32 through
  // make_int.
  if (key == "i64") {
    UiCObject* n = make_node(UI_KIND_INT64);
    n->v.i64 = v.get<int64_t>();
    return n;
  }
  if (key == "u8") return make_typed<uint8_t>(v, UI_ELEM_UINT8, false);
  if (key == "i32s") return make_typed<int32_t>(v, UI_ELEM_INT32, false);
  if (key == "ext_u8") return make_typed<uint8_t>(v, UI_ELEM_UINT8, true);
  if (key == "ext_i32") return make_typed<int32_t>(v, UI_ELEM_INT32, true);
  // Two hex digits per byte, so a reply can carry text that is not valid UTF-8: "c328" yields the
  // bytes C3 28. A trailing single digit is ignored.
  if (key == "raw_text") {
    const auto& hex = v.get_ref<const std::string&>();
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return make_text(bytes);
  }
  // A bare node with the given kind number and a zeroed payload, for kinds that have no tag of
  // their own.
  if (key == "kind") return make_node(v.get<int32_t>());
  throw std::invalid_argument("unknown tag " + key);
}

// Frees a tree's nodes and what they own. External buffers are released only on request: pass true
// while the tree is still ours, false once the interface has taken over its external values, or
// they would be freed twice.
void free_tree(UiCObject* n, bool release_externals) {
  if (n == nullptr) return;
  // This must come before the switch: a pooled list's items lie inside the block itself and must
  // not reach std::free.
  if (sync_pool().give(n)) return;  // a pooled result holds only scalars
  switch (n->kind) {
    case UI_KIND_TEXT:
      std::free(const_cast<char*>(n->v.text));
      break;
    case UI_KIND_LIST:
      for (intptr_t i = 0; i < n->v.list.count; ++i) free_tree(n->v.list.items[i], release_externals);
      std::free(n->v.list.items);
      break;
    case UI_KIND_TYPED:
      std::free(n->v.typed.data);
      break;
    case UI_KIND_EXTERNAL:
      if (release_externals) n->v.external.release(n->v.external.count, n->v.external.peer);
      break;
    default:
      break;
  }
  std::free(n);
}

// ---- state ------------------------------------------------------------------------

struct Frame {
  // 36 characters of session id text plus the terminator.
  char text[37] = {};
  int32_t display = 0;
  uint8_t* data = nullptr;
  int64_t size = 0;
};

// With `raw` the value is the complete reply; otherwise the dispatchers wrap it as a success
// first.
struct Reply {
  json value;
  bool raw = false;
};

// `m` guards the plain members. The atomics are read without it, so the worker can fetch the post
// function and calls can test the logging switches without locking.
struct State {
  std::mutex m;
  std::atomic<UiPostCObjectFn> post{nullptr};
  std::atomic<bool> log_calls{true};
  std::vector<json> log;
  // std::less<> allows lookup by string_view, so finding an operation's override builds no
  // temporary string.
  std::map<std::string, Reply, std::less<>> replies;
  std::map<std::string, json, std::less<>> scripts;
  std::map<std::string, int, std::less<>> faults;
  std::map<std::string, std::string, std::less<>> ui_options;
  // Only the first frame_count entries are in use; slots are filled in order and given up all at
  // once by standin_reset.
  std::array<Frame, 16> frames;
  std::size_t frame_count = 0;
  std::atomic<bool> debug_lines{false};
  bool has_overrides = false;  // replies, scripts or faults set: look them up
};

State& state() {
  static State* s = new State;  // never destroyed: the worker may still use it
  return *s;
}

spdlog::logger& logger() {
  static spdlog::logger* l = [] {
    auto* made = new spdlog::logger("core_standin", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // spdlog loggers start at info level, which would drop the debug lines that log_call writes.
    made->set_level(spdlog::level::debug);
    return made;
  }();
  return *l;
}

// Takes state().m itself, so a caller must not already hold it.
void record(json entry) {
  if (!state().log_calls.load()) return;
  std::lock_guard lock(state().m);
  state().log.push_back(std::move(entry));
}

// ---- worker: posts in order -------------------------------------------------------

class Worker {
 public:
  // Jobs still queued at this point are not posted, since run() tests stop_ before the queue;
  // their trees are freed here after the join, external buffers included.
  ~Worker() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& job : queue_) free_tree(job.tree, true);
  }

  void push(int64_t port, UiCObject* tree) {
    {
      std::lock_guard lock(m_);
      // The thread starts with the first push. It then waits for m_, which is held here, so it
      // cannot see the queue before the job is in it.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      queue_.push_back({port, tree});
    }
    cv_.notify_all();
  }

  void wait_idle() {
    std::unique_lock lock(m_);
    // An empty queue is not enough: the last job leaves the queue before it is posted, and busy_
    // covers that time.
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  struct Job {
    int64_t port;
    UiCObject* tree;
  };

  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Job job = queue_.front();
      queue_.pop_front();
      busy_ = true;
      // Posting and recording run unlocked, so other threads can push meanwhile, and so can the
      // post function itself.
      lock.unlock();
      // Read afresh for each job, so a newly stored post function applies from the next job on.
      // Without one, the job counts as refused and its tree is freed in full.
      UiPostCObjectFn post = state().post.load();
      const bool ok = post != nullptr && post(job.port, job.tree);
      record({{"post", job.port}, {"ok", ok}});
      // Accepted: the interface owns the kind-8 values now; refused: they are ours.
      free_tree(job.tree, !ok);
      lock.lock();
      // Cleared only after the post has been recorded and its tree freed, so once wait_idle
      // returns, the log holds the entries of the jobs that ran.
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

Worker& worker() {
  static Worker w;
  return w;
}

// build runs on the calling thread and throws on bad notation before anything is queued.
void post_value(int64_t port, const json& reply) { worker().push(port, build(reply)); }

// [0, null], the reply of most handled operations, without the notation.
void post_done(int64_t port) { worker().push(port, make_list({make_int(0), make_node(UI_KIND_NULL)})); }

// ---- arguments ----------------------------------------------------------------------

const char* form_word(Form f) {
  // Indexed by the numeric value of Form, so the words must follow the order of that enum.
  static constexpr const char* kWords[] = {"text",       "optional text", "session id",
                                           "text list",  "int32 list",    "bool",
                                           "int32",      "uint32",        "usize"};
  return kWords[static_cast<int>(f)];
}

// Tries the pool first, because the list may have come from either source in new_uint_8_list_0.
// Header and data share one block, so a single release covers both.
void free_u8(wire_uint_8_list* w) {
  if (w != nullptr && !byte_pool().give(w)) std::free(w);
}

std::string hex_of(const uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

json arg_json(const ArgInfo& info, const ArgValue& v) {
  json j = {{"name", info.name}, {"form", form_word(v.form)}, {"null", v.null}, {"count", v.count}};
  switch (v.form) {
    case Form::Text:
    case Form::OptText:
      j["value"] = v.null ? json(nullptr) : json(v.text);
      break;
    case Form::Uuid:
      // An id that is not 16 bytes long is logged with an empty value; its "count" still shows the
      // length that was received.
      j["value"] = hex_of(v.uuid.data(), v.count == 16 ? 16 : 0);
      break;
    case Form::TextList:
      j["value"] = v.texts;
      break;
    case Form::Int32Array:
      j["value"] = v.ints;
      break;
    case Form::Bool:
      j["value"] = v.b;
      break;
    case Form::Int32:
      j["value"] = v.num;
      break;
    case Form::Uint32:
    case Form::Usize:
      j["value"] = v.unum;
      break;
  }
  return j;
}

// The debug line of a call: secret arguments by size only.
void log_call(const OpInfo& op, const CallArgs& a) {
  if (!state().debug_lines.load()) return;
  std::string line;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ArgInfo& info = op.args[i];
    const ArgValue& v = a[i];
    if (i) line += ", ";
    line += info.name;
    line += ": ";
    // Tested before `secret`, so a null secret argument shows as "null" rather than as a size.
    if (v.null) {
      line += "null";
    } else if (info.secret) {
      line += "<secret " + std::to_string(v.count) + " bytes>";
    } else {
      line += arg_json(info, v)["value"].dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  logger().debug("call {}({})", op.name, line);
}

void record_call(const OpInfo& op, const CallArgs& a, int64_t port) {
  // Runs ahead of the log_calls test because debug lines and the call log are switched
  // independently.
  log_call(op, a);
  if (!state().log_calls.load()) return;
  json args = json::array();
  for (std::size_t i = 0; i < a.size(); ++i) args.push_back(arg_json(op.args[i], a[i]));
  json entry = {{"call", op.name}, {"args", std::move(args)}};
  // Synchronous calls pass port -1 and get no "port" member, which tells the two sorts of call
  // apart in the log.
  if (port >= 0) entry["port"] = port;
  record(std::move(entry));
}

// ---- replies --------------------------------------------------------------------------

json unimplemented_reply(const OpInfo& op) {
  return json::array({1, "UNIMPLEMENTED", std::string("not implemented by the stand-in core: ") + op.name,
                      nullptr});
}

// Data of a kind the operation's result form refuses.
json wrong_kind_value(const OpInfo& op) {
  // An operation declared to return a double gets text; the others get 0.5.
  return std::string_view(op.result) == "double" ? json("not a double") : json(0.5);
}

// True means that some override is set, not necessarily one for this operation. Outputs without an
// entry keep the caller's defaults, so callers must initialise them and test each one.
bool override_for(const OpInfo& op, int& fault, const Reply*& reply, const json*& script) {
  State& s = state();
  std::lock_guard lock(s.m);
  if (!s.has_overrides) return false;
  if (auto it = s.faults.find(std::string_view(op.name)); it != s.faults.end()) fault = it->second;
  if (auto it = s.replies.find(std::string_view(op.name)); it != s.replies.end()) reply = &it->second;
  if (auto it = s.scripts.find(std::string_view(op.name)); it != s.scripts.end()) script = &it->second;
  return true;
}

// Reads up to four dotted parts as base-1000 digits and fills missing ones with 0: "1.2.3" gives
// 1, 1002, 1002003, then 1002003000. A character that is neither digit nor dot stops the reading,
// so the remaining parts are 0.
int64_t version_number(const std::string& v) {
  int64_t n = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    int64_t part = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') part = part * 10 + (v[i++] - '0');
    n = n * 1000 + part;
    ++parts;
    if (i < v.size() && v[i] == '.') ++i;
  }
  return n;
}

// The caller holds state().m. A session is given either as text or as 16 raw bytes, with the other
// argument null. The first match wins, so an earlier frame hides a later one with the same session
// and display.
const Frame* find_frame(const uint8_t* uuid_text_or_null, const char* text, int32_t display) {
  State& s = state();
  for (std::size_t i = 0; i < s.frame_count; ++i) {
    const Frame& f = s.frames[i];
    if (f.display != display) continue;
    if (text != nullptr && std::strcmp(f.text, text) == 0) return &f;
    if (uuid_text_or_null != nullptr) {
      // Compare the 16 bytes against the frame's text form.
      static constexpr char kHex[] = "0123456789abcdef";
      char t[37];
      int pos = 0;
      for (int b = 0; b < 16; ++b) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 form. The digits are lower
        // case, so a frame registered with upper-case text is not found this way.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) t[pos++] = '-';
        t[pos++] = kHex[uuid_text_or_null[b] >> 4];
        t[pos++] = kHex[uuid_text_or_null[b] & 15];
      }
      t[36] = '\0';
      if (std::strcmp(f.text, t) == 0) return &f;
    }
  }
  return nullptr;
}

UiCObject scalar_int(int64_t v) {
  UiCObject n{};
  n.kind = UI_KIND_INT64;
  n.v.i64 = v;
  return n;
}

// Wraps the value as the [data, flag] pair; `v` is in the value notation, so a tagged object
// becomes its tagged kind.
WireSyncReturn sync_value(const json& v, bool ok) { return build(json::array({v, ok})); }

// Built-in answers, reached when no fault or scripted reply decided the call. An operation not
// listed gets a message with a false flag.
WireSyncReturn handle_sync(const OpInfo& op, const CallArgs& a) {
  const std::string_view name = op.name;
  if (name == "translate") return sync_value(a[0].text, true);
  if (name == "is_custom_client") return sync_value(false, true);
  // The tag keeps the result INT64 even for small versions, which make_int would otherwise narrow
  // to INT32.
  if (name == "version_to_number") return sync_value(json::object({{"i64", version_number(a[0].text)}}), true);
  if (name == "get_local_ui_option") {
    std::lock_guard lock(state().m);
    auto it = state().ui_options.find(a[0].text);
    return sync_value(it == state().ui_options.end() ? std::string() : it->second, true);
  }
  if (name == "session_get_rgba_size") {
    std::lock_guard lock(state().m);
    const Frame* f = find_frame(a[0].uuid.data(), nullptr, static_cast<int32_t>(a[1].unum));
    // Size 0 stands for "no such frame". The pooled result keeps this call off the heap while the
    // pool has room.
    return pooled_result(scalar_int(f ? f->size : 0), true);
  }
  if (name == "session_next_rgba" || name == "session_register_gpu_texture" ||
      name == "session_register_pixelbuffer_texture") {
    return pooled_result(UiCObject{}, true);
  }
  return sync_value(std::string("not implemented by the stand-in core: ") + op.name, false);
}

// Built-in replies for asynchronous operations. Element 0 of a reply is its status: 0 carries a
// value, 1 an error.
void handle_async(const OpInfo& op, int64_t port, const CallArgs& a) {
  const std::string_view name = op.name;
  if (name == "start_global_event_stream" || name == "session_start" ||
      name == "session_start_with_displays") {
    return;  // the stream stays open; items come from scripts and standin_post
  }
  if (name == "main_start_ipc_url_server" || name == "cm_init" || name == "main_device_id" ||
      name == "main_device_name" || name == "main_set_home_dir" || name == "main_init") {
    post_done(port);
    return;
  }
  if (name == "set_local_ui_option") {
    {
      std::lock_guard lock(state().m);
      // Read back by get_local_ui_option. The value is stored before the reply is queued, so a
      // caller that waits for the reply sees the new one.
      state().ui_options[a[0].text] = a[1].text;
    }
    post_done(port);
    return;
  }
  if (name == "session_get_cursor_shape") {
    post_value(port, json::array({0, nullptr}));
    return;
  }
  if (name == "session_get_custom_image_quality") {
    // An external INT32 array with the single element 50, so the interface also has a buffer to
    // release.
    post_value(port, json::array({0, {{"ext_i32", {50}}}}));
    return;
  }
  post_value(port, unimplemented_reply(op));
}

}  // namespace

// ---- CallArgs ----------------------------------------------------------------------------

ArgValue& CallArgs::next(Form f) {
  // Stops the process rather than writing past the fixed argument array.
  if (n_ == kMax) std::abort();
  ArgValue& v = args_[n_++];
  v.form = f;
  return v;
}

// Copies the bytes and then frees the wire list, so the caller must not use `w` afterwards. A null
// list is noted as null with no text.
void CallArgs::text(wire_uint_8_list* w) {
  ArgValue& v = next(Form::Text);
  v.null = w == nullptr;
  if (w) {
    v.count = w->len;
    v.text.assign(reinterpret_cast<const char*>(w->ptr), static_cast<std::size_t>(w->len));
  }
  free_u8(w);
}

void CallArgs::opt_text(wire_uint_8_list* w) {
  text(w);
  // text() has just filled slot n_ - 1; only its form changes, so the null flag and the count stay
  // as read.
  args_[n_ - 1].form = Form::OptText;
}

void CallArgs::session_id(wire_uint_8_list* w) {
  ArgValue& v = next(Form::Uuid);
  v.null = w == nullptr;
  if (w) {
    v.count = w->len;
    // Only an id of exactly 16 bytes is copied; any other length is kept in `count` alone.
    if (w->len == 16) std::memcpy(v.uuid.data(), w->ptr, 16);
  }
  free_u8(w);
}

void CallArgs::text_list(wire_StringList* w) {
  ArgValue& v = next(Form::TextList);
  v.null = w == nullptr;
  if (!w) return;
  v.count = w->len;
  for (int32_t i = 0; i < w->len; ++i) {
    wire_uint_8_list* t = w->ptr[i];
    // A null entry, such as one never filled after new_StringList_0, becomes an empty string, so
    // positions and count still agree.
    v.texts.emplace_back(t ? std::string(reinterpret_cast<const char*>(t->ptr), static_cast<std::size_t>(t->len))
                           : std::string());
    // Each entry is a separate allocation and goes before the outer block, which holds the
    // pointers to them.
    free_u8(t);
  }
  std::free(w);
}

void CallArgs::int32_list(wire_int_32_list* w) {
  ArgValue& v = next(Form::Int32Array);
  v.null = w == nullptr;
  if (!w) return;
  v.count = w->len;
  v.ints.assign(w->ptr, w->ptr + w->len);
  // The numbers sit in the same block as the record, so one free is enough.
  std::free(w);
}

void CallArgs::boolean(bool b) { next(Form::Bool).b = b; }
void CallArgs::int32(int32_t i) { next(Form::Int32).num = i; }
void CallArgs::uint32(uint32_t u) { next(Form::Uint32).unum = u; }
void CallArgs::usize(uintptr_t u) { next(Form::Usize).unum = u; }

// ---- dispatch ---------------------------------------------------------------------------

WireSyncReturn dispatch_sync(CallArgs& a) {
  const OpInfo& op = kOperations[a.op()];
  // Recorded before any override is looked at, so faulted and scripted calls show up in the log
  // too.
  record_call(op, a, -1);
  int fault = STANDIN_FAULT_NONE;
  const Reply* reply = nullptr;
  const json* script = nullptr;
  if (override_for(op, fault, reply, script)) {
    // A fault outranks a scripted reply, which outranks handle_sync. Faults meant for asynchronous
    // calls fall through here and have no effect, and a stream script is not used.
    switch (fault) {
      case STANDIN_FAULT_ERROR_REPLY:
        return sync_value("injected error", false);
      case STANDIN_FAULT_WRONG_KIND:
        return build("not a list");
      case STANDIN_FAULT_FALSE_FLAG:
        return sync_value(7, false);
      case STANDIN_FAULT_NULL_RESULT:
        return nullptr;
      default:
        break;
    }
    if (reply != nullptr) return reply->raw ? build(reply->value) : sync_value(reply->value, true);
  }
  return handle_sync(op, a);
}

// Precedence is fault, then script, then single reply, then handle_async. Replies are only queued
// here; the worker posts them later in the order they were pushed.
void dispatch_async(int64_t port, CallArgs& a) {
  const OpInfo& op = kOperations[a.op()];
  record_call(op, a, port);
  int fault = STANDIN_FAULT_NONE;
  const Reply* reply = nullptr;
  const json* script = nullptr;
  if (override_for(op, fault, reply, script)) {
    switch (fault) {
      case STANDIN_FAULT_ERROR_REPLY:
        post_value(port, json::array({1, "STANDIN_FAULT", "injected error", json::array({"detail", 1})}));
        return;
      case STANDIN_FAULT_WRONG_KIND:
        post_value(port, json::array({0, wrong_kind_value(op)}));
        return;
      case STANDIN_FAULT_SECOND_REPLY:
        // Calls the built-in handler directly, so a script or reply set for the operation is
        // bypassed; the extra success follows as the second reply.
        handle_async(op, port, a);
        post_value(port, json::array({0, nullptr}));
        return;
      case STANDIN_FAULT_ITEMS_AFTER_END: {
        // The late item takes the shape of the stream: plain text for a text stream, a [0, text]
        // pair otherwise.
        const json item = std::string_view(op.result) == "stream of text"
                              ? json("after end")
                              : json::array({0, "after end"});
        // Status 2 ends the stream; the item queued after it arrives once the stream is over.
        post_value(port, json::array({2}));
        post_value(port, json::array({0, item}));
        return;
      }
      default:
        break;
    }
    if (script != nullptr) {
      // Items are posted as they stand, so each must be a full reply such as [0, value]. The
      // script is not used up: every call of the operation plays it again.
      for (const auto& item : *script) post_value(port, item);
      return;
    }
    if (reply != nullptr) {
      post_value(port, reply->raw ? reply->value : json::array({0, reply->value}));
      return;
    }
  }
  handle_async(op, port, a);
}

}  // namespace standin

using standin::state;

extern "C" {

// ---- the core's runtime symbols -----------------------------------------------------------

STANDIN_EXPORT void store_ui_post_cobject(UiPostCObjectFn post) { state().post.store(post); }

// One block holds the record and its data. Ownership passes back when the list is handed to a
// call, where free_u8 releases it.
STANDIN_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  standin::g_allocations.fetch_add(1);
  const std::size_t size = standin::kRecordHeader + static_cast<std::size_t>(len);
  void* mem = standin::byte_pool().take(size);
  if (mem == nullptr) mem = std::malloc(size);
  auto* w = static_cast<wire_uint_8_list*>(mem);
  w->ptr = static_cast<uint8_t*>(mem) + standin::kRecordHeader;
  w->len = len;
  return w;
}

STANDIN_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) {
  standin::g_allocations.fetch_add(1);
  void* mem = std::malloc(standin::kRecordHeader + sizeof(int32_t) * static_cast<std::size_t>(len));
  auto* w = static_cast<wire_int_32_list*>(mem);
  w->ptr = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(mem) + standin::kRecordHeader);
  w->len = len;
  return w;
}

STANDIN_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  standin::g_allocations.fetch_add(1);
  // Zeroed, so entries the caller leaves unset are null, which CallArgs::text_list reads as empty
  // strings.
  void* mem = std::calloc(1, standin::kRecordHeader + sizeof(wire_uint_8_list*) * static_cast<std::size_t>(len));
  auto* w = static_cast<wire_StringList*>(mem);
  w->ptr = reinterpret_cast<wire_uint_8_list**>(static_cast<uint8_t*>(mem) + standin::kRecordHeader);
  w->len = len;
  return w;
}

STANDIN_EXPORT void free_WireSyncReturn(WireSyncReturn r) {
  standin::g_sync_frees.fetch_add(1);
  // Kind-8 values of a sync result belong to the interface once returned.
  standin::free_tree(r, false);
}

// Hands out the frame's own buffer, not a copy; it stays valid until standin_reset frees it. Null
// when the session has no frame for that display.
STANDIN_EXPORT const uint8_t* session_get_rgba(const char* session_text, int32_t display) {
  std::lock_guard lock(state().m);
  const standin::Frame* f = standin::find_frame(nullptr, session_text, display);
  return f ? f->data : nullptr;
}

// ---- test API -------------------------------------------------------------------------------

STANDIN_EXPORT void standin_reset(void) {
  // Wait before locking: the worker takes the same mutex in record(), so waiting with it held
  // would never end.
  standin::worker().wait_idle();
  auto& s = state();
  std::lock_guard lock(s.m);
  s.log.clear();
  s.replies.clear();
  s.scripts.clear();
  s.faults.clear();
  s.ui_options.clear();
  s.has_overrides = false;
  // Ends the life of pointers given out by standin_set_frame and session_get_rgba.
  for (std::size_t i = 0; i < s.frame_count; ++i) std::free(s.frames[i].data);
  s.frame_count = 0;
  standin::g_allocations = 0;
  standin::g_sync_frees = 0;
  standin::g_releases = 0;
}

STANDIN_EXPORT void standin_set_call_log(int enabled) { state().log_calls.store(enabled != 0); }

// Answers the full length whatever fits, so a caller can pass cap 0 to learn the size and then ask
// again with one byte more. With cap 10 and a 25-byte log, 9 bytes and a terminator are written
// and 25 is returned.
STANDIN_EXPORT size_t standin_call_log(char* buf, size_t cap) {
  std::string text;
  {
    std::lock_guard lock(state().m);
    // Recorded arguments may hold bytes that are not UTF-8, on which a default dump would throw;
    // they are replaced instead.
    text = nlohmann::json(state().log).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (cap > 0) {
    const std::size_t n = std::min(cap - 1, text.size());
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size();
}

STANDIN_EXPORT uint64_t standin_allocations(void) { return standin::g_allocations.load(); }
STANDIN_EXPORT uint64_t standin_sync_frees(void) { return standin::g_sync_frees.load(); }
STANDIN_EXPORT uint64_t standin_releases(void) { return standin::g_releases.load(); }
STANDIN_EXPORT uint64_t standin_live_externals(void) {
  return static_cast<uint64_t>(standin::g_live_externals.load());
}

// Replaces an earlier reply for the same operation and lasts until standin_reset. Only the JSON
// syntax is checked here; the value notation is first read when the operation is called.
STANDIN_EXPORT int standin_set_reply(const char* op, const char* json_text, int raw) {
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || op == nullptr) return -1;
  std::lock_guard lock(state().m);
  state().replies[op] = standin::Reply{std::move(j), raw != 0};
  state().has_overrides = true;
  return 0;
}

STANDIN_EXPORT int standin_script_stream(const char* op, const char* json_replies) {
  auto j = nlohmann::json::parse(json_replies, nullptr, false);
  if (j.is_discarded() || !j.is_array() || op == nullptr) return -1;
  std::lock_guard lock(state().m);
  state().scripts[op] = std::move(j);
  state().has_overrides = true;
  return 0;
}

STANDIN_EXPORT int standin_set_fault(const char* op, int fault) {
  if (op == nullptr) return -1;
  std::lock_guard lock(state().m);
  // Stays in force for later calls until it is changed or standin_reset runs; STANDIN_FAULT_NONE
  // turns it off.
  state().faults[op] = fault;
  state().has_overrides = true;
  return 0;
}

STANDIN_EXPORT int standin_post(int64_t port, const char* json_reply) {
  auto j = nlohmann::json::parse(json_reply, nullptr, false);
  if (j.is_discarded()) return -1;
  try {
    // Well-formed JSON can still be bad notation, which build reports by throwing. The catch turns
    // that into -1, so no exception crosses the C boundary.
    standin::post_value(port, j);
  } catch (const std::exception&) {
    return -1;
  }
  // 0 means queued; whether the interface accepted the post appears later as "ok" in the call log.
  return 0;
}

STANDIN_EXPORT void standin_wait_idle(void) { standin::worker().wait_idle(); }

STANDIN_EXPORT const uint8_t* standin_set_frame(const char* session_text, int32_t display, int64_t bytes) {
  auto& s = state();
  std::lock_guard lock(s.m);
  // The 36-character check matters for the copy below, which takes 37 bytes, terminator included.
  if (s.frame_count == s.frames.size() || session_text == nullptr || std::strlen(session_text) != 36 ||
      bytes < 0) {
    return nullptr;
  }
  standin::Frame& f = s.frames[s.frame_count++];
  std::memcpy(f.text, session_text, 37);
  f.display = display;
  f.size = bytes;
  // The extra byte avoids a zero-size allocation, so a frame of size 0 has a buffer as well. The
  // contents start zeroed.
  f.data = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(bytes) + 1, 1));
  return f.data;
}

STANDIN_EXPORT void standin_set_logging(int enabled) { state().debug_lines.store(enabled != 0); }

}  // extern "C"
