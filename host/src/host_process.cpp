/*
 * Keeps the process's windows in one table by id and runs one app instance in each. make() builds
 * a window's parts and enters it in the table and the hub, start() runs the app's start function
 * against the window's entry, and destroy() takes the window out again when that start yields
 * nothing or the window is closed. The other window calls look up the frame by id and answer
 * false, nullopt or an error when there is none. Windows share the services, except that each has
 * its own view of the appearance and, where one exists, the wake lock.
 */
#include "host/host_process.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <zyk_common/log.hpp>

#include "host/launch.hpp"
#include "ui/windows/window_hub.hpp"

namespace host {
namespace {

const zyk_common::log::Target kHostProcessLog{"host"};

class NoLinks final : public app::LinkSource {
 public:
  std::optional<QString> initialLink() override { return std::nullopt; }
  void listen(Handler) override {}
};

// One window's view of the shared system appearance: each window installs
// its own callback; the process hands every change to all of them.
class WindowAppearance final : public ui::SystemAppearance {
 public:
  // The base may be null: current() then answers light, and no change ever comes from it.
  explicit WindowAppearance(std::shared_ptr<ui::SystemAppearance> base) : base_(std::move(base)) {}
  ui::Appearance current() const override { return base_ ? base_->current() : ui::Appearance::light; }
  void onChanged(std::function<void(ui::Appearance)> callback) override { callback_ = std::move(callback); }
  void changed(ui::Appearance appearance) const {
    if (callback_) callback_(appearance);
  }

 private:
  std::shared_ptr<ui::SystemAppearance> base_;
  std::function<void(ui::Appearance)> callback_;
};

// One window's hold on the process's wake lock: the system's lock stays
// on while any window holds its own, so one window letting go does not
// lift another's.
class WindowWakeLock final : public ui::WakeLock {
 public:
  WindowWakeLock(std::shared_ptr<ui::WakeLock> base, std::shared_ptr<int> holders)
      : base_(std::move(base)), holders_(std::move(holders)) {}
  // Gives back a hold that is still on, so the shared count does not stay up after the window is
  // gone.
  ~WindowWakeLock() override { setEnabled(false); }
  // A repeated value returns before the count is touched, so one window counts at most once. With
  // two windows: the first on takes the count 0 to 1 and turns the system lock on, the second
  // takes it to 2 and changes nothing, the first off brings it to 1, and the second off reaches 0
  // and turns the lock off.
  void setEnabled(bool on) override {
    if (on == on_ || !base_) return;
    on_ = on;
    *holders_ += on ? 1 : -1;
    if (*holders_ == (on ? 1 : 0)) base_->setEnabled(on);
  }

 private:
  std::shared_ptr<ui::WakeLock> base_;
  std::shared_ptr<int> holders_;
  bool on_ = false;
};

}  // namespace

// Members are destroyed from the last to the first, so the order here matters: the instance goes
// before the entry it was started with, and the channel before the frame it was built on.
struct HostProcess::Window {
  int id = 0;
  std::shared_ptr<WindowAppearance> appearance;
  app::HostServices services;
  std::unique_ptr<HostFrame> frame;
  std::shared_ptr<QtHostChannel> channel;
  std::unique_ptr<Entry> entry;
  std::unique_ptr<app::AppWindow> instance;
};

// What one window's instance sees of the host.
class HostProcess::Entry final : public app::HostWindow {
 public:
  // Holds plain references, so the process and the Window must outlive it. The Window sits on the
  // heap, so its address stays the same when its owning pointer moves into the table.
  Entry(HostProcess& process, Window& window) : process_(process), window_(window) {}
  QWidget& frame() override { return *window_.frame; }
  app::WindowManager& windowManager() override { return *window_.frame; }
  app::MultiWindow& multiWindow() override { return process_; }
  app::Screens& screens() override { return process_; }
  app::WindowHub& hub() override { return process_.hub(); }
  std::shared_ptr<bridge::HostChannel> hostChannel() override { return window_.channel; }
  const app::HostServices& services() override { return window_.services; }
  // Only window 0 hears links. The others get a source that has no first link and drops the
  // handler, so one link is not opened in several windows.
  app::LinkSource& links() override { return window_.id == 0 ? *process_.links_ : *process_.noLinks_; }

