/*
 * Draws a terminal emulator's cell grid in a scroll area and feeds keyboard, input method, mouse
 * and wheel events back to it. Emulator changes arrive through a callback and are merged into
 * rate-limited repaints, and paintEvent reads the model afresh each time. Scroll position counts
 * scrollback lines, while selections use absolute line numbers that survive the trimming of old
 * lines. A left-button drag either selects text or is reported to the running program, depending
 * on its mouse tracking mode. The view installs callbacks in the model and removes them on
 * destruction, so the model must outlive it.
 */
#include "ui/views/terminal_view.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/core/window_context.hpp"
#include "ui/models/terminal_input.hpp"
#include "ui/models/terminal_model.hpp"
#include "ui/platform/host_services.hpp"

namespace ui {

namespace {

// Bits for the emulator's keyPress() and keyChar(). Mouse reports use different values, built in
// reportModifiers().
constexpr int kModShift = 1;
constexpr int kModAlt = 2;
constexpr int kModCtrl = 4;
constexpr double kBackgroundOpacity = 0.7;

QColor rgb(uint32_t c) { return QColor::fromRgb(static_cast<QRgb>(c | 0xFF000000u)); }

int emulatorModifiers(Qt::KeyboardModifiers m) {
  int mods = 0;
  if (m & Qt::ShiftModifier) mods |= kModShift;
  if (m & Qt::AltModifier) mods |= kModAlt;
  if (m & Qt::ControlModifier) mods |= kModCtrl;
  return mods;
}

QString ucs4(char32_t c) {
  // Goes through UCS-4 so that characters above U+FFFF become a proper surrogate pair.
  const char32_t one[1] = {c};
  return QString::fromUcs4(one, 1);
}

}  // namespace

// The wheel handler finds the pointer's cell through lastPointer_, which is why each mouse and
// wheel handler stores the position before doing anything else.
TerminalView::TerminalView(WindowContext& ctx, TerminalModel& model, QWidget* parent)
    : QAbstractScrollArea(parent),
      ctx_(ctx),
      model_(model),
      wheelHandler_([this]() -> std::optional<TerminalScreenCell> { return screenCellAt(lastPointer_); }) {
  setObjectName(QStringLiteral("terminalView"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::NoFocus);  // the page makes it focusable after the first resize
  setAttribute(Qt::WA_InputMethodEnabled, true);
  viewport()->setCursor(Qt::IBeamCursor);
  // Moves are wanted without a button held too: mouseMoveEvent uses them to notice a drag whose
  // release never arrived.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);

  font_.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                     QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"),
                     QStringLiteral("Courier New"), QStringLiteral("Noto Sans Mono CJK SC"),
                     QStringLiteral("Noto Sans Mono CJK TC"), QStringLiteral("Noto Sans Mono CJK KR"),
                     QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans Mono CJK HK"),
                     QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Sans Symbols"),
                     QStringLiteral("monospace"), QStringLiteral("sans-serif")});
  font_.setStyleHint(QFont::Monospace);
  font_.setPixelSize(static_cast<int>(kFontSize));
  const QFontMetricsF metrics(font_);
  // One advance width sets the column pitch for the whole grid; text is placed by cell rather than
  // by its own advances.
  cellWidth_ = metrics.horizontalAdvance(QLatin1Char('M'));
  rawFont_ = QRawFont::fromFont(font_);
  QFont boldFont = font_;
  boldFont.setBold(true);
  rawBoldFont_ = QRawFont::fromFont(boldFont);
  cellHeight_ = kFontSize * kLineHeight;
  // Splits the extra line height evenly above and below the text. With a cell height of 20, a font
  // height of 16 and an ascent of 12, the baseline sits at 14.
  ascent_ = metrics.ascent() + (cellHeight_ - metrics.height()) / 2;

  keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };

  model_.terminal.onChanged = [this] { emulatorChanged(); };
  // Callbacks wait in afterPaint_ until a paint has finished. The update() is needed because
  // without a pending paint nothing would run them.
  model_.setFrameScheduler([this](std::function<void()> fn) {
    afterPaint_.push_back(std::move(fn));
    viewport()->update();
  });
  // Scrolling up stops the view from following new output, and reaching the bottom again resumes
  // it.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int value) { followBottom_ = value >= verticalScrollBar()->maximum(); });
  syncScrollRange();
}

