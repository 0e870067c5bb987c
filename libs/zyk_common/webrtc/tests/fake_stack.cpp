/*
 * Simulates WebRTC signalling and data channels in memory, with no network, so that tests decide
 * when things happen and what fails. A stack creates numbered peers, and each peer writes its
 * unique fingerprint into the SDP it produces. When an offerer is given an answer, it looks up the
 * answerer by that fingerprint, cross-links the two raw channels and opens both ends. From then on
 * a write on one end is queued as a read on the other. The links between ends and between partners
 * are weak, so neither keeps the other alive.
 */
#include "fake_stack.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zyk_common::webrtc::fake {

namespace asio = boost::asio;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

FakeRaw::FakeRaw(const asio::any_io_executor& ex) : ex_(ex) {}

void FakeRaw::push(Bytes message) {
  incoming_.push_back(Incoming{std::move(message), std::nullopt});
  readers_.wake_all();
}

void FakeRaw::push_read_error(std::string text) {
  incoming_.push_back(Incoming{Bytes(), std::move(text)});
  readers_.wake_all();
}

// The failure travels beside the queue, so a byte is pushed to give a read something to take; that
// read drops the byte and returns the text.
void FakeRaw::fail_next_read(std::string text) {
  read_failure_ = std::move(text);
  push(std::vector<uint8_t>{0xEE});  // wakes a waiting read
}

void FakeRaw::release_writes() {
  // Cleared before waking, because each woken write tests the flag again and would otherwise go
  // back to waiting.
  hold_writes = false;
  writers_.wake_all();
}

// The empty check is a loop because one push wakes every waiting reader and another may have taken
// the message. A message leaves the queue before it is checked, so one that fails below is gone.
// An empty message gives a successful read of size 0.
Awaitable<Result<size_t>> FakeRaw::read(std::span<uint8_t> window) {
  while (incoming_.empty()) co_await readers_.wait();
  Incoming next = std::move(incoming_.front());
  incoming_.pop_front();
  if (next.error) co_return make_error(ErrorKind::InvalidData, *next.error);
  Bytes message = std::move(next.message);
  if (read_failure_) co_return make_error(ErrorKind::Other, *std::exchange(read_failure_, std::nullopt));
  if (message.size() > window.size())
    co_return make_error(ErrorKind::InvalidData, "message longer than the read window");
  std::copy(message.begin(), message.end(), window.begin());
  co_return message.size();
}

Awaitable<Result<void>> FakeRaw::write(Bytes message) {
  // Yields once, as a real stack does, so that concurrent senders could interleave.
  co_await asio::post(ex_, asio::use_awaitable);
  while (hold_writes) co_await writers_.wait();
  // The index is taken after any hold, so a held write isn't counted until it is released. With
  // fail_write_at = 1, the first write (index 0) passes, the second fails without being recorded
  // or delivered, and the third (index 2) passes.
  size_t index = write_attempts++;
  if (fail_write_at && *fail_write_at == index) co_return make_error(ErrorKind::Other, "fake write failure");
  // Copied before the next step moves the message away.
  if (record_writes) written.emplace_back(message.begin(), message.end());
  if (auto peer = linked.lock()) peer->push(std::move(message));
  co_return Result<void>();
}

FakeChannel::FakeChannel(const asio::any_io_executor& ex, std::string label, bool ordered,
                         std::optional<uint16_t> max_retransmits, std::optional<uint16_t> max_lifetime,
                         bool raw_enabled)
    : raw(std::make_shared<FakeRaw>(ex)),
      ex_(ex),
      label_(std::move(label)),
      ordered_(ordered),
      max_retransmits_(max_retransmits),
      max_lifetime_(max_lifetime),
      raw_enabled_(raw_enabled) {}

// A handler set after opening runs at once inside this call, so a late registration doesn't miss
// the event.
void FakeChannel::on_open(std::function<void()> handler) {
  if (open_) {
    handler();
    return;
  }
  open_handler_ = std::move(handler);
}

