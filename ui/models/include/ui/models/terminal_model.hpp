#pragma once
// One terminal of a peer (`TerminalModel`) and the peer's shared terminal
// session (`TerminalConnectionManager`).
//
// The model asks the peer to open its terminal, writes the peer's output
// ("terminal_response" events) into its emulator, sends what the emulator
// produces (keys, pastes, replies, mouse reports) to the peer, tells the peer
// the terminal's size and closes it. Output that arrives before the view has
// a size is held, at most 8192 UTF-16 units; input typed before the terminal
// opened is sent in order right after it, and input typed meanwhile queues
// behind it. A UTF-8 character split between two data events is joined.
//
// All tabs of one peer share one session object, counted by the window's
// `TerminalConnectionManager` (a registry entry of the window).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/terminal/pallorin_terminal.hpp"
#include "ui/terminal/terminal_controller.hpp"
#include "ui/terminal/terminal_mouse.hpp"

namespace ui {

class FFI;
class WindowContext;

class TerminalModel {
 public:
  static constexpr qsizetype kMaxBufferedOutput = 8192;
  static constexpr int64_t kOpenTimeoutMs = 5000;
  static constexpr int64_t kCloseTimeoutMs = 3000;

  TerminalModel(FFI& ffi, int terminalId);
  ~TerminalModel();
  TerminalModel(const TerminalModel&) = delete;
  TerminalModel& operator=(const TerminalModel&) = delete;

  const QString peerId;
  const int terminalId;
  PallorinTerminal terminal;
  TerminalController terminalController;
  // The emulator's mouse handler while no view replaces it.
  WheelButtonFixMouseHandler mouseHandler;

  bool terminalOpened() const { return terminalOpened_; }
  bool disposed() const { return disposed_; }
  bool viewReady() const { return viewReady_; }
  // Told when the open state changes.
  Notifier openState;

  // Set by the page; each optional.
  std::function<void(int, int, int, int)> onTerminalResized;
  std::function<void()> onTerminalClosed;
  std::function<void(const QString&)> onClipboardWriteBlocked;
  std::function<void(const QString&)> onClipboardWriteSucceeded;
  // Runs a function after the view's next paint; set by the view. While
  // unset (no view) the readiness check waits, so an unshown terminal holds
  // at most 8192 units of output.
  void setFrameScheduler(std::function<void(std::function<void()>)> scheduler);

  bridge::Future<void> openTerminal(bool force = false);
  bridge::Future<void> onReady();
  bridge::Future<void> closeTerminal();
  void handleTerminalResponse(const Json& event);
  bridge::Future<void> pasteText(const QString& text);
  void dispose();

  static int getTerminalIdFromEvt(const Json& event);
  static bool getSuccessFromEvt(const Json& event);
  static int getExitCodeFromEvt(const Json& event);

  // Held output, for tests and the memory bench.
  qsizetype bufferedOutputLength() const { return bufferedOutputLength_; }
  qsizetype pendingInputCount() const { return static_cast<qsizetype>(pendingInput_.size()); }

 private:
  void handleOpened(const Json& event);
  void handleData(const Json& event);
  void writeToTerminal(const QString& text, bool suppress = false);
  void writeMessage(const QString& text);
  void writeChunk(const QString& text, bool suppress);
  void flushUtf8Tail();
  void scheduleMarkViewReady();
  void markViewReady();
  void handleResize(int cols, int rows, int cellWidth, int cellHeight);
  void handleInput(const QString& text);
  void sendInputPayload(const QString& data);
  Task<void> sendInput(QString data);
  Task<void> processBufferedInput();
  Task<void> openTask(bool force);
  Task<void> closeTask();
  Task<void> resizeTask(int rows, int cols);
  void requestRestore(const Json& sessions);
  bool peerAllowsClipboard() const;

  WindowContext& ctx_;
  std::weak_ptr<FFI> ffi_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  bool terminalOpened_ = false;
  bool disposed_ = false;
  std::vector<QString> pendingInput_;
  bool sendingPending_ = false;
  std::vector<QString> outputChunks_;
  std::vector<bool> outputSuppressFlags_;
  qsizetype bufferedOutputLength_ = 0;
  bool viewReady_ = false;
  bool viewReadyScheduled_ = false;
  bool viewReadyWaitsForFrame_ = false;
  bool replayPending_ = false;
  QByteArray utf8Tail_;
  bool feedPosted_ = false;
  std::function<void(std::function<void()>)> frameScheduler_;
};

// The peers' shared terminal sessions of one window: a registry entry of the
// window (empty tag), made on first use.
class TerminalConnectionManager {
 public:
  struct ConnectOptions {
    QString password;
    bool isSharedPassword = false;
    bool forceRelay = false;
    std::optional<QString> connToken;
  };

  static TerminalConnectionManager& of(WindowContext& ctx);

  explicit TerminalConnectionManager(WindowContext& ctx) : ctx_(ctx) {}

  std::shared_ptr<FFI> getConnection(const QString& peerId, const ConnectOptions& options);
  std::shared_ptr<FFI> getConnection(const QString& peerId) {
    return getConnection(peerId, ConnectOptions());
  }
  void releaseConnection(const QString& peerId);
  std::shared_ptr<FFI> getExistingConnection(const QString& peerId) const;
  bool hasConnection(const QString& peerId) const;
  int getTerminalCount(const QString& peerId) const;

 private:
  WindowContext& ctx_;
  std::map<QString, std::shared_ptr<FFI>> connections_;
  std::map<QString, int> refCount_;
};

}  // namespace ui
