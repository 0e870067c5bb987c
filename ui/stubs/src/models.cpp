#include "ui/stubs/models.hpp"

#include "ui/core/window_context.hpp"

namespace ui {

bridge::Future<void> ServerModel::startService() {
  record("startService");
  serviceStarted = true;
  if (attachEventListener) attachEventListener();
  return ctx_.bridge().mainStartService();
}

}  // namespace ui
