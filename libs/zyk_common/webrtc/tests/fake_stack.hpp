#pragma once

// An in-process WebRTC stack for tests: peers whose states, candidates,
// remote channels, messages and failures the test scripts, and which can be
// wired back to back so that an offerer and an answerer of the same stack
// talk to each other. Single-threaded: everything runs on the executor the
// stack was made with.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zyk_common/webrtc/async.hpp>
#include <zyk_common/webrtc/stack.hpp>

namespace zyk_common::webrtc::fake {

class FakePeer;

// Tasks wait here until the test (or the fake) wakes them all.
class WakeList {
 public:
  Awaitable<void> wait() {
    auto w = std::make_shared<detail::Waiter>();
    waiters_.push_back(w);
    co_await w->wait();
  }
  void wake_all() {
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w->fire();
  }

 private:
  std::vector<std::shared_ptr<detail::Waiter>> waiters_;
};

class FakeRaw final : public RawChannel {
 public:
  explicit FakeRaw(const boost::asio::any_io_executor& ex);
  Awaitable<zyk::Result<size_t>> read(std::span<uint8_t> window) override;
  Awaitable<zyk::Result<void>> write(Bytes message) override;

  // Queues one incoming message; an empty one stands for a reset.
  void push(Bytes message);
  void push(const std::vector<uint8_t>& message) { push(Bytes::copy_from(message)); }
  // Makes the next read fail with `text`.
  void fail_next_read(std::string text);
  // Queues a read that fails with `text`, after what is queued already (as
  // a stack reports a message it refused).
  void push_read_error(std::string text);

  // Every message written, in order (while record_writes is set).
  std::vector<std::vector<uint8_t>> written;
  bool record_writes = true;
  // The write with this index (0-based, counting every attempt) fails.
  std::optional<size_t> fail_write_at;
  // While set, writes wait (cancellably) for release_writes().
  bool hold_writes = false;
  void release_writes();
  size_t write_attempts = 0;
  // Where writes go besides `written`.
  std::weak_ptr<FakeRaw> linked;

 private:
  boost::asio::any_io_executor ex_;
  struct Incoming {
    Bytes message;
    std::optional<std::string> error;
  };
  std::deque<Incoming> incoming_;
  WakeList readers_;
  WakeList writers_;
  std::optional<std::string> read_failure_;
};

class FakeChannel final : public DataChannel {
 public:
  FakeChannel(const boost::asio::any_io_executor& ex, std::string label, bool ordered = true,
              std::optional<uint16_t> max_retransmits = {}, std::optional<uint16_t> max_lifetime = {},
              bool raw_enabled = true);

  std::string label() const override { return label_; }
  bool ordered() const override { return ordered_; }
  std::optional<uint16_t> max_retransmits() const override { return max_retransmits_; }
  std::optional<uint16_t> max_packet_lifetime() const override { return max_lifetime_; }
  void on_open(std::function<void()> handler) override;
  zyk::Result<std::shared_ptr<RawChannel>> detach() override;
  Awaitable<zyk::Result<void>> close() override;

  void open();
  bool is_open() const { return open_; }
  bool closed = false;
  // What close() answers.
  std::optional<std::string> close_error;
  // While set, close() waits for release_close().
  bool hold_close = false;
  void release_close();
  std::shared_ptr<FakeRaw> raw;

 private:
  boost::asio::any_io_executor ex_;
  std::string label_;
  bool ordered_;
  std::optional<uint16_t> max_retransmits_;
  std::optional<uint16_t> max_lifetime_;
  bool raw_enabled_;
  bool open_ = false;
  std::function<void()> open_handler_;
  WakeList closers_;
};

class FakeStack;

class FakePeer final : public PeerConnection, public std::enable_shared_from_this<FakePeer> {
 public:
  FakePeer(FakeStack& stack, int number, StackSettings settings, PeerConfig config);

  void on_state_change(std::function<void(PeerState)> handler) override {
    state_handler_ = std::move(handler);
  }
  void on_local_candidate(std::function<void(std::optional<std::string>)> handler) override {
    candidate_handler_ = std::move(handler);
  }
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override {
    channel_handler_ = std::move(handler);
  }
  zyk::Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label) override;
  Awaitable<zyk::Result<SessionDescription>> create_offer() override;
  Awaitable<zyk::Result<SessionDescription>> create_answer() override;
  Awaitable<zyk::Result<void>> set_local_description(SessionDescription description) override;
  Awaitable<zyk::Result<void>> set_remote_description(SessionDescription description) override;
  Awaitable<zyk::Result<void>> add_remote_candidate(std::string attribute) override;
  Awaitable<zyk::Result<void>> close() override;

  // Scripting.
  void fire_state(PeerState s);
  void gather(std::optional<std::string> candidate);
  // Opens the local "bootstrap" channel (offerer) as if the peer connected.
  void open_local_channel();
  // A channel the peer opened; the test opens it when it wants.
  std::shared_ptr<FakeChannel> add_remote_channel(std::string label, bool ordered = true,
                                                  std::optional<uint16_t> max_retransmits = {},
                                                  std::optional<uint16_t> max_lifetime = {});
  // The raw channel of the session's accepted channel (local or remote).
  std::shared_ptr<FakeRaw> raw();
  std::shared_ptr<FakeChannel> local_channel() { return local_channel_; }

  const StackSettings settings;
  const PeerConfig config;
  const std::string fingerprint;
  std::optional<SessionDescription> local, remote;
  std::vector<std::string> remote_candidates;
  bool closed = false;
  std::optional<std::string> close_error;
  bool handlers_set() const { return state_handler_ != nullptr; }
  // Script: the next create_offer / set_remote_description fails.
  std::optional<std::string> fail_offer, fail_remote;

 private:
  void connect_to(FakePeer& other);
  std::string sdp_of(SdpType type) const;

  FakeStack& stack_;
  std::function<void(PeerState)> state_handler_;
  std::function<void(std::optional<std::string>)> candidate_handler_;
  std::function<void(std::shared_ptr<DataChannel>)> channel_handler_;
  std::shared_ptr<FakeChannel> local_channel_;
  std::shared_ptr<FakeChannel> accepted_remote_;
  std::weak_ptr<FakePeer> partner_;
};

class FakeStack final : public WebRtcStack {
 public:
  explicit FakeStack(const boost::asio::any_io_executor& ex) : ex_(ex) {}
  void set_congestion_control_off(bool off) override { congestion_off = off; }
  zyk::Result<std::shared_ptr<PeerConnection>> new_peer_connection(const StackSettings& settings,
                                                                   const PeerConfig& config) override;
  std::shared_ptr<DataChannel> placeholder_channel() override;

  const boost::asio::any_io_executor& executor() const { return ex_; }
  std::vector<std::shared_ptr<FakePeer>> peers;
  std::optional<bool> congestion_off;
  std::optional<std::string> fail_new_peer;
  // While set, create_offer waits for release_offers().
  bool hold_offers = false;
  WakeList offer_waiters;
  void release_offers() {
    hold_offers = false;
    offer_waiters.wake_all();
  }
  // Peers made from now on fail set_remote_description with this text.
  std::optional<std::string> fail_remote;
  // Length of an extra session-level attribute in every SDP (to grow endpoints).
  size_t sdp_padding = 0;
  std::shared_ptr<FakePeer> find(const std::string& fingerprint);

 private:
  boost::asio::any_io_executor ex_;
};

}  // namespace zyk_common::webrtc::fake