 private:
  HostProcess& process_;
  Window& window_;
};

HostProcess::HostProcess(app::AppStartFn appStart, app::HostServices services,
                         std::shared_ptr<app::LinkSource> links)
    : start_(appStart),
      services_(std::move(services)),
      links_(links ? std::move(links) : std::make_shared<NoLinks>()),
      noLinks_(std::make_shared<NoLinks>()),
      hub_(std::make_unique<ui::QueuedWindowHub>()) {
  if (services_.appearance) {
    // The one callback on the shared service fans out to the windows. It walks the table at the
    // time of the change, so windows made later are included.
    services_.appearance->onChanged([this](ui::Appearance appearance) {
      for (const auto& [id, window] : windows_) window->appearance->changed(appearance);
    });
  }
}

HostProcess::~HostProcess() {
  // Instances first (newest first), then their frames.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) it->second->instance.reset();
  // No instance is left by now, so none can reach another window's frame while the frames are
  // being freed.
  windows_.clear();
}

app::WindowHub& HostProcess::hub() { return *hub_; }

// Returns a borrowed pointer that holds until destroy(id), as the table owns the window. The id
// must be new, because an entry under the same id would be replaced. The window has no instance
// yet; start() adds it.
HostProcess::Window* HostProcess::make(int id, bool isMain) {
  auto window = std::make_unique<Window>();
  window->id = id;
  window->appearance = std::make_shared<WindowAppearance>(services_.appearance);
  // A copy of the pointers: the untouched services remain the same objects for every window, and
  // only the two replaced below are the window's own.
  window->services = services_;
  window->services.appearance = window->appearance;
  if (services_.wakeLock) {
    window->services.wakeLock = std::make_shared<WindowWakeLock>(services_.wakeLock, wakeHolders_);
  }
  window->frame = std::make_unique<HostFrame>(isMain);
  window->channel = std::make_shared<QtHostChannel>(*window->frame);
  window->channel->onTerminate = [this] {
    // Looked up when the app asks to end, so an onTerminate set after the window was made still
    // counts. Without one, the event loop ends with code 0.
    if (onTerminate) {
      onTerminate();
    } else {
      QCoreApplication::exit(0);
    }
  };
  window->entry = std::make_unique<Entry>(*this, *window);
  Window* raw = window.get();
  windows_[id] = std::move(window);
  hub_->addWindow(id);
  return raw;
}

// Needs the entry that make() built. A null instance means the app started nothing, and the caller
// then has to destroy the window.
bool HostProcess::start(Window& window, const QStringList& args) {
  window.instance = start_(*window.entry, args);
  return window.instance != nullptr;
}

// The first window has id 0 in every role. links() and subWindowIds() rely on that number to tell
// it from the rest.
bool HostProcess::startFirst(const QStringList& args) {
  // The installer's frame is transparent like every window but the main one.
  Window* window = make(0, isMainRole(args));
  if (start(*window, args)) return true;
  destroy(0);
  return false;
}

// The pointer is borrowed and ends with the window, so look it up again rather than keep it across
// turns of the event loop.
HostFrame* HostProcess::frameOf(int windowId) const {
  auto it = windows_.find(windowId);
  return it == windows_.end() ? nullptr : it->second->frame.get();
}

// The app learns its role from the arguments: for id 3 and the text {} they are "multi_window",
// "3" and "{}". The id is used up even when the start fails, so a later window does not get it.
zyk::Result<int> HostProcess::createWindow(const std::string& argumentJson) {
  const int id = nextId_++;
  Window* window = make(id, false);
  if (!start(*window,
             {QStringLiteral("multi_window"), QString::number(id), QString::fromStdString(argumentJson)})) {
    destroy(id);
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "the window's arguments start nothing");
  }
  return id;
}

