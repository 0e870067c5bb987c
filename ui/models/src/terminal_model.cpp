/*
 * Connects one terminal view to one terminal on the peer, and shares peer connections between
 * terminals. Peer events enter at handleTerminalResponse; their output is decoded and written to
 * the view, or buffered until the view has a size. Typed and pasted input goes to
 * sendInputPayload, which holds it until the terminal is open and then keeps it in order behind
 * what is still being sent. Asynchronous work holds a weak copy of life_ where it needs the model
 * afterwards, and disposed_ stops a model that still exists. TerminalConnectionManager counts the
 * users of each connection and closes it with the last one.
 */
#include "ui/models/terminal_model.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/terminal_input.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kTerminalModelLog{"ui::models::terminal"};

// Also serves as the mark of a timeout: openTask compares the error message with this text, so
// both uses must share the constant.
const QString kOpenTimeout = QStringLiteral("sessionOpenTerminal timed out after 5 seconds");
const QString kCloseTimeout = QStringLiteral("sessionCloseTerminal timed out after 3 seconds");

std::string str(const QString& s) { return s.toStdString(); }

// A string is returned without the quotes that dump() would put around it.
std::string valueText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A future that fails with `message` when `f` has not settled within `ms`.
bridge::Future<void> withTimeout(Timers& timers, bridge::Future<void> f, int64_t ms, const QString& message) {
  bridge::Promise<void> p;
  auto out = p.future();
  auto timer = std::make_shared<TimerId>();
  *timer =
      timers.singleShot(ms, [p, message]() mutable { p.settle(bridge::BridgeError::exception(message)); });
  // If the timer fires first, only the returned future fails; the call behind `f` is not cancelled
  // and may still finish later. `timers` is held by reference and must outlive `f`.
  f.then([p, timer, &timers](bridge::Outcome<void> r) mutable {
    timers.cancel(*timer);
    p.settle(std::move(r));
  });
  return out;
}

// Bytes at the end that begin a UTF-8 sequence not yet complete (at most 3).
qsizetype incompleteUtf8Tail(const QByteArray& bytes) {
  const qsizetype n = bytes.size();
  // Walks back over continuation bytes to the last lead byte. For an end of E2 82, 82 is skipped
  // and E2 needs 3 bytes but has 2, so 2 is returned; with E2 82 AC the need is met and the result
  // is 0.
  for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    int need = 1;
    if (c >= 0xF0 && c <= 0xF4)
      need = 4;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 3;
    else if (c >= 0xC2 && c <= 0xDF)
      need = 2;
    return need > back ? back : 0;
  }
  // Reached for empty input or when no lead byte is found within reach; nothing is held back then.
  return 0;
}

// Whether `bytes` are UTF-8 that converts to text and back unchanged: no
// malformed, overlong or surrogate sequence, no byte-order mark and no
// noncharacter (those take the path through text).
bool isPlainUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const unsigned char* const end = p + bytes.size();
  while (p < end) {
    // Eight bytes at a time while all are ASCII, that is, while no byte has its top bit set.
    // memcpy is used because `p` need not be aligned.
    if (end - p >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int need = 0;
    char32_t cp = 0;
    // C0 and C1 are left out since they could only begin overlong forms; `need` counts the bytes
    // after the lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and `need` more must be present: with two bytes left and need 2, the sequence
    // is cut short.
    if (end - p <= need) return false;
    for (int i = 1; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The smallest code point that justifies this length. E0 80 80 decodes to 0, which is below
    // 0x800 and therefore overlong.
    const char32_t least = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFEFF) return false;
    // The mask finds the last two code points of every plane, for example U+FFFE and U+1FFFF.
    if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
    p += need + 1;
  }
  return true;
}

// Base64 as the peer sends it: the standard alphabet, padding optional.
std::optional<QByteArray> decodeBase64(const QByteArray& text) {
  // Four characters carry three bytes, so one left over holds just six bits and cannot make a
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  auto r = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!r) return std::nullopt;
  return r.decoded;
}

