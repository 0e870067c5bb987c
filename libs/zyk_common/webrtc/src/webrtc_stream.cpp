// The data path of a WebRTC stream: framing into chunks, reassembly, the
// send gate and its time limits, and the background closes of a broken
// session.

#include <cstring>

#include <boost/asio/this_coro.hpp>

#include <zyk_common/log.hpp>

#include "session.hpp"

namespace zyk_common::webrtc {

namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

const log::Target kWebrtcStreamLog{"zyk_common::webrtc"};

// Loops until the state is Connected or Closed; Pending just waits for the next change. The
// version from borrow() is handed to changed(), which ties the wait to the state that was just
// examined.
Awaitable<Result<void>> wait_connected(Session& s) {
  while (true) {
    auto [state, version] = s.state.borrow();
    if (state.kind == ConnectionState::Kind::Connected) co_return Result<void>();
    if (state.kind == ConnectionState::Kind::Closed) {
      co_return make_error(ErrorKind::Other, "WebRTC connection closed: " + state.reason);
    }
    if (!co_await s.state.changed(version)) co_return make_error(ErrorKind::Other, "channel closed");
  }
}

// Fetched once per session; the cache lock is not held while the channel
// slot's lock is.
Awaitable<Result<std::shared_ptr<RawChannel>>> raw_channel(Session& s) {
  {
    // The lock covers only the look at the stored channel and is given up before the slot is
    // locked, so this code never holds both locks at once.
    auto guard = co_await s.raw_channel_lock.lock();
    if (s.raw_channel) co_return s.raw_channel;
  }
  std::shared_ptr<DataChannel> channel;
  {
    auto guard = co_await s.data_channel->mutex.lock();
    channel = s.data_channel->channel;
  }
  if (!channel) co_return make_error(ErrorKind::Other, "WebRTC data channel missing");
  auto raw = channel->detach();
  if (!raw.ok()) co_return raw.error();
  auto guard = co_await s.raw_channel_lock.lock();
  // Another caller may have stored a channel while the lock was free. The first one stored wins,
  // so that all readers and writers of the session use the same channel.
  if (!s.raw_channel) s.raw_channel = std::move(raw).value();
  co_return s.raw_channel;
}

void close_in_background(Session& s) { close_peer_in_background(*s.runtime, s.peer_connection); }

// Cuts a frame into messages of one header byte and up to kChunkPayload bytes. With 60000-byte
// chunks, 120001 bytes go out as 60000 and 60000 marked kFragMore, then 1 marked kFragEnd. An
// empty frame is a single header. The caller must hold the send gate, and both `s` and
// `partly_sent` must outlive the coroutine.
Awaitable<Result<void>> send_chunks(Session& s, Bytes frame, bool& partly_sent) {
  if (frame.size() > kMaxFrameSize) co_return make_error(ErrorKind::InvalidInput, "Overflow");
  auto connected = co_await wait_connected(s);
  if (!connected.ok()) co_return connected;
  auto raw = co_await raw_channel(s);
  if (!raw.ok()) co_return raw.error();
  size_t offset = 0;
  bool sent_any = false;
  while (true) {
    size_t end = std::min(offset + kChunkPayload, frame.size());
    // Strictly less, so a frame that is an exact multiple ends on a full chunk: for 120000 bytes
    // the test at offset 60000 is 120000 < 120000, which is false, and no empty chunk follows.
    bool more = offset + kChunkPayload < frame.size();
    BytesMut message = BytesMut::with_capacity(1 + end - offset);
    message.push_back(more ? kFragMore : kFragEnd);
    message.extend(frame.span().subspan(offset, end - offset));
    auto written = co_await (*raw)->write(std::move(message).freeze());
    if (!written.ok()) {
      // Tells the caller whether the peer already has the start of this frame. If the first write
      // fails it stays false and the channel can still carry other frames.
      partly_sent = sent_any;
      co_return written;
    }
    sent_any = true;
    if (!more) break;
    offset = end;
  }
  co_return Result<void>();
}

// Grows geometrically, but never past the frame limit.
void append_capped(BytesMut& buffer, std::span<const uint8_t> payload, size_t limit) {
  if (buffer.spare_capacity() < payload.size()) {
    size_t needed = buffer.size() + payload.size();
    // An empty buffer given 60000 bytes asks for 240000, four chunks; when that is full, the next
    // chunk asks for double, 480000. `needed` wins over the limit, so the payload fits even if the
    // limit was lowered after the caller's check.
    size_t wanted = std::max(needed, std::min(limit, std::max(buffer.capacity() * 2, 4 * kChunkPayload)));
    // The argument is the room wanted beyond the current size, not the total capacity.
    buffer.reserve_exact(wanted - buffer.size());
  }
  buffer.extend(payload);
}

zyk::Error gate_closed() {
  return make_error(ErrorKind::BrokenPipe, "WebRTC send gate closed: semaphore closed");
}

}  // namespace

