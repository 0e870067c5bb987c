#pragma once
// What a session knows of its peer: the description the core sends when the
// session is established (version, names, platform, displays, resolutions,
// features, platform additions), and the replayable facts a tab carries to
// another window.

#include <QRect>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"

namespace ui {

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;
  int originalWidth = -1;
  int originalHeight = -1;
  double scale = 1.0;

  // Width and height equal the original size times the scale (at least 1).
  bool isOriginalResolution() const;
  friend bool operator==(const Display& a, const Display& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.cursorEmbedded == b.cursorEmbedded;
  }
};

struct Resolution {
  int width = 0;
  int height = 0;
  // "Resolution(1920,1080)"
  QString toString() const;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

struct Features {
  bool privacyMode = false;
};

// A rectangle of the peer's screen space, edges inclusive of left/top and
// exclusive of right/bottom.
struct DisplayRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

class PeerInfo {
 public:
  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;  // -1: all displays at once
  int primaryDisplay = -1;
  Observable<std::vector<Display>> displays;
  Features features;
  std::vector<Resolution> resolutions;
  std::map<std::string, Json> platformAdditions;
  Observable<int> displaysCount{0};
  Observable<bool> isSet{false};

  Notifier changed;

  // None without displays; the current display when valid, else the first.
  std::optional<Display> tryGetDisplay() const;
  // `display` (default: the current one) when it is a valid index, not -1.
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::vector<Display> getCurDisplays() const;
  std::optional<DisplayRect> getDisplayRect(int display) const;
  double scaleOfDisplay(int display) const;
  bool cursorEmbedded() const;

  bool isWayland() const;
  bool isInstalled() const;
  bool isPallorinIdd() const;
  bool isTervaneIdd() const;
  std::vector<int> PallorinVirtualDisplays() const;
  int tervaneVirtualDisplayCount() const;
  // "qor_imlec_isareti" present: no remote cursor is painted.
  bool hidesRemoteCursor() const;
};

// The replayable facts of a session, handed to the window a tab moves to.
class CachedPeerData {
 public:
  CachedPeerData() : permissions(std::make_shared<std::map<QString, bool>>()) {}

  Json updatePrivacyMode = Json::object();
  Json peerInfo = Json::object();
  Json lastCursorId = Json::object();
  // The very table of the session's permissions.
  std::shared_ptr<std::map<QString, bool>> permissions;
  bool secure = false;
  bool direct = false;
  QString streamType;

  QString toString() const;
  // None, with the debug line "Failed to parse CachedPeerData: …", when a
  // member is missing or of another type.
  static std::optional<CachedPeerData> fromString(const QString& text);
};

}  // namespace ui