// An integer member: missing, out of the int32 range, unreadable or of
// another type gives 0 with its debug line.
int intMember(const Json& event, const char* key) {
  if (!event.is_object() || !event.contains(key)) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Event does not contain {}", key);
    return 0;
  }
  const Json& v = event[key];
  if (v.is_number_integer()) {
    // Unsigned values are compared as unsigned first; read as int64, a value above its range would
    // come out wrong and might seem to fit.
    const bool fits = v.is_number_unsigned()
                          ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                          : (v.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                             v.get<int64_t>() <= std::numeric_limits<int32_t>::max());
    if (fits) return static_cast<int>(v.get<int64_t>());
    ZLOG_DEBUG(kTerminalModelLog,
               "[TerminalModel] Failed to parse {} as integer: {}. Expected a numeric string.", key,
               v.dump());
    return 0;
  }
  if (v.is_string()) {
    bool ok = false;
    const int n = QString::fromStdString(v.get<std::string>()).toInt(&ok);
    if (ok) return n;
    ZLOG_DEBUG(kTerminalModelLog,
               "[TerminalModel] Failed to parse {} as integer: {}. Expected a numeric string.", key,
               v.get<std::string>());
    return 0;
  }
  ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Unexpected {} type: {}, value: {}. Expected int or String.",
             key, v.type_name(), v.dump());
  return 0;
}

}  // namespace

// ---- construction

TerminalModel::TerminalModel(FFI& ffi, int id)
    : peerId(ffi.id),
      terminalId(id),
      terminal(PallorinTerminal::Hooks{
          [this] {
            // Read on each call of the hook, so a changed option counts from the next request. A
            // failed read is passed on as an empty string.
            auto option = ctx_.bridge().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write"));
            return terminalClipboardWritePermission(option ? option.value() : QString(),
                                                    static_cast<bool>(onClipboardWriteBlocked),
                                                    peerAllowsClipboard());
          },
          [this](const QString& text) { return writeTerminalClipboardPlatform(ctx_.clipboard(), text); },
          [this](const QString& payload) {
            // The handler is looked up when the hook runs, so it may be set or cleared after
            // construction.
            if (onClipboardWriteBlocked) onClipboardWriteBlocked(payload);
          },
          [this](const QString& payload) {
            if (onClipboardWriteSucceeded) onClipboardWriteSucceeded(payload);
          }}),
      ctx_(ffi.ctx()),
      ffi_(ffi.weak()) {
  terminal.onOutput = [this](const QString& text) { handleInput(text); };
  terminal.onResize = [this](int cols, int rows, int w, int h) { handleResize(cols, rows, w, h); };
  // Output is fed one slice per turn of the window's loop.
  terminal.requestFeed = [this, life = std::weak_ptr<int>(life_)] {
    // The posted task can run after the model is gone, so it tests the weak token before it
    // touches `terminal`.
    ctx_.tasks().post([this, life] {
      if (life.expired()) return;
      terminal.feedSlice();
    });
  };
}

// Expires the token before the members are destroyed, so callbacks and coroutines that still hold
// a weak copy know not to use the model.
TerminalModel::~TerminalModel() { life_.reset(); }

bool TerminalModel::peerAllowsClipboard() const {
  auto ffi = ffi_.lock();
  // Permission counts as granted until the peer's entry says otherwise: no connection, no
  // permission table or no "clipboard" entry all give true.
  if (!ffi || !ffi->ffiModel || !ffi->ffiModel->permissions) return true;
  const auto& permissions = *ffi->ffiModel->permissions;
  auto it = permissions.find(QStringLiteral("clipboard"));
  return it == permissions.end() || it->second;
}

void TerminalModel::setFrameScheduler(std::function<void(std::function<void()>)> scheduler) {
  frameScheduler_ = std::move(scheduler);
  // Repeats a request that came before there was a scheduler. Both flags must be cleared first, or
  // scheduleMarkViewReady would see one already under way and return.
  if (frameScheduler_ && viewReadyWaitsForFrame_) {
    viewReadyWaitsForFrame_ = false;
    viewReadyScheduled_ = false;
    scheduleMarkViewReady();
  }
}

// ---- opening and closing

bridge::Future<void> TerminalModel::openTerminal(bool force) { return toFuture(ctx_, openTask(force)); }

