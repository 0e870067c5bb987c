/*
 * Turns terminal mouse events into the escape sequences a terminal application reads. The handler
 * picks a button code and a cell, or returns nothing when no report is due. The encoder then lays
 * these out in the terminal's current report mode.
 */
#include "ui/terminal/terminal_mouse.hpp"

namespace ui {

namespace {

// With limit 223 the largest result is 255, which still fits one byte; column 224 becomes NUL.
QChar legacyValue(int v, int limit) { return v <= limit ? QChar(v + 32) : QChar(u'\0'); }

// Limit 2015 gives at most 2047, the last code point that UTF-8 encodes in two bytes.
void appendLegacy(QString& out, int v, int limit) {
  if (v <= limit) {
    const char32_t one[1] = {static_cast<char32_t>(v + 32)};
    out.append(QString::fromUcs4(one, 1));
  } else {
    out.append(QChar(u'\0'));
  }
}

}  // namespace

QString encodeTerminalMouseReport(TerminalMouseReportMode mode, int code, TerminalScreenCell cell,
                                  bool release) {
  const int column = cell.column + 1;
  const int row = cell.row + 1;
  // A release keeps only bits 4, 8 and 16 and sets the low bits to 3, so code 2 gives 3 and b is
  // 35. SGR ignores b: it sends the raw code and marks a release with a final m.
  const int b = (release ? ((code & 28) | 3) : code) + 32;
  switch (mode) {
    case TerminalMouseReportMode::sgr:
      return QStringLiteral("\x1b[<%1;%2;%3%4")
          .arg(code)
          .arg(column)
          .arg(row)
          .arg(release ? QLatin1Char('m') : QLatin1Char('M'));
    case TerminalMouseReportMode::urxvt:
      return QStringLiteral("\x1b[%1;%2;%3M").arg(b).arg(column).arg(row);
    case TerminalMouseReportMode::utf: {
      QString out = QStringLiteral("\x1b[M");
      // The helper adds 32 itself, so the offset in b comes off first.
      appendLegacy(out, b - 32, 2015);
      appendLegacy(out, column, 2015);
      appendLegacy(out, row, 2015);
      return out;
    }
    case TerminalMouseReportMode::normal:
    default: {
      QString out = QStringLiteral("\x1b[M");
      out.append(legacyValue(b - 32, 223));
      out.append(legacyValue(column, 223));
      out.append(legacyValue(row, 223));
      return out;
    }
  }
}

std::optional<QString> WheelButtonFixMouseHandler::call(const TerminalEmulator& terminal,
                                                        const TerminalMouseEvent& event) const {
  const TerminalMouseTracking tracking = terminal.mouseTracking();
  const bool wheel =
      event.button == TerminalMouseButton::wheelUp || event.button == TerminalMouseButton::wheelDown;
  if (!wheel) {
    // The default handling: press and release reports in any tracking mode.
    if (tracking == TerminalMouseTracking::none) return std::nullopt;
    const int code = event.button == TerminalMouseButton::primary  ? 0
                     : event.button == TerminalMouseButton::middle ? 1
                                                                   : 2;
    return encodeTerminalMouseReport(terminal.mouseReportMode(), code, event.cell, !event.down);
  }
  if (tracking == TerminalMouseTracking::none || !event.down) return std::nullopt;
  const int code = event.button == TerminalMouseButton::wheelUp ? 64 : 65;
  TerminalScreenCell cell = event.cell;
  // The pointer's cell wins over the event's; without a callback or a result, the event's cell
  // stays.
  if (cellAtPointer_) {
    if (auto at = cellAtPointer_()) cell = *at;
  }
  return encodeTerminalMouseReport(terminal.mouseReportMode(), code, cell);
}

}  // namespace ui
