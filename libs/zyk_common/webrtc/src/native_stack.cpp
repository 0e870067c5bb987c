// The real WebRtcStack: libnice + OpenSSL DTLS 1.2 + usrsctp (AF_CONN) with
// our DCEP and SDP.
//
// Threads: libnice runs on one process-wide GLib main loop thread
// ("webrtc-glib"); usrsctp runs its own timer thread; every handler call
// and every DCEP step runs on the peer's strand of the runtime. A Core is
// the shared state of one peer connection; C callbacks find it through a
// registry (never a dangling pointer), take no lock while calling into
// another library, and pass their results to the strand.

#include "zyk_common/webrtc/native_stack.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <glib.h>
#include <nice/agent.h>
#include <nice/debug.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <usrsctp.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <zyk_common/log.hpp>

#include "zyk_common/webrtc/async.hpp"
#include "zyk_common/webrtc/dcep.hpp"
#include "zyk_common/webrtc/message_assembly.hpp"
#include "zyk_common/webrtc/sdp.hpp"

namespace zyk_common::webrtc {

namespace {

namespace asio = boost::asio;
using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

const log::Target kIceLog{"ext::webrtc::ice"};
const log::Target kPcLog{"ext::webrtc::peer_connection"};
const log::Target kStackLog{"ext::webrtc"};

constexpr uint32_t kPpidBinary = 53;
constexpr uint32_t kPpidString = 51;
// SCTP cannot carry a message of zero bytes, so an empty one travels as a single byte under one of
// these two ids. NativeChannel::write adds that byte and Core::sctp_message removes it.
constexpr uint32_t kPpidBinaryEmpty = 57;
constexpr uint32_t kPpidStringEmpty = 56;
// The local port in start_sctp; the peer's port is taken from its description when there is one.
constexpr uint16_t kSctpPort = 5000;
// Used for both the send and the receive buffer of the socket. A write that finds the send buffer
// full gets EWOULDBLOCK and waits in Core::writers.
constexpr int kSctpBuffer = 1 << 20;
// Received messages queued per channel for its reader. While a channel's
// queue holds this much, the association's receive queue is not read: SCTP
// keeps what follows, its window closes and the peer is held back. (The
// window is the association's, so a full channel holds back every stream.)
constexpr size_t kInboxLimit = size_t{1} << 20;
// A reader that has drained its queue to this lets receiving go on.
constexpr size_t kInboxResume = kInboxLimit / 2;

// The last setting passed to set_congestion_control_off. It starts as false to match the module
// usrsctp uses by default, so a first call with false changes nothing.
std::atomic<bool> g_congestion_off{false};

// --- process-wide pieces: GLib loop, usrsctp, registry -----------------------

void glib_log(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  // The flags are a bit set, so the tests run from the most severe level down, and what matches
  // none of them stays at Debug.
  log::Level level = log::Level::Debug;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    level = log::Level::Error;
  } else if (flags & G_LOG_LEVEL_WARNING) {
    level = log::Level::Warn;
  } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    level = log::Level::Info;
  }
  ZLOG_AT(kIceLog, level, "{}: {}", domain ? domain : "glib", message ? message : "");
}

void sctp_debug(const char* format, ...) {
  // Checked before formatting, because usrsctp can call this for many packets and the text would
  // be thrown away. Lines longer than 511 characters are cut by vsnprintf.
  if (!kStackLog.enabled(log::Level::Debug)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string_view text(line);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  ZLOG_DEBUG(kStackLog, "usrsctp: {}", text);
}

int sctp_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t);
void sctp_upcall(struct socket* sock, void* arg, int flags);

// The GLib and usrsctp threads run until the process ends and may be inside
// OpenSSL (a DTLS record of a peer still open, a retransmission) while the
// exit handlers run. OpenSSL's own exit-time cleanup would free its state
// under them, so it is declined, at load time: the first initialisation of
// OpenSSL in the process decides whether that cleanup is registered.
[[maybe_unused]] const bool kNativeStackOpenSslKeptAtExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// The GLib context and loop that all peers of the process share. A callback that blocks on this
// loop stalls ICE and DTLS for each of them.
struct Process {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

// Made once; its thread runs for the life of the process.
const Process& process() {
  // The object is left on the heap for good, because the detached loop thread goes on using the
  // context and loop while static objects are destroyed at exit.
  static const Process* p = [] {
    auto* made = new Process;
    for (const char* domain : {"libnice", "libnice-stun", "libnice-verbose", "libnice-pseudotcp"}) {
      g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                        glib_log, nullptr);
    }
    made->context = g_main_context_new();
    made->loop = g_main_loop_new(made->context, FALSE);
    std::thread([made] {
      pthread_setname_np(pthread_self(), "webrtc-glib");
      // Makes this context the default of the loop thread, so that GLib code running there which
      // attaches sources to the thread's default context lands on this loop and not on the global
      // one.
      g_main_context_push_thread_default(made->context);
      g_main_loop_run(made->loop);
    }).detach();
    // Port 0 turns off usrsctp's own UDP encapsulation; packets leave through sctp_output instead,
    // which wraps them in DTLS.
    usrsctp_init(0, sctp_output, sctp_debug);
    // sctp_output ignores the type-of-service byte it is given, so ECN marks could not travel with
    // the packets.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    // With 2, usrsctp sends no ABORT for packets that match no association. This matters at the
    // start: the peer's INIT may come in on the GLib thread before start_sctp, which is posted to
    // the strand, has bound the socket. An ABORT would end the peer's attempt, while silence makes
    // it send the INIT again.
    usrsctp_sysctl_set_sctp_blackhole(2);
    return made;
  }();
  return *p;
}

// Runs `f` on the GLib thread.
void on_glib(std::function<void()> f) {
  // The function is moved to the heap because GLib takes a plain pointer; the destroy callback
  // below deletes it after the run. Called on the GLib thread itself, `f` may run at once, before
  // on_glib returns; from another thread it is queued and on_glib does not wait for it.
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      process().context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Core;
std::mutex g_registry_mutex;
// Maps the raw address of a Core, which is what the C libraries are given as user data, to a weak
// reference. The map is never freed, since the GLib and usrsctp threads may still look something
// up while the process exits. Each access needs g_registry_mutex.
std::map<const void*, std::weak_ptr<Core>>& registry() {
  static auto* r = new std::map<const void*, std::weak_ptr<Core>>;
  return *r;
}
// The returned pointer keeps the Core alive for the length of the callback. Null means that
// teardown has removed the entry or that the last owner is gone, and callers then do nothing.
std::shared_ptr<Core> find_core(const void* key) {
  std::lock_guard lock(g_registry_mutex);
  auto it = registry().find(key);
  return it == registry().end() ? nullptr : it->second.lock();
}

// Empties OpenSSL's error queue of the calling thread, so the text must be taken on the thread
// where the call failed, and a second call finds nothing left to report.
std::string openssl_errors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

// Gives upper-case hex pairs joined by colons: the bytes 0xAB 0x01 become "AB:01". The result is
// empty if the digest fails. Each step writes at most a colon, two digits and the terminator,
// hence the four-byte buffer.
std::string hex_fingerprint(X509* cert, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, md, digest, &len) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    char b[4];
    snprintf(b, sizeof b, i ? ":%02X" : "%02X", digest[i]);
    out += b;
  }
  return out;
}

// --- certificate ------------------------------------------------------------

struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string fingerprint;  // "sha-256 AB:..."
  ~Identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Makes a fresh P-256 key and a self-signed certificate for one peer connection. No authority
// vouches for it: the peer learns its SHA-256 fingerprint from our SDP and compares. On an early
// return the unique_ptr frees what was made so far.
Result<std::unique_ptr<Identity>> make_identity() {
  auto id = std::make_unique<Identity>();
  id->key = EVP_EC_gen("P-256");
  if (!id->key) return make_error(ErrorKind::Other, "WebRTC certificate key: " + openssl_errors());
  id->cert = X509_new();
  uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift drops one bit, so the serial number stays below 2^63.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(id->cert), serial >> 1);
  X509_set_version(id->cert, 2);
  // Valid from one day ago, so a peer whose clock runs somewhat behind does not see a certificate
  // from the future, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(id->cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(id->cert), 30L * 86400);
  X509_NAME* name = X509_get_subject_name(id->cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("WebRTC"), -1,
                             -1, 0);
  // The issuer is the subject itself, as the certificate is signed with its own key just below.
  X509_set_issuer_name(id->cert, name);
  X509_set_pubkey(id->cert, id->key);
  if (X509_sign(id->cert, id->key, EVP_sha256()) == 0) {
    return make_error(ErrorKind::Other, "WebRTC certificate: " + openssl_errors());
  }
  id->fingerprint = "sha-256 " + hex_fingerprint(id->cert, EVP_sha256());
  return id;
}

// --- channels ----------------------------------------------------------------

class NativeChannel;

