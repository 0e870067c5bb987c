/*
 * Builds the address book's modal dialogs, for tags, notes, passwords, new IDs and adding peers to
 * a book, and runs the model calls behind them. An entry point snapshots what it needs from the
 * current book into a shared state, then hands the session object's dialog manager a builder for
 * the widgets. The OK closure checks the input and spawns a coroutine on the window's task scope,
 * which awaits the model and then closes the dialog, or keeps it open for another try. Coroutines
 * and closures can outlive the widgets, so they hold state by shared pointer and widgets by
 * QPointer, and look the session object up again when they run.
 */
#include "ui/views/ab_dialogs.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include <nlohmann/json.hpp>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/host_services.hpp"
#include "ui/views/address_book_tag.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/flow_layout.hpp"
#include "ui/views/search_drop_down.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAbDialogLog{"ui::views"};
// The value is packed as alpha, red, green, blue: 0xFF is full opacity, then D7, 19, 20. The red
// star before "ID" in the Add ID dialog spells out the same colour as #D71920, so change both
// together.
const QColor kAbRed = QColor::fromRgba(0xFFD71920);
const QColor kErrorRed(0xD3, 0x2F, 0x2F);
const QColor kAmber = QColor::fromRgba(0xFFFFC107);

// Looked up at the time of use instead of being captured, because a closure or task may run long
// after its dialog was opened. The result can be null, and callers must check it.
FFI* globalOf(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }

// The text is shown as passed, so a caller that wants it in the user's language translates it
// first; successToast translates its own.
void redToast(WindowContext& ctx, const QString& text) {
  ToastOptions red;
  red.error = true;
  ctx.toasts().showNotice(text, red);
}

void successToast(WindowContext& ctx) { ctx.toasts().showNotice(translate(ctx, QStringLiteral("Successful")), {}); }

QLabel* iconLabel(const QString& asset, const QColor& colour, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setPixmap(fileManagerIcon(asset, size, colour));
  return icon;
}

// A title: an optional icon, then the text in 21-point type.
QWidget* abTitle(const QString& text, const QString& asset, const QColor& colour, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("abDialogTitle"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // An empty asset name gives a title without an icon, and the colour is then ignored.
  if (!asset.isEmpty()) layout->addWidget(iconLabel(asset, colour, 28, row));
  auto* label = abPlainLabel(text, "abDialogTitleText", row);
  QFont f = label->font();
  f.setPointSizeF(21);
  label->setFont(f);
  layout->addWidget(label, 1);
  return row;
}

// The amber information sign and the translated "share_warning_tip".
QWidget* shareWarning(WindowContext& ctx, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("shareWarning"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 0);
  layout->addWidget(iconLabel(QStringLiteral("assets/info.svg"), kAmber, 16, row), 0, Qt::AlignTop);
  auto* text = abPlainLabel(translate(ctx, QStringLiteral("share_warning_tip")), "shareWarningText", row);
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  return row;
}

// Changes only the text role on a copy of the label's palette, so its other colours stay as they
// were.
void setRed(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, kErrorRed);
  label->setPalette(p);
}

template <class Fn>
void guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAbDialogLog, "{} failed: {}", what, e.what());
  }
}

// --- Edit tags ---------------------------------------------------------

struct EditTagState {
  // Set by the first OK and not reset, because runEditTag closes the dialog whether or not the
  // submit worked.
  bool busy = false;
  // The book's tags as they were when the dialog was requested: the chips are made from this copy,
  // so a later change of the book does not add or remove chips.
  QStringList tagsAtOpening;
  // Shared with each chip, so that they all work on one selection. A tap replaces the whole list
  // through `set` instead of editing it in place.
  std::shared_ptr<Observable<QStringList>> chosen = std::make_shared<Observable<QStringList>>();
  // May be empty; OK then just closes the dialog.
  std::function<Task<void>(const QStringList&)> onSubmit;
};

// Takes its arguments by value, since the closure that spawns it returns while the submit is still
// pending; the shared state also keeps `onSubmit` alive meanwhile. A failed submit is only logged,
// and the dialog still closes with true, so the result says that OK was pressed, not that the tags
// were stored.
Task<void> runEditTag(std::shared_ptr<EditTagState> state, std::function<void(std::optional<bool>)> close) {
  try {
    if (state->onSubmit) co_await state->onSubmit(state->chosen->get());
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAbDialogLog, "editAbTagDialog submit failed: {}", e.what());
  }
  close(true);
}

