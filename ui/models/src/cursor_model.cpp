/*
 * Keeps the cursor shapes and the cursor position of one remote session and supplies the local
 * mouse pointer made from them. An arriving shape is decoded, stored as a bitmap for drawing and
 * as resizable data for native cursors, and then the caches are matched against the current id.
 * When the current id has no pixels they are fetched from the core in the background. Native
 * cursors are registered on demand, after which pixels of shapes no longer in use can be released.
 * Clearing raises a generation number, by which late results for the old state are recognised and
 * dropped.
 */
#include "ui/models/cursor_model.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>

#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/pixel_decode.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/render_services.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCursorModelLog{"ui::models"};

// Position events within this time of the first one do not count as the
// peer moving its mouse.
constexpr int64_t kCursorConnGraceMs = 2000;
// For this long after the peer last moved its mouse, isPeerControlProtected() answers true.
constexpr int64_t kPeerControlProtectMs = 1000;

// Each model takes its number from here as a prefix for native keys, so two models never delete or
// reuse each other's cursors.
std::atomic<int> gCursorModelInstances{0};

// A coordinate text as a number, read as QString::toDouble reads it. Plain
// decimals ("-812", "20.5"), all the core sends, are read in place; any
// other form (spaces, signs, exponents, inf, non-ASCII, out of range) goes
// through QString::toDouble.
std::optional<double> cursorModelCoordinate(const std::string& text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  if (p != end && *p == '-') ++p;
  const char* const intStart = p;
  while (p != end && *p >= '0' && *p <= '9') ++p;
  // At least one digit is needed before the point, and one after it if there is a point, so "-",
  // ".5" and "5." take the slower path below.
  bool plain = p != intStart;
  if (plain && p != end && *p == '.') {
    const char* const fracStart = ++p;
    while (p != end && *p >= '0' && *p <= '9') ++p;
    plain = p != fracStart;
  }
  if (plain && p == end) {
    double v = 0;
    const auto [last, ec] = std::from_chars(begin, end, v);
    if (ec == std::errc() && last == end) return v;
  }
  bool ok = false;
  const double v = QString::fromStdString(text).toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

// Our own pictures: a translucent blue disc with a brighter rim and an
// opaque centre, and a red prohibition sign under a white arrow (a palette
// image).
constexpr char kDefaultCursorPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAXUlEQVR42mNgGAWjYBSMAjJA1Jb/d7DhAbOYLg5BsaD1fx42"
    "TDNHELIYl0OGhwNItZzqjiDggP9QPCAO+I+GR54DBjwKBm9OGF7lwKAoigdFZTQoquNRMApGwbAEALxK7Ihvhu5bAAAAAElF"
    "TkSuQmCC";
constexpr char kForbiddenCursorPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAADFBMVEUAAADYHgb///8AAABgcqglAAAABHRSTlMA////sy1A"
    "iAAAAIBJREFUeNqt00sOgDAIBFCmc/87W9OSfvi5kI2GvtAJRpGPhVHFcUiAXKy+L46uJ3AL53xr2xGjcQgPrH4EzNMAM8rG"
    "vtPY2AC9RexLIINF6Tsb012DrTH9mh3k4gWukB34QkMWYoJYKAjFzNArBixCUlLxjs6B3pP+hiUQUn6sBw/pAZWZeC/aAAAA"
    "AElFTkSuQmCC";

}  // namespace

// A real change forgets that the previous id was unavailable, so returning to that id later tries
// the fetch again. Assigning does not select the shape; updateCursorId() has to follow.
CursorModel::IdField& CursorModel::IdField::operator=(const QString& next) {
  if (next != value_) {
    value_ = next;
    m_.unavailableId_.reset();
  }
  return *this;
}

// The last peer movement is set 3,000 seconds into the past, so a new model does not start out as
// protected.
CursorModel::CursorModel(WindowContext& ctx, std::weak_ptr<FFI> parent)
    : instanceNumber(gCursorModelInstances.fetch_add(1)),
      ctx_(ctx),
      parent_(std::move(parent)),
      lastPeerMouseTime_(ctx.clock().monotonicMs() - 3'000'000) {
  // The built-in cursors exist at the latest with the first model.
  preDefaultCursor();
  preForbiddenCursor();
}

CursorModel::~CursorModel() = default;

void CursorModel::notifyListeners() {
  // An exception from a listener is logged and goes no further, so the state change that caused
  // the notification still runs to its end.
  try {
    changed_.notify();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kCursorModelLog, "WARNING: updateCursorId {}, without notifyListeners(). {}", id.get().toStdString(),
               e.what());
  }
}

