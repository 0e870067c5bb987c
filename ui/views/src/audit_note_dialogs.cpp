/*
 * Builds the note dialogs of a session and the close paths that lead through them. One dialog asks
 * for a note when a connection ends, the other edits the session's note on request; both use the
 * same capped text field, which reports its text back whenever it changes. The end-of-connection
 * dialog answers a future: true means the close was called off or a reconnect took its place,
 * false lets the caller go on closing. Its save runs as a task before the dialog closes, so the
 * session object is held weakly across it, while the note state is shared by the task and the
 * dialog's callbacks.
 */
#include "ui/views/audit_note_dialogs.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/audit_note.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAuditDialogLog{"ui::views"};
// Room for the text; both dialogs add 20 to it for the counter line under the field.
constexpr int kNoteFieldHeight = 120;

// Both hints get a Retry button; relay-hint2 also gets the one that forces the relay.
bool auditIsRelayHint(const QString& type) {
  return type == QStringLiteral("relay-hint") || type == QStringLiteral("relay-hint2");
}

QPushButton* auditNamed(QPushButton* b, const char* name) {
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

// A row whose click anywhere flips its checkbox.
class AuditCheckRow final : public QWidget {
 public:
  AuditCheckRow(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) {}

 protected:
  // A click on the checkbox itself is handled there and does not reach the row, so it is not
  // flipped twice. Releasing outside the row changes nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->toggle();
  }

 private:
  // Not owned through this pointer: adding the box to the row's layout makes it a child of the
  // row.
  QCheckBox* box_;
};

// Runs the saving step, then `after` (while the dialog's manager lives).
Task<void> auditSaveThen(std::shared_ptr<AuditNoteState> state, std::function<void()> after) {
  // The coroutine holds its own reference to the state, so the state outlives a dialog that is
  // removed while the save is still running.
  co_await state->save();
  if (after) after();
}

std::optional<bridge::SessionId> auditSessionOf(FFI& ffi) { return ffi.sessionId; }

// The session object of the tab `key`, as its page registered it.
std::shared_ptr<FFI> auditTabSessionObject(WindowContext& ctx, const DesktopTabController& tabs, const QString& key) {
  // The tab must exist in this controller: an object registered under the same key is not enough.
  if (tabs.indexOf(key) < 0) return nullptr;
  const QString tags[] = {key, QStringLiteral("ft_") + key, QStringLiteral("terminal_") + key,
                          QStringLiteral("camera_") + key};
  // Tries the bare key first, then the file transfer, terminal and camera prefixes; the first
  // registered object wins. For key "123" the second try is "ft_123".
  for (const QString& tag : tags) {
    if (auto ffi = ctx.registry().share<FFI>(tag)) return ffi;
  }
  return nullptr;
}

}  // namespace

NoteTextEdit::NoteTextEdit(const QString& text, std::function<void()> onEscape, QWidget* parent)
    : QPlainTextEdit(parent), onEscape_(std::move(onEscape)) {
  setObjectName(QStringLiteral("noteField"));
  // The starting text goes through the same cap as typed text, so a longer stored note is cut here
  // already.
  setPlainText(noteInsert(QString(), 0, 0, text).text);
  moveCursor(QTextCursor::End);
  setTabChangesFocus(true);
  // Installed after the dialog frame's filter, so it sees the keys first.
  qApp->installEventFilter(this);
}

NoteTextEdit::~NoteTextEdit() { qApp->removeEventFilter(this); }

// As an application-wide filter this sees the events of every object, hence the test for the field
// itself. Return and Escape are swallowed on press and release alike, so neither reaches the
// dialog's own key handling. Other keys pass through, among them the numpad's Enter, which is
// Key_Enter and submits the dialog.
bool NoteTextEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != this || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool down = event->type() == QEvent::KeyPress;
  if (key->key() == Qt::Key_Return) {
    // The break goes in at the selection's anchor and replaces nothing.
    if (down) insertCapped(QStringLiteral("\n"), true);
    return true;
  }
  if (key->key() == Qt::Key_Escape) {
    if (down && onEscape_) onEscape_();
    return true;
  }
  return false;
}

