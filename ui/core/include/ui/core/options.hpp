#pragma once
// Options of the native core as switches, the default-choice values of a
// custom client, translation and version comparison. Every window asks its
// own core through its WindowContext.

#include <QString>

#include "bridge/future.hpp"

namespace ui {

class WindowContext;

// Platform flags of the build.
inline constexpr bool isMacOS = true;
inline constexpr bool isDesktop = true;
inline constexpr bool isWindows = false;
inline constexpr bool isLinux = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isMobile = isAndroid || isIOS;

// The switch state of a stored value: "enable-" keys and other keys are on
// unless "N"; "allow-" keys, "stop-service", "direct-server" and
// "force-always-relay" are on only for "Y". Exact, case-sensitive.
bool option2bool(const QString& key, const QString& value);
// The value to store for a switch state; a switch in its default state is
// stored as "" in a standard build and explicitly in a custom client.
QString bool2option(const QString& key, bool on, bool customClient);
QString bool2option(WindowContext& ctx, const QString& key, bool on);

// The first value in a custom client, "" otherwise.
QString defaultOptionYes(WindowContext& ctx);
QString defaultOptionNo(WindowContext& ctx);
QString defaultOptionLang(WindowContext& ctx);
QString defaultOptionTheme(WindowContext& ctx);
QString defaultOptionWhitelist(WindowContext& ctx);
QString defaultOptionApproveMode(WindowContext& ctx);
QString defaultOptionAccessMode(WindowContext& ctx);

// Reads and writes through the window's bridge. A failed core call reaches
// the caller as the core's error: the future fails, the synchronous forms
// answer the error (a failing "stop-service" read is not "service running").
bridge::Future<bool> mainGetBoolOption(WindowContext& ctx, const QString& key);
bridge::Outcome<bool> mainGetBoolOptionSync(WindowContext& ctx, const QString& key);
bridge::Future<void> mainSetBoolOption(WindowContext& ctx, const QString& key, bool on);
bridge::Outcome<bool> mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key);
bridge::Future<void> mainSetLocalBoolOption(WindowContext& ctx, const QString& key, bool on);
bridge::Outcome<bool> mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& peerId);
bridge::Outcome<bool> isOptionFixed(WindowContext& ctx, const QString& key);

// Built-in and whitelist tests; a failed call is a debug line and reads as
// the empty value.
bool isUnlockPinDisabled(WindowContext& ctx);
bool isChangeIdDisabled(WindowContext& ctx);
bool isChangePermanentPasswordDisabled(WindowContext& ctx);
bool idWhitelistNotEmpty(WindowContext& ctx);
bool whitelistNotEmpty(WindowContext& ctx);

// The text in the system's language: a text that begins "Failed to" and
// holds ": " is translated piece by piece and joined with ": ". Nothing is
// cached. A failed call gives the text itself.
QString translate(WindowContext& ctx, const QString& text);

// version_to_number(a) - version_to_number(b); the error of either call.
bridge::Outcome<int64_t> versionCmp(WindowContext& ctx, const QString& a, const QString& b);

}  // namespace ui
