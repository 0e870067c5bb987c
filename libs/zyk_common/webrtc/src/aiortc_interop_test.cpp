// Our stack against aiortc, an implementation nobody here wrote: a small
// Python peer (tests/aiortc_peer.py) started by the test on 127.0.0.1,
// which echoes every data-channel message until told otherwise. Skipped
// when python3 or aiortc is missing.
//
// Every wait is on an event with a generous deadline; the only fixed wait
// is the stretch during which a test deliberately reads nothing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, which
// g++ does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <test_support/log_capture.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include "loopback_turn.hpp"
#include "zyk_common/webrtc/native_stack.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::webrtc {
namespace {

namespace asio = boost::asio;
using zyk::Result;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

asio::any_io_executor runtime() { return *webrtc_io_runtime().get(); }

// Starts `task` on the WebRTC runtime; its result arrives in the future.
template <typename T>
std::future<T> start(Awaitable<T> task) {
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  asio::co_spawn(runtime(), zyk_common::detail::as_optional(std::move(task)),
                 [done](std::exception_ptr e, std::optional<T> value) {
                   if (e) {
                     done->set_exception(e);
                   } else {
                     done->set_value(std::move(*value));
                   }
                 });
  return result;
}

// Runs `task` on the WebRTC runtime and waits for it, at most `limit`.
template <typename T>
T block_on(Awaitable<T> task, std::chrono::seconds limit = 30s) {
  auto result = start(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "a WebRTC task took longer than " << limit.count() << " s";
    std::abort();
  }
  return result.get();
}

Awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The memory this process holds: its resident memory, from
// /proc/self/statm. Under the address sanitizer freed blocks wait in
// quarantine and stay resident, so there the allocator's count of live
// bytes stands in for it.
size_t resident_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Bound on how much that may grow while a peer floods us.
constexpr size_t kGrowthBound = size_t{8} << 20;

// The Debian interpreter, where python3-aiortc is installed.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool aiortc_available() {
  std::string command = python() + " -c 'import aiortc' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The peer script as a child process, one JSON line each way.
class PythonPeer {
 public:
  explicit PythonPeer(const char* mode, const nlohmann::json& settings = nlohmann::json::object()) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string py = python();
    std::string script = AIORTC_PEER_SCRIPT;
    std::string mode_arg = mode;
    std::string settings_arg = settings.dump();
    char* argv[] = {py.data(), script.data(), mode_arg.data(), settings_arg.data(), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, py.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~PythonPeer() {
    close(to_);
    close(from_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void send(const nlohmann::json& j) {
    std::string line = j.dump() + "\n";
    EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // The next line, or null after `limit` or at the end of its output.
  nlohmann::json receive(std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // The next line that has `key`, skipping others (such as {"open": true}).
  nlohmann::json receive_with(const std::string& key) {
    while (true) {
      auto j = receive();
      if (!j.is_object() || j.contains(key)) return j;
    }
  }
  // Its exit status once it has ended by itself, at most 30 s from now.
  // The wait is on the clock: once the peer has closed its output, a poll of
  // the pipe answers at once (hang-up) and would not wait at all.
  int wait_exit() {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -2;
  }
  // Ends it at once, as a crash or a pulled cable would.
  void kill_now() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  // Freezes it: it neither reads nor answers until killed.
  void freeze() { kill(pid_, SIGSTOP); }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

struct Side {
  explicit Side(std::string servers = "stun:127.0.0.1:9") : ice_servers(std::move(servers)) {}
  std::unique_ptr<WebRtcStack> stack = [] {
    NativeStackOptions o;
    o.local_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    return std::move(make_native_stack(runtime(), o)).value();
  }();
  std::string ice_servers;
  WebRtcContext ctx{webrtc_io_runtime(), *stack, [this](std::string_view key) -> std::string {
                      return key == "ice-servers" ? ice_servers : "";
                    }};
};

std::string endpoint_of(SdpType type, const std::string& sdp) {
  return "webrtc://" + base64_encode(session_description_json(SessionDescription{type, sdp}, false));
}

std::string sdp_of(const std::string& endpoint) {
  return read_session_description(*parse_webrtc_endpoint(endpoint))->sdp;
}

// The "a=candidate:" lines of an SDP, as candidate attributes. Our
// endpoint text drops them, so they travel apart from it.
std::vector<std::string> candidates_in(const std::string& sdp) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("a=candidate:")) out.push_back(line.substr(2));
    pos = end + 1;
  }
  return out;
}

Awaitable<std::string> add_candidates(WebRtcStream& s, std::vector<std::string> attributes) {
  for (const auto& a : attributes) {
    auto added = co_await s.add_remote_candidate(local_ice_candidate_json(a));
    if (!added.ok()) co_return added.error().text;
  }
  co_return "";
}

// Our candidates, as SDP attributes, once gathering has ended (at most 10 s).
Awaitable<std::vector<std::string>> candidates_of(WebRtcStream& s) {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    for (const auto& json : s.take_local_candidates()) out.push_back(*read_ice_candidate_json(json));
    if (!out.empty() && i > 20) break;  // the loopback gathering is quick; a little more for relays
    co_await pause(10ms);
  }
  co_return out;
}

Awaitable<bool> wait_connected(WebRtcStream& s) {
  for (int i = 0; i < 3000 && s.state().kind == ConnectionState::Kind::Pending; ++i) co_await pause(10ms);
  co_return s.state().kind == ConnectionState::Kind::Connected;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + i / 997);
  return v;
}

// Each frame goes to the peer in our chunks and comes back as it echoed them.
Awaitable<std::string> echo_frames(WebRtcStream& s) {
  const size_t sizes[] = {0, 1, 16384, size_t{1} << 20};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    auto frame = pattern(sizes[i], static_cast<uint8_t>(i));
    auto sent = co_await s.send(Bytes::copy_from(frame));
    if (!sent.ok()) co_return "send: " + sent.error().text;
    auto back = co_await s.next();
    if (!back) co_return "end of stream";
    if (!back->ok()) co_return "next: " + back->error().text;
    if (!std::equal((*back)->begin(), (*back)->end(), frame.begin(), frame.end())) {
      co_return "frame of " + std::to_string(sizes[i]) + " bytes came back different";
    }
  }
  co_return "";
}

// The pairs our ICE agent selected, from its debug lines.
std::vector<std::string> selected_pairs(const test_support::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& m : capture.messages()) {
    if (m.starts_with("ICE pair selected: ")) out.push_back(m);
  }
  return out;
}

