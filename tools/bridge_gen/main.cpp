// bridge_gen [--check-counts] <operations.json> <output folder>
// Emits the bridge's generated sources; a file is rewritten only when its
// content changes, so an unchanged data file causes no rebuild.

#include <cstdio>
#include <filesystem>
#include <string>

#include <zyk_common/posix_file.hpp>

#include "gen.hpp"

namespace fs = std::filesystem;

namespace {

// The data file and the generated sources are a few hundred kilobytes.
constexpr size_t kMaxFileBytes = size_t{64} << 20;

bool read_file(const fs::path& p, std::string& out) {
  auto text = zyk_common::read_file_bounded(p.string(), kMaxFileBytes);
  if (!text.ok()) return false;
  out = std::move(text).value();
  return true;
}

bool write_if_changed(const fs::path& p, const std::string& content) {
  std::string old;
  if (read_file(p, old) && old == content) return true;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  return !zyk_common::write_file_atomically(p.string(), content, 0644);
}

}  // namespace

int main(int argc, char** argv) {
  bridge_gen::ParseOptions options;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--check-counts") {
    options.check_counts = true;
    ++i;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: bridge_gen [--check-counts] <operations.json> <output folder>\n");
    return 2;
  }
  std::string text;
  if (!read_file(argv[i], text)) {
    std::fprintf(stderr, "bridge_gen: cannot read %s\n", argv[i]);
    return 1;
  }
  auto parsed = bridge_gen::parse(text, options);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "bridge_gen: %s refused: %s\n", argv[i], error->c_str());
    return 1;
  }
  const fs::path out = argv[i + 1];
  for (const auto& [name, content] : bridge_gen::emit(std::get<bridge_gen::Catalogue>(parsed))) {
    if (!write_if_changed(out / name, content)) {
      std::fprintf(stderr, "bridge_gen: cannot write %s\n", (out / name).c_str());
      return 1;
    }
  }
  return 0;
}
