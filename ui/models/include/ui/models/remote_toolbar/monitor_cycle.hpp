#pragma once
// The display cycle of the toolbar's display switch buttons: which display
// is shown of how many, and the step to the next one. Made afresh for each
// switch.

#include <QString>

#include <memory>

namespace ui {

class FFI;
class WindowContext;

class MonitorCycle {
 public:
  MonitorCycle(WindowContext& ctx, QString peerId, FFI& ffi);

  int total() const;
  int current() const;
  bool inRange() const;
  // The display's number from 1, or "*" (all displays, or none known).
  QString label() const;
  // "Switch display (2/3)", translated.
  QString tooltip() const;
  // Shows the next display: in a tab or window of its own when the session
  // shows its displays as individual windows, else in this tab (without
  // moving the cursor). Nothing with one display or none.
  void next();

 private:
  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
};

}  // namespace ui