// Reading can start a fetch: when the current shape has data but its bitmap was trimmed, the
// pixels are requested and the previous picture is returned meanwhile. The result is null if there
// is no picture, and the pointer refers to a member that later updates replace.
const QImage* CursorModel::image() {
  const QString& current = id.get();
  const bool cachedImage =
      std::any_of(imageCache_.begin(), imageCache_.end(), [&](const CachedImage& e) { return e.id == current; });
  if (!cachedImage && dataCache_.count(current) != 0) restorePixels(current);
  return image_.isNull() ? nullptr : &image_;
}

bridge::Future<void> CursorModel::updateCursorData(const QString& cursorId, int32_t hotx, int32_t hoty,
                                                   int32_t width, int32_t height, std::span<const uint8_t> colors) {
  const int g = generation_;
  // New pixels deserve a fresh attempt, even if this id failed before.
  if (unavailableId_ == cursorId) unavailableId_.reset();
  std::optional<QImage> bitmap =
      decodeImageFromPixels(colors, width, height, PixelFormat::rgba8888, kMaxCursorSide);
  if (!bitmap) {
    markUnavailable(g, cursorId);
    return bridge::Future<void>::ready({});
  }
  if (!updateCache(*bitmap, cursorId, hotx, hoty, width, height, g)) {
    markUnavailable(g, cursorId);
    return bridge::Future<void>::ready({});
  }
  auto old = std::find_if(imageCache_.begin(), imageCache_.end(),
                          [&](const CachedImage& e) { return e.id == cursorId; });
  bool wasCurrent = false;
  if (old != imageCache_.end()) {
    // Copies of a QImage share a cache key, so equal keys mean that the picture on show is the one
    // being replaced. It is then swapped as well, or the old shape would stay visible.
    wasCurrent = !image_.isNull() && old->bitmap.cacheKey() == image_.cacheKey();
    imageCache_.erase(old);
  }
  imageCache_.push_back({cursorId, *bitmap, static_cast<double>(hotx), static_cast<double>(hoty)});
  if (wasCurrent) image_ = *bitmap;
  updateCurData();
  if (id.get() != cursorId) {
    // A shape that arrives without being current joins the switched-away queue at once, so unused
    // pixels remain bounded.
    if (auto it = dataCache_.find(cursorId); it != dataCache_.end()) switchedAway(it->second);
  }
  return bridge::Future<void>::ready({});
}

// Builds the resizable entry for a shape and replaces any earlier one with the same id. It returns
// false, leaving the cache untouched, when encoding or decoding fails or the model was cleared
// since g was taken.
bool CursorModel::updateCache(const QImage& bitmap, const QString& cursorId, double hotx, double hoty, int width,
                              int height, int g) {
  QImage editable = bitmap;
  const QByteArray png = encodeCursorPng(bitmap);
  if (png.isEmpty()) return false;
  auto p = parent_.lock();
  if (p && p->ffiModel && (p->ffiModel->isPeerLinux() || p->ffiModel->isPeerWindows())) {
    // For Linux and Windows peers the resizable image comes from the encoded PNG instead of the
    // received bitmap, so a PNG that cannot be read back rejects the shape.
    editable = QImage::fromData(png, "PNG");
    if (editable.isNull()) {
      ZLOG_DEBUG(kCursorModelLog, "Unable to decode cursor {} PNG for resizing", cursorId.toStdString());
      return false;
    }
  }
  auto data = std::make_shared<CursorData>();
  data->peerId = peerId;
  data->id = cursorId;
  data->image = editable;
  data->scale = 1;
  data->data = png;
  data->hotxOrigin = data->hotx = hotx;
  data->hotyOrigin = data->hoty = hoty;
  data->width = data->currentWidth = width;
  data->height = data->currentHeight = height;
  if (generation_ != g) return false;
  dataCache_[cursorId] = std::move(data);
  return true;
}

