// The root update's download: the 8 KiB copy loop behind the strict client
// against a plain libcurl download of the same body to a file, both from
// the same loopback HTTPS server. Ours also reports how far the peak RSS
// grew during a 256 MiB download (the body is never held whole).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <updater/scheduler.hpp>
#include <zyks_http/tls_choice.hpp>

#include "http_fake.hpp"

namespace {

namespace fs = std::filesystem;
namespace zh = libpallorin::zyks_http;

constexpr size_t kMiB = 1024 * 1024;

struct Server {
  std::string dir;
  std::unique_ptr<zyks_http_test::FakeServer> http;
  std::string url(const std::string& name) const {
    return "https://localhost:" + std::to_string(http->port()) + "/" + name;
  }
};

void write_body(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(kMiB, 'u');
  for (size_t i = 0; i < size / kMiB; ++i)
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// One server for the whole run, serving a 64 MiB and a 256 MiB body.
Server& server() {
  static Server* s = [] {
    auto* out = new Server;
    std::string tmpl = (fs::temp_directory_path() / "update-bench-XXXXXX").string();
    out->dir = ::mkdtemp(tmpl.data());
    auto ca = zyks_http_test::make_test_ca(out->dir);
    if (!ca) std::abort();
    write_body(out->dir + "/64", 64 * kMiB);
    write_body(out->dir + "/256", 256 * kMiB);
    zyks_http_test::ServerOptions o{out->dir};
    o.cert = ca->cert;
    o.key = ca->key;
    o.script["/image64"] = {{"status", 200}, {"body_file", out->dir + "/64"}};
    o.script["/image256"] = {{"status", 200}, {"body_file", out->dir + "/256"}};
    out->http = zyks_http_test::start_http(o);
    if (!out->http->ok()) std::abort();
    ::setenv("SSL_CERT_FILE", ca->ca_pem.c_str(), 1);
    return out;
  }();
  return *s;
}

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void Ours_Download64MiB(benchmark::State& state) {
  Server& s = server();
  const auto client = zh::create_blocking_http_client(zh::TlsType::BuiltinTls, false);
  const std::string folder = s.dir + "/ours";
  for (auto _ : state) {
    fs::create_directories(folder);
    auto r = libpallorin::updater::download_to_file(client, {}, s.url("image64"), folder + "/image", folder);
    if (!r.ok()) state.SkipWithError(r.error().text.c_str());
    fs::remove_all(folder);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * static_cast<int64_t>(kMiB));
}
BENCHMARK(Ours_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

void Baseline_Download64MiB(benchmark::State& state) {
  Server& s = server();
  const std::string path = s.dir + "/baseline";
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, s.url("image64").c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("download failed");
    curl_easy_cleanup(curl);
    std::fclose(file);
    fs::remove(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * static_cast<int64_t>(kMiB));
}
BENCHMARK(Baseline_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak RSS growth over one 256 MiB download (KiB; the goal is < 4096).
void Ours_Download256MiBRssGrowth(benchmark::State& state) {
  Server& s = server();
  const auto client = zh::create_blocking_http_client(zh::TlsType::BuiltinTls, false);
  const std::string folder = s.dir + "/rss";
  long growth = 0;
  for (auto _ : state) {
    fs::create_directories(folder);
    // One small download first, so that TLS and libcurl set-up are not counted.
    (void)libpallorin::updater::download_to_file(client, {}, s.url("image64"), folder + "/warm", folder);
    fs::create_directories(folder);
    long before = max_rss_kib();
    auto r = libpallorin::updater::download_to_file(client, {}, s.url("image256"), folder + "/image", folder);
    if (!r.ok()) state.SkipWithError(r.error().text.c_str());
    growth = std::max(growth, max_rss_kib() - before);
    fs::remove_all(folder);
  }
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(Ours_Download256MiBRssGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
