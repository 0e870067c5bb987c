// Links and command lines from outside: `urlLinkToCmdArgs` answers nothing,
// an empty list, or an option first with a non-empty peer ID second, and
// its options then read back as a runnable command of the same peer (the
// key appended to the ID). The link's bytes, split at NUL bytes, are also
// read as a command line: whatever the options, reading never fails, and a
// runnable command has a kind and a non-empty peer ID.
// Bytes over the link limit are never a command.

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
  if (bytes.size() > ui::kMaxLinkBytes) check(!args.has_value());
  if (!args || args->isEmpty()) return;
  check(args->size() >= 2);
  check(isKindOption(args->at(0)));
  check(!args->at(1).isEmpty());
  const ui::LinkCommand command = ui::readCommand(*args);
  check(command.runnable());
  check(*command.peerId == args->at(1));
  // The query's options follow in the order password, switch UUID, relay.
  qsizetype i = 2;
  const bool password = i < args->size() && args->at(i) == u"--password";
  if (password) i += 2;
  const bool switchUuid = i < args->size() && args->at(i) == u"--switch_uuid";
  if (switchUuid) i += 2;
  const bool relay = i < args->size() && args->at(i) == u"--relay";
  if (relay) ++i;
  check(i == args->size());
  check(command.password.has_value() == password && command.switchUuid.has_value() == switchUuid);
  check(command.forceRelay == relay);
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
  // Only a runnable terminal command asked for with "--terminal-admin" and
  // its value runs as administrator.
  if (command.asTerminalAdmin()) {
    check(command.kind == ui::UriLinkType::terminal);
    check(args.indexOf(QStringLiteral("--terminal-admin")) + 1 < args.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkLink(bytes);
  checkCommandLine(bytes);
  return 0;
}
