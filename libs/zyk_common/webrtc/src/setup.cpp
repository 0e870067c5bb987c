// The session set-up, the session cache and the hand-off of its result.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <zyk_common/config.hpp>
#include <zyk_common/log.hpp>

#include "session.hpp"

namespace zyk_common::webrtc {

namespace {

namespace asio = boost::asio;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

// Shared log target for the set-up code; the tests match several of the lines written through it,
// so their wording is relied on.
const log::Target kSetupLog{"zyk_common::webrtc"};

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Background half of HandoffGuard::release(). The count is looked at again here because a new
// set-up may have picked the session out of the cache between the release and this task. Both
// sides work under the cache mutex: if the set-up comes first, live_guards is above zero and this
// task gives up; if this task comes first, `closing` is set and reusable() turns the session down.
// The session is passed by value so that the coroutine frame keeps it alive.
Awaitable<void> close_abandoned_peer(WebRtcSession copy, std::weak_ptr<WebRtcPeerCache> weak_cache) {
  {
    std::shared_ptr<WebRtcPeerCache> cache = weak_cache.lock();
    // Declared after `cache` so that it is destroyed first: the mutex lives inside the cache and
    // must still exist when the guard unlocks it. With the cache gone no lookup can hand the
    // session out, so no lock is taken.
    AsyncMutex::Guard guard;
    if (cache) guard = co_await cache->mutex.lock();
    HandoffState& usage = copy.session->usage;
    if (usage.live_guards.load() != 0 || usage.taken.load()) co_return;
    usage.closing.store(true);
  }
  // The inner scope has ended, so the cache lock is free while the close is awaited and other
  // set-ups are not held up by it.
  auto closed = co_await copy.session->peer_connection->close();
  if (!closed.ok()) ZLOG_DEBUG(kSetupLog, "WebRTC close of an abandoned peer failed: {}", closed.error().text);
}

// Every failure after the peer connection exists closes it first.
Awaitable<Result<HandoffGuard>> fail_closing(std::shared_ptr<PeerConnection> peer, zyk::Error error) {
  (void)co_await peer->close();
  co_return error;
}

}  // namespace

// Decides whether a cached session may be handed out again; the set-up calls it with the cache
// mutex held. The relay setting has to match in both directions. A session that is still Pending
// qualifies, since only Closed is excluded, and `disconnected` is a separate flag that can block
// reuse while the state itself is unchanged.
bool reusable(const WebRtcSession& cached, bool relay_only) {
  const Session& s = *cached.session;
  return cached.relay_only == relay_only && !s.usage.closing.load() && !s.disconnected->load() &&
         s.state.borrow().first.kind != ConnectionState::Kind::Closed;
}

WebRtcContext::WebRtcContext(LazyRuntime& runtime, WebRtcStack& stack, OptionReader get_option)
    : runtime_(runtime), stack_(stack), get_option_(std::move(get_option)) {
  // Calling an empty std::function throws, so a missing reader is replaced by one that asks the
  // process configuration.
  if (!get_option_) get_option_ = [](std::string_view key) { return config::get_option(key); };
}

WebRtcContext::~WebRtcContext() = default;

// Creates the cache on first use and only once the runtime yields an executor; until then the
// result is null and a later call tries again. After that the same cache is returned without
// asking the runtime.
std::shared_ptr<WebRtcPeerCache> WebRtcContext::cache() {
  std::lock_guard lock(mutex_);
  if (!cache_) {
    auto ex = runtime_.get();
    if (!ex) return nullptr;
    cache_ = std::make_shared<WebRtcPeerCache>();
  }
  return cache_;
}

HandoffGuard& HandoffGuard::operator=(HandoffGuard&& o) noexcept {
  if (this != &o) {
    // The session held so far is given up first, which may start its background close.
    // Self-assignment has to skip this, or the guard would release the very session it is meant to
    // keep.
    release();
    // A moved-from optional still holds a value, so the source is emptied explicitly; otherwise
    // its destructor would lower live_guards a second time for one hand-off.
    handoff_ = std::exchange(o.handoff_, std::nullopt);
  }
  return *this;
}

HandoffGuard::~HandoffGuard() { release(); }

// Gives back one count on the session; the last guard to go, with nothing taken, starts the close.
// With two guards the count goes from 2 to 1 and nothing happens, then from 1 to 0 and the task is
// spawned. It has to be a spawned task because a destructor cannot await. The hand-off is moved
// out first, so a second call does nothing.
void HandoffGuard::release() {
  if (!handoff_) return;
  WebRtcSession handoff = std::move(*handoff_);
  handoff_.reset();
  Session& s = *handoff.session;
  size_t left = s.usage.live_guards.fetch_sub(1) - 1;
  if (left != 0 || s.usage.taken.load()) return;
  auto ex = s.runtime->get();
  if (!ex) return;
  std::weak_ptr<WebRtcPeerCache> cache = s.cache;
  asio::co_spawn(*ex, close_abandoned_peer(std::move(handoff), std::move(cache)), asio::detached);
}

// Turns the guard into a stream, whose own destructor then closes the peer. The guard is left
// empty, so its destructor has nothing more to release.
WebRtcStream HandoffGuard::take() {
  ZYK_CHECK(handoff_.has_value(), "take() of an empty handoff guard");
  WebRtcSession handoff = std::move(*handoff_);
  handoff_.reset();
  // `taken` must be set before the count drops. In the other order a second guard released in
  // between could see a count of 0 with `taken` still false and start closing a session that now
  // belongs to a stream.
  handoff.session->usage.taken.store(true);
  handoff.session->usage.live_guards.fetch_sub(1);
  return WebRtcStream(std::move(handoff));
}

// g++ 12 wrongly reports the coroutine frame's own operator delete as not
// matching its operator new (-Wmismatched-new-delete) in this long coroutine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Awaitable<Result<HandoffGuard>> setup_webrtc_session(WebRtcContext& ctx, std::string endpoint,
                                                     bool relay_only, uint64_t send_timeout) {
  ZLOG_DEBUG(kSetupLog, "New webrtc stream (remote endpoint: {} bytes)", endpoint.size());
  auto ex_opt = ctx.runtime().get();
  if (!ex_opt) co_return make_error(ErrorKind::Other, "WebRTC I/O runtime unavailable");
  asio::any_io_executor ex = *ex_opt;
  std::shared_ptr<WebRtcPeerCache> cache = ctx.cache();

  std::string description;
  std::string key;
  // Chooses the role. No endpoint, or one that parses to an empty description, makes an offerer,
  // whose key is known only once its own offer exists. Otherwise this side answers and the key
  // comes from the fingerprint in the remote offer, so the same offer leads to the same cache
  // entry. Bad input returns from here before any peer connection has been made.
  if (!endpoint.empty()) {
    auto parsed = parse_webrtc_endpoint(endpoint);
    if (!parsed.ok()) co_return parsed.error();
    description = std::move(parsed).value();
    if (!description.empty()) {
      auto remote = read_session_description(description);
      if (!remote.ok()) co_return remote.error();
      auto fingerprint = sdp_fingerprint_key(remote->sdp);
      if (!fingerprint.ok()) co_return fingerprint.error();
      key = std::move(fingerprint).value();
    }
  }
  const bool answerer = !description.empty();

  if (answerer) {
    std::optional<WebRtcSession> reused;
    {
      auto guard = co_await cache->mutex.lock();
      // The role is part of the cache key because an offerer and its answerer in one process share
      // the same fingerprint; without the prefix they would overwrite each other.
      auto it = cache->entries.find("answer:" + key);
      if (it != cache->entries.end()) {
        if (reusable(it->second, relay_only)) {
          reused = it->second;
          // Counted while the lock is still held, on behalf of the guard built below. Counting
          // after the unlock would let close_abandoned_peer() see zero and close the session in
          // between.
          reused->session->usage.live_guards.fetch_add(1);
        } else {
          ZLOG_DEBUG(kSetupLog, "Ignoring cached webrtc peer (relay_only {}, wanted {})",
                     bool_text(it->second.relay_only), bool_text(relay_only));
        }
      }
    }
    if (reused) {
      ZLOG_DEBUG(kSetupLog, "Start webrtc with cached peer");
      co_return HandoffGuard(std::move(*reused));
    }
  }

  StackSettings settings;
  settings.accept_ip = [](std::span<const uint8_t> address) { return accept_candidate_ip(address); };
  settings.raw_data_channels = true;
  if (!endpoint.empty()) settings.max_binding_requests = 74;
  // Only the exact value "Y" keeps congestion control on; an unset option or "N" turns it off. The
  // switch is on the stack and not in `settings`, so it is set before the peer is created.
  ctx.stack().set_congestion_control_off(ctx.option("allow-webrtc-congestion-control") != "Y");
  PeerConfig config;
  config.ice_servers = parse_ice_servers(ctx.option("ice-servers"));
  config.relay_only = relay_only;

  auto session = std::make_shared<Session>(ctx.runtime());
  session->cache = cache;
  session->offerer = !answerer;
  auto created = ctx.stack().new_peer_connection(settings, config);
  if (!created.ok()) co_return created.error();
  std::shared_ptr<PeerConnection> peer = std::move(created).value();
  session->peer_connection = peer;

  peer->on_local_candidate(on_local_candidate(ex, CandidateQueue::Sender(session->candidates)));
  std::shared_ptr<DataChannel> channel;
  // Only the offerer creates a channel. The answerer's slot starts with a placeholder, and the
  // handler registered below puts the offerer's channel there when it arrives.
  if (answerer) {
    channel = ctx.stack().placeholder_channel();
  } else {
    // Made before create_offer(), because an SDP offer describes a data channel only if one
    // already exists at that point.
    auto made = peer->create_data_channel("bootstrap");
    if (!made.ok()) co_return co_await fail_closing(peer, made.error());
    channel = std::move(made).value();
  }
  channel->on_open(on_channel_open(true, session->state.publisher()));
  session->data_channel->channel = channel;
  if (answerer) {
    // Registered before the remote description is applied, so that a channel opened by the offerer
    // cannot arrive without a handler.
    peer->on_data_channel(on_remote_data_channel(ex, std::make_shared<std::atomic<bool>>(false),
                                                 session->data_channel, session->state.publisher()));
  }
  peer->on_state_change(on_peer_connection_state(ex, session->disconnected, session->state.publisher(),
                                                 session->data_channel, peer, cache));

  if (!answerer) {
    auto offer = co_await peer->create_offer();
    if (!offer.ok()) co_return co_await fail_closing(peer, offer.error());
    // The endpoint is built from the offer as created, before the local description is applied.
    // Candidates found later are not in it; they go to the session's queue and travel through
    // take_local_candidates().
    auto local = webrtc_endpoint_from_sdp(*offer, relay_only);
    if (!local.ok()) co_return co_await fail_closing(peer, local.error());
    session->local_endpoint = std::move(local).value();
    auto applied = co_await peer->set_local_description(*offer);
    if (!applied.ok()) co_return co_await fail_closing(peer, applied.error());
    ZLOG_DEBUG(kSetupLog, "local offer SDP built ({} bytes, endpoint {} bytes)", offer->sdp.size(),
               session->local_endpoint.size());
    auto fingerprint = sdp_fingerprint_key(offer->sdp);
    if (!fingerprint.ok()) co_return co_await fail_closing(peer, fingerprint.error());
    key = std::move(fingerprint).value();
    ZLOG_DEBUG(kSetupLog, "Start webrtc with local key: {}", key);
  } else {
    // The first parse kept only the key, so the description is read again here; by now a peer
    // exists and a failure has to close it.
    auto remote = read_session_description(description);
    if (!remote.ok()) co_return co_await fail_closing(peer, remote.error());
    size_t remote_size = remote->sdp.size();
    // WebRTC fixes this order: an answer can be created only after the remote offer has been
    // applied, and it must exist before it can become the local description.
    auto applied_remote = co_await peer->set_remote_description(*remote);
    if (!applied_remote.ok()) co_return co_await fail_closing(peer, applied_remote.error());
    auto answer = co_await peer->create_answer();
    if (!answer.ok()) co_return co_await fail_closing(peer, answer.error());
    auto local = webrtc_endpoint_from_sdp(*answer, relay_only);
    if (!local.ok()) co_return co_await fail_closing(peer, local.error());
    session->local_endpoint = std::move(local).value();
    auto applied = co_await peer->set_local_description(*answer);
    if (!applied.ok()) co_return co_await fail_closing(peer, applied.error());
    ZLOG_DEBUG(kSetupLog, "remote offer SDP received ({} bytes), local answer endpoint {} bytes", remote_size,
               session->local_endpoint.size());
    ZLOG_DEBUG(kSetupLog, "Start webrtc with remote key: {}", key);
  }
  // This only warns. The session goes on, because the endpoint may reach the other side by a path
  // without that limit.
  if (session->local_endpoint.size() > kEndpointUdpBudget) {
    ZLOG_WARN(kSetupLog,
              "WebRTC endpoint is {} bytes, over the {} byte UDP budget; a peer reached over UDP may never "
              "receive it",
              session->local_endpoint.size(), kEndpointUdpBudget);
  }

  WebRtcSession record{key, session, send_timeout, relay_only};
  std::string cache_key = std::string(answerer ? "answer:" : "offer:") + key;
  std::optional<WebRtcSession> result;
  {
    auto guard = co_await cache->mutex.lock();
    auto it = cache->entries.find(cache_key);
    // Looked up a second time because the lock was free during the negotiation. Two set-ups for
    // one offer can both miss the first lookup; the first to get here stores its session, and the
    // second adopts that one and drops its own. An entry that is no longer reusable is replaced.
    if (it != cache->entries.end() && reusable(it->second, relay_only)) {
      result = it->second;
    } else {
      cache->entries.insert_or_assign(cache_key, record);
      result = record;
    }
    result->session->usage.live_guards.fetch_add(1);
  }
  // This set-up lost the race: the caller gets the cached session, and the peer just built, which
  // no one else will use, is closed.
  if (result->session != session) close_peer_in_background(ctx.runtime(), peer);
  co_return HandoffGuard(std::move(*result));
}
#pragma GCC diagnostic pop

