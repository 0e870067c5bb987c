#pragma once
// Closing a session and its audit note: the end-of-connection note dialog,
// the close paths of tabs and pages that may show it, the toolbar's note
// dialog, and the note field both dialogs use.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>

#include "bridge/future.hpp"
#include "bridge/types.hpp"

class QLabel;

namespace ui {

class FFI;
class WindowContext;
class DesktopTabController;

// The note field: the main Enter key inserts a line break at the
// selection's anchor (nothing replaced) and never submits; the numpad's
// Enter passes on to the dialog; Escape runs `onEscape`. At most 256 UTF-16
// units, typed or pasted, never splitting a surrogate pair.
class NoteTextEdit final : public QPlainTextEdit {
 public:
  NoteTextEdit(const QString& text, std::function<void()> onEscape, QWidget* parent = nullptr);
  ~NoteTextEdit() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void insertCapped(const QString& text, bool atAnchor);
  std::function<void()> onEscape_;
};

// The field with its hint "input note here" and the counter "n/256".
QWidget* buildNoteTextField(WindowContext& ctx, const QString& text, std::function<void()> onEscape,
                            std::function<void(const QString&)> onChanged, QWidget* parent);

// True when the user cancelled the closing or reconnected from the dialog;
// false when it was not shown, confirmed, or removed from outside. An
// empty `type` asks whether to close.
bridge::Future<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, const QString& type, const QString& title,
                                                         const QString& text);
bool allowAskForNoteAtEndOfConnection(FFI& ffi, bool closing);
bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(WindowContext& ctx, const QString& id,
                                                                DesktopTabController& tabController);
void clientClose(const bridge::SessionId& sessionId, FFI& ffi);
void showAuditDialog(FFI& ffi);

}  // namespace ui
