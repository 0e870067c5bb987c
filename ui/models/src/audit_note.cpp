/*
 * Decides whether the user may be asked for a note when a connection ends, sends that note to the
 * account server and limits edits of the note field. AuditNoteState::save() looks up the session's
 * audit guid, starts the PUT as a task of its own and waits for it through a shared promise with a
 * time limit; then it stores the ask-again choice. A request that fails ends in a debug line, not
 * in an error for the caller. noteInsert() is a plain function on text and shares no state with
 * the rest.
 */
#include "ui/models/audit_note.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/http_service.hpp"
#include "ui/models/user_model.hpp"
#include "ui/models/zyks.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAuditLog{"ui::models"};

// A failed call reads as empty text. For the server and the guid that means no question; for the
// last note it means none was sent yet.
QString auditSyncText(const bridge::Outcome<QString>& r) { return r.ok() ? r.value() : QString(); }

// What a debug line shows of a server's answer or an error: no secrets,
// at most `kShownAnswerChars` characters.
std::string auditShownAnswer(const QString& text) {
  // Redaction sees the whole text before the cut, so a secret is not first sliced into a form it
  // might not recognise.
  return redactForLog(text).left(kShownAnswerChars).toStdString();
}

Task<void> sendAuditNote(WindowContext& ctx, QString guid, QString note) {
  const bridge::Outcome<QString> apiAnswer = co_await ctx.bridge().mainGetApiServer();
  const QString api = apiAnswer.ok() ? apiAnswer.value() : QString();
  if (api.isEmpty()) {
    ZLOG_DEBUG(kAuditLog, "API server is empty, cannot update audit note");
    co_return;
  }
  // A refused address leaves here by exception, before headers are built or anything is sent.
  // updateAuditNoteByGuid() turns it into a log line.
  co_await checkApiServerBase(ctx, api);
  Json body = Json::object();
  body["guid"] = guid.toStdString();
  body["note"] = note.toStdString();
  HttpHeaders headers = getHttpHeaders(ctx);
  headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
  // With the `replace` handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  const QString text = QString::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  const bridge::Outcome<HttpResponse> r = co_await httpPut(ctx, api + QStringLiteral("/api/audit"), text, headers);
  if (!r) {
    ZLOG_DEBUG(kAuditLog, "Error updating audit note: {}", auditShownAnswer(r.error().message));
    co_return;
  }
  if (r.value().statusCode == 200) {
    ZLOG_DEBUG(kAuditLog, "Successfully updated audit note for GUID: {}", guid.toStdString());
  } else {
    ZLOG_DEBUG(kAuditLog, "Failed to update audit note. Status: {}, Body: {}", r.value().statusCode,
               auditShownAnswer(decodeHttpResponse(r.value())));
  }
}

// The request on its own, telling `done` when it ended (the dialog may
// have stopped waiting by then).
Task<void> detachedAuditNote(WindowContext& ctx, QString guid, QString note,
                             std::shared_ptr<bridge::Promise<bool>> done) {
  co_await updateAuditNoteByGuid(ctx, std::move(guid), std::move(note));
  // True means only that the request ended, also when it failed and was logged.
  done->settle(true);
}

}  // namespace

bool allowAskForNoteAtEndOfConnection(WindowContext& ctx, const std::optional<bridge::SessionId>& sessionId,
                                      bool closing) {
  if (!sessionId) return false;
  const bridge::Outcome<bool> on = mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(kAllowAskForNote));
  if (!on.ok() || !on.value()) return false;
  bridge::Bridge& b = ctx.bridge();
  if (auditSyncText(b.sessionGetAuditServerSync(*sessionId, QStringLiteral("conn"))).isEmpty()) return false;
  if (auditSyncText(b.sessionGetAuditGuid(*sessionId)).isEmpty()) return false;
  if (!auditSyncText(b.sessionGetLastAuditNote(*sessionId)).isEmpty()) return false;
  // Only a deliberate close asks whether the connection would really end. With `closing` false, as
  // after an error, that answer plays no part.
  if (closing) {
    const bridge::Outcome<bool> ends = b.willSessionCloseCloseSession(*sessionId);
    if (!ends.ok() || !ends.value()) return false;
  }
  return true;
}

