/*
 * Exercises the WebRTC stream against a fake stack on one thread with virtual time. A test makes
 * streams through a Harness, then plays the network by opening channels, pushing raw messages,
 * firing peer states or holding back writes and closes. Background work runs only when the test
 * drives the io_context, so checks on closes and log lines come after settle(). The cases cover
 * the chunked data path, the peer handlers, set-up with its cache, the hand-off of an untaken
 * session, and the generic Stream on top.
 */
#include "zyk_common/webrtc/webrtc_stream.hpp"

#include <gtest/gtest.h>

#include <map>

#include <test_support/log_capture.hpp>
#include <test_support/manual_timer_clock.hpp>

#include <zyk_common/rendezvous.hpp>
#include <zyk_common/stream.hpp>
#include <zyk_common/stream_webrtc.hpp>

#include "fake_stack.hpp"
#include "wire_test_servers.hpp"

namespace zyk_common::webrtc {
namespace {

namespace asio = boost::asio;
using fake::FakePeer;
using fake::FakeRaw;
using test_support::LogCapture;
using zyk::ErrorKind;
using zyk::Result;
using zyk_common::log::Level;
using namespace std::chrono_literals;

std::vector<uint8_t> bytes_of(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  // The i / 251 term breaks the 256-byte period of i * 7. With seed 3, byte 0 is 3 and byte 256 is
  // 4 instead of 3 again, so shifted or swapped pieces show up in a comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// Builds one raw channel message: the header byte, then the payload. An empty payload gives a
// message of length 1, not 0.
std::vector<uint8_t> msg(uint8_t header, std::string_view payload) {
  std::string m(1, static_cast<char>(header));
  m.append(payload);
  return std::vector<uint8_t>(m.begin(), m.end());
}

// One WebRTC context on a single-threaded io_context and virtual time.
struct Harness {
  // Member order matters: the runtime, the stack and the context all refer to members above them,
  // so io_context comes first and is destroyed last.
  asio::io_context io;
  std::shared_ptr<test_support::ManualTimerClock> clock = process_clock();
  LazyRuntime runtime{[this] { return Result<asio::any_io_executor>(io.get_executor()); }};
  fake::FakeStack stack{io.get_executor()};
  std::map<std::string, std::string> options;
  // An option the test has not set reads as an empty string, since operator[] inserts one.
  WebRtcContext ctx{runtime, stack, [this](std::string_view k) { return options[std::string(k)]; }};

  // One virtual clock per test process, shared by every harness in it.
  static std::shared_ptr<test_support::ManualTimerClock> process_clock() {
    // Built and installed once, by the first harness. Time is not reset between tests, so they may
    // rely only on differences, never on absolute times.
    static auto c = [] {
      auto made = std::make_shared<test_support::ManualTimerClock>();
      install_timer_clock(made);
      return made;
    }();
    return c;
  }

  template <typename T>
  T run(Awaitable<T> task) {
    return wire_test::run_virtual(io, *clock, std::move(task), 10ms);
  }
  // Runs what is ready without moving the clock, so background closes finish but no deadline
  // passes.
  void settle() { clock->run_for(io, 0ns); }

  WebRtcStream connect(std::string endpoint = "", uint64_t ms = 0, bool relay_only = false) {
    auto s = run(WebRtcStream::connect(ctx, std::move(endpoint), ms, relay_only));
    if (!s.ok()) {
      ADD_FAILURE() << s.error().text;
      // There is no stream to return, so the process stops instead of going on with an invalid
      // one.
      std::abort();
    }
    return std::move(s).value();
  }
  // An offerer whose "bootstrap" channel is open.
  WebRtcStream connected_offerer(uint64_t ms = 0) {
    WebRtcStream s = connect("", ms);
    // back() is the peer made last, here the one belonging to the stream just connected. Tests
    // with more than one peer keep their own pointer.
    stack.peers.back()->open_local_channel();
    settle();
    return s;
  }
  // Refers to the newest peer, so it changes meaning as soon as a test connects a second stream.
  std::shared_ptr<FakeRaw> raw() { return stack.peers.back()->raw(); }

  std::optional<Result<BytesMut>> next(WebRtcStream& s) { return run(s.next()); }
  // On an error or end of stream it records a test failure and returns an empty string, so the
  // caller's own comparison fails as well and no missing value is read.
  std::string next_text(WebRtcStream& s) {
    auto f = next(s);
    EXPECT_TRUE(f && f->ok()) << (f && !f->ok() ? f->error().text : "end of stream");
    return f && f->ok() ? std::string((*f)->view()) : std::string();
  }
};

// --- data path -------------------------------------------------------------

TEST(WebRtcDataPath, FramesAreCutInto60000ByteChunksAndReassembled) {
  struct Case {
    // Sizes on both sides of the chunk limit. 60000 must fit in one chunk and 60001 spill a single
    // byte into a second, while 120000 must not add an empty third. The last case, 1048576 bytes
    // in 18 chunks, leaves `wire` empty, so only its round trip is checked.
    size_t frame;
    std::vector<std::pair<uint8_t, size_t>> wire;  // header, payload size
  } cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}}},
      {60000, {{0, 60000}}},
      {60001, {{1, 60000}, {0, 1}}},
      {120000, {{1, 60000}, {0, 60000}}},
      {1 << 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    Harness h;
    WebRtcStream s = h.connected_offerer();
    std::vector<uint8_t> frame = bytes_of(c.frame, 3);
    ASSERT_TRUE(h.run(s.send(Bytes::copy_from(frame))).ok());
    auto& written = h.raw()->written;
    if (!c.wire.empty()) {
      ASSERT_EQ(written.size(), c.wire.size());
      for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i][0], c.wire[i].first);
        EXPECT_EQ(written[i].size(), 1 + c.wire[i].second);
      }
    }
    std::vector<uint8_t> joined;
    // Drops each header byte, leaving the payloads in the order they were written.
    for (auto& m : written) joined.insert(joined.end(), m.begin() + 1, m.end());
    EXPECT_EQ(joined, frame);
    // What was written reads back as the same frame.
    for (auto& m : written) h.raw()->push(m);
    auto back = h.next(s);
    ASSERT_TRUE(back && back->ok());
    EXPECT_TRUE(std::equal((*back)->begin(), (*back)->end(), frame.begin(), frame.end()));
    // Received bytes include one header per chunk: for 60001 bytes in two chunks the counter must
    // read 60003.
    EXPECT_EQ(s.bytes_received(), c.frame + written.size());
  }
}

