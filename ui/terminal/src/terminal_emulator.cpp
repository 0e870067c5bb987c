/*
 * Feeds the peer's output to libvterm in slices and answers questions about the resulting buffer.
 * Queued bytes go from feedSlice to scan, which separates plain runs from CSI, OSC and DCS
 * sequences; what libvterm shall see collects in toVterm_ until flushToVterm writes it. libvterm
 * reports back through the callbacks in TerminalVtermGlue, which set mode fields, move lines into
 * and out of the scroll-back ring and forward replies. Scanner state lives in members, so a
 * sequence may span slices. Code that acts on the buffer in the middle of a slice must flush
 * toVterm_ first, or it would run ahead of earlier output.
 */
#include "ui/terminal/terminal_emulator.hpp"

#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace ui {

namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1a;
// A CSI longer than this is passed on unread (endless parameters).
constexpr qsizetype kMaxCsiBytes = 512;
// Compared with the number of separators: 15 separators make 16 parameters and pass, a 16th one
// starts a 17th parameter and the sequence is dropped.
constexpr qsizetype kMaxVtermCsiArgs = 16;
// An OSC 52 selection longer than this can only be malformed.
constexpr qsizetype kMaxOscSelection = 64;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes that cannot start a multi-byte sequence, such as 0xC0 or 0xF5, count as length 1, so
// incompleteTail does not hold them back.
int sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// Bytes at the end of `bytes` that start a UTF-8 sequence not yet complete.
qsizetype incompleteTail(const QByteArray& bytes) {
  const qsizetype n = bytes.size();
  // For a tail E2 82 the second step back finds E2, which needs 3 bytes and has 2, so 2 are held.
  // With E2 82 AC the need is met and the result is 0. Three continuation bytes without a lead
  // also give 0.
  for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if (isContinuation(c)) continue;
    const int need = sequenceLength(c);
    return need > back ? back : 0;
  }
  return 0;
}

// The end of a slice of at most `limit` bytes from `offset`, moved back to
// the start of a UTF-8 sequence when it would cut one.
qsizetype sliceEnd(const QByteArray& bytes, qsizetype offset, qsizetype limit) {
  qsizetype end = std::min(bytes.size(), offset + limit);
  if (end == bytes.size()) return end;
  qsizetype e = end;
  // If a three-byte character starts at byte 65,535, the byte at 65,536 is a continuation, so the
  // slice ends at 65,535 and the character goes whole into the next one.
  for (int i = 0; i < 3 && e > offset && isContinuation(static_cast<unsigned char>(bytes[e])); ++i) --e;
  // When stepping back would leave an empty slice, the uncorrected end is used, so feeding still
  // makes progress.
  return e > offset ? e : end;
}

// The default colours stay a marker that resolveColor maps later, so old lines follow a theme
// change, while indexed colours become fixed RGB here. The marker cannot equal a real colour,
// whose top byte is 0. The colour is taken by value because the conversion writes into it.
uint32_t packColor(const VTermScreen* screen, VTermColor color, bool fg) {
  if (fg && VTERM_COLOR_IS_DEFAULT_FG(&color)) return kTerminalDefaultColor;
  if (!fg && VTERM_COLOR_IS_DEFAULT_BG(&color)) return kTerminalDefaultColor;
  vterm_screen_convert_color_to_rgb(screen, &color);
  return (uint32_t{color.rgb.red} << 16) | (uint32_t{color.rgb.green} << 8) | color.rgb.blue;
}

TerminalAttrs convertAttrs(const VTermScreen* screen, const VTermScreenCell& c) {
  TerminalAttrs a;
  uint8_t f = 0;
  if (c.attrs.bold) f |= TerminalAttrs::bold;
  if (c.attrs.italic) f |= TerminalAttrs::italic;
  // libvterm's underline styles collapse into one flag, so a line restored by popLine comes back
  // with a single underline.
  if (c.attrs.underline) f |= TerminalAttrs::underline;
  if (c.attrs.reverse) f |= TerminalAttrs::reverse;
  if (c.attrs.strike) f |= TerminalAttrs::strike;
  if (c.attrs.blink) f |= TerminalAttrs::blink;
  a.flags = f;
  a.fg = packColor(screen, c.fg, true);
  a.bg = packColor(screen, c.bg, false);
  return a;
}

// Converts the attributes of a row's cells, remembering the last raw
// attributes and colours: neighbouring cells mostly share them.
class AttrsConverter {
 public:
  explicit AttrsConverter(const VTermScreen* screen) : screen_(screen) {}
  // Compares raw bytes, not meaning. Different bytes with the same meaning only cost another
  // conversion.
  static bool sameRaw(const VTermScreenCell& a, const VTermScreenCell& b) {
    return std::memcmp(&a.attrs, &b.attrs, kRawBytes) == 0;
  }
  TerminalAttrs operator()(const VTermScreenCell& c) {
    if (!valid_ || !sameRaw(c, raw_)) {
      std::memcpy(&raw_.attrs, &c.attrs, kRawBytes);
      last_ = convertAttrs(screen_, c);
      valid_ = true;
    }
    return last_;
  }

 private:
  // The attributes and both colours lie together at the end of the cell.
  static constexpr size_t kRawBytes =
      offsetof(VTermScreenCell, bg) + sizeof(VTermColor) - offsetof(VTermScreenCell, attrs);
  // The raw comparison spans from attrs to the end of bg and covers fg only if the members lie in
  // this order, so a different libvterm layout must stop the build.
  static_assert(offsetof(VTermScreenCell, fg) > offsetof(VTermScreenCell, attrs) &&
                offsetof(VTermScreenCell, bg) > offsetof(VTermScreenCell, fg));

