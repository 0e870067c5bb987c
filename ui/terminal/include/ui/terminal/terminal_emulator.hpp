#pragma once
// The terminal emulator of a terminal tab: libvterm 0.1.4 is the state
// machine (parsing, both screens, SGR, cursor, replies, typed keys); this
// wrapper feeds it and fills what that version lacks.
//
// Output bytes go through a scanner before libvterm sees them. It takes every
// OSC string out of the stream (handed whole to `handlePrivateOsc`), holds
// DCS strings until they are complete, follows the private modes libvterm
// keeps to itself (1005, 1006, 1015, 2004), and runs CSI 3 J as
// `eraseScrollbackOnly` at its place in the stream. Output is queued and fed
// in slices of at most 64 KiB that never end inside a UTF-8 sequence; each
// slice carries the suppression flag of its write, so replies made while a
// suppressed slice is fed are dropped whatever the size of the write.
//
// Lines scrolled off the main screen go to a ring of 10,000 packed lines
// with absolute line numbers, so an anchor can tell whether its line still
// exists. QtCore only.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace ui {

// DEC private modes 1000 (click), 1002 (drag with a button held), 1003 (any
// motion).
enum class TerminalMouseTracking { none, click, drag, move };
enum class TerminalMouseReportMode { normal, utf, sgr, urxvt };

inline constexpr uint32_t kTerminalDefaultColor = 0xFF000000u;
inline constexpr char32_t kTerminalWideTail = 0xFFFFFFFFu;

struct TerminalAttrs {
  enum Flag : uint8_t { bold = 1, italic = 2, underline = 4, reverse = 8, strike = 16, blink = 32 };
  uint32_t fg = kTerminalDefaultColor;  // 0xRRGGBB or the default colour
  uint32_t bg = kTerminalDefaultColor;
  uint8_t flags = 0;
  bool operator==(const TerminalAttrs&) const = default;
};

// One cell: its character (0 for an empty cell, `kTerminalWideTail` for the
// second half of a wide character), its width and attributes.
struct TerminalCell {
  char32_t ch = 0;
  uint8_t width = 1;
  TerminalAttrs attrs;
};

// A line of the scroll-back, packed: one character per cell (trailing empty
// cells left out) and attribute runs.
struct TerminalPackedLine {
  std::u32string text;
  struct Run {
    uint16_t column;
    TerminalAttrs attrs;
  };
  std::vector<Run> runs;  // sorted by column, the first at 0
  bool wrapped = false;
};

// The scroll-back: a ring of packed lines, oldest first. Once it holds its
// limit, a new line takes the oldest line's slot and reuses its storage, so
// a flood neither moves lines nor allocates per line.
class TerminalScrollbackRing {
 public:
  explicit TerminalScrollbackRing(size_t limit) : limit_(limit) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TerminalPackedLine& operator[](size_t i) const { return slots_[wrap(head_ + i)]; }
  // The slot of a new newest line, holding stale content to overwrite;
  // `droppedOldest` tells whether the oldest line made room for it.
  TerminalPackedLine& pushBack(bool& droppedOldest);
  // Removes the newest line and hands it over.
  TerminalPackedLine takeBack();
  // Removes every line and frees their storage.
  void clear();

 private:
  size_t wrap(size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }

  std::vector<TerminalPackedLine> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
  size_t limit_;
};

class TerminalEmulator {
 public:
  static constexpr int kScrollbackLimit = 10000;
  static constexpr int kSliceBytes = 64 * 1024;
  static constexpr int kMaxDcsBytes = 4096;
  static constexpr int kMaxOtherOscBytes = 4096;
  // Base64 length of 16 MiB: 4 × ⌈16,777,216 ÷ 3⌉.
  static constexpr qsizetype kMaxOsc52Payload = 22369624;

  TerminalEmulator();
  virtual ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  // Everything the emulator produces as input for the peer: typed keys,
  // replies to queries, pasted text and mouse reports.
  std::function<void(const QString&)> onOutput;
  // Every resize: columns, rows, cell width and height in pixels.
  std::function<void(int, int, int, int)> onResize;
  // The screen, the cursor or a mode changed (the view repaints). Changes
  // to the screen and cursor while a slice is fed are told once, after it.
  std::function<void()> onChanged;
  // Set by the owner to feed queued output one slice per event-loop turn:
  // called once when output waits; the owner then calls `feedSlice` later.
  // Unset, writes are fed at once.
  std::function<void()> requestFeed;

  // Queues text (sent as UTF-8) or raw bytes of the peer's output.
  void write(const QString& text, bool suppressReplies = false);
  void writeBytes(const QByteArray& bytes, bool suppressReplies = false);
  // Feeds one queued slice; answers whether more waits.
  bool feedSlice();
  // Feeds everything queued.
  void feedAll();
  bool hasQueuedOutput() const { return !queue_.empty(); }
  qsizetype queuedBytes() const { return queuedBytes_; }

  // Reported as given (80 × 24 before the first resize, 0 × 0 possible);
  // libvterm itself stays at least 1 × 1.
  void resize(int cols, int rows, int cellWidth = 0, int cellHeight = 0);
  int viewWidth() const { return viewCols_; }
  int viewHeight() const { return viewRows_; }
  int columns() const;  // libvterm's own size
  int rows() const;