TEST(WebRtcDataPath, ChunksOfAnySizeReassembleAndSingleChunksAreSlicesOfTheReceiveBuffer) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  // The first three messages make one frame, "ab" + "c" + nothing. They take the copying path,
  // while the two after them are complete in one chunk each and take the path without a copy.
  h.raw()->push(msg(1, "ab"));
  h.raw()->push(msg(1, "c"));
  h.raw()->push(msg(0, ""));  // only the header ends the frame
  h.raw()->push(msg(0, "xyz"));
  h.raw()->push(msg(0, "uv"));
  EXPECT_EQ(h.next_text(s), "abc");
  auto first = h.next(s);
  auto second = h.next(s);
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  EXPECT_EQ((*first)->view(), "xyz");
  EXPECT_EQ((*second)->view(), "uv");
  // Both were cut out of one receive buffer: no copy, no new allocation.
  EXPECT_EQ((*second)->data(), (*first)->data() + 3 + 1);
}

TEST(WebRtcDataPath, FrameOfExactlyTheLimitPassesOneMoreByteFailsAndCloses) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  // A small limit makes the boundary easy to hit: 5 + 5 = 10 passes. In the second round 6 bytes
  // are accepted and the next 5 would make 11, so the failure comes with the last chunk, before it
  // is appended.
  s.set_max_frame_size(10);
  h.raw()->push(msg(1, "12345"));
  h.raw()->push(msg(0, "67890"));
  EXPECT_EQ(h.next_text(s), "1234567890");
  h.raw()->push(msg(1, "123456"));
  h.raw()->push(msg(0, "78901"));
  auto r = h.next(s);
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(r->error().text, "WebRTC reassembled message exceeded maximum frame size");
  // The error is returned before the peer has closed, since the close is a background task; it
  // needs this run to take place.
  h.settle();
  EXPECT_TRUE(h.stack.peers.back()->closed);
}

TEST(WebRtcDataPath, BadMessagesEndTheSession) {
  // In the first case and in the zero-length one a good kFragMore chunk comes before the bad
  // message, so the failure hits a half-built frame. The zero-length message counts as the end of
  // the stream and not as an error, and the partial frame is dropped with it.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    std::optional<std::string> read_failure;
    ErrorKind kind;
    const char* error;  // nullptr: end of stream
  } cases[] = {
      {"header 2",
       {{1, 'a'}, {2, 'b'}},
       {},
       ErrorKind::InvalidData,
       "WebRTC fragment header 2 is neither FRAG_END nor FRAG_MORE"},
      {"header 255",
       {{255}},
       {},
       ErrorKind::InvalidData,
       "WebRTC fragment header 255 is neither FRAG_END nor FRAG_MORE"},
      {"empty FRAG_MORE", {{1}}, {}, ErrorKind::InvalidData, "WebRTC FRAG_MORE fragment carries no payload"},
      {"zero-length message", {{1, 'a'}, {}}, {}, ErrorKind::Other, nullptr},
      {"read error", {}, "reset by fake", ErrorKind::Other, "data channel read error: reset by fake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    WebRtcStream s = h.connected_offerer();
    LogCapture capture;
    for (auto& m : c.messages) h.raw()->push(m);
    if (c.read_failure) h.raw()->fail_next_read(*c.read_failure);
    auto r = h.next(s);
    if (c.error) {
      ASSERT_TRUE(r && !r->ok());
      EXPECT_EQ(r->error().kind, c.kind);
      EXPECT_EQ(r->error().text, c.error);
    } else {
      EXPECT_FALSE(r.has_value());
      EXPECT_EQ(capture.count_containing("WebRTC data channel ended (reset or empty message)"), 1u);
    }
    // Even the quiet end of the stream has to close the peer, so this check applies to every case.
    h.settle();
    EXPECT_TRUE(h.stack.peers.back()->closed);
  }
}

TEST(WebRtcDataPath, AbandonedNextKeepsWhatItHadReassembled) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  h.raw()->push(msg(1, "par"));
  // The call reads "par", stores it in the session and waits for more until the 100 ms are over.
  // Had the bytes been kept in the coroutine they would be lost here, and the next call would
  // return just "tial".
  auto timed = h.run(race_deadline(deadline_after_ms(100), s.next()));
  EXPECT_FALSE(timed.has_value());
  h.raw()->push(msg(0, "tial"));
  EXPECT_EQ(h.next_text(s), "partial");
}

