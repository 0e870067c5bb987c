#pragma once
// The link source of a main-role Tessaly: the launch link once, then the
// links the link socket receives (kept until a handler listens).

#include <QStringList>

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

}  // namespace host