// --- Add to a book -----------------------------------------------------

struct AddToBookState {
  // Kept whole until the dialog is done: each try passes on a copy, so a second try after a
  // failure still has all the peers.
  std::vector<Json> peers;
  std::shared_ptr<bool> busy = std::make_shared<bool>(false);
  QStringList books;
  // The book's untranslated name, which the model is called with. The field shows the translated
  // one.
  QString chosen;
};

// Used both with and without a dialog, so it reports by toast and returns whether the add worked.
// The model answers with an error text, or with nothing on success; an exception is turned into
// such a text too, so both kinds of failure end in the same red toast. Without a session object it
// returns false and shows nothing.
Task<bool> addPeersToBook(WindowContext* ctx, std::vector<Json> peers, QString name) {
  FFI* global = globalOf(*ctx);
  if (global == nullptr) co_return false;
  std::weak_ptr<FFI> life = global->weak();
  std::optional<QString> error;
  try {
    error = co_await global->abModel.addPeersTo(std::move(peers), name);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error) {
    successToast(*ctx);
    co_return true;
  }
  redToast(*ctx, *error);
  co_return false;
}

// Closes the dialog only on success. After a failure the toast gives the reason, and clearing the
// busy flag and hiding the bar lets the user pick another book and press OK again.
Task<void> runAddToBook(WindowContext* ctx, std::shared_ptr<AddToBookState> state, QPointer<QProgressBar> progress,
                        std::function<void(std::optional<bool>)> close) {
  const bool ok = co_await addPeersToBook(ctx, state->peers, state->chosen);
  if (ok) close(true);
  *state->busy = false;
  // The close above may already have destroyed the bar, hence the guarded pointer.
  if (progress) progress->setVisible(false);
}

// --- Note --------------------------------------------------------------

Task<void> runChangeNote(WindowContext* ctx, QString id, QString note, std::function<void(std::optional<bool>)> close) {
  try {
    if (FFI* global = globalOf(*ctx)) co_await global->abModel.changeNote(id, note);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAbDialogLog, "changeNote failed: {}", e.what());
  }
  close(true);
}

// --- Shared password -----------------------------------------------------

struct PasswordState {
  QString book;
  std::shared_ptr<Peer> peer;
  bool busy = false;
};

// An empty password is passed on like any other; that is how the Remove button asks for removal.
// `ok` stays false if the session object is gone or the call throws. The dialog closes either way,
// with `ok` as its result, and only success brings a toast.
Task<void> runChangePassword(WindowContext* ctx, std::shared_ptr<PasswordState> state, QString password,
                             std::function<void(std::optional<bool>)> close) {
  bool ok = false;
  try {
    if (FFI* global = globalOf(*ctx)) ok = co_await global->abModel.changeSharedPassword(state->book, state->peer->id, password);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kAbDialogLog, "changeSharedPassword failed: {}", e.what());
  }
  state->busy = false;
  if (ok) successToast(*ctx);
  close(ok);
}

// --- Add ID --------------------------------------------------------------

struct AddIdState {
  bool busy = false;
  QStringList tagsAtOpening;
  std::shared_ptr<Observable<QStringList>> chosen = std::make_shared<Observable<QStringList>>();
  // Whether the book was not a personal one when the dialog was requested. It decides if the
  // password row and the sharing warning exist, and if a password is sent.
  bool shared = false;
  // The ID text after the last shaping, which the formatter needs as the "before" side of the next
  // edit.
  QString lastId;
};

// The dialog's inputs as guarded pointers, copied by value into closures and the task, so each use
// has to check for null. `password` stays null for a personal book, which has no such row.
struct AddIdFields {
  QPointer<QLineEdit> id;
  QPointer<QLineEdit> alias;
  QPointer<QLineEdit> password;
  QPointer<QPlainTextEdit> note;
  QPointer<QLabel> error;
  QPointer<QProgressBar> progress;
};

// An empty text hides the label, so this call also clears the error of an earlier try.
void showAddIdError(const AddIdFields& f, const QString& text) {
  if (f.error) {
    f.error->setText(text);
    f.error->setVisible(!text.isEmpty());
  }
}