// Messages of one channel, read whole, bounded by kInboxLimit (see there).
struct Inbox {
  struct Item {
    std::vector<uint8_t> bytes;
    bool too_large = false;  // a message over kMaxMessageSize was refused here
  };
  std::mutex mutex;
  std::deque<Item> messages;
  // Grows in push and shrinks in NativeChannel::read; the hold and resume decisions compare it
  // with kInboxLimit and kInboxResume.
  size_t queued = 0;  // bytes in `messages`
  bool ended = false;
  bool held = false;  // receiving waits for this queue to drain
  std::shared_ptr<detail::Waiter> reader;

  void push(Item m) {
    std::shared_ptr<detail::Waiter> w;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      queued += m.bytes.size();
      messages.push_back(std::move(m));
      // Moving the waiter out means it is fired once. It is fired after the lock is released, so a
      // reader that resumes at once can take the mutex.
      w = std::move(reader);
    }
    if (w) w->fire();
  }
  // True, and marks the queue as holding receiving back, when it is full.
  bool hold_if_full() {
    // The test and the mark share one lock with the drain in read. Either the reader drained first
    // and this returns false, or it sees `held` and asks for a new pump; a wake-up cannot fall
    // between the two.
    std::lock_guard lock(mutex);
    if (ended || queued < kInboxLimit) return false;
    held = true;
    return true;
  }
  void end() {
    std::shared_ptr<detail::Waiter> w;
    {
      std::lock_guard lock(mutex);
      // Messages already queued stay. The reader still gets them and sees the end once the queue
      // is empty, while later pushes are dropped.
      ended = true;
      w = std::move(reader);
    }
    if (w) w->fire();
  }
};

struct Core : std::enable_shared_from_this<Core> {
  using Strand = asio::strand<asio::any_io_executor>;
  Core(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}

  Strand strand;
  std::unique_ptr<Identity> identity;

  // Set once on the strand before any C callback can see them.
  std::function<void(PeerState)> on_state;
  std::function<void(std::optional<std::string>)> on_candidate;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel;

  // ICE: the agent is set and cleared on the GLib thread, under agent_mutex.
  std::mutex agent_mutex;
  // ice_send takes a reference to it under agent_mutex and uses it after unlocking; GLib-thread
  // code reads it without the lock because that thread alone writes it.
  NiceAgent* agent = nullptr;
  guint stream_id = 0;
  // Filled in on the GLib thread before new_peer_connection returns, so the descriptions made
  // later can read them without a lock.
  std::string local_ufrag, local_pwd;
  bool relay_only = false;

  // DTLS.
  std::mutex ssl_mutex;
  SSL_CTX* ssl_ctx = nullptr;
  SSL* ssl = nullptr;
  // Settled by the `setup` values of the two descriptions. It also decides the parity of the
  // stream ids we open, see sctp_event.
  bool dtls_client = false;
  bool dtls_started = false;
  bool dtls_done = false;
  // Id of the GLib source that runs dtls_tick, or 0 when there is none.
  guint dtls_timer = 0;

  // Remote description.
  std::mutex remote_mutex;
  std::optional<sdp::DataSession> remote;

  // SCTP: the socket under sock_mutex (a write may run on any thread while
  // the strand closes it); the rest on the strand. The socket is read, not
  // called back: the receive pump reads it on the strand while every
  // channel's queue has room, so that unread data stays in SCTP.
  std::mutex sock_mutex;
  struct socket* sock = nullptr;
  bool sctp_started = false;
  bool sctp_up = false;
  // Owns the channels by stream id. A channel refers back to the Core weakly, so the two do not
  // keep each other alive.
  std::map<uint16_t, std::shared_ptr<NativeChannel>> channels;
  std::vector<std::shared_ptr<NativeChannel>> pending_open;  // made locally before SCTP was up
  MessageAssembler assembler{sdp::kMaxMessageSize};
  // Reused by each read in pump. It is one byte longer than the largest message, so a message over
  // the limit shows itself in the first piece read.
  std::vector<uint8_t> receive_piece = std::vector<uint8_t>(sdp::kMaxMessageSize + 1);
  // The next id to try for a channel opened here. It is set to 0 or 1 when the association comes
  // up and then moves in steps of two.
  uint16_t next_stream = 0;
  std::atomic<bool> pump_posted{false};

  // Writes waiting for room in the send buffer. Each is woken once, by the
  // pump or by a close; writes_ended (the peer connection is over) then
  // fails them all.
  std::mutex writable_mutex;
  std::vector<std::shared_ptr<detail::Waiter>> writers;
  bool writes_ended = false;

  PeerState state = PeerState::New;
  bool closed = false;

  // Strand only. A repeated state is not reported, Closed is final, and once teardown has set
  // `closed` only Closed gets through. So a Connecting posted by ICE just before a close, but run
  // after it, reaches no handler.
  void publish(PeerState s) {
    if (closed && s != PeerState::Closed) return;
    if (state == s) return;
    if (state == PeerState::Closed) return;
    state = s;
    ZLOG_DEBUG(kPcLog, "peer connection state {}", peer_state_name(s));
    if (on_state) on_state(s);
  }
  // From any thread.
  void post(std::function<void(Core&)> f) {
    // The captured shared pointer keeps the Core alive until `f` has run, even if the NativePeer
    // is destroyed in between.
    asio::post(strand, [self = shared_from_this(), f = std::move(f)] { f(*self); });
  }
  // A failed peer connection carries nothing more: its channels end and
  // every waiting write fails.
  void fail(std::string why) {
    // Posted because the callers are on the GLib thread or in the middle of start_sctp. Failed is
    // published before the channels end, so the state handler hears of the failure before the
    // strand wakes the readers.
    post([why = std::move(why)](Core& c) {
      ZLOG_WARN(kPcLog, "WebRTC peer connection failed: {}", why);
      c.publish(PeerState::Failed);
      c.shutdown_all();
    });
  }
  // Runs the receive pump on the strand, once for any number of requests
  // made before it starts.
  void request_pump() {
    if (!pump_posted.exchange(true)) post([](Core& c) { c.pump(); });
  }
  // False once writes have ended.
  bool add_writer(std::shared_ptr<detail::Waiter> w) {
    std::lock_guard lock(writable_mutex);
    // Tested under the lock in which wake_writers sets it, so a waiter cannot be added after the
    // final wake and then sleep for good.
    if (writes_ended) return false;
    writers.push_back(std::move(w));
    return true;
  }
  void wake_writers(bool end = false) {
    std::vector<std::shared_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(writable_mutex);
      if (end) writes_ended = true;
      // The list is swapped out and fired without the lock, because a woken write may call
      // add_writer again at once if the buffer is still full.
      woken.swap(writers);
    }
    for (auto& w : woken) w->fire();
  }

  // The caller holds ssl_mutex. OpenSSL writes to a memory BIO, not to a socket; this moves the
  // bytes into `out` so that the caller can drop the lock before it hands them to ice_send.
  void dtls_flush(std::vector<std::vector<uint8_t>>& out) {
    BIO* wbio = SSL_get_wbio(ssl);
    while (BIO_ctrl_pending(wbio) > 0) {
      std::vector<uint8_t> packet(BIO_ctrl_pending(wbio));
      int n = BIO_read(wbio, packet.data(), static_cast<int>(packet.size()));
      if (n <= 0) break;
      packet.resize(static_cast<size_t>(n));
      out.push_back(std::move(packet));
    }
  }
  void ice_send(const std::vector<std::vector<uint8_t>>& packets) {
    if (packets.empty()) return;
    NiceAgent* a = nullptr;
    {
      std::lock_guard lock(agent_mutex);
      // The extra reference keeps the agent alive during the sends below, even if teardown clears
      // the field and drops its own reference meanwhile. After teardown the field is null and the
      // packets are dropped.
      if (agent) a = NICE_AGENT(g_object_ref(agent));
    }
    if (!a) return;
    for (const auto& p : packets) {
      nice_agent_send(a, stream_id, 1, static_cast<guint>(p.size()),
                      reinterpret_cast<const gchar*>(p.data()));
    }
    g_object_unref(a);
  }

  // GLib thread.
  void start_dtls();
  void dtls_input(const uint8_t* data, size_t len);
  void after_handshake();
  // Strand.
  void start_sctp();
  void pump();
  bool receive_held();
  void sctp_event(const union sctp_notification& n);
  void sctp_message(uint16_t sid, uint32_t ppid, std::vector<uint8_t> data);
  void refuse_message(uint16_t sid, uint32_t ppid);
  void send_open(const std::shared_ptr<NativeChannel>& ch);
  // 0, or the errno of the failure (EWOULDBLOCK: the send buffer is full).
  int sctp_send(uint16_t sid, uint32_t ppid, bool ordered, const uint8_t* data, size_t len);
  void shutdown_all();
};