// Runs the set-up as its own task on the WebRTC runtime while the caller waits on its own
// executor, then turns exceptions, missing results and empty guards into errors. The task holds
// `ctx` by reference and may go on after the caller has left, so the context must outlive it.
Awaitable<Result<WebRtcStream>> WebRtcStream::connect(WebRtcContext& ctx, std::string endpoint, uint64_t ms,
                                                      bool relay_only) {
  auto ex = ctx.runtime().get();
  if (!ex) co_return make_error(ErrorKind::Other, "WebRTC I/O runtime unavailable");
  // The set-up runs to its end even when this caller stops waiting; its
  // result then stays in `done` and is released with it, untaken. The wait
  // is a Waiter, not a channel: a channel's completion keeps a claim on the
  // caller's executor after the caller has resumed, which outlives a caller
  // whose io_context ends with the call.
  using Outcome = std::optional<Result<HandoffGuard>>;
  // Shared by the completion handler and the waiting caller, whichever lasts longer. The mutex is
  // there because the two may run on different threads.
  struct Done {
    std::shared_ptr<detail::Waiter> waiter = std::make_shared<detail::Waiter>();
    std::mutex mutex;
    std::exception_ptr failure;
    Outcome outcome;
  };
  auto done = std::make_shared<Done>();
  // The result is wrapped in an optional because co_spawn has to pass a default-constructed value
  // to the handler when the coroutine throws.
  asio::co_spawn(
      *ex, zyk_common::detail::as_optional(setup_webrtc_session(ctx, std::move(endpoint), relay_only, ms)),
      [done](std::exception_ptr e, Outcome outcome) {
        {
          std::lock_guard lock(done->mutex);
          done->failure = e;
          done->outcome = std::move(outcome);
        }
        // Fired after the result is stored and the lock released, so the woken caller finds it
        // complete and does not block on the mutex.
        done->waiter->fire();
      });
  try {
    co_await done->waiter->wait();
  } catch (const boost::system::system_error& e) {
    co_return make_error(ErrorKind::Other, "WebRTC setup task failed: " + e.code().message());
  }
  std::exception_ptr failure;
  Outcome outcome;
  {
    std::lock_guard lock(done->mutex);
    failure = done->failure;
    // Moved out so that the guard now belongs to this frame; what stays in `done` would be
    // released untaken.
    outcome = std::move(done->outcome);
  }
  if (failure) {
    std::string what = "unknown exception";
    try {
      // An exception_ptr can be read only by throwing it again; anything not derived from
      // std::exception keeps the default text.
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    co_return make_error(ErrorKind::Other, "WebRTC setup task failed: " + what);
  }
  if (!outcome) co_return make_error(ErrorKind::Other, "WebRTC setup task failed: no result");
  if (!outcome->ok()) co_return outcome->error();
  HandoffGuard guard = std::move(*outcome).value();
  if (!guard.holds()) co_return make_error(ErrorKind::Other, "WebRTC setup handoff was empty");
  co_return guard.take();
}

}  // namespace zyk_common::webrtc
