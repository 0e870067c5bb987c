// Test-only: a burst on the service channel. Connects <clients> at once to
// <socket>, then makes <round trips> SyncConfig requests on each in turn,
// and closes them all. Exits 0 when every reply was a filled SyncConfig.
// Run from the bundle under the application's name, as the daemon's peer
// checks require.
//
//   burst_client <socket> <clients> <round trips>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <ipc/data.hpp>
#include <zyk_common/bytes_codec.hpp>

namespace {

namespace ipc = libpallorin::ipc;

// A stream socket may deliver fewer bytes than asked for, so this reads on until `size` is
// reached. End of file counts as failure, and a size of 0 succeeds without reading.
bool read_exact(int fd, char* buf, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = ::read(fd, buf + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The low two bits of the first byte give the header length minus one; the rest, in little-endian
// order, is the payload length. For 100 bytes the header is 0x91 0x01: 0x91 & 3 is 1, so two
// bytes, and 0x0191 >> 2 is 100.
bool read_filled_sync_config(int fd) {
  unsigned char head[4] = {};
  if (!read_exact(fd, reinterpret_cast<char*>(head), 1)) return false;
  size_t header = (head[0] & 3u) + 1;
  if (header > 1 && !read_exact(fd, reinterpret_cast<char*>(head + 1), header - 1)) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < header; ++i) value |= uint64_t{head[i]} << (8 * i);
  std::string payload(static_cast<size_t>(value >> 2), '\0');
  if (!read_exact(fd, payload.data(), payload.size())) return false;
  auto message = ipc::parse_data_message(payload);
  auto* sync = message ? std::get_if<ipc::data::SyncConfig>(&*message) : nullptr;
  return sync != nullptr && sync->value.has_value();
}

int connect_to(const char* path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the array, which was zeroed above, so the path stays terminated.
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: burst_client <socket> <clients> <round trips>\n");
    return 2;
  }
  const int clients = std::atoi(argv[2]);
  const int round_trips = std::atoi(argv[3]);
  std::string text = ipc::write_data_message(ipc::data::SyncConfig{}).value();
  zyk_common::bytes_codec::FrameCodec codec;
  // Room for the longest header, four bytes.
  auto frame = zyk_common::BytesMut::with_capacity(text.size() + 4);
  (void)codec.encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), frame);
  const std::string request(frame.view());

  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    int fd = connect_to(argv[1]);
    if (fd < 0) {
      std::fprintf(stderr, "client %d could not connect: %s\n", i, std::strerror(errno));
      // Connections already open are closed by the end of the process.
      return 1;
    }
    fds.push_back(fd);
  }
  for (int r = 0; r < round_trips; ++r) {
    // Each reply is read before the next request goes out, so one request at most is pending while
    // all the connections stay open.
    for (int fd : fds) {
      // MSG_NOSIGNAL turns a closed peer into a send error, and so into exit status 1, where
      // SIGPIPE would kill the process. A partial send fails too.
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
          !read_filled_sync_config(fd)) {
        std::fprintf(stderr, "round trip %d failed\n", r);
        return 1;
      }
    }
  }
  for (int fd : fds) ::close(fd);
  return 0;
}
