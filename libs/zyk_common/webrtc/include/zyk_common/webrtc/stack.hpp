#pragma once

// The narrow interface to a WebRTC stack (ICE, DTLS, SCTP data channels)
// that the data-channel stream stands on. Only what the stream, its set-up
// and its handlers call is here; the real adapter and the in-process fake
// of the tests implement it.
//
// Threading: every operation may be called from any thread of the WebRTC
// runtime. Handlers are called by the stack, on a thread of its choosing,
// once per event; they must return quickly (ours start a task on the
// runtime and return). A handler installed later replaces the earlier one,
// which the stack then releases.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/bytes.hpp>
#include <zyk_common/lib_time.hpp>

#include "zyk_common/webrtc/endpoint.hpp"
#include "zyk_common/webrtc/ice_servers.hpp"

namespace zyk_common::webrtc {

// The peer-connection states of the standard, and Unspecified for one the
// stack has not set.
enum class PeerState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// "Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed".
std::string_view peer_state_name(PeerState state);

// A data channel's whole-message interface, taken once it is open.
class RawChannel {
 public:
  virtual ~RawChannel() = default;
  // Reads the next whole message into `window` and returns its length; 0
  // means the channel was reset or the peer sent an empty message. A
  // message longer than the window, or one the stack refused as larger
  // than it advertised, is an error. Honours cancellation without losing a
  // message. What the stack queues for an unread channel is bounded: past
  // that, the peer is held back by the transport's flow control.
  virtual Awaitable<zyk::Result<size_t>> read(std::span<uint8_t> window) = 0;
  // Writes `message` as one binary message. A write waiting for room fails
  // at once when the channel or its peer connection closes.
  virtual Awaitable<zyk::Result<void>> write(Bytes message) = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual bool ordered() const = 0;
  virtual std::optional<uint16_t> max_retransmits() const = 0;
  virtual std::optional<uint16_t> max_packet_lifetime() const = 0;
  // Runs `handler` once when the channel opens, at once when it is open.
  virtual void on_open(std::function<void()> handler) = 0;
  // The raw interface; refused while the channel is not open or when the
  // peer connection was not made with raw channels.
  virtual zyk::Result<std::shared_ptr<RawChannel>> detach() = 0;
  virtual Awaitable<zyk::Result<void>> close() = 0;
};

struct StackSettings {
  // Local addresses the agent may gather candidates on (4 or 16 bytes).
  std::function<bool(std::span<const uint8_t>)> accept_ip;
  // Data channels are read and written through detach() only.
  bool raw_data_channels = false;
  // Connectivity checks sent on one candidate pair before it fails; none
  // leaves the stack's default of 7.
  std::optional<uint32_t> max_binding_requests;
};

struct PeerConfig {
  std::vector<IceServer> ice_servers;
  bool relay_only = false;  // ICE transport policy relay, else all
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  virtual void on_state_change(std::function<void(PeerState)> handler) = 0;
  // Called with each gathered candidate (its SDP attribute form,
  // "candidate:" included), then once with nothing when gathering ends.
  virtual void on_local_candidate(std::function<void(std::optional<std::string>)> handler) = 0;
  // A channel the peer opened.
  virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;

  // An ordered, fully reliable channel negotiated in band.
  virtual zyk::Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label) = 0;
  virtual Awaitable<zyk::Result<SessionDescription>> create_offer() = 0;
  virtual Awaitable<zyk::Result<SessionDescription>> create_answer() = 0;
  virtual Awaitable<zyk::Result<void>> set_local_description(SessionDescription description) = 0;
  virtual Awaitable<zyk::Result<void>> set_remote_description(SessionDescription description) = 0;
  // `attribute` as on_local_candidate gives it.
  virtual Awaitable<zyk::Result<void>> add_remote_candidate(std::string attribute) = 0;
  virtual Awaitable<zyk::Result<void>> close() = 0;
};

class WebRtcStack {
 public:
  virtual ~WebRtcStack() = default;
  // Process-wide: associations created afterwards send without congestion
  // control while it is on.
  virtual void set_congestion_control_off(bool off) = 0;
  virtual zyk::Result<std::shared_ptr<PeerConnection>> new_peer_connection(const StackSettings& settings,
                                                                           const PeerConfig& config) = 0;
  // A channel object of default properties that belongs to no connection
  // and never opens.
  virtual std::shared_ptr<DataChannel> placeholder_channel() = 0;
};

}  // namespace zyk_common::webrtc
