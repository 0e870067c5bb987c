/*
 * Turns edits of a text field into key presses and text for a session. Opening the keyboard fills
 * the field with placeholder characters; each later change is compared with the value seen before
 * it, and the difference goes out as a named key or as a string. Input is dropped while unlocked_
 * is false. Showing and focusing the field are two delayed steps that share one timer slot.
 */
#include "ui/models/soft_keyboard.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSoftLog{"ui::models::soft_keyboard"};

// Pairs a keyboard inserts in one step with the caret between them; the
// field is refilled after them.
bool isBracketPair(const QString& added) {
  static const std::array<QString, 9> pairs = {
      QStringLiteral("\"\""), QStringLiteral("()"), QStringLiteral("[]"),
      QStringLiteral("<>"),   QStringLiteral("{}"), QString::fromUtf8("”“"),
      QString::fromUtf8("《》"), QString::fromUtf8("（）"), QString::fromUtf8("【】"),
  };
  for (const QString& p : pairs) {
    if (added == p) return true;
  }
  return false;
}

}  // namespace

// The filler gives backspace something to delete: an empty field cannot get shorter, so it could
// never yield VK_BACK.
const QString& SoftKeyboardInput::initText() {
  static const QString text(kInitLength, QLatin1Char('1'));
  return text;
}

SoftKeyboardInput::SoftKeyboardInput(WindowContext& ctx, std::weak_ptr<FFI> ffi, SoftKeyboardField& field)
    : ctx_(ctx), ffi_(std::move(ffi)), field_(field) {}

SoftKeyboardInput::~SoftKeyboardInput() {
  // A pending step captures this, so it must not outlive the object.
  if (timer_) ctx_.timers().cancel(*timer_);
}

SoftKeyboardStep softKeyboardStep(const QString& oldValue, const QString& now) {
  SoftKeyboardStep step;
  QString old = oldValue;
  // Going from "111" to "ab" then adds "ab"; against the old filler the shorter value would read
  // as a backspace.
  if (!old.isEmpty() && !now.isEmpty() && old.startsWith(QLatin1Char('1')) && !now.startsWith(QLatin1Char('1')))
    old.clear();  // the placeholder was replaced
  if (old.size() == now.size()) return step;
  if (now.size() < old.size()) {
    step.kind = SoftKeyboardStep::Kind::key;
    step.value = QStringLiteral("VK_BACK");
    return step;
  }
  step.value = now.mid(old.size());
  // One code unit is one character; an emoji's two units count as text.
  if (step.value.size() == 1) {
    step.kind = SoftKeyboardStep::Kind::key;
    return step;
  }
  step.kind = SoftKeyboardStep::Kind::text;
  // From "11" to "11()" the added "()" asks for a refill; with old empty it does not.
  step.refill = !old.isEmpty() && step.value.size() == 2 && isBracketPair(step.value);
  return step;
}

void SoftKeyboardInput::handleSoftKeyboardInput(const QString& newValue) {
  if (!unlocked_) return;
  const SoftKeyboardStep step = softKeyboardStep(last_, newValue);
  // Stored before the dispatch, because a refill sets last_ to the filler and that value must
  // stay.
  last_ = newValue;
  switch (step.kind) {
    case SoftKeyboardStep::Kind::nothing:
      return;
    case SoftKeyboardStep::Kind::key:
      inputChar(step.value);
      return;
    case SoftKeyboardStep::Kind::text:
      sendText(step.value);
      if (step.refill) openKeyboardUnlocked();
      return;
  }
}

void SoftKeyboardInput::inputChar(const QString& character) {
  if (!unlocked_) return;
  auto f = ffi_.lock();
  if (!f || !f->inputModel) return;
  QString name = character;
  if (character == QStringLiteral("\n")) name = QStringLiteral("VK_RETURN");
  if (character == QStringLiteral(" ")) name = QStringLiteral("VK_SPACE");
  f->inputModel->inputKey(name);
}

void SoftKeyboardInput::sendText(const QString& text) {
  auto f = ffi_.lock();
  if (!f) return;
  // The callback captures nothing of this object, so it may run after the object is gone.
  ctx_.bridge().sessionInputString(f->sessionId, text).then([](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kSoftLog, "session_input_string: {}", r.error().toString().toStdString());
  });
}

void SoftKeyboardInput::restartTimer(std::function<void()> fn) {
  if (timer_) ctx_.timers().cancel(*timer_);
  timer_ = ctx_.timers().singleShot(kOpenStepMs, std::move(fn));
}

void SoftKeyboardInput::openKeyboardUnlocked() {
  unlocked_ = true;
  if (auto f = ffi_.lock()) {
    // The host answers false on this desktop system; nothing waits for it.
    (void)f->invokeMethod(QStringLiteral("enable_soft_keyboard"), Json(true));
  }
  // Set before the field's text, so a change report for the filler compares equal and sends
  // nothing.
  last_ = initText();
  field_.setText(initText());
  field_.setShown(false);
  restartTimer([this] {
    // Forget the fired timer first, or restartTimer would cancel an id that has already run.
    timer_.reset();
    field_.setShown(true);
    restartTimer([this] {
      timer_.reset();
      // The system bars request does nothing on this system.
      field_.focus();
    });
  });
}

}  // namespace ui