// Our offer, aiortc's answer, candidates both ways: a connected stream.
struct OfferToAiortc {
  Side side;
  PythonPeer peer;
  std::optional<WebRtcStream> s;

  // `endpoint` "" or "webrtc://" (which also raises the binding-request
  // limit of our agent, as connect_stream's offers do).
  explicit OfferToAiortc(bool relay_only = false, std::string servers = "stun:127.0.0.1:9",
                         nlohmann::json settings = nlohmann::json::object(), std::string endpoint = "")
      : side(std::move(servers)), peer("answer", settings) {
    auto made = block_on(WebRtcStream::connect(side.ctx, std::move(endpoint), 0, relay_only));
    EXPECT_TRUE(made.ok()) << made.error().text;
    if (!made.ok()) return;
    s.emplace(std::move(made).value());
    peer.send({{"offer", sdp_of(s->local_endpoint())}, {"candidates", block_on(candidates_of(*s))}});
    auto reply = peer.receive_with("answer");
    EXPECT_TRUE(reply.is_object() && reply.contains("answer")) << reply.dump();
    if (!reply.is_object() || !reply.contains("answer")) return;
    const std::string answer = reply["answer"].get<std::string>();
    auto applied = block_on(s->apply_answer(endpoint_of(SdpType::Answer, answer)));
    EXPECT_TRUE(applied.ok()) << applied.error().text;
    EXPECT_EQ(block_on(add_candidates(*s, candidates_in(answer))), "");
  }
  bool connected() { return s && block_on(wait_connected(*s), 40s); }
  // Tells the peer to stop echoing and waits for its word.
  void quiet() {
    peer.send({{"echo", false}});
    EXPECT_EQ(peer.receive_with("echo"), nlohmann::json({{"echo", false}}));
  }
};

class AiortcInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aiortc_available()) GTEST_SKIP() << "python3 with aiortc (Debian python3-aiortc) is not installed";
  }
};

TEST_F(AiortcInterop, AiortcAnswersOurOfferAndEchoesUntilWeClose) {
  test_support::LogCapture capture;
  OfferToAiortc p;
  ASSERT_TRUE(p.connected()) << p.s->state().reason;
  EXPECT_EQ(block_on(echo_frames(*p.s)), "") << p.s->state().reason;
  // aiortc's own candidates reached our agent: the pair it chose names one
  // of them, not an address learnt from its checks.
  auto pairs = selected_pairs(capture);
  ASSERT_FALSE(pairs.empty());
  EXPECT_NE(pairs.back().find("remote host 127.0.0.1:"), std::string::npos) << pairs.back();

  p.s.reset();  // our close ends the peer's channel
  EXPECT_EQ(p.peer.receive_with("closed"), nlohmann::json({{"closed", true}}));
  EXPECT_EQ(p.peer.wait_exit(), 0);
}

