/*
 * Opens a TCP connection to a target through the configured HTTP, HTTPS or SOCKS5 proxy, or
 * directly when no proxy is set. connect_tcp_via_proxy parses the settings, resolves the proxy,
 * parses the target, connects, and then runs the handshake of the proxy's kind over that
 * connection. HTTP and HTTPS share the CONNECT exchange; HTTPS first adds a TLS layer, and the
 * variant that worked is remembered per proxy URL. A successful handshake leaves a transport whose
 * next byte belongs to the target, and that transport goes into the FramedStream. Time limits
 * cover single steps, not the whole chain.
 */
#include "zyk_common/proxy.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "tls_session.hpp"
#include "zyk_common/config.hpp"
#include "zyk_common/log.hpp"
#include "zyk_common/tls.hpp"
#include "zyk_common/utf8.hpp"

namespace zyk_common::proxy {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;
using ProxyErrorKind = ProxyError::Kind;
using TransportPtr = std::unique_ptr<tcp::Transport>;

namespace {

const log::Target kProxyLog{"zyk_common::proxy"};
// Completion errors arrive as a value in a tuple instead of an exception, which is why the connect
// below can unpack `[ec]` and choose what to throw.
constexpr auto kProxyNoThrow = asio::as_tuple(asio::use_awaitable);

zyk::Error fail(const ProxyError& e) { return e.to_error(); }

// Wraps an error as ProxyError::IoError and flattens it again. The text gains the "IO Error: "
// prefix while the error kind survives, so callers can still test for a time-out.
zyk::Error io_fail(zyk::Error e) { return ProxyError::io_error(std::move(e)).to_error(); }

// In the system category the value is an errno number and can be passed on as an OS error. Numbers
// of other categories mean something else, so just their text is kept.
zyk::Error asio_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return zyk::os_error(ec.value(), ec.message());
  return make_error(ErrorKind::Other, ec.message());
}

// The tunnel: the connection to the proxy, the bytes the proxy sent after
// its reply head first. A cancelled read consumes nothing: the leftover is
// handed over synchronously, the inner read keeps the Transport contract.
class TunnelTransport final : public tcp::Transport {
 public:
  TunnelTransport(TransportPtr inner, std::vector<uint8_t> leftover)
      : inner_(std::move(inner)), leftover_(std::move(leftover)) {}

  Awaitable<Result<size_t>> read_some(std::span<uint8_t> into) override {
    // Leftover bytes go out before the inner transport is asked, and one call does not mix the two
    // sources. With 5 leftover bytes and room for 3, the calls return 3, then 2, and the third
    // call reads from the proxy connection.
    if (pos_ < leftover_.size()) {
      size_t n = std::min(into.size(), leftover_.size() - pos_);
      std::memcpy(into.data(), leftover_.data() + pos_, n);
      pos_ += n;
      if (pos_ == leftover_.size()) {
        leftover_ = {};
        pos_ = 0;
      }
      co_return n;
    }
    co_return co_await inner_->read_some(into);
  }
  Awaitable<Result<size_t>> write_some(std::span<const uint8_t> from) override {
    co_return co_await inner_->write_some(from);
  }
  Awaitable<Result<void>> flush() override { co_return co_await inner_->flush(); }

 private:
  TransportPtr inner_;
  std::vector<uint8_t> leftover_;
  size_t pos_ = 0;
};

// Writes all of `bytes`; a write that takes nothing is the I/O error
// "write zero".
Awaitable<Result<void>> write_all(tcp::Transport& conn, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // The transport may take fewer bytes than offered, so the span is moved on by the count it
    // reports until nothing is left.
    auto n = co_await conn.write_some(bytes);
    if (!n) co_return std::move(n).take_error();
    // Without this check a transport that keeps accepting nothing would make the loop run forever.
    if (*n == 0) co_return make_error(ErrorKind::Other, "write zero");
    bytes = bytes.subspan(*n);
  }
  // The bytes may still sit in a buffer of the transport. The peer must have them before the
  // caller starts waiting for its answer.
  co_return co_await conn.flush();
}