// One object serves as the DataChannel and, after detach, as the RawChannel. It opens when the
// DCEP exchange completes: with the peer's OPEN for a channel it made, or with its ACK for one of
// ours. read and write may run on other threads than the strand, hence the two mutexes, `mutex_`
// for the open state and stream id and the inbox's own for messages.
class NativeChannel final : public DataChannel,
                            public RawChannel,
                            public std::enable_shared_from_this<NativeChannel> {
 public:
  NativeChannel(std::weak_ptr<Core> core, std::string label, bool ordered, std::optional<uint16_t> rexmit,
                std::optional<uint16_t> lifetime)
      : core_(std::move(core)),
        label_(std::move(label)),
        ordered_(ordered),
        rexmit_(rexmit),
        lifetime_(lifetime) {}

  std::string label() const override { return label_; }
  bool ordered() const override { return ordered_; }
  std::optional<uint16_t> max_retransmits() const override { return rexmit_; }
  std::optional<uint16_t> max_packet_lifetime() const override { return lifetime_; }

  void on_open(std::function<void()> handler) override {
    // If the channel is open already, the handler runs here at once; otherwise opened() runs it
    // later. Deciding under the lock means it is neither missed nor run twice, and calling it
    // unlocked lets it use the channel.
    bool now = false;
    {
      std::lock_guard lock(mutex_);
      if (open_) {
        now = true;
      } else {
        on_open_ = std::move(handler);
      }
    }
    if (now && handler) handler();
  }
  zyk::Result<std::shared_ptr<RawChannel>> detach() override {
    std::lock_guard lock(mutex_);
    if (!open_) return make_error(ErrorKind::Other, "WebRTC data channel is not open");
    return std::static_pointer_cast<RawChannel>(shared_from_this());
  }
  // Ends the reader's queue and fails a write waiting for room at once.
  Awaitable<zyk::Result<void>> close() override {
    // Done first and without the Core, so a waiting reader is released even when the peer
    // connection is gone.
    inbox_.end();
    auto core = core_.lock();
    bool had_stream = false;
    uint16_t sid = 0;
    {
      std::lock_guard lock(mutex_);
      had_stream = open_ || sid_.has_value();
      if (sid_) sid = *sid_;
      // Must come before wake_writers below: a woken write checks is_open and fails, where
      // otherwise it would try again and go back to waiting.
      open_ = false;
    }
    if (core) core->wake_writers();
    if (core && had_stream) {
      // The assembler and the channel map belong to the strand. Resetting our outgoing stream is
      // how a data channel is closed on the wire.
      core->post([sid](Core& c) {
        c.assembler.reset(sid);
        std::lock_guard sock_lock(c.sock_mutex);
        if (!c.sock) return;
        // The struct ends in a list without a size of its own, so the buffer adds room for the one
        // stream id stored in it.
        std::vector<uint8_t> buf(sizeof(struct sctp_reset_streams) + sizeof(uint16_t));
        auto* srs = reinterpret_cast<struct sctp_reset_streams*>(buf.data());
        srs->srs_flags = SCTP_STREAM_RESET_OUTGOING;
        srs->srs_number_streams = 1;
        srs->srs_stream_list[0] = sid;
        usrsctp_setsockopt(c.sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, srs, static_cast<socklen_t>(buf.size()));
        c.channels.erase(sid);
      });
    }
    co_return Result<void>();
  }

  // Gives one whole message per call. With an empty queue it registers a waiter, sleeps and looks
  // again; it returns 0 once the queue is both empty and ended.
  Awaitable<zyk::Result<size_t>> read(std::span<uint8_t> window) override {
    while (true) {
      std::shared_ptr<detail::Waiter> w;
      Result<size_t> got = size_t{0};
      bool resume = false;
      {
        std::lock_guard lock(inbox_.mutex);
        if (inbox_.messages.empty()) {
          if (inbox_.ended) co_return size_t{0};
          // Registered under the same lock that found the queue empty, so a push cannot slip in
          // between and leave the reader asleep.
          w = std::make_shared<detail::Waiter>();
          inbox_.reader = w;
        } else {
          Inbox::Item& m = inbox_.messages.front();
          const size_t n = m.bytes.size();
          // The refused message was never stored. Its marker stands in the queue at its place, so
          // the error comes after the messages that arrived before it.
          if (m.too_large) {
            got = make_error(ErrorKind::InvalidData,
                             fmt::format("WebRTC message exceeds the {} byte read window", sdp::kMaxMessageSize));
          } else if (n > window.size()) {
            got = make_error(ErrorKind::InvalidData, fmt::format("WebRTC message of {} bytes exceeds the {} "
                                                                 "byte read window",
                                                                 n, window.size()));
          } else {
            std::memcpy(window.data(), m.bytes.data(), n);
            got = n;
          }
          // The message leaves the queue whether it was copied or refused. One that is larger than
          // the window is therefore lost, and the next read goes on with the message after it.
          inbox_.queued -= n;
          inbox_.messages.pop_front();
          // Receiving resumes at half the limit and not just below it: a queue held at 1048576
          // bytes must drop to 524288 first. Without that gap each read of a full queue would
          // start a pump that stops again after a message.
          if (inbox_.held && inbox_.queued <= kInboxResume) {
            inbox_.held = false;
            resume = true;
          }
        }
      }
      if (!w) {
        // The pump stopped when it found this queue full, and data already waiting in SCTP may
        // cause no further upcall, so the reader has to ask for it.
        if (resume) {
          if (auto core = core_.lock()) core->request_pump();
        }
        co_return got;
      }
      co_await w->wait();
    }
  }

  Awaitable<zyk::Result<void>> write(Bytes message) override {
    auto core = core_.lock();
    if (!core) co_return make_error(ErrorKind::BrokenPipe, "WebRTC peer connection is gone");
    uint16_t sid = 0;
    {
      std::lock_guard lock(mutex_);
      if (!open_ || !sid_) co_return make_error(ErrorKind::BrokenPipe, "WebRTC data channel is closed");
      sid = *sid_;
    }
    // For an empty message the id says "empty" and one zero byte is sent in its place.
    uint32_t ppid = message.empty() ? kPpidBinaryEmpty : kPpidBinary;
    static const uint8_t kZero = 0;
    const uint8_t* data = message.empty() ? &kZero : message.data();
    size_t len = message.empty() ? 1 : message.size();
    auto failed = [](int e) {
      return make_error(ErrorKind::BrokenPipe, std::string("WebRTC SCTP send failed: ") + strerror(e));
    };
    int sent = core->sctp_send(sid, ppid, ordered_, data, len);
    // Each round registers a waiter first and then tries again. If the pump makes room before the
    // registration, the second try succeeds; if it does so after, the waiter is fired.
    while (sent != 0) {
      if (sent != EWOULDBLOCK && sent != EAGAIN) co_return failed(sent);
      // The buffer is full: wait for the pump or a close. The second try
      // covers room made between the first and the registration.
      auto w = std::make_shared<detail::Waiter>();
      if (!core->add_writer(w)) co_return make_error(ErrorKind::BrokenPipe, "WebRTC peer connection is closed");
      // A close may have cleared open_ and woken the writers just before add_writer. Without this
      // look the write could wait for a wake-up that has already passed.
      if (!is_open()) co_return make_error(ErrorKind::BrokenPipe, "WebRTC data channel is closed");
      sent = core->sctp_send(sid, ppid, ordered_, data, len);
      if (sent == 0) break;
      if (sent != EWOULDBLOCK && sent != EAGAIN) co_return failed(sent);
      co_await w->wait();
      if (!is_open()) co_return make_error(ErrorKind::BrokenPipe, "WebRTC data channel is closed");
      sent = core->sctp_send(sid, ppid, ordered_, data, len);
    }
    co_return Result<void>();
  }

  // Strand only.
  void set_stream(uint16_t sid) {
    // The stream id is known before the channel is open: our own channel gets it when the OPEN is
    // sent and waits for the ACK. That is why write asks for both.
    std::lock_guard lock(mutex_);
    sid_ = sid;
  }
  std::optional<uint16_t> stream() {
    std::lock_guard lock(mutex_);
    return sid_;
  }
  void opened() {
    std::function<void()> h;
    {
      std::lock_guard lock(mutex_);
      // A repeated ACK from the peer ends here, so the handler runs once.
      if (open_) return;
      open_ = true;
      h = std::move(on_open_);
    }
    ZLOG_DEBUG(kPcLog, "data channel \"{}\" open", label_);
    if (h) h();
  }
  Inbox& inbox() { return inbox_; }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::weak_ptr<Core> core_;
  std::string label_;
  bool ordered_;
  std::optional<uint16_t> rexmit_, lifetime_;
  std::mutex mutex_;
  bool open_ = false;
  // Empty until send_open or the peer's OPEN assigns a stream. It is kept after close, which
  // clears open_ alone.
  std::optional<uint16_t> sid_;
  std::function<void()> on_open_;
  Inbox inbox_;
};

// --- C callbacks -------------------------------------------------------------

int sctp_output(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  // `addr` is the Core pointer set as sconn_addr in start_sctp. This runs on whichever thread is
  // inside usrsctp: its timer thread, the GLib thread feeding in a packet, or a sender that holds
  // sock_mutex. So code that holds ssl_mutex must not take sock_mutex or call into usrsctp, or two
  // threads could block each other.
  auto core = find_core(addr);
  if (!core) return -1;
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(core->ssl_mutex);
    // Before the handshake is done there is no way to carry the packet. The -1 reports it as
    // unsent, and SCTP's own retransmission covers the loss.
    if (!core->ssl || !core->dtls_done) return -1;
    if (SSL_write(core->ssl, buffer, static_cast<int>(length)) <= 0) return -1;
    core->dtls_flush(out);
  }
  core->ice_send(out);
  return 0;
}

