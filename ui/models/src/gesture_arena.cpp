#include "ui/models/gesture_arena.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>

namespace ui {

double gestureDistance(const QPointF& a, const QPointF& b) {
  const double dx = a.x() - b.x();
  const double dy = a.y() - b.y();
  return std::sqrt(dx * dx + dy * dy);  // hypot's care for overflow is not needed at screen sizes
}

// ---- arena

void GestureArenaManager::add(int pointer, GestureArenaMember* member) {
  GestureArena& a = arenas_[pointer];
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) a.members.push_back(member);
}

const GestureArena* GestureArenaManager::arena(int pointer) const {
  auto it = arenas_.find(pointer);
  return it == arenas_.end() ? nullptr : &it->second;
}

void GestureArenaManager::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.isOpen = false;
  tryToResolve(pointer);
}

void GestureArenaManager::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  if (it->second.isHeld) {
    it->second.hasPendingSweep = true;
    return;
  }
  std::vector<GestureArenaMember*> members = std::move(it->second.members);
  arenas_.erase(it);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (std::size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArenaManager::hold(int pointer) {
  auto it = arenas_.find(pointer);
  if (it != arenas_.end()) it->second.isHeld = true;
}

void GestureArenaManager::release(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  it->second.isHeld = false;
  if (it->second.hasPendingSweep) sweep(pointer);
}

void GestureArenaManager::resolve(int pointer, GestureArenaMember* member, Disposition disposition) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;  // already decided
  GestureArena& a = it->second;
  if (disposition == Disposition::rejected) {
    auto m = std::find(a.members.begin(), a.members.end(), member);
    if (m == a.members.end()) return;
    a.members.erase(m);
    member->rejectGesture(pointer);
    if (!a.isOpen) tryToResolve(pointer);
    return;
  }
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) return;
  if (a.isOpen) {
    if (!a.eagerWinner) a.eagerWinner = member;
    return;
  }
  resolveInFavorOf(pointer, member);
}

void GestureArenaManager::tryToResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  GestureArena& a = it->second;
  if (a.members.empty()) {
    arenas_.erase(it);
  } else if (a.members.size() == 1) {
    GestureArenaMember* only = a.members.front();
    arenas_.erase(it);
    only->acceptGesture(pointer);
  } else if (a.eagerWinner) {
    resolveInFavorOf(pointer, a.eagerWinner);
  }
}

void GestureArenaManager::resolveInFavorOf(int pointer, GestureArenaMember* winner) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  std::vector<GestureArenaMember*> members = std::move(it->second.members);
  arenas_.erase(it);
  for (GestureArenaMember* m : members)
    if (m != winner) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

// ---- router

void PointerRouter::addRoute(int pointer, const void* owner, Handler handler) {
  auto& list = routes_[pointer];
  for (auto& [o, h] : list)
    if (o == owner) {
      h = std::make_shared<Handler>(std::move(handler));
      return;
    }
  list.emplace_back(owner, std::make_shared<Handler>(std::move(handler)));
}

void PointerRouter::removeRoute(int pointer, const void* owner) {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [owner](const auto& r) { return r.first == owner; }),
             list.end());
  if (list.empty()) routes_.erase(it);
}

void PointerRouter::route(const GesturePointerEvent& event) {
  auto it = routes_.find(event.pointer);
  if (it == routes_.end()) return;
  // Handlers may add or remove routes, this pointer's included: each route
  // present at the start runs only while it is still present. A pointer has
  // a route per recogniser at most, so the snapshot stays on the stack.
  constexpr std::size_t kMaxSnapshot = 16;
  std::array<const void*, kMaxSnapshot> owners{};
  const std::size_t n = std::min(it->second.size(), kMaxSnapshot);
  for (std::size_t i = 0; i < n; ++i) owners[i] = it->second[i].first;
  for (std::size_t i = 0; i < n; ++i) {
    auto now = it;
    if (i > 0) {
      now = routes_.find(event.pointer);
      if (now == routes_.end()) return;
    }
    auto h = std::find_if(now->second.begin(), now->second.end(),
                          [owner = owners[i]](const auto& r) { return r.first == owner; });
    if (h == now->second.end()) continue;
    std::shared_ptr<Handler> handler = h->second;  // the route may go while it runs
    (*handler)(event);
  }
}

// ---- recognisers

void GestureRecognizer::addPointer(const GesturePointerEvent& down) {
  if (isPointerAllowed(down)) addAllowedPointer(down);
}

bool GestureRecognizer::isPointerAllowed(const GesturePointerEvent& down) const {
  static_cast<void>(down);
  return true;
}

OneSequenceGestureRecognizer::~OneSequenceGestureRecognizer() {
  for (int p : tracked_) ctx_.router.removeRoute(p, this);
}