// Makes the current id's cached data and bitmap the active ones, trims the bitmap cache and
// notifies listeners. It returns whether either cache knows the id; false tells updateCursorId()
// to fetch the pixels.
bool CursorModel::updateCurData() {
  const QString current = id.get();
  std::shared_ptr<CursorData> remembered = currentData_;
  if (auto it = dataCache_.find(current); it != dataCache_.end()) {
    currentData_ = it->second;
  } else if (unavailableId_ == current) {
    currentData_.reset();
  }
  if (remembered && remembered != currentData_) switchedAway(remembered);

  bool foundImage = false;
  if (auto it = std::find_if(imageCache_.begin(), imageCache_.end(),
                             [&](const CachedImage& e) { return e.id == current; });
      it != imageCache_.end()) {
    CachedImage entry = std::move(*it);
    imageCache_.erase(it);
    image_ = entry.bitmap;
    hotx_ = entry.hotx;
    hoty_ = entry.hoty;
    // Moving the entry to the back keeps the list in order of use, so trimming from the front
    // removes the oldest bitmaps first.
    imageCache_.push_back(std::move(entry));
    foundImage = true;
  } else if (unavailableId_ == current) {
    image_ = QImage();
  }

  // One bitmap is enough unless the remote cursor is being shown.
  const std::size_t limit = showsRemoteCursor() ? kImageCacheLimit : 1;
  std::size_t excess = imageCache_.size() > limit ? imageCache_.size() - limit : 0;
  for (auto it = imageCache_.begin(); excess > 0 && it != imageCache_.end();) {
    // The current id and the picture on show are spared, even if the cache then stays above its
    // limit. With entries A, B and C, limit 1 and C current, A and B go.
    const bool keep = it->id == current || (!image_.isNull() && it->bitmap.cacheKey() == image_.cacheKey());
    if (keep) {
      ++it;
    } else {
      it = imageCache_.erase(it);
      --excess;
    }
  }
  notifyListeners();
  return foundImage || dataCache_.count(current) != 0;
}

// Decides when a shape that is no longer current loses its pixels. With a native cursor registered
// it loses them at once; otherwise it waits in a queue of limited length, so switching back soon
// needs no fetch.
void CursorModel::switchedAway(const std::shared_ptr<CursorData>& data) {
  const QString& cursorId = data->id;
  // Removing the id first moves a repeated one to the newest place and keeps the queue free of
  // duplicates.
  std::erase(switchedAway_, cursorId);
  if (registeredIds_.contains(cursorId)) {
    data->releasePixels();
    return;
  }
  switchedAway_.push_back(cursorId);
  while (switchedAway_.size() > kSwitchedAwayLimit) {
    const QString oldest = switchedAway_.front();
    switchedAway_.erase(switchedAway_.begin());
    // The oldest id may have become current again; it leaves the queue but keeps its pixels.
    if (oldest == id.get()) continue;
    if (auto it = dataCache_.find(oldest); it != dataCache_.end()) it->second->releasePixels();
  }
}

void CursorModel::markUnavailable(int g, const QString& cursorId) {
  // A failure counts only for the current id of the current generation, so a late one cannot blank
  // a newer cursor.
  if (g != generation_ || cursorId != id.get()) return;
  unavailableId_ = cursorId;
  updateCurData();
}

void CursorModel::updateCursorId() {
  if (!updateCurData()) restorePixels(id.get());
}

void CursorModel::restorePixels(const QString& cursorId) {
  // Fetches only for the current id, and not while a request for it is running or after it failed.
  // Without these checks repeated reads and repaints would send the same request again and again.
  if (cursorId != id.get() || unavailableId_ == cursorId || pendingFetches_.contains(cursorId)) return;
  pendingFetches_.insert(cursorId);
  spawn(ctx_, "restorePixels", fetchPixels(parent_, cursorId, generation_));
}

Task<void> CursorModel::fetchPixels(std::weak_ptr<FFI> weak, QString cursorId, int g) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId sessionId = p->sessionId;
  // The strong reference is given up before the wait, so a pending request does not keep a closed
  // session alive. It is taken again afterwards, and the task ends if the session has gone.
  p.reset();
  auto shape = co_await ctx.bridge().sessionGetCursorShape(sessionId, cursorId);
  p = weak.lock();
  if (!p) co_return;
  CursorModel& m = *p->cursorModel;
  if (m.generation_ != g) {
    // An outdated answer still has to leave the pending set, or this id could not be fetched
    // again.
    m.pendingFetches_.remove(cursorId);
    co_return;
  }
  if (!shape) {
    m.markUnavailable(g, cursorId);
    ZLOG_DEBUG(kCursorModelLog, "Failed to fetch cursor {}: {}", cursorId.toStdString(),
               shape.error().toString().toStdString());
  } else if (!shape.value()) {
    m.markUnavailable(g, cursorId);
    ZLOG_DEBUG(kCursorModelLog, "Cursor {} is not kept by the core", cursorId.toStdString());
  } else {
    const bridge::CursorShape& s = *shape.value();
    static_cast<void>(m.updateCursorData(cursorId, s.hotx, s.hoty, s.width, s.height, s.colors.span()));
  }
  // Removed last on purpose: listeners notified above may ask for the same pixels, and while the
  // id is pending that starts no second request.
  m.pendingFetches_.remove(cursorId);
}

