#pragma once
// The remote mouse cursor of one session: where the peer's cursor is, which
// picture the peer shows, the pictures and pixels of the cursors seen so
// far, and the bookkeeping that lets the host show a remote cursor picture
// as the local pointer. It also keeps the origin of the shown displays, from
// which view points become remote points, and when the peer last moved its
// own mouse.
//
// Caches: at most 64 pictures while the remote cursor is drawn in the view
// (1 otherwise); the pixels of cursors the host holds are released at once
// and those of at most 64 unregistered cursors kept after they stop being
// current; released pixels are fetched from the core again on demand.
// `clear` starts a new generation: work begun in an older one changes
// nothing when it finishes.

#include <QImage>
#include <QRectF>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/task.hpp"
#include "ui/models/cursor_data.hpp"

namespace ui {

class FFI;
class WindowContext;
struct RemoteWindowCoords;

// The reserved ids of the two built-in cursors.
inline constexpr char kDefaultCursorId[] = "-1";
inline constexpr char kForbiddenCursorId[] = "-2";

class CursorModel {
 public:
  // Pictures kept while the remote cursor is drawn; ids kept with pixels
  // after switching away.
  static constexpr std::size_t kImageCacheLimit = 64;
  static constexpr std::size_t kSwitchedAwayLimit = 64;

  struct CachedImage {
    QString id;
    QImage bitmap;
    double hotx = 0;
    double hoty = 0;
  };

  CursorModel(WindowContext& ctx, std::weak_ptr<FFI> parent);
  ~CursorModel();
  CursorModel(const CursorModel&) = delete;
  CursorModel& operator=(const CursorModel&) = delete;

  // The current cursor id; setting another id forgets which id was
  // unavailable. Nothing is notified.
  class IdField {
   public:
    explicit IdField(CursorModel& m) : m_(m) {}
    IdField& operator=(const QString& id);
    operator const QString&() const { return value_; }  // NOLINT(google-explicit-constructor)
    const QString& get() const { return value_; }
    bool operator==(const QString& other) const { return value_ == other; }

   private:
    friend class CursorModel;
    CursorModel& m_;
    QString value_ = QString::fromLatin1(kDefaultCursorId);
  };
  IdField id{*this};
  QString peerId;

  // The painter's reads. `image()` starts a fetch of released pixels when
  // only the cursor's data is cached; null when there is no picture (the
  // painter then uses the default cursor).
  const QImage* image();
  double hotx() const { return hotx_; }
  double hoty() const { return hoty_; }
  double x() const { return x_; }
  double y() const { return y_; }
  double displayOriginX() const { return displayOriginX_; }
  double displayOriginY() const { return displayOriginY_; }
  std::pair<double, double> offset() const { return {x_, y_}; }
  const std::shared_ptr<CursorData>& currentData() const { return currentData_; }
  bool gotMouseControl = true;
  // Touch control (the input issue's operations).
  std::optional<QRectF> windowFrame;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  bool lastMoveBlocked = false;
  const int instanceNumber;

  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }

  // From the session's stream and events.
  bridge::Future<void> updateCursorData(const QString& cursorId, int32_t hotx, int32_t hoty, int32_t width,
                                        int32_t height, std::span<const uint8_t> colors);
  void updateCursorId();
  bridge::Future<void> updateCursorPosition(const Json& evt, const QString& peer);
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  void clear();
  void disposeImages();

  // For the custom pointers.
  QString nativeKey(CursorData& data, double scale);
  void addKey(const QString& key) { nativeKeys_.insert(key); }
  void registered(CursorData& data);
  void shown(const CursorData& data, const QString& key);
  void restorePixels(const QString& cursorId);
  const std::optional<QString>& shownKey() const { return shownKey_; }
  bool hasNativeKey(const QString& key) const { return nativeKeys_.contains(key); }

  // Other readers.
  bool showsRemoteCursor() const;
  bool isPeerControlProtected() const;
  void moveLocal();
  // A view point as a remote point.
  std::pair<double, double> getNewPos(double vx, double vy) const;

