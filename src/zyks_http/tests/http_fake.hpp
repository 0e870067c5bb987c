#pragma once

// Test-only: starts the scripted HTTP(S)/proxy server (tests/http_fake.py,
// Python's own http.server and ssl) on 127.0.0.1 and makes a test CA with
// the openssl tool, both at test time. Nothing here is production code.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <platform/fake/fake_tls_trust.hpp>
#include <zyks_http/tls_choice.hpp>

extern char** environ;

namespace zyks_http_test {

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spill(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// One child process started by the test; killed (by its own pid) when the
// object goes away.
class FakeServer {
 public:
  FakeServer(const std::vector<std::string>& args, const std::string& log_path) : log_(log_path) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The server prints its port once it listens; reading it blocks until then.
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~FakeServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  bool ok() const { return port_ > 0; }

  // One JSON object per request (or proxy session) seen so far.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> entries;
    std::istringstream in(slurp(log_));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct ServerOptions {
  explicit ServerOptions(std::string folder) : dir(std::move(folder)) {}
  std::string dir;  // script, log and other files
  nlohmann::json script = nlohmann::json::object();
  std::string cert;  // with key: HTTPS
  std::string key;
  std::string name = "http";
};

// Debian's python3, which scripts/deps installs, before whatever "python3"
// comes first on PATH (a version manager's shim can lack the modules and
// starts far slower).
inline std::string fake_python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline std::unique_ptr<FakeServer> start_http(const ServerOptions& o) {
  std::string script = o.dir + "/" + o.name + ".script.json";
  std::string log = o.dir + "/" + o.name + ".log";
  spill(script, o.script.dump());
  spill(log, "");
  std::vector<std::string> args = {fake_python(), HTTP_FAKE_SCRIPT, "http", "--script", script, "--log", log};
  if (!o.cert.empty()) {
    args.insert(args.end(), {"--cert", o.cert, "--key", o.key});
  }
  return std::make_unique<FakeServer>(args, log);
}

inline std::unique_ptr<FakeServer> start_socks(const std::string& dir) {
  std::string log = dir + "/socks.log";
  spill(log, "");
  return std::make_unique<FakeServer>(
      std::vector<std::string>{fake_python(), HTTP_FAKE_SCRIPT, "socks", "--log", log}, log);
}

// A CA and a server certificate for 127.0.0.1 and localhost, made now.
struct TestCa {
  std::string ca_pem;
  std::string cert;
  std::string key;
};

inline std::optional<TestCa> make_test_ca(const std::string& dir, const std::string& name = "ca") {
  TestCa ca{dir + "/" + name + ".pem", dir + "/" + name + "-server.pem", dir + "/" + name + "-server.key"};
  std::string ext = dir + "/" + name + ".ext";
  spill(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  const std::string q = " >/dev/null 2>&1";
  std::string cakey = dir + "/" + name + ".key", csr = dir + "/" + name + ".csr";
  std::string cmds[] = {
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + cakey +
          " -out " + ca.ca_pem + " -days 2 -subj /CN=Test-" + name + q,
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + ca.key + " -out " +
          csr + " -subj /CN=localhost" + q,
      "openssl x509 -req -in " + csr + " -CA " + ca.ca_pem + " -CAkey " + cakey + " -CAcreateserial -out " +
          ca.cert + " -days 2 -extfile " + ext + q,
  };
  for (const auto& cmd : cmds) {
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
  }
  return ca;
}

// Trust, in the HTTP clients' platform TLS, nothing but the PEM file at
// `ca_path` (the in-process TLS keeps its roots).
inline void trust_in_platform_store_only(const std::string& ca_path) {
  std::ifstream in(ca_path);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto store = std::make_shared<platform::fake::FakeRootCertificates>();
  store->set_pem(pem);
  zyk_common::verifier::TlsTrust trust = libpallorin::zyks_http::tls_trust();
  trust.system_tls_store = store;
  libpallorin::zyks_http::set_tls_trust(trust);
}

}  // namespace zyks_http_test
