#include "zyk_common/websocket.hpp"

#include <chrono>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "tls_session.hpp"
#include "zyk_common/log.hpp"
#include "zyk_common/redact.hpp"
#include "zyk_common/socket_client.hpp"

namespace zyk_common::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using Tcp = asio::ip::tcp;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

const log::Target kWebsocketLog{"zyk_common::websocket"};
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct ReadOutcome {
  boost::system::error_code ec;
  bool text = false;
  BytesMut payload;
};

}  // namespace

// The connection and its one reader. A read, once started, runs to its end
// whatever happens to the task that waited for it (a Beast WebSocket whose
// read was cancelled is fit only for closing); its outcome waits in `ready`
// for the next call.
struct WsStream::Connection {
  explicit Connection(const asio::any_io_executor& ex) : signal(ex, asio::steady_timer::time_point::max()) {}
  virtual ~Connection() = default;

  virtual Awaitable<std::pair<boost::system::error_code, bool>> read_message(beast::flat_buffer& into) = 0;
  virtual Awaitable<boost::system::error_code> write_message(std::span<const uint8_t> bytes) = 0;
  // The closing handshake with 1000: the Close frame out, the peer's back
  // (a read on its way ends with it), then the transport's own teardown.
  virtual Awaitable<boost::system::error_code> close_handshake() = 0;
  // Open until either side began closing or the connection failed.
  virtual bool is_open() const = 0;
  virtual Tcp::socket& socket() = 0;
  void close_now() {
    boost::system::error_code ignored;
    socket().close(ignored);
  }

  beast::flat_buffer buffer;
  bool in_flight = false;
  std::optional<ReadOutcome> ready;
  asio::steady_timer signal;  // cancelled when `ready` is filled
  // Set once the connection is done for (an error, a close, or a send cut
  // off by its time limit): next() ends at once from then on.
  bool ended = false;
};

namespace {

template <typename Next>
struct ConnectionOf final : WsStream::Connection {
  template <typename... Args>
  explicit ConnectionOf(const asio::any_io_executor& ex, Args&&... args)
      : Connection(ex), ws(std::forward<Args>(args)...) {
    ws.read_message_max(kMaxMessageBytes);
    ws.binary(true);
  }
  Awaitable<std::pair<boost::system::error_code, bool>> read_message(beast::flat_buffer& into) override {
    auto [ec, n] = co_await ws.async_read(into, kNoThrow);
    co_return std::pair{ec, ws.got_text()};
  }
  Awaitable<boost::system::error_code> write_message(std::span<const uint8_t> bytes) override {
    auto [ec, n] = co_await ws.async_write(asio::buffer(bytes.data(), bytes.size()), kNoThrow);
    co_return ec;
  }
  Awaitable<boost::system::error_code> close_handshake() override {
    auto [ec] = co_await ws.async_close(ws::close_code::normal, kNoThrow);
    co_return ec;
  }
  bool is_open() const override { return ws.is_open(); }
  Tcp::socket& socket() override { return beast::get_lowest_layer(ws); }

