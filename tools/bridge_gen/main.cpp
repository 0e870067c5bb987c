// bridge_gen [--check-counts] <operations.json> <output folder>
// Emits the bridge's generated sources; a file is rewritten only when its
// content changes, so an unchanged data file causes no rebuild.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gen.hpp"

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool write_if_changed(const fs::path& p, const std::string& content) {
  std::string old;
  if (read_file(p, old) && old == content) return true;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out.flush()) return false;
  }
  fs::rename(tmp, p, ec);
  return !ec;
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