  const VTermScreen* screen_;
  VTermScreenCell raw_{};
  TerminalAttrs last_;
  // Without this flag, a first cell whose raw bytes are all zero, explicit black on black, would
  // match the zeroed raw_ and get default attributes.
  bool valid_ = false;
};

TerminalCell convert(const VTermScreenCell& c, const TerminalAttrs& attrs) {
  TerminalCell cell;
  // Only the first code point is kept, so combining marks in later entries do not reach the cell.
  // libvterm marks the second half of a wide character with 0xFFFFFFFF.
  cell.ch = c.chars[0] == 0xFFFFFFFFu ? kTerminalWideTail : static_cast<char32_t>(c.chars[0]);
  cell.width = static_cast<uint8_t>(c.width < 1 ? 1 : c.width);
  cell.attrs = attrs;
  return cell;
}

TerminalCell convert(const VTermScreen* screen, const VTermScreenCell& c) {
  return convert(c, convertAttrs(screen, c));
}

// Packs one row of libvterm cells into `line`, reusing its storage: one
// character per cell up to the last cell that is not blank, and the runs
// of equal attributes.
void packRow(const VTermScreen* screen, const VTermScreenCell* cells, int cols, TerminalPackedLine& line) {
  AttrsConverter attrsOf(screen);
  int used = cols;  // cells up to the last one that is not blank
  // A blank cell has no character and default attributes; a coloured empty cell is content and
  // stays. An 80-column row holding just "ab" ends with used at 2.
  if (used > 0 && cells[used - 1].chars[0] == 0 && attrsOf(cells[used - 1]) == TerminalAttrs{}) {
    // Most of a short line's tail is blanks with the same raw attributes as
    // the last cell: compared as bytes, converted once.
    const VTermScreenCell& blank = cells[--used];
    // The first loop takes cells whose raw attributes equal the last cell's; the second also takes
    // those that differ in bytes but still convert to the defaults.
    while (used > 0 && cells[used - 1].chars[0] == 0 && AttrsConverter::sameRaw(cells[used - 1], blank))
      --used;
    while (used > 0 && cells[used - 1].chars[0] == 0 && attrsOf(cells[used - 1]) == TerminalAttrs{}) --used;
  }
  const auto n = static_cast<size_t>(used);
  // A slot that held a much longer line gives its storage back.
  if (line.text.capacity() > 2 * n + 16) std::u32string().swap(line.text);
  // Characters left from the slot's previous line may survive the resize; the loop below
  // overwrites each of them.
  line.text.resize(n);
  line.runs.clear();
  line.wrapped = false;
  for (int i = 0; i < used; ++i) {
    const VTermScreenCell& c = cells[i];
    line.text[static_cast<size_t>(i)] =
        c.chars[0] == 0xFFFFFFFFu ? kTerminalWideTail : static_cast<char32_t>(c.chars[0]);
    const TerminalAttrs attrs = attrsOf(c);
    // A run starts where the attributes differ from the previous cell: two red cells and a default
    // one give runs at columns 0 and 2. The empty list forces the first run to column 0, which
    // readers of the line rely on.
    if (line.runs.empty() || !(line.runs.back().attrs == attrs)) {
      line.runs.push_back(TerminalPackedLine::Run{static_cast<uint16_t>(i), attrs});
    }
  }
  // With one run left, a capacity above 10 is given back, so a once colourful line does not keep
  // its storage in the ring.
  if (line.runs.capacity() > 2 * line.runs.size() + 8) line.runs.shrink_to_fit();
}

void toVtermColor(uint32_t rgb, VTermColor* out) {
  vterm_color_rgb(out, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                  static_cast<uint8_t>(rgb));
}

}  // namespace

