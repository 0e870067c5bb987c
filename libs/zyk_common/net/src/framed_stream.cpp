/*
 * Sends and receives whole messages over a byte transport and opens the TCP connections they run
 * on. A send seals the payload if keys are set, encodes it into a write buffer and drains that
 * buffer. Receiving fills a second buffer until the codec yields a frame, which is then opened
 * with the same keys. Connecting resolves a target, tries the candidates in order and wraps the
 * first socket that connects. Both directions share ended_, so a failed write also ends the input.
 * Errors come back as results, while cancellation leaves as an exception.
 */
#include "zyk_common/framed_stream.hpp"

#include <charconv>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace zyk_common::tcp {

namespace asio = boost::asio;
using asio::ip::tcp;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

// Completions deliver their error code as a value instead of throwing, so every await that uses
// this must look at ec itself.
constexpr auto kFramedNoThrow = asio::as_tuple(asio::use_awaitable);

// A lost race cancels the operation: that unwinds the task instead of
// passing for an I/O error.
void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

zyk::Error io_error(const boost::system::error_code& ec) {
  // Only a system-category code is an errno. Resolver errors come in other categories, and their
  // numbers would mean something else if read as one.
  if (ec.category() == boost::system::system_category()) return zyk::os_error(ec.value(), ec.message());
  return make_error(ErrorKind::Other, ec.message());
}

// The raw sockaddr is copied as it stands, so one path serves IPv4 and IPv6: the family field
// inside the bytes decides which of them the endpoint is.
tcp::endpoint to_endpoint(const SocketAddr& addr) {
  tcp::endpoint ep;
  std::memcpy(ep.data(), addr.data(), addr.size());
  ep.resize(addr.size());
  return ep;
}

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(tcp::socket socket) : socket_(std::move(socket)) {}

  Awaitable<Result<size_t>> read_some(std::span<uint8_t> into) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), kFramedNoThrow);
    // Zero bytes stands for the peer's orderly close, and next() relies on that. Callers must
    // therefore pass a non-empty span, because a read into no room also yields zero.
    if (ec == asio::error::eof) co_return size_t{0};
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
    co_return n;
  }

  Awaitable<Result<size_t>> write_some(std::span<const uint8_t> from) override {
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(from.data(), from.size()), kFramedNoThrow);
    throw_if_aborted(ec);
    if (ec) co_return io_error(ec);
    co_return n;
  }

  // Nothing to do: write_some hands the bytes straight to the socket and holds none back.
  Awaitable<Result<void>> flush() override { co_return Result<void>{}; }

 private:
  tcp::socket socket_;
};

// The socket is borrowed, so the caller must keep it alive until this task has ended.
Awaitable<Result<void>> connect_socket(tcp::socket& socket, tcp::endpoint endpoint) {
  auto [ec] = co_await socket.async_connect(endpoint, kFramedNoThrow);
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  co_return Result<void>{};
}

Awaitable<Result<std::vector<SocketAddr>>> resolve_with_system(std::string target) {
  // A literal address with a port needs no lookup and gives a list of one.
  if (auto addr = SocketAddr::parse(target)) co_return std::vector<SocketAddr>{*addr};
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) co_return make_error(ErrorKind::InvalidInput, "invalid socket address");
  std::string_view port_text = std::string_view(target).substr(colon + 1);
  uint16_t port = 0;
  auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Port 65536 fails as out of range for uint16_t, "80x" because parsing stops before the end, and
  // an empty port because there is no digit.
  if (err != std::errc() || end != port_text.data() + port_text.size()) {
    co_return make_error(ErrorKind::InvalidInput, "invalid port value");
  }
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(target.substr(0, colon), std::to_string(port),
                                                       tcp::resolver::numeric_service, kFramedNoThrow);
  throw_if_aborted(ec);
  if (ec) co_return io_error(ec);
  std::vector<SocketAddr> out;
  for (const auto& entry : results) {
    auto ep = entry.endpoint();
    // Entries that do not convert are skipped, so the list can come back empty without an error.
    // tcp_connect_timeout then reports its general failure.
    if (auto addr = SocketAddr::from_sockaddr(ep.data(), static_cast<socklen_t>(ep.size())))
      out.push_back(*addr);
  }
  co_return out;
}

}  // namespace

std::unique_ptr<Transport> make_tcp_transport(tcp::socket socket) {
  return std::make_unique<TcpTransport>(std::move(socket));
}

FramedStream::FramedStream(std::unique_ptr<Transport> transport, SocketAddr local_addr)
    : transport_(std::move(transport)),
      read_buf_(BytesMut::with_capacity(kBufferSize)),
      write_buf_(BytesMut::with_capacity(kBufferSize)),
      local_addr_(local_addr) {}

Awaitable<Result<void>> FramedStream::send(std::span<const uint8_t> bytes) {
  // Never back to the transport once a write failed: the socket may be in
  // a state where a further write waits for a readiness event that never
  // comes.
  if (write_error_) co_return *write_error_;
  // Lives in this frame because payload may point into it for as long as transmit runs.
  BytesMut sealed;
  std::span<const uint8_t> payload = bytes;
  if (keys_) {
    sealed = encrypt_frame(*keys_, bytes);
    payload = sealed.span();
  }
  // When the limit passes, the cancelled write throws past broken(): write_error_ stays unset and
  // the unsent rest stays in write_buf_ for the next send.
  if (send_timeout_ms_ > 0) co_return co_await with_time_limit_ms(send_timeout_ms_, transmit(payload));
  co_return co_await transmit(payload);
}