  ws::stream<Next> ws;
};

using PlainConnection = ConnectionOf<Tcp::socket>;
using TlsConnection = ConnectionOf<tls::detail::SslStream>;

Awaitable<void> read_one(std::shared_ptr<WsStream::Connection> c) {
  c->buffer.clear();
  auto [ec, text] = co_await c->read_message(c->buffer);
  ReadOutcome out{ec, text, {}};
  if (!ec && c->buffer.size() > 0) {  // an empty message has no bytes to copy (nor a buffer)
    auto data = c->buffer.data();
    out.payload = BytesMut::with_capacity(data.size());
    std::memcpy(out.payload.spare().data(), data.data(), data.size());
    out.payload.commit(data.size());
  }
  c->ready = std::move(out);
  c->in_flight = false;
  c->signal.cancel();
}

// Runs `op`; when `deadline` passes first, closes the connection (which
// ends every operation on it and the connection itself: a write cut off
// midway leaves half a frame behind) and answers "deadline has elapsed".
// Beast's operations are not cancelled midway: a closed socket ends them.
template <typename T>
Awaitable<Result<T>> closing_at(TimerInstant deadline, std::weak_ptr<WsStream::Connection> conn,
                                Awaitable<Result<T>> op) {
  auto ex = co_await asio::this_coro::executor;
  auto expired = std::make_shared<bool>(false);
  // The watchdog keeps its cancellation signal alive until it has ended.
  auto stop = std::make_shared<asio::cancellation_signal>();
  auto slot = stop->slot();
  asio::co_spawn(
      ex,
      [](TimerInstant at, std::weak_ptr<WsStream::Connection> weak, std::shared_ptr<bool> flag,
         std::shared_ptr<asio::cancellation_signal>) -> Awaitable<void> {
        co_await sleep_until(at);
        *flag = true;
        if (auto c = weak.lock()) {
          c->ended = true;
          c->close_now();
        }
      }(deadline, conn, expired, stop),
      asio::bind_cancellation_slot(slot, asio::detached));
  std::optional<Result<T>> result;
  try {
    result.emplace(co_await std::move(op));
  } catch (const boost::system::system_error&) {
    // An operation the closed socket ended may report itself cancelled.
    if (!*expired) throw;
  }
  if (!*expired) stop->emit(asio::cancellation_type::terminal);
  if (*expired) co_return deadline_elapsed_error();
  co_return std::move(*result);
}

// How long a dropped stream waits for the peer's answer to its Close.
constexpr uint64_t kCloseWaitMs = 1000;

// Ends the connection of a dropped stream: the closing handshake within
// kCloseWaitMs, then the socket is closed whatever came of it.
Awaitable<void> close_dropped(std::shared_ptr<WsStream::Connection> c) {
  auto handshake = [](std::shared_ptr<WsStream::Connection> conn) -> Awaitable<Result<void>> {
    auto ec = co_await conn->close_handshake();
    if (ec) co_return make_error(ErrorKind::Other, ec.message());
    co_return Result<void>{};
  };
  (void)co_await closing_at(deadline_after_ms(kCloseWaitMs), std::weak_ptr(c), handshake(c));
  c->close_now();
}

struct WsUrl {
  bool secure = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string target;
};

Result<WsUrl> parse_ws_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return make_error(ErrorKind::Other, "URL error: " + parsed.error().message());
  WsUrl out;
  std::string scheme(parsed->scheme());
  if (scheme != "ws" && scheme != "wss") return make_error(ErrorKind::Other, "URL error: unsupported scheme");
  out.secure = scheme == "wss";
  if (!parsed->has_authority() || parsed->host_address().empty()) {
    return make_error(ErrorKind::Other, "URL error: empty host");
  }
  out.host = std::string(parsed->host_address());
  // The generic grammar takes any run of digits as a port, and (Boost 1.81)
  // leaves what follows the digits to the path: "h:-1/x" and "h:80a/x"
  // come back with a port of "" and "80" and a path without its "/".
  if (parsed->has_port()) {
    std::string_view path = parsed->encoded_path();
    if (!path.empty() && path.front() != '/') return make_error(ErrorKind::Other, "URL error: invalid port");
  }
  out.port = out.secure ? 443 : 80;  // "ws://h:/" names the default port too
  if (parsed->has_port() && !parsed->port().empty()) {
    auto port = socket_client::parse_tcp_port(parsed->port());
    if (!port) return make_error(ErrorKind::Other, "URL error: invalid port");
    out.port = *port;
  }
  out.target = std::string(parsed->encoded_path());
  if (out.target.empty()) out.target = "/";
  if (parsed->has_query()) out.target += "?" + std::string(parsed->encoded_query());
  return out;
}

// The connection of one attempt, not yet connected: over TLS for wss://
// with the settings of `type`.
Result<std::shared_ptr<WsStream::Connection>> make_connection(const asio::any_io_executor& ex, const WsUrl& u,
                                                              tls::TlsType type,
                                                              const verifier::TlsTrust& trust) {
  if (!u.secure) return std::shared_ptr<WsStream::Connection>(std::make_shared<PlainConnection>(ex, ex));
  Result<verifier::ClientTlsConfig> config = make_error(ErrorKind::Other, "no TLS");
  if (type == tls::TlsType::NativeTls) {
    config = verifier::native_tls_config(trust);
    if (!config) return std::move(config).take_error();
  } else {
    config = verifier::client_tls_config(trust);
    if (!config) {
      // Verified all the same: the platform's store stands in.
      ZLOG_WARN(kWebsocketLog, "Failed to get client config: {}", config.error().text);
      config = verifier::native_tls_config(trust);
      if (!config) return std::move(config).take_error();
    }
  }
  auto ssl_context = tls::detail::asio_context(*config);
  return std::shared_ptr<WsStream::Connection>(std::make_shared<TlsConnection>(ex, ex, ssl_context));
}