Task<void> TerminalModel::openTask(bool force) {
  // Opening again needs `force`, which onReady sets when the terminal was open before.
  if (disposed_ || (terminalOpened_ && !force)) co_return;
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  // A view without a size yet opens as 80 columns by 24 rows; a later resize sends the real one.
  const int rows = terminal.viewHeight() < 1 ? 24 : terminal.viewHeight();
  const int cols = terminal.viewWidth() < 1 ? 80 : terminal.viewWidth();
  ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Opening terminal {}, sessionId: {}, size: {}x{}", terminalId,
             str(ffi->sessionId.toText()), cols, rows);
  auto call =
      withTimeout(ctx_.timers(),
                  ctx_.bridge().sessionOpenTerminal(ffi->sessionId, terminalId, static_cast<uint32_t>(rows),
                                                    static_cast<uint32_t>(cols)),
                  kOpenTimeoutMs, kOpenTimeout);
  // The strong reference is dropped before the wait, so a suspended task does not keep the
  // connection alive.
  ffi.reset();
  std::weak_ptr<int> life = life_;
  auto r = co_await std::move(call);
  // The model may have been destroyed during the wait; from here on members may be used only if
  // the token is alive.
  if (life.expired()) co_return;
  if (r) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] sessionOpenTerminal called successfully");
    co_return;
  }
  ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Error calling sessionOpenTerminal: {}",
             str(r.error().toString()));
  // Only the timeout is shown in the terminal; other call errors go to the log. A refusal by the
  // peer arrives as an "opened" event and is shown by handleOpened.
  if (r.error().message == kOpenTimeout)
    writeMessage(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
}

bridge::Future<void> TerminalModel::onReady() {
  if (auto ffi = ffi_.lock()) ffi->dialogManager().dismissAll();
  // After a reconnect terminalOpened_ is still true, so passing it as `force` makes the open
  // request go out again.
  return openTerminal(terminalOpened_);
}

bridge::Future<void> TerminalModel::closeTerminal() {
  // Nothing to close gives a finished future, so callers can wait on it either way.
  if (!terminalOpened_) return bridge::Future<void>::ready({});
  return toFuture(ctx_, closeTask());
}

Task<void> TerminalModel::closeTask() {
  auto ffi = ffi_.lock();
  std::weak_ptr<int> life = life_;
  if (ffi) {
    auto call = withTimeout(ctx_.timers(), ctx_.bridge().sessionCloseTerminal(ffi->sessionId, terminalId),
                            kCloseTimeoutMs, kCloseTimeout);
    ffi.reset();
    auto r = co_await std::move(call);
    if (life.expired()) co_return;
    if (r) {
      ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] sessionCloseTerminal called successfully");
    } else {
      ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Error calling sessionCloseTerminal: {}",
                 str(r.error().toString()));
    }
  }
  // Marked closed even when the call failed, timed out or had no connection to go to, so later
  // input is buffered instead of sent.
  terminalOpened_ = false;
  openState.notify();
}

// ---- events

int TerminalModel::getTerminalIdFromEvt(const Json& event) { return intMember(event, "terminal_id"); }
int TerminalModel::getExitCodeFromEvt(const Json& event) { return intMember(event, "exit_code"); }

bool TerminalModel::getSuccessFromEvt(const Json& event) {
  if (!event.is_object() || !event.contains("success")) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Event does not contain success");
    return false;
  }
  const Json& v = event["success"];
  if (v.is_boolean()) return v.get<bool>();
  // Text is accepted in any case, so "True" counts as success; any other string is false.
  if (v.is_string()) return QString::fromStdString(v.get<std::string>()).toLower() == QStringLiteral("true");
  ZLOG_DEBUG(kTerminalModelLog,
             "[TerminalModel] Unexpected success type: {}, value: {}. Expected bool or String.",
             v.type_name(), v.dump());
  return false;
}

void TerminalModel::handleTerminalResponse(const Json& event) {
  if (disposed_ || !event.is_object()) return;
  const std::string type =
      event.contains("type") && event["type"].is_string() ? event["type"].get<std::string>() : "";
  // An event for another terminal is dropped before its type is looked at, so it cannot change
  // this model's state.
  const int id = getTerminalIdFromEvt(event);
  if (id != terminalId) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Ignoring event for terminal {} (not mine)", id);
    return;
  }
  if (type == "opened") {
    handleOpened(event);
  } else if (type == "data") {
    handleData(event);
  } else if (type == "closed") {
    const int code = getExitCodeFromEvt(event);
    writeMessage(QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(code));
    // The state changes before observers and the close handler run, so both see a closed terminal.
    terminalOpened_ = false;
    openState.notify();
    if (onTerminalClosed) onTerminalClosed();
  } else if (type == "error") {
    const bool has = event.contains("message") && !event["message"].is_null();
    const QString message =
        has ? QString::fromStdString(valueText(event["message"])) : QStringLiteral("Unknown error");
    writeMessage(QStringLiteral("\r\nTerminal error: %1\r\n").arg(message));
  }
}

