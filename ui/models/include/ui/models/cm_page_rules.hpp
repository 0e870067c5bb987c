#pragma once
// The rules of the connection-manager window that need no widget: the click
// guard every button of the window runs through, the split of the page
// area, the control panel's button sets, the permission tiles, the header's
// lines and counter, the session bar's text with its start times, and the
// lines of a file-log card. The views in ui/views only draw what these
// answer and forward input.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;
class ServerModel;
class Client;
struct CmFileLog;

// "allow-remote-cm-modification" read afresh through the core; a failed
// read counts as not allowed.
bool allowRemoteCMModification(WindowContext& ctx);

// The click guard. With remote modification allowed the action runs at
// once. Otherwise the local time t (whole milliseconds) is taken, the core
// refreshes the connection's last driven click, and 120 ms later the action
// runs only when t minus the core's click time is above 120. A failed call
// or a click time that is not a number drops the action. Each call keeps
// its own t; the action runs on the window's loop (the caller guards the
// objects it captures).
inline constexpr int64_t kClickGuardMs = 120;
void checkClickTime(WindowContext& ctx, int connId, std::function<void()> action);

// The page area of width `width`: the client page's width and the side
// page's, none when the window is too narrow for one.
struct CmPageWidths {
  int client = 0;
  std::optional<int> side;
  friend bool operator==(const CmPageWidths&, const CmPageWidths&) = default;
};
CmPageWidths cmPageWidths(int width);

// The control panel.
enum class CmButton {
  acceptAndElevate,
  accept,
  cancel,
  audioInput,
  stopVoiceCall,
  acceptCall,
  dismissCall,
  switchSides,
  elevate,
  disconnect,
  close,
};
enum class CmButtonSetKind { request, session, closing };
struct CmButtonSet {
  CmButtonSetKind kind = CmButtonSetKind::request;
  // Top to bottom; each row left to right.
  std::vector<std::vector<CmButton>> rows;
};
// What the set depends on besides the client.
struct CmPanelInputs {
  bool canElevate = false;      // cm_can_elevate
  bool showElevation = false;   // the server model's flag
  QString approveMode;          // "password": access by password only
  bool hideElevateInAccept = false;  // "hide-elevate-button-in-accept-window" is "Y"
};
CmButtonSet cmButtonSet(const Client& client, const CmPanelInputs& inputs);
// The inputs as the core and the server model answer them now.
CmPanelInputs cmPanelInputs(WindowContext& ctx, const ServerModel& model);
// The translation key of a button's text, and of its tooltip ("" none).
QString cmButtonTextKey(CmButton button);
QString cmButtonTooltipKey(CmButton button);
// The outlined buttons (white with a border) among the filled ones.
bool cmButtonOutlined(CmButton button);

// The permission board.
enum class TileLook { granted, grantedFixed, withdrawn };
struct PermissionTile {
  QString labelKey;  // translation key
  QString name;      // the permission sent to the core
  QString icon;      // asset path
  bool value = false;
  bool enabled = false;  // taps act
  TileLook look() const { return !value ? TileLook::withdrawn : enabled ? TileLook::granted : TileLook::grantedFixed; }
};
// No board (empty) for file, port-forward and terminal clients and for a
// disconnected client. `privacyImpls`: the core lists privacy-mode
// implementations; `enabled`: "enable-perm-change-in-accept-window" is on.
std::vector<PermissionTile> permissionTiles(const Client& client, bool privacyImpls, bool enabled);
// The tiles with the core's answers read now.
std::vector<PermissionTile> permissionTiles(WindowContext& ctx, const Client& client);
// The tooltip: the translated label, ": ", then "ON" or "OFF".
QString permissionTooltip(WindowContext& ctx, const PermissionTile& tile);

// The header.
struct CmHeaderLines {
  QString name;
  QString peerLine;      // "(" + peer ID + ")"
  QStringList kindLines;  // kind words, then "Port Forward: " + text
  QString status;
  bool sideButton = false;
  QString sideIcon;  // asset path of the side-page button
};
CmHeaderLines cmHeaderLines(WindowContext& ctx, const Client& client, int64_t connectedSeconds);
// The initial avatar's letter: the name's first code point, "?" when empty.
QString cmInitial(const QString& name);

// The header's connected-time counter: every second on the window's timers
// it adds one while the client the getter answers is authorized and
// connected. Stops for good when destroyed.
class CmConnectedCounter {
 public:
  CmConnectedCounter(Timers& timers, std::function<std::shared_ptr<Client>()> client);
  ~CmConnectedCounter();
  CmConnectedCounter(const CmConnectedCounter&) = delete;
  CmConnectedCounter& operator=(const CmConnectedCounter&) = delete;
  Observable<int64_t> connectedSeconds{0};

 private:
  Timers& timers_;
  std::function<std::shared_ptr<Client>()> client_;
  TimerId timer_ = 0;
};

// The session bar's start times: connection id → the local time the bar
// first saw it active, in insertion order. One per window, in its registry.
class CmSessionStarts {
 public:
  std::vector<std::pair<int, QDateTime>> entries;
  const QDateTime* find(int id) const;
};
CmSessionStarts& cmSessionStarts(WindowContext& ctx);

// Active clients: authorized and connected, in list order.
std::vector<std::shared_ptr<Client>> cmActiveClients(const ServerModel& model);

// One build of the session bar: updates the start times (entries of
// inactive connections die, new active ones are born at the current local
// time) and answers the text with the ids the end button closes; none when
// no client is active.
struct CmSessionBar {
  QString text;
  std::vector<int> ids;
};
std::optional<CmSessionBar> qorSessionBar(WindowContext& ctx, const ServerModel& model);
// The recording banner shows while a client is active.
bool qorKayitBarShown(const ServerModel& model);

inline constexpr char16_t kKayitText[] = u"EKRANINIZ KAYDED\u0130L\u0130YOR";
inline constexpr char16_t kEndSessionsText[] = u"Ba\u011flant\u0131y\u0131 Sonland\u0131r";

// A file-log card's lines.
struct CmLogCardLines {
  QString icon;      // asset path, "" none
  bool iconTurned = false;  // turned by half a turn
  QString label;     // translated action label, "" none
  QString path;
  QString total;     // "Total 1.50 KB", "" none
  QString speed;     // "Speed 2.00 KB/s", "" none
  QString state;     // state word, "" none
  std::optional<double> progress;  // 0..1 while in progress
  QString percent;   // "57%"
};
// The translated words of the log's cards, each asked of the core once
// (a changed language builds the window's page anew, and its log with it).
class CmLogWords {
 public:
  explicit CmLogWords(WindowContext& ctx) : ctx_(ctx) {}
  const QString& operator()(const QString& word);

 private:
  WindowContext& ctx_;
  QHash<QString, QString> words_;
};
CmLogCardLines cmLogCardLines(CmLogWords& words, const CmFileLog& log);

}  // namespace ui
