/*
 * Builds the rows of a keyboard menu from the session's keyboard mode, the peer's platform and
 * version, and the input sources the bridge reports. The builder suspends once, to read the mode,
 * and then assembles the rest under a single FFI lock. Row actions hold weak references and start
 * separate coroutines, which change the session first and then bring the models in line. Some rows
 * lose their action in view-only mode but still show their state.
 */
#include "ui/models/remote_toolbar/keyboard_menu.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_toolbar/kb_layout_type.hpp"
#include "ui/models/remote_toolbar/toggle_lists.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/stubs/models.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kKbLog{"ui::models::remote_toolbar"};
// 65536, the size limit handed to readJson for the input source text.
constexpr std::size_t kMaxInputSourceText = 64 * 1024;
constexpr int kIndent = 26;

QString kbTr(WindowContext& ctx, const char* key) { return translate(ctx, QString::fromUtf8(key)); }

// A comparison that fails counts as too old, so features that depend on a version stay off.
bool versionAtLeast(WindowContext& ctx, const QString& version, const char* least) {
  const auto cmp = versionCmp(ctx, version, QString::fromLatin1(least));
  return cmp && cmp.value() >= 0;
}

void kbCheck(const bridge::Outcome<void>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().toString().toStdString());
}

// Flips `name`, then reads it back; none read back gives `requested`.
Task<bool> flipAndRead(WindowContext& ctx, bridge::SessionId sessionId, QString name, bool requested) {
  // The bridge call flips whatever is stored and is not told the wanted state. `requested`
  // therefore serves only as the answer when the read back yields nothing.
  kbCheck(co_await ctx.bridge().sessionToggleOption(sessionId, name), "session_toggle_option");
  auto back = co_await ctx.bridge().sessionGetToggleOption(sessionId, name);
  co_return back && back.value() ? *back.value() : requested;
}

Task<bool> readToggle(WindowContext& ctx, bridge::SessionId sessionId, QString name, bool fallback) {
  auto back = co_await ctx.bridge().sessionGetToggleOption(sessionId, name);
  co_return back && back.value() ? *back.value() : fallback;
}

// After view-only is flipped, the cursor option is read again and copied into the model, so both
// flags reflect the session. A failed flip throws before either model value is touched.
Task<void> changeViewMode(WindowContext& ctx, std::weak_ptr<FFI> weak, QString peerId, bool requested) {
  auto f = weak.lock();
  if (!f) co_return;
  const bridge::SessionId id = f->sessionId;
  f.reset();
  const bool viewOnly = co_await flipAndRead(ctx, id, QStringLiteral("view-only"), requested);
  if (auto g = weak.lock()) g->ffiModel->setViewOnly(peerId, viewOnly);
  const bool cursor = co_await readToggle(ctx, id, QStringLiteral("show-my-cursor"), requested);
  if (auto g = weak.lock()) g->ffiModel->setShowMyCursor(cursor);
}

Task<void> changeShowMyCursor(WindowContext& ctx, std::weak_ptr<FFI> weak, QString peerId, bool requested) {
  auto f = weak.lock();
  if (!f) co_return;
  const bridge::SessionId id = f->sessionId;
  f.reset();
  const bool on = co_await flipAndRead(ctx, id, QStringLiteral("show-my-cursor"), requested);
  f = weak.lock();
  if (!f) co_return;
  f->ffiModel->setShowMyCursor(on);
  // Stops if view-only is already on, because the call below flips the option and would switch it
  // off.
  if (!on || f->ffiModel->viewOnly) co_return;
  f.reset();
  // Showing the technician's cursor switches the session to view-only.
  const bool viewOnly = co_await flipAndRead(ctx, id, QStringLiteral("view-only"), true);
  if (auto g = weak.lock()) g->ffiModel->setViewOnly(peerId, viewOnly);
}

Task<void> changeKeyboardMode(WindowContext& ctx, std::weak_ptr<FFI> weak, QString mode) {
  auto f = weak.lock();
  if (!f) co_return;
  const bridge::SessionId id = f->sessionId;
  f.reset();
  // The session has to accept the mode before the input model updates; on failure the throw leaves
  // the model as it was.
  kbCheck(co_await ctx.bridge().sessionSetKeyboardMode(id, mode), "session_set_keyboard_mode");
  f = weak.lock();
  if (!f) co_return;
  auto updated = f->inputModel->updateKeyboardMode();
  f.reset();
  kbCheck(co_await std::move(updated), "updateKeyboardMode");
}