// usrsctp calls this with its own locks held, on any of its threads, when
// the socket may have become readable or writable: it only asks for a pump.
void sctp_upcall(struct socket*, void* arg, int) {
  if (auto core = find_core(arg)) core->request_pump();
}

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
  auto core = find_core(data);
  if (!core || len == 0) return;
  // The first byte tells the protocols on this path apart: 20 to 63 is a DTLS record, and what
  // lies outside that range is dropped.
  auto first = static_cast<uint8_t>(buf[0]);
  if (first >= 20 && first <= 63) core->dtls_input(reinterpret_cast<const uint8_t*>(buf), len);
}

void on_new_candidate(NiceAgent* agent, NiceCandidate* cand, gpointer data) {
  auto core = find_core(data);
  if (!core) return;
  // Host and reflexive candidates would show the peer this machine's addresses, so with relay_only
  // they are not passed on.
  if (core->relay_only && cand->type != NICE_CANDIDATE_TYPE_RELAYED) return;
  gchar* text = nice_agent_generate_local_candidate_sdp(agent, cand);
  if (!text) return;
  std::string attribute(text);
  g_free(text);
  // The handler gets the bare attribute, "candidate:...", which is also the form
  // add_remote_candidate takes; add_candidate puts the "a=" back for libnice.
  if (attribute.starts_with("a=")) attribute.erase(0, 2);
  core->post([attribute = std::move(attribute)](Core& c) {
    if (c.on_candidate) c.on_candidate(attribute);
  });
}

void on_gathering_done(NiceAgent*, guint, gpointer data) {
  auto core = find_core(data);
  if (!core) return;
  // An empty optional marks the end of the candidates. It goes through the same strand as they do,
  // so it arrives after those reported before it.
  core->post([](Core& c) {
    if (c.on_candidate) c.on_candidate(std::nullopt);
  });
}

void on_component_state(NiceAgent*, guint, guint, guint state, gpointer data) {
  auto core = find_core(data);
  if (!core) return;
  ZLOG_DEBUG(kPcLog, "ICE component state {}", nice_component_state_to_string(NiceComponentState(state)));
  switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING:
      core->post([](Core& c) { c.publish(PeerState::Connecting); });
      break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY:
      // Both states arrive on a normal connection, CONNECTED and then READY, and either may come
      // again later; start_dtls ignores all but the first.
      core->start_dtls();
      break;
    case NICE_COMPONENT_STATE_FAILED:
      // Also the end of a path that stopped answering consent checks.
      core->fail("ICE failed: the peer does not answer connectivity checks");
      break;
    default:
      break;
  }
}

const char* candidate_type_name(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST:
      return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
  }
  return "unknown";
}

std::string candidate_address(const NiceCandidate* c) {
  char text[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(&c->addr, text);
  return fmt::format("{}:{}", text, nice_address_get_port(&c->addr));
}

void on_selected_pair(NiceAgent*, guint, guint, NiceCandidate* local, NiceCandidate* remote, gpointer data) {
  // This callback only logs, so it skips the address formatting when Debug is off.
  if (!find_core(data) || !kPcLog.enabled(log::Level::Debug)) return;
  ZLOG_DEBUG(kPcLog, "ICE pair selected: local {} {}, remote {} {}", candidate_type_name(local->type),
             candidate_address(local), candidate_type_name(remote->type), candidate_address(remote));
}

// Runs every 50 ms during the handshake. OpenSSL has no timer of its own: DTLSv1_handle_timeout
// resends the last flight if its deadline has passed and otherwise does nothing. The source
// removes itself once the handshake is done or the Core is gone.
gboolean dtls_tick(gpointer data) {
  auto core = find_core(data);
  if (!core) return G_SOURCE_REMOVE;
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(core->ssl_mutex);
    if (!core->ssl || core->dtls_done) {
      // Cleared because returning G_SOURCE_REMOVE ends the source, and teardown must not look up
      // an id that GLib no longer knows.
      core->dtls_timer = 0;
      return G_SOURCE_REMOVE;
    }
    DTLSv1_handle_timeout(core->ssl);
    core->dtls_flush(out);
  }
  core->ice_send(out);
  return G_SOURCE_CONTINUE;
}

// --- Core ---------------------------------------------------------------------

void Core::start_dtls() {
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard lock(ssl_mutex);
    if (dtls_started || !ssl) return;
    dtls_started = true;
    // The client sends the first flight now that ICE has a path. The server sends nothing until
    // the client's first record reaches dtls_input.
    if (dtls_client) {
      SSL_do_handshake(ssl);
      dtls_flush(out);
    }
    if (!dtls_timer) {
      // g_timeout_add would attach to GLib's global context, which this process does not run; the
      // source is attached by hand to the context of the webrtc-glib thread. `this` serves just as
      // a registry key in dtls_tick.
      GSource* src = g_timeout_source_new(50);
      g_source_set_callback(src, dtls_tick, this, nullptr);
      dtls_timer = g_source_attach(src, process().context);
      // The context holds its own reference after the attach, so ours is given up.
      g_source_unref(src);
    }
  }
  ice_send(out);
}

// Takes one datagram through OpenSSL under ssl_mutex and collects the results in locals. Sending,
// the certificate check and the calls into usrsctp follow after the lock is released.
void Core::dtls_input(const uint8_t* data, size_t len) {
  std::vector<std::vector<uint8_t>> out;
  std::vector<std::vector<uint8_t>> plain;
  bool finished_now = false;
  bool peer_closed = false;
  std::string failure;
  {
    std::lock_guard lock(ssl_mutex);
    if (!ssl) return;
    dtls_started = true;
    BIO_write(SSL_get_rbio(ssl), data, static_cast<int>(len));
    if (!dtls_done) {
      int r = SSL_do_handshake(ssl);
      if (r == 1) {
        dtls_done = true;
        finished_now = true;
      } else {
        int e = SSL_get_error(ssl, r);
        // WANT_READ and WANT_WRITE mean that the handshake waits for the next flight; other errors
        // end the connection.
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
          failure = "DTLS handshake: " + openssl_errors();
      }
    }
    if (dtls_done) {
      uint8_t buf[65536];
      while (true) {
        // One datagram can carry several records, and the one that completes the handshake may be
        // followed by application data, so reading goes on until OpenSSL has nothing left.
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
          plain.emplace_back(buf, buf + n);
          continue;
        }
        int e = SSL_get_error(ssl, n);
        // The peer sent close_notify. The flag is acted on at the end, after the data that came
        // before it has gone to SCTP.
        if (e == SSL_ERROR_ZERO_RETURN) peer_closed = true;
        break;
      }
    }
    dtls_flush(out);
  }
  // Sent even when the handshake failed, since the output may hold the alert that tells the peer
  // why.
  ice_send(out);
  if (!failure.empty()) {
    ZLOG_WARN(kStackLog, "{}", failure);
    fail(failure);
    return;
  }
  if (finished_now) after_handshake();
  // Must run without ssl_mutex: usrsctp may answer from inside this call through sctp_output,
  // which takes that mutex and would block on itself.
  for (auto& p : plain) usrsctp_conninput(this, p.data(), p.size(), 0);
  if (peer_closed) {
    post([](Core& c) {
      ZLOG_DEBUG(kPcLog, "peer closed DTLS");
      c.shutdown_all();
      c.publish(PeerState::Closed);
    });
  }
}

// Compares the peer's certificate with the fingerprint from its SDP. The verify callback set in
// new_peer_connection accepts any certificate, so this comparison is what ties the DTLS session to
// the signalled peer, and SCTP is started only when it succeeds.
void Core::after_handshake() {
  std::string expected;
  {
    std::lock_guard lock(remote_mutex);
    if (remote) expected = remote->fingerprint;
  }
  X509* peer = nullptr;
  {
    std::lock_guard lock(ssl_mutex);
    peer = SSL_get1_peer_certificate(ssl);
  }
  bool match = false;
  // The stored form is "algorithm value": "sha-256 AB:01" splits into "sha-256" and "AB:01". With
  // no remote description the string is empty, no space is found and the match stays false, as it
  // does for an algorithm not listed below.
  auto space = expected.find(' ');
  if (peer && space != std::string::npos) {
    std::string algorithm = expected.substr(0, space);
    std::string value = expected.substr(space + 1);
    const EVP_MD* md = nullptr;
    if (g_ascii_strcasecmp(algorithm.c_str(), "sha-256") == 0) md = EVP_sha256();
    if (g_ascii_strcasecmp(algorithm.c_str(), "sha-384") == 0) md = EVP_sha384();
    if (g_ascii_strcasecmp(algorithm.c_str(), "sha-512") == 0) md = EVP_sha512();
    if (g_ascii_strcasecmp(algorithm.c_str(), "sha-1") == 0) md = EVP_sha1();
    // Compared without regard to case, as the peer may write its hex digits in lower case and
    // hex_fingerprint writes upper case.
    if (md) match = g_ascii_strcasecmp(hex_fingerprint(peer, md).c_str(), value.c_str()) == 0;
  }
  X509_free(peer);
  if (!match) {
    fail("the peer's DTLS certificate does not match the SDP fingerprint");
    return;
  }
  ZLOG_DEBUG(kPcLog, "DTLS connected ({})", dtls_client ? "client" : "server");
  post([](Core& c) { c.start_sctp(); });
}