// On success the dialog closes with true. On an error, returned or thrown, it stays open with
// everything the user typed: the busy flag is cleared so that OK works again, and the text appears
// under the ID field.
Task<void> runAddId(WindowContext* ctx, std::shared_ptr<AddIdState> state, AddIdFields f, QString id, QString alias,
                    QString password, QString note, std::function<void(std::optional<bool>)> close) {
  std::optional<QString> error;
  try {
    FFI* global = globalOf(*ctx);
    if (global == nullptr) co_return;
    error = co_await global->abModel.addIdToCurrent(id, alias, password, state->chosen->get(), note);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error) {
    close(true);
    co_return;
  }
  state->busy = false;
  if (f.progress) f.progress->setVisible(false);
  showAddIdError(f, *error);
}

// The pieces go as split; the model drops "Untagged" itself.
Task<void> addTagsTask(FFI* global, QStringList tags) { co_await global->abModel.addTags(tags); }

QLineEdit* plainField(const char* name, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  return field;
}

// A password field with its eye button; the text shows only while the eye
// is on.
QWidget* passwordRow(QLineEdit** field, const char* name, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* edit = plainField(name, row);
  edit->setEchoMode(QLineEdit::Password);
  layout->addWidget(edit, 1);
  auto* eye = new QToolButton(row);
  eye->setObjectName(QStringLiteral("passwordEye"));
  eye->setCheckable(true);
  eye->setIcon(QIcon(fileManagerIcon(QStringLiteral("assets/eye.svg"), 18, row->palette().color(QPalette::WindowText))));
  eye->setAutoRaise(true);
  // The eye and the field are siblings in the row, so the handler does not count on the field
  // outliving the button.
  QPointer<QLineEdit> target(edit);
  QObject::connect(eye, &QToolButton::toggled, eye, [target](bool on) {
    if (target) target->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  layout->addWidget(eye);
  *field = edit;
  return row;
}

}  // namespace

// Forces plain text. By default QLabel guesses the format, and a tag, a book name or an error
// message that happens to look like HTML would be rendered as markup instead of shown as written.
QLabel* abPlainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

QProgressBar* abProgressBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("abProgress"));
  // With minimum and maximum both 0, Qt shows a moving busy indicator instead of a percentage; the
  // model calls here report no progress.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  // Starts hidden; the OK closures show it once a task is about to start.
  bar->setVisible(false);
  return bar;
}

// Returns the box to place and hands the editor itself back through `out`, because callers need it
// to read the text and set the focus. The box owns both the editor and the counter.
QWidget* abNoteField(const QString& text, QPlainTextEdit** out, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* field = new QPlainTextEdit(box);
  field->setObjectName(QStringLiteral("noteField"));
  // Tab moves on to the next control, as in the one-line fields, instead of putting a tab into the
  // note.
  field->setTabChangesFocus(true);
  // Cut to the cap before the handler below is connected, so a stored note that is too long is
  // shortened here without passing through it.
  field->setPlainText(text.left(kAbNoteMaxLength));
  const int line = field->fontMetrics().lineSpacing();
  // The height that is not text: both frame edges plus 8 pixels of room. With a frame width of 1
  // this is 10, so at a line spacing of 16 a two-line note gets 2 * 16 + 10 = 42 pixels.
  const int frame = 2 * field->frameWidth() + 8;
  auto* counter = abPlainLabel(QString(), "noteCounter", box);
  counter->setAlignment(Qt::AlignRight);
  QPointer<QLabel> count(counter);
  // 1 to 3 lines: the field grows with its text up to three.
  auto fit = [field, line, frame, count] {
    // For a plain text edit Qt gives the document's height in lines, not pixels, and wrapped lines
    // count too. The clamp keeps one line for an empty note, while a note of five lines gets the
    // height of three and scrolls.
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), 1, 3);
    field->setFixedHeight(lines * line + frame);
    // Counts UTF-16 units, the same measure the cap is applied in, so the counter and the cut
    // agree; an emoji outside the basic plane counts as two.
    if (count) count->setText(QStringLiteral("%1/%2").arg(field->toPlainText().size()).arg(kAbNoteMaxLength));
  };
  QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, fit] {
    const QString all = field->toPlainText();
    if (all.size() > kAbNoteMaxLength) {
      // Refused beyond the cap: the text is cut back, the caret kept.
      QTextCursor cursor = field->textCursor();
      // The caret must not point past the shortened text. If typing at position 10 makes the note
      // one character too long, the last character of the note is dropped and the caret stays
      // where the typing left it.
      const int pos = std::min(cursor.position(), kAbNoteMaxLength);
      // setPlainText emits textChanged, which would enter this handler again. The block ends with
      // this branch, and the fit call after it updates the height and counter for the shortened
      // text.
      const QSignalBlocker block(field);
      field->setPlainText(all.left(kAbNoteMaxLength));
      // Fetched again because setPlainText replaced the content and reset the caret; the earlier
      // cursor belongs to the old text.
      cursor = field->textCursor();
      cursor.setPosition(pos);
      field->setTextCursor(cursor);
    }
    fit();
  });
  // The initial text was set before the handler was connected, so height and counter need this
  // first run.
  fit();
  column->addWidget(field);
  column->addWidget(counter);
  *out = field;
  return box;
}