void FakeChannel::open() {
  if (open_ || closed) return;
  // Set before the handler runs, so that the handler can call detach(), which refuses a channel
  // that isn't open.
  open_ = true;
  if (auto h = std::exchange(open_handler_, nullptr)) h();
}

Result<std::shared_ptr<RawChannel>> FakeChannel::detach() {
  if (!raw_enabled_) return make_error(ErrorKind::Other, "raw data channels not enabled");
  if (!open_) return make_error(ErrorKind::Other, "data channel not open");
  return std::shared_ptr<RawChannel>(raw);
}

void FakeChannel::release_close() {
  hold_close = false;
  closers_.wake_all();
}

Awaitable<Result<void>> FakeChannel::close() {
  while (hold_close) co_await closers_.wait();
  if (!closed) {
    closed = true;
    open_handler_ = nullptr;
    // An empty message to both ends makes pending reads return size 0. The closed flag keeps a
    // repeated close() from queuing more.
    raw->push(Bytes());
    if (auto other = raw->linked.lock()) other->push(Bytes());
  }
  // Reported after the closing work, so a scripted error still leaves the channel closed.
  if (close_error) co_return make_error(ErrorKind::Other, *close_error);
  co_return Result<void>();
}

FakePeer::FakePeer(FakeStack& stack, int number, StackSettings s, PeerConfig c)
    : settings(std::move(s)),
      config(std::move(c)),
      fingerprint("sha-256 FA:KE:" + std::to_string(number)),
      stack_(stack) {}

std::string FakePeer::sdp_of(SdpType type) const {
  // Dropping 8 characters removes "sha-256 ", so peer 1 has "FA:KE:1" in its origin line.
  std::string sdp = "v=0\r\no=- " + fingerprint.substr(8) + " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (stack_.sdp_padding > 0) sdp += "a=x-pad:" + std::string(stack_.sdp_padding, 'p') + "\r\n";
  sdp += "a=fingerprint:" + fingerprint + "\r\n";
  sdp += std::string("a=setup:") + (type == SdpType::Offer ? "actpass" : "active") + "\r\n";
  sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n";
  return sdp;
}

Result<std::shared_ptr<DataChannel>> FakePeer::create_data_channel(const std::string& label) {
  local_channel_ = std::make_shared<FakeChannel>(stack_.executor(), label, true, std::nullopt, std::nullopt,
                                                 settings.raw_data_channels);
  return std::shared_ptr<DataChannel>(local_channel_);
}

Awaitable<Result<SessionDescription>> FakePeer::create_offer() {
  while (stack_.hold_offers) co_await stack_.offer_waiters.wait();
  // The text is not cleared here, so later calls fail as well until the test resets it.
  if (fail_offer) co_return make_error(ErrorKind::Other, *fail_offer);
  co_return SessionDescription{SdpType::Offer, sdp_of(SdpType::Offer)};
}

Awaitable<Result<SessionDescription>> FakePeer::create_answer() {
  if (!remote) co_return make_error(ErrorKind::Other, "no remote offer");
  co_return SessionDescription{SdpType::Answer, sdp_of(SdpType::Answer)};
}

Awaitable<Result<void>> FakePeer::set_local_description(SessionDescription d) {
  local = std::move(d);
  co_return Result<void>();
}

// Only an answer connects the peers; an offer is just stored, which create_answer() needs. A
// missing or unknown fingerprint still succeeds, but nothing connects.
Awaitable<Result<void>> FakePeer::set_remote_description(SessionDescription d) {
  if (fail_remote) co_return make_error(ErrorKind::Other, *fail_remote);
  remote = std::move(d);
  auto key = sdp_fingerprint_key(remote->sdp);
  if (!key.ok()) co_return Result<void>();
  auto other = stack_.find(*key);
  if (other && remote->type == SdpType::Answer) {
    // The offerer learns the answer: both sides connect.
    partner_ = other;
    other->partner_ = weak_from_this();
    connect_to(*other);
  }
  co_return Result<void>();
}

