/*
 * Turns client and server state into plain values that a page can draw: column widths, button
 * rows, permission tiles, header lines, the session bar and file log cards. Option reads go
 * through the context's bridge and are mostly kept apart from the decisions, so cmPanelInputs
 * gathers what cmButtonSet needs, and one permissionTiles overload gathers what the other needs.
 * Some state outlives a call: session start times live in the context's registry, translated words
 * in CmLogWords, and connected seconds in a counter driven by a timer. Click actions pass through
 * checkClickTime, which runs them at once or hands them to a spawned task.
 */
#include "ui/models/cm_page_rules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/server_model.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kPageLog{"ui::cm_page"};

std::string pageStd8(const QString& s) { return s.toStdString(); }

// Runs the action only if the local click time is later than the time read from the bridge by more
// than kClickGuardMs; an equal gap drops it. A failed bridge call also drops it, leaving just a
// debug line. The context is a raw pointer used again after suspending, so it must outlive the
// task.
Task<void> clickGuardTask(WindowContext* ctx, int connId, std::function<void()> action) {
  // Floor, also for a clock before the epoch.
  const int64_t us = ctx->clock().wallUs();
  // Integer division truncates toward zero, so negative values need rounding by hand: -1500 us
  // gives -(2499 / 1000) = -2 ms, not -1. The time is taken before the first await, so the waits
  // below do not count toward the gap.
  const int64_t t = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  auto refreshed = co_await ctx->bridge().cmCheckClickTime(connId);
  if (!refreshed.ok()) {
    ZLOG_DEBUG(kPageLog, "cm_check_click_time {} failed: {}", connId, pageStd8(refreshed.error().toString()));
    co_return;
  }
  // The first call only reports success or failure; the time itself is read back after this wait.
  // Refresh, wait and read must stay in this order.
  co_await sleepFor(*ctx, kClickGuardMs);
  auto clickTime = co_await ctx->bridge().cmGetClickTime();
  if (!clickTime.ok()) {
    ZLOG_DEBUG(kPageLog, "cm_get_click_time failed: {}", pageStd8(clickTime.error().toString()));
    co_return;
  }
  const double remote = clickTime.value();
  // NaN compares false, so a time that is not a number drops the action.
  if (static_cast<double>(t) - remote > static_cast<double>(kClickGuardMs)) action();
}

bool pageIsRemote(const Client& c) { return c.type() == ClientType::remote; }

QString pageTr(WindowContext& ctx, const char16_t* key) { return translate(ctx, QString::fromUtf16(key)); }

}  // namespace

// A failed read returns false, which keeps the click guard in force.
bool allowRemoteCMModification(WindowContext& ctx) {
  const QString key = QStringLiteral("allow-remote-cm-modification");
  auto value = ctx.bridge().mainGetLocalOption(key);
  if (!value.ok()) {
    ZLOG_DEBUG(kPageLog, "main_get_local_option {} failed: {}", pageStd8(key), pageStd8(value.error().toString()));
    return false;
  }
  return option2bool(key, value.value());
}

// The action may run before this returns, later from the task, or not at all, so callers cannot
// rely on its effects afterwards. Whatever it captures must stay valid until the task ends.
void checkClickTime(WindowContext& ctx, int connId, std::function<void()> action) {
  if (!action) return;
  if (allowRemoteCMModification(ctx)) {
    action();
    return;
  }
  spawn(ctx, "checkClickTime", clickGuardTask(&ctx, connId, std::move(action)));
}

// Near 300 and 700 the client column absorbs up to 50 units of missing width. Width 660 gives
// border 40, client 260 and side 400; width 280 gives border 20 and client 280. Outside those
// bands the border drops to 0, so width 600 gives client 300 and side 300.
CmPageWidths cmPageWidths(int width) {
  int border = width > 300 ? 700 - width : 300 - width;
  if (border < 0 || border > 50) border = 0;
  CmPageWidths out;
  out.client = 300 - border;
  // At 300 or less the side keeps its default from CmPageWidths.
  if (width > 300) out.side = width - out.client;
  return out;
}

// ---- Control panel ----