void TerminalModel::handleOpened(const Json& event) {
  const bool success = getSuccessFromEvt(event);
  const bool hasMessage = event.contains("message") && !event["message"].is_null();
  const QString message = hasMessage ? QString::fromStdString(valueText(event["message"])) : QString();
  ZLOG_DEBUG(kTerminalModelLog,
             "[TerminalModel] Terminal opened response: success={}, message={}, service_id={}", success,
             str(message),
             event.contains("service_id") ? valueText(event["service_id"]) : std::string("null"));
  // A failed open leaves terminalOpened_ as it was and keeps held input in the queue for a later
  // success.
  if (!success) {
    writeMessage(QStringLiteral("Failed to open terminal: %1\r\n").arg(message));
    return;
  }
  terminalOpened_ = true;
  const bool replay = event.contains("replay_terminal_output") &&
                      event["replay_terminal_output"].is_boolean() &&
                      event["replay_terminal_output"].get<bool>();
  // Either the flag or this exact message announces a replay. handleData uses the mark up on the
  // next event that has data.
  replayPending_ =
      replay || message == QStringLiteral("Reconnected to existing terminal with pending output");
  // The view may have got its size before the terminal opened, in which case no further resize
  // need come to make it ready.
  if (!viewReady_ && terminal.viewWidth() > 0 && terminal.viewHeight() > 0) scheduleMarkViewReady();

  std::weak_ptr<int> life = life_;
  // Observers are told once the held input has been worked through, even if that ended in an
  // error.
  toFuture(ctx_, processBufferedInput()).then([this, life](bridge::Outcome<void> r) {
    if (life.expired()) return;
    if (!r) {
      ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Error processing buffered input: {}",
                 str(r.error().toString()));
    }
    openState.notify();
  });

  if (event.contains("persistent_sessions")) requestRestore(event["persistent_sessions"]);
}

void TerminalModel::requestRestore(const Json& sessions) {
  auto ffi = ffi_.lock();
  if (!ffi || !sessions.is_array()) return;
  Json ids = Json::array();
  for (const Json& v : sessions) {
    // Entries that are not integers, lie outside the int32 range or already have a model on this
    // connection are skipped, so only terminals without one here are restored.
    if (!v.is_number_integer()) continue;
    const int64_t n = v.get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) continue;
    if (ffi->terminalModels.count(static_cast<int>(n)) != 0) continue;
    ids.push_back(n);
  }
  const std::optional<int> windowId = ctx_.windowId();
  // Without an id to restore or a window to ask, no request is made.
  if (ids.empty() || !windowId) return;
  auto* ops = ctx_.registry().tryFind<SessionWindowOps>(QString());
  if (!ops) return;
  const Json arg = Json{{"peer_id", str(peerId)}, {"persistent_sessions", ids}}.dump();
  // The outcome is deliberately ignored; opening this terminal does not depend on the restore.
  ops->invokeWindowMethod(*windowId, "restore_terminal_sessions", arg).then([](bridge::Outcome<Json>) {});
}

void TerminalModel::handleData(const Json& event) {
  if (!event.contains("data")) return;
  // Taken and cleared at once, so the mark covers one data event and later output is written
  // normally.
  const bool suppress = std::exchange(replayPending_, false);
  const Json& data = event["data"];
  QByteArray bytes;
  if (data.is_string()) {
    const std::string& text = data.get_ref<const std::string&>();
    // Wraps the event's string without copying it; `event` outlives this call, and the decoded
    // bytes have their own storage.
    const QByteArray raw = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    auto decoded = decodeBase64(raw);
    if (!decoded) {
      // Not Base64: the text itself.
      flushUtf8Tail();
      writeToTerminal(QString::fromUtf8(raw), suppress);
      return;
    }
    bytes = std::move(*decoded);
  } else if (data.is_array()) {
    bytes.reserve(static_cast<qsizetype>(data.size()));
    for (const Json& item : data) {
      // One item outside 0 to 255 drops the whole event, before the held tail is touched.
      if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 255) {
        ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Failed to process terminal data: {} is not a byte",
                   item.dump());
        return;
      }
      bytes.append(static_cast<char>(item.get<int64_t>()));
    }
  } else {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Unknown data type: {}", data.type_name());
    return;
  }
  // A character split between events waits for its rest.
  QByteArray all = utf8Tail_.isEmpty() ? std::move(bytes) : std::exchange(utf8Tail_, {}) + bytes;
  // If "é" (C3 A9) is split, the first event ends in C3 and one byte is held; the next event puts
  // it in front of A9 and the character is whole.
  const qsizetype tail = incompleteUtf8Tail(all);
  utf8Tail_ = all.right(tail);
  all.chop(tail);
  // The event carried no more than the start of a character, so there is nothing to write yet.
  if (all.isEmpty()) return;
  // The direct path needs a ready view, because output held for later is kept as text.
  if (viewReady_ && !disposed_ && isPlainUtf8(all)) {
    // Well-formed UTF-8 reads back as the same bytes: no trip through text.
    terminal.writeBytes(all, suppress);
    return;
  }
  writeToTerminal(QString::fromUtf8(all), suppress);
}