TerminalView::~TerminalView() {
  // The timers and both model callbacks capture this, so all of them have to be withdrawn before
  // the view goes away.
  if (repaintTimer_ != 0) ctx_.timers().cancel(repaintTimer_);
  if (autoScrollTimer_ != 0) ctx_.timers().cancel(autoScrollTimer_);
  model_.terminal.onChanged = nullptr;
  model_.setFrameScheduler(nullptr);
}

void TerminalView::setPadding(QMarginsF padding) {
  if (padding == padding_) return;
  padding_ = padding;
  layoutCells();
  viewport()->update();
}

int TerminalView::topLine() const {
  const TerminalEmulator& t = model_.terminal;
  if (t.isAltScreen()) return 0;
  return std::clamp(verticalScrollBar()->value(), 0, t.scrollbackCount());
}

// Cell under a point, for mouse reports. Points outside the grid clamp to the nearest edge cell,
// so a drag beyond the view still reports a valid one. The inner max() keeps the upper bound from
// falling below zero on an empty grid.
TerminalScreenCell TerminalView::screenCellAt(QPointF pos) const {
  const TerminalEmulator& t = model_.terminal;
  const int col = static_cast<int>(std::floor((pos.x() - padding_.left()) / cellWidth_));
  const int row = static_cast<int>(std::floor((pos.y() - padding_.top()) / cellHeight_));
  return TerminalScreenCell{std::clamp(col, 0, std::max(0, t.columns() - 1)),
                            std::clamp(row, 0, std::max(0, t.rows() - 1))};
}

// Position between characters, for selection, so the column is rounded instead of floored and may
// equal columns(). With cells 8 wide and no padding, x = 11 gives column 1 and x = 13 gives column
// 2. Adding firstLineNumber() makes the line absolute.
TerminalBufferPosition TerminalView::bufferPositionAt(QPointF pos) const {
  const TerminalEmulator& t = model_.terminal;
  const int col = static_cast<int>(std::lround((pos.x() - padding_.left()) / cellWidth_));
  const int row = static_cast<int>(std::floor((pos.y() - padding_.top()) / cellHeight_));
  const int line = std::clamp(topLine() + row, 0, std::max(0, t.lineCount() - 1));
  return TerminalBufferPosition{t.firstLineNumber() + line, std::clamp(col, 0, t.columns())};
}

void TerminalView::layoutCells() {
  const QSize size = viewport()->size();
  const double w = size.width() - padding_.left() - padding_.right();
  const double h = size.height() - padding_.top() - padding_.bottom();
  const int cols = std::max(0, static_cast<int>(std::floor(w / cellWidth_)));
  const int rows = std::max(0, static_cast<int>(std::floor(h / cellHeight_)));
  TerminalEmulator& t = model_.terminal;
  // Skips the resize when nothing changed. The column test also catches an emulator whose grid
  // disagrees with its recorded view size; it is compared with at least 1 because cols can be 0 in
  // a tiny viewport.
  if (cols == t.viewWidth() && rows == t.viewHeight() && t.columns() == std::max(1, cols)) return;
  t.resize(cols, rows, static_cast<int>(std::lround(cellWidth_)), static_cast<int>(std::lround(cellHeight_)));
  syncScrollRange();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutCells();
}

void TerminalView::emulatorChanged() {
  // Positions from one buffer mean nothing in another, so switching screens ends a selection drag.
  if (selecting_ && model_.terminal.bufferId() != selectionBuffer_) clearSelectionDrag();
  scheduleRepaint();
}

