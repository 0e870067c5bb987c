// The loopback account server on its own, for trying the address-book and
// group panels by hand:
//   fake_account_server --seed ui/models/testing/ab_seed.json --port 21114
// It serves until stopped.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "ui/models/testing/account_seed.hpp"
#include "ui/models/testing/fake_account_server.hpp"

// The exit code is 2 for a bad port and 1 when the server cannot listen or the seed fails;
// otherwise it is whatever the event loop returns.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A loopback account server for the address-book panels."));
  parser.addHelpOption();
  const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("The seed JSON file."),
                                      QStringLiteral("file"));
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port on 127.0.0.1 (0: any)."),
                                      QStringLiteral("n"), QStringLiteral("21114"));
  parser.addOption(seedOption);
  parser.addOption(portOption);
  parser.process(app);
  bool ok = false;
  // toUInt clears ok for text that is not an unsigned number, such as "abc" or "-1". The upper
  // bound matters because the port is narrowed to 16 bits below: 65536 would wrap to 0 and ask for
  // a free port instead of failing.
  const uint port = parser.value(portOption).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "fake_account_server: bad port %s\n", qPrintable(parser.value(portOption)));
    return 2;
  }
  ui::testing::FakeAccountServer server(static_cast<quint16>(port));
  if (!server.listening()) {
    std::fprintf(stderr, "fake_account_server: cannot listen on port %u\n", port);
    return 1;
  }
  // The seed is optional. When given, it is read and loaded in full before the event loop starts,
  // and a failure in either step ends the program.
  if (parser.isSet(seedOption)) {
    auto seed = ui::testing::readAccountSeed(parser.value(seedOption));
    if (!seed) {
      std::fprintf(stderr, "fake_account_server: %s\n", seed.error().text.c_str());
      return 1;
    }
    auto loaded = ui::testing::loadAccountSeed(server, seed.value());
    if (!loaded) {
      std::fprintf(stderr, "fake_account_server: %s\n", loaded.error().text.c_str());
      return 1;
    }
  }
  // The server's own URL is printed rather than the option's value, since with --port 0 that value
  // does not tell where to connect.
  std::fprintf(stderr, "fake_account_server: serving %s\n", qPrintable(server.baseUrl()));
  return QCoreApplication::exec();
}
