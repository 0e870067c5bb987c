#pragma once

#include <optional>

namespace platform {

// NSEvent's doubleClickInterval.
class DoubleClickInterval {
 public:
  virtual ~DoubleClickInterval() = default;
  // Seconds; none when there is nobody to ask (no NSEvent class).
  virtual std::optional<double> seconds() = 0;
};

class UnavailableDoubleClickInterval final : public DoubleClickInterval {
 public:
  std::optional<double> seconds() override { return std::nullopt; }
};

}  // namespace platform