// Merges bursts of changes into one paint per interval. It returns early if a requested paint is
// still due or a timer is running. The first wait is bounded by kRepaintWaitMs, so a paint that
// never comes cannot block updates for good.
void TerminalView::scheduleRepaint() {
  const int64_t now = ctx_.clock().monotonicMs();
  // A requested paint not yet made shows this change too.
  if (repaintRequestedMs_ >= 0 && now - repaintRequestedMs_ < kRepaintWaitMs) return;
  if (repaintTimer_ != 0 && ctx_.timers().isActive(repaintTimer_)) return;
  const int64_t since = now - lastPaintMs_;
  // If the interval were 16 ms, a paint 10 ms ago would give a delay of 6, and one 500 ms ago a
  // delay of 0. The upper bound limits the wait if the last paint appears to lie in the future.
  const int64_t delay = std::clamp<int64_t>(kRepaintIntervalMs - since, 0, kRepaintIntervalMs);
  repaintTimer_ = ctx_.timers().singleShot(delay, [this] {
    repaintTimer_ = 0;
    // A paint made meanwhile (a scroll, a resize) moves this one on.
    if (ctx_.clock().monotonicMs() - lastPaintMs_ < kRepaintIntervalMs) {
      scheduleRepaint();
      return;
    }
    // The range is updated here rather than at each change, so heavy output moves the scroll bar
    // no more often than it repaints.
    syncScrollRange();
    // A hidden viewport gets no paint until it is shown, which paints anyway.
    repaintRequestedMs_ = viewport()->isVisible() ? ctx_.clock().monotonicMs() : -1;
    viewport()->update();
  });
}

void TerminalView::syncScrollRange() {
  const TerminalEmulator& t = model_.terminal;
  QScrollBar* bar = verticalScrollBar();
  // Saved first, because setRange() and setValue() can emit valueChanged, whose handler overwrites
  // followBottom_.
  const bool follow = followBottom_;
  const int max = t.isAltScreen() ? 0 : t.scrollbackCount();
  bar->setRange(0, max);
  bar->setPageStep(std::max(1, t.rows()));
  bar->setSingleStep(1);
  if (follow) bar->setValue(max);
  // Following also starts when the range shrinks to the current value. The alternate screen has a
  // maximum of 0, so entering it turns following on, and returning from it lands at the bottom.
  followBottom_ = follow || bar->value() >= max;
}

// paintEvent works out the visible lines from the bar's value, so scrolling needs nothing more
// than a repaint.
void TerminalView::scrollContentsBy(int, int) { viewport()->update(); }

