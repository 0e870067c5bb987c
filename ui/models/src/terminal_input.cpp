/*
 * Builds the string a terminal sends for typed or pasted text and recognises the paste shortcut.
 * Pasted text can only gain bracket markers, while typed text takes Ctrl and Alt when it is one
 * grapheme that is not itself a control character. No state is kept between calls: the caller
 * passes the modifiers and the bracketed-paste mode each time.
 */
#include "ui/models/terminal_input.hpp"

#include <QList>
#include <QTextBoundaryFinder>

namespace ui {
namespace {

constexpr char16_t kEscape = 27;
constexpr int kLogicalKeyV = 118;

bool isOneGrapheme(const QString& text) {
  if (text.isEmpty()) return false;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // The first boundary after the start ends the first grapheme, so it equals the size only when
  // there is no second one.
  return finder.toNextBoundary() == text.size();
}

// The control character of one code point, or none (-1).
int controlCode(char32_t c) {
  // 'c' is 99, so it gives 3, and 'C' is 67, which gives 3 as well.
  if (c >= U'a' && c <= U'z') return static_cast<int>(c) - 96;
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c) - 64;
  switch (c) {
    case U' ':
      return 0;
    case U'/':
    case U'_':
      return 31;
    case U'[':
      return 27;
    case U'\\':
      return 28;
    case U']':
      return 29;
    case U'^':
      return 30;
    default:
      return -1;
  }
}

QString applyTerminalCtrlModifier(const QString& text) {
  if (!isOneGrapheme(text)) return text;
  const auto codePoints = text.toUcs4();
  // One grapheme can hold several code points, such as a letter with a combining mark; those have
  // no control character and stay as typed.
  if (codePoints.size() != 1) return text;
  const int code = controlCode(codePoints[0]);
  if (code < 0) return text;
  return QString(QChar(static_cast<char16_t>(code)));
}

}  // namespace

QString prepareTerminalInputPayload(const QString& text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source) {
  if (source == TerminalInputSource::paste) return terminalPastePayload(text, bracketedPasteMode);
  if ((ctrl || alt) && shouldApplyTerminalInputModifiers(text))
    return applyTerminalInputModifiers(text, alt, ctrl);
  return text;
}

QString applyTerminalInputModifiers(const QString& text, bool alt, bool ctrl) {
  QString out = ctrl ? applyTerminalCtrlModifier(text) : text;
  // ESC goes in front after Ctrl was applied, so Ctrl+Alt+C becomes 27 followed by 3.
  if (alt) out.prepend(QChar(kEscape));
  return out;
}

bool shouldApplyTerminalInputModifiers(const QString& text) {
  if (!isOneGrapheme(text)) return false;
  const char16_t first = text.at(0).unicode();
  // Text that already is a control character, such as Enter (13), is sent without a further
  // change.
  return first > 31 && first != 127;
}

QString terminalPastePayload(const QString& text, bool bracketedPasteMode) {
  if (!bracketedPasteMode) return text;
  return QChar(kEscape) + QStringLiteral("[200~") + text + QChar(kEscape) + QStringLiteral("[201~");
}

bool shouldHandleTerminalPasteShortcut(bool alt, bool ctrl, bool isKeyDown, bool isKeyRepeat, int logicalKey,
                                       bool meta, bool enabled, bool shift) {
  return enabled && (isKeyDown || isKeyRepeat) && logicalKey == kLogicalKeyV && meta && !alt && !ctrl &&
         !shift;
}

}  // namespace ui
