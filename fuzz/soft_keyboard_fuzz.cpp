// Successive contents of the soft keyboard's field, any UTF-16 text (lone
// surrogates included), through the conversion: nothing may crash, a key
// is one unit or "VK_BACK", and a text is what was added at the end.

#include <QString>

#include <cstdint>
#include <cstdlib>

#include "ui/models/soft_keyboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Contents separated by 0xFFFF units, read as raw UTF-16.
  const QString all(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
  QString last = ui::SoftKeyboardInput::initText();
  for (const QString& now : all.split(QChar(0xFFFF))) {
    const ui::SoftKeyboardStep step = ui::softKeyboardStep(last, now);
    using Kind = ui::SoftKeyboardStep::Kind;
    if (step.kind == Kind::key && step.value != QStringLiteral("VK_BACK") && step.value.size() != 1) std::abort();
    if (step.kind == Kind::text && (!now.endsWith(step.value) || step.value.size() < 2)) std::abort();
    last = step.refill ? ui::SoftKeyboardInput::initText() : now;
  }
  return 0;
}