// libvterm's C callbacks, forwarding to the emulator. Nothing here throws.
struct TerminalVtermGlue {
  static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }

  // The damaged rectangle is not passed on: the view learns only that something changed.
  static int damage(VTermRect, void* user) {
    self(user).changed();
    return 1;
  }
  static int moveCursor(VTermPos, VTermPos, int, void* user) {
    self(user).changed();
    return 1;
  }
  static int setTermProp(VTermProp prop, VTermValue* val, void* user) {
    TerminalEmulator& t = self(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        t.altScreen_ = val->boolean != 0;
        break;
      case VTERM_PROP_CURSORVISIBLE:
        t.cursorVisible_ = val->boolean != 0;
        break;
      case VTERM_PROP_MOUSE:
        switch (val->number) {
          case VTERM_PROP_MOUSE_CLICK:
            t.tracking_ = TerminalMouseTracking::click;
            break;
          case VTERM_PROP_MOUSE_DRAG:
            t.tracking_ = TerminalMouseTracking::drag;
            break;
          case VTERM_PROP_MOUSE_MOVE:
            t.tracking_ = TerminalMouseTracking::move;
            break;
          default:
            t.tracking_ = TerminalMouseTracking::none;
        }
        break;
      default:
        break;
    }
    // A mode or screen switch is told at once: the view ends a selection
    // drag on a switch even when the program switches back in the same
    // slice.
    if (t.onChanged) t.onChanged();
    // libvterm stores the new value of a property only when this callback answers nonzero.
    return 1;
  }
  static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
    TerminalEmulator& t = self(user);
    bool dropped = false;
    packRow(t.screen_, cells, cols, t.scrollback_.pushBack(dropped));
    if (dropped) ++t.firstAbsolute_;
    return 1;
  }
  // libvterm asks for a line back when the screen grows; the answer 0 tells it there is none.
  // firstAbsolute_ stays as it is, because the line keeps its number while it moves from the ring
  // to the top of the screen.
  static int popLine(int cols, VTermScreenCell* cells, void* user) {
    TerminalEmulator& t = self(user);
    if (t.scrollback_.empty()) return 0;
    const TerminalPackedLine line = t.scrollback_.takeBack();
    size_t run = 0;
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& c = cells[i];
      c = VTermScreenCell{};
      // A packed line shorter than the screen is filled up with empty cells. Of a longer one the
      // cells past cols are lost, as the line has already left the ring.
      const char32_t ch = static_cast<size_t>(i) < line.text.size() ? line.text[static_cast<size_t>(i)] : 0;
      c.chars[0] = ch == kTerminalWideTail ? 0xFFFFFFFFu : static_cast<uint32_t>(ch);
      c.width = 1;
      while (run + 1 < line.runs.size() && line.runs[run + 1].column <= i) ++run;
      const TerminalAttrs a = line.runs.empty() ? TerminalAttrs{} : line.runs[run].attrs;
      c.attrs.bold = (a.flags & TerminalAttrs::bold) != 0;
      c.attrs.italic = (a.flags & TerminalAttrs::italic) != 0;
      c.attrs.underline = (a.flags & TerminalAttrs::underline) != 0 ? 1 : 0;
      c.attrs.reverse = (a.flags & TerminalAttrs::reverse) != 0;
      c.attrs.strike = (a.flags & TerminalAttrs::strike) != 0;
      c.attrs.blink = (a.flags & TerminalAttrs::blink) != 0;
      if (a.fg == kTerminalDefaultColor) {
        vterm_color_rgb(&c.fg, 0, 0, 0);
        // Setting the type after the RGB call marks the colour as default, which is what packColor
        // tests when the line scrolls off again.
        c.fg.type = VTERM_COLOR_DEFAULT_FG;
      } else {
        toVtermColor(a.fg, &c.fg);
      }
      if (a.bg == kTerminalDefaultColor) {
        vterm_color_rgb(&c.bg, 0, 0, 0);
        c.bg.type = VTERM_COLOR_DEFAULT_BG;
      } else {
        toVtermColor(a.bg, &c.bg);
      }
    }
    // Packed lines hold no widths, so a cell is known to be wide by the tail marker that follows
    // it.
    for (int i = 0; i + 1 < cols; ++i) {
      if (cells[i + 1].chars[0] == 0xFFFFFFFFu) cells[i].width = 2;
    }
    return 1;
  }
  static void output(const char* s, size_t len, void* user) {
    TerminalEmulator& t = self(user);
    // Typed keys arrive here as well as replies. The flag is set only while a suppressed slice is
    // fed, so keys typed between slices still go out.
    if (t.feedingSuppressed_ || !t.onOutput) return;
    t.onOutput(QString::fromUtf8(s, static_cast<qsizetype>(len)));
  }
};

namespace {

// The order is that of libvterm's struct; the null entries are moverect, bell and resize.
const VTermScreenCallbacks kScreenCallbacks = {
    &TerminalVtermGlue::damage,
    nullptr,
    &TerminalVtermGlue::moveCursor,
    &TerminalVtermGlue::setTermProp,
    nullptr,
    nullptr,
    &TerminalVtermGlue::pushLine,
    &TerminalVtermGlue::popLine,
};

}  // namespace

// Callbacks and colours are set before the reset, so the reset already reports to this object and
// clears with the right colours. libvterm keeps the this pointer for its callbacks, which is why
// the object must not be copied.
TerminalEmulator::TerminalEmulator() {
  // libvterm takes rows before columns; the size matches the initial viewRows_ and viewCols_.
  vt_ = vterm_new(24, 80);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // Without this libvterm has no alternate screen and ignores the modes that switch to it.
  vterm_screen_enable_altscreen(screen_, 1);
  // Damage is merged and held back until vterm_screen_flush_damage, so code that feeds or resizes
  // must call that for the view to hear of it.
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  vterm_output_set_callback(vt_, &TerminalVtermGlue::output, this);
  setDefaultColors(defaultFg_, defaultBg_);
  vterm_screen_reset(screen_, 1);
}

// The screen and the state belong to the VTerm and are freed with it.
TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

void TerminalEmulator::setDefaultColors(uint32_t fg, uint32_t bg) {
  defaultFg_ = fg;
  defaultBg_ = bg;
  VTermColor f;
  VTermColor b;
  toVtermColor(fg, &f);
  toVtermColor(bg, &b);
  vterm_state_set_default_colors(state_, &f, &b);
}

uint32_t TerminalEmulator::resolveColor(uint32_t color, bool foreground) const {
  // Only the default marker needs mapping, since packColor has already turned indexed colours into
  // RGB.
  if (color == kTerminalDefaultColor) return foreground ? defaultFg_ : defaultBg_;
  return color;
}

void TerminalEmulator::changed() {
  // While a slice is fed, its damage and cursor moves are told once at its
  // end: a flood of short lines would call the view at every line.
  if (feeding_) {
    changePending_ = true;
    return;
  }
  if (onChanged) onChanged();
}

// ---- feeding

void TerminalEmulator::write(const QString& text, bool suppressReplies) {
  enqueue(text.toUtf8(), suppressReplies);
}

void TerminalEmulator::writeBytes(const QByteArray& bytes, bool suppressReplies) {
  enqueue(bytes, suppressReplies);
}

void TerminalEmulator::enqueue(QByteArray bytes, bool suppress) {
  if (bytes.isEmpty()) return;
  queuedBytes_ += bytes.size();
  queue_.push_back(Chunk{std::move(bytes), 0, suppress});
  // Without a hook the bytes are fed before write returns, so the callbacks run inside the
  // caller's write.
  if (!requestFeed) {
    feedAll();
    return;
  }
  if (!feedRequested_) {
    // Set before the call: if the hook feeds at once, feedSlice clears the flag, and setting it
    // afterwards would leave it stuck and block later requests.
    feedRequested_ = true;
    requestFeed();
  }
}

