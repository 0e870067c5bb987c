/*
 * Templates that turn a typed C++ call into a call of the core's C functions and its answer into
 * an Outcome, a Future or a Stream. ArgTraits says, per argument type, how to measure, check,
 * convert and log a value; prepare() uses it to vet a call before anything is converted. The
 * decoder passed in fixes the result type through DecodedT. callSync reads its result in place,
 * while callAsync and callStream first open a port on runtime_ and get copied trees through it. An
 * argument's position in the call must match its entry in the operation's BridgeTaskMeta.
 */
#pragma once
// The call runners behind every generated PallorinImpl method.
//
// Order of a call, the same for all kinds: resolve the operation's symbol
// and the allocators its arguments need, check that every text and list fits
// the core's int32 count, and only then convert the arguments into the
// core's buffers and call. A call refused before that allocates nothing, so
// no buffer is left that the core never gets.

#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/barrier.hpp"
#include "bridge/decode.hpp"
#include "bridge/pallorin_platform.hpp"

namespace bridge {
namespace detail {

bool callLogEnabled();
void logCall(const BridgeTaskMeta& m, int64_t port, const QString& args);
void logOutcome(const BridgeTaskMeta& m, int64_t port, const UiCObject* data, const BridgeError* error);
// `address` with URL user info masked (zyk_common::redact_url_user_info).
QString redactUrl(const QString& address);
QString quoted(const QString& text);

// `data` points into the sync result itself, so it must not be used once that result has been
// released. When `error` is set, callSync does not decode `data`.
struct SyncRead {
  ScanResult scan;
  const UiCObject* data = nullptr;
  std::optional<BridgeError> error;
};
// Checks a sync result: a two-item list [data, bool flag]; a false flag with
// a text gives "EXECUTE_SYNC", anything else wrong "EXECUTE_SYNC_ABORT".
void readSync(const BridgeTaskMeta& m, WireSyncReturn r, SyncRead& out);
BridgeError syncAbort(const BridgeTaskMeta& m, const QString& message);
BridgeError refusedArgument(const BridgeTaskMeta& m, std::size_t index, std::size_t size);

constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());

std::size_t utf8Size(const QString& text);

// Declared only: an argument type without a specialization below fails to compile instead of being
// passed in some default form.
template <class A>
struct ArgTraits;

template <>
struct ArgTraits<QString> {
  static constexpr unsigned kAllocs = kAllocU8;
  static std::size_t size(const QString& v) { return utf8Size(v); }
  static bool fits(const QString& v) {
    // One UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
    // a text of up to 715827882 units, a third of kMaxCount, surely fits and need not be measured.
    // Only longer texts pay for the exact count.
    return static_cast<std::size_t>(v.size()) <= kMaxCount / 3 || size(v) <= kMaxCount;
  }
  static wire_uint_8_list* toWire(PallorinPlatform& p, const QString& v) { return p.api2wire_String(v); }
  static QString show(const QString& v) { return quoted(v); }
};

template <>
struct ArgTraits<std::optional<QString>> {
  static constexpr unsigned kAllocs = kAllocU8;
  static std::size_t size(const std::optional<QString>& v) { return v ? utf8Size(*v) : 0; }
  static bool fits(const std::optional<QString>& v) { return !v || ArgTraits<QString>::fits(*v); }
  static wire_uint_8_list* toWire(PallorinPlatform& p, const std::optional<QString>& v) {
    return p.api2wire_opt_String(v);
  }
  // An absent text shows as a bare null, while a present one goes through quoted(), which keeps it
  // apart from the text "null".
  static QString show(const std::optional<QString>& v) { return v ? quoted(*v) : QStringLiteral("null"); }
};

template <>
struct ArgTraits<SessionId> {
  static constexpr unsigned kAllocs = kAllocU8;
  static std::size_t size(const SessionId&) { return 16; }
  static bool fits(const SessionId&) { return true; }
  static wire_uint_8_list* toWire(PallorinPlatform& p, const SessionId& v) { return p.api2wire_Uuid(v); }
  static QString show(const SessionId& v) { return v.toText(); }
};

template <>
struct ArgTraits<QStringList> {
  static constexpr unsigned kAllocs = kAllocStringList | kAllocU8;
  // The sum over all items, used for logs and refusals only. fits() does not limit it: the item
  // count and each text are held to kMaxCount separately.
  static std::size_t size(const QStringList& v) {
    std::size_t n = 0;
    for (const auto& t : v) n += utf8Size(t);
    return n;
  }
  static bool fits(const QStringList& v) {
    if (static_cast<std::size_t>(v.size()) > kMaxCount) return false;
    for (const auto& t : v) {
      if (!ArgTraits<QString>::fits(t)) return false;
    }
    return true;
  }
  static wire_StringList* toWire(PallorinPlatform& p, const QStringList& v) {
    return p.api2wire_StringList(v);
  }
  static QString show(const QStringList& v) {
    QStringList parts;
    for (const auto& t : v) parts << quoted(t);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
};

template <>
struct ArgTraits<std::vector<int32_t>> {
  static constexpr unsigned kAllocs = kAllocI32;
  static std::size_t size(const std::vector<int32_t>& v) { return v.size() * 4; }
  // The limit applies to the number of elements, whereas size() gives bytes: three items are a
  // count of 3 and a size of 12.
  static bool fits(const std::vector<int32_t>& v) { return v.size() <= kMaxCount; }
  static wire_int_32_list* toWire(PallorinPlatform& p, const std::vector<int32_t>& v) {
    return p.api2wire_int_32_list(v);
  }
  static QString show(const std::vector<int32_t>& v) {
    QStringList parts;
    for (int32_t i : v) parts << QString::number(i);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
};

// For values that go to the core by value: they need no allocator and no buffer, and there is no
// count that could be too large.
template <class T>
struct PlainArgTraits {
  static constexpr unsigned kAllocs = kAllocNone;
  static std::size_t size(const T&) { return sizeof(T); }
  static bool fits(const T&) { return true; }
  static T toWire(PallorinPlatform&, const T& v) { return v; }
  static QString show(const T& v) {
    // Without this branch a bool would be promoted to int and logged as 1 or 0.
    if constexpr (std::is_same_v<T, bool>) {
      return v ? QStringLiteral("true") : QStringLiteral("false");
    } else {
      return QString::number(v);
    }
  }
};
template <>
struct ArgTraits<bool> : PlainArgTraits<bool> {};
template <>
struct ArgTraits<int32_t> : PlainArgTraits<int32_t> {};
template <>
struct ArgTraits<uint32_t> : PlainArgTraits<uint32_t> {};
template <>
struct ArgTraits<uintptr_t> : PlainArgTraits<uintptr_t> {};

template <class A>
QString showArg(const ArgMeta& meta, const A& v) {
  switch (meta.log) {
    case ArgLog::Secret:
      // Only the size reaches the log, never the content: a three-letter ASCII text gives "<secret
      // 3 bytes>".
      return QStringLiteral("<secret %1 bytes>").arg(ArgTraits<A>::size(v));
    case ArgLog::RedactUrl:
      if constexpr (std::is_same_v<A, QString>) return quoted(redactUrl(v));
      return ArgTraits<A>::show(v);
    case ArgLog::Plain:
      break;
  }
  return ArgTraits<A>::show(v);
}

template <class... A>
void logCallArgs(const BridgeTaskMeta& m, int64_t port, const A&... args) {
  // Checked first, so that no argument is formatted when logging is off.
  if (!callLogEnabled()) return;
  QStringList parts;
  // The comma fold below runs left to right, which keeps `i` in step with the arguments. For a
  // call without arguments the fold is empty and `i` stays unused.
  [[maybe_unused]] std::size_t i = 0;
  ((parts << QStringLiteral("%1: %2").arg(QLatin1String(m.args[i].name), showArg(m.args[i], args)), ++i),
   ...);
  logCall(m, port, parts.join(QStringLiteral(", ")));
}

// Resolves the symbol and the allocators, then checks the arguments.
template <class Fn, class... A>
Outcome<Fn> prepare(PallorinPlatform& p, const BridgeTaskMeta& m, const A&... args) {
  auto fn = p.wire().get<Fn>(m.symbol);
  if (!fn) return fn.error();
  // The fold gathers the needs of all arguments into one mask: a QString and a QStringList
  // together give kAllocU8 | kAllocStringList. The trailing 0u is the mask of a call without
  // arguments.
  if (auto a = p.resolveAllocators((ArgTraits<A>::kAllocs | ... | 0u)); !a) return a.error();
  [[maybe_unused]] std::size_t i = 0;
  std::optional<BridgeError> refused;
  (
      [&] {
        // The first argument that does not fit decides the error; later ones are not measured any
        // more. `i` is zero-based and moves on for every argument, fitting or not.
        if (!refused && !ArgTraits<A>::fits(args)) {
          refused = refusedArgument(m, i, ArgTraits<A>::size(args));
        }
        ++i;
      }(),
      ...);
  if (refused) return *refused;
  return fn;
}

template <class Dec>
struct Decoded;
// Takes R from the decoder's signature, so decode::text gives QString. Only a plain function
// pointer matches; a lambda as decoder does not compile.
template <class R>
struct Decoded<Outcome<R> (*)(const UiCObject*, const Adopted&)> {
  using type = R;
};
template <class Dec>
using DecodedT = typename Decoded<Dec>::type;

// Calls a stream's callback (if set) behind the barrier.
template <class F, class... A>
void callBack(const QString& label, const F& f, A&&... args) {
  if (!f) return;
  if (auto failed = guarded([&] { f(std::forward<A>(args)...); })) {
    // The failure ends in the log and is not passed to onError, so a throwing onError cannot call
    // itself again.
    logDropped((label + QStringLiteral(": callback")).toStdString(), *failed);
  }
}

template <class R, class Dec>
Outcome<R> settleReply(const BridgeTaskMeta& m, int64_t port, Outcome<OwnedTree>&& msg, Dec dec) {
  if (!msg) {
    logOutcome(m, port, nullptr, &msg.error());
    return msg.error();
  }
  const OwnedTree& tree = msg.value();
  // The data in `r` points into `tree`, which `msg` owns; decoding and logging must be done before
  // the caller lets go of `msg`.
  ReplyRead r = readReply(tree.root(), tree.adopted());
  switch (r.action) {
    case ReplyRead::Action::Success: {
      Outcome<R> out = dec(r.data, tree.adopted());
      logOutcome(m, port, r.data, out ? nullptr : &out.error());
      return out;
    }
    case ReplyRead::Action::End: {
      // A single-answer call expects a value, so an end marker in its place becomes an error for
      // the caller.
      BridgeError e = BridgeError::endOfStream();
      logOutcome(m, port, nullptr, &e);
      return e;
    }
    case ReplyRead::Action::Fail:
      break;
  }
  logOutcome(m, port, nullptr, &*r.error);
  return *r.error;
}

}  // namespace detail

template <class Fn, class Dec, class... A>
auto PallorinPlatform::callSync(const BridgeTaskMeta& m, Dec dec, const A&... args) {
  using R = detail::DecodedT<Dec>;
  auto fn = detail::prepare<Fn>(*this, m, args...);
  // Every failure of a sync call made here goes through syncAbort, whatever its original kind;
  // only the message is kept.
  if (!fn) return Outcome<R>(detail::syncAbort(m, fn.error().message));
  // Looked up before the call, so that no result is obtained that could not be released
  // afterwards.
  auto release = wire_.get<free_WireSyncReturn_t>(WireSymbol::free_WireSyncReturn);
  if (!release) return Outcome<R>(detail::syncAbort(m, release.error().message));
  // A sync call has no port; -1 stands in its place in the log.
  detail::logCallArgs(m, -1, args...);
  WireSyncReturn r = fn.value()(detail::ArgTraits<A>::toWire(*this, args)...);
  if (r == nullptr) return Outcome<R>(detail::syncAbort(m, QStringLiteral("null result")));
  // Read in place, then released on every path.
  detail::SyncRead read;
  detail::readSync(m, r, read);
  Outcome<R> out = read.error ? Outcome<R>(*read.error) : dec(read.data, read.scan.adopted);
  // A decoder's error is wrapped like the other sync failures. An error from readSync already has
  // its final form and is left alone.
  if (!out && !read.error) out = Outcome<R>(detail::syncAbort(m, out.error().message));
  // Must stay before the release below, because read.data still points into `r`.
  if (detail::callLogEnabled())
    detail::logOutcome(m, -1, out ? read.data : nullptr, out ? nullptr : &out.error());
  release.value()(r);
  return out;
}

template <class Fn, class Dec, class... A>
auto PallorinPlatform::callAsync(const BridgeTaskMeta& m, Dec dec, const A&... args) {
  using R = detail::DecodedT<Dec>;
  auto fn = detail::prepare<Fn>(*this, m, args...);
  // A refused call opens no port and returns a future that is already settled.
  if (!fn) return Future<R>::failed(fn.error());
  // The port's handler holds a copy of the promise. If that handler is destroyed without having
  // run, the last copy abandons the future and its consumer is dropped.
  Promise<R> promise;
  Future<R> future = promise.future();
  // Only the address is kept until the reply comes, so `m` must outlive the call; a temporary
  // would dangle.
  const BridgeTaskMeta* meta = &m;
  const int64_t port =
      runtime_.openPort(PortKind::Async, QString(), [promise, meta, dec](Outcome<OwnedTree>&& msg) {
        // The port number is what openPort is about to return, so the handler cannot carry it, and
        // the outcome is logged with -1. Settling runs the waiting continuation right here.
        promise.settle(detail::settleReply<R>(*meta, -1, std::move(msg), dec));
        return false;
      });
  detail::logCallArgs(m, port, args...);
  fn.value()(port, detail::ArgTraits<A>::toWire(*this, args)...);
  return future;
}

template <class Fn, class Dec, class... A>
auto PallorinPlatform::callStream(const BridgeTaskMeta& m, Dec dec, const A&... args) {
  using R = detail::DecodedT<Dec>;
  const BridgeTaskMeta* meta = &m;
  // The arguments are kept as given and converted at listen, after the
  // symbol is resolved: a stream never listened to leaves no buffer behind.
  return Stream<R>([this, meta, dec, kept = std::make_tuple(args...)](StreamCallbacks<R> cb) {
    // Taken at each listen, before the checks, so a refused listen uses up an index too. With
    // index 3 and a debugName of "x" the label is "bridge_stream_x_3".
    const uint64_t index = runtime_.nextStreamIndex(meta->debugName);
    QString label =
        QStringLiteral("bridge_stream_%1_%2").arg(QLatin1String(meta->debugName), QString::number(index));
    auto fn = std::apply([&](const auto&... a) { return detail::prepare<Fn>(*this, *meta, a...); }, kept);
    // The refusal is reported during the listen itself, and no port has been opened by then.
    if (!fn) {
      if (cb.onError) cb.onError(fn.error());
      return StreamSubscription();
    }
    // A callback that throws is logged; a failing item is dropped and the
    // stream goes on.
    auto handler = [dec, cb, label](Outcome<OwnedTree>&& msg) {
      if (!msg) {
        detail::callBack(label, cb.onError, msg.error());
        return false;
      }
      const OwnedTree& tree = msg.value();
      ReplyRead r = readReply(tree.root(), tree.adopted());
      if (r.action == ReplyRead::Action::End) {
        detail::callBack(label, cb.onDone);
        return false;
      }
      if (r.action == ReplyRead::Action::Fail) {
        detail::callBack(label, cb.onError, *r.error);
        return false;
      }
      Outcome<R> item = dec(r.data, tree.adopted());
      if (!item) {
        detail::callBack(label, cb.onError, item.error());
        return false;
      }
      detail::callBack(label, cb.onItem, std::move(item).value());
      // Reached only for an item that was decoded and offered to onItem, even if that callback
      // threw; errors and the end give false.
      return true;
    };
    // The port has to exist before the core is called, since its number is the first argument of
    // the call.
    const int64_t port = runtime_.openPort(PortKind::Stream, label, std::move(handler));
    std::apply([&](const auto&... a) { detail::logCallArgs(*meta, port, a...); }, kept);
    std::apply(
        [&](const auto&... a) {
          // `a` is a const reference here; decay_t strips that down to the plain type for which
          // ArgTraits is specialized.
          fn.value()(port, detail::ArgTraits<std::decay_t<decltype(a)>>::toWire(*this, a)...);
        },
        kept);
    return runtime_.subscription(port, std::move(label));
  });
}

}  // namespace bridge
