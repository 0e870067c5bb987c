#pragma once
// The rules behind the General and Display settings pages: the core's
// language list, the service section, the Wayland screen-cast token, and
// the default session options of the Display page with their stores,
// write forms and read-only marks. The pages in ui/views show these and
// keep nothing of their own: every build reads the stores again.

#include <QString>
#include <QStringList>

#include <result/result.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class WindowContext;

namespace settings {

// ---- Language ----

struct LanguageEntry {
  QString code;
  QString name;
  friend bool operator==(const LanguageEntry&, const LanguageEntry&) = default;
};

// A longer answer of `main_get_langs` is refused unread.
inline constexpr std::size_t kMaxLanguageListBytes = 1 << 20;

// The core's language list: a JSON list of [code, name] text pairs, as an
// ordered map from code to name (a repeated code keeps its first place and
// its last name). Anything else (not JSON, not a list, an item that is not
// two texts, over the size limit) is refused whole with a short reason.
zyk::Result<std::vector<LanguageEntry>> readLanguageList(std::string_view text);

// The drop-down's entries: the default entry (`defaultKey`, shown as
// `defaultLabel`) first, then the core's languages in order; `current` is
// the stored code when it is among the keys, else `defaultKey`.
struct LanguageChoices {
  QStringList keys;
  QStringList values;
  QString current;
};
LanguageChoices languageChoices(const std::vector<LanguageEntry>& languages, const QString& defaultKey,
                                const QString& defaultLabel, const QString& stored);

// A pick of `key`: stores the local option "lang", then `reloadAllWindows`,
// then tells the core without waiting for it. The page may be gone once
// the windows rebuild; only the window is used after that.
Task<void> pickLanguage(WindowContext& ctx, QString key, std::function<void()> reloadAllWindows);

// ---- Service ----

enum class ServiceButton { none, start, stop };
// No section in an outgoing-only build, nor while the service runs when the
// build forbids stopping it here ("hide-stop-service" "Y").
ServiceButton serviceButtonFor(bool outgoingOnly, bool hideStopService, bool stopped);
// "Start" / "Stop" (text keys).
QString serviceButtonLabel(ServiceButton button);

// The General page's state, made once per page. The service-stopped flag is
// the home page's ("stop-service" in the window's registry, found once,
// here); without a home page the state keeps a flag of its own read from the
// option once. The press disables the button, awaits `startService` and
// enables it again 1 s later on the window's timers.
class GeneralState final {
 public:
  static constexpr int64_t kReenableMs = 1000;
  using StartService = std::function<bridge::Future<void>(bool start)>;

  GeneralState(WindowContext& ctx, StartService startService);
  ~GeneralState();
  GeneralState(const GeneralState&) = delete;
  GeneralState& operator=(const GeneralState&) = delete;

  const Observable<bool>& serviceStopped() const { return *stopped_; }
  const Observable<bool>& serviceButtonEnabled() const { return *buttonEnabled_; }

  // Built-in facts, read at each build of the section.
  bool outgoingOnly() const;
  bool hideStopService() const;
  ServiceButton serviceButton() const;

  // The press of "Start" or "Stop"; nothing while the button is disabled.
  void pressService();
  Task<void> pressServiceTask();

 private:
  WindowContext& ctx_;
  StartService startService_;
  std::shared_ptr<Observable<bool>> stopped_;
  std::shared_ptr<Observable<bool>> buttonEnabled_ = std::make_shared<Observable<bool>>(true);
  TimerId reenable_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- Wayland screen-cast selection ----

// The saved restore token, "" when there is none; a failed call is a debug
// line and reads as none.
Task<QString> waylandRestoreToken(WindowContext& ctx);
// Clears the saved selection: "" when done, else the core's error text (a
// failed call gives the call's error text).
Task<QString> clearWaylandRestoreToken(WindowContext& ctx);

// ---- Display: default session options ----

// (label text key, option key), the twenty rows in order.
const std::vector<std::pair<QString, QString>>& otherDefaultSettings();

// The stored text: the local option for "allow-terminal-clipboard-write",
// else the user-default option; a failed read is a debug line and "".
QString getOtherDefaultSettingOption(WindowContext& ctx, const QString& key);
// Writes `value` unchanged to the user defaults; the terminal clipboard
// option goes to the local store as "Y" or "N".
bridge::Future<void> setOtherDefaultSettingOption(WindowContext& ctx, const QString& key,
                                                  const QString& value);
// Fixed by an administrator; the terminal clipboard option also while the
// build disables settings.
bool isOtherDefaultSettingReadOnly(WindowContext& ctx, const QString& key);
// A row shows ticked exactly for "Y".
inline bool otherDefaultSettingTicked(const QString& stored) { return stored == QStringLiteral("Y"); }
// The text a change to `on` stores: "Y"; off is "N" for
// "enable-file-copy-paste", else "N" in a custom client and "" otherwise.
QString otherDefaultSettingText(const QString& key, bool on, bool customClient);

}  // namespace settings
}  // namespace ui