// Catches what sendAuditNote() throws, so code awaiting this continues after a failed request. The
// guid and note are taken by value because the coroutine can outlive its caller's strings.
Task<void> updateAuditNoteByGuid(WindowContext& ctx, QString guid, QString note) {
  // The note is the technician's own text, not a secret.
  ZLOG_DEBUG(kAuditLog, "Updating audit note for GUID: {}, note: {}", guid.toStdString(), note.toStdString());
  try {
    co_await sendAuditNote(ctx, std::move(guid), std::move(note));
  } catch (const RequestException& e) {
    ZLOG_DEBUG(kAuditLog, "Error updating audit note: {}", auditShownAnswer(e.error));
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAuditLog, "Error updating audit note: {}", auditShownAnswer(QString::fromUtf8(e.what())));
  }
}

// Both options are read once, here. A failed lookup counts as "not fixed" and as "do not ask
// again".
AuditNoteState::AuditNoteState(WindowContext& ctx, bridge::SessionId sessionId, bool closing_)
    : closing(closing_),
      optionFixed([&] {
        const bridge::Outcome<bool> fixed = isOptionFixed(ctx, QString::fromLatin1(kAllowAskForNote));
        return fixed.ok() && fixed.value();
      }()),
      ctx_(ctx),
      sessionId_(std::move(sessionId)) {
  const bridge::Outcome<bool> on = mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(kAllowAskForNote));
  askAgain.set(on.ok() && on.value());
}

// Works once per object: `inProgress` is not reset here, so a later call returns at once, even
// after the first has finished.
Task<void> AuditNoteState::save() {
  if (inProgress.get()) co_return;
  inProgress.set(true);
  if (!note.isEmpty()) {
    const QString guid = auditSyncText(ctx_.bridge().sessionGetAuditGuid(sessionId_));
    // The request's task and the timer both hold the promise, and whichever settles it first
    // decides the result. Shared ownership keeps it alive for a request that ends after save() has
    // moved on.
    auto done = std::make_shared<bridge::Promise<bool>>();
    bridge::Future<bool> ended = done->future();
    spawn(ctx_.tasks(), "updateAuditNoteByGuid", detachedAuditNote(ctx_, guid, note, done));
    const TimerId limit = ctx_.timers().singleShot(kAuditNoteWaitMs, [done] { done->settle(false); });
    const bridge::Outcome<bool> inTime = co_await std::move(ended);
    ctx_.timers().cancel(limit);
    if (!inTime.ok() || !inTime.value()) ZLOG_DEBUG(kAuditLog, "updateAuditNoteByGuid timeout after 6s");
  }
  // Runs whether the note was sent, timed out or was empty.
  if (!optionFixed) {
    mainSetLocalBoolOption(ctx_, QString::fromLatin1(kAllowAskForNote), askAgain.get()).then([](bridge::Outcome<void> r) {
      if (!r) ZLOG_DEBUG(kAuditLog, "storing allow-ask-for-note failed");
    });
  }
}

// With a cap of 256, inserting 10 units at the end of a 250-unit text leaves room for 6, so 6 are
// added and the caret lands at 256.
NoteEdit noteInsert(const QString& text, int position, int removed, const QString& inserted, int maxUnits) {
  position = std::clamp(position, 0, static_cast<int>(text.size()));
  // Depends on the clamped position: for "ab" with position 9 and 4 removed, position becomes 2
  // and nothing is removed.
  removed = std::clamp(removed, 0, static_cast<int>(text.size()) - position);
  const QString before = text.left(position);
  const QString after = text.mid(position + removed);
  // A text already over the cap gives zero room; it takes no insertion but is not shortened.
  const int room = std::max(0, maxUnits - static_cast<int>(before.size() + after.size()));
  QString added = inserted;
  if (added.size() > room) {
    added.truncate(room);
    // The cut may leave the first half of a surrogate pair at the end, which is no valid character
    // by itself.
    if (!added.isEmpty() && added.back().isHighSurrogate()) added.chop(1);
  }
  return {before + added + after, position + static_cast<int>(added.size())};
}

}  // namespace ui
