#pragma once

// Whole data-channel messages out of the pieces an SCTP stack hands out
// (a message larger than the reader's buffer, or one delivered partially,
// comes in several pieces, the last marked end of record), bounded by the
// largest message this side takes.
//
// A message that passes the bound is refused at once, not gathered whole:
// what was gathered of it is dropped, TooLarge is reported (once), and the
// rest of its pieces are discarded until its end. So at most `max_message`
// bytes are held per stream, whatever the peer sends.
//
// Not thread-safe: one reader (the association's receive pump) owns it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zyk_common::webrtc {

class MessageAssembler {
 public:
  enum class Outcome {
    Partial,    // gathered; the message goes on
    Message,    // `message` holds a whole message
    TooLarge,   // the message passed the bound; its rest will be discarded
    Discarded,  // a piece of a refused message
  };
  struct Piece {
    Outcome outcome = Outcome::Partial;
    std::vector<uint8_t> message;  // for Message only
  };

  explicit MessageAssembler(size_t max_message) : max_(max_message) {}

  // One piece of the current message of `stream`; `last` when it ends it.
  Piece add(uint16_t stream, std::span<const uint8_t> piece, bool last) {
    auto it = streams_.find(stream);
    if (it == streams_.end()) {
      if (last && piece.size() <= max_) return {Outcome::Message, {piece.begin(), piece.end()}};
      it = streams_.emplace(stream, Gathering{}).first;
    }
    Gathering& g = it->second;
    if (g.discarding) {
      if (last) streams_.erase(it);
      return {Outcome::Discarded, {}};
    }
    if (piece.size() > max_ - g.bytes.size()) {
      held_ -= g.bytes.size();
      if (last) {
        streams_.erase(it);
      } else {
        g.bytes = std::vector<uint8_t>();
        g.discarding = true;
      }
      return {Outcome::TooLarge, {}};
    }
    g.bytes.insert(g.bytes.end(), piece.begin(), piece.end());
    held_ += piece.size();
    if (!last) return {Outcome::Partial, {}};
    held_ -= g.bytes.size();
    Piece whole{Outcome::Message, std::move(g.bytes)};
    streams_.erase(it);
    return whole;
  }

  // Forgets what `stream` had gathered (the stream was reset).
  void reset(uint16_t stream) {
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    held_ -= it->second.bytes.size();
    streams_.erase(it);
  }

  // Bytes gathered of unfinished messages, over all streams.
  size_t held() const { return held_; }
  size_t max_message() const { return max_; }

 private:
  struct Gathering {
    std::vector<uint8_t> bytes;
    bool discarding = false;
  };
  size_t max_;
  size_t held_ = 0;
  std::map<uint16_t, Gathering> streams_;
};

}  // namespace zyk_common::webrtc
