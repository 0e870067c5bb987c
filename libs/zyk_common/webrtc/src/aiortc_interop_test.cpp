// Our stack against aiortc, an implementation nobody here wrote: a small
// Python peer (tests/aiortc_peer.py) started by the test on 127.0.0.1,
// which echoes every data-channel message. Skipped when python3 or aiortc
// is missing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>

#include "zyk_common/webrtc/native_stack.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

extern char** environ;

namespace zyk_common::webrtc {
namespace {

namespace asio = boost::asio;
using zyk::Result;
using namespace std::chrono_literals;

asio::any_io_executor runtime() { return *webrtc_io_runtime().get(); }

template <typename T>
T block_on(Awaitable<T> task) {
  std::promise<std::optional<T>> done;
  auto result = done.get_future();
  asio::co_spawn(runtime(), zyk_common::detail::as_optional(std::move(task)),
                 [&done](std::exception_ptr e, std::optional<T> value) {
                   if (e) {
                     done.set_exception(e);
                   } else {
                     done.set_value(std::move(value));
                   }
                 });
  if (result.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "a WebRTC task took longer than 30 s";
    std::abort();
  }
  return std::move(*result.get());
}

Awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The Debian interpreter, where python3-aiortc is installed.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool aiortc_available() {
  std::string command = python() + " -c 'import aiortc' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The peer script as a child process, one JSON line each way.
class PythonPeer {
 public:
  explicit PythonPeer(const char* mode) {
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
    char* argv[] = {py.data(), script.data(), mode_arg.data(), nullptr};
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
  // The next line, or null after 30 s or at the end of its output.
  nlohmann::json receive() {
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Its exit status once it has ended by itself, at most 30 s from now.
  // The wait is on the clock: once the peer has closed its output, a poll of
  // the pipe answers at once (hang-up) and would not wait at all.
  int wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

struct Side {
  std::unique_ptr<WebRtcStack> stack = [] {
    NativeStackOptions o;
    o.local_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    return std::move(make_native_stack(runtime(), o)).value();
  }();
  WebRtcContext ctx{webrtc_io_runtime(), *stack, [](std::string_view key) -> std::string {
                      return key == "ice-servers" ? "stun:127.0.0.1:9" : "";
                    }};
};

std::string endpoint_of(SdpType type, const std::string& sdp) {
  return "webrtc://" + base64_encode(session_description_json(SessionDescription{type, sdp}, false));
}

std::string sdp_of(const std::string& endpoint) {
  return read_session_description(*parse_webrtc_endpoint(endpoint))->sdp;
}

// Our host candidates, as SDP attributes, once there is at least one.
Awaitable<std::vector<std::string>> candidates_of(WebRtcStream& s) {
  std::vector<std::string> out;
  for (int i = 0; i < 500 && out.empty(); ++i) {
    for (const auto& json : s.take_local_candidates()) out.push_back(*read_ice_candidate_json(json));
    if (out.empty()) co_await pause(10ms);
  }
  co_return out;
}

Awaitable<bool> wait_connected(WebRtcStream& s) {
  for (int i = 0; i < 2000 && s.state().kind == ConnectionState::Kind::Pending; ++i) co_await pause(10ms);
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

class AiortcInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!aiortc_available()) GTEST_SKIP() << "python3 with aiortc (Debian python3-aiortc) is not installed";
  }
};

TEST_F(AiortcInterop, AiortcAnswersOurOfferAndEchoesUntilWeClose) {
  Side side;
  auto made = block_on(WebRtcStream::connect(side.ctx, "", 0, false));
  ASSERT_TRUE(made.ok()) << made.error().text;
  std::optional<WebRtcStream> s(std::move(made).value());
  PythonPeer peer("answer");
  peer.send({{"offer", sdp_of(s->local_endpoint())}, {"candidates", block_on(candidates_of(*s))}});
  auto reply = peer.receive();
  ASSERT_TRUE(reply.is_object() && reply.contains("answer")) << reply.dump();
  auto applied = block_on(s->apply_answer(endpoint_of(SdpType::Answer, reply["answer"].get<std::string>())));
  ASSERT_TRUE(applied.ok()) << applied.error().text;
  ASSERT_TRUE(block_on(wait_connected(*s))) << s->state().reason;
  EXPECT_EQ(block_on(echo_frames(*s)), "");

  s.reset();  // our close ends the peer's channel
  EXPECT_EQ(peer.receive(), nlohmann::json({{"closed", true}}));
  EXPECT_EQ(peer.wait_exit(), 0);
}

TEST_F(AiortcInterop, WeAnswerAiortcsOfferAndItsCloseEndsOurStream) {
  Side side;
  PythonPeer peer("offer");
  auto offer = peer.receive();
  ASSERT_TRUE(offer.is_object() && offer.contains("offer")) << offer.dump();
  auto made = block_on(WebRtcStream::connect(
      side.ctx, endpoint_of(SdpType::Offer, offer["offer"].get<std::string>()), 0, false));
  ASSERT_TRUE(made.ok()) << made.error().text;
  WebRtcStream s = std::move(made).value();
  peer.send({{"answer", sdp_of(s.local_endpoint())}, {"candidates", block_on(candidates_of(s))}});
  ASSERT_TRUE(block_on(wait_connected(s))) << s.state().reason;
  EXPECT_EQ(block_on(echo_frames(s)), "");

  peer.send({{"close", true}});
  auto end = block_on(s.next());
  EXPECT_TRUE(!end || !end->ok());
  EXPECT_EQ(peer.receive(), nlohmann::json({{"closed", true}}));
  EXPECT_EQ(peer.wait_exit(), 0);
}

}  // namespace
}  // namespace zyk_common::webrtc
