#pragma once
// A real shell behind a simulated terminal, for peers whose scenario asks
// for one: /bin/sh -i on a pseudo-terminal with a small fixed environment
// and a fresh home under $CORE_STANDIN_HOME. A reader thread posts its
// output as the terminal's "data" events and its end as "closed" with the
// exit code (128 + the signal when killed).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace standin {

struct PtyShell;

// Owned by the session's terminal, or by the peer's kept terminal while no
// session shows it (its output then only feeds the kept tail). Dropping it (closing the terminal or
// the session, forgetting the simulation) ends the shell's process group:
// SIGHUP, then SIGKILL after 2 s, and reaps it; no event follows.
class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<PtyShell> shell) : shell_(std::move(shell)) {}
  ~ShellHandle();
  ShellHandle(const ShellHandle&) = delete;
  ShellHandle& operator=(const ShellHandle&) = delete;

  void input(std::string_view bytes) const;
  void resize(uint32_t rows, uint32_t cols) const;
  bool owns(const PtyShell* shell) const { return shell_.get() == shell; }
  // Hands the shell to another session (a kept terminal opened again); the
  // caller holds `state().m`.
  void attach(const std::array<uint8_t, 16>& session) const;

 private:
  std::shared_ptr<PtyShell> shell_;
};

// Starts the shell of terminal `tid` of the session `session`; null with
// `error` set when it cannot. The caller holds `state().m`.
std::shared_ptr<ShellHandle> start_shell(const std::array<uint8_t, 16>& session, int32_t tid, uint32_t rows,
                                         uint32_t cols, std::string& error);

}  // namespace standin
