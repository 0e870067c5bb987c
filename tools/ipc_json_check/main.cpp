// Reads message texts from standard input, one per line, decodes each as the
// payload of one frame and prints its canonical re-encoding, or "no message".

#include <cstdio>
#include <iostream>
#include <string>

#include <ipc/data.hpp>

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s < messages (one JSON message per line)\n", argv[0]);
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    auto message = libpallorin::ipc::parse_data_message(line);
    if (!message) {
      std::cout << "no message\n";
      continue;
    }
    auto text = libpallorin::ipc::write_data_message(*message);
    std::cout << (text.ok() ? text.value() : "no message") << '\n';
  }
  return 0;
}