// Reads the reply head line by line into `head`, through an 8 KiB read
// buffer; what follows the head stays in `rest`. A line read stops once the
// head passes the bound, so a proxy that sends no line feed cannot make it
// grow.
Awaitable<Result<void>> read_connect_reply(tcp::Transport& conn, std::string& head,
                                           std::vector<uint8_t>& rest) {
  std::vector<uint8_t> buf(tcp::FramedStream::kBufferSize);
  // The bytes in buf from line_start up to have are read but not yet moved into `head`. For
  // "HTTP/1.1 200 OK\r\n\r\nabc" the first line moves line_start to 17 and the empty line to 19,
  // so `rest` receives the three bytes "abc".
  size_t have = 0;
  size_t line_start = 0;  // in buf: where the current line begins
  for (;;) {
    // Complete lines already buffered.
    for (;;) {
      auto begin = buf.begin() + static_cast<std::ptrdiff_t>(line_start);
      auto end = buf.begin() + static_cast<std::ptrdiff_t>(have);
      auto lf = std::find(begin, end, uint8_t{'\n'});
      if (lf == end) break;
      std::string_view line(reinterpret_cast<const char*>(&*begin), static_cast<size_t>(lf - begin) + 1);
      // The check runs on whole lines. A line feed byte cannot occur inside a multi-byte UTF-8
      // character, so cutting there splits none, whereas checking raw read chunks could fail on
      // valid text.
      if (!is_valid_utf8(line)) {
        co_return io_fail(make_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
      }
      head.append(line);
      line_start += line.size();
      if (head.size() > detail::kMaxReplyHead) {
        co_return fail(ProxyError::with_number(ProxyErrorKind::MaximumResponseHeaderLengthExceeded,
                                               static_cast<int64_t>(head.size())));
      }
      // The head ends at the first line that completes CR LF CR LF. Bytes after it already belong
      // to the tunnel and must reach TunnelTransport, or the start of the target's data would be
      // lost.
      if (head.size() >= 4 && head.ends_with("\r\n\r\n")) {
        rest.assign(buf.begin() + static_cast<std::ptrdiff_t>(line_start),
                    buf.begin() + static_cast<std::ptrdiff_t>(have));
        co_return Result<void>{};
      }
    }
    size_t partial = have - line_start;
    // The unfinished line counts towards the bound too, so the limit holds before its line feed
    // has arrived. The number reported is the finished lines plus this partial one.
    if (head.size() + partial > detail::kMaxReplyHead) {
      co_return fail(ProxyError::with_number(ProxyErrorKind::MaximumResponseHeaderLengthExceeded,
                                             static_cast<int64_t>(head.size() + partial)));
    }
    // Keep the partial line at the front and read more after it.
    std::memmove(buf.data(), buf.data() + line_start, partial);
    have = partial;
    line_start = 0;
    // Reads behind the partial line just moved to the front. The next scan starts at index 0 again
    // and sees the old and new bytes as one line.
    auto n = co_await conn.read_some(std::span<uint8_t>(buf.data() + have, buf.size() - have));
    if (!n) co_return io_fail(std::move(n).take_error());
    // A connection closed before the head is complete is reported as EndOfFile, separate from a
    // read error, which becomes an IoError.
    if (*n == 0) co_return fail(ProxyError::plain(ProxyErrorKind::EndOfFile));
    have += *n;
  }
}

// --- The reply-head parser: HTTP/1.x, 16 header slots. ---

bool is_token_char(unsigned char c) {
  // Accepts the characters HTTP allows in a header name. Blanks and the colon are not among them,
  // so the name loop in check_connect_reply stops at the colon and refuses a blank in front of it.
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// HTAB, SP, visible ASCII and obs-text.
bool is_field_char(unsigned char c) { return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7f); }

ProxyError parse_error(std::string_view why) {
  return ProxyError::with_text(ProxyErrorKind::HttpParseError, std::string(why));
}

// Consumes a line end (CR LF or LF) at `pos`; `bad` when a CR stands alone.
bool take_line_end(std::string_view s, size_t& pos, bool& bad) {
  bad = false;
  // Moves `pos` only when a complete line end is there. On false, `bad` tells a lone CR apart from
  // some other character or the end of the text, which lets the caller pick the error text.
  if (pos < s.size() && s[pos] == '\n') {
    ++pos;
    return true;
  }
  if (pos < s.size() && s[pos] == '\r') {
    if (pos + 1 < s.size() && s[pos + 1] == '\n') {
      pos += 2;
      return true;
    }
    bad = true;
  }
  return false;
}

}  // namespace

