/*
 * Shows the dialog that edits the ID, relay and API servers and the key. The stored options are
 * read first; a form object then holds the texts, errors and busy flag, and the dialog follows
 * errors and busy through listeners that end with it. OK submits the form in a coroutine: on
 * success the dialog closes and the caller's rebuild runs, otherwise it stays open for correction.
 * The OK handler shares ownership of the form, while the import and export buttons hold it weakly.
 */
#include "ui/views/setting_widgets/server_settings_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/network_rules.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/server_config.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"

namespace ui {
namespace {

constexpr int kServerDialogWidth = 500;
constexpr int kServerLabelWidth = 120;
const QColor kServerButtonGrey(0x9E, 0x9E, 0x9E);

// The form marks a field without an error by an empty text, while the field's option takes no
// value at all for that.
std::optional<QString> shownError(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// `serverSettingsTextFormField`: a box bound to `controller`, with the
// hints of a secret-free but never-learnt text, and its error line.
DialogTextField* serverSettingsTextFormField(DialogTextController& controller, const QString& error,
                                             QWidget* parent) {
  DialogTextField::Options o;
  o.errorText = shownError(error);
  auto* field = new DialogTextField(controller, std::move(o), parent);
  // The label stands to the left, drawn by buildField, so the field's own caption is hidden.
  field->caption()->hide();
  // After the field's own set-up, which clears these on a visible box.
  field->edit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  return field;
}

// `buildField`: the label in a column 120 wide, a gap, then the box.
DialogTextField* buildField(const QString& label, DialogTextController& controller, const QString& error,
                            const char* name, QVBoxLayout* column, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QString::fromLatin1(name));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* caption = new QLabel(label, row);
  caption->setObjectName(QStringLiteral("serverFieldLabel"));
  caption->setTextFormat(Qt::PlainText);
  caption->setFixedWidth(kServerLabelWidth);
  caption->setFixedHeight(36);
  // Aligned to the top with a fixed height, so the label stays beside the box when an error line
  // makes the row taller.
  line->addWidget(caption, 0, Qt::AlignTop);
  DialogTextField* field = serverSettingsTextFormField(controller, error, row);
  line->addWidget(field, 1);
  column->addWidget(row);
  return field;
}

// False from submit leaves the dialog open and skips rebuild. On success the dialog is told to
// close before rebuild runs; rebuild may be empty.
Task<void> serverSettingsOk(std::shared_ptr<settings::ServerSettingsForm> form, std::function<void()> rebuild,
                            std::function<void(std::optional<bool>)> close) {
  const bool stored = co_await form->submit();
  if (!stored) co_return;
  close(true);
  if (rebuild) rebuild();
}

// The dialog is built only when the read has finished, so its form starts from the stored values.
Task<void> readAndShow(WindowContext& ctx, OverlayDialogManager* manager, std::function<void()> rebuild) {
  ServerConfig config = co_await settings::readServerOptions(ctx);
  showServerSettingsWithValue(config, *manager, std::move(rebuild));
}

}  // namespace

ServerConfigImportExportButtons::ServerConfigImportExportButtons(
    WindowContext& ctx, std::shared_ptr<settings::ServerSettingsForm> form, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("serverConfigButtons"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto make = [&](const char* name, const char* asset, const char* tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(QIcon(fileManagerIcon(QString::fromLatin1(asset), 20, kServerButtonGrey)));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(translate(ctx, QString::fromLatin1(tip)));
    b->setCursor(Qt::PointingHandCursor);
    row->addWidget(b);
    return b;
  };
  import_ = make("serverConfigImport", "assets/file_copy_outline.svg", "Import server config");
  export_ = make("serverConfigExport", "assets/file_copy.svg", "Export Server Config");
  // The buttons take no part in ownership: once the form is gone, a click does nothing.
  std::weak_ptr<settings::ServerSettingsForm> weak = form;
  QObject::connect(import_, &QToolButton::clicked, this, [weak] {
    if (auto f = weak.lock()) f->importConfig();
  });
  QObject::connect(export_, &QToolButton::clicked, this, [weak] {
    if (auto f = weak.lock()) static_cast<void>(f->exportConfig());
  });
}

// Returns without waiting for the dialog, which follows when the spawned read is done.
void showServerSettings(OverlayDialogManager& manager, std::function<void()> rebuild) {
  WindowContext& ctx = manager.windowContext();
  spawn(ctx, "showServerSettings", readAndShow(ctx, &manager, std::move(rebuild)));
}

void showServerSettingsWithValue(const ServerConfig& config, OverlayDialogManager& manager,
                                 std::function<void()> rebuild) {
  WindowContext* ctx = &manager.windowContext();
  auto form = std::make_shared<settings::ServerSettingsForm>(*ctx, config);
  static_cast<void>(manager.show<bool>([ctx, form, rebuild](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("serverSettingsDialog"));

    auto* title = new QWidget(dialog);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(dialogTitle(*ctx, QStringLiteral("ID/Relay Server"), title));
    titleRow->addStretch(1);
    titleRow->addWidget(new ServerConfigImportExportButtons(*ctx, form, title));

    auto* content = new QWidget(dialog);
    content->setMinimumWidth(kServerDialogWidth - 100);
    content->setMaximumWidth(kServerDialogWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    std::vector<QPointer<DialogTextField>> boxes;
    // Both arrays run in step with the form's fields and errors: position 0 is the ID server, 1
    // the relay, 2 the API server. Reordering one alone would put a label or name on the wrong
    // box. The key is field 3 and stays outside these loops.
    const char* labels[] = {"ID Server", "Relay Server", "API Server"};
    const char* names[] = {"serverIdField", "serverRelayField", "serverApiField"};
    for (std::size_t i = 0; i < 3; ++i) {
      boxes.emplace_back(buildField(translate(*ctx, QString::fromLatin1(labels[i])), form->fields[i],
                                    form->errors[i].get(), names[i], column, content));
    }
    // The key's label is the literal, and its row never shows an error.
    buildField(QStringLiteral("Key"), form->fields[3], QString(), "serverKeyField", column, content);
    auto* busy = new QProgressBar(content);
    busy->setObjectName(QStringLiteral("serverSettingsProgress"));
    // Equal minimum and maximum make the bar run without showing a share done, as the form reports
    // only busy or not.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedHeight(4);
    busy->setVisible(form->busy.get());
    column->addWidget(busy);

    auto subs = std::make_shared<std::vector<Subscription>>();
    for (std::size_t i = 0; i < 3; ++i) {
      QPointer<DialogTextField> box = boxes[i];
      Observable<QString>* error = &form->errors[i];
      // The raw pointer into the form is good here because the listener runs only when that same
      // observable reports a change; the box is guarded since it may be deleted first.
      subs->push_back(error->listen([box, error] {
        if (box) box->setErrorText(shownError(error->get()));
      }));
    }
    QPointer<QProgressBar> busyView(busy);
    // This listener sits in the form and also holds the form, so clearing subs with the dialog is
    // what lets the form go.
    subs->push_back(form->busy.listen([form, busyView] {
      if (busyView) busyView->setVisible(form->busy.get());
    }));
    QObject::connect(dialog, &QObject::destroyed, [subs] { subs->clear(); });

    // Closes without submitting, so the edits held in the form are dropped.
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("serverSettingsCancel"));
    // Each press hands its own copies of form, rebuild and close to a task, because a refused
    // submit leaves the dialog up and OK can be pressed again.
    QPushButton* ok = dialogButton(
        *ctx, QStringLiteral("OK"),
        [ctx, form, rebuild, close] {
          spawn(*ctx, "serverSettingsOk", serverSettingsOk(form, rebuild, close));
        },
        {}, dialog);
    ok->setObjectName(QStringLiteral("serverSettingsOk"));

    CustomAlertDialog::Options o;
    o.title = title;
    o.content = content;
    o.actions = {cancelButton, ok};
    o.maxContentWidth = kServerDialogWidth;  // no Enter or Escape action
    dialog->build(std::move(o));
    // Focus is set after build has taken the content into the dialog, ready for typing the ID
    // server.
    if (boxes[0]) boxes[0]->edit()->setFocus();
    return dialog;
  }));
}

}  // namespace ui
