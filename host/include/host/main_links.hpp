#pragma once
// The link source of a main-role Tessaly: the launch link once, then the
// links the link socket receives (kept until a handler listens).

#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

#include "app/link_source.hpp"

namespace host {

class MainLinkSource final : public app::LinkSource {
 public:
  explicit MainLinkSource(std::optional<QString> initial) : initial_(std::move(initial)) {}
  std::optional<QString> initialLink() override { return std::exchange(initial_, std::nullopt); }
  void listen(Handler handler) override;
  // A link from the socket.
  void deliver(const QString& link);

 private:
  std::optional<QString> initial_;
  Handler handler_;
  std::vector<QString> waiting_;
};

class LinkSocketServer;

// The link socket of a main-role start in `dir`: this instance listens (the
// links it receives go to `links`), or another instance already does and
// gets `link` handed over, or, without a link, "Tessaly is already running"
// is written to `out`; this instance then ends with code 0.
struct LinkStartup {
  std::unique_ptr<LinkSocketServer> server;
  bool endNow = false;
};
LinkStartup serveOrHandOver(const QString& dir, const std::optional<QString>& link,
                            const std::shared_ptr<MainLinkSource>& links, std::FILE* out);

}  // namespace host