// Paints row by row, splitting each row into runs of cells with equal attributes and selection
// state. Each run gets its background, then text, then underline, and the cursor goes over its
// finished row. The timestamps come first because scheduleRepaint() uses them to pace the next
// paint.
void TerminalView::paintEvent(QPaintEvent*) {
  lastPaintMs_ = ctx_.clock().monotonicMs();
  repaintRequestedMs_ = -1;
  QPainter p(viewport());
  const TerminalEmulator& t = model_.terminal;
  QColor background = rgb(t.resolveColor(kTerminalDefaultColor, false));
  background.setAlpha(static_cast<int>(std::lround(255 * kBackgroundOpacity)));
  // Over the page's dark background.
  p.fillRect(viewport()->rect(), background);
  p.setFont(font_);
  QFont bold = font_;
  bold.setBold(true);

  // The selection is half-open: a start at column 2 and an end at column 5 on one line cover
  // columns 2, 3 and 4.
  const auto& sel = model_.terminalController.selection();
  const bool hasSel = sel && !sel->empty();
  const TerminalBufferPosition selStart = hasSel ? sel->start() : TerminalBufferPosition{};
  const TerminalBufferPosition selEnd = hasSel ? sel->end() : TerminalBufferPosition{};
  const int top = topLine();
  const int64_t first = t.firstLineNumber();
  const int rows = t.rows();
  // An index into all buffer lines, like line below, so the cursor disappears from view when the
  // user scrolls far enough up.
  const int cursorLine = t.scrollbackCount() + t.cursorRow();
  // The painter's font and pen, set only when a run changes them.
  bool painterBold = false;
  // The default-colour marker stands for "no pen set yet", which forces setPen() on the first run.
  uint32_t painterFg = kTerminalDefaultColor;
  QString text;
  text.reserve(t.columns());
  QList<quint32> glyphs;
  QList<QPointF> positions;

  for (int r = 0; r < rows; ++r) {
    const int line = top + r;
    if (line >= t.lineCount()) break;
    const std::vector<TerminalCell> cells = t.lineCells(line);
    const double y = padding_.top() + r * cellHeight_;
    const int64_t abs = first + line;
    int col = 0;
    const int n = std::min<int>(static_cast<int>(cells.size()), t.columns());
    while (col < n) {
      const TerminalAttrs attrs = cells[static_cast<size_t>(col)].attrs;
      const auto selected = [&](int c) {
        const TerminalBufferPosition pos{abs, c};
        return hasSel && !(pos < selStart) && pos < selEnd;
      };
      // Selection state is part of what ends a run, so a selection edge splits text that otherwise
      // has the same attributes.
      const bool runSelected = selected(col);
      int end = col + 1;
      while (end < n && cells[static_cast<size_t>(end)].attrs == attrs && selected(end) == runSelected) ++end;
      uint32_t fg = t.resolveColor(attrs.fg, true);
      uint32_t bg = t.resolveColor(attrs.bg, false);
      // Cells with the default background are left unfilled to keep the translucent fill visible.
      // Reversed cells must be filled even then, since their background is now the text colour.
      bool defaultBg = attrs.bg == kTerminalDefaultColor;
      if ((attrs.flags & TerminalAttrs::reverse) != 0) {
        std::swap(fg, bg);
        defaultBg = false;
      }
      const double x = padding_.left() + col * cellWidth_;
      const QRectF runRect(x, y, (end - col) * cellWidth_, cellHeight_);
      if (runSelected) {
        p.fillRect(runRect, QColor(0x26, 0x4F, 0x78));
      } else if (!defaultBg) {
        p.fillRect(runRect, rgb(bg));
      }
      const bool runBold = (attrs.flags & TerminalAttrs::bold) != 0;
      if (runBold != painterBold) {
        p.setFont(runBold ? bold : font_);
        painterBold = runBold;
      }
      if (fg != painterFg) {
        p.setPen(rgb(fg));
        painterFg = fg;
      }
      // Characters of fixed width draw as one text; others cell by cell.
      text.resize(0);
      bool plain = true;
      for (int c = col; c < end && plain; ++c) {
        const char32_t ch = cells[static_cast<size_t>(c)].ch;
        // The bound keeps the character within a single UTF-16 unit, so the cast below loses
        // nothing. A wide tail or a higher character stops the loop and sends the run to
        // cell-by-cell drawing, where the partial text is unused.
        plain = ch != kTerminalWideTail && ch <= 0x2E7F;
        // An empty cell becomes a space, so index i in the text always matches cell col + i.
        text.append(QChar(ch == 0 ? u' ' : static_cast<char16_t>(ch)));
      }
      const QRawFont& raw = runBold ? rawBoldFont_ : rawFont_;
      if (plain && raw.isValid()) {
        // Glyphs of the primary face go straight to the grid; a character
        // it lacks sends the run through text layout and font fallback.
        int count = static_cast<int>(text.size());
        glyphs.resize(count);
        plain = raw.glyphIndexesForChars(text.constData(), count, glyphs.data(), &count) && count == text.size();
        // Glyph 0 means the font lacks the character. A space is accepted regardless, as it has
        // nothing to draw.
        for (int i = 0; plain && i < count; ++i) plain = glyphs[i] != 0 || text[i] == u' ';
        if (plain) {
          positions.resize(count);
          // Explicit positions pin each glyph to its cell, so fractional advances cannot add up to
          // a drift along the line.
          for (int i = 0; i < count; ++i) positions[i] = QPointF(i * cellWidth_, 0);
          QGlyphRun run;
          run.setRawFont(raw);
          run.setGlyphIndexes(glyphs);
          run.setPositions(positions);
          p.drawGlyphRun(QPointF(x, y + ascent_), run);
        } else {
          p.drawText(QPointF(x, y + ascent_), text);
        }
      } else if (plain) {
        p.drawText(QPointF(x, y + ascent_), text);
      } else {
        for (int c = col; c < end; ++c) {
          const char32_t ch = cells[static_cast<size_t>(c)].ch;
          // The tail cell is already covered by the wide character drawn from the cell before it.
          if (ch == 0 || ch == kTerminalWideTail) continue;
          p.drawText(QPointF(padding_.left() + c * cellWidth_, y + ascent_), ucs4(ch));
        }
      }
      if ((attrs.flags & TerminalAttrs::underline) != 0) {
        p.drawLine(QPointF(x, y + cellHeight_ - 1.5), QPointF(runRect.right(), y + cellHeight_ - 1.5));
      }
      col = end;
    }
    if (line == cursorLine && t.cursorVisible()) {
      const int c = t.cursorColumn();
      const QRectF box(padding_.left() + c * cellWidth_, y, cellWidth_, cellHeight_);
      // The cursor may stand past the cells stored for this line; a default cell then means there
      // is no character to redraw.
      const TerminalCell cell = c < n ? cells[static_cast<size_t>(c)] : TerminalCell{};
      if (hasFocus()) {
        p.fillRect(box, rgb(t.resolveColor(kTerminalDefaultColor, true)));
        if (cell.ch != 0 && cell.ch != kTerminalWideTail) {
          p.setPen(rgb(t.resolveColor(kTerminalDefaultColor, false)));
          p.setFont(font_);
          // The cursor changed the painter's font and pen directly, so the cached values are
          // brought in line; otherwise the next row could draw with the wrong ones.
          painterBold = false;
          painterFg = kTerminalDefaultColor;  // no resolved colour: set anew
          p.drawText(QPointF(box.left(), y + ascent_), ucs4(cell.ch));
        }
      } else {
        p.setPen(rgb(t.resolveColor(kTerminalDefaultColor, true)));
        painterFg = kTerminalDefaultColor;
        // Without focus the cursor is an outline, which leaves the character beneath it readable.
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
      }
    }
  }
  p.end();
  if (!afterPaint_.empty()) {
    // Taking the list out first means a callback that schedules another goes into a fresh list for
    // the next paint. The queued call keeps them out of the paint event, and using this as its
    // context drops the call if the view is destroyed.
    auto pending = std::exchange(afterPaint_, {});
    QMetaObject::invokeMethod(
        this,
        [pending = std::move(pending)] {
          for (const auto& fn : pending) fn();
        },
        Qt::QueuedConnection);
  }
}