void TerminalEmulator::feedAll() {
  // With requestFeed set, slices fed here may also trigger a request; the feedSlice call that
  // follows it later finds an empty queue and answers false.
  while (feedSlice()) {
  }
}

bool TerminalEmulator::feedSlice() {
  // Cleared first, so that output queued by a callback during this slice can request a new turn.
  feedRequested_ = false;
  if (queue_.empty()) return false;
  Chunk& chunk = queue_.front();
  const qsizetype end = sliceEnd(chunk.bytes, chunk.offset, kSliceBytes);
  const qsizetype start = chunk.offset;
  // The queue and its byte count are brought up to date before scanning, because callbacks run
  // during the scan and may queue more output.
  chunk.offset = end;
  queuedBytes_ -= end - start;
  const bool suppress = chunk.suppress;
  const QByteArray bytes = chunk.bytes;  // shared, the chunk may go below
  if (chunk.offset >= chunk.bytes.size()) queue_.pop_front();

  feedingSuppressed_ = suppress;
  feeding_ = true;
  scan(bytes.constData() + start, end - start);
  flushToVterm(true);
  // Called while feeding_ is still set, so the held damage only sets changePending_ and joins the
  // single notice below.
  vterm_screen_flush_damage(screen_);
  feeding_ = false;
  feedingSuppressed_ = false;
  if (std::exchange(changePending_, false)) changed();

  const bool more = !queue_.empty();
  // If a write during the slice has already requested a turn, the flag is set and the hook is not
  // called twice.
  if (more && requestFeed && !feedRequested_) {
    feedRequested_ = true;
    requestFeed();
  }
  return more;
}

void TerminalEmulator::flushToVterm(bool keepIncompleteTail) {
  if (toVterm_.isEmpty()) return;
  qsizetype keep = 0;
  // Outside the ground state an escape has already followed these bytes, so an unfinished
  // character can no longer be completed and nothing is held back.
  if (keepIncompleteTail && scan_ == Scan::ground) keep = incompleteTail(toVterm_);
  const qsizetype n = toVterm_.size() - keep;
  qsizetype done = 0;
  while (done < n) {
    const qsizetype part = std::min<qsizetype>(n - done, kSliceBytes);
    vterm_input_write(vt_, toVterm_.constData() + done, static_cast<size_t>(part));
    done += part;
  }
  // A held tail stays at the front, where the next plain run is appended to it and the character
  // reaches libvterm whole.
  toVterm_.remove(0, n);
}

// ---- scanner

void TerminalEmulator::scan(const char* data, qsizetype size) {
  // Three shortcuts take whole runs and the remaining bytes go to scanByte. Each shortcut leaves i
  // on the last byte it used, since the loop steps once more.
  for (qsizetype i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (scan_ == Scan::ground) {
      // Runs of plain bytes go on in one piece.
      qsizetype j = i;
      while (j < size && static_cast<unsigned char>(data[j]) != kEsc) ++j;
      if (j > i) {
        toVterm_.append(data + i, j - i);
        i = j - 1;
        continue;
      }
    }
    if (scan_ == Scan::ground && c == kEsc) {
      // A complete CSI that needs no look goes on in one piece.
      const qsizetype n = passThroughCsi(data + i, size - i);
      if (n > 0) {
        toVterm_.append(data + i, n);
        i += n - 1;
        continue;
      }
      if (n < 0) {  // too many parameters for libvterm: dropped
        i += -n - 1;
        continue;
      }
    }
    if (scan_ == Scan::osc && c != kBel && c != kEsc) {
      // A clipboard payload's run goes in one piece, up to its bound.
      const qsizetype room = osc52Room();
      if (room > 0) {
        const qsizetype stop = i + std::min(room, size - i);
        qsizetype j = i;
        while (j < stop && static_cast<unsigned char>(data[j]) != kBel &&
               static_cast<unsigned char>(data[j]) != kEsc) {
          ++j;
        }
        appendOsc52Run(data + i, j - i);
        i = j - 1;
        continue;
      }
    }
    scanByte(c);
  }
}

qsizetype TerminalEmulator::passThroughCsi(const char* data, qsizetype size) {
  // A CSI cut off by the end of the data also answers 0 here or below, and the byte-wise path then
  // keeps its start in csi_ for the next slice.
  if (size < 3 || data[1] != '[') return 0;
  const qsizetype limit = std::min(size, kMaxCsiBytes);
  qsizetype end = 2;
  int separators = 0;
  bool paramsDone = false;  // past the parameters: intermediates follow
  for (; end < limit; ++end) {
    const auto c = static_cast<unsigned char>(data[end]);
    if (c >= 0x40 && c <= 0x7e) break;
    if (c < 0x20 || c > 0x3f) return 0;  // controls inside: the byte-wise path
    const bool param = (c >= '0' && c <= '9') || c == ';' || c == ':';
    if (!param) {
      // A leader such as "?" counts only directly after the bracket; elsewhere it ends the
      // parameters.
      if (end == 2 && (c == '?' || c == '<' || c == '=' || c == '>')) continue;
      paramsDone = true;
    } else if (!paramsDone && (c == ';' || c == ':')) {
      ++separators;
    }
  }
  if (end >= limit) return 0;  // not complete here
  const char final = data[end];
  // Modes we follow and the erase of the scroll-back take the byte-wise path.
  if (final == 'h' || final == 'l' || final == 'J') return 0;
  // For ESC "[31m" the final byte is at index 4 and the result is 5, the bytes to pass on. With 16
  // or more separators the same length comes back negative, so the caller skips the sequence.
  return separators >= kMaxVtermCsiArgs ? -(end + 1) : end + 1;
}