bridge::Future<void> CursorModel::updateCursorPosition(const Json& evt, const QString& peer) {
  const int64_t now = ctx_.clock().monotonicMs();
  if (!firstPositionTime_) {
    firstPositionTime_ = now;
  } else if (now - *firstPositionTime_ >= kCursorConnGraceMs) {
    gotMouseControl = false;
    lastPeerMouseTime_ = now;
  }
  const auto number = [&](const char* key) -> std::optional<double> {
    auto it = evt.find(key);
    // Coordinates must arrive as JSON strings; a plain number is refused. Unless both can be read,
    // the position stays unchanged.
    if (it == evt.end() || !it->is_string()) return std::nullopt;
    return cursorModelCoordinate(it->get_ref<const std::string&>());
  };
  const auto nx = number("x");
  const auto ny = number("y");
  if (!nx || !ny) {
    ZLOG_DEBUG(kCursorModelLog, "cursor_position: x or y is not a number");
    return bridge::Future<void>::ready({});
  }
  x_ = *nx;
  y_ = *ny;
  // The registry key is kept between events and rebuilt only for another peer, as positions can
  // arrive in quick succession.
  if (!movedKey_ || movedKeyPeer_ != peer) {
    movedKeyPeer_ = peer;
    movedKey_ = RegistryKey::of<RemoteCursorMovedState::Entry>(RemoteCursorMovedState::tag(peer));
  }
  if (auto* moved = ctx_.registry().tryFind<RemoteCursorMovedState::Entry>(*movedKey_))
    moved->value.set(true);
  notifyListeners();
  return bridge::Future<void>::ready({});
}

// Stores the origin that getNewPos() adds to converted points. If asked, it also places the cursor
// one unit inside that origin and sends a mouse move there, ignoring the outcome.
void CursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  displayOriginX_ = x;
  displayOriginY_ = y;
  auto p = parent_.lock();
  if (updateCursorPos) {
    x_ = x + 1;
    y_ = y + 1;
    if (p && p->inputModel) p->inputModel->moveMouse(x, y).then([](bridge::Outcome<void>) {});
  }
  if (p && p->canvasModel) p->canvasModel->resetOffset();
  notifyListeners();
}

void CursorModel::disposeImages() { imageCache_.clear(); }

// Empties the shape caches and deletes the native cursors this model registered. The id itself is
// kept and listeners are not notified. Pending fetches are not dropped here; each removes its own
// entry when its answer arrives.
void CursorModel::clear() {
  x_ = -10000;
  image_ = QImage();
  firstPositionTime_.reset();
  gotMouseControl = true;
  disposeImages();
  // The keys are needed to delete the native cursors, so this must come before the set is emptied.
  for (const QString& key : std::as_const(nativeKeys_)) {
    ZLOG_DEBUG(kCursorModelLog, "deleting cursor with key {}", key.toStdString());
    ctx_.cursors().deleteCursor(key);
  }
  nativeKeys_.clear();
  shownKey_.reset();
  currentData_.reset();
  dataCache_.clear();
  registeredIds_.clear();
  switchedAway_.clear();
  unavailableId_.reset();
  ++generation_;
}

// Settling the key may resize the data, so it has to be called before the data's PNG, size or hot
// spot is read.
QString CursorModel::nativeKey(CursorData& data, double scale) {
  const QString key = QString::number(instanceNumber) + u'_' + data.updateGetKey(scale);
  // A new size has no native cursor yet. Taking the id out of the registered set stops
  // switchedAway() from releasing pixels that are still needed to register it.
  if (!nativeKeys_.contains(key)) registeredIds_.remove(data.id);
  return key;
}

// Once a native cursor exists the pixels are only needed while the shape is current. Data that is
// not this model's own cache entry, such as a built-in cursor, is left intact.
void CursorModel::registered(CursorData& data) {
  registeredIds_.insert(data.id);
  std::erase(switchedAway_, data.id);
  if (data.id == id.get()) return;
  if (auto it = dataCache_.find(data.id); it != dataCache_.end() && it->second.get() == &data) data.releasePixels();
}

void CursorModel::shown(const CursorData& data, const QString& key) {
  // The forbidden sign is not remembered, so falling back to the last shown pointer brings back
  // the one before it.
  if (data.id == QLatin1String(kForbiddenCursorId)) return;
  shownKey_ = key;
}

bool CursorModel::showsRemoteCursor() const {
  auto p = parent_.lock();
  if (!p) return false;
  auto* state = ShowRemoteCursorState::tryFind(ctx_, p->id);
  return state != nullptr && state->get();
}

