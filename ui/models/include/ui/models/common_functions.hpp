#pragma once
// Shared functions of the interface that ask the core or the host: the
// connection text, peer matching, printer names, copying a fingerprint, an
// immediate periodic timer and the administrator-rights request.

#include <QString>
#include <QStringList>

#include <functional>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {

class WindowContext;

// "Direct and encrypted connection" and its three siblings, translated; a
// stream type "Relay" shows as "TCP"; a non-empty stream type is appended
// in parentheses.
QString getConnectionText(WindowContext& ctx, bool secure, bool direct, const QString& streamType);

// `search` comes trimmed and lower-cased; the empty text matches every peer.
// Notes are searched on the address-book and group tabs only.
bridge::Future<bool> matchPeer(const QString& search, const Peer& peer, PeerTabIndex tab);
// The same answer at once, for matching whole lists in one step.
bool matchPeerSync(const QString& search, const Peer& peer, PeerTabIndex tab);

// The core's printers without the product's own ("<appName> Printer").
QStringList getPrinterNames(WindowContext& ctx);

// Copies a fingerprint and says so; an empty one gets "no fingerprints".
void onCopyFingerprint(WindowContext& ctx, const QString& fingerprint);

// Runs `callback` on the next turn of the loop (even if the timer is
// cancelled first), then every `intervalMs` until the answered timer is
// cancelled. Each run's future is waited for (its outcome ignored).
TimerId periodicImmediate(WindowContext& ctx, int64_t intervalMs,
                          std::function<bridge::Future<void>()> callback);

// The administrator prompt, then the main window shown again (the prompt may
// have covered it); answers the core's answer.
bridge::Future<bool> callMainCheckSuperUserPermission(WindowContext& ctx);

}  // namespace ui
