/*
 * Keeps a window's open dialogs by tag, chooses the overlay they are shown in and closes them with
 * an empty result. Dismissal takes dialogs out of the list before completing them, since a
 * completion can call back into the manager. Each open dialog also has a back interceptor under
 * its tag, which is removed along with it. The visibility flag of the mobile actions is held here
 * as well and can be saved as a local option.
 */
#include "ui/models/dialog_manager.hpp"

#include <algorithm>
#include <exception>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDialogManagerLog{"ui::models"};

}  // namespace

OverlayDialogManager::OverlayDialogManager(WindowContext& ctx)
    : ctx_(ctx), overlayState_(std::make_shared<OverlayKeyState>(ctx)) {}

// Takes down the layers and back interceptors without calling completeEmpty.
OverlayDialogManager::~OverlayDialogManager() {
  alive_.reset();
  for (auto& [tag, dialog] : dialogs_) {
    if (dialog->entry) dialog->entry->remove();
    removeBackInterceptors(tag);
  }
}

// An exception thrown by fn ends here and is logged, so the caller carries on.
void OverlayDialogManager::settleGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kDialogManagerLog, "Dialog complete catch error: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kDialogManagerLog, "Dialog complete catch error: unknown");
  }
}

// Returns null when there is no holder; the root is chosen here only for forceGlobal.
Overlay* OverlayDialogManager::pickOverlay(bool forceGlobal) const {
  if (forceGlobal) return OverlayDirectory::of(ctx_).root();
  return overlayState_ ? overlayState_->state() : nullptr;
}

// The count goes up after the tag is made, so the first tag is "0".
QString OverlayDialogManager::takeCounterTag() { return QString::number(counter_++); }

void OverlayDialogManager::store(const QString& tag, std::shared_ptr<DialogBase> dialog) {
  auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const auto& e) { return e.first == tag; });
  if (it != dialogs_.end()) {
    // A reused tag keeps its place in the list.
    it->second = std::move(dialog);  // the earlier dialog stays shown; only its own close reaches it
  } else {
    dialogs_.emplace_back(tag, std::move(dialog));
  }
}

void OverlayDialogManager::eraseTag(const QString& tag) {
  std::erase_if(dialogs_, [&](const auto& e) { return e.first == tag; });
}

void OverlayDialogManager::addBackInterceptor(const QString& tag, std::function<void()> dismiss) {
  // Every back request stops here while the dialog is open.
  BackInterceptors::of(ctx_).add(tag, [dismiss = std::move(dismiss)] {
    dismiss();
    return true;
  });
}

void OverlayDialogManager::removeBackInterceptors(const QString& tag) { BackInterceptors::of(ctx_).removeTag(tag); }

// An unknown tag does nothing.
void OverlayDialogManager::dismissByTag(const QString& tag) {
  auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const auto& e) { return e.first == tag; });
  if (it == dialogs_.end()) return;
  // This copy keeps the dialog alive after the erase. Erasing first means that a completion
  // dismissing the same tag again finds nothing.
  std::shared_ptr<DialogBase> dialog = it->second;
  dialogs_.erase(it);
  dialog->completeEmpty();
  removeBackInterceptors(tag);
}

void OverlayDialogManager::dismissAll() {
  // A completion may show or dismiss dialogs; work on what is open now.
  auto open = std::move(dialogs_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly. Dialogs shown by a
  // completion go into this fresh list and stay open.
  dialogs_.clear();
  for (auto& [tag, dialog] : open) {
    dialog->completeEmpty();
    removeBackInterceptors(tag);
  }
}

bool OverlayDialogManager::existing(const QString& tag) const {
  return std::any_of(dialogs_.begin(), dialogs_.end(), [&](const auto& e) { return e.first == tag; });
}

std::vector<QString> OverlayDialogManager::tags() const {
  std::vector<QString> out;
  out.reserve(dialogs_.size());
  for (const auto& e : dialogs_) out.push_back(e.first);
  return out;
}

void OverlayDialogManager::setOverlayState(std::shared_ptr<OverlayKeyState> holder) {
  overlayState_ = std::move(holder);
}

// The flag changes at once without waiting for the write, and a failed write is only logged.
void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store) {
    ctx_.bridge()
        .setLocalUiOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"))
        .then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kDialogManagerLog, "set showMobileActions: {}", r.error().toString().toStdString());
        });
  }
  mobileActionsVisible_.set(visible);
}

// Only the exact text "N" hides the actions, so an unset option shows them.
bool mobileActionsVisibleFromStored(const QString& stored) { return stored != u"N"; }

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  auto v = ctx_.bridge().getLocalUiOption(QStringLiteral("showMobileActions"));
  // A failed read is treated as unset and therefore gives visible.
  mobileActionsVisible_.set(mobileActionsVisibleFromStored(v.ok() ? v.value() : QString()));
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  // Without a layer, neither the flag nor the stored option is touched.
  if (!mobileActionsEntry_) return;
  mobileActionsEntry_->remove();
  mobileActionsEntry_.reset();
  setMobileActionsOverlayVisible(false, store);
}

}  // namespace ui
