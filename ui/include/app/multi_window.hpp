#pragma once
// The host's multi-window facility: it creates the session windows of one
// process and works on any window's native frame by window ID. The main
// window has ID 0; session windows get 1, 2, ... in creation order, never
// reused. Calls are made on the window's thread and act at once; a call for
// an ID that names no window does nothing and answers false (or none).
// Inter-window method calls go through WindowHub (window_hub.hpp).

#include <QRectF>
#include <QString>

#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_manager.hpp"

namespace app {

// The kind of a window. The index is the "type" of a session window's
// argument; the name is part of stored option keys.
enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

inline constexpr std::array<std::string_view, 7> kWindowTypeNames = {
    "Main", "RemoteDesktop", "FileTransfer", "ViewCamera", "PortForward", "Terminal", "Unknown"};

constexpr int windowTypeIndex(WindowType type) { return static_cast<int>(type); }
constexpr std::string_view windowTypeName(WindowType type) {
  return kWindowTypeNames[static_cast<std::size_t>(type)];
}

// None outside 0 to 6.
constexpr std::optional<WindowType> windowTypeFromIndex(int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(kWindowTypeNames.size())) return std::nullopt;
  return static_cast<WindowType>(index);
}

// The exact name ("RemoteDesktop"); none for any other text.
constexpr std::optional<WindowType> windowTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kWindowTypeNames.size(); ++i) {
    if (kWindowTypeNames[i] == name) return static_cast<WindowType>(i);
  }
  return std::nullopt;
}

class MultiWindow {
 public:
  virtual ~MultiWindow() = default;

  // Makes a hidden session window and starts its instance with the
  // arguments {"multi_window", its ID, `argumentJson`}; answers the ID. An
  // error when no window could be made.
  virtual zyk::Result<int> createWindow(const std::string& argumentJson) = 0;
  // The IDs of the session windows that exist, in creation order.
  virtual std::vector<int> subWindowIds() const = 0;

  virtual bool setFrame(int windowId, const QRectF& frame) = 0;
  // The normal frame; none when the window does not exist or cannot tell
  // (a hidden window).
  virtual std::optional<QRectF> frame(int windowId) const = 0;
  virtual bool center(int windowId) = 0;
  virtual bool setTitle(int windowId, const QString& title) = 0;
  virtual bool show(int windowId) = 0;
  virtual bool hide(int windowId) = 0;
  virtual bool focus(int windowId) = 0;
  // Destroys the window: its instance first, then its frame, on a later
  // turn of the event loop (a window may close itself from its own code);
  // the frame is hidden at once. An error when `windowId` names no window.
  virtual zyk::Result<void> close(int windowId) = 0;
  virtual bool setPreventClose(int windowId, bool on) = 0;
  virtual bool maximize(int windowId) = 0;
  virtual std::optional<bool> isMaximized(int windowId) const = 0;
  virtual bool setFullScreen(int windowId, bool on) = 0;
  virtual std::optional<bool> isFullScreen(int windowId) const = 0;
  virtual bool setMovable(int windowId, bool on) = 0;

  // The events of a session window's frame; false for an unknown ID.
  virtual bool addListener(int windowId, WindowEventListener* listener) = 0;
  virtual void removeListener(int windowId, WindowEventListener* listener) = 0;
};

}  // namespace app