void NoteTextEdit::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // Plain printable input is taken over so that it meets the cap. Surrogates are let in because a
  // character outside the basic plane arrives as two units, neither printable alone. Shortcuts,
  // arrows, Backspace and the like go to the base class.
  const bool typed = !text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                     std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint() || c.isSurrogate(); });
  if (typed) {
    insertCapped(text, false);
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// Pasted and dropped content comes through here; without this override it would get past the cap.
// Content without text is ignored.
void NoteTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source != nullptr && source->hasText()) insertCapped(source->text(), false);
}

// Puts in as much of the text as noteInsert allows, over the selection or, with atAnchor, at the
// anchor with nothing removed. Example: in "abcd" with anchor 3 and cursor 1, a break gives at 3
// and removed 0, so the text becomes "abc\nd" and the cursor lands at 4.
void NoteTextEdit::insertCapped(const QString& inserted, bool atAnchor) {
  QTextCursor cursor = textCursor();
  const QString now = toPlainText();
  const int at = atAnchor ? cursor.anchor() : cursor.selectionStart();
  const int removed = atAnchor ? 0 : cursor.selectionEnd() - cursor.selectionStart();
  const NoteEdit edit = noteInsert(now, at, removed, inserted);
  // Nothing fits or nothing changes: leave the selection and the undo history alone.
  if (edit.text == now) return;
  // One edit block: a single undo step, and the document keeps its history.
  cursor.beginEditBlock();
  cursor.setPosition(at);
  cursor.setPosition(at + removed, QTextCursor::KeepAnchor);
  // The piece between the insertion point and the new cursor is what survived the cap, which may
  // be shorter than what was asked for.
  cursor.insertText(edit.text.mid(at, edit.cursor - at));
  cursor.endEditBlock();
  cursor.setPosition(edit.cursor);
  // textCursor() gave a copy, so the field's own cursor moves only with this call.
  setTextCursor(cursor);
}

QWidget* buildNoteTextField(WindowContext& ctx, const QString& text, std::function<void()> onEscape,
                            std::function<void(const QString&)> onChanged, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* edit = new NoteTextEdit(text, std::move(onEscape), box);
  edit->setPlaceholderText(translate(ctx, QStringLiteral("input note here")));
  edit->setMinimumHeight(edit->fontMetrics().lineSpacing() * 5 + 12);
  layout->addWidget(edit, 1);
  auto* counter = new QLabel(box);
  counter->setObjectName(QStringLiteral("noteCounter"));
  counter->setAlignment(Qt::AlignRight);
  // Shows the length in UTF-16 units, the measure QString::size() uses, and hands the current text
  // to the caller.
  const auto refresh = [edit, counter, onChanged] {
    const QString now = edit->toPlainText();
    counter->setText(QStringLiteral("%1/%2").arg(now.size()).arg(kNoteMaxUnits));
    if (onChanged) onChanged(now);
  };
  // Run once by hand, so the counter is filled and the caller starts with the text as capped, not
  // as passed in.
  refresh();
  QObject::connect(edit, &QPlainTextEdit::textChanged, box, refresh);
  layout->addWidget(counter);
  edit->setFocus();
  return box;
}

bool allowAskForNoteAtEndOfConnection(FFI& ffi, bool closing) {
  return allowAskForNoteAtEndOfConnection(ffi.ctx(), auditSessionOf(ffi), closing);
}