// ---- keys

bool TerminalView::focusNextPrevChild(bool) { return false; }  // Tab goes to the terminal

// Only committed text is sent, one code point at a time and without modifiers; composition in
// progress is not displayed here.
void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  const QString text = event->commitString();
  for (char32_t c : text.toUcs4()) model_.terminal.keyChar(c, 0);
  event->accept();
}

// Handles Meta shortcuts itself, then returns to the bottom and translates the key. Named keys go
// through keyPress(), characters through keyChar(), and keys that match nothing go to the base
// class unaccepted.
void TerminalView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers m = event->modifiers();
  TerminalEmulator& t = model_.terminal;
  if (m & Qt::MetaModifier) {
    // The view's own shortcuts; keys with Meta never reach the emulator.
    const bool plain = !(m & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier));
    if (event->key() == Qt::Key_C && model_.terminalController.hasSelection()) {
      writeTerminalClipboardPlatform(ctx_.clipboard(), selectedText());
    } else if (shouldHandleTerminalPasteShortcut(m & Qt::AltModifier, m & Qt::ControlModifier, true,
                                                 event->isAutoRepeat(), event->key() == Qt::Key_V ? 118 : 0,
                                                 true, true, m & Qt::ShiftModifier)) {
      const QString text = ctx_.clipboard().text();
      if (!text.isEmpty()) paste(text);
    } else if (event->key() == Qt::Key_A && plain) {
      selectAll();
    }
    event->accept();
    return;
  }
  const int mods = emulatorModifiers(m);
  followBottom_ = true;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  using Key = TerminalEmulator::Key;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      t.keyPress(Key::enter, mods);
      break;
    case Qt::Key_Tab:
      t.keyPress(Key::tab, mods);
      break;
    case Qt::Key_Backtab:
      // Qt reports Shift+Tab as a key of its own, so it is turned back into Tab with Shift set.
      t.keyPress(Key::tab, mods | kModShift);
      break;
    case Qt::Key_Backspace:
      t.keyPress(Key::backspace, mods);
      break;
    case Qt::Key_Escape:
      t.keyPress(Key::escape, mods);
      break;
    case Qt::Key_Up:
      t.keyPress(Key::up, mods);
      break;
    case Qt::Key_Down:
      t.keyPress(Key::down, mods);
      break;
    case Qt::Key_Left:
      t.keyPress(Key::left, mods);
      break;
    case Qt::Key_Right:
      t.keyPress(Key::right, mods);
      break;
    case Qt::Key_Insert:
      t.keyPress(Key::insert, mods);
      break;
    case Qt::Key_Delete:
      t.keyPress(Key::del, mods);
      break;
    case Qt::Key_Home:
      t.keyPress(Key::home, mods);
      break;
    case Qt::Key_End:
      t.keyPress(Key::end, mods);
      break;
    case Qt::Key_PageUp:
      t.keyPress(Key::pageUp, mods);
      break;
    case Qt::Key_PageDown:
      t.keyPress(Key::pageDown, mods);
      break;
    default:
      if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F12) {
        // The function number counts from one, so F5 is sent as 5.
        t.keyPress(Key::function, mods, event->key() - Qt::Key_F1 + 1);
      } else if ((m & Qt::ControlModifier) && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
        // With Ctrl held, the event's text may be a control character or empty, so the letter is
        // rebuilt from the key code. Ctrl+C goes out as 'c' with the Ctrl bit, and Shift is
        // dropped.
        t.keyChar(static_cast<char32_t>(U'a' + (event->key() - Qt::Key_A)), mods & ~kModShift);
      } else if ((m & Qt::ControlModifier) && event->key() >= Qt::Key_BracketLeft &&
                 event->key() <= Qt::Key_Underscore) {
        t.keyChar(static_cast<char32_t>(event->key()), mods & ~kModShift);
      } else if (!event->text().isEmpty()) {
        for (char32_t c : event->text().toUcs4()) {
          // Control characters are sent as they are. Printable ones go through keyChar() without
          // Shift, because the text already reflects it.
          if (c < 0x20 || c == 0x7F) {
            t.sendInput(ucs4(c));
          } else {
            t.keyChar(c, mods & ~kModShift);
          }
        }
      } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
      }
  }
  event->accept();
}