  // Typed input, through libvterm's keyboard (modifier bits: 1 Shift, 2 Alt,
  // 4 Control).
  void keyChar(char32_t c, int modifiers = 0);
  enum class Key {
    enter,
    tab,
    backspace,
    escape,
    up,
    down,
    left,
    right,
    insert,
    del,
    home,
    end,
    pageUp,
    pageDown,
    function
  };
  // A key without a character; `function` takes its number (1 to 12).
  void keyPress(Key key, int modifiers = 0, int functionNumber = 0);
  // Text that goes out as it is (pastes, mouse reports).
  void sendInput(const QString& text);

  // Modes.
  TerminalMouseTracking mouseTracking() const { return tracking_; }
  TerminalMouseReportMode mouseReportMode() const;
  bool bracketedPasteMode() const { return mode2004_; }
  bool isAltScreen() const { return altScreen_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Cursor position on the screen (row, column).
  int cursorRow() const;
  int cursorColumn() const;

  // The current buffer: the main one (scroll-back and screen) or the
  // alternate screen; its id changes when the screens switch.
  int bufferId() const { return altScreen_ ? 1 : 0; }
  int lineCount() const;        // lines of the current buffer
  int scrollbackCount() const;  // of those, lines above the screen
  // Absolute number of the current buffer's top line; a line with an
  // absolute number below it no longer exists.
  int64_t firstLineNumber() const;
  // The cells of one line of the current buffer (0 = its top line), padded to
  // the screen width.
  std::vector<TerminalCell> lineCells(int line) const;
  TerminalCell cellAt(int line, int column) const;
  QString lineText(int line) const;  // without trailing blanks
  // Text between two cells (inclusive start, exclusive end), lines joined
  // with "\n" except where a line wrapped.
  QString textBetween(int startLine, int startColumn, int endLine, int endColumn) const;
  QString screenText() const;  // the visible screen, rows joined with "\n"

  // Removes every line above the screen of the current buffer.
  void eraseScrollbackOnly();

  // Colours of the theme, used for default and indexed colours.
  uint32_t resolveColor(uint32_t color, bool foreground) const;
  void setDefaultColors(uint32_t fg, uint32_t bg);

 protected:
  // Every OSC string: its code and the parameters after it (split at ";").
  // With `oversized`, an OSC 52 payload passed the bound: `args` keep the
  // selection and empty texts for the remaining parameters.
  virtual void handlePrivateOsc(const QByteArray& code, const QList<QByteArray>& args, bool oversized);

 private:
  struct Chunk {
    QByteArray bytes;
    qsizetype offset = 0;
    bool suppress = false;
  };
  enum class Scan { ground, esc, csi, csiPass, osc, oscEsc, dcs, dcsEsc };

  void enqueue(QByteArray bytes, bool suppress);
  void scan(const char* data, qsizetype size);
  void scanByte(unsigned char c);
  // The length of a complete CSI at `data` that goes to libvterm unread,
  // its length negated when it is dropped, or 0 for the byte-wise path.
  qsizetype passThroughCsi(const char* data, qsizetype size);
  void flushToVterm(bool keepIncompleteTail);
  void finishCsi();
  void finishOsc();
  // The bytes an OSC 52 payload may still take in one run (0 outside a
  // payload or at its bound: the byte-wise path decides), and the run.
  qsizetype osc52Room() const;
  void appendOsc52Run(const char* data, qsizetype n);
  void oscByte(unsigned char c);
  void resetScannerModes();
  void changed();

  friend struct TerminalVtermGlue;
  void installCallbacks();
  std::vector<TerminalCell> screenRow(int row) const;

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int viewCols_ = 80;
  int viewRows_ = 24;

  std::deque<Chunk> queue_;
  qsizetype queuedBytes_ = 0;
  bool feedRequested_ = false;
  bool feedingSuppressed_ = false;
  bool feeding_ = false;
  bool changePending_ = false;  // a change made while feeding, told at the end

  // Scanner.
  Scan scan_ = Scan::ground;
  QByteArray toVterm_;
  QByteArray csi_;
  QByteArray dcs_;
  bool dcsDropped_ = false;
  QByteArray oscCode_;
  bool oscCodeDone_ = false;
  QByteArray oscBody_;
  bool oscDropped_ = false;
  bool osc52Oversized_ = false;
  qsizetype oscSelectionEnd_ = -1;  // index of the first ";" in the body
  int oscExtraSeparators_ = 0;      // ";" counted after an oversized payload began
  bool mode1005_ = false;
  bool mode1006_ = false;
  bool mode1015_ = false;
  bool mode2004_ = false;

  TerminalMouseTracking tracking_ = TerminalMouseTracking::none;
  bool altScreen_ = false;
  bool cursorVisible_ = true;

  TerminalScrollbackRing scrollback_{kScrollbackLimit};
  int64_t firstAbsolute_ = 0;
  uint32_t defaultFg_ = 0xD4D4D4;
  uint32_t defaultBg_ = 0x1E1E1E;
};

// Removes the bracketed-paste markers ESC "[200~" and ESC "[201~" from
// pasted text, so the text cannot close the bracket it is sent in.
QString stripBracketedPasteMarkers(QString text);

}  // namespace ui