void OneSequenceGestureRecognizer::dispose() {
  resolve(GestureArenaManager::Disposition::rejected);
  for (int p : tracked_) ctx_.router.removeRoute(p, this);
  tracked_.clear();
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
  pruneEntered();
  ctx_.router.addRoute(pointer, this, [this](const GesturePointerEvent& e) { handleEvent(e); });
  tracked_.insert(pointer);
  entered_.insert(pointer);
  ctx_.arena.add(pointer, this);
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
  if (tracked_.erase(pointer) == 0) return;
  ctx_.router.removeRoute(pointer, this);
  pruneEntered();
  if (tracked_.empty()) didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::pruneEntered() {
  for (auto it = entered_.begin(); it != entered_.end();) {
    const GestureArena* a = ctx_.arena.arena(*it);
    const bool member = a && std::find(a->members.begin(), a->members.end(), this) != a->members.end();
    it = member ? std::next(it) : entered_.erase(it);
  }
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const GesturePointerEvent& event) {
  if (event.phase == GesturePointerEvent::Phase::up || event.phase == GesturePointerEvent::Phase::cancel)
    stopTrackingPointer(event.pointer);
}

void OneSequenceGestureRecognizer::resolve(GestureArenaManager::Disposition disposition) {
  if (entered_.empty()) return;
  std::set<int> entered = std::move(entered_);
  entered_.clear();
  for (int p : entered) ctx_.arena.resolve(p, this, disposition);
}

void OneSequenceGestureRecognizer::resolvePointer(int pointer, GestureArenaManager::Disposition disposition) {
  if (entered_.erase(pointer) != 0) ctx_.arena.resolve(pointer, this, disposition);
}

PrimaryPointerGestureRecognizer::~PrimaryPointerGestureRecognizer() { stopTimer(); }

void PrimaryPointerGestureRecognizer::addAllowedPointer(const GesturePointerEvent& down) {
  startTrackingPointer(down.pointer);
  if (state_ != State::ready) return;
  state_ = State::possible;
  primaryPointer_ = down.pointer;
  initialEvent_ = down;
  accepted_ = false;
  if (deadlineMs_) {
    timer_ = ctx_.timers.singleShot(*deadlineMs_, [this] {
      timer_ = 0;
      didExceedDeadline();
    });
  }
}

void PrimaryPointerGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  if (state_ == State::possible && primaryPointer_ && event.pointer == *primaryPointer_) {
    const double moved = gestureDistance(event.position, initialEvent_.position);
    const bool preOut = !accepted_ && preAcceptSlop_ && moved > *preAcceptSlop_;
    const bool postOut = accepted_ && postAcceptSlop_ && moved > *postAcceptSlop_;
    if (event.phase == GesturePointerEvent::Phase::move && (preOut || postOut)) {
      resolve(GestureArenaManager::Disposition::rejected);
      stopTrackingPointer(*primaryPointer_);
    } else {
      handlePrimaryPointer(event);
    }
  }
  stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  if (primaryPointer_ && pointer == *primaryPointer_) {
    stopTimer();
    accepted_ = true;
  }
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  if (primaryPointer_ && pointer == *primaryPointer_ && state_ == State::possible) {
    stopTimer();
    state_ = State::defunct;
  }
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int pointer) {
  static_cast<void>(pointer);
  stopTimer();
  state_ = State::ready;
}

void PrimaryPointerGestureRecognizer::dispose() {
  stopTimer();
  OneSequenceGestureRecognizer::dispose();
  state_ = State::ready;
  primaryPointer_.reset();
}

void PrimaryPointerGestureRecognizer::stopTimer() {
  if (timer_ != 0) ctx_.timers.cancel(timer_);
  timer_ = 0;
}

// ---- dispatcher

void GestureDispatcher::handleEvent(GesturePointerEvent event) {
  using Phase = GesturePointerEvent::Phase;
  auto it = down_.find(event.pointer);
  if (event.phase == Phase::down) {
    if (it != down_.end()) {
      // A second down of a pointer still down: cancel the first stream.
      GesturePointerEvent cancel = event;
      cancel.phase = Phase::cancel;
      cancel.position = it->second;
      cancel.delta = {};
      handleEvent(cancel);
    }
    if (down_.size() >= kMaxPointers) return;
    event.delta = {};
    down_[event.pointer] = event.position;
    for (GestureRecognizer* r : recognizers_) r->addPointer(event);
    router_.route(event);
    arena_.close(event.pointer);
    return;
  }
  if (it == down_.end()) return;  // no down: nothing follows this pointer
  event.delta = event.position - it->second;
  it->second = event.position;
  if (event.phase != Phase::move) down_.erase(it);
  router_.route(event);
  if (event.phase == Phase::up) {
    arena_.sweep(event.pointer);
  } else if (event.phase == Phase::cancel) {
    // Everyone still in a cancelled pointer's arena loses it.
    if (const GestureArena* a = arena_.arena(event.pointer)) {
      std::vector<GestureArenaMember*> members = a->members;
      for (GestureArenaMember* m : members) arena_.resolve(event.pointer, m, GestureArenaManager::Disposition::rejected);
    }
  }
}

}  // namespace ui
