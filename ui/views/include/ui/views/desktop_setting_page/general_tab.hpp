#pragma once
// The General tab: the sections "Service", "Theme", "Language" and the
// Wayland card in one scrolling column. The service section follows the
// home page's "stop-service" flag; the language list and the Wayland
// token are asked for afresh at each build of their sections. Starting the
// service and rebuilding the windows are the window's own operations, which
// the window hands in as `GeneralTabHooks`.

#include <QWidget>

#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"

class QScrollArea;
class QVBoxLayout;

namespace ui {

class WindowContext;

namespace settings {

class GeneralState;

// The window's operations the General tab calls. The main window registers
// them in its registry (untagged); `generalTabHooks` reads them there.
struct GeneralTabHooks {
  // Starts (true) or stops the incoming-connection service.
  std::function<bridge::Future<void>(bool start)> startService;
  // Rebuilds this window and asks every other window to rebuild.
  std::function<void()> reloadAllWindows;
};
// The registered hooks, or none (each action then only writes a debug line).
GeneralTabHooks generalTabHooks(WindowContext& ctx);

class General final : public QWidget {
 public:
  General(WindowContext& ctx, GeneralTabHooks hooks, QWidget* parent = nullptr);
  ~General() override;

  GeneralState& state() { return *state_; }
  // Builds every section again (the theme's choice does this).
  void rebuild();

 private:
  QWidget* service();
  QWidget* theme();
  QWidget* language();
  QWidget* wayland();

  WindowContext& ctx_;
  GeneralTabHooks hooks_;
  std::shared_ptr<GeneralState> state_;
  QScrollArea* scroll_ = nullptr;
};

// The Wayland card: empty until the token is known, hidden without one,
// else "Clear Wayland screen selection" on the theme's error colour.
class WaylandCard final : public QWidget {
 public:
  explicit WaylandCard(WindowContext& ctx, QWidget* parent = nullptr);
  ~WaylandCard() override;
  // Asks for the token again and shows the card by the answer.
  void rebuild();
  // The confirmation box of the button.
  void confirmClear();

 private:
  void present(const QString& token);

  WindowContext& ctx_;
  QVBoxLayout* column_;
  Subscription themeSub_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace settings
}  // namespace ui