void TerminalView::paste(const QString& text) {
  // Markers already in the text are removed before the payload is built, so they cannot be
  // confused with those that bracketed paste mode may add.
  model_.terminal.sendInput(
      terminalPastePayload(stripBracketedPasteMarkers(text), model_.terminal.bracketedPasteMode()));
}

QString TerminalView::selectedText() const {
  const auto& sel = model_.terminalController.selection();
  if (!sel || sel->empty()) return {};
  const TerminalEmulator& t = model_.terminal;
  const int64_t first = t.firstLineNumber();
  const TerminalBufferPosition s = sel->start();
  const TerminalBufferPosition e = sel->end();
  int64_t startLine = s.line - first;
  int startCol = s.column;
  if (startLine < 0) {
    startLine = 0;
    startCol = 0;
  }
  const int64_t endLine = e.line - first;
  if (endLine < 0) return {};
  return t.textBetween(static_cast<int>(startLine), startCol, static_cast<int>(endLine), e.column);
}

void TerminalView::selectAll() {
  const TerminalEmulator& t = model_.terminal;
  model_.terminalController.setSelection(
      TerminalBufferPosition{t.firstLineNumber(), 0},
      TerminalBufferPosition{t.firstLineNumber() + t.lineCount() - 1, t.columns()});
  viewport()->update();
}

// ---- pointer

int TerminalView::reportModifiers() const {
  const Qt::KeyboardModifiers m = keyboardModifiers ? keyboardModifiers() : Qt::NoModifier;
  int code = 0;
  if (m & Qt::ShiftModifier) code += 4;
  if (m & Qt::AltModifier) code += 8;
  if (m & Qt::ControlModifier) code += 16;
  return code;
}

void TerminalView::report(int code, TerminalScreenCell cell, bool release) {
  model_.terminal.sendInput(
      encodeTerminalMouseReport(model_.terminal.mouseReportMode(), code, cell, release));
}