// One step of the scanner. Bytes of an open sequence are held in members and not sent on, so its
// end may arrive in a later slice or write.
void TerminalEmulator::scanByte(unsigned char c) {
  switch (scan_) {
    case Scan::ground:
      if (c == kEsc) {
        // The escape itself is held back: the next byte decides whether libvterm gets to see it.
        scan_ = Scan::esc;
      } else {
        toVterm_.append(static_cast<char>(c));
      }
      return;
    case Scan::esc:
      switch (c) {
        case ']':
          scan_ = Scan::osc;
          // An OSC cut short by another escape does not reach finishOsc, so its leftovers are
          // cleared at the start of the next one.
          oscCode_.clear();
          oscBody_.clear();
          oscCodeDone_ = false;
          oscDropped_ = false;
          osc52Oversized_ = false;
          oscSelectionEnd_ = -1;
          oscExtraSeparators_ = 0;
          return;
        case 'P':
          scan_ = Scan::dcs;
          dcs_ = QByteArray("\x1bP");
          dcsDropped_ = false;
          return;
        case '[':
          scan_ = Scan::csi;
          csi_ = QByteArray("\x1b[");
          return;
        case 'c': {
          resetScannerModes();
          // The literal is split because "c" is a hex digit and would be read as part of the
          // escape code.
          toVterm_.append(
              "\x1b"
              "c");
          scan_ = Scan::ground;
          // libvterm 0.1.4's reset clears its mouse and screen modes without
          // telling its screen: leave the alternate screen and tracking here.
          flushToVterm(false);
          VTermValue off{};
          off.boolean = 0;
          // Both calls come back through setTermProp, which updates altScreen_ and tracking_. They
          // need the flush above, so that libvterm has carried out the reset before them.
          vterm_state_set_termprop(state_, VTERM_PROP_ALTSCREEN, &off);
          VTermValue none{};
          none.number = VTERM_PROP_MOUSE_NONE;
          vterm_state_set_termprop(state_, VTERM_PROP_MOUSE, &none);
          return;
        }
        case kEsc:
          // The first escape goes on and the second takes its place as the possible start of a
          // sequence.
          toVterm_.append(static_cast<char>(kEsc));
          return;
        default:
          toVterm_.append(static_cast<char>(kEsc));
          toVterm_.append(static_cast<char>(c));
          scan_ = Scan::ground;
          return;
      }
    case Scan::csi:
      if (c == kEsc) {
        toVterm_.append(csi_);
        scan_ = Scan::esc;
        return;
      }
      csi_.append(static_cast<char>(c));
      if (c == kCan || c == kSub) {
        toVterm_.append(csi_);
        scan_ = Scan::ground;
        return;
      }
      if (c >= 0x40 && c <= 0x7e) {
        scan_ = Scan::ground;
        finishCsi();
        return;
      }
      if (csi_.size() > kMaxCsiBytes) {
        // Too long to be a sequence we act on: dropped up to its end, as
        // libvterm overruns its argument list on endless parameters.
        csi_.clear();
        scan_ = Scan::csiPass;
      }
      return;
    case Scan::csiPass:
      if (c == kEsc) {
        scan_ = Scan::esc;
        return;
      }
      // CAN and SUB abort a sequence in place of a final byte. None of the skipped bytes is shown
      // as text.
      if ((c >= 0x40 && c <= 0x7e) || c == kCan || c == kSub) scan_ = Scan::ground;
      return;
    case Scan::osc:
      if (c == kBel) {
        scan_ = Scan::ground;
        finishOsc();
      } else if (c == kEsc) {
        scan_ = Scan::oscEsc;
      } else {
        oscByte(c);
      }
      return;
    case Scan::oscEsc:
      if (c == '\\') {
        scan_ = Scan::ground;
        finishOsc();
        return;
      }
      // Any other escape ends the OSC and drops it; the escape goes on.
      scan_ = Scan::esc;
      scanByte(c);
      return;
    case Scan::dcs:
      if (c == kEsc) {
        scan_ = Scan::dcsEsc;
        return;
      }
      if (!dcsDropped_) {
        dcs_.append(static_cast<char>(c));
        // The two opening bytes count towards the bound. Once it is passed, the rest of the string
        // is swallowed up to its terminator.
        if (dcs_.size() > kMaxDcsBytes) {
          dcsDropped_ = true;
          dcs_.clear();
        }
      }
      return;
    case Scan::dcsEsc:
      if (c == '\\') {
        // A complete string goes to libvterm in one piece with its terminator; a dropped one
        // leaves no trace.
        if (!dcsDropped_) {
          toVterm_.append(dcs_);
          toVterm_.append("\x1b\\");
        }
        dcs_.clear();
        scan_ = Scan::ground;
        return;
      }
      // Another escape cuts the DCS short: the held part is discarded and this byte is read again
      // as the second byte of the new escape.
      dcs_.clear();
      scan_ = Scan::esc;
      scanByte(c);
      return;
  }
}

qsizetype TerminalEmulator::osc52Room() const {
  // The fast path opens once the code is "52" and the ";" after the selection has been seen.
  if (oscDropped_ || !oscCodeDone_ || oscCode_ != "52" || osc52Oversized_ || oscSelectionEnd_ < 0) return 0;
  // With a body of "c;" the separator is at index 1 and the room is the full payload bound. At 0
  // the next byte goes through oscByte, which notices the overflow.
  return std::max<qsizetype>(0, oscSelectionEnd_ + 1 + kMaxOsc52Payload - oscBody_.size());
}

