// The handlers the set-up registers on the stack: they publish the
// session's ConnectionState, accept one reliable data channel from the
// peer, tear the session down when its peer connection fails or closes,
// and queue the local ICE candidates.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <zyk_common/log.hpp>

#include "session.hpp"

namespace zyk_common::webrtc {

namespace {

namespace asio = boost::asio;

const log::Target kHandlersLog{"zyk_common::webrtc"};

Awaitable<void> peer_state_task(PeerState s, std::shared_ptr<std::atomic<bool>> disconnected,
                                Watch<ConnectionState>::Publisher publisher,
                                std::shared_ptr<ChannelSlot> slot, std::weak_ptr<PeerConnection> weak_peer,
                                std::weak_ptr<WebRtcPeerCache> weak_cache) {
  ZLOG_DEBUG(kHandlersLog, "WebRTC session peer connection state: {}", peer_state_name(s));
  if (s == PeerState::Disconnected) disconnected->store(true);
  if (s == PeerState::Connected) disconnected->store(false);
  if (s != PeerState::Failed && s != PeerState::Closed) co_return;
  publisher.publish(ConnectionState{ConnectionState::Kind::Closed, std::string(peer_state_name(s))});
  ZLOG_DEBUG(kHandlersLog, "WebRTC session closing due to {}", peer_state_name(s));

  std::shared_ptr<DataChannel> channel;
  {
    auto guard = co_await slot->mutex.lock();
    channel = slot->channel;
  }
  if (channel) (void)co_await channel->close();
  ZLOG_DEBUG(kHandlersLog, "WebRTC session stream closed");

  std::shared_ptr<PeerConnection> peer = weak_peer.lock();
  if (!peer) co_return;
  peer->on_local_candidate(ignore_candidate());

  std::shared_ptr<WebRtcPeerCache> cache = weak_cache.lock();
  if (!cache) co_return;
  auto guard = co_await cache->mutex.lock();
  for (auto it = cache->entries.begin(); it != cache->entries.end();) {
    if (it->second.session->peer_connection == peer) {
      ZLOG_DEBUG(kHandlersLog, "WebRTC session removed key: {}", it->first);
      it = cache->entries.erase(it);
    } else {
      ++it;
    }
  }
}

Awaitable<void> remote_channel_task(std::shared_ptr<DataChannel> c,
                                    std::shared_ptr<std::atomic<bool>> first_channel,
                                    std::shared_ptr<ChannelSlot> slot,
                                    Watch<ConnectionState>::Publisher publisher) {
  auto ex = co_await asio::this_coro::executor;
  std::string label = c->label();
  if (c->ordered() && !c->max_retransmits() && !c->max_packet_lifetime()) {
    if (!first_channel->exchange(true)) {
      ZLOG_DEBUG(kHandlersLog, "Remote data channel {} ready", label);
      {
        auto guard = co_await slot->mutex.lock();
        slot->channel = c;
      }
      c->on_open(on_channel_open(false, publisher));
    } else {
      ZLOG_WARN(kHandlersLog, "Ignoring extra WebRTC data channel {}", label);
      c->on_open(close_rejected_data_channel(ex, c));
    }
  } else {
    ZLOG_WARN(kHandlersLog, "Rejecting WebRTC data channel {}: not ordered and fully reliable", label);
    c->on_open(close_rejected_data_channel(ex, c));
  }
}

Awaitable<void> close_rejected_task(std::shared_ptr<DataChannel> channel) {
  auto closed = co_await channel->close();
  if (!closed.ok()) ZLOG_DEBUG(kHandlersLog, "failed to close rejected data channel: {}", closed.error().text);
}

Awaitable<void> close_peer_task(std::shared_ptr<PeerConnection> peer) {
  auto closed = co_await peer->close();
  if (!closed.ok()) ZLOG_DEBUG(kHandlersLog, "WebRTC close failed: {}", closed.error().text);
}

Awaitable<void> close_holding_gate_task(std::shared_ptr<PeerConnection> peer,
                                        std::shared_ptr<AsyncMutex> gate, AsyncMutex::Guard permit) {
  co_await close_peer_task(std::move(peer));
  permit.release();
  (void)gate;
}

}  // namespace

std::string_view peer_state_name(PeerState state) {
  switch (state) {
    case PeerState::New:
      return "new";
    case PeerState::Connecting:
      return "connecting";
    case PeerState::Connected:
      return "connected";
    case PeerState::Disconnected:
      return "disconnected";
    case PeerState::Failed:
      return "failed";
    case PeerState::Closed:
      return "closed";
    case PeerState::Unspecified:
      break;
  }
  return "Unspecified";
}

std::function<void(PeerState)> on_peer_connection_state(asio::any_io_executor ex,
                                                        std::shared_ptr<std::atomic<bool>> disconnected,
                                                        Watch<ConnectionState>::Publisher publisher,
                                                        std::shared_ptr<ChannelSlot> slot,
                                                        std::weak_ptr<PeerConnection> peer,
                                                        std::weak_ptr<WebRtcPeerCache> cache) {
  return [=](PeerState s) {
    asio::co_spawn(ex, peer_state_task(s, disconnected, publisher, slot, peer, cache), asio::detached);
  };
}

std::function<void(std::shared_ptr<DataChannel>)> on_remote_data_channel(
    asio::any_io_executor ex, std::shared_ptr<std::atomic<bool>> first_channel,
    std::shared_ptr<ChannelSlot> slot, Watch<ConnectionState>::Publisher publisher) {
  return [=](std::shared_ptr<DataChannel> c) {
    asio::co_spawn(ex, remote_channel_task(std::move(c), first_channel, slot, publisher), asio::detached);
  };
}

std::function<void()> on_channel_open(bool local, Watch<ConnectionState>::Publisher publisher) {
  // The publisher is given up after its one use.
  auto box = std::make_shared<std::optional<Watch<ConnectionState>::Publisher>>(std::move(publisher));
  return [local, box] {
    if (!*box) return;
    if (local) ZLOG_DEBUG(kHandlersLog, "Local data channel bootstrap open.");
    (*box)->publish(ConnectionState{ConnectionState::Kind::Connected, {}});
    box->reset();
  };
}

std::function<void(std::optional<std::string>)> on_local_candidate(asio::any_io_executor ex,
                                                                   CandidateQueue::Sender sender) {
  auto box = std::make_shared<std::optional<CandidateQueue::Sender>>(std::move(sender));
  auto mutex = std::make_shared<std::mutex>();
  return [ex, box, mutex](std::optional<std::string> candidate) {
    std::optional<CandidateQueue::Sender> held;
    {
      std::lock_guard lock(*mutex);
      if (!candidate) {
        box->reset();
        return;
      }
      if (!*box) return;
      held.emplace(**box);
    }
    asio::co_spawn(
        ex,
        [](std::string attribute, CandidateQueue::Sender s) -> Awaitable<void> {
          s.push(local_ice_candidate_json(attribute));
          co_return;
        }(std::move(*candidate), std::move(*held)),
        asio::detached);
  };
}

std::function<void(std::optional<std::string>)> ignore_candidate() {
  return [](std::optional<std::string>) {};
}

std::function<void()> close_rejected_data_channel(asio::any_io_executor ex,
                                                  std::shared_ptr<DataChannel> channel) {
  // Holds the channel until it has run once.
  auto box = std::make_shared<std::shared_ptr<DataChannel>>(std::move(channel));
  return [ex, box] {
    if (!*box) return;
    asio::co_spawn(ex, close_rejected_task(std::exchange(*box, nullptr)), asio::detached);
  };
}

void close_peer_in_background(LazyRuntime& runtime, std::shared_ptr<PeerConnection> peer) {
  auto ex = runtime.get();
  if (!ex || !peer) return;
  asio::co_spawn(*ex, close_peer_task(std::move(peer)), asio::detached);
}

void close_holding_gate(LazyRuntime& runtime, std::shared_ptr<PeerConnection> peer,
                        std::shared_ptr<AsyncMutex> gate, AsyncMutex::Guard permit) {
  auto ex = runtime.get();
  if (!ex) return;  // the permit is released on return
  asio::co_spawn(*ex, close_holding_gate_task(std::move(peer), std::move(gate), std::move(permit)),
                 asio::detached);
}

}  // namespace zyk_common::webrtc
