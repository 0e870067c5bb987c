#pragma once

// The shared state of one WebRTC session and the process-wide session
// cache. Internal to the module.
//
// Handlers registered on the stack hold only the shared parts they need
// (never the Session, never a strong reference to the peer connection), so
// the stack's handler tables form no cycle with the session.

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zyk_common/webrtc/async.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::webrtc {

// The session's current data channel; the answerer's slot receives the
// peer's channel.
struct ChannelSlot {
  AsyncMutex mutex;
  std::shared_ptr<DataChannel> channel;
};

// Unbounded queue of LocalIceCandidate texts. It closes when its last
// sender is released.
class CandidateQueue {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<CandidateQueue> q) : q_(std::move(q)) {
      std::lock_guard lock(q_->mutex_);
      ++q_->senders_;
    }
    Sender(const Sender& o) : Sender(o.q_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(q_->mutex_);
      if (--q_->senders_ == 0) q_->closed_ = true;
    }
    // False when the queue is closed (the text is dropped).
    bool push(std::string text) {
      std::lock_guard lock(q_->mutex_);
      if (q_->closed_) return false;
      q_->items_.push_back(std::move(text));
      return true;
    }

   private:
    std::shared_ptr<CandidateQueue> q_;
  };

  std::vector<std::string> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(std::make_move_iterator(items_.begin()),
                                 std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> items_;
  size_t senders_ = 0;
  bool closed_ = false;
};

// Shared by every copy of one handoff.
struct HandoffState {
  std::atomic<size_t> live_guards{0};
  std::atomic<bool> taken{false};
  std::atomic<bool> closing{false};
};

struct ReadState {
  BytesMut reassembly;
  BytesMut receive_buffer;
};

class WebRtcPeerCache;

struct Session {
  explicit Session(LazyRuntime& rt)
      : runtime(&rt),
        data_channel(std::make_shared<ChannelSlot>()),
        state(ConnectionState{}),
        send_gate(std::make_shared<AsyncMutex>()) {}

  LazyRuntime* runtime;
  // Where an abandoned handoff decides, under the cache's lock.
  std::weak_ptr<WebRtcPeerCache> cache;
  bool offerer = false;
  std::shared_ptr<PeerConnection> peer_connection;
  std::shared_ptr<ChannelSlot> data_channel;
  Watch<ConnectionState> state;
  std::shared_ptr<CandidateQueue> candidates = std::make_shared<CandidateQueue>();
  AsyncMutex raw_channel_lock;
  std::shared_ptr<RawChannel> raw_channel;
  std::shared_ptr<AsyncMutex> send_gate;
  AsyncMutex read_lock;
  ReadState read_state;
  HandoffState usage;
  std::string local_endpoint;
  std::atomic<size_t> bytes_received{0};
  std::shared_ptr<std::atomic<bool>> disconnected = std::make_shared<std::atomic<bool>>(false);
  std::atomic<size_t> max_frame_size{kMaxFrameSize};
  std::atomic<bool> secured{false};
};

class WebRtcPeerCache {
 public:
  AsyncMutex mutex;
  std::map<std::string, WebRtcSession> entries;  // under `mutex`
};

// The four conditions under which a cached session is handed out again.
bool reusable(const WebRtcSession& cached, bool relay_only);

// Handlers (each call starts a task on `ex` and returns).
std::function<void(PeerState)> on_peer_connection_state(boost::asio::any_io_executor ex,
                                                        std::shared_ptr<std::atomic<bool>> disconnected,
                                                        Watch<ConnectionState>::Publisher publisher,
                                                        std::shared_ptr<ChannelSlot> slot,
                                                        std::weak_ptr<PeerConnection> peer,
                                                        std::weak_ptr<WebRtcPeerCache> cache);
std::function<void(std::shared_ptr<DataChannel>)> on_remote_data_channel(
    boost::asio::any_io_executor ex, std::shared_ptr<std::atomic<bool>> first_channel,
    std::shared_ptr<ChannelSlot> slot, Watch<ConnectionState>::Publisher publisher);
std::function<void()> on_channel_open(bool local, Watch<ConnectionState>::Publisher publisher);
std::function<void(std::optional<std::string>)> on_local_candidate(boost::asio::any_io_executor ex,
                                                                   CandidateQueue::Sender sender);
std::function<void(std::optional<std::string>)> ignore_candidate();
std::function<void()> close_rejected_data_channel(boost::asio::any_io_executor ex,
                                                  std::shared_ptr<DataChannel> channel);

// Background closes on the runtime; nothing is started without one.
void close_peer_in_background(LazyRuntime& runtime, std::shared_ptr<PeerConnection> peer);
void close_holding_gate(LazyRuntime& runtime, std::shared_ptr<PeerConnection> peer,
                        std::shared_ptr<AsyncMutex> gate, AsyncMutex::Guard permit);

}  // namespace zyk_common::webrtc