// Chooses what a left press starts: a reported drag if the program tracks motion, a single press
// report in click mode, or a text selection otherwise. The right button just runs its callback.
void TerminalView::mousePressEvent(QMouseEvent* event) {
  lastPointer_ = event->position();
  TerminalEmulator& t = model_.terminal;
  TerminalController& controller = model_.terminalController;
  if (event->button() == Qt::RightButton) {
    if (onSecondaryTapDown) onSecondaryTapDown();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  clearSelectionDrag();
  const TerminalMouseTracking tracking = t.mouseTracking();
  // If pointer input is already suspended, this branch is skipped and the press can start a
  // selection even though the program tracks motion.
  if (terminalTrackingReportsMotion(tracking) && !controller.pointerInputSuspended()) {
    reportingDrag_ = true;
    reportMotion_ = true;
    releasePending_ = true;
    // Set for the length of the drag; both ways of ending it, in the move and release handlers,
    // must clear it again.
    controller.setSuspendPointerInput(true);
    controller.clearSelection();
    report(reportModifiers(), screenCellAt(event->position()), false);
    viewport()->update();
    return;
  }
  if (tracking == TerminalMouseTracking::click) {
    // The emulator's default handling: press and release reports.
    if (auto text =
            wheelHandler_.call(t, {TerminalMouseButton::primary, true, screenCellAt(event->position())})) {
      t.sendInput(*text);
    }
    return;
  }
  controller.clearSelection();
  // Stores the anchor without selecting anything; a selection appears with the first move. The
  // buffer id is kept to detect a screen switch during the drag.
  selecting_ = true;
  anchor_ = bufferPositionAt(event->position());
  selectionBuffer_ = t.bufferId();
  selectionPosition_ = event->position();
  viewport()->update();
}

// Qt delivers the second press of a double click as this event, so it has to be handled as a press
// or it would be lost.
void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  lastPointer_ = event->position();
  TerminalEmulator& t = model_.terminal;
  const bool primary = (event->buttons() & Qt::LeftButton) != 0;
  if (reportingDrag_) {
    const bool motion = terminalTrackingReportsMotion(t.mouseTracking());
    if (primary) {
      if (reportMotion_ && motion) {
        // Adding 32 marks the report as motion: dragging with Ctrl held gives 16 + 32 = 48.
        report(reportModifiers() + 32, screenCellAt(event->position()), false);
      } else {
        // The program left motion tracking: no more reports for this drag.
        releasePending_ = false;
        reportMotion_ = false;
      }
      model_.terminalController.clearSelection();
    } else {
      // The button is up although no release event ended the drag, so the release is reported from
      // here and the drag state is reset.
      if (releasePending_ && motion) report(reportModifiers(), screenCellAt(event->position()), true);
      reportingDrag_ = releasePending_ = reportMotion_ = false;
      model_.terminalController.setSuspendPointerInput(false);
    }
    return;
  }
  if (!selecting_) return;
  if (!primary) {
    clearSelectionDrag();
    return;
  }
  if (t.bufferId() != selectionBuffer_) {
    clearSelectionDrag();
    return;
  }
  selectionPosition_ = event->position();
  if (anchor_) model_.terminalController.setSelection(*anchor_, bufferPositionAt(selectionPosition_));
  const double y = event->position().y();
  // Above the viewport scrolls up, at or below its lower edge scrolls down, and anywhere between
  // stops the scrolling.
  setAutoScrollDirection(y < 0 ? -1 : (y >= viewport()->height() ? 1 : 0));
  viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  lastPointer_ = event->position();
  TerminalEmulator& t = model_.terminal;
  if (event->button() != Qt::LeftButton) return;
  if (reportingDrag_) {
    if (releasePending_ && terminalTrackingReportsMotion(t.mouseTracking())) {
      report(reportModifiers(), screenCellAt(event->position()), true);
    }
    reportingDrag_ = releasePending_ = reportMotion_ = false;
    model_.terminalController.clearSelection();
    model_.terminalController.setSuspendPointerInput(false);
    return;
  }
  if (t.mouseTracking() == TerminalMouseTracking::click) {
    if (auto text =
            wheelHandler_.call(t, {TerminalMouseButton::primary, false, screenCellAt(event->position())})) {
      t.sendInput(*text);
    }
    return;
  }
  // After auto-scrolling, the same pointer position may lie over other text, so the end of the
  // selection is worked out once more.
  if (selecting_ && autoScrolled_ && anchor_) {
    model_.terminalController.setSelection(*anchor_, bufferPositionAt(selectionPosition_));
  }
  clearSelectionDrag();
  viewport()->update();
}