bridge::Future<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, const QString& type, const QString& title,
                                                         const QString& text) {
  // An empty type stands for the user closing the session; otherwise the dialog carries a message
  // that came with the given type.
  const bool closing = type.isEmpty();
  if (!allowAskForNoteAtEndOfConnection(ffi, closing)) return bridge::Future<bool>::ready(false);
  WindowContext* c = &ffi.ctx();
  OverlayDialogManager& manager = ffi.dialogManager();
  manager.dismissAll();
  // Shared by the field, the checkbox, the buttons and the saving task; whichever lasts longest
  // keeps it alive.
  auto state = std::make_shared<AuditNoteState>(*c, ffi.sessionId, closing);
  std::weak_ptr<FFI> weak = ffi.weak();
  const bridge::SessionId sid = ffi.sessionId;
  auto shown = manager.show<bool>([c, state, weak, sid, type, title, text](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    frame->setObjectName(QStringLiteral("auditNoteDialog"));
    auto* content = new QWidget(frame);
    content->setFixedWidth(350);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(state->closing ? msgboxContent(*c, QStringLiteral("info"), QStringLiteral("Close"),
                                                     QStringLiteral("Are you sure to close the connection?"), content)
                                     : msgboxContent(*c, type, title, text, content));
    // Answers true without saving. Escape takes this path too, even when no Cancel button is
    // shown.
    auto cancel = [close] { close(true); };
    QWidget* note = buildNoteTextField(*c, state->note, cancel, [state](const QString& now) { state->note = now; },
                                       content);
    note->setFixedHeight(kNoteFieldHeight + 20);
    layout->addWidget(note);
    // A fixed option cannot be changed by the user, so no checkbox is offered for it.
    if (!state->optionFixed) {
      auto* box = new QCheckBox(content);
      box->setObjectName(QStringLiteral("askForNoteAgain"));
      box->setChecked(state->askAgain.get());
      QObject::connect(box, &QCheckBox::toggled, content, [state](bool on) { state->askAgain.set(on); });
      auto* row = new AuditCheckRow(box, content);
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->addWidget(box);
      auto* tip = new QLabel(translate(*c, QStringLiteral("note-at-conn-end-tip")), row);
      tip->setTextFormat(Qt::PlainText);
      tip->setWordWrap(true);
      rowLayout->addWidget(tip, 1);
      layout->addWidget(row);
    }
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("auditNoteProgress"));
    // An empty range makes the bar a busy indicator, since the save reports no progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    layout->addWidget(progress);

    WindowContext* ctx = c;
    // The task belongs to the window, not to the dialog; the follow-up step runs once the save has
    // returned.
    const auto saveAnd = [ctx, state](std::function<void()> after) {
      spawn(ctx->tasks(), "audit note", auditSaveThen(state, std::move(after)));
    };
    // Enter runs this without the in-progress test.
    auto ok = [saveAnd, close] { saveAnd([close] { close(false); }); };
    // Makes the click handler for Retry (relay false) and Connect via relay (relay true). A click
    // during a running save is dropped. The answer is true, so that a caller waiting to close
    // leaves the connection to the reconnect, and the session object is looked up again because it
    // may be gone after the save.
    const auto reconnectWith = [saveAnd, close, weak, sid, state](bool relay) {
      return [saveAnd, close, weak, sid, state, relay] {
        if (state->inProgress.get()) return;
        saveAnd([close, weak, sid, relay] {
          close(true);
          if (auto f = weak.lock()) f->ffiModel->reconnect(f->dialogManager(), sid, relay);
        });
      };
    };
    std::vector<QWidget*> actions;
    QPushButton* okButton = auditNamed(dialogButton(*c, QStringLiteral("OK"), [ok, state] {
      if (!state->inProgress.get()) ok();
    }, {}, frame), "auditNoteOk");
    actions.push_back(okButton);
    if (auditIsRelayHint(type)) {
      actions.push_back(auditNamed(dialogButton(*c, QStringLiteral("Retry"), reconnectWith(false), {}, frame), "auditNoteRetry"));
    }
    if (type == QStringLiteral("relay-hint2")) {
      actions.push_back(
          auditNamed(dialogButton(*c, QStringLiteral("Connect via relay"), reconnectWith(true), {}, frame), "auditNoteRelay"));
    }
    QPushButton* cancelButton = nullptr;
    if (state->closing) {
      cancelButton = auditNamed(dialogButton(*c, QStringLiteral("Cancel"), cancel, {.isOutline = true}, frame), "auditNoteCancel");
      actions.push_back(cancelButton);
    }
    // The state can outlive the widgets while a save runs, so the listener must notice deleted
    // buttons. The Cancel pointer is also null when the dialog is not a closing one.
    const QPointer<QPushButton> okPtr = okButton;
    const QPointer<QPushButton> cancelPtr = cancelButton;
    const QPointer<QProgressBar> progressPtr = progress;
    auto refresh = [state, okPtr, cancelPtr, progressPtr] {
      const bool busy = state->inProgress.get();
      if (okPtr) okPtr->setEnabled(!busy);
      if (cancelPtr) cancelPtr->setEnabled(!busy);
      if (progressPtr) progressPtr->setVisible(busy);
    };
    refresh();
    // Listening ends with the frame; the shared holder lets the destroyed handler reset the
    // subscription.
    auto sub = std::make_shared<Subscription>(state->inProgress.listen(refresh));
    QObject::connect(frame, &QObject::destroyed, [sub] { sub->reset(); });
    CustomAlertDialog::Options o;
    o.content = content;
    o.actions = std::move(actions);
    o.onSubmit = ok;
    o.onCancel = cancel;
    frame->build(std::move(o));
    return frame;
  });
  bridge::Promise<bool> answer;
  auto result = answer.future();
  // Only an explicit true counts. A dialog removed without an answer and a failed one both give
  // false.
  shown.then([answer](bridge::Outcome<std::optional<bool>> r) mutable {
    answer.settle(r.ok() && r.value() == std::optional<bool>(true));
  });
  return result;
}

bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(WindowContext& ctx, const QString& id,
                                                                DesktopTabController& tabController) {
  std::shared_ptr<FFI> ffi = auditTabSessionObject(ctx, tabController, id);
  if (!ffi) {
    // Tells the two causes apart in the log; the caller gets false for both.
    const char* why = tabController.indexOf(id) < 0 ? "no tab " : "no session object for the tab ";
    ZLOG_DEBUG(kAuditDialogLog, "Failed to show audit dialog: {}{}", why, id.toStdString());
    return bridge::Future<bool>::ready(false);
  }
  return showConnEndAuditDialogCloseCanceled(*ffi, QString(), QString(), QString());
}

// Asks before closing, with the note dialog where it is allowed and the plain question otherwise.
// With the note dialog the connection is closed here when the answer is not true; if the session
// object is gone by then, nothing is done.
void clientClose(const bridge::SessionId& sessionId, FFI& ffi) {
  if (allowAskForNoteAtEndOfConnection(ffi, true)) {
    std::weak_ptr<FFI> weak = ffi.weak();
    showConnEndAuditDialogCloseCanceled(ffi, QString(), QString(), QString()).then([weak](bridge::Outcome<bool> r) {
      auto f = weak.lock();
      if (!f) return;
      if (!(r.ok() && r.value())) closeConnection(f->ctx());
    });
    return;
  }
  msgBox(sessionId, QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?"),
         QString(), ffi.dialogManager());
}

void showAuditDialog(FFI& ffi) {
  WindowContext* c = &ffi.ctx();
  const bridge::Outcome<QString> last = c->bridge().sessionGetLastAuditNote(ffi.sessionId);
  // Holds the text while it is edited; an unreadable last note starts the field empty.
  auto note = std::make_shared<QString>(last.ok() ? last.value() : QString());
  const bridge::SessionId sid = ffi.sessionId;
  static_cast<void>(ffi.dialogManager().show<bool>([c, note, sid](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    frame->setObjectName(QStringLiteral("noteDialog"));
    auto cancel = [close] { close(false); };
    // Sends the text just as it stands, spaces included, and closes at once without waiting. A
    // failed send is only logged.
    auto ok = [c, note, sid, close] {
      c->bridge().sessionSendNote(sid, *note).then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kAuditDialogLog, "session_send_note failed");
      });
      close(true);
    };
    QWidget* field = buildNoteTextField(*c, *note, cancel, [note](const QString& now) { *note = now; }, frame);
    field->setFixedSize(250, kNoteFieldHeight + 20);
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*c, QStringLiteral("Note"), frame);
    o.content = field;
    o.actions = {auditNamed(dialogButton(*c, QStringLiteral("Cancel"), cancel, {.isOutline = true}, frame), "noteCancel"),
                 auditNamed(dialogButton(*c, QStringLiteral("OK"), ok, {}, frame), "noteOk")};
    o.onSubmit = ok;
    o.onCancel = cancel;
    frame->build(std::move(o));
    return frame;
  }));
}

}  // namespace ui
