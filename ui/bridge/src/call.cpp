/*
 * Supplies the parts of a bridge call that don't depend on its result type: debug lines, the
 * logged forms of arguments, and the reading of a synchronous reply. readSync scans the raw tree
 * first, then checks its shape step by step, and leaves either the payload node or an error in its
 * SyncRead. Malformed replies get their error from syncAbort, while a failure the core reports in
 * proper form gets a code of its own.
 */
#include "bridge/call.hpp"

#include <zyk_common/log.hpp>
#include <zyk_common/redact.hpp>

#include <cstring>
#include <string>

#include "utf8.hpp"

namespace bridge {
namespace {

// Every call's debug lines: arguments as their ArgLog says, results by form
// and size only.
const zyk_common::log::Target kCallLog{"bridge"};

}  // namespace

namespace detail {

bool callLogEnabled() { return kCallLog.enabled(zyk_common::log::Level::Debug); }

void logCall(const BridgeTaskMeta& m, int64_t port, const QString& args) {
  // A negative port marks a call that has none, so the line leaves it out.
  if (port < 0) {
    ZLOG_DEBUG(kCallLog, "call {}({})", m.debugName, args.toStdString());
  } else {
    ZLOG_DEBUG(kCallLog, "call {}({}) port {}", m.debugName, args.toStdString(), port);
  }
}

namespace {

// Form and size of a result, never its value.
std::string describe(const UiCObject* n) {
  switch (n->kind) {
    case UI_KIND_TEXT:
      return "text (" + std::to_string(std::strlen(n->v.text)) + " bytes)";
    case UI_KIND_LIST:
      return "list (" + std::to_string(n->v.list.count) + " items)";
    case UI_KIND_TYPED:
      return "typed data (" + std::to_string(n->v.typed.count) + " elements)";
    case UI_KIND_EXTERNAL:
      return "external typed data (" + std::to_string(n->v.external.count) + " elements)";
    default:
      return kindName(n);
  }
}

}  // namespace

void logOutcome(const BridgeTaskMeta& m, int64_t, const UiCObject* data, const BridgeError* error) {
  if (!callLogEnabled()) return;
  if (error != nullptr) {
    ZLOG_DEBUG(kCallLog, "{} -> error {}", m.debugName,
               error->kind == BridgeError::Kind::Bridge ? error->code.toStdString()
                                                        : std::string("(not a reply value)"));
  } else if (data != nullptr) {
    ZLOG_DEBUG(kCallLog, "{} -> {}", m.debugName, describe(data));
  } else {
    ZLOG_DEBUG(kCallLog, "{} -> done", m.debugName);
  }
}

QString redactUrl(const QString& address) {
  const QByteArray utf8 = address.toUtf8();
  const std::string redacted = zyk_common::redact_url_user_info(std::string_view(utf8.constData(), utf8.size()));
  // Returning the original skips a decode and keeps text that UTF-8 can't carry, such as a lone
  // surrogate.
  if (std::string_view(redacted) == std::string_view(utf8.constData(), utf8.size())) return address;
  return QString::fromUtf8(redacted.data(), static_cast<qsizetype>(redacted.size()));
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

std::size_t utf8Size(const QString& text) { return utf8::encodedSize(text); }

BridgeError syncAbort(const BridgeTaskMeta& m, const QString& message) {
  return BridgeError::bridge(QStringLiteral("EXECUTE_SYNC_ABORT"), message,
                             Value(QString::fromLatin1(m.debugName)));
}

BridgeError refusedArgument(const BridgeTaskMeta& m, std::size_t index, std::size_t size) {
  return BridgeError::bridge(
      QStringLiteral("INVALID_ARGUMENT"),
      QStringLiteral("argument '%1' of %2 does not fit the core's int32 count (%3 bytes)")
          .arg(QLatin1String(m.args[index].name), QLatin1String(m.debugName), QString::number(size)));
}

void readSync(const BridgeTaskMeta& m, WireSyncReturn r, SyncRead& out) {
  // Must precede the checks below, which follow r and its items without testing for null.
  out.scan = scanTree(r);
  if (out.scan.error) {
    out.error = syncAbort(m, out.scan.error->message);
    return;
  }
  if (r->kind != UI_KIND_LIST || r->v.list.count != 2) {
    out.error = syncAbort(m, QStringLiteral("the result is not a two-item list"));
    return;
  }
  const UiCObject* data = r->v.list.items[0];
  const UiCObject* flag = r->v.list.items[1];
  if (flag->kind != UI_KIND_BOOL) {
    out.error = syncAbort(m, QStringLiteral("the result's success flag is not a bool"));
    return;
  }
  // A false flag turns the first item into the error text: ["injected error", false] fails with
  // EXECUTE_SYNC.
  if (flag->v.b == 0) {
    if (data->kind != UI_KIND_TEXT) {
      out.error = syncAbort(m, QStringLiteral("the result's error is not a text"));
    } else {
      out.error = BridgeError::bridge(QStringLiteral("EXECUTE_SYNC"), QString::fromUtf8(data->v.text));
    }
    return;
  }
  // Points into r's tree, so it can be read only until that tree is freed.
  out.data = data;
}

}  // namespace detail
}  // namespace bridge
