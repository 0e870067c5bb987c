/*
 * Keeps per-window bookkeeping for overlays and back handling, and turns dialog key presses into
 * actions. The overlay directory and the back interceptors are each created on first use in the
 * window context's registry and found again there by tag, so callers with the same context share
 * one instance. Overlay lookup falls back to the root, and a back request walks the interceptors
 * until one accepts it.
 */
#include "ui/models/overlay.hpp"

#include <algorithm>

#include "ui/core/window_context.hpp"

namespace ui {

OverlayDirectory& OverlayDirectory::of(WindowContext& ctx) {
  static const QString kOverlayDirectoryTag = QStringLiteral("overlay_directory");
  if (auto* d = ctx.registry().tryFind<OverlayDirectory>(kOverlayDirectoryTag)) return *d;
  return ctx.registry().putPermanent<OverlayDirectory>(kOverlayDirectoryTag, std::make_shared<OverlayDirectory>());
}

void OverlayDirectory::add(const QString& key, Overlay* overlay) { byKey_[key] = overlay; }

// One overlay may sit under several keys, so the whole map is walked. The map holds plain
// pointers, so an overlay that goes away without this call would leave a dangling one behind.
void OverlayDirectory::forget(Overlay* overlay) {
  for (auto it = byKey_.begin(); it != byKey_.end();) {
    it = it->second == overlay ? byKey_.erase(it) : std::next(it);
  }
  if (root_ == overlay) root_ = nullptr;
}

Overlay* OverlayDirectory::find(const QString& key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second;
}

QString OverlayDirectory::freshKey() { return QStringLiteral("overlay-%1").arg(nextKey_++); }

OverlayKeyState::OverlayKeyState(WindowContext& ctx) : ctx_(ctx), key_(OverlayDirectory::of(ctx).freshKey()) {}
OverlayKeyState::OverlayKeyState(WindowContext& ctx, QString key) : ctx_(ctx), key_(std::move(key)) {}

Overlay* OverlayKeyState::state() const {
  OverlayDirectory& dir = OverlayDirectory::of(ctx_);
  if (Overlay* own = dir.find(key_)) return own;
  return dir.root();
}

BackInterceptors& BackInterceptors::of(WindowContext& ctx) {
  static const QString kBackInterceptorsTag = QStringLiteral("back_interceptors");
  if (auto* b = ctx.registry().tryFind<BackInterceptors>(kBackInterceptorsTag)) return *b;
  return ctx.registry().putPermanent<BackInterceptors>(kBackInterceptorsTag, std::make_shared<BackInterceptors>());
}

uint64_t BackInterceptors::add(const QString& tag, Interceptor fn) {
  // Ids only grow and entries are appended, so entries_ stays sorted by id, which dispatch()
  // relies on.
  const uint64_t id = next_++;
  entries_.push_back({id, tag, std::move(fn)});
  return id;
}

void BackInterceptors::removeTag(const QString& tag) {
  std::erase_if(entries_, [&](const Entry& e) { return e.tag == tag; });
}

bool BackInterceptors::dispatch() {
  // Newest first; an interceptor may remove entries (its dialog closing), so
  // each step looks up the next older one by id.
  uint64_t below = UINT64_MAX;
  for (;;) {
    // With ids 3, 5 and 8, if 8 removes 5 and declines, the search below 8 lands on 3. Entries
    // added during the walk get higher ids and are not visited.
    auto it = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) { return e.id < below; });
    if (it == entries_.rend()) return false;
    below = it->id;
    // A copy, because the call may remove its own entry and with it the stored function.
    Interceptor fn = it->fn;
    if (fn && fn()) return true;
  }
}

DialogKeyRules::KeyResult DialogKeyRules::onKey(int key, bool down, bool hasSubmit, bool hasCancel) {
  switch (key) {
    case Qt::Key_Escape:
      // The release carries no action, so one key stroke cancels once.
      return {true, down && hasCancel ? Action::cancel : Action::none};
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // After a Tab press, Enter gets the same empty result as an unknown key and no longer
      // submits.
      if (tabPressed_ || !hasSubmit) return {};
      return {true, down ? Action::submit : Action::none};
    case Qt::Key_Tab:
      if (!down) return {true, Action::none};
      tabPressed_ = true;
      return {true, Action::focusNext};
    default:
      return {};
  }
}

}  // namespace ui