// The caller must keep n within osc52Room(). Then the size needed stays within the limit, and the
// smaller value chosen for the reserve is still large enough.
void TerminalEmulator::appendOsc52Run(const char* data, qsizetype n) {
  if (oscBody_.capacity() < oscBody_.size() + n) {
    // Grown in steps, never past the bound: an endless string holds no
    // more than the payload it may carry.
    const qsizetype limit = oscSelectionEnd_ + 1 + kMaxOsc52Payload;
    oscBody_.reserve(std::min(limit, std::max(oscBody_.size() + n, 2 * oscBody_.capacity())));
  }
  oscBody_.append(data, n);
}

void TerminalEmulator::oscByte(unsigned char c) {
  if (oscDropped_) return;
  if (!oscCodeDone_) {
    if (c == ';') {
      oscCodeDone_ = true;
      return;
    }
    oscCode_.append(static_cast<char>(c));
    // A seventeenth byte without a ";" drops the string, so a long run without a separator cannot
    // grow the code.
    if (oscCode_.size() > 16) oscDropped_ = true;
    return;
  }
  if (oscCode_ != "52") {
    oscBody_.append(static_cast<char>(c));
    if (oscBody_.size() > kMaxOtherOscBytes) {
      oscDropped_ = true;
      oscBody_.clear();
    }
    return;
  }
  if (osc52Oversized_) {
    if (c == ';') ++oscExtraSeparators_;
    return;
  }
  if (oscSelectionEnd_ < 0) {
    if (c == ';') {
      // The index is taken before the ";" is appended, so it points at the separator and the
      // payload starts one byte after it.
      oscSelectionEnd_ = oscBody_.size();
    } else if (oscBody_.size() >= kMaxOscSelection) {
      // A selection this long is malformed; keep its start and the count.
      osc52Oversized_ = true;
      return;
    }
    oscBody_.append(static_cast<char>(c));
    return;
  }
  oscBody_.append(static_cast<char>(c));
  if (oscBody_.size() - oscSelectionEnd_ - 1 > kMaxOsc52Payload) {
    // Past the bound only the code, the selection and the number of
    // parameters are kept.
    oscExtraSeparators_ = static_cast<int>(oscBody_.count(';')) - 1;
    oscBody_.truncate(oscSelectionEnd_);
    oscBody_.squeeze();
    osc52Oversized_ = true;
  }
}

void TerminalEmulator::finishOsc() {
  if (oscDropped_) return;
  QList<QByteArray> args;
  if (oscCodeDone_ && !osc52Oversized_ && oscSelectionEnd_ >= 0 && oscCode_ == "52") {
    // A clipboard payload is handed on in place, not copied by a split:
    // dropping the selection's bytes from the front only moves its start.
    args.append(oscBody_.left(oscSelectionEnd_));
    QByteArray rest = std::exchange(oscBody_, {});
    rest.remove(0, oscSelectionEnd_ + 1);
    // A separator in the payload makes the command malformed, so the copies made by the split
    // matter only for input that handlers can reject by its argument count.
    if (rest.contains(';')) {
      args.append(rest.split(';'));
    } else {
      args.append(std::move(rest));
    }
  } else if (oscCodeDone_) {
    args = oscBody_.split(';');
  }
  if (osc52Oversized_) {
    if (args.isEmpty()) args.append(QByteArray());
    args = QList<QByteArray>{args.front()};
    // The oversized parameter and any after it.
    for (int i = 0; i <= oscExtraSeparators_; ++i) args.append(QByteArray());
  }
  const QByteArray code = std::exchange(oscCode_, {});
  // Frees the body before the handler runs. An oversized flag is left for the call below and is
  // cleared by the next OSC.
  oscBody_ = QByteArray();
  // The screen reflects everything before the OSC when its handler runs.
  flushToVterm(false);
  handlePrivateOsc(code, args, osc52Oversized_);
}

void TerminalEmulator::finishCsi() {
  const QByteArray csi = std::exchange(csi_, {});
  // csi = ESC [ leader? params intermediates final
  qsizetype i = 2;
  char leader = 0;
  if (i < csi.size() && (csi[i] == '?' || csi[i] == '<' || csi[i] == '=' || csi[i] == '>')) leader = csi[i++];
  qsizetype p = i;
  while (p < csi.size() && ((csi[p] >= '0' && csi[p] <= '9') || csi[p] == ';' || csi[p] == ':')) ++p;
  const QByteArray params = csi.mid(i, p - i);
  // libvterm keeps at most 16 parameters and writes past them: a sequence
  // with more is dropped.
  if (params.count(';') + params.count(':') >= kMaxVtermCsiArgs) return;
  // The parameters must run right up to the final byte. In ESC "[3J" they end at index 3, the
  // position of "J", so there are no intermediates.
  const bool intermediates = p < csi.size() - 1;
  const char final = csi.back();
  // A control character inside a sequence is left for libvterm to carry out, so such a sequence
  // goes on whole and is not acted on here.
  bool plain = true;  // no C0 controls inside
  for (char ch : csi) {
    if (static_cast<unsigned char>(ch) < 0x20 && static_cast<unsigned char>(ch) != kEsc) plain = false;
  }
  if (plain && leader == '?' && !intermediates && (final == 'h' || final == 'l')) {
    const bool on = final == 'h';
    for (const QByteArray& part : params.split(';')) {
      bool ok = false;
      const int mode = part.toInt(&ok);
      // Skips empty parameters and those with ":".
      if (!ok) continue;
      // The modes are only noted and the sequence still goes on below: "?1000;1006h" sets the SGR
      // form here and click tracking through libvterm.
      if (mode == 1005) mode1005_ = on;
      if (mode == 1006) mode1006_ = on;
      if (mode == 1015) mode1015_ = on;
      if (mode == 2004) mode2004_ = on;
    }
  }
  if (plain && leader == 0 && !intermediates && final == 'J' && params == "3") {
    // Text before the sequence may still scroll lines into the ring; it must be processed first so
    // that those lines are erased too.
    flushToVterm(false);
    vterm_screen_flush_damage(screen_);
    eraseScrollbackOnly();
    // The sequence has been carried out here and is not passed to libvterm.
    return;
  }
  toVterm_.append(csi);
}