WebRtcStream& WebRtcStream::operator=(WebRtcStream&& o) noexcept {
  if (this != &o) {
    if (s_) close_peer_in_background(*s_->session->runtime, s_->session->peer_connection);
    s_ = std::move(o.s_);
  }
  return *this;
}

// Destroying a handle closes the peer even if the cache gave the same session to another handle.
// The close is started in the background because a destructor cannot await.
WebRtcStream::~WebRtcStream() {
  if (s_) close_peer_in_background(*s_->session->runtime, s_->session->peer_connection);
}

const std::string& WebRtcStream::local_endpoint() const { return s_->session->local_endpoint; }
ConnectionState WebRtcStream::state() const { return s_->session->state.borrow().first; }
bool WebRtcStream::is_offerer() const { return s_->session->offerer; }
uint64_t WebRtcStream::bytes_received() const { return s_->session->bytes_received.load(); }
// Applies to reassembly in next(), from the next chunk on, and to the whole session; send() is
// bound by kMaxFrameSize instead.
void WebRtcStream::set_max_frame_size(size_t limit) { s_->session->max_frame_size.store(limit); }

// Returns one whole frame, an error, or nothing when the channel has ended. Partly read frames
// live in the session and not in this coroutine, so a call abandoned by a time limit loses nothing
// and the next call carries on. Failures before the first read leave the session alone; failures
// after it close the peer.
Awaitable<std::optional<Result<BytesMut>>> WebRtcStream::next() {
  // Holds the session, not this handle: the read may outlive a moved stream.
  std::shared_ptr<Session> keep = s_->session;
  Session& s = *keep;
  auto connected = co_await wait_connected(s);
  if (!connected.ok()) co_return Result<BytesMut>(make_error(ErrorKind::Other, connected.error().text));
  auto raw = co_await raw_channel(s);
  if (!raw.ok()) co_return Result<BytesMut>(make_error(ErrorKind::Other, raw.error().text));

  // Held until the frame is complete, so that two readers cannot each take some of the chunks of
  // one frame.
  auto guard = co_await s.read_lock.lock();
  ReadState& rs = s.read_state;
  auto fail = [&](ErrorKind kind, std::string text) {
    rs.reassembly = BytesMut();
    close_in_background(s);
    return std::optional<Result<BytesMut>>(Result<BytesMut>(make_error(kind, std::move(text))));
  };
  while (true) {
    // Each read needs a full window. When too little is left a new buffer is started, while frames
    // already split off keep the old allocation alive.
    if (rs.receive_buffer.size() < kReadWindow) {
      rs.receive_buffer = BytesMut::with_capacity(kReceiveBufferSize);
      // commit() makes these bytes part of the readable buffer before anything has been received,
      // so they are given a value first.
      std::memset(rs.receive_buffer.spare().data(), 0, kReceiveBufferSize);
      rs.receive_buffer.commit(kReceiveBufferSize);
    }
    auto read = co_await (*raw)->read(rs.receive_buffer.span().first(kReadWindow));
    if (!read.ok()) co_return fail(ErrorKind::Other, "data channel read error: " + read.error().text);
    size_t n = *read;
    // A reset and an empty message look the same here. An empty frame is different: it arrives as
    // one header byte, so n is 1.
    if (n == 0) {
      ZLOG_DEBUG(kWebrtcStreamLog, "WebRTC data channel ended (reset or empty message)");
      rs.reassembly = BytesMut();
      close_in_background(s);
      co_return std::nullopt;
    }
    // Counts wire bytes including headers: a 60001-byte frame in two chunks adds 60003.
    s.bytes_received.fetch_add(n);
    uint8_t header = rs.receive_buffer[0];
    // A chunk without payload would add nothing to the size checked below, so a run of them could
    // keep this loop going without ever reaching the limit.
    if (header == kFragMore && n == 1) {
      co_return fail(ErrorKind::InvalidData, "WebRTC FRAG_MORE fragment carries no payload");
    }
    if (header != kFragMore && header != kFragEnd) {
      co_return fail(ErrorKind::InvalidData, "WebRTC fragment header " + std::to_string(header) +
                                                 " is neither FRAG_END nor FRAG_MORE");
    }
    // n is at least 1 here, so the subtraction cannot wrap. With a limit of 10 and 6 bytes held, a
    // message of 6 bytes brings 5 more and 11 is refused; 5 and 5 would pass.
    if (rs.reassembly.size() + n - 1 > s.max_frame_size.load()) {
      co_return fail(ErrorKind::InvalidData, "WebRTC reassembled message exceeded maximum frame size");
    }
    std::span<const uint8_t> payload = rs.receive_buffer.span().subspan(1, n - 1);
    if (header == kFragEnd && rs.reassembly.empty()) {
      // A frame in one chunk is not copied: the header is skipped and the payload split off the
      // receive buffer. A chunk of a longer frame is copied out instead, and the next read
      // overwrites the same window.
      rs.receive_buffer.advance(1);
      co_return Result<BytesMut>(rs.receive_buffer.split_to(n - 1));
    }
    append_capped(rs.reassembly, payload, s.max_frame_size.load());
    if (header == kFragMore) continue;
    // The frame shares the reassembly's allocation; once its owner drops it,
    // the next frame reuses that room instead of growing from scratch.
    co_return Result<BytesMut>(rs.reassembly.split_to(rs.reassembly.size()));
  }
}