TEST(WebRtcDataPath, ConcurrentMultiChunkSendsNeverInterleave) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  // 150000 bytes are three chunks of 60000, 60000 and 30000. Both sends start before either has
  // finished, so only the gate keeps them apart.
  wire_test::Spawned<Result<void>> a(h.io, s.send(Bytes::copy_from(std::vector<uint8_t>(150000, 'a'))));
  wire_test::Spawned<Result<void>> b(h.io, s.send(Bytes::copy_from(std::vector<uint8_t>(150000, 'b'))));
  while (!a.done() || !b.done()) h.clock->run_for(h.io, 1ms);
  ASSERT_TRUE(a.take().ok());
  ASSERT_TRUE(b.take().ok());
  std::string order;
  // m[0] is the fragment header and m[1] the first payload byte, which tells whose chunk it is.
  // Either send may win the gate, but its three chunks must stay together.
  for (auto& m : h.raw()->written) order += static_cast<char>(m[1]);
  EXPECT_TRUE(order == "aaabbb" || order == "bbbaaa") << order;
}

TEST(WebRtcDataPath, EachSendPhaseHasItsOwnTimeLimit) {
  // Connect phase: the session never opens.
  {
    Harness h;
    // The peer's channel is never opened, so the state stays Pending and the first of the three
    // limits runs out. Nothing was written, and the peer must stay open.
    WebRtcStream s = h.connect("", 5000);
    auto r = h.run(s.send(Bytes::copy_from(std::string_view("x"))));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(r.error().text, "WebRTC connect timeout");
    EXPECT_FALSE(h.stack.peers.back()->closed);
  }
  // Write phase, then gate phase: the timed-out send keeps the gate until the
  // peer connection has closed, so the next send cannot start behind it.
  {
    Harness h;
    WebRtcStream s = h.connected_offerer(5000);
    auto peer = h.stack.peers.back();
    // The write never completes, and the close is held as well, so the first send's permit stays
    // with the close and is not given back during the checks.
    h.raw()->hold_writes = true;
    peer->local_channel()->hold_close = true;
    wire_test::Spawned<Result<void>> first(h.io, s.send(Bytes::copy_from(std::vector<uint8_t>(70000, 1))));
    h.clock->run_for(h.io, 1000ms);
    // Starts at 1000 ms, so its gate deadline is at 6000 ms, while the first send's write deadline
    // is at 5000 ms. The next step stops at exactly 5000: the first has failed and the second must
    // still be waiting. One more second brings the gate time-out.
    wire_test::Spawned<Result<void>> second(h.io, s.send(Bytes::copy_from(std::string_view("y"))));
    h.clock->run_for(h.io, 4000ms);
    ASSERT_TRUE(first.done());
    auto r1 = first.take();
    ASSERT_FALSE(r1.ok());
    EXPECT_EQ(r1.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(r1.error().text, "WebRTC send timeout");
    EXPECT_TRUE(peer->closed);
    EXPECT_FALSE(second.done());
    h.clock->run_for(h.io, 1000ms);
    ASSERT_TRUE(second.done());
    auto r2 = second.take();
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(r2.error().text, "WebRTC send gate timeout");
    // The second send failed at the gate, so none of its bytes can have reached the channel.
    EXPECT_TRUE(h.raw()->written.empty());
    // Lets the held close finish while the harness still exists.
    peer->local_channel()->release_close();
    h.settle();
  }
}

TEST(WebRtcDataPath, OverflowAndFirstChunkWriteErrorsLeaveTheStreamUsable) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  BytesMut huge = BytesMut::with_capacity(size_t{1} << 30);
  huge.commit(size_t{1} << 30);  // never touched: no pages are written
  // The size check in send_chunks() rejects the frame before anything is written, so the stream
  // remains usable for the steps below.
  auto over = h.run(s.send(std::move(huge).freeze()));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(over.error().text, "Overflow");
  EXPECT_TRUE(h.raw()->written.empty());

  // The very first chunk fails, so the peer has seen nothing of the frame. That is the one kind of
  // write error after which the session must stay open, and the short send that follows proves it.
  h.raw()->fail_write_at = 0;
  auto first = h.run(s.send(Bytes::copy_from(std::vector<uint8_t>(120000, 2))));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text, "fake write failure");
  h.settle();
  EXPECT_FALSE(h.stack.peers.back()->closed);
  ASSERT_TRUE(h.run(s.send(Bytes::copy_from(std::string_view("still fine")))).ok());
  EXPECT_EQ(h.raw()->written.size(), 1u);
}

TEST(WebRtcDataPath, WriteErrorAfterTheFirstChunkClosesTheSession) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  // 120000 bytes make two chunks. The first goes out and the second fails, which leaves half a
  // frame at the other side, so the session has to close.
  h.raw()->fail_write_at = 1;
  auto r = h.run(s.send(Bytes::copy_from(std::vector<uint8_t>(120000, 2))));
  ASSERT_FALSE(r.ok());
  h.settle();
  EXPECT_TRUE(h.stack.peers.back()->closed);
}

TEST(WebRtcDataPath, SessionKeyModeZeroIsWipedAndFramesStayInTheClear) {
  Harness h;
  WebRtcStream s = h.connected_offerer();
  struct Case {
    uint32_t mode;
    const char* error;  // nullptr: success
  } cases[] = {
      {1, "key exchange version 1 does not apply to WebRTC"},
      {7, "unsupported key exchange version 7"},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::array<uint8_t, 32> bytes;
    bytes.fill(0x42);
    tcp::SecretKey key(bytes);
    auto r = s.set_key(std::move(key), c.mode);
    // Reading the moved-from key is intended. set_key() takes it by rvalue reference and wipes it
    // in place, so the caller's object must be zero even when the mode is refused.
    EXPECT_TRUE(key.is_zero());
    EXPECT_EQ(r.ok(), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(r.error().text, c.error);
    }
    EXPECT_EQ(s.secured(), c.error == nullptr);
    // Usable either way, and nothing is sealed.
    ASSERT_TRUE(h.run(s.send(Bytes::copy_from(std::string_view("plain")))).ok());
    EXPECT_EQ(h.raw()->written.back(), msg(0, "plain"));
  }
}