void Core::start_sctp() {
  // `closed` can be set by a teardown that ran after the handshake had posted this call.
  if (closed || sctp_started) return;
  sctp_started = true;
  // No receive callback is given, so arriving data stays in the socket until pump reads it. That
  // is what lets a full channel hold the peer back.
  struct socket* so = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!so) {
    fail("usrsctp_socket failed");
    return;
  }
  usrsctp_set_non_blocking(so, 1);
  usrsctp_set_upcall(so, sctp_upcall, this);
  // A message longer than we take is handed out in pieces once this much of
  // it has arrived, so it is refused without being gathered whole.
  uint32_t pd_point = sdp::kMaxMessageSize + 1;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_PARTIAL_DELIVERY_POINT, &pd_point, sizeof pd_point);
  // Linger on with a time of zero makes a close abort the association at once instead of waiting
  // for unsent data.
  struct linger lo {
    1, 0
  };
  usrsctp_setsockopt(so, SOL_SOCKET, SO_LINGER, &lo, sizeof lo);
  int buffer = kSctpBuffer;
  usrsctp_setsockopt(so, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  usrsctp_setsockopt(so, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Without this option the association refuses stream resets, and channels could not be closed
  // one by one while the others go on.
  struct sctp_assoc_value av {};
  av.assoc_id = SCTP_ALL_ASSOC;
  av.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &av, sizeof av);
  int on = 1;
  // Asks for the stream id and payload id with each read. pump skips data that comes without them,
  // since it could not tell which channel it belongs to.
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  // Small messages go out at once and are not held back to be bundled with later ones.
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  // pump passes these two events to sctp_event: the first starts and ends the connection, the
  // second tells that the peer has closed a channel.
  for (uint16_t type : {uint16_t(SCTP_ASSOC_CHANGE), uint16_t(SCTP_STREAM_RESET_EVENT)}) {
    struct sctp_event ev {};
    ev.se_assoc_id = SCTP_ALL_ASSOC;
    ev.se_on = 1;
    ev.se_type = type;
    usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
  }
  struct sctp_initmsg init {};
  // Ids 0 to 1023 at most, and less if the peer agrees to fewer. As send_open steps by two, each
  // side has up to 512 of them.
  init.sinit_num_ostreams = 1024;
  init.sinit_max_instreams = 1024;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  struct sctp_paddrparams pp {};
  // Path MTU discovery is off and the size fixed, because usrsctp sees neither the real path nor
  // its ICMP messages from inside DTLS and ICE.
  pp.spp_flags = SPP_PMTUD_DISABLE;
  pp.spp_pathmtu = 1200;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &pp, sizeof pp);

  uint16_t remote_port = kSctpPort;
  {
    std::lock_guard lock(remote_mutex);
    if (remote) remote_port = remote->sctp_port;
  }
  struct sockaddr_conn local {};
  local.sconn_family = AF_CONN;
  local.sconn_port = htons(kSctpPort);
  // Stands in for a network address. usrsctp gives it back to sctp_output, and it has to equal the
  // pointer registered in new_peer_connection and the one dtls_input passes to usrsctp_conninput.
  local.sconn_addr = this;
  if (usrsctp_bind(so, reinterpret_cast<struct sockaddr*>(&local), sizeof local) < 0) {
    // The error text is built before usrsctp_close, which may change errno.
    fail(std::string("usrsctp_bind: ") + strerror(errno));
    usrsctp_close(so);
    return;
  }
  // Both ends carry the same pseudo-address, since the Core stands for the whole path; only the
  // port can differ.
  struct sockaddr_conn peer = local;
  peer.sconn_port = htons(remote_port);
  // Each side connects and none listens. SCTP joins two INITs that cross into a single
  // association.
  int r = usrsctp_connect(so, reinterpret_cast<struct sockaddr*>(&peer), sizeof peer);
  // EINPROGRESS is the normal answer of a non-blocking socket; the outcome follows as an
  // SCTP_ASSOC_CHANGE event.
  if (r < 0 && errno != EINPROGRESS) fail(std::string("usrsctp_connect: ") + strerror(errno));
  std::lock_guard lock(sock_mutex);
  // Upcalls during the connect only post a pump to this strand. It cannot run before this function
  // returns, so it finds the socket in place.
  sock = so;
}

void Core::send_open(const std::shared_ptr<NativeChannel>& ch) {
  // Takes the next id of our parity that is not in use: with next_stream 0 and a channel on 0, the
  // new one gets 2 and next_stream becomes 4. The 16-bit wrap from 65534 to 0 keeps the parity.
  uint16_t sid = next_stream;
  while (channels.count(sid)) sid = static_cast<uint16_t>(sid + 2);
  next_stream = static_cast<uint16_t>(sid + 2);
  ch->set_stream(sid);
  // The channel is entered here but not yet open; the peer's ACK looks it up by this id in
  // sctp_message and opens it.
  channels[sid] = ch;
  dcep::Open open;
  open.label = ch->label();
  auto bytes = dcep::write_open(open);
  int sent = sctp_send(sid, dcep::kPayloadProtocolId, true, bytes.data(), bytes.size());
  if (sent != 0) ZLOG_WARN(kPcLog, "DCEP open of \"{}\" failed: {}", ch->label(), strerror(sent));
}

