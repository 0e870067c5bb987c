#pragma once
// The incoming side of the connection manager: the connected clients, one
// tab per client, when the connection-manager window shows, hides and
// closes, the connection status and the mirrored approval and password
// options, and the end-of-session summary with its rating file and debug
// log.
//
// One per session object; only the window-global one of the
// connection-manager window drives its window. All of it runs on the
// window's loop; handlers change the list and the tabs only between waits.

#include <QObject>
#include <QString>

#include <result/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;
class FFI;
class IDTextEditingController;
class DesktopTabController;

enum class ClientType { file, camera, terminal, portForward, remote };

// One incoming connection as the core describes it.
class Client {
 public:
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Counted by the chat and the file log, cleared by the side page.
  Observable<int> unreadChatMessageCount{0};

  ClientType type() const;
  // Strict: every required key holds its type ("id" an integer within
  // int32); the optional ones may be absent or null.
  static zyk::Result<std::shared_ptr<Client>> fromJson(const Json& json);
  // The 21 keys in their fixed order.
  Json toJson() const;
  // The permission member of a `cm_switch_permission` name; none for others.
  bool* permission(const QString& which);
};

// "LOGIN" and the connection ID.
QString getLoginDialogTag(int id);

// The summary dialog as the view builds it: the client it is about, the
// chosen stars, and the two buttons.
class SessionSummary {
 public:
  std::shared_ptr<Client> client;
  Observable<int> rating{0};
  // Run by the view: a tapped star (1 to 5), "Gönder" and "Kapat"; the
  // model closes the dialog.
  std::function<void(int)> rate;
  std::function<void()> submit;
  std::function<void()> dismiss;
  // Set by the view: closes the shown dialog (at most once).
  std::function<void()> closeDialog;
};

// Shows the summary dialog through the session object's dialog manager
// (`forceGlobal`: the application's overlay); the future settles when the
// dialog closes, and fails when it could not be shown. Registered (empty
// tag) by the view layer.
class SessionSummaryHost {
 public:
  virtual ~SessionSummaryHost() = default;
  virtual bridge::Future<void> show(FFI& ffi, std::shared_ptr<SessionSummary> summary, bool forceGlobal) = 0;
};

class ServerModel {
 public:
  static constexpr int64_t kTickMs = 500;
  static constexpr int64_t kHiddenTimerMs = 3000;
  static constexpr int64_t kSummaryCloseMs = 90'000;
  static constexpr int kIdleTicksBeforeClose = 12;

  explicit ServerModel(WindowContext& ctx);
  ~ServerModel();
  ServerModel(const ServerModel&) = delete;
  ServerModel& operator=(const ServerModel&) = delete;

  // Set by the owning session object right after construction.
  void setParent(std::weak_ptr<FFI> parent) { parent_ = std::move(parent); }
  // Starts the status tick: one on the next turn when the options are in
  // step with the service, then every 500 ms for as long as the model
  // lives. The window's start-up starts it on the window-global session
  // object's model; session tabs' models never tick.
  void startTicking();

  // The own ID as the home page's ID board shows it, grouped;
  // translate("Generating ...") until the first `fetchID` answers.
  std::shared_ptr<IDTextEditingController> serverId;
  // Every change the views rebuild for.
  Notifier notifier;
  // `main_get_my_id`; the ID field changes, and the listeners are told,
  // only when the ID changed. A failing call keeps the shown ID.
  bridge::Future<void> fetchID();
  // Makes the owning session object's event table the window's receiver of
  // unhandled global events, starts the core's service, then reloads the
  // clients (not awaited).
  bridge::Future<void> startService();
  // Set by the owning `FFI`: its session model's `updateEventListener`
  // with the empty peer ID.
  std::function<void()> attachEventListener;

  // Events.
  void addConnection(const Json& evt);
  void onClientRemove(const Json& evt);
  void updateVoiceCallState(const Json& evt);
  void setShowElevation(bool show);

  bridge::Future<void> updateClientState();
  void sendLoginResponse(const std::shared_ptr<Client>& client, bool accept);
  bridge::Future<void> closeAll(bool byOperator = true);
  void jumpTo(int id);
  // Grants or withdraws a permission; on success the current record of
  // that connection changes and the views are told. False on failure (the
  // value stays, a "Failed" toast).
  bridge::Future<bool> switchPermission(int connId, const QString& name, bool enabled);

  // Approval and password settings.
  QString verificationMethod() const;
  QString temporaryPasswordLength() const;
  bool allowNumericOneTimePassword = false;
  QString approveMode;
  // The one-time password as shown, or "-".
  QString passwordText;
  bridge::Future<void> setApproveMode(const QString& value);
  bridge::Future<void> setVerificationMethod(const QString& value);
  bridge::Future<void> setTemporaryPasswordLength(const QString& value);
  bridge::Future<void> switchAllowNumericOneTimePassword();
  bridge::Future<void> updatePasswordModel();

  // One status tick (the timer's work).
  void tick();

  bool serviceStarted = false;
  bool showElevation = false;
  // The connection-manager window was started hidden ("hide_cm").
  bool hideCm = false;
  int connectStatus = 0;
  int idleTicks = 0;
  std::vector<std::shared_ptr<Client>> clients;
  DesktopTabController& tabController() { return *tabController_; }
  // The pending 3-second timer of a newly authorized tab (0: none).
  uint64_t hiddenTimer = 0;
  void cancelHiddenTimer();
  // Makes the page of a client's tab; none in model tests.
  std::function<QObject*(const std::shared_ptr<Client>&)> cardFactory;

  // Summary.
  bool summaryOpen = false;
  int summaryRating = 0;
  // The summary shown now, if any.
  std::shared_ptr<SessionSummary> summary() const { return summary_; }
  void qorOturumOzeti(const std::shared_ptr<Client>& client);
  void qorKaydetDegerlendirme(const Client& client, int stars);
  void qorLog(const QString& text);

 private:
  bool isCm() const;
  std::shared_ptr<Client> findById(int id) const;
  int indexOf(const Client* client) const;
  void addTab(const std::shared_ptr<Client>& client);
  void removeAt(int index);
  Task<void> tickTask();
  Task<void> reloadTask();
  Task<void> passwordTask();
  Task<void> summaryTask(std::shared_ptr<SessionSummary> summary);
  void closeSummary(const std::shared_ptr<SessionSummary>& summary);

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  std::unique_ptr<DesktopTabController> tabController_;
  QString myId_;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  std::shared_ptr<SessionSummary> summary_;
  uint64_t tickTimer_ = 0;
  uint64_t summaryTimer_ = 0;
  // The text of the last reload, as UTF-8.
  std::string reloadText_;
  // A raise of the window is queued for the next turn.
  bool raiseQueued_ = false;
  // closeAll is ending every connection: the ends it causes open no summary.
  bool closingAll_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