  // Touch control: the gesture handlers move the remote mouse through
  // these. In touch mode the finger is the pointer; otherwise the screen is
  // a touchpad and the canvas pans along once the cursor passes the view's
  // middle.
  QRectF getVisibleRect() const;
  // The remote point of a view point inside the visible rectangle and the
  // shown displays (edges included); none outside.
  std::optional<QPointF> getRemotePosInRect(QPointF viewPoint) const;
  bool isInRemoteRect(QPointF viewPoint) const { return getRemotePosInRect(viewPoint).has_value(); }
  // No area of this program blocks touches.
  bool shouldBlock(double x, double y) const;
  // True when the remote mouse went to the view point.
  bridge::Future<bool> move(double x, double y);
  bridge::Future<void> updatePan(QPointF delta, QPointF viewPosition, bool touchMode);
  // On the next turn: the other session windows' geometry and this
  // window's frame, for a drag that may leave the window.
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();

  // What the caches hold (tests and diagnostics).
  const std::vector<CachedImage>& imageCache() const { return imageCache_; }
  const std::map<QString, std::shared_ptr<CursorData>>& dataCache() const { return dataCache_; }
  const std::vector<QString>& switchedAwayIds() const { return switchedAway_; }
  const QSet<QString>& registeredIds() const { return registeredIds_; }
  const QSet<QString>& pendingFetches() const { return pendingFetches_; }
  const std::optional<QString>& unavailableId() const { return unavailableId_; }
  int generation() const { return generation_; }
  std::optional<int64_t> firstPositionTime() const { return firstPositionTime_; }

 private:
  bool updateCache(const QImage& bitmap, const QString& cursorId, double hotx, double hoty, int width, int height,
                   int generation);
  bool updateCurData();
  void switchedAway(const std::shared_ptr<CursorData>& data);
  void markUnavailable(int generation, const QString& cursorId);
  void notifyListeners();
  static Task<void> fetchPixels(std::weak_ptr<FFI> weak, QString cursorId, int generation);
  static Task<bool> moveTask(std::weak_ptr<FFI> weak, double x, double y);
  static Task<void> touchPanTask(std::weak_ptr<FFI> weak, QPointF delta, QPointF viewPosition);
  static Task<void> touchpadPanTask(std::weak_ptr<FFI> weak, QPointF delta);
  static Task<void> remoteCoordsTask(std::weak_ptr<FFI> weak, int generation);
  int remoteCoordsGeneration_ = 0;

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  QImage image_;
  std::vector<CachedImage> imageCache_;  // oldest first
  std::shared_ptr<CursorData> currentData_;
  std::map<QString, std::shared_ptr<CursorData>> dataCache_;
  QSet<QString> nativeKeys_;
  double x_ = -10000;
  double y_ = -10000;
  double hotx_ = 0;
  double hoty_ = 0;
  double displayOriginX_ = 0;
  double displayOriginY_ = 0;
  std::optional<int64_t> firstPositionTime_;
  // The registry key of the peer's "cursor moved" state, hashed once per
  // peer rather than at every position event.
  QString movedKeyPeer_;
  std::optional<RegistryKey> movedKey_;
  int64_t lastPeerMouseTime_;
  QSet<QString> pendingFetches_;
  QSet<QString> registeredIds_;
  std::vector<QString> switchedAway_;  // oldest first
  std::optional<QString> shownKey_;
  std::optional<QString> unavailableId_;
  int generation_ = 0;
  Notifier changed_;
};

// A built-in cursor: a PNG of our own, prepared once per program.
class PredefinedCursor {
 public:
  using HotSpot = std::function<double(int width, int height)>;
  PredefinedCursor(const char* pngBase64, QString id, HotSpot hotx = {}, HotSpot hoty = {});

  const QImage& bitmap() const { return bitmap_; }
  const QImage& image() const { return image_; }
  // None when the picture did not decode.
  const std::shared_ptr<CursorData>& cache() const { return cache_; }
  const QString& id() const { return id_; }

 private:
  QImage bitmap_;
  QImage image_;
  std::shared_ptr<CursorData> cache_;
  QString id_;
};

// The default cursor ("-1", a blue disc, hot spot at its centre) and the
// forbidden one ("-2", hot spot at its corner).
PredefinedCursor& preDefaultCursor();
PredefinedCursor& preForbiddenCursor();

// The pointer the remote-control view sets: a registered custom pointer by
// its key, or none of its own ("defer": the pointer of the view below).
struct MousePointer {
  std::optional<QString> key;
  friend bool operator==(const MousePointer&, const MousePointer&) = default;
};

// Registers `data` with the host once per native key and answers the
// pointer to show; with data whose pixels were released, asks for them
// again and keeps showing the pointer shown before.
MousePointer buildCursorOfCache(WindowContext& ctx, CursorModel& model, CursorData* data, double scale);

}  // namespace ui
