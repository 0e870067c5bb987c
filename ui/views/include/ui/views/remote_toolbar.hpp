#pragma once
// The session toolbar layer of a remote page. It holds no buttons yet: it
// takes the page's three hook-up operations and covers nothing, so the
// remote image below it keeps every pointer event.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace ui {

class FFI;
class ToolbarState;
class WindowContext;

struct RemoteToolbarHooks {
  // Registers the enter/leave-image listener under a key, replacing an
  // earlier one.
  std::function<void(const QString& key, std::function<void(bool entered)> listener)> onEnterOrLeaveImageSetter;
  // Removes the registration made under that key.
  std::function<void(const QString& key)> onEnterOrLeaveImageCleaner;
  // The page's rebuild request.
  std::function<void()> rebuild;
};

class RemoteToolbar final : public QWidget {
 public:
  RemoteToolbar(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
                std::shared_ptr<ToolbarState> state, RemoteToolbarHooks hooks, QWidget* parent = nullptr);
  ~RemoteToolbar() override;

  const QString& peerId() const { return peerId_; }
  ToolbarState& state() const { return *state_; }
  // The key the toolbar registered its listener under.
  const QString& listenerKey() const { return key_; }

 private:
  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> session_;
  std::shared_ptr<ToolbarState> state_;
  RemoteToolbarHooks hooks_;
  QString key_;
};

}  // namespace ui