// ---- output path

void TerminalModel::flushUtf8Tail() {
  // Held bytes whose rest will not be waited for are decoded as they are, which gives a
  // replacement character. Doing this before other text is written keeps the order of the output.
  if (utf8Tail_.isEmpty()) return;
  writeToTerminal(QString::fromUtf8(std::exchange(utf8Tail_, {})));
}

void TerminalModel::writeMessage(const QString& text) {
  flushUtf8Tail();
  writeToTerminal(text);
}

void TerminalModel::writeToTerminal(const QString& text, bool suppress) {
  if (disposed_) return;
  if (viewReady_) {
    writeChunk(text, suppress);
    return;
  }
  // A text that alone reaches the limit replaces everything buffered, and only its end is kept: 10
  // characters over the limit means the first 10 are lost.
  if (text.size() >= kMaxBufferedOutput) {
    qsizetype from = text.size() - kMaxBufferedOutput;
    // Starting on the second half of a surrogate pair would leave a broken character, so the cut
    // moves one further and keeps one unit less.
    if (text.at(from).isLowSurrogate()) ++from;  // cut at a code point
    outputChunks_.clear();
    outputSuppressFlags_.clear();
    outputChunks_.push_back(text.mid(from));
    outputSuppressFlags_.push_back(suppress);
    bufferedOutputLength_ = outputChunks_.back().size();
    return;
  }
  outputChunks_.push_back(text);
  outputSuppressFlags_.push_back(suppress);
  bufferedOutputLength_ += text.size();
  // Drops whole chunks from the oldest end until the rest fits. Text and flag are removed
  // together, because the two lists are matched by index.
  while (bufferedOutputLength_ > kMaxBufferedOutput && outputChunks_.size() >= 2) {
    bufferedOutputLength_ -= outputChunks_.front().size();
    outputChunks_.erase(outputChunks_.begin());
    outputSuppressFlags_.erase(outputSuppressFlags_.begin());
  }
}

void TerminalModel::writeChunk(const QString& text, bool suppress) { terminal.write(text, suppress); }

void TerminalModel::scheduleMarkViewReady() {
  // At most one request is outstanding; viewReadyScheduled_ is cleared again when the frame
  // callback runs.
  if (disposed_ || viewReady_ || viewReadyScheduled_) return;
  viewReadyScheduled_ = true;
  if (!frameScheduler_) {
    viewReadyWaitsForFrame_ = true;  // no view yet: checked once one is set
    return;
  }
  std::weak_ptr<int> life = life_;
  frameScheduler_([this, life] {
    if (life.expired()) return;
    viewReadyScheduled_ = false;
    // Checked again because the view may have lost its size, or the model been disposed, while
    // waiting for the frame.
    if (!disposed_ && !viewReady_ && terminal.viewWidth() > 0 && terminal.viewHeight() > 0) markViewReady();
  });
}

void TerminalModel::markViewReady() {
  // Set before the flush, so output that arrives from now on is written directly and not buffered.
  viewReady_ = true;
  if (outputChunks_.empty()) return;
  ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Flushing {} buffered chars ({} chunks)",
             bufferedOutputLength_, outputChunks_.size());
  // The lists are moved out first, so nothing that happens during the writes can change what the
  // loop walks over.
  auto chunks = std::exchange(outputChunks_, {});
  auto flags = std::exchange(outputSuppressFlags_, {});
  bufferedOutputLength_ = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeChunk(chunks[i], flags[i]);
}