// Sends one frame under the send gate, which keeps the chunks of concurrent sends apart. With a
// time limit, connecting, getting the gate and writing each have a fresh deadline, so 5000 ms can
// add up to 15000 ms. A limit of 0 waits without end in every phase.
Awaitable<Result<void>> WebRtcStream::send(Bytes frame) {
  std::shared_ptr<Session> keep = s_->session;
  Session& s = *keep;
  const uint64_t t = s_->send_timeout;
  bool partly_sent = false;
  AsyncMutex::Guard permit;
  Result<void> sent;
  if (t == 0) {
    permit = co_await s.send_gate->lock();
    if (!permit.holds()) co_return gate_closed();
    sent = co_await send_chunks(s, std::move(frame), partly_sent);
  } else {
    // Waits for the connection before asking for the gate, so a send that times out on an unopened
    // session never blocks the others.
    auto connected = co_await race_deadline(deadline_after_ms(t), wait_connected(s));
    if (!connected) co_return make_error(ErrorKind::TimedOut, "WebRTC connect timeout");
    if (!connected->ok()) co_return *connected;
    auto gate = s.send_gate;
    auto acquired = co_await race_deadline(deadline_after_ms(t), gate->lock());
    if (!acquired) co_return make_error(ErrorKind::TimedOut, "WebRTC send gate timeout");
    if (!acquired->holds()) co_return gate_closed();
    permit = std::move(*acquired);
    auto written =
        co_await race_deadline(deadline_after_ms(t), send_chunks(s, std::move(frame), partly_sent));
    if (!written) {
      // It is unknown how much of the frame went out, so the channel cannot be used for another.
      // The permit goes along with the close, which keeps waiting sends from writing behind a
      // cut-off frame.
      close_holding_gate(*s.runtime, s.peer_connection, s.send_gate, std::move(permit));
      co_return make_error(ErrorKind::TimedOut, "WebRTC send timeout");
    }
    sent = std::move(*written);
  }
  // Part of the frame has gone out, so the session is closed as after a time-out. An error before
  // the first chunk leaves it open.
  if (!sent.ok() && partly_sent)
    close_holding_gate(*s.runtime, s.peer_connection, s.send_gate, std::move(permit));
  co_return sent;
}

// Completes an offerer's session with the other side's answer; provisional answers are accepted as
// well. An asio awaitable starts only when awaited, so the text behind `endpoint` has to stay
// valid until then.
Awaitable<Result<void>> WebRtcStream::apply_answer(std::string_view endpoint) {
  std::shared_ptr<Session> keep = s_->session;
  if (!keep->offerer)
    co_return make_error(ErrorKind::InvalidInput, "WebRTC answer given to an answering session");
  auto json = parse_webrtc_endpoint(endpoint);
  if (!json.ok()) co_return json.error();
  auto description = read_session_description(*json);
  if (!description.ok()) co_return make_error(ErrorKind::InvalidInput, description.error().text);
  if (description->type != SdpType::Answer && description->type != SdpType::Pranswer) {
    co_return make_error(ErrorKind::InvalidInput, "WebRTC answer endpoint holds a description of type " +
                                                      std::string(sdp_type_name(description->type)));
  }
  co_return co_await keep->peer_connection->set_remote_description(std::move(description).value());
}

zyk::Result<void> WebRtcStream::set_key(tcp::SecretKey&& key, uint32_t mode) {
  // Wiped before the mode is looked at, so the caller's key is gone on the error paths too; the
  // rvalue reference means this acts on the caller's own object. Mode 0 only sets the flag, and
  // frames are sent the same way as before.
  key.wipe();
  switch (mode) {
    case 0:
      s_->session->secured.store(true);
      return {};
    case 1:
      return make_error(ErrorKind::Other, "key exchange version 1 does not apply to WebRTC");
    default:
      return make_error(ErrorKind::Other, "unsupported key exchange version " + std::to_string(mode));
  }
}

bool WebRtcStream::secured() const { return s_->session->secured.load(); }

// Empties the queue: each candidate is handed out once, and the caller has to carry it to the
// other side.
std::vector<std::string> WebRtcStream::take_local_candidates() { return s_->session->candidates->take_all(); }

Awaitable<Result<void>> WebRtcStream::add_remote_candidate(std::string_view candidate_json) {
  std::shared_ptr<Session> keep = s_->session;
  auto attribute = read_ice_candidate_json(candidate_json);
  if (!attribute.ok()) co_return attribute.error();
  co_return co_await keep->peer_connection->add_remote_candidate(std::move(attribute).value());
}

}  // namespace zyk_common::webrtc