// The chips come from the current book's tags, while `tags` sets which of them start out chosen.
// What storing means is left to `onSubmit`, which gets the complete selection, not the changes.
void editAbTagDialog(FFI& global, const QStringList& tags, std::function<Task<void>(const QStringList&)> onSubmit) {
  WindowContext* ctx = &global.ctx();
  auto state = std::make_shared<EditTagState>();
  state->tagsAtOpening = global.abModel.current().tags.get();
  state->chosen->set(tags);
  state->onSubmit = std::move(onSubmit);
  static_cast<void>(global.dialogManager().show<bool>([ctx, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("editAbTagDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* chips = new QWidget(content);
    chips->setObjectName(QStringLiteral("editTagChips"));
    auto* flow = new FlowLayout(chips);
    // The chips hold the state weakly, so they do not prolong its life, and a tap after it has
    // gone does nothing.
    std::weak_ptr<EditTagState> weak = state;
    for (const QString& name : state->tagsAtOpening) {
      flow->addWidget(new AddressBookTag(
          *ctx, name, state->chosen,
          [weak, name] {
            if (auto s = weak.lock()) s->chosen->set(toggledTag(s->chosen->get(), name));
          },
          false, chips));
    }
    column->addWidget(chips);
    auto* progress = abProgressBar(content);
    progress->setVisible(state->busy);
    column->addWidget(progress);
    QPointer<QProgressBar> bar(progress);
    // Runs from the OK button and from the dialog's own submit alike, so the guard against a
    // second submission sits in the closure. The flag must be set before the spawn.
    auto ok = [ctx, state, close, bar] {
      if (state->busy) return;
      state->busy = true;
      if (bar) bar->setVisible(true);
      spawn(ctx->tasks(), "editAbTagDialog", runEditTag(state, close));
    };
    // No value means cancelled, as opposed to the true of a finished OK. The busy flag is not
    // consulted, so the dialog can be left while a submit is still running.
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("abCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
    okButton->setObjectName(QStringLiteral("abOk"));
    CustomAlertDialog::Options o;
    o.title = abTitle(translate(*ctx, QStringLiteral("Edit Tag")), QString(), {}, dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  }));
}

// Depending on the plan, adds the peers at once, does nothing, or asks for the book. The peers are
// turned into JSON first, so later changes to the peer objects do not affect what is added.
void addPeersToAbDialog(FFI& global, std::vector<std::shared_ptr<Peer>> peers) {
  WindowContext* ctx = &global.ctx();
  AbModel& ab = global.abModel;
  auto state = std::make_shared<AddToBookState>();
  for (const auto& p : peers) {
    // Null entries are skipped.
    if (p) state->peers.push_back(peerMapForBook(*p));
  }
  const AddToAbPlan plan = addToAbPlan(ab.addressBookNames(), ab.currentName.get(), ab.current().isPersonal(),
                                       ab.addressBooksCanWrite(),
                                       global.peerTabModel.currentTab() == static_cast<int>(PeerTabIndex::ab));
  if (plan.kind == AddToAbPlan::Kind::addNow) {
    // The plan has already settled the book, so no dialog appears and the user sees only the toast
    // from addPeersToBook.
    spawn(ctx->tasks(), "addPeersToAbDialog", addPeersToBook(ctx, state->peers, plan.chosen));
    return;
  }
  if (plan.kind == AddToAbPlan::Kind::nothing) {
    ZLOG_DEBUG(kAbDialogLog, "no address book to add peers to, should not happen");
    return;
  }
  state->books = plan.books;
  state->chosen = plan.chosen;
  static_cast<void>(global.dialogManager().show<bool>([ctx, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("addPeersToAbDialog"));
    FFI* g = globalOf(*ctx);
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* books = new SearchDropDown(*ctx, true, content);
    books->setObjectName(QStringLiteral("addToBookField"));
    std::vector<SearchDropDown::Item> items;
    // Each item pairs the raw name, used as the value, with the text to show. If the session
    // object is missing, the raw name serves as both.
    for (const QString& name : state->books) items.push_back({name, g ? g->abModel.translatedName(name) : name});
    books->setItems(std::move(items));
    books->setCurrentValue(state->chosen);
    // Only picking an item updates the choice; typing in the field does not, which is why OK
    // compares the two.
    books->onChosen = [state](const QString& name) { state->chosen = name; };
    column->addWidget(books);
    auto* progress = abProgressBar(content);
    progress->setVisible(*state->busy);
    column->addWidget(progress);
    QPointer<QProgressBar> bar(progress);
    QPointer<SearchDropDown> field(books);
    auto ok = [ctx, state, close, bar, field] {
      if (*state->busy || !field) return;
      FFI* f = globalOf(*ctx);
      const QString shown = f ? f->abModel.translatedName(state->chosen) : state->chosen;
      // The field takes free text, so it may no longer match the chosen book. If "Work" is chosen
      // and the user types "Works" without picking an item, the choice is still "Work"; the texts
      // differ, and OK refuses instead of adding to a book the field does not show. This check
      // comes before the busy flag is set, so the dialog stays usable.
      if (field->text() != shown) {
        redToast(*ctx, QStringLiteral("illegal address book name: ") + field->text());
        return;
      }
      *state->busy = true;
      if (bar) bar->setVisible(true);
      spawn(ctx->tasks(), "addPeersToAbDialog", runAddToBook(ctx, state, bar, close));
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel,
                                             {.isOutline = true, .icon = QStringLiteral("assets/close.svg")}, dialog);
    cancelButton->setObjectName(QStringLiteral("abCancel"));
    QPushButton* okButton =
        dialogButton(*ctx, QStringLiteral("OK"), ok, {.icon = QStringLiteral("assets/done.svg")}, dialog);
    okButton->setObjectName(QStringLiteral("abOk"));
    CustomAlertDialog::Options o;
    o.title = abTitle(translate(*ctx, QStringLiteral("Add to address book")), QStringLiteral("assets/address_book.svg"),
                      kAbRed, dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  }));
}

// The note is read once, when the dialog is requested, and the field starts from that copy; OK
// writes back the whole text, replacing what the note has become in the meantime.
void editAbPeerNoteDialog(FFI& global, const QString& id) {
  WindowContext* ctx = &global.ctx();
  const QString note = global.abModel.getPeerNote(id);
  // Shared because the closures are copied: the button and the dialog's submit must see the same
  // flag. It is not cleared, as runChangeNote closes the dialog in any case.
  auto busy = std::make_shared<bool>(false);
  static_cast<void>(global.dialogManager().show<bool>([ctx, id, note, busy](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("editAbPeerNoteDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(abPlainLabel(translate(*ctx, QStringLiteral("Note")), "noteLabel", content));
    QPlainTextEdit* field = nullptr;
    column->addWidget(abNoteField(note, &field, content));
    auto* progress = abProgressBar(content);
    column->addWidget(progress);
    QPointer<QProgressBar> bar(progress);
    QPointer<QPlainTextEdit> noteField(field);
    auto ok = [ctx, id, busy, close, bar, noteField] {
      if (*busy || !noteField) return;
      *busy = true;
      if (bar) bar->setVisible(true);
      // The text needs no length check here, as the field's own handler has kept it within the
      // cap.
      spawn(ctx->tasks(), "editAbPeerNoteDialog", runChangeNote(ctx, id, noteField->toPlainText(), close));
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("abCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
    okButton->setObjectName(QStringLiteral("abOk"));
    CustomAlertDialog::Options o;
    o.title = abTitle(translate(*ctx, QStringLiteral("Edit note")), QString(), {}, dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    // Done after build, when the field has its place in the dialog.
    field->setFocus();
    return dialog;
  }));
}

// Sets, changes or removes the password stored for one peer of a book. Whether the peer has a
// password now decides the title and whether a Remove button is offered. Without a peer no dialog
// opens.
void setSharedAbPasswordDialog(FFI& global, const QString& abName, std::shared_ptr<Peer> peer) {
  if (!peer) return;
  WindowContext* ctx = &global.ctx();
  auto state = std::make_shared<PasswordState>();
  state->book = abName;
  state->peer = std::move(peer);
  const bool hasPassword = !state->peer->password.isEmpty();
  const bool shared = !global.abModel.current().isPersonal();
  static_cast<void>(global.dialogManager().show<bool>([ctx, state, hasPassword,
                                                       shared](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("setSharedAbPasswordDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    QLineEdit* field = nullptr;
    column->addWidget(passwordRow(&field, "sharedPasswordField", content));
    if (shared) column->addWidget(shareWarning(*ctx, content));
    auto* progress = abProgressBar(content);
    column->addWidget(progress);
    QPointer<QProgressBar> bar(progress);
    QPointer<QLineEdit> pass(field);
    // The typed password leaves with the dialog: emptied on every close.
    auto closeAndClear = [close, pass](std::optional<bool> r) {
      // Emptied before the close, since closing may take the field with it. The task receives this
      // closure too, so finishing, failing and cancelling all pass through here.
      if (pass) pass->clear();
      close(r);
    };
    // The common path of OK and Remove, with the busy guard for both. An empty password means
    // removal, so ok must turn away empty input before it gets here.
    auto change = [ctx, state, closeAndClear, bar](const QString& password) {
      if (state->busy) return;
      state->busy = true;
      if (bar) bar->setVisible(true);
      spawn(ctx->tasks(), "setSharedAbPasswordDialog", runChangePassword(ctx, state, password, closeAndClear));
    };
    auto ok = [change, pass] {
      // Disabling the button is not enough, because the dialog's own submit calls this closure
      // directly. Letting an empty field through would remove the password instead of setting one.
      if (!pass || pass->text().isEmpty()) return;
      change(pass->text());
    };
    auto cancel = [closeAndClear] { closeAndClear(std::nullopt); };
    std::vector<QWidget*> actions;
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel,
                                             {.isOutline = true, .icon = QStringLiteral("assets/close.svg")}, dialog);
    cancelButton->setObjectName(QStringLiteral("abCancel"));
    actions.push_back(cancelButton);
    if (hasPassword) {
      QPushButton* remove = dialogButton(*ctx, QStringLiteral("Remove"), [change] { change(QString()); },
                                         {.icon = QStringLiteral("assets/trash.svg")}, dialog);
      remove->setObjectName(QStringLiteral("abRemove"));
      QPalette red = remove->palette();
      red.setColor(QPalette::Highlight, kAbRed);
      red.setColor(QPalette::Button, kAbRed);
      remove->setPalette(red);
      actions.push_back(remove);
    }
    QPushButton* okButton =
        dialogButton(*ctx, QStringLiteral("OK"), ok, {.icon = QStringLiteral("assets/done.svg")}, dialog);
    okButton->setObjectName(QStringLiteral("abOk"));
    // The field starts empty and sends no change for that, so the button has to start disabled by
    // hand.
    okButton->setEnabled(false);
    QPointer<QPushButton> okView(okButton);
    // textChanged also fires for changes made by code, so clearing the field on close disables the
    // button again.
    QObject::connect(field, &QLineEdit::textChanged, field, [okView](const QString& t) {
      if (okView) okView->setEnabled(!t.isEmpty());
    });
    actions.push_back(okButton);
    CustomAlertDialog::Options o;
    o.title = abTitle(translate(*ctx, hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password")),
                      QStringLiteral("assets/key.svg"), kAbRed, dialog);
    o.content = content;
    o.actions = actions;
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    field->setFocus();
    return dialog;
  }));
}

// Opens nothing when the current book is full. Tags, sharing and orientation are read once here,
// so the form keeps its shape if the book or the window changes while it is open.
void addIdToCurrentAbDialog(FFI& global) {
  if (global.abModel.isCurrentAbFull()) return;
  WindowContext* ctx = &global.ctx();
  auto state = std::make_shared<AddIdState>();
  state->tagsAtOpening = global.abModel.current().tags.get();
  state->shared = !global.abModel.current().isPersonal();
  const bool portrait = stateGlobal(*ctx).isPortrait.get();
  static_cast<void>(global.dialogManager().show<bool>([ctx, state, portrait](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("addIdDialog"));
    auto* content = new QWidget(dialog);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout();
    grid->setColumnMinimumWidth(0, portrait ? 0 : 100);
    grid->setColumnMinimumWidth(1, 200);
    column->addLayout(grid);
    AddIdFields f;
    int row = 0;
    // Landscape: a label column; portrait: each field names itself.
    auto addRow = [&](QWidget* rowLabel, const QString& portraitName, QWidget* field, const char* labelName) {
      // Portrait uses two grid rows per field, landscape one: ID and Alias take rows 0 to 3 in
      // portrait, but rows 0 and 1 in landscape. The lambda captures locals by reference, so it
      // may be called only while the dialog is being built.
      if (portrait) {
        auto* own = abPlainLabel(portraitName, labelName, content);
        grid->addWidget(own, row++, 0, 1, 2);
        grid->addWidget(field, row++, 0, 1, 2);
      } else {
        grid->addWidget(rowLabel, row, 0, Qt::AlignTop);
        grid->addWidget(field, row++, 1);
      }
    };
    auto* idBox = new QWidget(content);
    auto* idColumn = new QVBoxLayout(idBox);
    idColumn->setContentsMargins(0, 0, 0, 0);
    auto* idField = plainField("addIdField", idBox);
    idColumn->addWidget(idField);
    auto* error = abPlainLabel(QString(), "addIdError", idBox);
    error->setWordWrap(true);
    // Caps the error at five lines, so that a long message cannot stretch the dialog.
    error->setMaximumHeight(error->fontMetrics().lineSpacing() * 5);
    setRed(error);
    error->setVisible(false);
    idColumn->addWidget(error);
    f.id = idField;
    f.error = error;
    QLabel* idLabel = nullptr;
    // Left null in portrait, where addRow makes its own label and does not touch this one.
    if (!portrait) {
      idLabel = new QLabel(content);
      idLabel->setObjectName(QStringLiteral("addIdLabel"));
      idLabel->setTextFormat(Qt::RichText);  // our own text: a red star, then "ID"
      idLabel->setText(QStringLiteral("<span style=\"color:#D71920\">*</span>ID"));
    }
    addRow(idLabel, translate(*ctx, QStringLiteral("ID")), idBox, "addIdPortraitLabel");
    // The ID is shaped as it is typed.
    QObject::connect(idField, &QLineEdit::textEdited, idField, [state, idField](const QString& typed) {
      // The earlier state is rebuilt from the last shaped text with the caret assumed at its end;
      // the new one uses the field's real caret.
      const TextFieldValue before{state->lastId, TextSelection::collapsed(static_cast<int>(state->lastId.size())), {}};
      const TextFieldValue now{typed, TextSelection::collapsed(idField->cursorPosition()), {}};
      const TextFieldValue shaped = IDTextInputFormatter().formatEditUpdate(before, now);
      state->lastId = shaped.text;
      // Written back only when shaping changed something, so ordinary typing is not disturbed.
      // setText does not emit textEdited, so this cannot call the handler again.
      if (shaped.text != typed) {
        idField->setText(shaped.text);
        // setText moves the caret to the end; the formatter's selection puts it back where the
        // edit took place.
        idField->setCursorPosition(shaped.selection.extent);
      }
    });
    auto* alias = plainField("addAliasField", content);
    f.alias = alias;
    addRow(abPlainLabel(translate(*ctx, QStringLiteral("Alias")), "addAliasLabel", content),
           translate(*ctx, QStringLiteral("Alias")), alias, "addAliasPortraitLabel");
    if (state->shared) {
      QLineEdit* pass = nullptr;
      QWidget* passRow = passwordRow(&pass, "addPasswordField", content);
      f.password = pass;
      addRow(abPlainLabel(translate(*ctx, QStringLiteral("Password")), "addPasswordLabel", content),
             translate(*ctx, QStringLiteral("Password")), passRow, "addPasswordPortraitLabel");
    }
    QPlainTextEdit* note = nullptr;
    QWidget* noteBox = abNoteField(QString(), &note, content);
    f.note = note;
    addRow(abPlainLabel(translate(*ctx, QStringLiteral("Note")), "addNoteLabel", content),
           translate(*ctx, QStringLiteral("Note")), noteBox, "addNotePortraitLabel");
    if (!state->tagsAtOpening.isEmpty()) {
      column->addWidget(abPlainLabel(translate(*ctx, QStringLiteral("Tags")), "addTagsLabel", content));
      auto* chips = new QWidget(content);
      chips->setObjectName(QStringLiteral("addIdChips"));
      auto* flow = new FlowLayout(chips);
      std::weak_ptr<AddIdState> weak = state;
      for (const QString& name : state->tagsAtOpening) {
        flow->addWidget(new AddressBookTag(
            *ctx, name, state->chosen,
            [weak, name] {
              if (auto s = weak.lock()) s->chosen->set(toggledTag(s->chosen->get(), name));
            },
            false, chips));
      }
      column->addWidget(chips);
    }
    if (state->shared) column->addWidget(shareWarning(*ctx, content));
    auto* progress = abProgressBar(content);
    column->addWidget(progress);
    f.progress = progress;
    // Copies `f`, so it must come after the last field is filled in; a pointer set later would be
    // null in here. The same holds for ok below.
    auto closeAndClear = [close, f](std::optional<bool> r) {
      if (f.password) f.password->clear();
      close(r);
    };
    auto ok = [ctx, state, f, closeAndClear] {
      if (state->busy || !f.id) return;
      // Set before the checks, so a path that leaves the dialog open has to clear it again, as the
      // duplicate check below and runAddId do after an error.
      state->busy = true;
      showAddIdError(f, QString());
      const QString id = trimID(f.id->text());
      // Pressing OK with nothing entered counts as cancelling: no error is shown, and the result
      // is empty.
      if (id.isEmpty()) {
        closeAndClear(std::nullopt);
        return;
      }
      FFI* g = globalOf(*ctx);
      // Answered from the model before any task starts, so a duplicate shows its message at once
      // and the progress bar does not appear. The user can correct the ID and press OK again.
      if (g != nullptr && g->abModel.idContainByCurrent(id)) {
        state->busy = false;
        showAddIdError(f, translate(*ctx, QStringLiteral("ID already exists")));
        return;
      }
      if (f.progress) f.progress->setVisible(true);
      // For a personal book there is no field to read, and an empty password is sent.
      const QString password = state->shared && f.password ? f.password->text() : QString();
      spawn(ctx->tasks(), "addIdToCurrentAb",
            runAddId(ctx, state, f, id, f.alias ? f.alias->text().trimmed() : QString(), password,
                     f.note ? f.note->toPlainText() : QString(), closeAndClear));
    };
    auto cancel = [closeAndClear] { closeAndClear(std::nullopt); };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("abCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
    okButton->setObjectName(QStringLiteral("abOk"));
    CustomAlertDialog::Options o;
    o.title = abTitle(translate(*ctx, QStringLiteral("Add ID")), QString(), {}, dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    idField->setFocus();
    return dialog;
  }));
}

// Unlike the other dialogs here, this one does not wait for its model call: OK starts the task and
// closes at once, so it needs neither a busy flag nor a progress bar.
void abAddTagDialog(FFI& global) {
  WindowContext* ctx = &global.ctx();
  static_cast<void>(global.dialogManager().show<bool>([ctx](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("addTagDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* tip = abPlainLabel(translate(*ctx, QStringLiteral("whitelist_sep")), "addTagTip", content);
    tip->setWordWrap(true);
    column->addWidget(tip);
    auto* field = plainField("addTagField", content);
    column->addWidget(field);
    QPointer<QLineEdit> text(field);
    auto ok = [ctx, close, text] {
      if (!text) return;
      QStringList pieces = splitTagText(text->text());
      // Text that yields no tag names closes the dialog just as Cancel does.
      if (pieces.isEmpty()) {
        close(std::nullopt);
        return;
      }
      // One refused name stops the whole input: no tag is added, the toast explains why, and the
      // dialog stays open with the text to correct. The translated "Untagged" is passed along
      // because that is the form the user would see and type.
      if (auto refused = refusedTagName(pieces, translate(*ctx, kUntaggedTag))) {
        redToast(*ctx, refusedTagToast(*refused));
        return;
      }
      if (FFI* g = globalOf(*ctx)) {
        spawn(ctx->tasks(), "addTags", addTagsTask(g, pieces));
      }
      close(true);
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("abCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
    okButton->setObjectName(QStringLiteral("abOk"));
    CustomAlertDialog::Options o;
    o.title = abTitle(translate(*ctx, QStringLiteral("Add Tag")), QString(), {}, dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    field->setFocus();
    return dialog;
  }));
}

}  // namespace ui