void Core::sctp_event(const union sctp_notification& n) {
  if (n.sn_header.sn_type == SCTP_ASSOC_CHANGE) {
    auto st = n.sn_assoc_change.sac_state;
    if (st == SCTP_COMM_UP && !sctp_up) {
      sctp_up = true;
      // The DTLS client opens channels on even streams and the server on odd ones, so both sides
      // can open at the same time without picking the same id.
      next_stream = dtls_client ? 0 : 1;
      ZLOG_DEBUG(kPcLog, "SCTP association up");
      publish(PeerState::Connected);
      // Channels created before the association was up have waited for their stream id, as the
      // parity was not settled until now. Each is announced in the order it was created.
      auto pending = std::move(pending_open);
      for (auto& ch : pending) send_open(ch);
    } else if (st == SCTP_COMM_LOST || st == SCTP_SHUTDOWN_COMP || st == SCTP_CANT_STR_ASSOC) {
      ZLOG_DEBUG(kPcLog, "SCTP association ended");
      shutdown_all();
      publish(PeerState::Closed);
    }
  } else if (n.sn_header.sn_type == SCTP_STREAM_RESET_EVENT) {
    const auto& e = n.sn_strreset_event;
    // An incoming reset is the peer closing its side of a stream. The event that merely reports
    // our own outgoing reset, made by NativeChannel::close, is left alone.
    if (!(e.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
    // The length covers the whole event, so what remains after the fixed part is the id list at
    // two bytes each: 4 bytes left over mean 2 streams.
    size_t count = (e.strreset_length - sizeof(struct sctp_stream_reset_event)) / sizeof(uint16_t);
    // The cap of 16 keeps the loop inside the fixed-size copy that pump makes of the notification.
    for (size_t i = 0; i < count && i < 16; ++i) {
      auto it = channels.find(e.strreset_stream_list[i]);
      if (it == channels.end()) continue;
      ZLOG_DEBUG(kPcLog, "data channel \"{}\" reset by the peer", it->second->label());
      it->second->inbox().end();
      assembler.reset(it->first);
      // Comes last, because the inbox and the assembler above are still reached through the
      // iterator that this makes invalid.
      channels.erase(it);
    }
  }
}

void Core::sctp_message(uint16_t sid, uint32_t ppid, std::vector<uint8_t> data) {
  // DCEP messages share the streams with user data and are told apart by payload id. An OPEN makes
  // a channel here; an ACK completes one that send_open announced.
  if (ppid == dcep::kPayloadProtocolId) {
    auto msg = dcep::read(data);
    if (!msg.ok()) {
      ZLOG_WARN(kPcLog, "refusing a data channel: {}", msg.error().text);
      return;
    }
    if (msg->open) {
      const dcep::Open& o = *msg->open;
      std::optional<uint16_t> rexmit, lifetime;
      // The wire value has 32 bits and the channel keeps 16, so larger ones are capped: 70000
      // becomes 65535, where a bare cast would give 4464.
      if (o.max_retransmits) rexmit = static_cast<uint16_t>(std::min<uint32_t>(*o.max_retransmits, 65535));
      if (o.max_lifetime_ms) lifetime = static_cast<uint16_t>(std::min<uint32_t>(*o.max_lifetime_ms, 65535));
      auto ch = std::make_shared<NativeChannel>(weak_from_this(), o.label, o.ordered, rexmit, lifetime);
      ch->set_stream(sid);
      channels[sid] = ch;
      // Queued before the handlers below run, so the ACK goes ahead of data that they write to the
      // channel.
      auto ack = dcep::write_ack();
      (void)sctp_send(sid, dcep::kPayloadProtocolId, true, ack.data(), ack.size());
      ZLOG_DEBUG(kPcLog, "peer opened data channel \"{}\" on stream {}", o.label, sid);
      // The channel is open before on_channel sees it, so the handler can detach it at once.
      ch->opened();
      if (on_channel) on_channel(ch);
    } else {
      auto it = channels.find(sid);
      if (it != channels.end()) it->second->opened();
    }
    return;
  }
  auto it = channels.find(sid);
  // Data may still arrive for a channel that has been closed and removed here; it is dropped.
  if (it == channels.end()) return;
  // The byte that stood in for an empty message is removed before the message is queued.
  if (ppid == kPpidBinaryEmpty || ppid == kPpidStringEmpty) data.clear();
  if (ppid != kPpidBinary && ppid != kPpidString && ppid != kPpidBinaryEmpty && ppid != kPpidStringEmpty)
    return;
  it->second->inbox().push(Inbox::Item{std::move(data)});
}

void Core::refuse_message(uint16_t sid, uint32_t ppid) {
  auto it = channels.find(sid);
  if (ppid == dcep::kPayloadProtocolId || it == channels.end()) {
    ZLOG_WARN(kPcLog, "refusing an SCTP message over {} bytes on stream {}", sdp::kMaxMessageSize, sid);
    return;
  }
  ZLOG_DEBUG(kPcLog, "data channel \"{}\": refusing a message over {} bytes", it->second->label(),
             sdp::kMaxMessageSize);
  // Only a marker is queued. The channel stays open, and its reader gets an error in place of this
  // message.
  it->second->inbox().push(Inbox::Item{{}, true});
}

bool Core::receive_held() {
  // The first full queue decides, and only that one is marked. When it has drained, the new pump
  // comes through here again and may stop at another channel that is full.
  for (auto& [sid, ch] : channels) {
    if (ch->inbox().hold_if_full()) return true;
  }
  return false;
}

// Reads the socket until it is empty, a channel is full or the association ends. Pieces go through
// the assembler to sctp_message, notifications to sctp_event. It runs on the strand, so two pumps
// never overlap.
void Core::pump() {
  // Cleared before reading, not after: an upcall that comes while this pump runs then posts
  // another one, and data arriving just after the last read is not forgotten.
  pump_posted.store(false);
  while (!closed) {
    struct sctp_rcvinfo info {};
    socklen_t info_len = sizeof info;
    unsigned int info_type = 0;
    int flags = 0;
    ssize_t n = 0;
    int error = 0;
    {
      std::lock_guard lock(sock_mutex);
      if (!sock) break;
      // Asked before each read, as the previous message may have filled a queue. The loop then
      // stops, and the reader of that queue restarts it through request_pump.
      if (receive_held()) {
        // A socket error means the association is gone: what it still
        // holds will never be read.
        if (sctp_up && (usrsctp_get_events(sock) & SCTP_EVENT_ERROR)) error = ECONNRESET;
        if (!error) break;
        n = -1;
      } else {
        struct sockaddr_conn from {};
        socklen_t from_len = sizeof from;
        n = usrsctp_recvv(sock, receive_piece.data(), receive_piece.size(), reinterpret_cast<sockaddr*>(&from),
                          &from_len, &info, &info_len, &info_type, &flags);
        error = n < 0 ? errno : 0;
      }
    }
    if (n < 0 && (error == EWOULDBLOCK || error == EAGAIN)) break;
    if (n <= 0) {
      // The end of the association (0: shut down by the peer), once it was
      // up; before, the socket is merely not connected yet.
      if (sctp_up) {
        ZLOG_DEBUG(kPcLog, "SCTP association ended ({})", n == 0 ? "shut down" : strerror(error));
        shutdown_all();
        publish(PeerState::Closed);
      }
      break;
    }
    const auto len = static_cast<size_t>(n);
    // Without MSG_EOR the piece is a part of a longer message, and the assembler keeps it until
    // the rest comes.
    const bool last = (flags & MSG_EOR) != 0;
    if (flags & MSG_NOTIFICATION) {
      if (last && len >= 8) {  // the notification header
        union sctp_notification note;
        std::memset(&note, 0, sizeof note);
        // Copied into a zeroed union of its own, which is aligned for its fields, unlike the byte
        // buffer; fields beyond a short notification read as zero.
        std::memcpy(&note, receive_piece.data(), std::min(len, sizeof note));
        sctp_event(note);
      }
      continue;
    }
    if (info_type != SCTP_RECVV_RCVINFO) continue;
    const uint16_t sid = info.rcv_sid;
    // usrsctp passes the payload id through as the sender stored it, in network order; sctp_send
    // does the reverse.
    const uint32_t ppid = ntohl(info.rcv_ppid);
    auto piece = assembler.add(sid, std::span<const uint8_t>(receive_piece.data(), len), last);
    // Partial and Discarded need no action here: the first waits for more, and the second is the
    // rest of a message that was refused already.
    if (piece.outcome == MessageAssembler::Outcome::Message) {
      sctp_message(sid, ppid, std::move(piece.message));
    } else if (piece.outcome == MessageAssembler::Outcome::TooLarge) {
      refuse_message(sid, ppid);
    }
  }
  // Acknowledgements read above may have made room to send.
  wake_writers();
}

// May run on any thread. Holding sock_mutex during the call keeps teardown from closing the socket
// under it, and a missing socket is reported as ENOTCONN.
int Core::sctp_send(uint16_t sid, uint32_t ppid, bool ordered, const uint8_t* data, size_t len) {
  std::lock_guard lock(sock_mutex);
  if (!sock) return ENOTCONN;
  struct sctp_sndinfo info {};
  info.snd_sid = sid;
  info.snd_ppid = htonl(ppid);
  info.snd_flags = ordered ? 0 : SCTP_UNORDERED;
  ssize_t r = usrsctp_sendv(sock, data, len, nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0);
  return r >= 0 ? 0 : errno;
}

// Strand only, and harmless to repeat. Readers still get what is queued and then see the end;
// writers are woken for the last time, and add_writer refuses new ones from then on.
void Core::shutdown_all() {
  for (auto& [sid, ch] : channels) ch->inbox().end();
  channels.clear();
  pending_open.clear();
  wake_writers(true);
}

// --- the PeerConnection --------------------------------------------------------

uint64_t random_u64() {
  uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  // Keeps the value below 2^62, so it also fits a signed 64-bit number when the peer parses it as
  // the SDP session id.
  return v >> 2;
}

// The handle given to the application. The state lives in the Core, which posted work also holds,
// so destroying the peer does not pull it away from a callback. The destructor and close() take
// the same way out through teardown.
class NativePeer final : public PeerConnection {
 public:
  explicit NativePeer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~NativePeer() override { teardown(core_); }

  void on_state_change(std::function<void(PeerState)> handler) override {
    // Stored on the strand, where the handlers are also called, so they need no lock. An event
    // that runs before its handler is stored is not repeated, so handlers belong before the
    // descriptions.
    asio::post(core_->strand, [c = core_, h = std::move(handler)]() mutable { c->on_state = std::move(h); });
  }
  void on_local_candidate(std::function<void(std::optional<std::string>)> handler) override {
    asio::post(core_->strand,
               [c = core_, h = std::move(handler)]() mutable { c->on_candidate = std::move(h); });
  }
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override {
    asio::post(core_->strand,
               [c = core_, h = std::move(handler)]() mutable { c->on_channel = std::move(h); });
  }

  zyk::Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label) override {
    auto ch = std::make_shared<NativeChannel>(core_, label, true, std::nullopt, std::nullopt);
    // Decided on the strand because sctp_up changes there. The channel is returned at once but not
    // open yet; on_open tells when it can be detached.
    asio::post(core_->strand, [c = core_, ch] {
      if (c->sctp_up) {
        c->send_open(ch);
      } else {
        c->pending_open.push_back(ch);
      }
    });
    return std::static_pointer_cast<DataChannel>(ch);
  }

  Awaitable<zyk::Result<SessionDescription>> create_offer() override {
    // Only writes the text: gathering starts in set_local_description. "actpass" leaves the choice
    // of the DTLS role to the answer.
    co_return SessionDescription{SdpType::Offer, write_data_session(description("actpass"), session_id_)};
  }
  Awaitable<zyk::Result<SessionDescription>> create_answer() override {
    {
      std::lock_guard lock(core_->remote_mutex);
      if (!core_->remote) co_return make_error(ErrorKind::InvalidInput, "no remote offer to answer");
    }
    // "active" makes the answering side the DTLS client, which agrees with the role
    // set_remote_description chose for an "actpass" offer.
    co_return SessionDescription{SdpType::Answer, write_data_session(description("active"), session_id_)};
  }

  Awaitable<zyk::Result<void>> set_local_description(SessionDescription d) override {
    auto parsed = sdp::parse(d.sdp);
    if (!parsed.ok()) co_return parsed.error();
    auto mine = sdp::read_data_session(*parsed);
    if (!mine.ok()) co_return mine.error();
    // The side that made the offer becomes the controlling ICE agent, the one that picks the pair
    // to use.
    const bool offer = d.type == SdpType::Offer;
    {
      std::lock_guard lock(core_->ssl_mutex);
      // actpass waits for the answer to know; active is the client.
      if (mine->setup == "active") core_->dtls_client = true;
      if (mine->setup == "passive") core_->dtls_client = false;
    }
    auto c = core_;
    on_glib([c, offer] {
      if (!c->agent) return;
      g_object_set(c->agent, "controlling-mode", offer ? TRUE : FALSE, nullptr);
      // Candidates start to arrive from here on, one by one through on_candidate.
      if (!nice_agent_gather_candidates(c->agent, c->stream_id)) {
        ZLOG_WARN(kPcLog, "ICE gathering could not start");
      }
    });
    co_return Result<void>();
  }

  Awaitable<zyk::Result<void>> set_remote_description(SessionDescription d) override {
    auto parsed = sdp::parse(d.sdp);
    if (!parsed.ok()) co_return parsed.error();
    auto theirs = sdp::read_data_session(*parsed);
    if (!theirs.ok()) co_return theirs.error();
    {
      std::lock_guard lock(core_->ssl_mutex);
      // Our role is the opposite of the peer's. An offer with "actpass" leaves it open, and this
      // side takes the client role.
      if (theirs->setup == "active") core_->dtls_client = false;
      if (theirs->setup == "passive") core_->dtls_client = true;
      if (theirs->setup == "actpass") core_->dtls_client = true;
      // OpenSSL must know its role before the first handshake call. ICE cannot connect without the
      // credentials passed on further below, so start_dtls comes later than this.
      if (core_->dtls_client) {
        SSL_set_connect_state(core_->ssl);
      } else {
        SSL_set_accept_state(core_->ssl);
      }
    }
    {
      std::lock_guard lock(core_->remote_mutex);
      // Stored before the credentials reach libnice, because after_handshake needs the fingerprint
      // and start_sctp the port from it.
      core_->remote = *theirs;
    }
    // Candidates the description carries (a peer that does not trickle).
    std::vector<std::string> candidates;
    for (const auto& m : parsed->media) {
      // Only the first "application" section is read, the one for data channels.
      if (m.media != "application") continue;
      for (const auto& a : m.attributes) {
        // The parser splits the attribute at its name, so the prefix is put back to give the form
        // add_candidate expects.
        if (a.name == "candidate" && a.value) candidates.push_back("candidate:" + *a.value);
      }
      break;
    }
    auto c = core_;
    std::string ufrag = theirs->ice_ufrag, pwd = theirs->ice_pwd;
    on_glib([c, ufrag, pwd, candidates] {
      if (!c->agent) return;
      // Credentials first, then candidates, so the checks on a new pair can be authenticated from
      // the start.
      nice_agent_set_remote_credentials(c->agent, c->stream_id, ufrag.c_str(), pwd.c_str());
      for (const auto& cand : candidates) add_candidate(*c, cand);
    });
    ZLOG_DEBUG(kPcLog, "remote {} applied ({} candidates in it)", sdp_type_name(d.type), candidates.size());
    co_return Result<void>();
  }

  Awaitable<zyk::Result<void>> add_remote_candidate(std::string attribute) override {
    if (!attribute.starts_with("candidate:")) {
      co_return make_error(ErrorKind::InvalidInput, "not an ICE candidate attribute");
    }
    auto c = core_;
    // Queued behind the work of an earlier set_remote_description, so the credentials are in place
    // first. Success here only means that the form was right; a candidate libnice cannot use is
    // logged and skipped.
    on_glib([c, attribute] { add_candidate(*c, attribute); });
    co_return Result<void>();
  }

  Awaitable<zyk::Result<void>> close() override {
    teardown(core_);
    co_return Result<void>();
  }

  // GLib thread only, as it uses the agent without taking agent_mutex.
  static void add_candidate(Core& c, const std::string& attribute) {
    if (!c.agent) return;
    const std::string line = "a=" + attribute;  // libnice reads the whole SDP line
    NiceCandidate* cand = nice_agent_parse_remote_candidate_sdp(c.agent, c.stream_id, line.c_str());
    if (!cand) {
      ZLOG_DEBUG(kPcLog, "unusable remote candidate: {}", attribute);
      return;
    }
    GSList* list = g_slist_append(nullptr, cand);
    nice_agent_set_remote_candidates(c.agent, c.stream_id, 1, list);
    // libnice keeps copies of its own, so the list and the candidate in it are freed here.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }

  // Sends what tells the peer that this side is gone (SCTP ABORT, DTLS
  // close_notify), then frees the agent on the GLib thread. Idempotent.
  static void teardown(const std::shared_ptr<Core>& core) {
    asio::post(core->strand, [core] {
      if (core->closed) return;
      // Set before the rest, so that publish lets nothing but Closed through and a start_sctp or
      // pump still queued does no work.
      core->closed = true;
      core->shutdown_all();
      {
        std::lock_guard sock_lock(core->sock_mutex);
        if (core->sock) {
          // The ABORT goes out here, on this thread, before the close_notify
          // below ends DTLS. usrsctp_close alone does not promise that: while
          // another thread holds the socket inside usrsctp, the association
          // is aborted only when that thread lets go, and by then DTLS
          // refuses to carry the ABORT.
          struct sctp_sndinfo abort_info {};
          abort_info.snd_flags = SCTP_ABORT;
          const char nothing = 0;
          (void)usrsctp_sendv(core->sock, &nothing, 0, nullptr, 0, &abort_info, sizeof abort_info,
                              SCTP_SENDV_SNDINFO, 0);
          // An upcall that comes later finds no socket (or, once the
          // registry forgot this core, no core).
          usrsctp_close(core->sock);
        }
        // Later sends get ENOTCONN, and a pump that finds no socket stops.
        core->sock = nullptr;
      }
      std::vector<std::vector<uint8_t>> out;
      {
        std::lock_guard lock(core->ssl_mutex);
        // Queues the close_notify in the memory BIO, after the ABORT has passed through DTLS
        // above. It is flushed here and sent on the GLib thread, before the agent goes.
        if (core->ssl && core->dtls_done) SSL_shutdown(core->ssl);
        if (core->ssl) core->dtls_flush(out);
      }
      // The captured Core stays alive until this has run. The steps on the GLib thread cannot
      // overlap with a libnice callback or dtls_tick, which run on that same thread.
      on_glib([core, out = std::move(out)] {
        core->ice_send(out);
        if (core->dtls_timer) {
          // Looked up in our own context, because g_source_remove searches only GLib's global one.
          GSource* timer = g_main_context_find_source_by_id(process().context, core->dtls_timer);
          if (timer) g_source_destroy(timer);
          core->dtls_timer = 0;
        }
        usrsctp_deregister_address(core.get());
        {
          std::lock_guard lock(g_registry_mutex);
          // From here on find_core returns null for this address, so a late usrsctp callback does
          // nothing, and a new Core that gets the same address is not confused with this one.
          registry().erase(core.get());
        }
        if (core->agent) {
          // Uses the same pointer that was given to g_signal_connect, and so removes all four
          // handlers at once.
          g_signal_handlers_disconnect_by_data(core->agent, core.get());
          nice_agent_attach_recv(core->agent, core->stream_id, 1, process().context, nullptr, nullptr);
          nice_agent_remove_stream(core->agent, core->stream_id);
          // The field is cleared under the lock and the reference dropped outside it. An ice_send
          // that took its own reference just before can finish, and a later one finds null.
          NiceAgent* gone = core->agent;
          {
            std::lock_guard agent_lock(core->agent_mutex);
            core->agent = nullptr;
          }
          g_object_unref(gone);
        }
        // Other threads test `ssl` under this mutex before using it, so they see either a live
        // object or null. SSL_free also frees the two memory BIOs.
        std::lock_guard lock(core->ssl_mutex);
        if (core->ssl) SSL_free(core->ssl);
        core->ssl = nullptr;
        if (core->ssl_ctx) SSL_CTX_free(core->ssl_ctx);
        core->ssl_ctx = nullptr;
      });
      core->publish(PeerState::Closed);
    });
  }

 private:
  sdp::DataSession description(const char* setup) const {
    sdp::DataSession s;
    s.ice_ufrag = core_->local_ufrag;
    s.ice_pwd = core_->local_pwd;
    s.fingerprint = core_->identity->fingerprint;
    s.setup = setup;
    return s;
  }

  std::shared_ptr<Core> core_;
  uint64_t session_id_ = random_u64();
};

// --- the stack -------------------------------------------------------------------

// "scheme:host:port" with the host possibly in brackets.
bool split_url(const std::string& url, std::string& scheme, std::string& host, uint16_t& port) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  auto last = rest.rfind(':');
  if (last == std::string::npos) return false;
  host = rest.substr(0, last);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // atoi stops at the first character that is not a digit, so a query after the port is ignored,
  // and text without digits gives 0, which is refused.
  int p = atoi(rest.c_str() + last + 1);
  if (p <= 0 || p > 65535) return false;
  port = static_cast<uint16_t>(p);
  return true;
}

// Returns the first address as text, IPv4 or IPv6, or nothing if the lookup fails. The lookup
// blocks the calling thread.
std::optional<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  char text[INET6_ADDRSTRLEN] = {};
  if (res->ai_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(res->ai_addr)->sin6_addr, text, sizeof text);
  }
  freeaddrinfo(res);
  return std::string(text);
}