// Sends the wheel to the program if it tracks the mouse, turns it into arrow keys on the alternate
// screen, and otherwise lets the scroll area move through the scrollback.
void TerminalView::wheelEvent(QWheelEvent* event) {
  lastPointer_ = event->position();
  TerminalEmulator& t = model_.terminal;
  const int dy = event->angleDelta().y();
  if (dy == 0) {
    event->ignore();
    return;
  }
  // A delta of 240 counts as two notches. Small deltas from fine-grained devices, such as 30, are
  // raised to one.
  const int notches = std::max(1, std::abs(dy) / 120);
  const bool up = dy > 0;
  if (t.mouseTracking() != TerminalMouseTracking::none) {
    const TerminalMouseEvent wheel{up ? TerminalMouseButton::wheelUp : TerminalMouseButton::wheelDown, true,
                                   screenCellAt(event->position())};
    for (int i = 0; i < notches; ++i) {
      if (auto text = wheelHandler_.call(t, wheel)) t.sendInput(*text);
    }
    event->accept();
    return;
  }
  if (t.isAltScreen()) {
    // Full-screen programs are not scrolled away; the wheel becomes arrows.
    const int lines = notches * QApplication::wheelScrollLines();
    for (int i = 0; i < lines; ++i)
      t.keyPress(up ? TerminalEmulator::Key::up : TerminalEmulator::Key::down, 0);
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

// ---- selection auto-scroll

void TerminalView::setAutoScrollDirection(int direction) {
  // An unchanged direction keeps the running timer; restarting it at each move would hold off the
  // next step while the pointer is moving.
  if (direction == scrollDirection_) return;
  if (autoScrollTimer_ != 0) ctx_.timers().cancel(autoScrollTimer_);
  autoScrollTimer_ = 0;
  scrollDirection_ = direction;
  if (direction == 0) return;
  // The first step is taken at once instead of after an interval. It may already hit the end and
  // reset the direction, which is why the direction is tested again before the timer starts.
  autoScrollStep();
  if (scrollDirection_ != 0)
    autoScrollTimer_ = ctx_.timers().periodic(kAutoScrollIntervalMs, [this] { autoScrollStep(); });
}

void TerminalView::autoScrollStep() {
  const TerminalEmulator& t = model_.terminal;
  if (!selecting_ || !anchor_) return;
  // The drag also ends when the anchor's line has been trimmed from the scrollback, as there is no
  // longer a start to select from.
  if (t.bufferId() != selectionBuffer_ || anchor_->line < t.firstLineNumber()) {
    clearSelectionDrag();
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  const int target = std::clamp(bar->value() + scrollDirection_, bar->minimum(), bar->maximum());
  if (target != bar->value()) {
    bar->setValue(target);
    autoScrolled_ = true;
  } else {
    // The bar cannot move further, so the timer stops. The reset direction lets a later move
    // outside the viewport start it again.
    if (autoScrollTimer_ != 0) ctx_.timers().cancel(autoScrollTimer_);
    autoScrollTimer_ = 0;
    scrollDirection_ = 0;
  }
  // The pointer has not moved but the lines beneath it have, so the end position is recomputed
  // after each step.
  model_.terminalController.setSelection(*anchor_, bufferPositionAt(selectionPosition_));
  viewport()->update();
}

// Ends the drag but leaves the controller's selection alone, so selected text stays highlighted
// and can be copied after the release. It may be called when no drag is active.
void TerminalView::clearSelectionDrag() {
  selecting_ = false;
  anchor_.reset();
  autoScrolled_ = false;
  if (autoScrollTimer_ != 0) ctx_.timers().cancel(autoScrollTimer_);
  autoScrollTimer_ = 0;
  scrollDirection_ = 0;
}

}  // namespace ui
