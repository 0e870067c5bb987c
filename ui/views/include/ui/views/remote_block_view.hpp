#pragma once
// Views that keep the local pointer and keyboard away from a page: a
// container that absorbs pointer input and excludes focus while blocked,
// and the page wrapper that blocks while a remote technician moves the
// mouse (checked when the pointer enters, lifted when it leaves).

#include <QPointer>
#include <QWidget>

#include <utility>
#include <vector>
#include <memory>

#include "ui/core/observable.hpp"
#include "ui/models/remote_block.hpp"

namespace ui {

class WindowContext;

// `child` filling the container; while blocked, a transparent surface above
// it takes every pointer event and no widget inside can take the focus.
class PreventMouseKey final : public QWidget {
 public:
  explicit PreventMouseKey(QWidget* child, bool block = false, QWidget* parent = nullptr);
  void setBlocked(bool block);
  bool blocked() const { return blocked_; }
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> child_;
  QWidget* absorber_;
  std::vector<std::pair<QPointer<QWidget>, Qt::FocusPolicy>> savedFocus_;
  bool blocked_ = false;
};
PreventMouseKey* preventMouseKeyBuilder(bool block, QWidget* child);

// The page wrapper: follows `block`; with `mask`, a black veil at 50 %
// opacity over the child while blocked.
class RemoteBlock final : public QWidget {
 public:
  RemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
              BlockPermission use = {}, QWidget* parent = nullptr);
  const std::shared_ptr<BlockFlag>& block() const { return block_; }
  bool maskShown() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void redraw();

  WindowContext& ctx_;
  std::shared_ptr<BlockFlag> block_;
  BlockPermission use_;
  PreventMouseKey* inner_;
  QWidget* veil_ = nullptr;
  Subscription sub_;
};
RemoteBlock* buildRemoteBlock(WindowContext& ctx, std::shared_ptr<BlockFlag> block, QWidget* child, bool mask,
                              BlockPermission use = {});

}  // namespace ui
