/*
 * Builds two session dialogs, one for image quality and frame rate, one for trackpad speed. In
 * both, a slider move goes to a shared model or editor, whose observables then bring the controls
 * into line; signals are blocked on that way back, so an update from the model does not return as
 * a user's move. The quality dialog is opened by a coroutine that first reads the present values
 * and gives up when the session has gone meanwhile. The coroutines hold their models by shared
 * pointer, because the dialog can end during a wait.
 */
#include "ui/views/setting_widgets.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

QLabel* settingWidgetsLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The slider counts positions, not values: indexOf turns a value into the nearest position and
// callers turn a position back with valueAt. Trackpad speed 100 sits at position 9 of 0 to 99, and
// 250 at 24.
QSlider* settingWidgetsSlider(const SliderSteps& steps, double value, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(0, steps.positions() - 1);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setValue(steps.indexOf(value));
  slider->setMinimumWidth(220);
  return slider;
}

// Changing the range can clamp the slider, which Qt would report as a move, so the signals are
// blocked. The position is computed afresh because the same value has another index in other
// steps: 100% is 18 in the narrow range and 9 in the wide one.
void settingWidgetsReRange(QSlider* slider, const SliderSteps& steps, double value) {
  const QSignalBlocker quiet(slider);
  slider->setRange(0, steps.positions() - 1);
  slider->setValue(steps.indexOf(value));
}

QString settingWidgetsRounded(double v) { return QString::number(static_cast<long long>(std::llround(v))); }

Task<void> customImageQualityClose(std::shared_ptr<CustomQualitySender> sender, OverlayDialogManager* mgr,
                                   std::weak_ptr<bool> alive) {
  co_await sender->setCustomValues(std::nullopt, std::nullopt);
  // The manager may have been destroyed during the wait; its raw pointer is used only while the
  // lifetime token still exists.
  if (!alive.expired()) mgr->dismissAll();
}

// Shows the dialog once the opening values are read.
Task<void> customImageQualityTask(WindowContext& ctx, bridge::SessionId sessionId, QString peerId,
                                  std::weak_ptr<FFI> weak) {
  auto opening = co_await readCustomQualityOpening(ctx, sessionId, peerId, weak);
  // Locked only after the wait, so this task does not keep the session alive while reading; with
  // no opening values or no session left, no dialog appears.
  auto ffi = weak.lock();
  if (!opening || !ffi) co_return;
  auto sender = std::make_shared<CustomQualitySender>(ctx, sessionId, weak, opening->quality, opening->fps,
                                                      opening->offer.fpsHidden);
  CustomQualityControls::Params params;
  // Each callback fills in its own value and leaves the other empty. The sender started with both
  // opening values, which is how a quality move also sends the untouched frame rate.
  params.onQuality = [sender](double q) { sender->send(q, std::nullopt); };
  params.onFps = [sender](double fps) { sender->send(std::nullopt, fps); };
  params.showFps = !opening->offer.fpsHidden;
  params.moreOffered = !opening->offer.moreHidden;
  params.initialFps = opening->fps;
  params.initialQuality = opening->quality;
  auto controls = CustomQualityControls::create(ctx, std::move(params));
  OverlayDialogManager* mgr = &ffi->dialogManager();
  std::weak_ptr<bool> alive = mgr->lifetime();
  WindowContext* c = &ctx;
  static_cast<void>(
      mgr->show<bool>([c, mgr, alive, sender, controls](const DialogControl<bool>& d) -> QObject* {
        auto close = d.close;
        auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        dialog->setObjectName(QStringLiteral("customImageQualityDialog"));
        auto* content = new CustomImageQualityControls(*c, controls, dialog);
        // "Close" first sends the values not sent yet, then closes every dialog
        // of the session.
        auto closeAll = [c, mgr, alive, sender] {
          spawn(*c, "customImageQualityClose", customImageQualityClose(sender, mgr, alive));
        };
        QPushButton* closeButton = dialogButton(*c, QStringLiteral("Close"), closeAll, {}, dialog);
        closeButton->setObjectName(QStringLiteral("customImageQualityClose"));
        CustomAlertDialog::Options o;
        o.title = dialogTitle(*c, QStringLiteral("Custom Image Quality"), dialog);
        o.content = content;
        o.actions = {closeButton};
        // Cancelling closes this dialog alone and, unlike "Close", asks the sender for nothing.
        o.onCancel = [close] { close(std::nullopt); };
        dialog->build(std::move(o));
        return dialog;
      }));
}

// The submit step of the trackpad dialog; closes it once done.
Task<void> trackpadSubmitTask(std::shared_ptr<TrackpadSpeedEditor> editor, std::optional<QString> text,
                              std::function<void(std::optional<bool>)> close) {
  const auto result = co_await editor->submit(std::move(text));
  // Any other result leaves the dialog open with the text still in its field.
  if (result == TrackpadSpeedEditor::Submitted::done && close) close(true);
}

}  // namespace