CmButtonSet cmButtonSet(const Client& client, const CmPanelInputs& in) {
  // The checks run in priority order: an unauthorized client gets the request set even if it is
  // also disconnected, and a disconnected one gets only Close. Each pushed list is one row, from
  // top to bottom.
  CmButtonSet set;
  if (!client.authorized) {
    set.kind = CmButtonSetKind::request;
    const bool elevationOffered = in.canElevate && in.showElevation && pageIsRemote(client) && !in.hideElevateInAccept;
    const bool acceptOffered = in.approveMode != u"password";
    // Elevating from the request also accepts it, so this row needs both conditions. In password
    // mode neither accept button appears and Cancel stands alone.
    if (elevationOffered && acceptOffered) set.rows.push_back({CmButton::acceptAndElevate});
    if (acceptOffered) {
      set.rows.push_back({CmButton::accept, CmButton::cancel});
    } else {
      set.rows.push_back({CmButton::cancel});
    }
    return set;
  }
  if (client.disconnected) {
    set.kind = CmButtonSetKind::closing;
    set.rows.push_back({CmButton::close});
    return set;
  }
  set.kind = CmButtonSetKind::session;
  // The rows below are independent and can stack; Disconnect is added in every live session.
  if (client.inVoiceCall) set.rows.push_back({CmButton::audioInput, CmButton::stopVoiceCall});
  if (client.incomingVoiceCall) set.rows.push_back({CmButton::acceptCall, CmButton::dismissCall});
  if (client.fromSwitch) set.rows.push_back({CmButton::switchSides});
  if (in.canElevate && in.showElevation && pageIsRemote(client)) set.rows.push_back({CmButton::elevate});
  set.rows.push_back({CmButton::disconnect});
  return set;
}

// Failed bridge reads fall back to false: no elevation offered, and the hide option treated as
// off.
CmPanelInputs cmPanelInputs(WindowContext& ctx, const ServerModel& model) {
  CmPanelInputs in;
  auto can = ctx.bridge().cmCanElevate();
  in.canElevate = can.ok() && can.value();
  in.showElevation = model.showElevation;
  in.approveMode = model.approveMode;
  auto hide = ctx.bridge().mainGetBuildinOption(QStringLiteral("hide-elevate-button-in-accept-window"));
  in.hideElevateInAccept = hide.ok() && hide.value() == u"Y";
  return in;
}