// One attempt over `conn`: TCP, TLS for wss://, then the upgrade. The
// error's text is the E of the caller's texts; `redirect` tells a 3xx
// answer to the upgrade.
Awaitable<Result<std::shared_ptr<WsStream::Connection>>> attempt(std::shared_ptr<WsStream::Connection> conn,
                                                                 const WsUrl& u, bool accept_invalid,
                                                                 bool& redirect) {
  auto ex = co_await asio::this_coro::executor;
  // Addresses in turn; an IP literal is used as it is.
  std::vector<Tcp::endpoint> endpoints;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(u.host, ec);
  if (!ec) {
    endpoints.emplace_back(ip, u.port);
  } else {
    Tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(u.host, std::to_string(u.port),
                                                          Tcp::resolver::numeric_service, kNoThrow);
    if (rec) co_return make_error(ErrorKind::Other, rec.message());
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }
  boost::system::error_code connect_ec = asio::error::host_not_found;
  for (const auto& ep : endpoints) {
    boost::system::error_code ignored;
    conn->socket().close(ignored);
    auto [cec] = co_await conn->socket().async_connect(ep, kNoThrow);
    connect_ec = cec;
    if (!cec) break;
  }
  if (connect_ec) co_return make_error(ErrorKind::Other, connect_ec.message());

  const std::string host_header =
      (u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host) + ":" + std::to_string(u.port);
  ws::response_type response;
  boost::system::error_code hec;
  if (auto* tls_conn = dynamic_cast<TlsConnection*>(conn.get())) {
    auto& ssl = tls_conn->ws.next_layer();
    if (!tls::detail::prepare_client(ssl.native_handle(), u.host, accept_invalid)) {
      co_return make_error(ErrorKind::Other, "cannot set the TLS server name " + u.host);
    }
    auto outcome = co_await tls::detail::client_handshake(ssl, kWebsocketLog, u.host + ":" + std::to_string(u.port));
    if (outcome.error) co_return make_error(ErrorKind::Other, outcome.message());
    auto [e] = co_await tls_conn->ws.async_handshake(response, host_header, u.target, kNoThrow);
    hec = e;
  } else {
    auto& plain = static_cast<PlainConnection&>(*conn);
    auto [e] = co_await plain.ws.async_handshake(response, host_header, u.target, kNoThrow);
    hec = e;
  }
  if (hec) {
    unsigned status = response.result_int();
    if (hec == ws::error::upgrade_declined && status != 0) {
      redirect = status >= 300 && status <= 399;
      co_return make_error(ErrorKind::Other,
                           "HTTP error: " + std::to_string(status) + " " + std::string(response.reason()));
    }
    co_return make_error(ErrorKind::Other, hec.message());
  }
  co_return conn;
}

}  // namespace

Awaitable<Result<std::shared_ptr<WsStream::Connection>>> connect_websocket(
    std::string url, uint64_t ms, tls::TlsType type, std::optional<bool> accept_invalid,
    std::optional<bool> accept_invalid_again, bool type_remembered, verifier::TlsTrust trust) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return std::move(parsed).take_error();
  const std::string shown = redact_url_user_info(url);
  for (;;) {
    if (!parsed->secure) type = tls::TlsType::Plain;
    bool accept_now = accept_invalid.value_or(false);
    bool redirect = false;
    // The attempt's connection is reached through a slot the watchdog can
    // close before the attempt hands it over.
    auto conn = make_connection(co_await asio::this_coro::executor, *parsed, type, trust);
    if (!conn) co_return std::move(conn).take_error();
    auto outcome = co_await closing_at(deadline_after_ms(ms), std::weak_ptr(*conn),
                                       attempt(*conn, *parsed, accept_now, redirect));
    if (outcome) {
      tls::update_tls_cache(url, type, accept_now);
      co_return outcome;
    }
    const zyk::Error& e = outcome.error();
    if (e.kind == ErrorKind::TimedOut && e.text == kDeadlineElapsed)
      co_return std::move(outcome).take_error();
    if (type == tls::TlsType::BuiltinTls && !accept_invalid) {
      ZLOG_WARN(kWebsocketLog,
                "WebSocket connection to {} failed with the built-in TLS: {}; trying again accepting "
                "invalid certificates",
                shown, e.text);
      accept_invalid = true;
      continue;
    }
    if (type == tls::TlsType::BuiltinTls && !type_remembered) {
      ZLOG_WARN(kWebsocketLog, "WebSocket connection to {} failed with the built-in TLS: {}; trying the platform TLS",
                shown, e.text);
      type = tls::TlsType::NativeTls;
      accept_invalid = accept_invalid_again;
      continue;
    }
    if (type == tls::TlsType::NativeTls && !accept_invalid) {
      ZLOG_WARN(kWebsocketLog,
                "WebSocket connection to {} failed with the platform TLS: {}; trying again accepting "
                "invalid certificates",
                shown, e.text);
      accept_invalid = true;
      continue;
    }
    ZLOG_ERROR(kWebsocketLog, "WebSocket connection failed with tls_type {}: {}, {}", tls::tls_type_name(type), shown,
               e.text);
    if (redirect) {
      co_return make_error(ErrorKind::Other, "WebSocket connection failed (" + e.text +
                                                 "). The server may not support WebSocket.");
    }
    co_return make_error(ErrorKind::Other, "WebSocket error: " + e.text);
  }
}

