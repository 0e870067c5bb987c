/*
 * Decides what the General and Display settings pages show and carries out what the user picks
 * there. Small pure functions choose the language entries, the service button and the text a
 * default option is stored as, while coroutines and plain calls do the reads and writes over the
 * bridge. GeneralState ties the service part together: it shares the stopped flag through the
 * window's registry, derives the button from it and holds the button off for a while after a
 * press. Failed bridge reads are logged at debug level and give false or empty text.
 */
#include "ui/models/desktop_setting_page/general_display_rules.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <fmt/format.h>

#include <map>
#include <string>

#include "bridge/bridge_api.hpp"
#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kGeneralDisplayLog{"ui::models::settings"};

const QString kTerminalClipboardKey = QStringLiteral("allow-terminal-clipboard-write");
const QString kFileCopyPasteKey = QStringLiteral("enable-file-copy-paste");
const QString kWaylandTokenKey = QStringLiteral("wayland-restore-token");

bool generalSyncFlag(const bridge::Outcome<bool>& r, const char* what) {
  if (!r) ZLOG_DEBUG(kGeneralDisplayLog, "{}: {}", what, r.error().toString().toStdString());
  return r && r.value();
}

}  // namespace

// ---- Language ----

zyk::Result<std::vector<LanguageEntry>> readLanguageList(std::string_view text) {
  auto parsed = readJson(text, kMaxLanguageListBytes);
  if (!parsed) return parsed.error();
  const Json& list = parsed.value();
  if (!list.is_array())
    return zyk::make_error(zyk::ErrorKind::InvalidData, "the language list is not a list");
  std::vector<LanguageEntry> out;
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    // One bad item refuses the whole list, so a caller never gets a partial one; the message
    // counts items from 1.
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      return zyk::make_error(zyk::ErrorKind::InvalidData,
                             fmt::format("item {} of the language list is not a code and a name", i + 1));
    }
    const std::string& code = item[0].get_ref<const std::string&>();
    const QString name = QString::fromStdString(item[1].get_ref<const std::string&>());
    // Maps each code to its index in out. For en, de, fr, de the last emplace finds index 1, so de
    // stays second and only its name is replaced.
    auto [it, added] = position.emplace(code, out.size());
    if (added) {
      out.push_back({QString::fromStdString(code), name});
    } else {
      out[it->second].name = name;
    }
  }
  return out;
}

LanguageChoices languageChoices(const std::vector<LanguageEntry>& languages, const QString& defaultKey,
                                const QString& defaultLabel, const QString& stored) {
  LanguageChoices c;
  c.keys.reserve(static_cast<qsizetype>(languages.size()) + 1);
  c.values.reserve(static_cast<qsizetype>(languages.size()) + 1);
  c.keys.push_back(defaultKey);
  c.values.push_back(defaultLabel);
  for (const auto& l : languages) {
    c.keys.push_back(l.code);
    c.values.push_back(l.name);
  }
  // A stored code that is not in the list shows the default entry, so current is a member of keys
  // in either case.
  c.current = c.keys.contains(stored) ? stored : defaultKey;
  return c;
}

// The key comes by value because the coroutine frame must own it across the wait. The store is
// awaited first, so the new language is already stored when the windows are rebuilt; a failed
// store is only logged and the rest still runs.
Task<void> pickLanguage(WindowContext& ctx, QString key, std::function<void()> reloadAllWindows) {
  auto stored = co_await ctx.bridge().mainSetLocalOption(QStringLiteral("lang"), key);
  if (!stored)
    ZLOG_DEBUG(kGeneralDisplayLog, "main_set_local_option lang: {}", stored.error().toString().toStdString());
  if (reloadAllWindows) reloadAllWindows();
  // Not awaited: the pick ends once the call is on its way, and the continuation only logs.
  ctx.bridge().mainChangeLanguage(key).then(&ctx.tasks(), [](const bridge::Outcome<void>& r) {
    if (!r) ZLOG_DEBUG(kGeneralDisplayLog, "main_change_language: {}", r.error().toString().toStdString());
  });
}