// Returns untranslated keys; translating them is left to the caller.
QString cmButtonTextKey(CmButton button) {
  switch (button) {
    case CmButton::acceptAndElevate: return QStringLiteral("Accept and Elevate");
    case CmButton::accept:
    case CmButton::acceptCall: return QStringLiteral("Accept");
    case CmButton::cancel: return QStringLiteral("Cancel");
    case CmButton::audioInput: return QStringLiteral("Audio input");
    case CmButton::stopVoiceCall: return QStringLiteral("Stop voice call");
    case CmButton::dismissCall: return QStringLiteral("Dismiss");
    case CmButton::switchSides: return QStringLiteral("Switch Sides");
    case CmButton::elevate: return QStringLiteral("Elevate");
    case CmButton::disconnect: return QStringLiteral("Disconnect");
    case CmButton::close: return QStringLiteral("Close");
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new button has no text.
  return {};
}

QString cmButtonTooltipKey(CmButton button) {
  return button == CmButton::acceptAndElevate ? QStringLiteral("accept_and_elevate_btn_tooltip") : QString();
}

bool cmButtonOutlined(CmButton button) { return button == CmButton::cancel; }

// ---- Permission board ----

std::vector<PermissionTile> permissionTiles(const Client& client, bool privacyImpls, bool enabled) {
  // Tile order is display order. The enabled flag is the same for the whole board, while each
  // value comes from the client's own permission.
  std::vector<PermissionTile> tiles;
  if (client.disconnected) return tiles;
  auto add = [&](const char* label, const char* name, const char* icon, bool value) {
    tiles.push_back(PermissionTile{QString::fromUtf8(label), QString::fromUtf8(name), QString::fromUtf8(icon), value, enabled});
  };
  switch (client.type()) {
    case ClientType::camera:
      add("Enable audio", "audio", "assets/perm_audio.svg", client.audio);
      add("Enable recording session", "recording", "assets/perm_recording.svg", client.recording);
      break;
    case ClientType::remote:
      add("Enable keyboard/mouse", "keyboard", "assets/perm_keyboard.svg", client.keyboard);
      add("Enable clipboard", "clipboard", "assets/perm_clipboard.svg", client.clipboard);
      add("Enable audio", "audio", "assets/perm_audio.svg", client.audio);
      add("Enable file copy and paste", "file", "assets/perm_file.svg", client.file);
      add("Enable remote restart", "restart", "assets/perm_restart.svg", client.restart);
      add("Enable recording session", "recording", "assets/perm_recording.svg", client.recording);
      // The privacy tile depends on the host having an implementation, not on the client's current
      // setting.
      if (privacyImpls) add("Enable privacy mode", "privacy_mode", "assets/perm_privacy.svg", client.privacyMode);
      break;
    case ClientType::file:
    case ClientType::terminal:
    case ClientType::portForward: break;
  }
  return tiles;
}

std::vector<PermissionTile> permissionTiles(WindowContext& ctx, const Client& client) {
  auto perm = ctx.bridge().mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window"));
  // Only a successful read of N locks the tiles; a failed read leaves them enabled.
  const bool enabled = !(perm.ok() && perm.value() == u"N");
  bool privacy = false;
  // The implementations are queried for remote clients alone, since no other type has a privacy
  // tile.
  if (client.type() == ClientType::remote) {
    // A failed read counts as no implementation.
    auto impls = ctx.bridge().mainSupportedPrivacyModeImpls();
    privacy = impls.ok() && impls.value() != u"[]";
  }
  return permissionTiles(client, privacy, enabled);
}

QString permissionTooltip(WindowContext& ctx, const PermissionTile& tile) {
  return translate(ctx, tile.labelKey) + QStringLiteral(": ") + (tile.value ? QStringLiteral("ON") : QStringLiteral("OFF"));
}

// ---- Header ----

QString cmInitial(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // A character outside the basic plane takes two UTF-16 units, so a name starting with an emoji
  // yields both; cutting at one would leave half a pair. An unpaired surrogate still yields one
  // unit.
  const int n = name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate() ? 2 : 1;
  return name.left(n);
}

CmHeaderLines cmHeaderLines(WindowContext& ctx, const Client& client, int64_t connectedSeconds) {
  CmHeaderLines h;
  h.name = client.name;
  h.peerLine = QStringLiteral("(") + client.peerId + QStringLiteral(")");
  const ClientType kind = client.type();
  if (kind == ClientType::terminal) h.kindLines << pageTr(ctx, u"Terminal");
  if (kind == ClientType::file) h.kindLines << pageTr(ctx, u"Transfer file");
  if (kind == ClientType::camera) h.kindLines << pageTr(ctx, u"View camera");
  // Tested on the text rather than the type, so this line can follow one of the lines above. A
  // remote client without a forward gets no kind line.
  if (!client.portForward.isEmpty()) h.kindLines << QStringLiteral("Port Forward: ") + client.portForward;
  if (client.authorized) {
    // The duration is shown after a disconnect too; connectedSeconds is ignored while the request
    // is pending.
    h.status = pageTr(ctx, client.disconnected ? u"Disconnected" : u"Connected") + QLatin1Char(' ') +
               formatDurationToTime(connectedSeconds);
  } else {
    h.status = pageTr(ctx, u"Request access to your device") + QStringLiteral("...");
  }
  h.sideButton =
      client.authorized && (kind == ClientType::remote || kind == ClientType::file || kind == ClientType::camera);
  if (h.sideButton) h.sideIcon = kind == ClientType::file ? QStringLiteral("assets/file_transfer.svg") : QStringLiteral("assets/chat2.svg");
  return h;
}

CmConnectedCounter::CmConnectedCounter(Timers& timers, std::function<std::shared_ptr<Client>()> client)
    : timers_(timers), client_(std::move(client)) {
  // Adds one per tick instead of measuring the clock, so late ticks make the count lag. The client
  // is looked up anew each time; while it is missing, unauthorized or disconnected the count
  // pauses and is not reset.
  timer_ = timers_.periodic(1000, [this] {
    auto c = client_ ? client_() : nullptr;
    if (c && c->authorized && !c->disconnected) connectedSeconds.set(connectedSeconds.get() + 1);
  });
}

// The callback captures this, so the timer must be cancelled before the object goes away. The
// Timers object must therefore outlive the counter.
CmConnectedCounter::~CmConnectedCounter() { timers_.cancel(timer_); }

// ---- Session bar and banner ----

const QDateTime* CmSessionStarts::find(int id) const {
  // The result points into entries, so adding or erasing entries can invalidate it.
  for (const auto& e : entries) {
    if (e.first == id) return &e.second;
  }
  return nullptr;
}

// Looks up before creating, so start times recorded by earlier calls on the same context are kept.
CmSessionStarts& cmSessionStarts(WindowContext& ctx) {
  if (auto* s = ctx.registry().tryFind<CmSessionStarts>(QString())) return *s;
  return ctx.registry().put<CmSessionStarts>(QString(), std::make_shared<CmSessionStarts>());
}

// Keeps the model's order and skips null entries, so callers may dereference each result.
std::vector<std::shared_ptr<Client>> cmActiveClients(const ServerModel& model) {
  std::vector<std::shared_ptr<Client>> active;
  for (const auto& c : model.clients) {
    if (c && c->authorized && !c->disconnected) active.push_back(c);
  }
  return active;
}

// Uses the same test as cmActiveClients; the two must change together, or this would disagree with
// whether qorSessionBar returns a bar.
bool qorKayitBarShown(const ServerModel& model) {
  return std::any_of(model.clients.begin(), model.clients.end(),
                     [](const auto& c) { return c && c->authorized && !c->disconnected; });
}

// Also updates the stored start times, so it is not a pure query. A start is the moment a call
// first saw the client active, not a time reported by the client.
std::optional<CmSessionBar> qorSessionBar(WindowContext& ctx, const ServerModel& model) {
  const auto active = cmActiveClients(model);
  auto& starts = cmSessionStarts(ctx);
  auto isActive = [&](int id) {
    return std::any_of(active.begin(), active.end(), [id](const auto& c) { return c->id == id; });
  };
  // Runs before the empty check so that the last client leaving clears its entry too. An id that
  // becomes active again later then gets a new start time.
  std::erase_if(starts.entries, [&](const auto& e) { return !isActive(e.first); });
  if (active.empty()) return std::nullopt;
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(ctx.clock().wallMs());
  for (const auto& c : active) {
    if (!starts.find(c->id)) starts.entries.emplace_back(c->id, now);
  }
  const Client& first = *active.front();
  // Taken after the loop has added its entries, since growth could move them; find cannot return
  // null here because the loop covered this id. With two clients first seen at 14:20 and 14:05, in
  // that list order, the bar says 14:20.
  const QDateTime& s = *starts.find(first.id);
  const QString start = s.toString(QStringLiteral("HH:mm"));
  const QString dash = QStringLiteral(" \u2014 ");
  const QString tail = dash + QStringLiteral("ba\u015flang\u0131\u00e7 ") + start + dash +
                       QStringLiteral("bu oturum kay\u0131t alt\u0131na al\u0131nmaktad\u0131r");
  CmSessionBar bar;
  if (active.size() == 1) {
    const QString peer = first.name.isEmpty() ? first.peerId : first.name + QStringLiteral(" (") + first.peerId + QLatin1Char(')');
    bar.text = QStringLiteral("QOR Destek ile uzaktan ba\u011flant\u0131 aktif") + dash + peer + tail;
  } else {
    bar.text = QStringLiteral("QOR Destek") + dash + QString::number(active.size()) +
               QStringLiteral(" aktif uzak ba\u011flant\u0131") + tail;
  }
  for (const auto& c : active) bar.ids.push_back(c->id);
  return bar;
}

// ---- File log card ----

const QString& CmLogWords::operator()(const QString& word) {
  // Each word is translated once and then served from the cache. The returned reference points
  // into that cache, so copy the text before looking up another word.
  auto it = words_.constFind(word);
  if (it == words_.constEnd()) it = words_.insert(word, translate(ctx_, word));
  return *it;
}

// Fields that do not apply keep their defaults, so a log without an action still gets its path and
// sizes.
CmLogCardLines cmLogCardLines(CmLogWords& words, const CmFileLog& log) {
  CmLogCardLines out;
  switch (log.action) {
    case CmFileAction::none: break;
    // The labels read as the core names the directions.
    case CmFileAction::remoteToLocal:
      out.icon = QStringLiteral("assets/arrow.svg");
      out.label = words(QStringLiteral("Send"));
      break;
    case CmFileAction::localToRemote:
      out.icon = QStringLiteral("assets/arrow.svg");
      out.iconTurned = true;
      out.label = words(QStringLiteral("Receive"));
      break;
    case CmFileAction::remove:
      out.icon = QStringLiteral("assets/log_delete.svg");
      out.label = words(QStringLiteral("Delete"));
      break;
    case CmFileAction::createDir:
      out.icon = QStringLiteral("assets/log_new_folder.svg");
      out.label = words(QStringLiteral("Create Folder"));
      break;
    case CmFileAction::rename:
      out.icon = QStringLiteral("assets/log_rename.svg");
      out.label = words(QStringLiteral("Rename"));
      break;
  }
  out.path = log.path;
  const bool inProgress = log.state == JobState::inProgress;
  // Also guards the division below against a zero total.
  if (log.totalSize > 0) {
    out.total = words(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(static_cast<double>(log.totalSize));
    if (inProgress) {
      out.speed = words(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(log.speed) + QStringLiteral("/s");
      const double fraction = static_cast<double>(log.finishedSize) / static_cast<double>(log.totalSize);
      // Only the bar value is clamped; the text uses the raw ratio. 512 of 2048 bytes gives 0.25
      // and 25%, while 1100 of 1000 gives 1.0 and 110%.
      out.progress = std::clamp(fraction, 0.0, 1.0);
      out.percent = QString::number(std::round(fraction * 100.0), 'f', 0) + QLatin1Char('%');
    }
  }
  // Only transfers show a closing state word, and only once they are no longer in progress;
  // deletes, renames and new folders show none.
  const bool transfer = log.action == CmFileAction::remoteToLocal || log.action == CmFileAction::localToRemote;
  if (transfer && !inProgress) {
    const QString word = log.displayWord();
    if (!word.isEmpty()) out.state = words(word);
  }
  return out;
}

}  // namespace ui