void TerminalModel::handleResize(int cols, int rows, int cellWidth, int cellHeight) {
  if (disposed_) return;
  // A size with any part below 1 reaches neither the listener nor the peer, and does not make the
  // view ready.
  if (cols < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Invalid terminal dimensions: {}x{} (pixel: {}x{})", cols,
               rows, cellWidth, cellHeight);
    return;
  }
  ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Terminal resized to {}x{} (pixel: {}x{})", cols, rows,
             cellWidth, cellHeight);
  if (onTerminalResized) onTerminalResized(cols, rows, cellWidth, cellHeight);
  if (!viewReady_) scheduleMarkViewReady();
  // Before opening there is nothing to resize on the peer; openTask reads the view's size itself.
  // The task takes rows before columns.
  if (terminalOpened_) spawn(ctx_, "terminal resize", resizeTask(rows, cols));
}

Task<void> TerminalModel::resizeTask(int rows, int cols) {
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  auto call = ctx_.bridge().sessionResizeTerminal(ffi->sessionId, terminalId, static_cast<uint32_t>(rows),
                                                  static_cast<uint32_t>(cols));
  ffi.reset();
  // After the wait only the local result is used, so no check of the token is needed here.
  auto r = co_await std::move(call);
  if (!r)
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Error resizing terminal: {}", str(r.error().toString()));
}

// ---- input path

void TerminalModel::handleInput(const QString& text) {
  if (disposed_) return;
  sendInputPayload(text);
}

bridge::Future<void> TerminalModel::pasteText(const QString& text) {
  // Existing markers are passed through the strip step before new ones are added. The modifiers
  // are false, and the paste source would ignore them in any case.
  const QString payload =
      prepareTerminalInputPayload(stripBracketedPasteMarkers(text), false, terminal.bracketedPasteMode(),
                                  false, TerminalInputSource::paste);
  sendInputPayload(payload);
  // Finished at once: the future does not wait for the text to be sent or report a failure to send
  // it.
  return bridge::Future<void>::ready({});
}

void TerminalModel::sendInputPayload(const QString& data) {
  if (disposed_) return;
  if (!terminalOpened_) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Terminal not opened yet, buffering input");
    pendingInput_.push_back(data);
    return;
  }
  // During the drain terminalOpened_ is already true, so sending directly would let new input
  // overtake older input.
  if (sendingPending_) {
    pendingInput_.push_back(data);  // behind the held input
    return;
  }
  spawn(ctx_, "terminal input", sendInput(data));
}

// `data` is taken by value because the coroutine can outlive the caller's string.
Task<void> TerminalModel::sendInput(QString data) {
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  auto call = ctx_.bridge().sessionSendTerminalInput(ffi->sessionId, terminalId, data);
  ffi.reset();
  auto r = co_await std::move(call);
  if (!r)
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Error sending terminal input: {}",
               str(r.error().toString()));
}

Task<void> TerminalModel::processBufferedInput() {
  std::weak_ptr<int> life = life_;
  sendingPending_ = true;
  while (!pendingInput_.empty()) {
    // Copied and removed before the wait, since new input may be added to the list while this
    // coroutine is suspended.
    const QString data = pendingInput_.front();
    pendingInput_.erase(pendingInput_.begin());
    auto ffi = ffi_.lock();
    // With the connection gone the remaining input stays queued, and the flag below is still
    // cleared.
    if (!ffi) break;
    auto call = ctx_.bridge().sessionSendTerminalInput(ffi->sessionId, terminalId, data);
    ffi.reset();
    auto r = co_await std::move(call);
    // The model no longer exists, so the flag must not be reset on this path.
    if (life.expired()) co_return;
    // A piece that fails is logged and not retried; the loop goes on with the next.
    if (!r) {
      ZLOG_DEBUG(kTerminalModelLog, "[TerminalModel] Error sending buffered input: {}",
                 str(r.error().toString()));
    }
  }
  sendingPending_ = false;
}

void TerminalModel::dispose() {
  // Safe to repeat: a second call returns here. The token stays alive, so waiting coroutines still
  // resume and rely on disposed_ or on the emptied queues.
  if (disposed_) return;
  disposed_ = true;
  // Callbacks are cut so that neither the terminal nor the model calls into a view that is going
  // away. The peer's terminal is not closed here; that is closeTerminal's work.
  terminal.onOutput = nullptr;
  terminal.onResize = nullptr;
  terminal.clearHooks();
  onTerminalResized = nullptr;
  onTerminalClosed = nullptr;
  onClipboardWriteBlocked = nullptr;
  onClipboardWriteSucceeded = nullptr;
  frameScheduler_ = nullptr;
  pendingInput_.clear();
  outputChunks_.clear();
  outputSuppressFlags_.clear();
  bufferedOutputLength_ = 0;
  viewReadyScheduled_ = false;
  replayPending_ = false;
  utf8Tail_.clear();
}