// Covers only the flags the scanner follows. Tracking and the alternate screen are reset through
// libvterm's property callback.
void TerminalEmulator::resetScannerModes() { mode1005_ = mode1006_ = mode1015_ = mode2004_ = false; }

void TerminalEmulator::handlePrivateOsc(const QByteArray&, const QList<QByteArray>&, bool) {}

// ---- size, keys, modes

void TerminalEmulator::resize(int cols, int rows, int cellWidth, int cellHeight) {
  viewCols_ = cols;
  viewRows_ = rows;
  // Changing the height can move lines into or out of the ring through pushLine and popLine, so
  // line counts read before this call are out of date afterwards.
  vterm_set_size(vt_, std::max(1, rows), std::max(1, cols));
  vterm_screen_flush_damage(screen_);
  // The owner hears the new size before the view is told to repaint.
  if (onResize) onResize(cols, rows, cellWidth, cellHeight);
  changed();
}

int TerminalEmulator::columns() const {
  int r = 0;
  int c = 0;
  vterm_get_size(vt_, &r, &c);
  return c;
}

int TerminalEmulator::rows() const {
  int r = 0;
  int c = 0;
  vterm_get_size(vt_, &r, &c);
  return r;
}

void TerminalEmulator::keyChar(char32_t c, int modifiers) {
  // The documented modifier bits equal VTermModifier's values, so the cast is enough. The encoded
  // key comes back through the output callback and leaves by onOutput.
  vterm_keyboard_unichar(vt_, static_cast<uint32_t>(c), static_cast<VTermModifier>(modifiers));
}

void TerminalEmulator::keyPress(Key key, int modifiers, int functionNumber) {
  VTermKey k = VTERM_KEY_NONE;
  switch (key) {
    case Key::enter:
      k = VTERM_KEY_ENTER;
      break;
    case Key::tab:
      k = VTERM_KEY_TAB;
      break;
    case Key::backspace:
      k = VTERM_KEY_BACKSPACE;
      break;
    case Key::escape:
      k = VTERM_KEY_ESCAPE;
      break;
    case Key::up:
      k = VTERM_KEY_UP;
      break;
    case Key::down:
      k = VTERM_KEY_DOWN;
      break;
    case Key::left:
      k = VTERM_KEY_LEFT;
      break;
    case Key::right:
      k = VTERM_KEY_RIGHT;
      break;
    case Key::insert:
      k = VTERM_KEY_INS;
      break;
    case Key::del:
      k = VTERM_KEY_DEL;
      break;
    case Key::home:
      k = VTERM_KEY_HOME;
      break;
    case Key::end:
      k = VTERM_KEY_END;
      break;
    case Key::pageUp:
      k = VTERM_KEY_PAGEUP;
      break;
    case Key::pageDown:
      k = VTERM_KEY_PAGEDOWN;
      break;
    case Key::function:
      // A number outside 1 to 12 sends nothing.
      if (functionNumber < 1 || functionNumber > 12) return;
      k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(functionNumber));
      break;
  }
  vterm_keyboard_key(vt_, k, static_cast<VTermModifier>(modifiers));
}

void TerminalEmulator::sendInput(const QString& text) {
  if (!text.isEmpty() && onOutput) onOutput(text);
}

TerminalMouseReportMode TerminalEmulator::mouseReportMode() const {
  // Several of these modes can be on at once; this order decides which one applies, with 1006
  // ahead of 1015 and 1005.
  if (mode1006_) return TerminalMouseReportMode::sgr;
  if (mode1015_) return TerminalMouseReportMode::urxvt;
  if (mode1005_) return TerminalMouseReportMode::utf;
  return TerminalMouseReportMode::normal;
}

int TerminalEmulator::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.row;
}

int TerminalEmulator::cursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.col;
}

// ---- buffer

int TerminalEmulator::scrollbackCount() const {
  // The ring keeps the main screen's lines while the alternate screen is shown, but they are not
  // part of the current buffer.
  return altScreen_ ? 0 : static_cast<int>(scrollback_.size());
}

int TerminalEmulator::lineCount() const { return scrollbackCount() + rows(); }

int64_t TerminalEmulator::firstLineNumber() const { return altScreen_ ? 0 : firstAbsolute_; }

std::vector<TerminalCell> TerminalEmulator::screenRow(int row) const {
  const int cols = columns();
  std::vector<TerminalCell> cells(static_cast<size_t>(cols));
  AttrsConverter attrsOf(screen_);
  for (int col = 0; col < cols; ++col) {
    VTermScreenCell c;
    // The row is not checked here: callers pass 0 to rows() - 1.
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    cells[static_cast<size_t>(col)] = convert(c, attrsOf(c));
  }
  return cells;
}

