/*
 * Gathers root certificates for TLS clients and returns them either loaded into an SSL_CTX or as
 * PEM text. PEM sources are parsed into X509 objects, which make_config() adds to a certificate
 * store and append_pem() writes back as text. The in-process variants join the built-in list with
 * the platform's roots, while the native variants use the system store alone. The built-in list is
 * parsed once and kept; the platform's sources are asked again on each call. Sources that cannot
 * be read or parsed end up in a logged warning and do not fail the call, so a returned error means
 * that the SSL_CTX could not be created.
 */
#include "zyk_common/verifier.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <platform/tls_trust.hpp>

#include "builtin_roots.hpp"
#include "tls_session.hpp"
#include "zyk_common/log.hpp"
#include "zyk_common/posix_file.hpp"

namespace zyk_common::verifier {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

namespace {

const log::Target kVerifierLog{"zyk_common::verifier"};

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// A certificate file of SSL_CERT_FILE or SSL_CERT_DIR is read up to this.
constexpr size_t kMaxPemFileBytes = 16 * 1024 * 1024;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Reports the oldest entry of the thread's error queue and drops the rest, so that leftovers of
// one bad certificate are not blamed on the next. An empty queue gives "unknown error".
std::string openssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Every certificate block of `pem`; a block that does not parse is skipped
// and named in `errors`.
void parse_pem(std::string_view origin, std::string_view pem, std::vector<X509Ptr>& out,
               std::vector<std::string>& errors) {
  // `pos` moves past each end line, so text between blocks is ignored. `index` starts at 0 and
  // counts bad blocks too: if the second of three fails to parse, the error names certificate 1
  // and the other two are still added.
  size_t pos = 0;
  int index = 0;
  for (;;) {
    size_t begin = pem.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    size_t end = pem.find(kEnd, begin);
    // Nothing marks where this block stops, so reading of this source ends here; certificates
    // found earlier stay in `out`.
    if (end == std::string_view::npos) {
      errors.push_back(std::string(origin) + ": certificate " + std::to_string(index) + ": no end line");
      break;
    }
    end += kEnd.size();
    std::string_view block = pem.substr(begin, end - begin);
    // The BIO reads the block in place without copying it, so the text behind `pem` must stay
    // alive until BIO_free(), which also accepts null.
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (cert) {
      out.emplace_back(cert);
    } else {
      errors.push_back(std::string(origin) + ": certificate " + std::to_string(index) + ": " +
                       openssl_reason());
    }
    ++index;
    pos = end;
  }
}

// The built-in list, parsed on first use and kept: parsing it dominates
// building a store, and it never changes.
const std::vector<X509Ptr>& builtin_roots() {
  // Initialization of a local static runs once even when several threads arrive together. The
  // vector is not destroyed at exit, so references to it stay valid until the process ends.
  static const std::vector<X509Ptr>* roots = [] {
    auto* parsed = new std::vector<X509Ptr>();
    std::vector<std::string> errors;
    parse_pem("built-in roots", detail::builtin_roots_pem(), *parsed, errors);
    ZYK_CHECK(errors.empty(), "the built-in root list parses");
    return parsed;
  }();
  return *roots;
}

// Two items a and b become ["a", "b"]; an empty list becomes [].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += items[i];
    out += '"';
  }
  out += "]";
  return out;
}

// A failed read is recorded under the file's path and adds no source, so the caller can go on with
// other files.
void read_pem_file(const std::string& path, platform::RootCertificates& into) {
  auto text = read_file_bounded(path, kMaxPemFileBytes);
  if (!text) {
    into.errors.push_back(path + ": " + text.error().text);
    return;
  }
  into.sources.push_back({path, std::move(*text)});
}

// The platform's roots for the in-process TLS: SSL_CERT_FILE and
// SSL_CERT_DIR when either is set, else the trust settings.
platform::RootCertificates platform_roots(const TlsTrust& trust) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // One variable is enough to leave the trust settings out. If its file or folder then cannot be
  // read, the error is recorded and the settings are still not asked.
  if (!file && !dir) {
    if (trust.trust_settings) return trust.trust_settings->trusted_tls_roots();
    return platform::LinuxTrustSettings().trusted_tls_roots();
  }
  platform::RootCertificates out;
  if (file) read_pem_file(file, out);
  if (dir) {
    DIR* d = ::opendir(dir);
    if (!d) {
      out.errors.push_back(std::string(dir) + ": cannot open the folder");
    } else {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(std::string(dir) + "/" + name);
      }
      ::closedir(d);
      // readdir() promises no order; sorting keeps the order of roots and error messages the same
      // from run to run.
      std::sort(names.begin(), names.end());
      for (const auto& path : names) {
        struct stat st {};
        // stat() follows symbolic links, so a link to a certificate file is read, while subfolders
        // and dangling links are passed over without an error.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) read_pem_file(path, out);
      }
    }
  }
  return out;
}