// ---- shared connections

TerminalConnectionManager& TerminalConnectionManager::of(WindowContext& ctx) {
  // One manager per window context, made on first use and kept in its registry, so all callers
  // there share the same counts.
  if (auto* found = ctx.registry().tryFind<TerminalConnectionManager>(QString())) return *found;
  return ctx.registry().put<TerminalConnectionManager>(QString(),
                                                       std::make_shared<TerminalConnectionManager>(ctx));
}

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const QString& peerId,
                                                              const ConnectOptions& options) {
  auto it = connections_.find(peerId);
  // A connection that has closed is replaced by a new one, and its count starts again at 1
  // whatever it was.
  if (it == connections_.end() || it->second->closed) {
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalConnectionManager] Creating new terminal connection for peer {}",
               str(peerId));
    auto ffi = std::make_shared<FFI>(ctx_);
    SessionStartOptions start;
    start.isTerminal = true;
    // The options matter only when a connection is created; a caller that joins an existing one
    // gets it as it was started.
    start.password = options.password;
    start.isSharedPassword = options.isSharedPassword;
    start.forceRelay = options.forceRelay;
    start.connToken = options.connToken;
    ffi->start(peerId, start);
    connections_[peerId] = ffi;
    refCount_[peerId] = 1;
    // The same object is registered under a key made from the peer id; releaseConnection must
    // remove it under that key.
    ctx_.registry().put<FFI>(QStringLiteral("terminal_") + peerId, ffi);
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalConnectionManager] New connection created. Total connections: {}",
               connections_.size());
    return ffi;
  }
  // Each call that returns a connection counts as one user and needs its own releaseConnection.
  const int count = ++refCount_[peerId];
  ZLOG_DEBUG(kTerminalModelLog,
             "[TerminalConnectionManager] Reusing existing connection for peer {}. Reference count: {}",
             str(peerId), count);
  return it->second;
}

void TerminalConnectionManager::releaseConnection(const QString& peerId) {
  const int count = getTerminalCount(peerId);
  ZLOG_DEBUG(kTerminalModelLog,
             "[TerminalConnectionManager] Releasing connection for peer {}. Current ref count: {}",
             str(peerId), count);
  // With two terminals the first release lowers the count to 1 and stops here; the second finds 1
  // and closes the connection.
  if (count > 1) {
    refCount_[peerId] = count - 1;
    ZLOG_DEBUG(kTerminalModelLog, "[TerminalConnectionManager] Connection still in use. New ref count: {}",
               count - 1);
    return;
  }
  auto it = connections_.find(peerId);
  // A release for an unknown peer does nothing, as its count reads as 0.
  if (it == connections_.end()) return;
  ZLOG_DEBUG(kTerminalModelLog, "[TerminalConnectionManager] Closing connection for peer {} (last reference)",
             str(peerId));
  // This copy keeps the connection alive once the map and registry let go of it. Removing the
  // entries before the close means a new request meanwhile starts a fresh connection instead of
  // joining this one.
  std::shared_ptr<FFI> ffi = it->second;
  connections_.erase(it);
  refCount_.erase(peerId);
  ctx_.registry().remove<FFI>(QStringLiteral("terminal_") + peerId);
  // The close runs on; the future keeps what it needs.
  ffi->close().then([ffi](bridge::Outcome<void>) {});
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const QString& peerId) const {
  auto it = connections_.find(peerId);
  // May return a connection that has already closed; hasConnection is the test that leaves those
  // out.
  return it == connections_.end() ? nullptr : it->second;
}

bool TerminalConnectionManager::hasConnection(const QString& peerId) const {
  auto it = connections_.find(peerId);
  return it != connections_.end() && !it->second->closed;
}

int TerminalConnectionManager::getTerminalCount(const QString& peerId) const {
  auto it = refCount_.find(peerId);
  // Looks up without inserting, so asking about an unknown peer gives 0 and leaves no entry
  // behind.
  return it == refCount_.end() ? 0 : it->second;
}

}  // namespace ui