TEST_F(AiortcInterop, WeAnswerAiortcsOfferAndItsCloseEndsOurStream) {
  test_support::LogCapture capture;
  Side side;
  PythonPeer peer("offer");
  auto offer = peer.receive_with("offer");
  ASSERT_TRUE(offer.is_object() && offer.contains("offer")) << offer.dump();
  const std::string offer_sdp = offer["offer"].get<std::string>();
  auto made = block_on(WebRtcStream::connect(side.ctx, endpoint_of(SdpType::Offer, offer_sdp), 0, false));
  ASSERT_TRUE(made.ok()) << made.error().text;
  WebRtcStream s = std::move(made).value();
  EXPECT_EQ(block_on(add_candidates(s, candidates_in(offer_sdp))), "");
  peer.send({{"answer", sdp_of(s.local_endpoint())}, {"candidates", block_on(candidates_of(s))}});
  ASSERT_TRUE(block_on(wait_connected(s), 40s)) << s.state().reason;
  EXPECT_EQ(block_on(echo_frames(s)), "") << s.state().reason;
  auto pairs = selected_pairs(capture);
  ASSERT_FALSE(pairs.empty());
  EXPECT_NE(pairs.back().find("remote host 127.0.0.1:"), std::string::npos) << pairs.back();

  peer.send({{"close", true}});
  auto end = block_on(s.next());
  EXPECT_TRUE(!end || !end->ok());
  EXPECT_EQ(peer.receive_with("closed"), nlohmann::json({{"closed", true}}));
  EXPECT_EQ(peer.wait_exit(), 0);
}

// Our side gathers relay candidates only, through Debian's coturn; aiortc
// knows the same server. Every path between the two runs through it.
TEST_F(AiortcInterop, RelayOnlyOffererReachesAiortcThroughCoturn) {
  if (!test_peers::coturn_installed()) GTEST_SKIP() << "turnserver (Debian coturn) is not installed";
  test_peers::Coturn turn;
  ASSERT_TRUE(turn.ready()) << "turnserver did not start";
  const std::string address = "127.0.0.1:" + std::to_string(turn.port());
  test_support::LogCapture capture;
  OfferToAiortc p(true, "stun:127.0.0.1:9,turn://u:p@" + address,
                  {{"turn", {{"url", "turn:" + address}, {"username", "u"}, {"credential", "p"}}}});
  ASSERT_TRUE(p.connected()) << p.s->state().reason;
  EXPECT_EQ(block_on(echo_frames(*p.s)), "") << p.s->state().reason;
  auto pairs = selected_pairs(capture);
  ASSERT_FALSE(pairs.empty());
  EXPECT_NE(pairs.back().find("local relay 127.0.0.1:"), std::string::npos) << pairs.back();
}

// A peer that vanishes without a word (SIGKILL): our agent's consent checks
// go unanswered, the session fails, and both a read and a send that wait
// without a time limit end.
TEST_F(AiortcInterop, KilledPeerEndsAWaitingReadAndSendWithin30Seconds) {
  OfferToAiortc p(false, "stun:127.0.0.1:9", nlohmann::json::object(), "webrtc://");
  ASSERT_TRUE(p.connected()) << p.s->state().reason;
  p.quiet();
  auto reading = start(p.s->next());
  auto sending = start(p.s->send(Bytes::copy_from(std::vector<uint8_t>(size_t{32} << 20, 0x6b))));
  p.peer.kill_now();
  const auto killed = Clock::now();

  ASSERT_EQ(reading.wait_for(45s), std::future_status::ready) << "the read still waits";
  const auto read_ended = Clock::now() - killed;
  auto frame = reading.get();
  EXPECT_FALSE(frame.has_value()) << "the read should end the stream";
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready) << "the send still waits";
  const auto send_ended = Clock::now() - killed;
  auto sent = sending.get();
  EXPECT_FALSE(sent.ok());
  EXPECT_LT(read_ended, 30s);
  EXPECT_LT(send_ended, 30s);
  // "failed", or "closed" once the broken-off send closed it.
  EXPECT_EQ(p.s->state().kind, ConnectionState::Kind::Closed);
  std::printf("[ figures  ] read ended %.1f s, send ended %.1f s after the kill\n",
              std::chrono::duration<double>(read_ended).count(),
              std::chrono::duration<double>(send_ended).count());
}