// Builds the rows from what the model offers, connects the controls, then subscribes to the model.
// The starting positions are set before the connections exist, so building the widget counts as no
// move.
CustomImageQualityControls::CustomImageQualityControls(WindowContext& ctx,
                                                       std::shared_ptr<CustomQualityControls> model,
                                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("customImageQualityControls"));
  // One grid, so that both sliders line up: slider, value, unit, "More".
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  qualitySlider_ = settingWidgetsSlider(model_->qualitySteps(), model_->quality()(), this);
  qualitySlider_->setObjectName(QStringLiteral("qualitySlider"));
  grid->addWidget(qualitySlider_, 0, 0);
  qualityValue_ = settingWidgetsLabel(QString(), this);
  qualityValue_->setObjectName(QStringLiteral("qualityValue"));
  // Room for the widest text, so the slider keeps its length when the value goes from 57% to
  // 2000%.
  qualityValue_->setMinimumWidth(qualityValue_->fontMetrics().horizontalAdvance(QStringLiteral("2000%")));
  qualityValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(qualityValue_, 0, 1);
  grid->addWidget(settingWidgetsLabel(translate(ctx, QStringLiteral("Bitrate")), this), 0, 2);
  if (model_->moreOffered()) {
    more_ = new QCheckBox(translate(ctx, QStringLiteral("More")), this);
    more_->setObjectName(QStringLiteral("moreQuality"));
    more_->setChecked(model_->more()());
    grid->addWidget(more_, 0, 3);
  }

  // Without this row fpsSlider_ and fpsValue_ are never created, which showFps has to allow for.
  if (model_->showFps()) {
    fpsSlider_ = settingWidgetsSlider(kFpsSteps, model_->fps()(), this);
    fpsSlider_->setObjectName(QStringLiteral("fpsSlider"));
    grid->addWidget(fpsSlider_, 1, 0);
    fpsValue_ = settingWidgetsLabel(QString(), this);
    fpsValue_->setObjectName(QStringLiteral("fpsValue"));
    fpsValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(fpsValue_, 1, 1);
    grid->addWidget(settingWidgetsLabel(translate(ctx, QStringLiteral("FPS")), this), 1, 2);
    QObject::connect(fpsSlider_, &QSlider::valueChanged, this,
                     [this](int index) { model_->moveFps(kFpsSteps.valueAt(index)); });
    fpsSub_ = model_->fps().listen([this] { showFps(); });
  }

  // The steps are asked for at each move because "More" swaps them: position 18 is 100% in one set
  // and 190% in the other.
  QObject::connect(qualitySlider_, &QSlider::valueChanged, this,
                   [this](int index) { model_->moveQuality(model_->qualitySteps().valueAt(index)); });
  if (more_ != nullptr) {
    QObject::connect(more_, &QCheckBox::toggled, this, [this](bool on) { model_->setMore(on); });
  }
  qualitySub_ = model_->quality().listen([this] { showQuality(); });
  // The check box is updated with its signals blocked, since toggled would call setMore again. The
  // slider is then re-ranged from the model's value: when "More" goes off, 2000% at position 199
  // becomes 100% at 18.
  moreSub_ = model_->more().listen([this] {
    if (more_ != nullptr) {
      const QSignalBlocker quiet(more_);
      more_->setChecked(model_->more()());
    }
    settingWidgetsReRange(qualitySlider_, model_->qualitySteps(), model_->quality()());
  });
  showQuality();
  showFps();
}

// The model is shared and can outlive this widget, so the listeners, which capture this, are ended
// here before the labels and sliders go.
CustomImageQualityControls::~CustomImageQualityControls() {
  qualitySub_.reset();
  fpsSub_.reset();
  moreSub_.reset();
}

// The label shows the model's own value while the slider takes the nearest position: 57% reads 57%
// with the slider on 55%. Setting the slider with signals on would send 55 back through
// moveQuality and overwrite the 57.
void CustomImageQualityControls::showQuality() {
  qualityValue_->setText(settingWidgetsRounded(model_->quality()()) + QLatin1Char('%'));
  const int index = model_->qualitySteps().indexOf(model_->quality()());
  if (qualitySlider_->value() != index) {
    const QSignalBlocker quiet(qualitySlider_);
    qualitySlider_->setValue(index);
  }
}

void CustomImageQualityControls::showFps() {
  if (fpsValue_ == nullptr) return;
  fpsValue_->setText(settingWidgetsRounded(model_->fps()()));
  const int index = kFpsSteps.indexOf(model_->fps()());
  if (fpsSlider_->value() != index) {
    const QSignalBlocker quiet(fpsSlider_);
    fpsSlider_->setValue(index);
  }
}

