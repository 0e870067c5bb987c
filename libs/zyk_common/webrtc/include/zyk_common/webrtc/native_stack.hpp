#pragma once

// The real WebRtcStack: libnice for ICE (its GLib main loop on a thread of
// its own), DTLS 1.2 through OpenSSL over memory buffers with a fresh ECDSA
// certificate per peer connection, usrsctp in AF_CONN mode for SCTP, and
// our own DCEP and SDP. Data channels only, no media. None of these
// libraries is seen through this header.
//
// Every handler of the WebRtcStack contract is called on a strand of the
// runtime executor given here, one strand per peer connection, so a peer's
// events arrive in order.
//
// Log targets: libnice's own messages go to ext::webrtc::ice, this layer's
// (SDP, DCEP, states) to ext::webrtc::peer_connection, OpenSSL's and
// usrsctp's to ext::webrtc.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <result/result.hpp>

#include "zyk_common/webrtc/stack.hpp"

namespace zyk_common::webrtc {

struct NativeStackOptions {
  // The local addresses (text form) offered to ICE, each still passed
  // through StackSettings::accept_ip; empty: the machine's interfaces.
  std::function<std::vector<std::string>()> local_addresses;
};

// Fails when usrsctp or the GLib loop cannot start; the process makes one.
zyk::Result<std::unique_ptr<WebRtcStack>> make_native_stack(boost::asio::any_io_executor runtime,
                                                            NativeStackOptions options = {});

}  // namespace zyk_common::webrtc
