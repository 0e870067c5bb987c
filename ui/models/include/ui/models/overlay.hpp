#pragma once
// Overlays, model side: a stack of layers drawn above a window's content (or
// above one page), found by key; the window's back interceptors; and the key
// rules of the dialog frame. The widget that implements `Overlay` lives in
// ui/views (`OverlayHost`); models and their tests see only this interface.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ui {

class WindowContext;

// One layer of an overlay. Removing it drops what it shows; an entry held
// after its overlay went away reports `mounted()` false and ignores calls.
class OverlayEntry {
 public:
  virtual ~OverlayEntry() = default;
  // Takes the layer out of its overlay; later calls do nothing.
  virtual void remove() = 0;
  // Runs the layer's builder again and puts the new content in place of the
  // old one (which is deleted on a later turn of the event loop).
  virtual void markNeedsBuild() = 0;
  virtual bool mounted() const = 0;
};

struct LayerSpec {
  // Makes the layer's content, a view parented to `parent` (the layer).
  // Called when the layer is inserted and at every `markNeedsBuild`.
  std::function<QObject*(QObject* parent)> builder;
  // A modal layer shades the overlay and takes every pointer event; a
  // non-modal one lets all pointer input through to what lies below.
  bool modal = true;
  // Modal layers: a pointer release on the shade, outside the content.
  std::function<void()> onShadeReleased;
  // Non-modal layers: where the content stands, -1 (left, top) to 1 (right,
  // bottom). Modal content is centred.
  double alignX = 0;
  double alignY = 0;
  // Non-modal layers: the content itself takes clicks (the rest of the
  // layer still lets them through).
  bool contentClickable = false;
};

class Overlay {
 public:
  virtual ~Overlay() = default;
  // Inserts a layer at the top.
  virtual std::shared_ptr<OverlayEntry> insert(LayerSpec spec) = 0;
  // An object that lives as long as the overlay, on the window's thread:
  // the context of the replies its layers wait for.
  virtual QObject* context() = 0;
  // Layers shown now.
  virtual std::size_t layerCount() const = 0;
};

// The overlays of one window by key, and the overlay of its root view (what
// stands for the window's global navigator key). Hosts add themselves when
// made and take themselves out when they go.
class OverlayDirectory {
 public:
  static OverlayDirectory& of(WindowContext& ctx);

  void add(const QString& key, Overlay* overlay);
  // Takes `overlay` out under every key and as root.
  void forget(Overlay* overlay);
  void setRoot(Overlay* overlay) { root_ = overlay; }
  Overlay* find(const QString& key) const;
  Overlay* root() const { return root_; }
  // A key no overlay uses yet.
  QString freshKey();

 private:
  std::map<QString, Overlay*> byKey_;
  Overlay* root_ = nullptr;
  uint64_t nextKey_ = 1;
};

// Names the overlay into which a dialog manager shows its dialogs: the one
// under `key` while it lives, else the window's root overlay, else none.
class OverlayKeyState {
 public:
  // A fresh key that no view uses (dialogs go to the root overlay).
  explicit OverlayKeyState(WindowContext& ctx);
  OverlayKeyState(WindowContext& ctx, QString key);
  virtual ~OverlayKeyState() = default;
  OverlayKeyState(const OverlayKeyState&) = delete;
  OverlayKeyState& operator=(const OverlayKeyState&) = delete;

  const QString& key() const { return key_; }
  Overlay* state() const;
  WindowContext& context() const { return ctx_; }

 private:
  WindowContext& ctx_;
  QString key_;
};

// The window's back-request interceptors, newest first. A back request (on
// this platform only the Back key; there is no system back gesture) goes to
// the newest interceptor, then the older ones while each answers false.
class BackInterceptors {
 public:
  using Interceptor = std::function<bool()>;  // true: handled, go no further
  static BackInterceptors& of(WindowContext& ctx);

  uint64_t add(const QString& tag, Interceptor fn);
  void removeTag(const QString& tag);
  // True when an interceptor stopped the request.
  bool dispatch();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t id;
    QString tag;
    Interceptor fn;
  };
  std::vector<Entry> entries_;  // oldest first
  uint64_t next_ = 1;
};

// The key rules of the dialog frame, per build of the frame: Escape cancels
// and is always consumed; Enter submits while Tab was not pressed in this
// build and the frame has a submit action; Tab moves the focus and from then
// on Enter is left to the focused control. A new build starts afresh.
class DialogKeyRules {
 public:
  enum class Action { none, submit, cancel, focusNext };
  struct KeyResult {
    bool consumed = false;
    Action action = Action::none;
    friend bool operator==(const KeyResult&, const KeyResult&) = default;
  };

  void reset() { tabPressed_ = false; }
  // `key` is a Qt::Key; `down` false for a release.
  KeyResult onKey(int key, bool down, bool hasSubmit, bool hasCancel);
  bool tabPressed() const { return tabPressed_; }

 private:
  bool tabPressed_ = false;
};

}  // namespace ui
