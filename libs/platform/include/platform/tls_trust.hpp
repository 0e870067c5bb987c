#pragma once

// Where the two TLS kinds of the service take their trusted roots from.
// Two seams, so that either kind can be made to fail alone:
// - TrustSettings: the roots the platform's trust settings mark as trusted
//   for TLS servers, added to the built-in list by the in-process TLS
//   (macOS: the user, administrator and system trust settings; the Linux
//   stand-in: the distribution's CA bundle).
// - SystemTlsStore: the store of the platform's own TLS service (macOS: the
//   system's trust store behind Secure Transport; the Linux stand-in: the
//   distribution's CA store at its fixed paths, whatever SSL_CERT_FILE or
//   SSL_CERT_DIR say).
// Both hand over PEM texts; parsing them is the TLS code's business.

#include <string>
#include <vector>

namespace platform {

struct RootCertificates {
  // Each a PEM text of one or more certificates, with where it came from.
  struct Source {
    std::string origin;
    std::string pem;
  };
  std::vector<Source> sources;
  // What could not be read, one text each (an unreadable file, say).
  std::vector<std::string> errors;
};

class TrustSettings {
 public:
  virtual ~TrustSettings() = default;
  virtual RootCertificates trusted_tls_roots() = 0;
};

class SystemTlsStore {
 public:
  virtual ~SystemTlsStore() = default;
  virtual RootCertificates system_tls_roots() = 0;
};

// The first of the distribution's CA bundle paths that exists
// (/etc/ssl/certs/ca-certificates.crt on Debian), read whole.
RootCertificates read_distribution_ca_bundle();

class LinuxTrustSettings final : public TrustSettings {
 public:
  RootCertificates trusted_tls_roots() override { return read_distribution_ca_bundle(); }
};

class LinuxSystemTlsStore final : public SystemTlsStore {
 public:
  RootCertificates system_tls_roots() override { return read_distribution_ca_bundle(); }
};

}  // namespace platform
