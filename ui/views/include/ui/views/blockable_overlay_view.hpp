#pragma once
// A session page's overlay: the page body, the middle layer that catches
// every pointer event while the state's middle blocked flag is true, and
// above both the layers the session inserts (dialogs, the chat window).

#include <QWidget>

#include <memory>

#include "ui/core/observable.hpp"
#include "ui/models/blockable_overlay.hpp"

namespace ui {

class OverlayHost;
class WindowContext;

class BlockableOverlay final : public QWidget {
 public:
  BlockableOverlay(WindowContext& ctx, QWidget* underlying, std::shared_ptr<BlockableOverlayState> state,
                   QWidget* parent = nullptr);

  OverlayHost* host() const { return host_; }
  // The middle layer: shown (and catching pointer input) only while blocked.
  QWidget* middleLayer() const { return middle_; }

 private:
  std::shared_ptr<BlockableOverlayState> state_;
  OverlayHost* host_;
  QWidget* middle_;
  Subscription sub_;
};

}  // namespace ui
