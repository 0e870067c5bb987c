#pragma once
// The view of one terminal (`TerminalView`): its emulator's buffer painted
// cell by cell, keys and pastes into the emulator, mouse reports for
// programs that track the mouse, selection with auto-scroll, and resizing
// of the emulator to the view.

#include <QAbstractScrollArea>
#include <QFont>
#include <QMarginsF>
#include <QPoint>
#include <QRawFont>

#include <functional>
#include <optional>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/terminal/terminal_controller.hpp"
#include "ui/terminal/terminal_mouse.hpp"

namespace ui {

class TerminalModel;
class WindowContext;

class TerminalView final : public QAbstractScrollArea {
 public:
  static constexpr double kFontSize = 13;
  static constexpr double kLineHeight = 1.2;
  static constexpr int64_t kRepaintIntervalMs = 16;
  // How long output waits for a requested paint before asking again.
  static constexpr int64_t kRepaintWaitMs = 250;
  static constexpr int64_t kAutoScrollIntervalMs = 50;

  TerminalView(WindowContext& ctx, TerminalModel& model, QWidget* parent = nullptr);
  ~TerminalView() override;

  // Space around the cells.
  void setPadding(QMarginsF padding);
  QMarginsF padding() const { return padding_; }
  double cellWidth() const { return cellWidth_; }
  double cellHeight() const { return cellHeight_; }
  // The secondary click (the page copies or pastes).
  std::function<void()> onSecondaryTapDown;
  // Report modifiers (Shift 4, Alt 8, Control 16) are read from the keyboard
  // at the moment of the report; tests inject them.
  std::function<Qt::KeyboardModifiers()> keyboardModifiers;

  // Pastes text as the user's paste (markers removed, framed when
  // bracketed paste is on).
  void paste(const QString& text);
  // The selected text, empty without a selection.
  QString selectedText() const;
  void selectAll();
  // The buffer line at the top of the view.
  int topLine() const;
  // The cell of the screen under a view position.
  TerminalScreenCell screenCellAt(QPointF pos) const;
  // The buffer position under a view position (line clamped to the buffer).
  TerminalBufferPosition bufferPositionAt(QPointF pos) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void layoutCells();
  void emulatorChanged();
  void syncScrollRange();
  void scheduleRepaint();
  int reportModifiers() const;
  void report(int code, TerminalScreenCell cell, bool release);
  void setAutoScrollDirection(int direction);
  void autoScrollStep();
  void clearSelectionDrag();

  WindowContext& ctx_;
  TerminalModel& model_;
  QFont font_;
  // The regular and bold faces, for drawing runs of cells as glyphs placed
  // on the grid without laying the text out.
  QRawFont rawFont_;
  QRawFont rawBoldFont_;
  double cellWidth_ = 8;
  double cellHeight_ = kFontSize * kLineHeight;
  double ascent_ = 10;
  QMarginsF padding_{5, 2, 5, 2};
  bool followBottom_ = true;
  // Output repaints at most every kRepaintIntervalMs: a timer asks for the
  // paint, and while that paint is on its way (for a bounded time, in case
  // the platform drops it) further output waits for it.
  TimerId repaintTimer_ = 0;
  int64_t repaintRequestedMs_ = -1;
  int64_t lastPaintMs_ = -1000;
  std::vector<std::function<void()>> afterPaint_;

  // Reported drag.
  bool reportingDrag_ = false;
  bool reportMotion_ = false;
  bool releasePending_ = false;
  // Selection drag.
  bool selecting_ = false;
  std::optional<TerminalBufferPosition> anchor_;
  int selectionBuffer_ = 0;
  QPointF selectionPosition_;
  int scrollDirection_ = 0;
  TimerId autoScrollTimer_ = 0;
  bool autoScrolled_ = false;
  QPointF lastPointer_;
  WheelButtonFixMouseHandler wheelHandler_;
};

}  // namespace ui
