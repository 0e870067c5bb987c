#pragma once
// The local keyboard layout type ("ISO", "Not ISO", or "" while none is
// set), as the core stores it, and the chooser that asks for it when a
// session with a peer needs it. On this system the type never matters (the
// local platform answers "" for every peer), so the chooser opens neither
// at a session start nor from the keyboard menu; it is complete all the
// same, and tests reach it through an injected local platform.

#include <QString>

#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class OverlayDialogManager;
class WindowContext;

// The window's KBLayoutType, made at first use; "" at start.
Observable<QString>& kbLayoutType(WindowContext& ctx);
// Reads the stored type into kbLayoutType.
void refreshKbLayoutType(WindowContext& ctx);

// The local platform under which the layout type matters for a peer of
// `peerPlatform`; "" when it does not. This system's answer.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);

// Opens the chooser dialog; the view registers it in the window's registry
// (empty tag). `setter` stores a choice and answers whether it was taken.
class KbLayoutChooserDialog {
 public:
  virtual ~KbLayoutChooserDialog() = default;
  virtual void open(WindowContext& ctx, const QString& title, OverlayDialogManager& dialogs,
                    std::function<bridge::Future<bool>(const QString& type)> setter) = 0;
};

class KbLayoutChooser {
 public:
  using LocalPlatform = std::function<QString(const QString& peerPlatform)>;
  explicit KbLayoutChooser(WindowContext& ctx, LocalPlatform localPlatform = &getLocalPlatformForKBLayoutType);

  QString localPlatformFor(const QString& peerPlatform) const { return localPlatform_(peerPlatform); }
  // After a session's first frame: opens the chooser when the type matters
  // and none is stored.
  void showIfNeeded(const QString& peerPlatform, OverlayDialogManager& dialogs);
  // Title "Select local keyboard type (<platform>)"; nothing without a
  // registered dialog.
  void show(const QString& localPlatform, OverlayDialogManager& dialogs);
  // Stores `type`, reads it back; true when it was taken.
  bridge::Future<bool> set(const QString& type);

 private:
  WindowContext& ctx_;
  LocalPlatform localPlatform_;
};

// The local platform that a window's session start asks instead of this
// system's answer, registered in the window's registry (empty tag). The
// product registers none; tests register one to reach the chooser.
struct KbLayoutLocalPlatform {
  KbLayoutChooser::LocalPlatform answer;
};

}  // namespace ui
