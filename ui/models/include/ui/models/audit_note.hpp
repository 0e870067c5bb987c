#pragma once
// The audit note of a connection: whether the end-of-connection note may be
// asked, the state and saving step of the note dialog, the request that
// stores a note on the audit server, and the rules of the note field.

#include <QString>

#include <memory>
#include <optional>

#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

inline constexpr char kAllowAskForNote[] = "allow-ask-for-note";
inline constexpr int kAuditNoteWaitMs = 6000;
inline constexpr int kNoteMaxUnits = 256;

// Whether the note dialog may be shown for the session: the option is on,
// the session has an audit server and record, no note was given yet and,
// when `closing`, closing the session ends the connection. No session:
// false.
bool allowAskForNoteAtEndOfConnection(WindowContext& ctx, const std::optional<bridge::SessionId>& sessionId,
                                      bool closing);

// Stores `note` on the audit server (PUT "/api/audit"); only debug lines
// tell how it went.
Task<void> updateAuditNoteByGuid(WindowContext& ctx, QString guid, QString note);

// The state of one end-of-connection note dialog.
class AuditNoteState {
 public:
  AuditNoteState(WindowContext& ctx, bridge::SessionId sessionId, bool closing);
  AuditNoteState(const AuditNoteState&) = delete;
  AuditNoteState& operator=(const AuditNoteState&) = delete;

  const bool closing;
  const bool optionFixed;
  QString note;
  Observable<bool> askAgain{false};
  Observable<bool> inProgress{false};

  // The saving step: nothing when already in progress; else sends a
  // non-empty note (waiting at most 6 s, the request going on after) and
  // stores ask-again unless the option is fixed.
  Task<void> save();

 private:
  WindowContext& ctx_;
  bridge::SessionId sessionId_;
};

// The note field's edits, counted in UTF-16 units: what an insertion of
// `inserted` at `position` (replacing `removed` units after it) leaves,
// cut so that the text stays within `maxUnits` without splitting a
// surrogate pair; and where the cursor goes.
struct NoteEdit {
  QString text;
  int cursor = 0;
  friend bool operator==(const NoteEdit&, const NoteEdit&) = default;
};
NoteEdit noteInsert(const QString& text, int position, int removed, const QString& inserted,
                    int maxUnits = kNoteMaxUnits);

}  // namespace ui
