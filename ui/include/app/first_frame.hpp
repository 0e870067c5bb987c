#pragma once
// A widget of App that paints a session's remote screen carries the dynamic
// property kFirstFramePendingProperty set to true from the moment it shows a
// session until it has painted that session's first frame, and false
// otherwise. The host reads it from its frames' widget trees (its
// screenshot hook waits while a shown widget of a window carries true).

namespace app {

inline constexpr char kFirstFramePendingProperty[] = "appFirstFramePending";

}  // namespace app
