/*
 * Answers questions about the user the process runs as. The name and home queries each pass a uid
 * and a member picker to one shared lookup in the system's user database, which turns its failures
 * into error Results.
 */
#include <platform/user_accounts.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

// Runs getpwuid_r for `uid`; `pick` chooses the member to return.
template <typename Pick>
Result<std::string> lookup(uid_t uid, Pick pick) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no figure, hence the fallback.
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(size);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(uid, &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      // Too small a buffer: eight attempts starting at 4096 reach 4096 * 2^7 = 524288 bytes before
      // giving up.
      size *= 2;
      continue;
    }
    if (rc != 0) return zyk::os_error(rc, std::string("getpwuid_r: ") + std::strerror(rc));
    // An absent uid is reported as rc 0 with a null result, not as an error code.
    if (found == nullptr) {
      return make_error(ErrorKind::Other, "no user database entry for uid " + std::to_string(uid));
    }
    const char* value = pick(entry);
    // The picked pointer leads into buf, which dies on return, so the text is copied.
    return std::string(value ? value : "");
  }
  return make_error(ErrorKind::Other, "user database entry too large");
}

}  // namespace

uint32_t LinuxUserAccounts::effective_uid() { return geteuid(); }
uint32_t LinuxUserAccounts::real_uid() { return getuid(); }

Result<std::string> LinuxUserAccounts::effective_user_name() {
  return lookup(geteuid(), [](const passwd& p) { return p.pw_name; });
}

Result<std::string> LinuxUserAccounts::real_user_home() {
  return lookup(getuid(), [](const passwd& p) { return p.pw_dir; });
}

}  // namespace platform
