// Output bytes for the terminal emulator, fed once whole and once cut at
// split points the input chooses: both must end with the same screen,
// scroll-back, modes, replies and clipboard writes, and the saved lines and
// queued output stay bounded. The first byte gives the number of split
// points (up to 15), each then two bytes (little-endian, taken modulo the
// stream's length); the rest is the stream.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ui/terminal/pallorin_terminal.hpp"

namespace {

QCoreApplication& terminalStreamApp() {
  static int argc = 1;
  static char name[] = "terminal_stream_fuzz";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

void terminalStreamCheck(bool ok) {
  if (!ok) std::abort();
}

// One emulator with a clipboard that records what it is given and the
// replies it sends.
struct Recorded {
  QStringList clipboard;
  QString replies;
  std::unique_ptr<ui::PallorinTerminal> term;

  Recorded() {
    ui::PallorinTerminal::Hooks hooks;
    hooks.clipboardWritePermission = [] { return ui::TerminalClipboardWritePermission::allowed; };
    hooks.clipboardWriter = [this](const QString& text) {
      clipboard.push_back(text);
      return true;
    };
    term = std::make_unique<ui::PallorinTerminal>(std::move(hooks));
    term->onOutput = [this](const QString& text) { replies += text; };
    term->resize(40, 12, 8, 16);
  }
};

bool sameCells(const std::vector<ui::TerminalCell>& a, const std::vector<ui::TerminalCell>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ui::TerminalCell& x, const ui::TerminalCell& y) {
    return x.ch == y.ch && x.width == y.width && x.attrs == y.attrs;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  terminalStreamApp();
  if (size == 0) return 0;
  const std::size_t count = data[0] % 16;
  std::size_t pos = 1;
  std::vector<uint16_t> raw;
  for (std::size_t i = 0; i < count && pos + 1 < size; ++i, pos += 2) {
    raw.push_back(static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8)));
  }
  const QByteArray stream(reinterpret_cast<const char*>(data + std::min(pos, size)),
                          static_cast<qsizetype>(size - std::min(pos, size)));
  std::vector<qsizetype> cuts;
  for (uint16_t r : raw) {
    if (!stream.isEmpty()) cuts.push_back(static_cast<qsizetype>(r) % stream.size());
  }
  cuts.push_back(0);
  cuts.push_back(stream.size());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  Recorded whole;
  whole.term->writeBytes(stream);
  whole.term->feedAll();

  Recorded split;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    split.term->writeBytes(stream.mid(cuts[i], cuts[i + 1] - cuts[i]));
    split.term->feedAll();
  }

  const ui::PallorinTerminal& a = *whole.term;
  const ui::PallorinTerminal& b = *split.term;
  terminalStreamCheck(a.screenText() == b.screenText());
  terminalStreamCheck(a.lineCount() == b.lineCount());
  terminalStreamCheck(a.scrollbackCount() == b.scrollbackCount());
  for (int line = 0; line < a.lineCount(); ++line) {
    terminalStreamCheck(sameCells(a.lineCells(line), b.lineCells(line)));
  }
  terminalStreamCheck(a.cursorRow() == b.cursorRow() && a.cursorColumn() == b.cursorColumn());
  terminalStreamCheck(a.cursorVisible() == b.cursorVisible());
  terminalStreamCheck(a.isAltScreen() == b.isAltScreen());
  terminalStreamCheck(a.mouseTracking() == b.mouseTracking());
  terminalStreamCheck(a.mouseReportMode() == b.mouseReportMode());
  terminalStreamCheck(a.bracketedPasteMode() == b.bracketedPasteMode());
  terminalStreamCheck(whole.replies == split.replies);
  terminalStreamCheck(whole.clipboard == split.clipboard);

  // Bounded memory: the saved lines keep their limit and nothing stays queued.
  for (const Recorded* r : {&whole, &split}) {
    terminalStreamCheck(r->term->scrollbackCount() <= ui::TerminalEmulator::kScrollbackLimit);
    terminalStreamCheck(!r->term->hasQueuedOutput() && r->term->queuedBytes() == 0);
  }
  return 0;
}
