#pragma once
// The root of a window's view tree that can rebuild everything below it at
// once (a new language or theme touches every text and colour). Its content
// is whatever the builder makes; `rebuild` throws the content away and asks
// the builder again.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace ui {

class WindowContext;

class RefreshWrapper final : public QWidget {
 public:
  // Makes the content; the wrapper takes it as its child. May answer null
  // (no content), or the wrapper's current content, which then stays as it
  // is (a page whose state must outlive a new language or theme).
  using Builder = std::function<QWidget*(RefreshWrapper& wrapper)>;

  // With `windowRoot` the content is the window's root view (`rootView`)
  // after every build.
  RefreshWrapper(WindowContext& ctx, Builder builder, bool windowRoot, QWidget* parent = nullptr);
  ~RefreshWrapper() override;

  // The nearest wrapper at or above `context`; none (and a debug line) when
  // there is none.
  static RefreshWrapper* of(const QWidget* context);

  // Logs "=====Global State Rebuild (win-<ID or main>)=====", marks every
  // view below for a new build when the window has a root view, sends the
  // fixed light or dark preference to the host frame, and builds the
  // content again.
  void rebuild();

  QWidget* content() const { return content_; }
  // How many views the last rebuild's walk marked (0 when it skipped it).
  int lastMarked() const { return lastMarked_; }

 private:
  void build();

  WindowContext& ctx_;
  Builder builder_;
  bool windowRoot_;
  QPointer<QWidget> content_;
  int lastMarked_ = 0;
};

// The window's root view (the content of its root wrapper), or null before
// there is one. Start-up may set it directly.
QWidget* rootView(WindowContext& ctx);
void setRootView(WindowContext& ctx, QWidget* view);

}  // namespace ui