bool CursorModel::isPeerControlProtected() const {
  return ctx_.clock().monotonicMs() - lastPeerMouseTime_ < kPeerControlProtectMs;
}

// Converts a point in the view to remote coordinates. With canvas offset 100, scale 0.5 and
// display origin 1920, x = 300 gives (300 - 100) / 0.5 + 1920 = 2320. Without a canvas the offset
// is 0 and the scale 1.
std::pair<double, double> CursorModel::getNewPos(double vx, double vy) const {
  double cx = 0;
  double cy = 0;
  double k = 1;
  if (auto p = parent_.lock(); p && p->canvasModel) {
    cx = p->canvasModel->x();
    cy = p->canvasModel->y();
    k = p->canvasModel->scale();
  }
  return {(vx - cx) / k + displayOriginX_, (vy - cy) / k + displayOriginY_};
}

void CursorModel::moveLocal() {
  const auto [nx, ny] = getNewPos(0, 0);
  x_ = nx;
  y_ = ny;
  notifyListeners();
}

// If the picture cannot be decoded, the object keeps its id but has no cache entry. A missing hot
// spot function means 0 on that axis.
PredefinedCursor::PredefinedCursor(const char* pngBase64, QString cursorId, HotSpot hotxOf, HotSpot hotyOf)
    : id_(std::move(cursorId)) {
  const QByteArray png = QByteArray::fromBase64(QByteArray(pngBase64));
  QImage decoded = QImage::fromData(png, "PNG");
  if (decoded.isNull()) return;
  if (id_ == QLatin1String(kForbiddenCursorId)) decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
  image_ = decoded.format() == QImage::Format_RGBA8888 ? decoded : decoded.convertToFormat(QImage::Format_RGBA8888);
  // Four bytes per pixel leave no padding at the end of a row, so the whole buffer can be passed
  // on as tightly packed pixels.
  const std::span<const uint8_t> bytes(image_.constBits(), static_cast<std::size_t>(image_.sizeInBytes()));
  auto bitmap = decodeImageFromPixels(bytes, image_.width(), image_.height(), PixelFormat::rgba8888, kMaxCursorSide);
  if (!bitmap) {
    ZLOG_DEBUG(kCursorModelLog, "decodeImageFromPixels failed, pre-defined cursor {}", id_.toStdString());
    return;
  }
  bitmap_ = *bitmap;
  auto cache = std::make_shared<CursorData>();
  cache->id = id_;
  cache->image = image_.copy();
  cache->data = encodeCursorPng(image_);
  cache->hotxOrigin = cache->hotx = hotxOf ? hotxOf(image_.width(), image_.height()) : 0;
  cache->hotyOrigin = cache->hoty = hotyOf ? hotyOf(image_.width(), image_.height()) : 0;
  cache->width = cache->currentWidth = image_.width();
  cache->height = cache->currentHeight = image_.height();
  cache_ = std::move(cache);
}

// Built on first use and shared by all models; the model number in the native key keeps their
// registrations apart.
PredefinedCursor& preDefaultCursor() {
  static PredefinedCursor cursor(
      kDefaultCursorPng, QString::fromLatin1(kDefaultCursorId), [](int w, int) { return w / 2.0; },
      [](int, int h) { return h / 2.0; });
  return cursor;
}

PredefinedCursor& preForbiddenCursor() {
  static PredefinedCursor cursor(kForbiddenCursorPng, QString::fromLatin1(kForbiddenCursorId));
  return cursor;
}

// Returns the pointer for a shape, registering a native cursor the first time its key is seen.
// Without data, or while pixels are missing, the last shown pointer stays in use.
MousePointer buildCursorOfCache(WindowContext& ctx, CursorModel& model, CursorData* data, double scale) {
  const MousePointer shownPointer{model.shownKey()};
  if (data == nullptr) return shownPointer;
  const QString key = model.nativeKey(*data, scale);
  if (!model.hasNativeKey(key)) {
    if (!data->data) {
      // This call only starts the fetch; the cursor is registered by a later call, once the pixels
      // are back.
      model.restorePixels(data->id);
      return shownPointer;
    }
    ZLOG_DEBUG(kCursorModelLog, "Register custom cursor with key {} ({},{})", key.toStdString(),
               writeJson(Json(data->hotx)), writeJson(Json(data->hoty)));
    ctx.cursors().registerCursor(key, *data->data, data->currentWidth, data->currentHeight, data->hotx, data->hoty);
    model.addKey(key);
    // Must follow registerCursor(), because it may release the PNG that was just passed to it.
    model.registered(*data);
  }
  model.shown(*data, key);
  return MousePointer{key};
}

}  // namespace ui
