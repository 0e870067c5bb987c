#pragma once
// The address-book dialogs: the four the peer cards and the multi-selection
// bar open (edit tags, add to a book, edit a note, the shared password) and
// the two of the tag menu (add an ID, add tags). Each goes through the
// dialog manager of the window-global session object in `CustomAlertDialog`
// and keeps its state only while it is open; server and peer texts are
// shown as plain text.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "ui/core/task.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace ui {

class FFI;
class Peer;
class WindowContext;

inline constexpr int kAbNoteMaxLength = 300;

// "Edit Tag": chips of the current book's tags (as at opening), toggled
// into the chosen list that starts at `tags`; OK awaits `onSubmit`, then
// closes whatever it did.
void editAbTagDialog(FFI& global, const QStringList& tags, std::function<Task<void>(const QStringList&)> onSubmit);
// "Add to address book": at once into the only (personal) book, else a
// dialog of the writable books.
void addPeersToAbDialog(FFI& global, std::vector<std::shared_ptr<Peer>> peers);
// "Edit note" of the current book's peer `id`.
void editAbPeerNoteDialog(FFI& global, const QString& id);
// Set, change or remove the shared password of `peer` in `abName`.
void setSharedAbPasswordDialog(FFI& global, const QString& abName, std::shared_ptr<Peer> peer);
// The tag menu's "Add ID" (nothing when the current book is full) and
// "Add Tag".
void addIdToCurrentAbDialog(FFI& global);
void abAddTagDialog(FFI& global);

// Shared by the panels.
QLabel* abPlainLabel(const QString& text, const char* name, QWidget* parent);
// The thin progress bar of a running request (hidden at first).
QProgressBar* abProgressBar(QWidget* parent);
// A note field of 1 to 3 lines refusing text beyond `kAbNoteMaxLength`
// UTF-16 units, with its counter below; the field is named "noteField".
QWidget* abNoteField(const QString& text, QPlainTextEdit** field, QWidget* parent);

}  // namespace ui