Awaitable<Result<WsStream>> WsStream::connect(std::string url, uint64_t ms, verifier::TlsTrust trust) {
  auto remembered = tls::get_cached_tls_type(url);
  auto accept = tls::get_cached_accept_invalid_cert(url);
  auto conn = co_await connect_websocket(url, ms, remembered.value_or(tls::TlsType::BuiltinTls), accept,
                                         accept, remembered.has_value(), std::move(trust));
  if (!conn) co_return std::move(conn).take_error();
  boost::system::error_code ec;
  auto remote = (*conn)->socket().remote_endpoint(ec);
  if (ec) co_return zyk::os_error(ec.value(), ec.message());
  auto peer = SocketAddr::from_sockaddr(remote.data(), static_cast<socklen_t>(remote.size()));
  if (!peer) co_return make_error(ErrorKind::Other, "unexpected peer socket address");
  co_return WsStream(std::move(*conn), *peer, ms);
}

WsStream::WsStream(std::shared_ptr<Connection> connection, SocketAddr peer_addr, uint64_t send_timeout_ms)
    : connection_(std::move(connection)), peer_addr_(peer_addr), send_timeout_ms_(send_timeout_ms) {}
namespace {

// What dropping a stream does to its connection.
void release_connection(std::shared_ptr<WsStream::Connection> c) {
  if (!c) return;
  if (c->ended || !c->is_open() || !c->socket().is_open()) {
    // A read still on its way holds the connection; closing ends it.
    c->close_now();
    return;
  }
  // The closing handshake runs later on the connection's own executor, so
  // the caller never waits for the peer; the task owns the connection, and
  // an io_context destroyed before it ran destroys it with its queue.
  auto ex = c->socket().get_executor();
  asio::post(ex, [ex, c = std::move(c)]() mutable { asio::co_spawn(ex, close_dropped(std::move(c)), asio::detached); });
}

}  // namespace

WsStream::WsStream(WsStream&&) noexcept = default;
WsStream& WsStream::operator=(WsStream&& other) noexcept {
  if (this != &other) {
    release_connection(std::move(connection_));
    connection_ = std::move(other.connection_);
    peer_addr_ = other.peer_addr_;
    keys_ = std::move(other.keys_);
    send_timeout_ms_ = other.send_timeout_ms_;
  }
  return *this;
}
WsStream::~WsStream() { release_connection(std::move(connection_)); }

Awaitable<Result<void>> WsStream::send_bytes(std::span<const uint8_t> bytes) {
  BytesMut sealed;
  std::span<const uint8_t> payload = bytes;
  if (keys_) {
    sealed = tcp::encrypt_frame(*keys_, bytes);
    payload = sealed.span();
  }
  auto send = [](std::shared_ptr<Connection> c, std::span<const uint8_t> p) -> Awaitable<Result<void>> {
    auto ec = co_await c->write_message(p);
    if (ec) co_return make_error(ErrorKind::Other, ec.message());
    co_return Result<void>{};
  };
  if (send_timeout_ms_ > 0) {
    co_return co_await closing_at(deadline_after_ms(send_timeout_ms_), connection_,
                                  send(connection_, payload));
  }
  co_return co_await send(connection_, payload);
}

Awaitable<std::optional<Result<BytesMut>>> WsStream::next() {
  using Out = std::optional<Result<BytesMut>>;
  std::shared_ptr<Connection> c = connection_;
  for (;;) {
    if (c->ended) co_return Out{};
    if (!c->ready && !c->in_flight) {
      c->in_flight = true;
      asio::co_spawn(co_await asio::this_coro::executor, read_one(c), asio::detached);
    }
    while (!c->ready) {
      c->signal.expires_at(asio::steady_timer::time_point::max());
      co_await c->signal.async_wait(kNoThrow);
      // Only the reader cancels the signal, after filling `ready`: any
      // other wake-up is the waiting task's own cancellation.
      if (!c->ready) throw boost::system::system_error(asio::error::operation_aborted);
    }
    ReadOutcome got = std::move(*c->ready);
    c->ready.reset();
    if (got.ec) {
      c->ended = true;
      if (got.ec == ws::error::closed || got.ec == asio::error::eof ||
          got.ec == asio::error::operation_aborted || got.ec == asio::error::connection_reset ||
          got.ec == asio::error::bad_descriptor) {
        co_return Out{};
      }
      std::string text = "WebSocket protocol error: " + got.ec.message();
      ZLOG_ERROR(kWebsocketLog, "{}", text);
      co_return Out(make_error(ErrorKind::Other, text));
    }
    if (got.text && keys_) {
      co_return Out(
          make_error(ErrorKind::InvalidData, "WebSocket text frame received after encryption was enabled"));
    }
    if (keys_ && !got.text) {
      if (auto r = tcp::decrypt_frame(*keys_, got.payload); !r) co_return Out(std::move(r).take_error());
    }
    co_return Out(std::move(got.payload));
  }
}

}  // namespace zyk_common::websocket