std::vector<std::string> machine_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can be listed without an address.
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

class NativeStack final : public WebRtcStack {
 public:
  NativeStack(asio::any_io_executor ex, NativeStackOptions options)
      : ex_(std::move(ex)), options_(std::move(options)) {}

  // Process-wide, for associations made afterwards: off selects usrsctp's
  // high-speed TCP module, which backs off far less on loss than the
  // standard one (on).
  void set_congestion_control_off(bool off) override {
    // exchange gives back the old setting, so usrsctp is touched only on a real change.
    if (g_congestion_off.exchange(off) != off) {
      usrsctp_sysctl_set_sctp_default_cc_module(off ? SCTP_CC_HSTCP : SCTP_CC_RFC2581);
    }
  }

  zyk::Result<std::shared_ptr<PeerConnection>> new_peer_connection(const StackSettings& settings,
                                                                   const PeerConfig& config) override {
    // libnice formats its debug lines only while they are wanted.
    if (kIceLog.enabled(log::Level::Debug)) {
      nice_debug_enable(FALSE);
    } else {
      nice_debug_disable(TRUE);
    }
    auto identity = make_identity();
    if (!identity.ok()) return identity.error();
    auto core = std::make_shared<Core>(ex_);
    core->identity = std::move(identity).value();
    core->relay_only = config.relay_only;

    core->ssl_ctx = SSL_CTX_new(DTLS_method());
    if (!core->ssl_ctx) return make_error(ErrorKind::Other, "DTLS context: " + openssl_errors());
    // Minimum and maximum are equal, so DTLS 1.2 is the one version offered and accepted.
    SSL_CTX_set_min_proto_version(core->ssl_ctx, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(core->ssl_ctx, DTLS1_2_VERSION);
    SSL_CTX_use_certificate(core->ssl_ctx, core->identity->cert);
    SSL_CTX_use_PrivateKey(core->ssl_ctx, core->identity->key);
    // Any certificate is accepted here; the SDP fingerprint decides after
    // the handshake.
    SSL_CTX_set_verify(core->ssl_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    // A memory BIO knows no path and cannot be asked for its MTU, so OpenSSL is told not to try
    // and the size is set by hand below.
    SSL_CTX_set_options(core->ssl_ctx, SSL_OP_NO_QUERY_MTU);
    core->ssl = SSL_new(core->ssl_ctx);
    // The first BIO is filled by dtls_input and the second emptied by dtls_flush. The SSL object
    // owns both from here on.
    SSL_set_bio(core->ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_mtu(core->ssl, 1200);
    DTLS_set_link_mtu(core->ssl, 1200);

    {
      std::lock_guard lock(g_registry_mutex);
      // Entered before usrsctp or the agent learns the address, since the callbacks find the Core
      // only through this map.
      registry()[core.get()] = core;
    }
    usrsctp_register_address(core.get());

    const std::vector<std::string> addresses =
        options_.local_addresses ? options_.local_addresses() : machine_addresses();
    // Names are resolved here, on the caller's thread, never on the GLib
    // loop that every peer shares.
    //
    // libnice takes one STUN server per agent and gathers a stream once:
    // the first "stun" server whose name resolves is used, and the others
    // only stand in for one that does not resolve. A second pass through
    // the next server, when the first gave no server-reflexive candidate,
    // would need a second gathering of the same socket, which libnice does
    // not offer (a mapping learnt through another socket would not be this
    // agent's).
    //
    // libnice speaks TLS to no server (its "TLS" relay type is a fixed
    // pseudo-handshake, and plain TCP after it): a "turns" or "stuns" item
    // is refused with a warning rather than spoken to in clear.
    struct Server {
      std::string host;
      uint16_t port = 0;
      std::string username, credential;
    };
    std::optional<Server> stun;
    std::vector<Server> turns;
    for (const auto& server : config.ice_servers) {
      for (const auto& url : server.urls) {
        std::string scheme, host;
        uint16_t port = 0;
        if (!split_url(url, scheme, host, port)) continue;
        if (scheme == "turns" || scheme == "stuns") {
          // The URL holds no credentials: they travel apart from it.
          ZLOG_WARN(kPcLog, "Ignoring ICE server {}: TLS to ICE servers is not supported; not using it in clear",
                    url);
          continue;
        }
        const bool is_turn = scheme == "turn";
        // Skips unknown schemes and, once a STUN server has been found, further ones, so their
        // names are not looked up for nothing.
        if (!is_turn && (scheme != "stun" || stun)) continue;
        auto ip = resolve(host);
        if (!ip) {
          ZLOG_DEBUG(kPcLog, "ICE server {} not resolved", host);
          continue;
        }
        if (is_turn) {
          turns.push_back(Server{*ip, port, server.username, server.credential});
        } else {
          stun = Server{*ip, port, {}, {}};
        }
      }
    }
    auto accept = settings.accept_ip;
    std::optional<uint32_t> max_checks = settings.max_binding_requests;

    // The agent is made and set up on the GLib thread; this waits for it.
    std::promise<void> ready;
    auto made = ready.get_future();
    // Captures by reference, which holds only because the caller waits below until the promise is
    // set; the locals used here live that long.
    on_glib([&] {
      // Consent freshness (RFC 7675) with keep-alives that want an answer:
      // a path whose peer stops answering fails the component, and so the
      // session, instead of staying connected for ever.
      NiceAgent* agent = nice_agent_new_full(
          process().context, NICE_COMPATIBILITY_RFC5245,
          NiceAgentOption(NICE_AGENT_OPTION_ICE_TRICKLE | NICE_AGENT_OPTION_CONSENT_FRESHNESS));
      g_object_set(agent, "ice-tcp", FALSE, "upnp", FALSE, "force-relay", config.relay_only ? TRUE : FALSE,
                   "keepalive-conncheck", TRUE, nullptr);
      if (max_checks) g_object_set(agent, "stun-max-retransmissions", guint(*max_checks), nullptr);
      for (const auto& text : addresses) {
        NiceAddress a;
        if (!nice_address_set_from_string(&a, text.c_str())) continue;
        uint8_t raw[16];
        size_t n = 0;
        if (a.s.addr.sa_family == AF_INET) {
          std::memcpy(raw, &a.s.ip4.sin_addr, 4);
          n = 4;
        } else {
          std::memcpy(raw, &a.s.ip6.sin6_addr, 16);
          n = 16;
        }
        // The filter sees the address as raw bytes in network order, 4 for IPv4 and 16 for IPv6.
        // Without a filter each address that parses is added.
        if (accept && !accept(std::span<const uint8_t>(raw, n))) continue;
        nice_agent_add_local_address(agent, &a);
      }
      // The local addresses are added before this. One component is enough, as everything runs
      // over a single DTLS path.
      guint stream = nice_agent_add_stream(agent, 1);
      if (stun)
        g_object_set(agent, "stun-server", stun->host.c_str(), "stun-server-port", guint(stun->port),
                     nullptr);
      for (const auto& t : turns) {
        nice_agent_set_relay_info(agent, stream, 1, t.host.c_str(), t.port, t.username.c_str(),
                                  t.credential.c_str(), NICE_RELAY_TYPE_TURN_UDP);
      }
      gchar* ufrag = nullptr;
      gchar* pwd = nullptr;
      nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
      // Copied because libnice hands over strings that must be released with g_free.
      core->local_ufrag = ufrag ? ufrag : "";
      core->local_pwd = pwd ? pwd : "";
      g_free(ufrag);
      g_free(pwd);
      // A plain address, not a reference: the callbacks turn it into a shared pointer through
      // find_core, so libnice does not keep the Core alive.
      Core* key = core.get();
      // Connected before the agent is published, and so before set_local_description can start
      // gathering; a candidate cannot come before its handler.
      g_signal_connect(agent, "new-candidate-full", G_CALLBACK(on_new_candidate), key);
      g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), key);
      g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_component_state), key);
      g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(on_selected_pair), key);
      nice_agent_attach_recv(agent, stream, 1, process().context, on_recv, key);
      core->stream_id = stream;
      {
        std::lock_guard agent_lock(core->agent_mutex);
        core->agent = agent;
      }
      // Must stay the last step, as the waiting caller then returns and the captured locals end.
      ready.set_value();
    });
    made.wait();
    return std::static_pointer_cast<PeerConnection>(std::make_shared<NativePeer>(core));
  }

  std::shared_ptr<DataChannel> placeholder_channel() override {
    // Belongs to no peer connection and never opens by itself: detach reports that it is not open
    // and write fails as the Core is missing.
    return std::make_shared<NativeChannel>(std::weak_ptr<Core>(), "", true, std::nullopt, std::nullopt);
  }

 private:
  asio::any_io_executor ex_;
  NativeStackOptions options_;
};

}  // namespace

// Starts the shared loop and initialises usrsctp before the stack exists, so that
// set_congestion_control_off can change usrsctp's settings even before the first peer connection.
zyk::Result<std::unique_ptr<WebRtcStack>> make_native_stack(asio::any_io_executor runtime,
                                                            NativeStackOptions options) {
  (void)process();
  return std::unique_ptr<WebRtcStack>(std::make_unique<NativeStack>(std::move(runtime), std::move(options)));
}

}  // namespace zyk_common::webrtc