namespace detail {

// Walks the head once with `pos`: version, three status digits, optional reason, then headers up
// to the empty line. Empty means the proxy accepted the tunnel. The status is judged last, so a
// malformed head is reported as a parse error even when its code is not 200.
std::optional<ProxyError> check_connect_reply(std::string_view s) {
  size_t pos = 0;
  // Empty lines before the status line are skipped.
  while (pos < s.size() && (s[pos] == '\r' || s[pos] == '\n')) ++pos;
  // substr shortens at the end of the text, so the size test must come before version[7] is read.
  // Both HTTP/1.0 and HTTP/1.1 pass.
  std::string_view version = s.substr(pos, 8);
  if (version.size() < 8 || version.substr(0, 7) != "HTTP/1." || (version[7] != '0' && version[7] != '1')) {
    return parse_error("invalid HTTP version");
  }
  pos += 8;
  if (pos >= s.size() || s[pos] != ' ') return parse_error("invalid HTTP version");
  ++pos;
  int code = 0;
  // Exactly three digits are taken: "407" builds 4, 40, 407. A fourth digit is neither a space nor
  // a line end, so it fails in the checks after the loop.
  for (int i = 0; i < 3; ++i, ++pos) {
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return parse_error("invalid response status");
    code = code * 10 + (s[pos] - '0');
  }
  bool bad = false;
  // The reason phrase may be absent: "HTTP/1.1 200" followed directly by a line end is accepted by
  // the other branch.
  if (pos < s.size() && s[pos] == ' ') {
    ++pos;
    while (pos < s.size() && s[pos] != '\r' && s[pos] != '\n') {
      if (!is_field_char(static_cast<unsigned char>(s[pos]))) return parse_error("invalid response status");
      ++pos;
    }
    if (!take_line_end(s, pos, bad)) return parse_error("invalid response status");
  } else if (!take_line_end(s, pos, bad)) {
    return parse_error("invalid response status");
  }
  int headers = 0;
  for (;;) {
    if (take_line_end(s, pos, bad)) break;  // the empty line
    if (bad) return parse_error("invalid new line");
    if (pos >= s.size()) return ProxyError::plain(ProxyErrorKind::NoHttpCode);  // not a whole head
    size_t name_start = pos;
    while (pos < s.size() && is_token_char(static_cast<unsigned char>(s[pos]))) ++pos;
    // Needs at least one name character and a colon right behind it. A line without a colon, or
    // one that begins with a blank, is refused here.
    if (pos == name_start || pos >= s.size() || s[pos] != ':') return parse_error("invalid header name");
    ++pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    while (pos < s.size() && s[pos] != '\r' && s[pos] != '\n') {
      if (!is_field_char(static_cast<unsigned char>(s[pos]))) return parse_error("invalid header value");
      ++pos;
    }
    if (!take_line_end(s, pos, bad)) return parse_error(bad ? "invalid header value" : "invalid new line");
    // The count is raised before the test, so the 16th header still passes and the 17th fails.
    if (++headers > 16) return parse_error("too many headers");
  }
  if (code != 200) return ProxyError::with_number(ProxyErrorKind::HttpCode200, code);
  return std::nullopt;
}

Awaitable<Result<TransportPtr>> http_connect_exchange(TransportPtr conn, const TargetAddr& target,
                                                      const Proxy& proxy) {
  // Writes the CONNECT request, reads the reply head and checks it, in that order, over any
  // transport, be it plain TCP or TLS. It owns `conn`, so a failure closes the way to the proxy
  // with it. On success the connection moves into a TunnelTransport together with the bytes read
  // past the head, even when there are none.
  auto [host, port] = target_host_and_port(target);
  std::string request = http_connect_request(proxy, host, port);
  auto written = co_await write_all(
      *conn, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  if (!written) co_return io_fail(std::move(written).take_error());
  std::string head;
  std::vector<uint8_t> rest;
  auto read = co_await read_connect_reply(*conn, head, rest);
  // read_connect_reply has already turned its failures into proxy errors, so they pass through
  // without a second "IO Error: " prefix.
  if (!read) co_return std::move(read).take_error();
  if (auto error = check_connect_reply(head)) co_return fail(*error);
  co_return TransportPtr(std::make_unique<TunnelTransport>(std::move(conn), std::move(rest)));
}

Awaitable<Result<void>> socks5_connect(tcp::Transport& conn, const TargetAddr& target,
                                       const std::optional<ProxyAuth>& auth) {
  auto socks_error = [](std::string text) { return make_error(ErrorKind::Other, std::move(text)); };
  // SOCKS5 sends each of these lengths in a single byte, and neither may be zero. Checking first
  // means that bad credentials fail before anything is written to the proxy.
  if (auth) {
    if (auth->username.empty() || auth->username.size() > 255) {
      co_return socks_error("Invalid auth values: username length should between 1 to 255");
    }
    if (auth->password.empty() || auth->password.size() > 255) {
      co_return socks_error("Invalid auth values: password length should between 1 to 255");
    }
  }
  // `bytes` is taken by value so that the buffer lives in the coroutine until the write is done.
  // The lambda itself must stay a named local, because its coroutine reaches `conn` through the
  // closure object.
  auto send = [&conn](std::vector<uint8_t> bytes) -> Awaitable<Result<void>> {
    co_return co_await write_all(conn, bytes);
  };
  // Returns exactly n bytes or an error and never asks the transport for more than is missing.
  // Target data that follows the reply therefore stays unread in the transport, and no leftover
  // buffer is needed as in the HTTP exchange.
  auto read_exact = [&conn](size_t n) -> Awaitable<Result<std::vector<uint8_t>>> {
    std::vector<uint8_t> out(n);
    size_t have = 0;
    while (have < n) {
      auto got = co_await conn.read_some(std::span<uint8_t>(out.data() + have, n - have));
      if (!got) co_return std::move(got).take_error();
      if (*got == 0) co_return make_error(ErrorKind::Other, "Unexpected end of file");
      have += *got;
    }
    co_return out;
  };

  // The bytes are the version, the number of methods and the methods: 0 for no authentication, 2
  // for username and password. With credentials both are offered and the proxy chooses.
  std::vector<uint8_t> greeting = auth ? std::vector<uint8_t>{5, 2, 0, 2} : std::vector<uint8_t>{5, 1, 0};
  if (auto r = co_await send(std::move(greeting)); !r) co_return r;
  auto choice = co_await read_exact(2);
  if (!choice) co_return std::move(choice).take_error();
  if ((*choice)[0] != 5) co_return socks_error("Invalid response version");
  uint8_t method = (*choice)[1];
  if (method == 0xff) co_return socks_error("No acceptable auth methods");
  // A proxy that picks method 2 although no credentials exist was never offered it. It falls to
  // the next branch and ends as "Unknown auth method: 2".
  if (method == 2 && auth) {
    // The layout is version 1, username length, username, password length, password. A 2-byte name
    // and a 3-byte password make 1 + 1 + 2 + 1 + 3 = 8 bytes.
    std::vector<uint8_t> sub{1, static_cast<uint8_t>(auth->username.size())};
    sub.insert(sub.end(), auth->username.begin(), auth->username.end());
    sub.push_back(static_cast<uint8_t>(auth->password.size()));
    sub.insert(sub.end(), auth->password.begin(), auth->password.end());
    auto r = co_await send(std::move(sub));
    // The sub-negotiation held the password: nothing of it stays around.
    if (!r) co_return r;
    auto status = co_await read_exact(2);
    if (!status) co_return std::move(status).take_error();
    if ((*status)[0] != 1) co_return socks_error("Invalid response version");
    if ((*status)[1] != 0)
      co_return socks_error("Password auth failure, code: " + std::to_string((*status)[1]));
  } else if (method != 0) {
    co_return socks_error("Unknown auth method: " + std::to_string(method));
  }

  // Version 5, command 1 for connect and a reserved zero, followed by address type, address and
  // port. A name of 11 bytes with port 443 adds 3, 11, the name, 1 and 187, since 443 is 1 * 256 +
  // 187.
  std::vector<uint8_t> request{5, 1, 0};
  uint16_t port = 0;
  if (const auto* ip = std::get_if<SocketAddr>(&target)) {
    port = ip->port();
    if (ip->is_ipv6()) {
      request.push_back(4);
      const auto* a = reinterpret_cast<const sockaddr_in6*>(ip->data());
      request.insert(request.end(), a->sin6_addr.s6_addr, a->sin6_addr.s6_addr + 16);
    } else {
      request.push_back(1);
      // The address in the sockaddr is already in network order, so its four bytes are copied as
      // they lie in memory, without a swap.
      const auto* a = reinterpret_cast<const sockaddr_in*>(ip->data());
      const auto* b = reinterpret_cast<const uint8_t*>(&a->sin_addr.s_addr);
      request.insert(request.end(), b, b + 4);
    }
  } else {
    const auto& domain = std::get<DomainTarget>(target);
    port = domain.port;
    request.push_back(3);
    // One byte holds the length. parse_target_addr refuses names over 255 bytes, so targets that
    // come from there fit.
    request.push_back(static_cast<uint8_t>(domain.name.size()));
    request.insert(request.end(), domain.name.begin(), domain.name.end());
  }
  request.push_back(static_cast<uint8_t>(port >> 8));
  request.push_back(static_cast<uint8_t>(port & 0xff));
  if (auto r = co_await send(std::move(request)); !r) co_return r;

  // The first four bytes have a fixed meaning: version, result, reserved and address type. The
  // length of what follows depends on the type, so the read is done in steps.
  auto reply = co_await read_exact(4);
  if (!reply) co_return std::move(reply).take_error();
  if ((*reply)[0] != 5) co_return socks_error("Invalid response version");
  switch ((*reply)[1]) {
    case 0:
      break;
    case 1:
      co_return socks_error("General SOCKS server failure");
    case 2:
      co_return socks_error("Connection not allowed by ruleset");
    case 3:
      co_return socks_error("Network unreachable");
    case 4:
      co_return socks_error("Host unreachable");
    case 5:
      co_return socks_error("Connection refused");
    case 6:
      co_return socks_error("TTL expired");
    case 7:
      co_return socks_error("Command not supported");
    case 8:
      co_return socks_error("Address type not supported");
    default:
      co_return socks_error("Unknown error");
  }
  if ((*reply)[2] != 0) co_return socks_error("Invalid reserved byte");
  // Number of address bytes still to come, without the port: 4 for IPv4, 16 for IPv6, and for a
  // name the value of its length byte. With the 2 port bytes an IPv4 reply leaves 6 to read. They
  // must be consumed, or the first read from the tunnel would return them as target data.
  size_t bound = 0;
  switch ((*reply)[3]) {
    case 1:
      bound = 4;
      break;
    case 4:
      bound = 16;
      break;
    case 3: {
      auto len = co_await read_exact(1);
      if (!len) co_return std::move(len).take_error();
      bound = (*len)[0];
      break;
    }
    default:
      co_return socks_error("Unknown address type");
  }
  // The bound address and port are read and dropped.
  auto rest = co_await read_exact(bound + 2);
  if (!rest) co_return std::move(rest).take_error();
  co_return Result<void>{};
}

}  // namespace detail

namespace {

// Copies the raw socket address, which has the same layout on both sides. addr.size() is the size
// for the address's own family, so the length passed to resize matches the bytes written.
Tcp::endpoint to_proxy_endpoint(const SocketAddr& addr) {
  Tcp::endpoint ep;
  std::memcpy(ep.data(), addr.data(), addr.size());
  ep.resize(addr.size());
  return ep;
}

// An open connection to the proxy with its own address, which is read before the socket moves into
// a TLS stream or transport and can no longer be asked directly.
struct ProxyConnection {
  Tcp::socket socket;
  SocketAddr local;
};

Awaitable<Result<void>> connect_proxy_socket(Tcp::socket& socket, Tcp::endpoint endpoint) {
  auto [ec] = co_await socket.async_connect(endpoint, kProxyNoThrow);
  // A cancelled connect leaves as an exception, while a refused or unreachable one is returned as
  // an error result. Cancellation thus cannot be mistaken for a fault of the proxy.
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) co_return asio_error(ec);
  co_return Result<void>{};
}

// A bound socket connected to the proxy within `limit_ms`, TCP_NODELAY set
// (best effort), with its own address.
Awaitable<Result<ProxyConnection>> connect_to_proxy(const SocketAddr& bind, const SocketAddr& proxy_addr,
                                                    uint64_t limit_ms) {
  auto fd = tcp::new_bound_socket(bind);
  if (!fd) co_return std::move(fd).take_error();
  Tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  // The asio socket takes over the descriptor only when assign succeeds. Until then `fd` remains
  // the owner, so an error return does not leak it; after success release must follow, or two
  // owners would close the same descriptor.
  socket.assign(proxy_addr.is_ipv6() ? Tcp::v6() : Tcp::v4(), fd->get(), ec);
  if (ec) co_return asio_error(ec);
  fd->release();
  auto connected = co_await with_time_limit_ms(limit_ms, connect_proxy_socket(socket, to_proxy_endpoint(proxy_addr)));
  if (!connected) co_return std::move(connected).take_error();
  // The error code is not looked at here, and the local_endpoint call after it overwrites it. A
  // failure to set the option thus does not end the connection.
  socket.set_option(Tcp::no_delay(true), ec);
  auto own = socket.local_endpoint(ec);
  if (ec) co_return asio_error(ec);
  auto local = SocketAddr::from_sockaddr(own.data(), static_cast<socklen_t>(own.size()));
  if (!local) co_return make_error(ErrorKind::Other, "unexpected local socket address");
  co_return ProxyConnection{std::move(socket), *local};
}

// host:port of the proxy for the warning about an accepted certificate.
std::string proxy_host_port(const Proxy& proxy) { return proxy_address_text(proxy); }

// The finished way through an HTTPS proxy. The address travels along because a fallback may have
// opened another connection than the one the caller started with.
struct Tunnel {
  TransportPtr transport;
  SocketAddr local;
};

// TLS with the proxy over `socket`, then the CONNECT exchange. Native
// failures of the handshake carry OpenSSL's code as NativeTlsError; the
// in-process ones are IoError.
Awaitable<Result<TransportPtr>> tls_then_connect(Tcp::socket socket, const verifier::ClientTlsConfig& config,
                                                 bool native, bool accept_invalid, const Proxy& proxy,
                                                 const TargetAddr& target) {
  auto ssl_context = tls::detail::asio_context(config);
  auto stream = std::make_unique<tls::detail::SslStream>(std::move(socket), ssl_context);
  // Must come before the handshake, since the server name goes out in the client's first message.
  // proxy_host_name gives it without port and brackets, the form a certificate name is compared
  // with.
  if (!tls::detail::prepare_client(stream->native_handle(), proxy_host_name(proxy), accept_invalid)) {
    co_return make_error(ErrorKind::Other, "cannot set the TLS server name " + proxy_host_name(proxy));
  }
  auto outcome = co_await tls::detail::client_handshake(*stream, kProxyLog, proxy_host_port(proxy));
  if (outcome.error) {
    if (native) co_return fail(ProxyError::native_tls(outcome.native_code(), outcome.native_message()));
    co_return io_fail(make_error(ErrorKind::Other, outcome.message()));
  }
  // The CONNECT request is first written here, inside the encrypted stream, so the proxy
  // credentials in it do not travel in the clear.
  co_return co_await detail::http_connect_exchange(tls::detail::make_tls_transport(std::move(stream)), target,
                                                   proxy);
}

// Inputs shared by the attempts on one proxy. It holds references, so the proxy, the target and
// the trust settings must outlive every attempt; connect_tcp_via_proxy keeps them in its own
// coroutine frame while it awaits.
struct HttpsAttempt {
  const Proxy& proxy;
  std::string url;  // the cache URL
  SocketAddr proxy_addr;
  SocketAddr bind;
  const TargetAddr& target;
  const verifier::TlsTrust& trust;
};

// The platform TLS, then CONNECT, under a fresh limit. Runs over `conn`
// when given (a remembered NativeTls reuses the connection already open),
// else over a new connection.
Awaitable<Result<Tunnel>> connect_https_proxy_native(const HttpsAttempt& a,
                                                     std::optional<ProxyConnection> conn,
                                                     bool accept_invalid) {
  if (!conn) {
    auto fresh = co_await connect_to_proxy(a.bind, a.proxy_addr, a.proxy.ms_timeout);
    if (!fresh) co_return std::move(fresh).take_error();
    conn.emplace(std::move(*fresh));
  }
  auto config = verifier::native_tls_config(a.trust);
  if (!config) co_return std::move(config).take_error();
  // Copied before conn->socket is moved into the TLS stream on the next step.
  SocketAddr local = conn->local;
  auto tunnel = co_await with_time_limit_ms(
      a.proxy.ms_timeout,
      tls_then_connect(std::move(conn->socket), *config, true, accept_invalid, a.proxy, a.target));
  if (!tunnel) co_return std::move(tunnel).take_error();
  // Reached after both TLS and CONNECT have succeeded, so a variant that merely completes its
  // handshake is not remembered.
  tls::update_tls_cache(a.url, tls::TlsType::NativeTls, accept_invalid);
  co_return Tunnel{std::move(*tunnel), local};
}

// The in-process TLS first (over `conn` when given), accepting invalid
// certificates only when `accept` is true. A time-out ends it at once.
// Otherwise: undecided (`accept` empty, the opt-in is on) tries again
// accepting them; a remembered BuiltinTls fails with one error line; else
// the platform TLS follows on a new connection.
Awaitable<Result<Tunnel>> connect_https_proxy_builtin(const HttpsAttempt& a,
                                                      std::optional<ProxyConnection> conn,
                                                      bool builtin_remembered, std::optional<bool> accept) {
  if (!conn) {
    auto fresh = co_await connect_to_proxy(a.bind, a.proxy_addr, a.proxy.ms_timeout);
    if (!fresh) co_return std::move(fresh).take_error();
    conn.emplace(std::move(*fresh));
  }
  SocketAddr local = conn->local;
  auto config = verifier::client_tls_config(a.trust);
  // Starts as an error so that missing TLS settings and a failed handshake leave through the same
  // checks below.
  Result<TransportPtr> tunnel = make_error(ErrorKind::Other, "no TLS settings");
  if (!config) {
    tunnel = std::move(config).take_error();
  } else {
    // An undecided `accept` counts as false here, so the first attempt insists on a valid
    // certificate.
    bool accept_now = accept.value_or(false);
    tunnel = co_await with_time_limit_ms(
        a.proxy.ms_timeout,
        tls_then_connect(std::move(conn->socket), *config, false, accept_now, a.proxy, a.target));
    if (tunnel) {
      tls::update_tls_cache(a.url, tls::TlsType::BuiltinTls, accept_now);
      co_return Tunnel{std::move(*tunnel), local};
    }
    // Handled ahead of the fallbacks: a proxy that does not answer in time would otherwise cost
    // another full limit for each further attempt.
    if (tunnel.error().kind == ErrorKind::TimedOut) co_return std::move(tunnel).take_error();
  }
  // Refers into `tunnel`, so the log lines below must use it before take_error moves the error
  // out.
  const zyk::Error& error = tunnel.error();
  if (!accept) {
    ZLOG_WARN(kProxyLog,
              "Failed to connect to the HTTPS proxy {} with the built-in TLS: {}; trying again accepting "
              "invalid certificates",
              a.proxy_addr.to_string(), error.text);
    // Recurses once at most, because the second call has `accept` set and cannot enter this
    // branch. It passes no connection, since the old socket was given to the failed attempt and a
    // TLS handshake cannot start over on it.
    co_return co_await connect_https_proxy_builtin(a, std::nullopt, builtin_remembered, true);
  }
  if (builtin_remembered) {
    ZLOG_ERROR(kProxyLog, "Failed to connect to the HTTPS proxy {} with the remembered built-in TLS: {}.",
               a.proxy_addr.to_string(), error.text);
    co_return std::move(tunnel).take_error();
  }
  ZLOG_WARN(kProxyLog,
            "Failed to connect to the HTTPS proxy {} with the built-in TLS ({}); falling back to the "
            "platform TLS",
            a.proxy_addr.to_string(), error.text);
  // `accept` has a value here, as the empty case has returned above. Coming from the retry it is
  // true, and the platform TLS then accepts invalid certificates as well.
  co_return co_await connect_https_proxy_native(a, std::nullopt, *accept);
}

// The proxy's socket address: the stored one of a SOCKS5 proxy; an HTTP or
// HTTPS proxy's host, split bracket-aware, resolved (blocking).
Result<SocketAddr> resolve_proxy_addr(const Proxy& proxy, const Proxy::BlockingResolver& resolve) {
  ZLOG_TRACE(kProxyLog, "Resolving socket address");
  // Proxy::from_url has already resolved a SOCKS5 host. HTTP and HTTPS keep theirs as text,
  // because the name is still needed as the TLS server name.
  if (proxy.kind == ProxyKind::Socks5) return proxy.addr;
  auto [host, port] = split_proxy_host(proxy.host, proxy.kind == ProxyKind::Http ? 80 : 443);
  if (auto ip = SocketAddr::from_ip(host, port)) return *ip;  // taken as it is, never asked about
  auto found = resolve ? resolve(host, port) : system_blocking_resolve(host, port);
  if (!found) return io_fail(std::move(found).take_error());
  // A lookup that succeeds but finds nothing is an error of its own, naming the host; it also
  // keeps front() away from an empty list.
  if (found->empty()) return fail(ProxyError::with_text(ProxyErrorKind::AddressResolutionFailed, proxy.host));
  return found->front();
}

}  // namespace

