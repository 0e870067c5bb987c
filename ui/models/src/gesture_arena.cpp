/*
 * Decides which of several competing recognisers gets a pointer's gesture. On a down event the
 * dispatcher offers the pointer to each recogniser; one that tracks it adds a route for later
 * events and joins the pointer's arena, which is then closed to settle early winners. Moves travel
 * through the router to the recognisers, which may claim or give up the pointer, and an up event
 * sweeps the arena so that the first member left wins. Arena and router hold plain pointers and
 * own no recogniser. Callbacks may re-enter these classes, so entries are often moved out or
 * erased before a call.
 */
#include "ui/models/gesture_arena.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

namespace ui {

// ---- arena

void GestureArenaManager::add(int pointer, GestureArenaMember* member) {
  // The first member creates the arena. Order of joining matters, because sweep favours the front
  // member.
  GestureArena& a = arenas_[pointer];
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) a.members.push_back(member);
}

// The result points at the live entry, so it must not be kept past the decision that erases the
// arena.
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
  // A held arena puts off its sweep; release carries it out later.
  if (it->second.isHeld) {
    it->second.hasPendingSweep = true;
    return;
  }
  // The entry is taken out before anyone is told, so a callback that calls resolve for this
  // pointer finds no arena and changes nothing.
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
  // Must be cleared before sweep is called, or sweep would see the hold and merely mark itself
  // pending again.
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
    // In a closed arena one withdrawal can decide the matter: if a single member remains, it wins
    // by default.
    if (!a.isOpen) tryToResolve(pointer);
    return;
  }
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) return;
  // While members can still join, a claim is only noted, and the first claim is kept. close then
  // settles it through tryToResolve.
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
    // Copied out first, because the reference a dies with the erased entry.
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
  // Losers are told before the winner, so they have already given up when the winner starts to
  // act.
  for (GestureArenaMember* m : members)
    if (m != winner) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

// ---- router

std::vector<PointerRouter::PointerRoutes>::iterator PointerRouter::find(int pointer) {
  return std::find_if(routes_.begin(), routes_.end(), [pointer](const PointerRoutes& r) { return r.pointer == pointer; });
}

void PointerRouter::addRoute(int pointer, const void* owner, Handler handler) {
  auto it = find(pointer);
  if (it == routes_.end()) {
    routes_.push_back(PointerRoutes{pointer, {}});
    it = std::prev(routes_.end());
  }
  // An owner has one handler per pointer. Adding again replaces it in place, which keeps its turn
  // in the calling order.
  for (Route& r : it->routes)
    if (r.owner == owner) {
      r.handler = handler;
      return;
    }
  it->routes.push_back(Route{owner, handler});
}

void PointerRouter::removeRoute(int pointer, const void* owner) {
  auto it = find(pointer);
  if (it == routes_.end()) return;
  auto& list = it->routes;
  for (auto r = list.begin(); r != list.end();) {
    if (r->owner == owner) {
      r = list.erase(r);
    } else {
      ++r;
    }
  }
  if (list.empty()) routes_.erase(it);
}

void PointerRouter::route(const GesturePointerEvent& event) {
  auto it = find(event.pointer);
  if (it == routes_.end()) return;
  // Handlers may add or remove routes, this pointer's included: each route
  // present at the start runs only while it is still present. A pointer has
  // a route per recogniser at most, so the snapshot stays on the stack. The
  // handler is copied before it runs, so a route removed by its own handler
  // leaves nothing dangling.
  constexpr std::size_t kMaxSnapshot = 16;
  std::array<const void*, kMaxSnapshot> owners;  // only the first n are read
  const std::size_t n = std::min(it->routes.size(), kMaxSnapshot);
  for (std::size_t i = 0; i < n; ++i) owners[i] = it->routes[i].owner;
  for (std::size_t i = 0; i < n; ++i) {
    // Looked up afresh after each handler, since adding or removing routes can move the vectors'
    // contents. On the first pass no handler has run yet.
    auto now = i == 0 ? it : find(event.pointer);
    if (now == routes_.end()) break;
    auto h = std::find_if(now->routes.begin(), now->routes.end(),
                          [owner = owners[i]](const Route& r) { return r.owner == owner; });
    if (h == now->routes.end()) continue;
    const Handler handler = h->handler;
    handler(event);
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

// Only the routes are dropped here. Leaving the arenas is the work of dispose, which must
// therefore run first if this member may still be in one.
OneSequenceGestureRecognizer::~OneSequenceGestureRecognizer() {
  for (int p : tracked_) ctx_.router.removeRoute(p, this);
}

void OneSequenceGestureRecognizer::dispose() {
  resolve(GestureArenaManager::Disposition::rejected);
  for (int p : tracked_) ctx_.router.removeRoute(p, this);
  tracked_.clear();
}

// tracked_ holds the pointers whose events are routed here, entered_ those whose arena may still
// be undecided. The two end at different times: a won pointer stays tracked until it is lifted.
void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
  pruneEntered();
  ctx_.router.addRoute(pointer, this,
                       PointerRouter::Handler{this, [](void* self, const GesturePointerEvent& e) {
                                                static_cast<OneSequenceGestureRecognizer*>(self)->handleEvent(e);
                                              }});
  tracked_.insert(pointer);
  entered_.insert(pointer);
  ctx_.arena.add(pointer, this);
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
  // A repeated stop does nothing, so didStopTrackingLastPointer runs once even if a handler
  // stopped the pointer before the up event does so again.
  if (tracked_.erase(pointer) == 0) return;
  ctx_.router.removeRoute(pointer, this);
  pruneEntered();
  if (tracked_.empty()) didStopTrackingLastPointer(pointer);
}

// The arena settles pointers without touching entered_, so membership is checked against the arena
// itself and settled pointers are dropped.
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
  // Moved out before the loop, because a verdict can call back into resolve, which then finds
  // nothing left to do. The clear is needed as a moved-from set has no specified content.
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
  // Only the first pointer becomes primary. Further ones are tracked and merely delay the return
  // to ready until they are lifted too.
  if (state_ != State::ready) return;
  state_ = State::possible;
  primaryPointer_ = down.pointer;
  initialEvent_ = down;
  accepted_ = false;
  if (deadlineMs_) {
    timer_ = ctx_.timers.singleShot(*deadlineMs_, [this] {
      // The timer has fired, so its id is forgotten before the hook runs; 0 means none is pending
      // and stopTimer will not cancel it.
      timer_ = 0;
      didExceedDeadline();
    });
  }
}

