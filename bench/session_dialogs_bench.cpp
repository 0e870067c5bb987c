// A session's dialogs, each beside its baseline, offscreen:
// - a "msgbox" event of type "input-password" through the session model to
//   the shown password dialog, against the standard message box with the
//   same title and text;
// - typing 256 characters into the note field, against a plain
//   QPlainTextEdit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <memory>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/views/audit_note_dialogs.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/session_dialogs.hpp"

namespace {

// Times two session-dialog paths against simpler equivalents, with no event loop running. The
// dialog pair builds a fresh window fixture per run, then repeats one cycle: raise the dialog,
// flush posted events, dismiss it, flush again. The typing pair skips the fixture and shares one
// key-sending loop. All of them need the single application object created first.
QApplication& sessionDialogsBenchApp() {
  // QApplication keeps a reference to argc and uses argv for its whole life, so these must be
  // static rather than locals.
  static int argc = 1;
  static char name[] = "session_dialogs_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Must be set before the constructor below, which reads it to pick the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

void sessionDialogsFlush() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
  // With no event loop running, deferred deletions are handled only when asked for by type;
  // without this, widgets given to deleteLater would pile up across iterations.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct SessionDialogsBenchWindow {
  SessionDialogsBenchWindow() {
    sessionDialogsBenchApp();
    // Echoes the key as its own translation.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.ctx->registry().put<ui::SettingsDialogs>(QString(), std::make_shared<ui::ViewSettingsDialogs>(*w.ctx));
    host = std::make_unique<ui::OverlayHost>(*w.ctx, ui::OverlayHost::Role::root, QString());
    host->setContent(new QWidget());
    host->resize(800, 600);
    host->show();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    sessionDialogsFlush();
  }
  // Declared first so it is destroyed last: host and ffi are both built on its context.
  ui::test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<ui::OverlayHost> host;
  std::shared_ptr<ui::FFI> ffi;
};

void Ours_PasswordMsgBoxToDialog(benchmark::State& state) {
  SessionDialogsBenchWindow b;
  const ui::Json evt = {{"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"}, {"text", ""}};
  for (auto _ : state) {
    b.ffi->ffiModel->handleMsgBox(evt, b.ffi->sessionId);
    sessionDialogsFlush();
    if (!b.ffi->dialogManager().qorVar()) state.SkipWithError("no password dialog");
    // Dismissal is inside the timed loop on both sides, so each iteration starts without the
    // previous dialog and both pay for teardown.
    b.ffi->dialogManager().dismissAll();
    sessionDialogsFlush();
  }
}
BENCHMARK(Ours_PasswordMsgBoxToDialog);

void Baseline_PasswordMsgBoxToDialog(benchmark::State& state) {
  SessionDialogsBenchWindow b;
  for (auto _ : state) {
    ui::msgBox(b.ffi->sessionId, QStringLiteral("input-password"), QStringLiteral("Password Required"), QString(),
               QString(), b.ffi->dialogManager());
    sessionDialogsFlush();
    b.ffi->dialogManager().dismissAll();
    sessionDialogsFlush();
  }
}
BENCHMARK(Baseline_PasswordMsgBoxToDialog);

template <class Edit>
void typeInto(benchmark::State& state, Edit& edit) {
  for (auto _ : state) {
    // Without this a second iteration would end at 512 characters and fail the length check.
    edit.clear();
    for (int i = 0; i < 256; ++i) {
      // Letters cycle through a to z, with key code and text kept in step: i = 27 gives 'b' and
      // Key_B.
      const QChar c(QLatin1Char(static_cast<char>('a' + i % 26)));
      QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(&edit, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(&edit, &release);
    }
    if (edit.toPlainText().size() != 256) state.SkipWithError("not 256 characters");
  }
}

void Ours_TypeNote(benchmark::State& state) {
  sessionDialogsBenchApp();
  ui::NoteTextEdit edit(QString(), [] {});
  edit.show();
  typeInto(state, edit);
}
BENCHMARK(Ours_TypeNote);

void Baseline_TypeNote(benchmark::State& state) {
  sessionDialogsBenchApp();
  QPlainTextEdit edit;
  edit.show();
  typeInto(state, edit);
}
BENCHMARK(Baseline_TypeNote);

}  // namespace