std::vector<TerminalCell> TerminalEmulator::lineCells(int line) const {
  const int sb = scrollbackCount();
  // A line out of range gives a blank row, not an error.
  if (line < 0 || line >= lineCount()) return std::vector<TerminalCell>(static_cast<size_t>(columns()));
  if (line >= sb) return screenRow(line - sb);
  const TerminalPackedLine& packed = scrollback_[static_cast<size_t>(line)];
  // Stored lines are not rewrapped on a resize: one packed at 120 columns still gives 120 cells on
  // an 80-column screen, so callers must use the size of the result.
  const size_t width = std::max(static_cast<size_t>(columns()), packed.text.size());
  std::vector<TerminalCell> cells(width);
  size_t run = 0;
  for (size_t i = 0; i < packed.text.size(); ++i) {
    while (run + 1 < packed.runs.size() && packed.runs[run + 1].column <= i) ++run;
    cells[i].ch = packed.text[i];
    cells[i].attrs = packed.runs.empty() ? TerminalAttrs{} : packed.runs[run].attrs;
    if (i + 1 < packed.text.size() && packed.text[i + 1] == kTerminalWideTail) cells[i].width = 2;
  }
  return cells;
}

TerminalCell TerminalEmulator::cellAt(int line, int column) const {
  const int sb = scrollbackCount();
  // A cell on the screen is fetched alone. One in the scroll-back needs its line unpacked, because
  // finding its attributes means walking the runs.
  if (line >= sb && line < lineCount() && column >= 0 && column < columns()) {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{line - sb, column}, &c);
    return convert(screen_, c);
  }
  const auto cells = lineCells(line);
  if (column < 0 || static_cast<size_t>(column) >= cells.size()) return TerminalCell{};
  return cells[static_cast<size_t>(column)];
}

QString TerminalEmulator::lineText(int line) const {
  const auto cells = lineCells(line);
  // Ending at the full cell count makes textBetween trim the trailing blanks.
  return textBetween(line, 0, line, static_cast<int>(cells.size()));
}

QString TerminalEmulator::textBetween(int startLine, int startColumn, int endLine, int endColumn) const {
  QString out;
  if (startLine > endLine || (startLine == endLine && startColumn >= endColumn)) return out;
  for (int line = std::max(0, startLine); line <= endLine && line < lineCount(); ++line) {
    const auto cells = lineCells(line);
    const int from = line == startLine ? std::max(0, startColumn) : 0;
    const int to = line == endLine ? std::min(endColumn, static_cast<int>(cells.size()))
                                   : static_cast<int>(cells.size());
    QString part;
    for (int col = from; col < to; ++col) {
      const char32_t ch = cells[static_cast<size_t>(col)].ch;
      // The first half of a wide character has already added its text.
      if (ch == kTerminalWideTail) continue;
      if (ch == 0) {
        part.append(QLatin1Char(' '));
      } else {
        const char32_t one[1] = {ch};
        part.append(QString::fromUcs4(one, 1));
      }
    }
    // Trailing blanks go only if the range covers the rest of the line. With "ab" on an 80-column
    // line, columns 0 to 5 give "ab" and three spaces, columns 0 to 80 give just "ab".
    if (line != endLine || to >= static_cast<int>(cells.size())) {
      while (part.endsWith(QLatin1Char(' '))) part.chop(1);
    }
    out.append(part);
    if (line != endLine) out.append(QLatin1Char('\n'));
  }
  return out;
}

QString TerminalEmulator::screenText() const {
  QStringList rowsText;
  const int sb = scrollbackCount();
  // Rows of the screen follow the scroll-back in the buffer's numbering, hence the offset.
  for (int r = 0; r < rows(); ++r) rowsText.append(lineText(sb + r));
  return rowsText.join(QLatin1Char('\n'));
}

void TerminalEmulator::eraseScrollbackOnly() {
  if (altScreen_) return;  // the alternate screen holds no lines above it
  if (scrollback_.empty()) return;
  // The screen's lines keep their numbers: with first number 100 and 50 lines erased the new first
  // number is 150, which the top row of the screen had before. Anchors below it are then known to
  // be gone.
  firstAbsolute_ += static_cast<int64_t>(scrollback_.size());
  scrollback_.clear();
  changed();
}

// ---- scroll-back ring

TerminalPackedLine& TerminalScrollbackRing::pushBack(bool& droppedOldest) {
  droppedOldest = false;
  // takeBack leaves spare slots behind the newest line; they are used again before the ring grows
  // or drops a line.
  if (size_ < slots_.size()) return slots_[wrap(head_ + size_++)];
  if (slots_.size() < limit_) {
    // Growing happens only before the ring first fills: the oldest line is
    // still in the first slot.
    ++size_;
    return slots_.emplace_back();
  }
  droppedOldest = true;
  // In a full ring the oldest slot becomes the newest and only the head moves: with three slots
  // and head 0, slot 0 is returned and the order becomes 1, 2, 0.
  TerminalPackedLine& slot = slots_[head_];
  head_ = wrap(head_ + 1);
  return slot;
}

TerminalPackedLine TerminalScrollbackRing::takeBack() {
  // The ring must not be empty, as size_ - 1 would wrap around; popLine checks this first. The
  // slot itself stays for the next pushBack.
  TerminalPackedLine line = std::move(slots_[wrap(head_ + size_ - 1)]);
  --size_;
  return line;
}

void TerminalScrollbackRing::clear() {
  std::vector<TerminalPackedLine>().swap(slots_);
  // Growing in pushBack relies on the oldest line being in slot 0, so the head must return there
  // when the slots are gone.
  head_ = 0;
  size_ = 0;
}

QString stripBracketedPasteMarkers(QString text) {
  const QString open = QStringLiteral("\x1b[200~");
  const QString close = QStringLiteral("\x1b[201~");
  // Removing one marker can join the halves of another; repeat until stable.
  for (;;) {
    // With ESC "[20", a whole ESC "[200~" and "0~" in a row, removing the middle leaves a new
    // marker that the next round takes out. Each further round needs a shorter text, so the loop
    // ends.
    const qsizetype before = text.size();
    text.remove(open);
    text.remove(close);
    if (text.size() == before) return text;
  }
}

}  // namespace ui
