// The in-process TLS settings are rebuilt for every attempt: their cost
// against loading the same certificates into a bare X509_STORE.

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <string>

#include "zyk_common/verifier.hpp"

namespace {

// The machine's SSL_CERT_FILE or SSL_CERT_DIR would swap the platform
// roots for theirs; both sides measure the built-ins plus the trust
// settings (the distribution's bundle).
const bool kEnvironmentCleared = [] {
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  return true;
}();

void Ours_ClientTlsConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto config = zyk_common::verifier::client_tls_config({});
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(Ours_ClientTlsConfig)->Unit(benchmark::kMillisecond);

void Baseline_ClientTlsConfig(benchmark::State& state) {
  const std::string pem = zyk_common::verifier::client_root_pem({}).value();
  for (auto _ : state) {
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    benchmark::DoNotOptimize(store);
    X509_STORE_free(store);
  }
}
BENCHMARK(Baseline_ClientTlsConfig)->Unit(benchmark::kMillisecond);

}  // namespace
