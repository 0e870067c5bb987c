#include <platform/tls_trust.hpp>

#include <sys/stat.h>

#include <zyk_common/posix_file.hpp>

namespace platform {

namespace {
// The bundles of the distributions, Debian's first.
constexpr const char* kBundlePaths[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
// Far above any real bundle (Debian's is about 200 KiB).
constexpr size_t kMaxBundleBytes = 16 * 1024 * 1024;
}  // namespace

RootCertificates read_distribution_ca_bundle() {
  RootCertificates out;
  for (const char* path : kBundlePaths) {
    struct stat st {};
    if (::stat(path, &st) != 0) continue;
    auto text = zyk_common::read_file_bounded(path, kMaxBundleBytes);
    if (!text) {
      out.errors.push_back(std::string(path) + ": " + text.error().text);
      continue;
    }
    out.sources.push_back({path, std::move(*text)});
    break;
  }
  return out;
}

}  // namespace platform
