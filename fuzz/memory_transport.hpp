#pragma once

// A Transport over bytes in memory, for the fuzz targets of the proxy
// steps: reads hand out `input` in chunks whose sizes come from `sizes`
// (cycled; 0 ends the stream early), writes are taken whole and kept.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zyk_common/framed_stream.hpp"

namespace fuzz_support {

class MemoryTransport final : public zyk_common::tcp::Transport {
 public:
  MemoryTransport(std::string input, std::vector<uint8_t> sizes)
      : input_(std::move(input)), sizes_(std::move(sizes)) {}

  zyk_common::Awaitable<zyk::Result<size_t>> read_some(std::span<uint8_t> into) override {
    size_t chunk = sizes_.empty() ? into.size() : std::max<size_t>(1, sizes_[turn_++ % sizes_.size()]);
    size_t n = std::min({chunk, into.size(), input_.size() - pos_});
    std::memcpy(into.data(), input_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  zyk_common::Awaitable<zyk::Result<size_t>> write_some(std::span<const uint8_t> from) override {
    written_.append(reinterpret_cast<const char*>(from.data()), from.size());
    co_return from.size();
  }
  zyk_common::Awaitable<zyk::Result<void>> flush() override { co_return zyk::Result<void>{}; }

  size_t consumed() const { return pos_; }
  const std::string& written() const { return written_; }

 private:
  std::string input_;
  std::vector<uint8_t> sizes_;
  size_t turn_ = 0;
  size_t pos_ = 0;
  std::string written_;
};

// Runs `task` to its end on a fresh io_context.
template <typename T>
T run(zyk_common::Awaitable<T> task) {
  boost::asio::io_context ctx;
  std::optional<T> out;
  boost::asio::co_spawn(ctx, zyk_common::detail::as_optional(std::move(task)),
                        [&out](std::exception_ptr e, std::optional<T> v) {
                          if (e) std::abort();
                          out = std::move(v);
                        });
  ctx.run();
  return std::move(*out);
}

}  // namespace fuzz_support
