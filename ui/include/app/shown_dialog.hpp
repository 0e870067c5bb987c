#pragma once
// The content view of a modal layer that App shows over a window (a dialog,
// a message box) carries the dynamic property kDialogViewProperty set to
// true. The host reads it from its frames' widget trees (its screenshot
// hook can grab each dialog as it shows, named by the view's object name).

namespace app {

inline constexpr char kDialogViewProperty[] = "appDialogView";

}  // namespace app