// A send waiting for room in a full SCTP window (the peer is frozen) ends
// with an error as soon as the session closes, here by our own release.
TEST_F(AiortcInterop, SendWaitingOnAFullWindowFailsAtOnceWhenTheSessionCloses) {
  OfferToAiortc p;
  ASSERT_TRUE(p.connected()) << p.s->state().reason;
  p.quiet();
  p.peer.freeze();
  auto sending = start(p.s->send(Bytes::copy_from(std::vector<uint8_t>(size_t{32} << 20, 0x2c))));
  ASSERT_EQ(sending.wait_for(1s), std::future_status::timeout) << "the send should wait for the frozen peer";
  const auto closed = Clock::now();
  p.s.reset();
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready) << "the send still waits after the close";
  EXPECT_FALSE(sending.get().ok());
  EXPECT_LT(Clock::now() - closed, 5s);
}

// The frames the peer's flood holds, read and checked in order.
Awaitable<std::string> read_flood(WebRtcStream& s, uint32_t count, size_t size) {
  for (uint32_t i = 0; i < count; ++i) {
    auto f = co_await s.next();
    if (!f) co_return "end of stream at frame " + std::to_string(i);
    if (!f->ok()) co_return "frame " + std::to_string(i) + ": " + f->error().text;
    const BytesMut& b = **f;
    if (b.size() != size) co_return "frame " + std::to_string(i) + " has " + std::to_string(b.size()) + " bytes";
    uint32_t index = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    if (index != i) co_return "frame " + std::to_string(i) + " came as " + std::to_string(index);
    const uint8_t fill = static_cast<uint8_t>(i % 251);
    if (b[4] != fill || b[size / 2] != fill || b[size - 1] != fill) {
      co_return "frame " + std::to_string(i) + " has wrong bytes";
    }
  }
  co_return "";
}

// The largest growth of resident memory over `before` while `waiting`
// holds, sampled every 50 ms.
template <typename Pred>
size_t peak_growth(size_t before, Pred waiting) {
  size_t peak = 0;
  while (waiting()) {
    size_t now = resident_bytes();
    if (now > before) peak = std::max(peak, now - before);
    std::this_thread::sleep_for(50ms);
  }
  size_t now = resident_bytes();
  return std::max(peak, now > before ? now - before : 0);
}

// 64 MiB offered while nobody reads: what is queued is bounded, the rest
// stays in the SCTP window of the peer, and all of it arrives in order once
// it is read.
TEST_F(AiortcInterop, UnreadDataIsHeldBackByTheWindowAndThenReadInOrder) {
  OfferToAiortc p;
  ASSERT_TRUE(p.connected()) << p.s->state().reason;
  p.quiet();
  constexpr uint32_t kCount = 1119;  // 64 MiB in frames of 60000 bytes
  constexpr size_t kSize = 60000;
  const size_t before = resident_bytes();
  p.peer.send({{"flood", {{"count", kCount}, {"size", kSize}}}});
  ASSERT_EQ(p.peer.receive_with("flooded"), nlohmann::json({{"flooded", kCount}}));
  const auto until = Clock::now() + 10s;
  const size_t growth = peak_growth(before, [&] { return Clock::now() < until; });
  std::printf("[ figures  ] resident growth over 10 s unread: %.1f MiB\n", double(growth) / (1 << 20));
  EXPECT_LT(growth, kGrowthBound);
  ASSERT_EQ(p.s->state().kind, ConnectionState::Kind::Connected) << p.s->state().reason;
  EXPECT_EQ(block_on(read_flood(*p.s, kCount, kSize), 50s), "");
}

// A message far over the read window is refused as soon as it passes the
// window: nothing of it is gathered whole.
TEST_F(AiortcInterop, OverSizeMessageFailsTheReadBeforeItIsGatheredWhole) {
  OfferToAiortc p;
  ASSERT_TRUE(p.connected()) << p.s->state().reason;
  p.quiet();
  const size_t before = resident_bytes();
  auto reading = start(p.s->next());
  p.peer.send({{"message", size_t{32} << 20}});
  const auto deadline = Clock::now() + 40s;
  const size_t growth = peak_growth(before, [&] {
    return Clock::now() < deadline && reading.wait_for(0s) != std::future_status::ready;
  });
  ASSERT_EQ(reading.wait_for(0s), std::future_status::ready) << "the read still waits";
  std::printf("[ figures  ] resident growth until the read error: %.1f MiB\n", double(growth) / (1 << 20));
  auto frame = reading.get();
  ASSERT_TRUE(frame.has_value());
  ASSERT_FALSE(frame->ok());
  EXPECT_NE(frame->error().text.find("65536 byte read window"), std::string::npos) << frame->error().text;
  EXPECT_LT(growth, kGrowthBound);
}

}  // namespace
}  // namespace zyk_common::webrtc
