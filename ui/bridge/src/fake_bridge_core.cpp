/*
 * Records calls to a pretend core as JSON and answers them from scripted data. An answer comes
 * from the operation's queue first, then from its handler, and otherwise is JSON null. The
 * fromFakeJson specializations turn that JSON into the typed outcome; null reads as an empty or
 * zero value, except for EventToUI, which wraps it as text. Held answers wait in held_ until a
 * release settles them, while stream listeners are kept by operation name until endStream.
 */
#include "bridge/fake_bridge_core.hpp"

#include <QMetaObject>

#include <algorithm>
#include <iterator>
#include <limits>

namespace bridge {

FakeJson fakeArg(const QString& v) { return v.toStdString(); }
// An absent text becomes JSON null, so a recorded call still tells it apart from an empty text,
// which is written as "".
FakeJson fakeArg(const std::optional<QString>& v) { return v ? FakeJson(v->toStdString()) : FakeJson(); }
FakeJson fakeArg(const SessionId& v) { return v.toText().toStdString(); }
FakeJson fakeArg(const QStringList& v) {
  FakeJson out = FakeJson::array();
  for (const auto& s : v) out.push_back(s.toStdString());
  return out;
}
FakeJson fakeArg(const std::vector<int32_t>& v) { return FakeJson(v); }
FakeJson fakeArg(bool v) { return v; }
FakeJson fakeArg(int32_t v) { return v; }
FakeJson fakeArg(uint32_t v) { return v; }
FakeJson fakeArg(uintptr_t v) { return static_cast<uint64_t>(v); }

// The context object receives the calls queued by postLater. It belongs to the thread that
// constructs the core, so the queued functions run on that thread.
FakeBridgeCore::FakeBridgeCore() : context_(std::make_unique<QObject>()) {}

FakeBridgeCore::~FakeBridgeCore() {
  // Held and queued answers are dropped unsettled: their futures are
  // abandoned, as a core's would be when its window goes.
  held_.clear();
  // Qt discards queued calls whose receiver is destroyed, so functions still waiting from
  // postLater do not run once the core is gone.
  context_.reset();
}

// Queued answers are used once each, in the order pushed, and come before a handler for the same
// operation.
void FakeBridgeCore::push(const std::string& op, FakeAnswer answer) {
  queued_[op].push_back(std::move(answer));
}

void FakeBridgeCore::setHandler(const std::string& op, Handler handler) {
  handlers_[op] = std::move(handler);
}

// The mark stays until release is called with this name or with an empty one; releaseOldest
// settles answers but leaves it in place.
void FakeBridgeCore::hold(const std::string& op) { holding_[op] = true; }

// Settles the held answers of one operation, or of all operations when the name is empty, in the
// order they were held. It also lifts the matching hold and returns how many answers were settled.
std::size_t FakeBridgeCore::release(const std::string& op) {
  std::vector<Held> now;
  std::vector<Held> keep;
  // Settling can run continuations that call back into this object. The list is therefore split
  // and both held_ and holding_ are updated first, and the settling loop walks a local vector.
  for (auto& h : held_) (op.empty() || h.op == op ? now : keep).push_back(std::move(h));
  held_ = std::move(keep);
  if (op.empty()) {
    holding_.clear();
  } else {
    holding_.erase(op);
  }
  for (auto& h : now) h.settle();
  return now.size();
}

std::size_t FakeBridgeCore::releaseOldest(std::size_t n) {
  // Asking for more than is held is allowed: with 2 answers held and n = 5, both are settled and 2
  // is returned.
  n = std::min(n, held_.size());
  std::vector<Held> now(std::make_move_iterator(held_.begin()),
                        std::make_move_iterator(held_.begin() + static_cast<std::ptrdiff_t>(n)));
  // Moving from the elements leaves empty shells in held_, so they are erased, and this happens
  // before a settle can run other code.
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  for (auto& h : now) h.settle();
  return now.size();
}

std::vector<FakeJson> FakeBridgeCore::callsOf(const std::string& op) const {
  std::vector<FakeJson> out;
  for (const auto& c : calls_) {
    if (c.name == op) out.push_back(c.args);
  }
  return out;
}

std::size_t FakeBridgeCore::countOf(const std::string& op) const {
  std::size_t n = 0;
  for (const auto& c : calls_) n += c.name == op ? 1 : 0;
  return n;
}

std::vector<std::string> FakeBridgeCore::callNames() const {
  std::vector<std::string> out;
  out.reserve(calls_.size());
  for (const auto& c : calls_) out.push_back(c.name);
  return out;
}

std::size_t FakeBridgeCore::streamListeners(const std::string& op) const {
  auto it = streams_.find(op);
  return it == streams_.end() ? 0 : it->second.size();
}

void FakeBridgeCore::endStream(const std::string& op) {
  auto it = streams_.find(op);
  if (it == streams_.end()) return;
  // The listeners are taken out of the map before they are told, so code run by end() already
  // finds no listeners for this operation.
  auto listeners = std::move(it->second);
  streams_.erase(it);
  for (auto& l : listeners) l->end();
}

// Returns a copy of the list, so a caller can walk it while streams_ changes, and the shared
// pointers keep the listeners alive meanwhile.
std::vector<std::shared_ptr<FakeBridgeCore::Listener>> FakeBridgeCore::listenersOf(
    const std::string& op) const {
  auto it = streams_.find(op);
  return it == streams_.end() ? std::vector<std::shared_ptr<Listener>>{} : it->second;
}

void FakeBridgeCore::record(const std::string& op, FakeJson args) { calls_.push_back({op, std::move(args)}); }

// The call is recorded before an answer is chosen, so it counts even when nothing was scripted.
// With one pushed answer and a handler set, the first call takes the pushed answer and the second
// reaches the handler.
FakeAnswer FakeBridgeCore::answerFor(const std::string& op, FakeJson args) {
  record(op, args);
  if (auto q = queued_.find(op); q != queued_.end() && !q->second.empty()) {
    FakeAnswer a = std::move(q->second.front());
    q->second.pop_front();
    return a;
  }
  if (auto h = handlers_.find(op); h != handlers_.end()) return h->second(calls_.back().args);
  return FakeJson();
}

// A queued connection runs the function from the event loop, not inside this call, so nothing
// happens until the context's thread processes events.
void FakeBridgeCore::postLater(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

namespace {
// A scripted answer of the wrong kind becomes an error outcome such as "fake answer is not bool",
// because the callers test the kind before get could throw.
BridgeError wrongForm(const char* form) {
  return BridgeError::type(QStringLiteral("fake answer is not %1").arg(QLatin1String(form)));
}
}  // namespace

template <>
Outcome<void> FakeBridgeCore::fromFakeJson<void>(const FakeJson&) {
  return Outcome<void>();
}
template <>
Outcome<QString> FakeBridgeCore::fromFakeJson<QString>(const FakeJson& v) {
  if (v.is_null()) return QString();
  if (!v.is_string()) return wrongForm("text");
  return QString::fromStdString(v.get<std::string>());
}
template <>
Outcome<std::optional<QString>> FakeBridgeCore::fromFakeJson<std::optional<QString>>(const FakeJson& v) {
  if (v.is_null()) return std::optional<QString>();
  if (!v.is_string()) return wrongForm("text");
  return std::optional<QString>(QString::fromStdString(v.get<std::string>()));
}
template <>
Outcome<bool> FakeBridgeCore::fromFakeJson<bool>(const FakeJson& v) {
  if (v.is_null()) return false;
  if (!v.is_boolean()) return wrongForm("bool");
  return v.get<bool>();
}
template <>
Outcome<std::optional<bool>> FakeBridgeCore::fromFakeJson<std::optional<bool>>(const FakeJson& v) {
  // Null stays absent here, while the plain bool form above reads it as false.
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return wrongForm("bool");
  return std::optional<bool>(v.get<bool>());
}
template <>
Outcome<int32_t> FakeBridgeCore::fromFakeJson<int32_t>(const FakeJson& v) {
  if (v.is_null()) return int32_t{0};
  // The integer test accepts signed and unsigned JSON numbers but no floating-point ones, so even
  // 1.0 is refused.
  if (!v.is_number_integer()) return wrongForm("int32");
  return v.get<int32_t>();
}
template <>
Outcome<int64_t> FakeBridgeCore::fromFakeJson<int64_t>(const FakeJson& v) {
  if (v.is_null()) return int64_t{0};
  if (!v.is_number_integer()) return wrongForm("int64");
  return v.get<int64_t>();
}
template <>
Outcome<uint64_t> FakeBridgeCore::fromFakeJson<uint64_t>(const FakeJson& v) {
  if (v.is_null()) return uint64_t{0};
  if (!v.is_number_integer()) return wrongForm("usize");
  return v.get<uint64_t>();
}
template <>
Outcome<std::optional<int32_t>> FakeBridgeCore::fromFakeJson<std::optional<int32_t>>(const FakeJson& v) {
  if (v.is_null()) return std::optional<int32_t>();
  if (!v.is_number_integer()) return wrongForm("int32");
  return std::optional<int32_t>(v.get<int32_t>());
}
template <>
Outcome<double> FakeBridgeCore::fromFakeJson<double>(const FakeJson& v) {
  if (v.is_null()) return 0.0;
  // Integers pass as well, so a scripted 3 is read as 3.0.
  if (!v.is_number()) return wrongForm("double");
  return v.get<double>();
}
template <>
Outcome<QStringList> FakeBridgeCore::fromFakeJson<QStringList>(const FakeJson& v) {
  QStringList out;
  if (v.is_null()) return out;
  if (!v.is_array()) return wrongForm("text list");
  for (const auto& s : v) {
    // One element of another kind fails the whole list; the texts gathered so far are not
    // returned.
    if (!s.is_string()) return wrongForm("text list");
    out.push_back(QString::fromStdString(s.get<std::string>()));
  }
  return out;
}
template <>
Outcome<std::optional<Int32List>> FakeBridgeCore::fromFakeJson<std::optional<Int32List>>(const FakeJson& v) {
  if (v.is_null()) return std::optional<Int32List>();
  if (!v.is_array()) return wrongForm("int32 list");
  std::vector<int32_t> values;
  for (const auto& i : v) {
    if (!i.is_number_integer()) return wrongForm("int32 list");
    values.push_back(i.get<int32_t>());
  }
  return std::optional<Int32List>(Int32List::copyOf(values));
}
template <>
Outcome<std::optional<CursorShape>> FakeBridgeCore::fromFakeJson<std::optional<CursorShape>>(
    const FakeJson& v) {
  if (v.is_null()) return std::optional<CursorShape>();
  if (!v.is_object()) return wrongForm("cursor shape");
  CursorShape c;
  // A key that is left out reads as 0.
  c.hotx = v.value("hotx", 0);
  c.hoty = v.value("hoty", 0);
  c.width = v.value("width", 0);
  c.height = v.value("height", 0);
  // Without a "colors" array the shape keeps its default colors and the conversion still succeeds.
  if (auto colors = v.find("colors"); colors != v.end() && colors->is_array()) {
    std::vector<uint8_t> bytes;
    bytes.reserve(colors->size());
    for (const auto& b : *colors) bytes.push_back(b.get<uint8_t>());
    c.colors = Bytes::copyOf(std::span<const uint8_t>(bytes));
  }
  return std::optional<CursorShape>(std::move(c));
}
// No form is checked: the JSON is written out as text and becomes the event's payload, so null
// arrives as the text "null".
template <>
Outcome<EventToUI> FakeBridgeCore::fromFakeJson<EventToUI>(const FakeJson& v) {
  return EventToUI{EventToUI::Event{QString::fromStdString(v.dump())}};
}

}  // namespace bridge