Awaitable<Result<void>> FramedStream::transmit(std::span<const uint8_t> payload) {
  // What an earlier, unfinished send (one whose time limit passed) left
  // behind goes out first, so the peer still sees whole frames.
  if (write_buf_.size() >= kBufferSize) {
    // A smaller remainder simply stays in front of the new frame in the same buffer, so the order
    // holds either way.
    if (auto r = co_await write_all(); !r) co_return r;
  }
  if (auto r = codec_.encode(payload, write_buf_); !r) co_return r;
  if (auto r = co_await write_all(); !r) co_return r;
  auto flushed = co_await transport_->flush();
  if (!flushed) co_return broken(std::move(flushed).take_error());
  co_return flushed;
}

Awaitable<Result<void>> FramedStream::write_all() {
  // Advancing after each partial write keeps just the unsent bytes in the buffer, so an
  // interrupted drain can resume in the middle of a frame.
  while (!write_buf_.empty()) {
    auto n = co_await transport_->write_some(write_buf_.span());
    if (!n) co_return broken(std::move(n).take_error());
    // Without this check a transport that takes nothing and reports no error would keep the loop
    // spinning.
    if (*n == 0) co_return broken(make_error(ErrorKind::Other, "failed to write frame to transport"));
    write_buf_.advance(*n);
  }
  co_return Result<void>{};
}

zyk::Error FramedStream::broken(zyk::Error error) {
  write_error_ = error;
  write_buf_.clear();
  // Ends the input too: from here next() reports the end, even if read_buf_ still holds frames.
  ended_ = true;
  return error;
}

Awaitable<std::optional<Result<BytesMut>>> FramedStream::next() {
  using Out = std::optional<Result<BytesMut>>;
  if (ended_) co_return Out{};
  for (;;) {
    // Decoding comes before reading because one read may bring several frames. Waiting on the
    // transport first could stall while a complete frame is already buffered.
    auto frame = codec_.decode(read_buf_);
    if (!frame) {
      ended_ = true;
      co_return Out(std::move(frame).take_error());
    }
    if (frame->has_value()) {
      BytesMut payload = std::move(**frame);
      if (keys_) {
        // Unlike a codec or read error this leaves ended_ clear, so the next call goes on
        // decoding.
        if (auto r = decrypt_frame(*keys_, payload); !r) co_return Out(std::move(r).take_error());
      }
      co_return Out(std::move(payload));
    }
    // An empty span would make read_some return zero, which would pass for the end of the stream.
    if (read_buf_.spare_capacity() == 0) read_buf_.reserve(kBufferSize);
    auto n = co_await transport_->read_some(read_buf_.spare());
    if (!n) {
      ended_ = true;
      co_return Out(std::move(n).take_error());
    }
    if (*n == 0) {
      ended_ = true;
      // A consumed header whose payload never came counts as bytes left
      // over: a lost frame must not pass for a clean end.
      if (!read_buf_.empty() || codec_.awaiting_payload()) {
        co_return Out(make_error(ErrorKind::Other, "bytes remaining on stream"));
      }
      co_return Out{};
    }
    read_buf_.commit(*n);
    // Lost a race while the read was completing: keep the bytes for the
    // next call rather than cut a frame that nobody would receive.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

Resolver system_resolver() { return Resolver(&resolve_with_system); }

// The limit applies to each candidate and not to the lookup: two silent candidates with a limit of
// 3000 ms can take 6000 ms after resolving.
Awaitable<Result<FramedStream>> tcp_connect_timeout(std::string target, std::optional<SocketAddr> local,
                                                    uint64_t limit_ms, Resolver resolver) {
  if (!resolver) resolver = system_resolver();
  auto candidates = co_await resolver(target);
  if (!candidates) co_return std::move(candidates).take_error();
  auto executor = co_await asio::this_coro::executor;
  for (const SocketAddr& addr : *candidates) {
    auto fd = new_bound_socket(local ? *local : SocketAddr::unspecified(addr.family()));
    if (!fd) continue;
    tcp::socket socket(executor);
    boost::system::error_code ec;
    // If this fails, fd still owns the descriptor. Releasing it only after success leaves exactly
    // one owner on either path.
    socket.assign(addr.is_ipv6() ? tcp::v6() : tcp::v4(), fd->get(), ec);
    if (ec) continue;
    fd->release();  // the socket owns it now
    // A fresh deadline for every candidate.
    auto connected =
        co_await race_deadline(deadline_after_ms(limit_ms), connect_socket(socket, to_endpoint(addr)));
    if (!connected || !*connected) continue;     // timed out or refused: the socket closes
    socket.set_option(tcp::no_delay(true), ec);  // best effort
    // Asked for after connecting, because a bind to the unspecified address leaves the choice to
    // the kernel.
    auto own = socket.local_endpoint(ec);
    if (ec) co_return io_error(ec);
    auto own_addr = SocketAddr::from_sockaddr(own.data(), static_cast<socklen_t>(own.size()));
    if (!own_addr) co_return make_error(ErrorKind::Other, "unexpected local socket address");
    co_return FramedStream(make_tcp_transport(std::move(socket)), *own_addr);
  }
  // Also reached with an empty candidate list. The reasons of the single attempts are not kept.
  co_return make_error(ErrorKind::Other, "Failed to connect to " + target);
}

}  // namespace zyk_common::tcp