// --- handlers --------------------------------------------------------------

// An answerer for an offer made by a peer the test does not drive.
struct AnswererFixture {
  // Declared first, so the answerer's stream is destroyed while the harness it came from is still
  // there.
  Harness h;
  std::string offer_endpoint;
  std::optional<WebRtcStream> answerer;
  std::shared_ptr<FakePeer> peer;

  AnswererFixture() {
    WebRtcStream offerer = h.connect();
    // Kept so that a test can connect with the same offer again and meet the cached session.
    offer_endpoint = offerer.local_endpoint();
    h.stack.peers.back()->close_error = "ignored";
    answerer.emplace(h.connect(offer_endpoint));
    peer = h.stack.peers.back();
    // The offerer's stream is released: its peer closes in the background.
    { WebRtcStream drop = std::move(offerer); }
    // Finishes the offerer's close here, so that its log lines are written before a test starts
    // its own capture.
    h.settle();
  }
};

TEST(WebRtcHandlers, RemoteChannelsThatAreNotFullyReliableAreRefused) {
  struct Case {
    const char* name;
    bool ordered;
    std::optional<uint16_t> retransmits;
    std::optional<uint16_t> lifetime;
  } cases[] = {
      {"unordered", false, {}, {}},
      {"retransmit limit 0", true, uint16_t{0}, {}},
      {"lifetime limit", true, {}, uint16_t{100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswererFixture f;
    LogCapture capture;
    auto channel = f.peer->add_remote_channel("lossy", c.ordered, c.retransmits, c.lifetime);
    f.h.settle();
    EXPECT_EQ(
        capture.messages(Level::Warn),
        std::vector<std::string>{"Rejecting WebRTC data channel lossy: not ordered and fully reliable"});
    // Opening the refused channel must not count as a connection: it gets closed and the state
    // stays Pending.
    channel->open();
    f.h.settle();
    EXPECT_TRUE(channel->closed);
    EXPECT_EQ(f.answerer->state().kind, ConnectionState::Kind::Pending);
  }
}

TEST(WebRtcHandlers, OnlyTheFirstReliableRemoteChannelIsUsed) {
  AnswererFixture f;
  LogCapture capture;
  auto first = f.peer->add_remote_channel("one");
  auto second = f.peer->add_remote_channel("two");
  f.h.settle();
  EXPECT_EQ(capture.messages(Level::Warn),
            std::vector<std::string>{"Ignoring extra WebRTC data channel two"});
  EXPECT_EQ(capture.count_containing("Remote data channel one ready"), 1u);
  // Opened in reverse order on purpose. The choice was made when the channels arrived, so "one" is
  // used although "two" opens earlier.
  second->open();
  first->open();
  f.h.settle();
  EXPECT_TRUE(second->closed);
  EXPECT_FALSE(first->closed);
  EXPECT_EQ(f.answerer->state().kind, ConnectionState::Kind::Connected);
  first->raw->push(msg(0, "hello"));
  EXPECT_EQ(f.h.next_text(*f.answerer), "hello");
}

TEST(WebRtcHandlers, DisconnectedOnlyBlocksReuseUntilConnectedAgain) {
  AnswererFixture f;
  LogCapture capture;
  // Going back to Connected clears the flag, so the connect that follows must find the session
  // reusable. The channel never opens in this test, so the session state stays Pending throughout.
  f.peer->fire_state(PeerState::Disconnected);
  f.peer->fire_state(PeerState::Connected);
  f.h.settle();
  // Released, either handle would close the one session: both stay.
  WebRtcStream same = f.h.connect(f.offer_endpoint);
  EXPECT_EQ(capture.count_containing("Start webrtc with cached peer"), 1u);
  f.h.settle();
  f.peer->fire_state(PeerState::Disconnected);
  f.h.settle();
  EXPECT_EQ(f.answerer->state().kind, ConnectionState::Kind::Pending);
  WebRtcStream other = f.h.connect(f.offer_endpoint);
  // The two relay values in the line are equal, so the refusal can only come from the disconnected
  // flag.
  EXPECT_EQ(capture.count_containing("Ignoring cached webrtc peer (relay_only false, wanted false)"), 1u);
  EXPECT_NE(f.h.stack.peers.back(), f.peer);
}

TEST(WebRtcHandlers, FailedWakesWaitersRemovesCacheKeysAndClosedRepeatsHarmlessly) {
  AnswererFixture f;
  LogCapture capture;
  // No channel is open, so this read is parked waiting for the connection. The failure must wake
  // it with an error and not leave it hanging.
  wire_test::Spawned<std::optional<Result<BytesMut>>> waiting(f.h.io, f.answerer->next());
  f.h.settle();
  EXPECT_FALSE(waiting.done());
  f.peer->fire_state(PeerState::Failed);
  f.h.settle();
  ASSERT_TRUE(waiting.done());
  auto r = waiting.take();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().kind, ErrorKind::Other);
  EXPECT_EQ(r->error().text, "WebRTC connection closed: failed");
  EXPECT_EQ(capture.count_containing("WebRTC session removed key: answer:" + f.answerer->key()), 1u);
  // A Closed event after Failed runs the handler again. The reason changes to "closed", but the
  // key was already removed, so the count of removal lines must stay at 1.
  f.peer->fire_state(PeerState::Closed);
  f.h.settle();
  EXPECT_EQ(capture.count_containing("WebRTC session removed key: "), 1u);
  EXPECT_EQ(capture.count_containing("WebRTC session closing due to closed"), 1u);
  EXPECT_EQ(f.answerer->state().reason, "closed");
  // Gone from the cache: the same offer makes a new session without the "Ignoring" line.
  WebRtcStream again = f.h.connect(f.offer_endpoint);
  // A missing cache entry produces no log line, while an entry that is present but unusable does.
  // Zero matches therefore shows that the entry itself is gone.
  EXPECT_EQ(capture.count_containing("Ignoring cached webrtc peer"), 0u);
  EXPECT_NE(f.h.stack.peers.back(), f.peer);
}

TEST(WebRtcHandlers, CandidatesAreQueuedAsExactJsonUntilGatheringEnds) {
  Harness h;
  WebRtcStream s = h.connect();
  auto peer = h.stack.peers.back();
  peer->gather("candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host");
  peer->gather("candidate:2 1 udp 1694498815 192.0.2.1 50001 typ srflx raddr 0.0.0.0 rport 0");
  h.settle();
  // An absent candidate marks the end of gathering. The one sent after it must not show up in the
  // list below.
  peer->gather(std::nullopt);
  peer->gather("candidate:3 1 udp 1 127.0.0.1 1 typ host");
  h.settle();
  // Compared as exact text, so field order, the empty sdpMid and the null usernameFragment are all
  // fixed by this test.
  EXPECT_EQ(
      s.take_local_candidates(),
      (std::vector<std::string>{
          R"({"candidate":"candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host","sdpMid":"",)"
          R"("sdpMLineIndex":0,"usernameFragment":null})",
          R"({"candidate":"candidate:2 1 udp 1694498815 192.0.2.1 50001 typ srflx raddr 0.0.0.0 rport 0",)"
          R"("sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})"}));
  EXPECT_TRUE(s.take_local_candidates().empty());
}

// --- set-up, cache and hand-off ---------------------------------------------

TEST(WebRtcSetup, OffererAndAnswererConnectThroughTheAnswerAndCandidates) {
  Harness h;
  h.options["ice-servers"] = "stun:127.0.0.1:3478";
  WebRtcStream offerer = h.connect();
  auto offer_peer = h.stack.peers.back();
  EXPECT_TRUE(offerer.is_offerer());
  // The offerer is keyed by the fingerprint of its own offer. The answerer takes its key from that
  // same offer, which is why both keys are equal further down.
  EXPECT_EQ(offerer.key(), offer_peer->fingerprint);
  EXPECT_EQ(offer_peer->local->type, SdpType::Offer);
  EXPECT_EQ(offer_peer->config.ice_servers, (std::vector<IceServer>{{{"stun:127.0.0.1:3478"}, {}, {}}}));
  // Decoding the endpoint must give back the very offer that was set as local description.
  EXPECT_EQ(*read_session_description(*parse_webrtc_endpoint(offerer.local_endpoint())),
            (SessionDescription{SdpType::Offer, offer_peer->local->sdp}));

  WebRtcStream answerer = h.connect(offerer.local_endpoint());
  auto answer_peer = h.stack.peers.back();
  EXPECT_FALSE(answerer.is_offerer());
  EXPECT_EQ(answerer.key(), offerer.key());
  EXPECT_EQ(answer_peer->remote->type, SdpType::Offer);

  // Candidates cross through the caller.
  offer_peer->gather("candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host");
  h.settle();
  // Plays the part of the signalling path: the program using the streams has to carry candidates
  // from one side to the other.
  for (const std::string& c : offerer.take_local_candidates())
    ASSERT_TRUE(h.run(answerer.add_remote_candidate(c)).ok());
  EXPECT_EQ(answer_peer->remote_candidates,
            std::vector<std::string>{"candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host"});

  // The answer is the last missing piece; once it is applied, both sides become Connected without
  // the test opening a channel by hand.
  ASSERT_TRUE(h.run(offerer.apply_answer(answerer.local_endpoint())).ok());
  h.settle();
  EXPECT_EQ(offerer.state().kind, ConnectionState::Kind::Connected);
  EXPECT_EQ(answerer.state().kind, ConnectionState::Kind::Connected);
  // 130000 bytes need three chunks, 60000 + 60000 + 10000, so the frame also tests reassembly
  // across two real sessions.
  ASSERT_TRUE(h.run(offerer.send(Bytes::copy_from(bytes_of(130000)))).ok());
  auto got = h.next(answerer);
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(std::vector<uint8_t>((*got)->begin(), (*got)->end()), bytes_of(130000));
  ASSERT_TRUE(h.run(answerer.send(Bytes::copy_from(std::string_view("pong")))).ok());
  EXPECT_EQ(h.next_text(offerer), "pong");

  // Dropping one side ends the other's stream.
  { WebRtcStream gone = std::move(answerer); }
  h.settle();
  auto end = h.next(offerer);
  // Both outcomes are right: next() gives an error if it sees the closed state first, and nothing
  // if the channel read ends first.
  EXPECT_TRUE(!end || !end->ok());
}

TEST(WebRtcSetup, MendOperationsRefuseWhatDoesNotApply) {
  Harness h;
  WebRtcStream offerer = h.connect();
  WebRtcStream answerer = h.connect(offerer.local_endpoint());
  // Refused because of the session's role, before the endpoint text is even parsed.
  auto on_answerer = h.run(answerer.apply_answer(offerer.local_endpoint()));
  ASSERT_FALSE(on_answerer.ok());
  EXPECT_EQ(on_answerer.error().kind, ErrorKind::InvalidInput);
  // Here the role fits, but the description inside is an offer, and only an answer or a
  // provisional answer is accepted.
  auto offer_as_answer = h.run(offerer.apply_answer(offerer.local_endpoint()));
  ASSERT_FALSE(offer_as_answer.ok());
  EXPECT_EQ(offer_as_answer.error().text, "WebRTC answer endpoint holds a description of type offer");
  EXPECT_EQ(h.run(offerer.apply_answer("webrtc://abc")).error().text, "Failed to decode Base64 SDP");
  auto bad_candidate = h.run(answerer.add_remote_candidate(R"({"candidate":"a=candidate:1"})"));
  ASSERT_FALSE(bad_candidate.ok());
  EXPECT_EQ(bad_candidate.error().kind, ErrorKind::InvalidInput);
  // Refused calls must leave no trace: back() is the answerer's peer, front() the offerer's.
  EXPECT_TRUE(h.stack.peers.back()->remote_candidates.empty());
  EXPECT_FALSE(h.stack.peers.front()->remote.has_value());
}

TEST(WebRtcSetup, StackSettingsFollowTheRoleAndOptions) {
  struct Case {
    const char* name;
    bool answer;  // endpoint: the offer of an earlier offerer
    const char* endpoint;
    const char* congestion;
    std::optional<uint32_t> binding_requests;
    bool congestion_off;
  } cases[] = {
      {"empty endpoint", false, "", "", std::nullopt, true},
      {"webrtc:// alone", false, "webrtc://", "Y", 74u, false},
      {"answerer", true, "", "N", 74u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.options["allow-webrtc-congestion-control"] = c.congestion;
    std::string endpoint = c.endpoint;
    // Lives outside the branch so that the offerer stays open while its offer is being answered.
    std::optional<WebRtcStream> earlier;
    if (c.answer) {
      earlier.emplace(h.connect());
      endpoint = earlier->local_endpoint();
    }
    WebRtcStream s = h.connect(endpoint);
    auto peer = h.stack.peers.back();
    EXPECT_EQ(s.is_offerer(), !c.answer);
    EXPECT_EQ(peer->settings.max_binding_requests, c.binding_requests);
    EXPECT_EQ(h.stack.congestion_off, c.congestion_off);
    EXPECT_TRUE(peer->settings.raw_data_channels);
    EXPECT_FALSE(peer->config.relay_only);
    const uint8_t link_local6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t link_local4[4] = {169, 254, 3, 4};
    EXPECT_FALSE(peer->settings.accept_ip(link_local6));
    EXPECT_TRUE(peer->settings.accept_ip(link_local4));
    // Empty option: only the fallback STUN entry.
    ASSERT_EQ(peer->config.ice_servers.size(), 1u);
    EXPECT_EQ(peer->config.ice_servers[0].urls.size(), 4u);
  }
}

TEST(WebRtcSetup, SameOfferTwiceWhileLiveGivesTheCachedSession) {
  AnswererFixture f;
  LogCapture capture;
  // Counted before the second connect: an unchanged number shows that no peer was built just to be
  // thrown away.
  size_t peers = f.h.stack.peers.size();
  WebRtcStream again = f.h.connect(f.offer_endpoint);
  EXPECT_EQ(capture.count_containing("Start webrtc with cached peer"), 1u);
  EXPECT_EQ(f.h.stack.peers.size(), peers);
  EXPECT_EQ(again.local_endpoint(), f.answerer->local_endpoint());
}

TEST(WebRtcSetup, ClosedOrOtherRelaySessionsAreNotReused) {
  // Closed, with the teardown held before it reaches the cache.
  {
    AnswererFixture f;
    auto accepted = f.peer->add_remote_channel("bootstrap");
    f.h.settle();
    // Holds the teardown at the channel close, before the cache entry is removed. The entry is
    // therefore still found, and it must be turned down because its state is Closed.
    accepted->hold_close = true;
    f.peer->fire_state(PeerState::Closed);
    f.h.settle();
    EXPECT_EQ(f.answerer->state().kind, ConnectionState::Kind::Closed);
    LogCapture capture;
    WebRtcStream fresh = f.h.connect(f.offer_endpoint);
    EXPECT_EQ(capture.count_containing("Ignoring cached webrtc peer (relay_only false, wanted false)"), 1u);
    EXPECT_EQ(capture.count_containing("Start webrtc with cached peer"), 0u);
    EXPECT_NE(f.h.stack.peers.back(), f.peer);
    // Released only after the checks, so that the old session's teardown can complete within the
    // test.
    accepted->release_close();
    f.h.settle();
  }
  // Another relay_only.
  {
    AnswererFixture f;
    LogCapture capture;
    // The same offer, but relay-only. The cached session is healthy, so only the differing relay
    // setting can force a new peer.
    auto relay = f.h.run(WebRtcStream::connect(f.h.ctx, f.offer_endpoint, 0, true));
    ASSERT_TRUE(relay.ok());
    EXPECT_EQ(capture.count_containing("Ignoring cached webrtc peer (relay_only false, wanted true)"), 1u);
    EXPECT_TRUE(f.h.stack.peers.back()->config.relay_only);
    EXPECT_EQ(parse_webrtc_endpoint(relay->local_endpoint())->find("ice_policy"), std::string::npos);
  }
}

TEST(WebRtcSetup, EndpointsOverTheUdpBudgetAreWarnedAbout) {
  Harness h;
  std::map<size_t, size_t> warnings_by_length;
  // The test controls the padding, not the final length, so it tries one padding after another
  // until the lengths on both sides of the budget have turned up.
  for (size_t pad = 300; pad < 900 && !(warnings_by_length.count(1021) && warnings_by_length.count(1025));
       ++pad) {
    h.stack.sdp_padding = pad;
    LogCapture capture;
    WebRtcStream s = h.connect();
    warnings_by_length[s.local_endpoint().size()] =
        capture.count_containing(" byte UDP budget; a peer reached over UDP may never receive it");
  }
  // Base64 after "webrtc://" gives lengths of 1 modulo 4: 1021 is the longest within budget.
  ASSERT_TRUE(warnings_by_length.count(1021) && warnings_by_length.count(1025));
  // The prefix has 9 characters and Base64 adds groups of 4: 9 + 1012 = 1021 is within 1024, and 9
  // + 1016 = 1025 is the first length beyond it.
  for (auto [length, warnings] : warnings_by_length) EXPECT_EQ(warnings, length > 1024 ? 1u : 0u) << length;
  LogCapture capture;
  for (size_t pad = 300; pad < 900; ++pad) {
    h.stack.sdp_padding = pad;
    WebRtcStream s = h.connect();
    // Stops at the first hit. Base64 turns three bytes into four characters, so neighbouring
    // paddings can give the same length, and a second one would log the line again and spoil the
    // count of 1.
    if (s.local_endpoint().size() == 1025) {
      EXPECT_EQ(
          capture.count_containing("WebRTC endpoint is 1025 bytes, over the 1024 byte UDP budget; a peer "
                                   "reached over UDP may never receive it"),
          1u);
      break;
    }
  }
}

TEST(WebRtcSetup, MissingRuntimeFailsEveryConnectWithOneErrorLine) {
  LogCapture capture;
  asio::io_context io;
  // A runtime whose factory fails. The caller still runs on its own io_context, so connect() can
  // report the problem.
  LazyRuntime broken(
      [] { return Result<asio::any_io_executor>(zyk::make_error(ErrorKind::Other, "no threads")); });
  fake::FakeStack stack(io.get_executor());
  WebRtcContext ctx(broken, stack, [](std::string_view) { return std::string(); });
  // Two attempts: both callers get the error, but the reason for it is logged once in total.
  for (int i = 0; i < 2; ++i) {
    auto r = wire_test::run(io, WebRtcStream::connect(ctx, "", 0, false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "WebRTC I/O runtime unavailable");
  }
  EXPECT_EQ(capture.messages(Level::Error),
            std::vector<std::string>{"failed to build the WebRTC I/O runtime: no threads"});
  EXPECT_TRUE(stack.peers.empty());
}

TEST(WebRtcSetup, BadEndpointsAndStackFailuresLeaveNothingBehind) {
  Harness h;
  for (const char* bad : {"webrtc:/x", "webrtc://abc"}) {
    auto r = h.run(WebRtcStream::connect(h.ctx, bad, 0, false));
    ASSERT_FALSE(r.ok());
  }
  // Both endpoints fail while being parsed, before the stack is asked for a peer.
  EXPECT_TRUE(h.stack.peers.empty());
  h.stack.fail_new_peer = "no peer today";
  EXPECT_EQ(h.run(WebRtcStream::connect(h.ctx, "", 0, false)).error().text, "no peer today");
  h.stack.fail_new_peer.reset();
  WebRtcStream offerer = h.connect();
  // The answerer's remote description fails: its peer connection is closed
  // and nothing is cached.
  h.stack.fail_remote = "bad offer";
  auto refused = h.run(WebRtcStream::connect(h.ctx, offerer.local_endpoint(), 0, false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "bad offer");
  auto failed_peer = h.stack.peers.back();
  EXPECT_TRUE(failed_peer->closed);
  h.stack.fail_remote.reset();
  LogCapture capture;
  // Uses the same offer as the failed attempt. It must build a new peer, since that attempt ended
  // before the step that stores a session.
  WebRtcStream answerer = h.connect(offerer.local_endpoint());
  EXPECT_NE(h.stack.peers.back(), failed_peer);
  // "cached" occurs both in the reuse line and in the refusal line, so zero matches means no entry
  // was found at all.
  EXPECT_EQ(capture.count_containing("cached"), 0u);
}

TEST(WebRtcHandoff, UntakenGuardClosesItsPeerUnlessReusedMeanwhile) {
  // Released untaken: closed.
  {
    Harness h;
    // Calls the set-up directly, because connect() would take the guard at once and leave nothing
    // to abandon.
    auto guard = h.run(setup_webrtc_session(h.ctx, "", false, 0));
    ASSERT_TRUE(guard.ok() && guard->holds());
    { HandoffGuard drop = std::move(guard).value(); }
    h.settle();
    EXPECT_TRUE(h.stack.peers.back()->closed);
  }
  // Handed out again by the cache before the abandon task got the lock: kept
  // until the second guard goes too.
  {
    Harness h;
    WebRtcStream offerer = h.connect();
    auto first = h.run(setup_webrtc_session(h.ctx, offerer.local_endpoint(), false, 0));
    ASSERT_TRUE(first.ok());
    auto answer_peer = h.stack.peers.back();
    // Started before the first guard is dropped, so it reaches the cache lock ahead of the abandon
    // task. Its count on live_guards makes that task give up and leave the peer open.
    wire_test::Spawned<Result<HandoffGuard>> reuse(
        h.io, setup_webrtc_session(h.ctx, offerer.local_endpoint(), false, 0));
    { HandoffGuard drop = std::move(first).value(); }
    h.settle();
    ASSERT_TRUE(reuse.done());
    auto second = reuse.take();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(h.stack.peers.back(), answer_peer);
    EXPECT_FALSE(answer_peer->closed);
    { HandoffGuard drop = std::move(second).value(); }
    h.settle();
    EXPECT_TRUE(answer_peer->closed);
  }
}

TEST(WebRtcHandoff, ConnectLeftByItsCallerRunsOnAndClosesTheUntakenSession) {
  Harness h;
  // Stalls the set-up inside create_offer(), so the caller's 100 ms run out while the task is
  // still busy.
  h.stack.hold_offers = true;
  auto left = h.run(race_deadline(deadline_after_ms(100), WebRtcStream::connect(h.ctx, "", 0, false)));
  EXPECT_FALSE(left.has_value());
  ASSERT_EQ(h.stack.peers.size(), 1u);
  auto peer = h.stack.peers.back();
  // The caller leaving does not cancel the set-up, so at this point the peer must still be open.
  EXPECT_FALSE(peer->closed);
  // The set-up can now finish. Its guard is stored for a caller that has gone, is released
  // untaken, and closes the peer.
  h.stack.release_offers();
  h.settle();
  EXPECT_TRUE(peer->local.has_value());  // the set-up ran to its end
  EXPECT_TRUE(peer->closed);
}

TEST(WebRtcHandoff, TakenStreamNeverAbandonsButClosesWhenReleased) {
  Harness h;
  LogCapture capture;
  std::optional<WebRtcStream> s;
  s.emplace(h.connect());
  auto peer = h.stack.peers.back();
  // Makes the close fail, so that the log shows which path did it: the stream's close says "WebRTC
  // close failed", while the untaken path would mention an abandoned peer.
  peer->close_error = "already gone";
  h.settle();
  // A stream that is still held must keep its peer open, even after the guard it came from has
  // gone.
  EXPECT_FALSE(peer->closed);
  s.reset();
  h.settle();
  EXPECT_TRUE(peer->closed);
  EXPECT_EQ(capture.count_containing("WebRTC close failed: already gone"), 1u);
  EXPECT_EQ(capture.count_containing("abandoned"), 0u);
}

// --- the WebRtc alternative of Stream ----------------------------------------

TEST(StreamOverWebRtc, MessagesKeysAndTimeLimitsGoThroughTheDataChannel) {
  Harness h;
  stream::Stream st = stream::webrtc_stream(std::make_unique<WebRtcStream>(h.connected_offerer()));
  EXPECT_EQ(st.kind(), stream::Stream::Kind::WebRtc);
  ASSERT_NE(stream::as_webrtc(st), nullptr);

  rendezvous::RendezvousMessage msg;
  rendezvous::set_body<rendezvous::body_field::kTestNatRequest>(msg).serial = 77;
  auto wire = rendezvous::write_rendezvous_message(msg);
  ASSERT_TRUE(wire.ok());
  ASSERT_TRUE(h.run(st.send(msg)).ok());
  ASSERT_EQ(h.raw()->written.size(), 1u);
  // A small message fits into one chunk: the end marker, then the serialized bytes without any
  // further framing.
  std::vector<uint8_t> expected{kFragEnd};
  expected.insert(expected.end(), wire->begin(), wire->end());
  EXPECT_EQ(h.raw()->written[0], expected);

  // A time-out gives nothing and leaves the stream usable.
  EXPECT_FALSE(h.run(st.next_timeout(500)).has_value());
  // Pushed after a read that timed out, so it shows that the abandoned read has not used up or
  // damaged anything.
  h.raw()->push(expected);
  auto back = h.run(st.next_timeout(500));
  ASSERT_TRUE(back && back->ok());
  EXPECT_TRUE(std::equal((*back)->begin(), (*back)->end(), wire->begin(), wire->end()));

  // Mode 1 fails, mode 0 succeeds; the key is wiped either way and frames
  // stay in the clear.
  for (uint32_t mode : {1u, 0u}) {
    SCOPED_TRACE(mode);
    std::array<uint8_t, 32> bytes;
    bytes.fill(0x42);
    tcp::SecretKey key(bytes);
    tcp::KeyExchangeTranscript transcript;
    transcript.mode = mode;
    auto r = stream::set_stream_key(st, std::move(key), true, transcript);
    EXPECT_TRUE(key.is_zero());
    EXPECT_EQ(r.ok(), mode == 0);
    if (mode == 1) {
      EXPECT_EQ(r.error().text, "key exchange version 1 does not apply to WebRTC");
    }
    ASSERT_TRUE(h.run(st.send(msg)).ok());
    EXPECT_EQ(h.raw()->written.back(), expected);
  }
  EXPECT_TRUE(stream::as_webrtc(st)->secured());

  // Releasing the Stream releases its WebRtcStream: the peer closes.
  auto peer = h.stack.peers.back();
  { stream::Stream drop = std::move(st); }
  h.settle();
  EXPECT_TRUE(peer->closed);
}

}  // namespace
}  // namespace zyk_common::webrtc
