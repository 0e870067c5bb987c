#pragma once
// The display switch of the session toolbar: which of the peer's displays
// is shown ("2" of 3, "*" for all at once) and the step to the next one.
// Made afresh by each switch button; reads the session's models each time.

#include <QString>

#include <memory>

namespace ui {

class FFI;
class PeerInfo;
class WindowContext;

// Whether displays may be switched while privacy mode `key` is on: a
// "Mac OS" peer, or a "Windows" peer from version 1.4.8 with one of the two
// capture-exclusion privacy modes.
bool displaySwitchAllowedInPrivacyMode(WindowContext& ctx, const PeerInfo& pi, const QString& key);
// The display-switch test of the toolbar: privacy mode off, or allowing the
// switch.
bool displaySwitchPasses(WindowContext& ctx, const QString& peerId, const FFI& session);

class MonitorCycle {
 public:
  MonitorCycle(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session);

  int total() const;
  int current() const;
  bool inRange() const { return current() >= 0 && current() < total(); }
  // current + 1, or "*" when out of range.
  QString label() const;
  // "Switch display (2/3)"
  QString tooltip() const;
  // With more than one display: the next display (the first after "*"), in
  // a tab or window of its own when the peer supports several interface
  // sessions and the session shows displays as individual windows, else in
  // the same tab without moving the cursor.
  void next();

 private:
  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> session_;
};

}  // namespace ui