Awaitable<Result<tcp::FramedStream>> connect_tcp_via_proxy(std::string target,
                                                           std::optional<SocketAddr> local, uint64_t limit_ms,
                                                           ConnectInputs inputs) {
  // Without a proxy record the call becomes a plain direct connect with the same limit and local
  // address.
  auto record = config::get_socks();
  if (!record)
    co_return co_await tcp::tcp_connect_timeout(std::move(target), local, limit_ms, inputs.resolver);

  auto parsed = Proxy::from_url(record->proxy, limit_ms, inputs.proxy_resolver);
  if (auto* error = std::get_if<ProxyError>(&parsed)) co_return fail(*error);
  Proxy proxy = std::move(std::get<Proxy>(parsed));
  // Credentials from the settings replace those written in the proxy URL, but just as a pair: if
  // either one is empty, the URL's own stay in force.
  if (!record->username.empty() && !record->password.empty()) {
    proxy.set_auth(record->username, record->password);
  }
  ZLOG_TRACE(kProxyLog, "Connect to proxy server");
  auto proxy_addr = resolve_proxy_addr(proxy, inputs.proxy_resolver);
  if (!proxy_addr) co_return std::move(proxy_addr).take_error();
  // The target is parsed before the connection is opened, so a malformed one fails without
  // contacting the proxy.
  auto target_addr = parse_target_addr(target);
  if (auto* error = std::get_if<ProxyError>(&target_addr)) co_return fail(*error);
  const TargetAddr& to = std::get<TargetAddr>(target_addr);
  // Without a given local address the wildcard of the proxy's family is used, since a socket bound
  // for IPv4 cannot connect to an IPv6 proxy. This is why the proxy must be resolved first.
  SocketAddr bind = local ? *local : SocketAddr::unspecified(proxy_addr->family());

  auto conn = co_await connect_to_proxy(bind, *proxy_addr, limit_ms);
  if (!conn) co_return std::move(conn).take_error();
  SocketAddr own = conn->local;

  switch (proxy.kind) {
    case ProxyKind::Http: {
      ZLOG_TRACE(kProxyLog, "Connect to remote http proxy server: {}", proxy_addr->to_string());
      auto tunnel = co_await with_time_limit_ms(
          limit_ms,
          detail::http_connect_exchange(tcp::make_tcp_transport(std::move(conn->socket)), to, proxy));
      if (!tunnel) co_return std::move(tunnel).take_error();
      co_return tcp::FramedStream(std::move(*tunnel), own);
    }
    case ProxyKind::Https: {
      ZLOG_TRACE(kProxyLog, "Connect to remote https proxy server: {}", proxy_addr->to_string());
      HttpsAttempt attempt{proxy,       "https://" + proxy_address_text(proxy), *proxy_addr, bind, to,
                           inputs.trust};
      auto remembered = tls::get_cached_tls_type(attempt.url);
      auto accept = tls::get_cached_accept_invalid_cert(attempt.url);
      // This initial error is also the answer for a remembered Plain, which has no meaning for an
      // HTTPS proxy.
      Result<Tunnel> tunnel = make_error(ErrorKind::Other, "Unreachable, TlsType::Plain in HTTPS proxy");
      if (remembered == tls::TlsType::Plain) co_return std::move(tunnel).take_error();
      if (remembered == tls::TlsType::NativeTls) {
        // A missing decision about invalid certificates counts as no here. The built-in path below
        // receives the optional itself, because there an empty value leads to a second, accepting
        // attempt.
        tunnel = co_await connect_https_proxy_native(attempt, std::move(*conn), accept.value_or(false));
      } else {
        tunnel = co_await connect_https_proxy_builtin(attempt, std::move(*conn),
                                                      remembered == tls::TlsType::BuiltinTls, accept);
      }
      if (!tunnel) co_return std::move(tunnel).take_error();
      co_return tcp::FramedStream(std::move(tunnel->transport), tunnel->local);
    }
    case ProxyKind::Socks5: {
      ZLOG_TRACE(kProxyLog, "Connect to remote socket5 proxy server: {}", proxy_addr->to_string());
      auto transport = tcp::make_tcp_transport(std::move(conn->socket));
      // The handshake borrows the transport and reads no further than its reply, so the same
      // transport can go into the stream unwrapped.
      auto done = co_await with_time_limit_ms(limit_ms, detail::socks5_connect(*transport, to, proxy.auth));
      if (!done) co_return std::move(done).take_error();
      co_return tcp::FramedStream(std::move(transport), own);
    }
  }
  co_return make_error(ErrorKind::Other, "unknown proxy kind");
}

}  // namespace zyk_common::proxy