// ---- Service ----

ServiceButton serviceButtonFor(bool outgoingOnly, bool hideStopService, bool stopped) {
  if (outgoingOnly) return ServiceButton::none;
  // Only stopping is hidden: with hideStopService set, a stopped service still gets Start.
  if (hideStopService && !stopped) return ServiceButton::none;
  return stopped ? ServiceButton::start : ServiceButton::stop;
}

QString serviceButtonLabel(ServiceButton button) {
  switch (button) {
    case ServiceButton::start:
      return QStringLiteral("Start");
    case ServiceButton::stop:
      return QStringLiteral("Stop");
    case ServiceButton::none:
      break;
  }
  return QString();
}

GeneralState::GeneralState(WindowContext& ctx, StartService startService)
    : ctx_(ctx), startService_(std::move(startService)) {
  // Sharing the flag lets a change made elsewhere reach serviceButton without a new read; the
  // result is null when nobody registered it.
  stopped_ = ctx.registry().share<Observable<bool>>(QStringLiteral("stop-service"));
  if (stopped_ == nullptr) {
    // The home page registers the flag in the main window; a page shown
    // without it reads the option once.
    ZLOG_DEBUG(kGeneralDisplayLog, "no \"stop-service\" flag registered; reading the option once");
    auto stopped = mainGetBoolOptionSync(ctx, QStringLiteral("stop-service"));
    stopped_ = std::make_shared<Observable<bool>>(generalSyncFlag(stopped, "stop-service"));
  }
}

// Without the cancel the timer could still fire after the page is gone.
GeneralState::~GeneralState() { ctx_.timers().cancel(reenable_); }

bool GeneralState::outgoingOnly() const {
  return generalSyncFlag(ctx_.bridge().isOutgoingOnly(), "is_outgoing_only");
}

bool GeneralState::hideStopService() const {
  auto r = ctx_.bridge().mainGetBuildinOption(QStringLiteral("hide-stop-service"));
  if (!r) ZLOG_DEBUG(kGeneralDisplayLog, "main_get_buildin_option: {}", r.error().toString().toStdString());
  return r && r.value() == QStringLiteral("Y");
}

ServiceButton GeneralState::serviceButton() const {
  return serviceButtonFor(outgoingOnly(), hideStopService(), stopped_->get());
}

void GeneralState::pressService() { spawn(ctx_, "General service", pressServiceTask()); }

Task<void> GeneralState::pressServiceTask() {
  // Leaves before touching the flag when there is no way to start the service, since nothing would
  // switch the button back on. A press during the pause ends here too.
  if (!buttonEnabled_->get() || !startService_) co_return;
  buttonEnabled_->set(false);
  // Taken before the wait, because this object may be destroyed during it and its members must not
  // be read until the check that follows.
  std::weak_ptr<bool> alive = alive_;
  // Passes the stopped flag as the request: true asks for a start, false for a stop.
  auto started = co_await startService_(stopped_->get());
  if (!started) ZLOG_DEBUG(kGeneralDisplayLog, "start service: {}", started.error().toString().toStdString());
  // The page may have gone while the prompt was up.
  if (alive.expired()) co_return;
  std::weak_ptr<Observable<bool>> enabled = buttonEnabled_;
  // Runs after a failed start as well, so the user can try again.
  reenable_ = ctx_.timers().singleShot(kReenableMs, [enabled] {
    if (auto e = enabled.lock()) e->set(true);
  });
}

// ---- Wayland ----

Task<QString> waylandRestoreToken(WindowContext& ctx) {
  auto token =
      co_await ctx.bridge().mainHandleWaylandScreencastRestoreToken(kWaylandTokenKey, QStringLiteral("get"));
  if (!token) {
    ZLOG_DEBUG(kGeneralDisplayLog, "wayland restore token: {}", token.error().toString().toStdString());
    co_return QString();
  }
  co_return token.value();
}

