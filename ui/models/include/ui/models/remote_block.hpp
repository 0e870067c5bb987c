#pragma once
// Keeping the local user's pointer off a page while a remote technician
// moves the mouse: whether the technician's permissions allow it, and the
// check run when the pointer enters the page.

#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

// A page's block flag: views keep it in a shared_ptr, checks hold it weakly
// and write nothing once the page is gone.
using BlockFlag = Observable<bool>;

// Whether the remote side's permissions allow blocking the local user:
// "is-remote-modify-enabled-by-control-permissions" "true" no, "false" yes;
// else access mode "view" yes, "full" no, any other mode unless
// "allow-remote-config-modification" is on. A failed read counts as "".
Task<bool> canBeBlocked(WindowContext& ctx);

// The optional permission check of a page (the callers pass canBeBlocked).
using BlockPermission = std::function<Task<bool>(WindowContext&)>;

// How recent a remote mouse movement blocks the page.
inline constexpr int64_t kRemoteMouseBlockMs = 120;

// Decides whether the page is to be blocked now and writes `block`: false
// when `use` says no; else true when the core's last remote-driven mouse
// input (refreshed, then read 120 ms later) lies less than 120 ms before
// the check started. Two checks close together both write, the later
// answer winning.
void shouldBeBlocked(WindowContext& ctx, std::weak_ptr<BlockFlag> block, BlockPermission use = {});

}  // namespace ui
