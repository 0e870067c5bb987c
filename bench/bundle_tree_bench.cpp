// validate_bundle_tree on a 20,000-entry bundle against a plain recursive
// lstat walk of the same tree.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <updater/update_rules.hpp>

namespace {

namespace fs = std::filesystem;

// 100 folders of 199 files each, plus a framework with internal links.
const std::string& tree() {
  // Built on the first call, before either timed loop, and shared, so both benchmarks see the same
  // entries.
  static const std::string root = [] {
    std::string tmpl = (fs::temp_directory_path() / "bundle-bench-XXXXXX").string();
    std::string base = ::mkdtemp(tmpl.data());
    std::string bundle = base + "/Tessaly.app";
    // 100 * (1 folder + 199 files) makes the 20,000 entries; the parent folders and the framework
    // come on top.
    for (int d = 0; d < 100; ++d) {
      std::string folder = bundle + "/Contents/Resources/r" + std::to_string(d);
      fs::create_directories(folder);
      for (int f = 0; f < 199; ++f) std::ofstream(folder + "/f" + std::to_string(f)) << "x";
    }
    std::string fw = bundle + "/Contents/Frameworks/Core.framework";
    fs::create_directories(fw + "/Versions/A");
    std::ofstream(fw + "/Versions/A/Core") << "lib";
    // Relative targets resolve from the link's own folder: Core leads through Versions/Current to
    // Versions/A/Core, so both links stay inside the bundle.
    fs::create_directory_symlink("A", fw + "/Versions/Current");
    fs::create_symlink("Versions/Current/Core", fw + "/Core");
    return bundle;
  }();
  return root;
}

void Ours_ValidateBundleTree(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) {
    auto r = libpallorin::updater::validate_bundle_tree(root);
    if (!r.ok()) state.SkipWithError(r.error().text.c_str());
  }
}
BENCHMARK(Ours_ValidateBundleTree)->Unit(benchmark::kMillisecond);

// Counts the path itself plus what lies below it; a failed lstat adds 0, a folder that cannot be
// opened adds 1.
size_t walk(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so Versions/Current counts as one entry and Versions/A is walked
  // only once.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  size_t count = 1;
  if (!S_ISDIR(st.st_mode)) return count;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return count;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // Without this the recursion would re-enter the same folder or climb to its parent.
    if (name == "." || name == "..") continue;
    count += walk(path + "/" + name);
  }
  ::closedir(dir);
  return count;
}

void Baseline_ValidateBundleTree(benchmark::State& state) {
  const std::string& root = tree();
  for (auto _ : state) benchmark::DoNotOptimize(walk(root));
}
BENCHMARK(Baseline_ValidateBundleTree)->Unit(benchmark::kMillisecond);

}  // namespace