// The future completes once the dialog is shown or the task gives up, not when the user closes the
// dialog, since the result of show is dropped.
bridge::Future<void> customImageQualityDialog(const bridge::SessionId& sessionId, const QString& peerId,
                                              FFI& ffi) {
  WindowContext& ctx = ffi.ctx();
  return toFuture(ctx, customImageQualityTask(ctx, sessionId, peerId, ffi.weak()));
}

// Ties slider and field to one editor. A slider move rewrites the field and typed text goes to the
// editor, but the editor's speed moves only the slider, so half-typed text such as "5" is not
// replaced.
TrackpadSpeedControl::TrackpadSpeedControl(WindowContext& ctx, std::shared_ptr<TrackpadSpeedEditor> editor,
                                           std::function<void(const QString&)> onSubmit, QWidget* parent)
    : QWidget(parent), editor_(std::move(editor)), onSubmit_(std::move(onSubmit)) {
  static_cast<void>(ctx);
  setObjectName(QStringLiteral("trackpadSpeedControl"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  slider_ = settingWidgetsSlider(kTrackpadSteps, editor_->speed()(), this);
  slider_->setObjectName(QStringLiteral("trackpadSlider"));
  row->addWidget(slider_, 1);
  field_ = new QLineEdit(QString::number(editor_->speed()()), this);
  field_->setObjectName(QStringLiteral("trackpadSpeedField"));
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  QFont f = field_->font();
  f.setPixelSize(13);
  field_->setFont(f);
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  row->addWidget(field_);
  row->addWidget(settingWidgetsLabel(QStringLiteral("%"), this));

  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int index) {
    const QString text = editor_->slid(kTrackpadSteps.valueAt(index));
    const QSignalBlocker quiet(field_);
    field_->setText(text);
  });
  QObject::connect(field_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { editor_->edited(text); });
  // No validator is set, so returnPressed also comes for bad text and the editor judges it.
  QObject::connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (onSubmit_) onSubmit_(field_->text());
  });
  // Typing 250 moves the slider to 24. The blocker stops that move from calling slid, which would
  // write a stepped value over typed text such as 255.
  speedSub_ = editor_->speed().listen([this] {
    const int index = kTrackpadSteps.indexOf(editor_->speed()());
    if (slider_->value() == index) return;
    const QSignalBlocker quiet(slider_);
    slider_->setValue(index);
  });
}

TrackpadSpeedControl::~TrackpadSpeedControl() { speedSub_.reset(); }

void trackpadSpeedDialog(const bridge::SessionId& sessionId, FFI& ffi) {
  WindowContext* c = &ffi.ctx();
  auto editor = std::make_shared<TrackpadSpeedEditor>(*c, sessionId, ffi.weak());
  static_cast<void>(ffi.dialogManager().show<bool>([c, editor](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("trackpadSpeedDialog"));
    // Enter in the field brings its text; OK and the dialog's own submit bring nullopt and leave
    // the editor to use the text it has followed. A call made during a save ends here, before a
    // second task starts.
    auto submit = [c, editor, close](std::optional<QString> text) {
      if (editor->saving()()) return;
      spawn(*c, "trackpadSpeedSubmit", trackpadSubmitTask(editor, std::move(text), close));
    };
    auto* content = new TrackpadSpeedControl(
        *c, editor, [submit](const QString& text) { submit(text); }, dialog);
    // Cancel and Escape do nothing during a save, so the dialog is still there if the save does
    // not succeed.
    auto cancel = [editor, close] {
      if (!editor->saving()()) close(std::nullopt);
    };
    auto ok = [submit] { submit(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*c, QStringLiteral("Cancel"), cancel,
                     {.isOutline = true, .icon = QStringLiteral("assets/close.svg")}, dialog);
    cancelButton->setObjectName(QStringLiteral("trackpadCancel"));
    QPushButton* okButton =
        dialogButton(*c, QStringLiteral("OK"), ok, {.icon = QStringLiteral("assets/done.svg")}, dialog);
    okButton->setObjectName(QStringLiteral("trackpadOk"));
    // While saving neither button acts; the field's Enter goes to the
    // editor, which refuses it then.
    QPointer<QPushButton> cancelPtr(cancelButton);
    QPointer<QPushButton> okPtr(okButton);
    auto follow = [editor, cancelPtr, okPtr] {
      const bool idle = !editor->saving()();
      if (cancelPtr) cancelPtr->setEnabled(idle);
      if (okPtr) okPtr->setEnabled(idle);
    };
    // The listener holds the editor and sits in the editor's own observable, a loop that would
    // keep the editor alive; resetting the subscription with the dialog breaks it.
    auto sub = std::make_shared<Subscription>(editor->saving().listen(follow));
    QObject::connect(dialog, &QObject::destroyed, [sub] { sub->reset(); });
    follow();
    CustomAlertDialog::Options o;
    o.title = dialogTitle(*c, QStringLiteral("Trackpad speed"), dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  }));
}

}  // namespace ui
