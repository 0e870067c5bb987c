#pragma once
// Links of the product's scheme as the host hands them to a window: the
// link that started the program and those that reach it while it runs
// (from a second start, through the host's link socket). Links are texts of
// at most 8 KiB, already checked as UTF-8.

#include <QString>

#include <functional>
#include <optional>

namespace app {

class LinkSource {
 public:
  using Handler = std::function<void(const QString& link)>;

  virtual ~LinkSource() = default;
  // The link among the launch arguments (the first containing "://"); none
  // when there was none. Asked once by the main window's start-up.
  virtual std::optional<QString> initialLink() = 0;
  // Later links, on the window's thread; replaces an earlier handler, an
  // empty one stops delivery.
  virtual void listen(Handler handler) = 0;
};

}  // namespace app
