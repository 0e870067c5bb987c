#pragma once
// The Printer tab: the virtual printer for outgoing print jobs (its state,
// and the install button with the last installation error) and the
// handling of incoming print jobs (dismiss, default printer, chosen
// printer, automatic printing). Options are read anew at every redraw.
// The page is built, though the tab list never shows it on this platform.

#include <QString>
#include <QWidget>

#include "ui/core/observable.hpp"

class QScrollArea;

namespace ui {

class WindowContext;

namespace settings {

class Printer final : public QWidget {
 public:
  explicit Printer(WindowContext& ctx, QWidget* parent = nullptr);
  ~Printer() override;

  void redraw();
  // The last installation error ("" while none).
  const Observable<QString>& installError() const { return installError_; }
  // The install button's press: clears the error and asks the core.
  void install();

 private:
  QWidget* outgoing();
  QWidget* incoming();

  WindowContext& ctx_;
  QScrollArea* scroll_ = nullptr;
  Observable<QString> installError_;
  Subscription errorSub_;
};

}  // namespace settings
}  // namespace ui