// Order matters: the new source is stored first, then the input model is told to leave, the
// keyboard mode is checked, and last the input model updates its mode. The FFI is locked anew for
// each step, and the sequence ends quietly once it is gone.
Task<void> changeInputSource(WindowContext& ctx, std::weak_ptr<FFI> weak, QString source) {
  auto f = weak.lock();
  if (!f) co_return;
  const bridge::SessionId id = f->sessionId;
  f.reset();
  kbCheck(co_await stateGlobal(ctx).setInputSource(id, source), "setInputSource");
  f = weak.lock();
  if (!f) co_return;
  f->inputModel->enterOrLeave(false);
  Task<void> check = f->ffiModel->checkDesktopKeyboardMode();
  f.reset();
  co_await std::move(check);
  f = weak.lock();
  if (!f) co_return;
  auto updated = f->inputModel->updateKeyboardMode();
  f.reset();
  kbCheck(co_await std::move(updated), "updateKeyboardMode");
}

// Returns nullopt, meaning no menu at all, when the FFI is gone or keyboard() is false.
Task<std::optional<std::vector<MenuRow>>> keyboardMenuTask(WindowContext& ctx, QString peerId,
                                                          std::weak_ptr<FFI> weak,
                                                          std::shared_ptr<KbLayoutChooser> chooser) {
  auto f = weak.lock();
  if (!f || !f->ffiModel->keyboard()) co_return std::nullopt;
  const bridge::SessionId id = f->sessionId;
  f.reset();
  auto modeRead = co_await ctx.bridge().sessionGetKeyboardMode(id);
  f = weak.lock();
  // Checked a second time because the session may have closed or lost keyboard permission during
  // the read. Nothing suspends after this point, so f stays locked and the references m and pi
  // hold until the end; a new co_await below would need them fetched again.
  if (!f || !f->ffiModel->keyboard()) co_return std::nullopt;
  const FfiModel& m = *f->ffiModel;
  const PeerInfo& pi = m.pi;
  const bool viewOnly = m.viewOnly;
  WindowContext* c = &ctx;
  std::vector<MenuRow> rows;

  // Keyboard modes.
  if (!modeRead) {
    ZLOG_DEBUG(kKbLog, "session_get_keyboard_mode: {}", modeRead.error().toString().toStdString());
  } else {
    // A session with no stored mode is shown as "legacy".
    const QString current = modeRead.value().value_or(QStringLiteral("legacy"));
    auto supported = [&ctx, id](const QString& mode) {
      // A failed query counts as unsupported, so that mode is not offered.
      auto r = ctx.bridge().sessionIsKeyboardModeSupported(id, mode);
      return r && r.value();
    };
    const bool wayland = pi.isWayland();
    for (const QString& mode : offeredKeyboardModes(stateGlobal(ctx).getInputSource(), wayland, supported)) {
      MenuRow r;
      r.kind = MenuRow::Kind::radio;
      r.key = QStringLiteral("mode ") + mode;
      if (mode == QStringLiteral("legacy")) r.label = kbTr(ctx, "Legacy mode");
      if (mode == QStringLiteral("map")) r.label = kbTr(ctx, "Map mode");
      if (mode == QStringLiteral("translate")) r.label = kbTr(ctx, "Translate mode") + QStringLiteral(" beta");
      r.checked = mode == current;
      // In view-only mode the row keeps its check mark but gets no action.
      if (!viewOnly) r.action = [c, weak, mode] { spawn(*c, "keyboard mode", changeKeyboardMode(*c, weak, mode)); };
      rows.push_back(std::move(r));
    }
  }
  // Local keyboard type.
  const QString localPlatform = chooser ? chooser->localPlatformFor(pi.platform) : QString();
  // The name is empty as well when no chooser was passed, so the action below can use chooser
  // without a null check.
  if (!localPlatform.isEmpty()) {
    rows.push_back(MenuRow::divider(QStringLiteral("divider local type")));
    MenuRow r;
    r.key = QStringLiteral("local keyboard type");
    r.label = kbTr(ctx, "Local keyboard type") + QStringLiteral(": ") + kbLayoutType(ctx).get();
    if (!viewOnly) {
      r.action = [weak, chooser, localPlatform] {
        if (auto g = weak.lock()) chooser->show(localPlatform, g->dialogManager());
      };
    }
    rows.push_back(std::move(r));
  }
  // Input sources.
  const auto sourceText = ctx.bridge().mainSupportedInputSource();
  if (sourceText && !sourceText.value().isEmpty()) {
    InputSourceDecode d = decodeInputSources(sourceText.value());
    // Text that cannot be decoded is logged and costs only this section. A single source is left
    // out too, as there would be nothing to choose.
    if (!d.error.isEmpty()) {
      ZLOG_DEBUG(kKbLog, "Failed to decode {}, {}", sourceText.value().toStdString(), d.error.toStdString());
    } else if (d.sources.size() >= 2) {
      rows.push_back(MenuRow::divider(QStringLiteral("divider input source")));
      const QString current = stateGlobal(ctx).getInputSource();
      for (const auto& [value, label] : d.sources) {
        MenuRow r;
        r.kind = MenuRow::Kind::radio;
        r.key = QStringLiteral("source ") + value;
        r.label = translate(ctx, label);
        r.checked = value == current;
        if (!viewOnly) {
          // The init-capture copies the structured binding, which C++17 does not allow in a plain
          // capture; the copy also outlives the loop and d.
          r.action = [c, weak, value = value] {
            spawn(*c, "input source", changeInputSource(*c, weak, value));
          };
        }
        rows.push_back(std::move(r));
      }
    }
  }
  rows.push_back(MenuRow::divider(QStringLiteral("divider view mode")));
  {
    MenuRow r;
    r.kind = MenuRow::Kind::check;
    r.key = QStringLiteral("view mode");
    r.label = kbTr(ctx, "View Mode");
    r.checked = viewOnly;
    // For a peer older than 1.2.0 the row still shows its state but has no action. View-only does
    // not block it, since this row is the way to turn that mode off.
    if (versionAtLeast(ctx, pi.version, "1.2.0") && m.keyboard()) {
      r.action = [c, weak, peerId, viewOnly] {
        spawn(*c, "view mode", changeViewMode(*c, weak, peerId, !viewOnly));
      };
    }
    rows.push_back(std::move(r));
  }
  if (pi.platform == QStringLiteral("Windows") || pi.platform == QStringLiteral("Mac OS") ||
      pi.platform == QStringLiteral("Linux")) {
    MenuRow r;
    r.kind = MenuRow::Kind::check;
    r.key = QStringLiteral("show my cursor");
    r.label = kbTr(ctx, "Show my cursor");
    r.indent = kIndent;
    r.checked = m.showMyCursor;
    const bool on = m.showMyCursor;
    // Stays usable in view-only mode. It asks for the opposite of the state seen when the menu was
    // built.
    r.action = [c, weak, peerId, on] { spawn(*c, "show my cursor", changeShowMyCursor(*c, weak, peerId, !on)); };
    rows.push_back(std::move(r));
  }
  rows.push_back(MenuRow::divider(QStringLiteral("divider toggles")));
  std::vector<TToggleMenu> toggles = toolbarKeyboardToggles(ctx, *f);
  for (std::size_t i = 0; i < toggles.size(); ++i) {
    MenuRow r;
    r.kind = MenuRow::Kind::check;
    r.key = QStringLiteral("toggle ") + toggles[i].label;
    r.label = toggles[i].label;
    r.checked = toggles[i].value;
    if (toggles[i].onChanged) {
      // As with the other toggles, the inverted value comes from build time, not from the moment
      // of the press.
      r.action = [changed = toggles[i].onChanged, v = toggles[i].value] { changed(!v); };
    }
    rows.push_back(std::move(r));
  }
  if (!toggles.empty()) rows.push_back(MenuRow::divider(QStringLiteral("divider after toggles")));
  {
    MenuRow r;
    r.key = QStringLiteral("trackpad speed");
    r.label = kbTr(ctx, "Trackpad speed");
    r.indent = kIndent;
    if (!viewOnly) {
      r.action = [weak] {
        if (auto g = weak.lock()) g->settingsDialogs().trackpadSpeedDialog(g->sessionId, *g);
      };
    }
    rows.push_back(std::move(r));
  }
  if (pi.platform == QStringLiteral("Android") && versionAtLeast(ctx, pi.version, "1.2.7")) {
    rows.push_back(MenuRow::divider(QStringLiteral("divider mobile")));
    using Press = void (InputModel::*)();
    // Each label is paired with the InputModel method its button calls, and the rows appear in
    // table order.
    const std::pair<const char*, Press> buttons[] = {
        {"Back", &InputModel::onMobileBack},           {"Home", &InputModel::onMobileHome},
        {"Apps", &InputModel::onMobileApps},           {"Volume up", &InputModel::onMobileVolumeUp},
        {"Volume down", &InputModel::onMobileVolumeDown}, {"Power", &InputModel::onMobilePower},
    };
    for (const auto& [label, press] : buttons) {
      MenuRow r;
      r.key = QStringLiteral("mobile ") + QString::fromLatin1(label);
      r.label = kbTr(ctx, label);
      r.action = [weak, press = press] {
        // The input model is looked up at the press, so a button pressed after the session ended
        // does nothing.
        if (auto g = weak.lock()) ((*g->inputModel).*press)();
      };
      rows.push_back(std::move(r));
    }
  }
  co_return rows;
}

}  // namespace