// The parsed platform roots; errors logged once as one warning.
std::vector<X509Ptr> load_platform_roots(const TlsTrust& trust) {
  platform::RootCertificates roots = platform_roots(trust);
  std::vector<X509Ptr> certs;
  // Read errors come first and parse_pem() appends its own, so one warning covers both.
  std::vector<std::string> errors = std::move(roots.errors);
  for (const auto& source : roots.sources) parse_pem(source.origin, source.pem, certs, errors);
  if (!errors.empty()) ZLOG_WARN(kVerifierLog, "native root CA certificate loading errors: {}", debug_list(errors));
  return certs;
}

// The store takes its own reference to each certificate, so both lists remain the caller's and
// `own` may be a temporary, as in native_tls_config().
Result<ClientTlsConfig> make_config(const std::vector<X509Ptr>& shared, const std::vector<X509Ptr>& own) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (!raw) return make_error(ErrorKind::Other, "cannot create TLS settings: " + openssl_reason());
  std::shared_ptr<ssl_ctx_st> ctx(raw, SSL_CTX_free);
  X509_STORE* store = SSL_CTX_get_cert_store(raw);
  size_t count = 0;
  for (const auto* list : {&shared, &own}) {
    for (const auto& cert : *list) {
      // A certificate the store rejects is left out of the count and does not fail the
      // configuration.
      if (X509_STORE_add_cert(store, cert.get()) == 1) ++count;
    }
  }
  // Entries left in the queue could be taken for the cause of a later, unrelated OpenSSL failure
  // on this thread.
  ERR_clear_error();  // duplicates are not errors
  tls::detail::install_diagnostics(raw);
  // Makes a client stop the handshake when the server's certificate does not verify. Accepting an
  // invalid one is decided per connection in prepare_client(), not in these shared settings.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  return ClientTlsConfig{std::move(ctx), count};
}

void append_pem(X509* cert, std::string& out) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return;
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so it has to be copied before BIO_free(). If any
    // step fails, `out` is left as it was.
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.append(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
}

// Differs from load_platform_roots() in its source: the environment variables are not looked at
// here, and a null `system_tls_store` selects the Linux system store.
std::vector<X509Ptr> load_system_store_roots(const TlsTrust& trust) {
  platform::RootCertificates roots = trust.system_tls_store
                                         ? trust.system_tls_store->system_tls_roots()
                                         : platform::LinuxSystemTlsStore().system_tls_roots();
  std::vector<X509Ptr> certs;
  std::vector<std::string> errors = std::move(roots.errors);
  for (const auto& source : roots.sources) parse_pem(source.origin, source.pem, certs, errors);
  if (!errors.empty()) ZLOG_WARN(kVerifierLog, "native TLS store loading errors: {}", debug_list(errors));
  return certs;
}

}  // namespace

Result<ClientTlsConfig> client_tls_config(const TlsTrust& trust) {
  std::vector<X509Ptr> platform = load_platform_roots(trust);
  return make_config(builtin_roots(), platform);
}

Result<ClientTlsConfig> native_tls_config(const TlsTrust& trust) {
  static const std::vector<X509Ptr> kNone;
  return make_config(kNone, load_system_store_roots(trust));
}

Result<std::string> client_root_pem(const TlsTrust& trust) {
  std::string out(detail::builtin_roots_pem());
  // Without this line break the first appended begin line would run on from the last end line, and
  // PEM readers would miss that certificate.
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (const auto& cert : load_platform_roots(trust)) append_pem(cert.get(), out);
  return out;
}

// If nothing in the store parses, the result is an empty string and still a success.
Result<std::string> native_root_pem(const TlsTrust& trust) {
  std::string out;
  for (const auto& cert : load_system_store_roots(trust)) append_pem(cert.get(), out);
  return out;
}

// The first use parses the whole built-in list; later calls only read its size.
size_t builtin_root_count() { return builtin_roots().size(); }

}  // namespace zyk_common::verifier