Task<QString> clearWaylandRestoreToken(WindowContext& ctx) {
  auto answer = co_await ctx.bridge().mainHandleWaylandScreencastRestoreToken(kWaylandTokenKey,
                                                                              QStringLiteral("clear"));
  if (!answer) {
    ZLOG_DEBUG(kGeneralDisplayLog, "clearing the wayland restore token: {}",
               answer.error().toString().toStdString());
    // Empty text means the token was cleared, so a failed call has to hand back its error text.
    co_return answer.error().toString();
  }
  co_return answer.value();
}

// ---- Display ----

const std::vector<std::pair<QString, QString>>& otherDefaultSettings() {
  // Built once on first use and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::pair<QString, QString>> kRows = [] {
    static constexpr std::pair<const char*, const char*> kTable[] = {
        {"View Mode", "view_only"},
        {"show_monitors_tip", "show_monitors_toolbar"},
        {"Collapse toolbar", "collapse_toolbar"},
        {"Show remote cursor", "show_remote_cursor"},
        {"Follow remote cursor", "follow_remote_cursor"},
        {"Follow remote window focus", "follow_remote_window"},
        {"Zoom cursor", "zoom-cursor"},
        {"Show quality monitor", "show_quality_monitor"},
        {"Mute", "disable_audio"},
        {"Enable file copy and paste", "enable-file-copy-paste"},
        {"Disable clipboard", "disable_clipboard"},
        {"Lock after session end", "lock_after_session_end"},
        {"Privacy mode", "privacy_mode"},
        {"True color (4:4:4)", "i444"},
        {"Reverse mouse wheel", "reverse_mouse_wheel"},
        {"swap-left-right-mouse", "swap-left-right-mouse"},
        {"Show displays as individual windows", "displays_as_individual_windows"},
        {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
        {"Keep terminal sessions on disconnect", "terminal-persistent"},
        {"Allow terminal apps to copy to clipboard", "allow-terminal-clipboard-write"},
    };
    std::vector<std::pair<QString, QString>> rows;
    for (const auto& [label, key] : kTable)
      rows.emplace_back(QString::fromLatin1(label), QString::fromLatin1(key));
    return rows;
  }();
  return kRows;
}

QString getOtherDefaultSettingOption(WindowContext& ctx, const QString& key) {
  // The terminal clipboard option lives in the local store, the others among the user defaults;
  // the setter below splits them the same way.
  auto r = key == kTerminalClipboardKey ? ctx.bridge().mainGetLocalOption(key)
                                        : ctx.bridge().mainGetUserDefaultOption(key);
  if (!r) {
    ZLOG_DEBUG(kGeneralDisplayLog, "reading {}: {}", key.toStdString(), r.error().toString().toStdString());
    return QString();
  }
  return r.value();
}

bridge::Future<void> setOtherDefaultSettingOption(WindowContext& ctx, const QString& key,
                                                  const QString& value) {
  // Stores just Y or N here: the empty text that otherDefaultSettingText can give for off becomes
  // N.
  if (key == kTerminalClipboardKey) {
    return ctx.bridge().mainSetLocalOption(
        key, value == QStringLiteral("Y") ? QStringLiteral("Y") : QStringLiteral("N"));
  }
  return ctx.bridge().mainSetUserDefaultOption(key, value);
}

bool isOtherDefaultSettingReadOnly(WindowContext& ctx, const QString& key) {
  // A fixed option is locked whatever its key; disabled settings lock just the terminal clipboard
  // one.
  if (generalSyncFlag(isOptionFixed(ctx, key), "main_is_option_fixed")) return true;
  if (key == kTerminalClipboardKey)
    return generalSyncFlag(ctx.bridge().isDisableSettings(), "is_disable_settings");
  return false;
}

QString otherDefaultSettingText(const QString& key, bool on, bool customClient) {
  if (on) return QStringLiteral("Y");
  // Off is normally empty text; file copy and paste, and every option on a custom client, get N
  // spelled out.
  if (key == kFileCopyPasteKey || customClient) return QStringLiteral("N");
  return QString();
}

}  // namespace ui::settings
