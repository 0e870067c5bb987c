// Links and command lines from outside: `urlLinkToCmdArgs` answers nothing,
// an empty list, or an option first with a non-empty peer ID second, and
// its options then read back as a runnable command of the same peer (the
// key appended to the ID). The link's bytes, split at NUL bytes, are also
// read as a command line: whatever the options, reading never fails, and a
// runnable command has a kind and a non-empty peer ID.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/app/links.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool isKindOption(const QString& option) {
  static const char* const kKinds[] = {"--connect",      "--play", "--file-transfer", "--view-camera",
                                       "--port-forward", "--rdp",  "--terminal",      "--terminal-admin"};
  for (const char* kind : kKinds) {
    if (option == QLatin1String(kind)) return true;
  }
  return false;
}

void checkLink(std::string_view bytes) {
  const auto args = ui::urlLinkToCmdArgs(bytes);
  if (!args || args->isEmpty()) return;
  check(args->size() >= 2);
  check(isKindOption(args->at(0)));
  check(!args->at(1).isEmpty());
  const ui::LinkCommand command = ui::readCommand(*args);
  check(command.runnable());
  check(*command.peerId == args->at(1));
}

void checkCommandLine(std::string_view bytes) {
  QStringList args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == '\0') {
      args.append(QString::fromUtf8(bytes.data() + start, static_cast<qsizetype>(i - start)));
      start = i + 1;
    }
  }
  const ui::LinkCommand command = ui::readCommand(args);
  if (command.runnable()) check(command.kind.has_value() && !command.peerId->isEmpty());
  if (command.terminalAdmin) check(command.kind == ui::UriLinkType::terminal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkLink(bytes);
  checkCommandLine(bytes);
  return 0;
}