Awaitable<Result<void>> FakePeer::add_remote_candidate(std::string attribute) {
  remote_candidates.push_back(std::move(attribute));
  co_return Result<void>();
}

Awaitable<Result<void>> FakePeer::close() {
  if (!closed) {
    // Set before the first wait, so a second close() during a held channel close skips this block.
    // The partner only gets the Closed state; its own closed flag stays false.
    closed = true;
    if (local_channel_) (void)co_await local_channel_->close();
    if (accepted_remote_) (void)co_await accepted_remote_->close();
    fire_state(PeerState::Closed);
    if (auto p = partner_.lock()) p->fire_state(PeerState::Closed);
  }
  if (close_error) co_return make_error(ErrorKind::Other, *close_error);
  co_return Result<void>();
}

void FakePeer::connect_to(FakePeer& answerer) {
  // This side offered and holds "bootstrap"; the answerer receives it.
  if (!local_channel_) return;
  // The answerer's channel handler runs inside this call, while the channel is still closed, so it
  // can register on_open in time. Linking comes before opening because an open handler may start
  // writing, and unlinked writes reach nobody.
  auto theirs = answerer.add_remote_channel(local_channel_->label());
  local_channel_->raw->linked = theirs->raw;
  theirs->raw->linked = local_channel_->raw;
  fire_state(PeerState::Connected);
  answerer.fire_state(PeerState::Connected);
  local_channel_->open();
  theirs->open();
}

void FakePeer::fire_state(PeerState s) {
  if (state_handler_) state_handler_(s);
}

void FakePeer::gather(std::optional<std::string> candidate) {
  if (candidate_handler_) candidate_handler_(std::move(candidate));
}

void FakePeer::open_local_channel() {
  if (local_channel_) local_channel_->open();
}

std::shared_ptr<FakeChannel> FakePeer::add_remote_channel(std::string label, bool ordered,
                                                          std::optional<uint16_t> max_retransmits,
                                                          std::optional<uint16_t> max_lifetime) {
  auto c = std::make_shared<FakeChannel>(stack_.executor(), std::move(label), ordered, max_retransmits,
                                         max_lifetime, settings.raw_data_channels);
  // Only the first remote channel is kept, for raw() and close(); later ones live as long as the
  // handler or caller holds them.
  if (!accepted_remote_) accepted_remote_ = c;
  if (channel_handler_) channel_handler_(c);
  return c;
}

std::shared_ptr<FakeRaw> FakePeer::raw() {
  if (local_channel_) return local_channel_->raw;
  return accepted_remote_ ? accepted_remote_->raw : nullptr;
}

Result<std::shared_ptr<PeerConnection>> FakeStack::new_peer_connection(const StackSettings& settings,
                                                                       const PeerConfig& config) {
  if (fail_new_peer) return make_error(ErrorKind::Other, *fail_new_peer);
  // Numbers come from the count of existing peers, so the first gets "sha-256 FA:KE:1". Peers keep
  // a reference to this stack, which must outlive them.
  auto peer = std::make_shared<FakePeer>(*this, static_cast<int>(peers.size()) + 1, settings, config);
  peer->fail_remote = fail_remote;
  peers.push_back(peer);
  return std::shared_ptr<PeerConnection>(peer);
}

std::shared_ptr<DataChannel> FakeStack::placeholder_channel() {
  // With raw access disabled, detach() on this channel fails even if it is opened.
  return std::make_shared<FakeChannel>(ex_, "", true, std::nullopt, std::nullopt, false);
}

std::shared_ptr<FakePeer> FakeStack::find(const std::string& fingerprint) {
  for (auto& p : peers) {
    if (p->fingerprint == fingerprint) return p;
  }
  return nullptr;
}

}  // namespace zyk_common::webrtc::fake