std::vector<int> HostProcess::subWindowIds() const {
  std::vector<int> ids;
  for (const auto& [id, window] : windows_) {
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

bool HostProcess::setFrame(int windowId, const QRectF& rect) {
  HostFrame* f = frameOf(windowId);
  if (f == nullptr) return false;
  f->setFrameRect(rect);
  return true;
}

// A hidden window answers nullopt just like an unknown id, while setFrame() also works on a hidden
// one.
std::optional<QRectF> HostProcess::frame(int windowId) const {
  HostFrame* f = frameOf(windowId);
  if (f == nullptr || !f->QWidget::isVisible()) return std::nullopt;
  return f->frameRect();
}

// True tells only that the window exists and fn ran on its frame, not that the frame did what was
// asked.
template <class Fn>
bool withFrame(HostFrame* f, Fn&& fn) {
  if (f == nullptr) return false;
  fn(*f);
  return true;
}

bool HostProcess::center(int windowId) {
  return withFrame(frameOf(windowId), [](HostFrame& f) { f.center(); });
}
bool HostProcess::setTitle(int windowId, const QString& title) {
  return withFrame(frameOf(windowId), [&](HostFrame& f) { f.setTitle(title); });
}
bool HostProcess::show(int windowId) {
  return withFrame(frameOf(windowId), [](HostFrame& f) { f.show(); });
}
bool HostProcess::hide(int windowId) {
  return withFrame(frameOf(windowId), [](HostFrame& f) { f.hide(); });
}
bool HostProcess::focus(int windowId) {
  return withFrame(frameOf(windowId), [](HostFrame& f) { f.focus(); });
}
bool HostProcess::setPreventClose(int windowId, bool on) {
  return withFrame(frameOf(windowId), [on](HostFrame& f) { f.setPreventClose(on); });
}
bool HostProcess::maximize(int windowId) {
  return withFrame(frameOf(windowId), [](HostFrame& f) { f.maximize(); });
}
bool HostProcess::setFullScreen(int windowId, bool on) {
  return withFrame(frameOf(windowId), [on](HostFrame& f) { f.setFullScreen(on); });
}
bool HostProcess::setMovable(int windowId, bool on) {
  return withFrame(frameOf(windowId), [on](HostFrame& f) { f.setMovable(on); });
}
bool HostProcess::addListener(int windowId, app::WindowEventListener* listener) {
  return withFrame(frameOf(windowId), [listener](HostFrame& f) { f.addListener(listener); });
}

// Here nullopt means an unknown window, which callers can tell from a window that is not
// maximized.
std::optional<bool> HostProcess::isMaximized(int windowId) const {
  HostFrame* f = frameOf(windowId);
  if (f == nullptr) return std::nullopt;
  return f->isMaximized();
}

std::optional<bool> HostProcess::isFullScreen(int windowId) const {
  HostFrame* f = frameOf(windowId);
  if (f == nullptr) return std::nullopt;
  return f->isFullScreen();
}

// An unknown id is ignored, so a listener may still sign off after its window has gone.
void HostProcess::removeListener(int windowId, app::WindowEventListener* listener) {
  if (HostFrame* f = frameOf(windowId)) f->removeListener(listener);
}

// The window disappears from the screen at once but stays in the table until the queued destroy()
// runs. A second close in between queues another destroy(), which then finds nothing and returns.
zyk::Result<void> HostProcess::close(int windowId) {
  HostFrame* f = frameOf(windowId);
  if (f == nullptr) {
    return zyk::make_error(zyk::ErrorKind::InvalidInput, "no window " + std::to_string(windowId));
  }
  f->hide();
  // A window may close itself from its own code: it goes on a later turn.
  QTimer::singleShot(0, QCoreApplication::instance(), [this, windowId] { destroy(windowId); });
  return {};
}

// The hub drops the window first, then the instance ends while its frame still exists, and erasing
// the entry frees the rest. An unknown id does nothing.
void HostProcess::destroy(int windowId) {
  auto it = windows_.find(windowId);
  if (it == windows_.end()) return;
  hub_->removeWindow(windowId);
  it->second->instance.reset();
  windows_.erase(it);
}

// The error text is optional and tells the two failures apart: no such window, or a window that no
// screen holds.
std::optional<app::ScreenInfo> HostProcess::screenOfWindow(int windowId, QString* error) const {
  HostFrame* f = frameOf(windowId);
  QScreen* s = f != nullptr ? f->QWidget::screen() : nullptr;
  if (s == nullptr) {
    if (error != nullptr)
      *error = (f == nullptr ? QStringLiteral("no window ") : QStringLiteral("no screen holds window ")) +
               QString::number(windowId);
    return std::nullopt;
  }
  return app::ScreenInfo{QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()};
}

std::vector<app::ScreenInfo> HostProcess::screens() const {
  std::vector<app::ScreenInfo> out;
  QList<QScreen*> list = QGuiApplication::screens();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) {
    // Puts the primary screen at the front, so it is the first entry whenever there is one.
    list.removeAll(primary);
    list.prepend(primary);
  }
  for (QScreen* s : list) {
    out.push_back({QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()});
  }
  return out;
}

}  // namespace host