// All or nothing: one malformed item discards the sources already read. [["a","A"],["b","B"]]
// gives two sources, while [["a","A"],["b"]] gives none and an error. Empty text gives neither
// sources nor an error.
InputSourceDecode decodeInputSources(const QString& text) {
  InputSourceDecode out;
  if (text.isEmpty()) return out;
  auto parsed = readJson(text.toStdString(), kMaxInputSourceText);
  if (!parsed) {
    out.error = QString::fromStdString(parsed.error().text);
    return out;
  }
  const Json& j = parsed.value();
  if (!j.is_array()) {
    out.error = QStringLiteral("not a list");
    return out;
  }
  for (const Json& item : j) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      out.sources.clear();
      out.error = QStringLiteral("an item is not a pair of texts");
      return out;
    }
    out.sources.emplace_back(QString::fromStdString(item[0].get<std::string>()),
                             QString::fromStdString(item[1].get<std::string>()));
  }
  return out;
}

// For "Input source 2" the choice narrows to one mode, map if supported, else legacy. With all
// three modes supported, that source yields just map, and another source yields legacy, map and
// translate. If neither map nor legacy is supported, `only` stays empty and translate can still be
// offered.
std::vector<QString> offeredKeyboardModes(const QString& inputSource, bool wayland,
                                          const std::function<bool(const QString& mode)>& supported) {
  const QString legacy = QStringLiteral("legacy");
  const QString map = QStringLiteral("map");
  std::optional<QString> only;
  if (inputSource == QStringLiteral("Input source 2")) {
    if (supported(map)) {
      only = map;
    } else if (supported(legacy)) {
      only = legacy;
    }
  }
  std::vector<QString> out;
  for (const QString& mode : {legacy, map, QStringLiteral("translate")}) {
    if (only && mode != *only) continue;
    if (!supported(mode)) continue;
    // Wayland peers are offered map alone. If the input source has already narrowed the choice to
    // legacy, the result is therefore empty.
    if (wayland && mode != map) continue;
    out.push_back(mode);
  }
  return out;
}

// The task takes peerId by value, so the caller's string need not live until the future settles;
// ctx is held by reference and must.
bridge::Future<std::optional<std::vector<MenuRow>>> buildKeyboardMenu(WindowContext& ctx, const QString& peerId,
                                                                      std::weak_ptr<FFI> ffi,
                                                                      std::shared_ptr<KbLayoutChooser> chooser) {
  return toFuture(ctx, keyboardMenuTask(ctx, peerId, std::move(ffi), std::move(chooser)));
}

}  // namespace ui