void PrimaryPointerGestureRecognizer::handleEvent(const GesturePointerEvent& event) {
  if (state_ == State::possible && primaryPointer_ && event.pointer == *primaryPointer_) {
    const double moved = gestureDistance(event.position, initialEvent_.position);
    // Which limit applies depends on whether the arena is won yet. An unset limit allows movement
    // of any length.
    const bool preOut = !accepted_ && preAcceptSlop_ && moved > *preAcceptSlop_;
    const bool postOut = accepted_ && postAcceptSlop_ && moved > *postAcceptSlop_;
    if (event.phase == GesturePointerEvent::Phase::move && (preOut || postOut)) {
      resolve(GestureArenaManager::Disposition::rejected);
      // After a win the arena is already gone and the reject above reaches no one, so this call is
      // what ends the gesture.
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
    // A defunct recogniser ignores its primary pointer until the last tracked pointer is gone,
    // which brings it back to ready.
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
  // The base dispose clears tracked_ directly, without calling didStopTrackingLastPointer, so the
  // state is reset here.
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
  auto it = std::find_if(down_.begin(), down_.end(),
                         [pointer = event.pointer](const auto& d) { return d.first == pointer; });
  if (event.phase == Phase::down) {
    if (it != down_.end()) {
      // A second down of a pointer still down: cancel the first stream.
      GesturePointerEvent cancel = event;
      cancel.phase = Phase::cancel;
      cancel.position = it->second;
      cancel.delta = {};
      // The nested call removes the pointer from down_, which invalidates it; the code below does
      // not use it again.
      handleEvent(cancel);
    }
    // A pointer beyond the limit is not recorded, so its later moves and up are dropped as well.
    if (down_.size() >= kMaxPointers) return;
    event.delta = {};
    down_.emplace_back(event.pointer, event.position);
    // Recognisers must join before the close below. The down is routed in between, so they see it
    // before a lone member wins on closing.
    for (GestureRecognizer* r : recognizers_) r->addPointer(event);
    router_.route(event);
    arena_.close(event.pointer);
    return;
  }
  if (it == down_.end()) return;  // no down: nothing follows this pointer
  // Movement since the last event, not since the down: from (10, 10) to (13, 14) gives (3, 4).
  event.delta = event.position - it->second;
  it->second = event.position;
  // Erased before routing, since a handler that feeds in another event could invalidate it.
  if (event.phase != Phase::move) down_.erase(it);
  router_.route(event);
  if (event.phase == Phase::up) {
    // Swept after routing, so recognisers can still claim or give up the pointer on the up event
    // itself.
    arena_.sweep(event.pointer);
  } else if (event.phase == Phase::cancel) {
    // Everyone still in a cancelled pointer's arena loses it.
    if (const GestureArena* a = arena_.arena(event.pointer)) {
      // Each rejection erases from the arena's own list, so the loop runs over a copy.
      std::vector<GestureArenaMember*> members = a->members;
      for (GestureArenaMember* m : members) arena_.resolve(event.pointer, m, GestureArenaManager::Disposition::rejected);
    }
  }
}

}  // namespace ui
