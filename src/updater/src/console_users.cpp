/*
 * Works out which users have a graphical session and whether the application reports itself idle
 * for each of them. console_gui_uids merges the logged-in names with the console owner, and
 * all_users_idle walks that list in order, asking one question over each user's channel. A failed
 * connection, an unexpected peer, a late answer or an odd one counts as not idle, so errors end in
 * false. The list is never empty: with nobody found it holds uid 0, and that user's channel is
 * asked like the others.
 */
#include <updater/console_users.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <ipc/connection.hpp>
#include <service_context/service_context.hpp>
#include <updater/update_rules.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::updater {
namespace {

// A launchctl that cannot be run reads the same as a nonzero exit status: no domain.
bool gui_domain_exists(const UpdaterContext& context, uint32_t uid) {
  auto out = context.tools->run("launchctl", {"print", "gui/" + std::to_string(uid)});
  return out.ok() && out->status == 0;
}

// realpath allocates the result itself when given a null buffer, so it is copied and freed here. A
// path that does not resolve gives no value.
std::optional<std::string> canonical_or_none(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Compares device and inode after following links, so two spellings of one file match while a copy
// with equal bytes does not.
bool same_path(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The peer behind a connected channel is the application's own
// executable, run as `uid`.
bool expected_peer(const UpdaterContext& context, int socket, uint32_t uid) {
  auto peer = context.peer_credentials->peer_of(socket);
  if (!peer || peer->uid != uid || peer->pid <= 0) return false;
  auto exe = context.process_info->exe_path_of(peer->pid);
  if (!exe) return false;
  auto expected = canonical_or_none(context.paths->system_path("/Applications/" + context.app_name +
                                                       ".app/Contents/MacOS/" + context.app_name));
  return expected && same_path(*exe, *expected);
}

// Three layers must hold: no receive error, a message present, and that message being
// HasNoActiveConns with true inside. An empty value differs from optional true and so counts as
// busy.
bool idle_answer(const zyk::Result<std::optional<ipc::Data>>& answer) {
  if (!answer || !*answer) return false;
  const auto* idle = std::get_if<ipc::data::HasNoActiveConns>(&**answer);
  return idle && idle->value == std::optional<bool>(true);
}

// One user's answer: connect (folder owned by the user, peer running as
// the user), check the executable behind the channel, ask, and read one
// answer.
zyk_common::Awaitable<bool> user_idle(const UpdaterContext& context, const zyk::ServiceContext& service,
                                      uint32_t uid) {
  std::string path = user_channel_path(context, uid);
  ipc::ExpectedUids expected_uids;
  expected_uids.push_back(uid);
  auto connection = co_await ipc::connect_with_timeout(service, std::move(path),
                                                       context.waits.connect_limit_ms, expected_uids);
  if (!connection) co_return false;
  // Checked before sending, so a stranger behind the channel gets no question and its answer is
  // never read.
  if (!expected_peer(context, connection->native_handle(), uid)) co_return false;
  ipc::Data request{ipc::data::HasNoActiveConns{}};
  if (!co_await connection->send(request)) co_return false;
  auto answer = co_await connection->next_timeout(context.waits.answer_limit_ms);
  co_return idle_answer(answer);
}

zyk_common::Awaitable<bool> all_users_idle_async(const UpdaterContext& context,
                                                 const zyk::ServiceContext& service) {
  for (uint32_t uid : console_gui_uids(context)) {
    if (!co_await user_idle(context, service, uid)) co_return false;
  }
  co_return true;
}

}  // namespace

std::string console_owner(platform::ConsoleOwner& owner, std::string_view option) {
  if (option != "-n") return "";
  auto uid = owner.console_owner();
  return uid ? std::to_string(*uid) : "";
}

std::vector<uint32_t> console_gui_uids(const UpdaterContext& context) {
  std::vector<uint32_t> uids;
  if (auto who = context.tools->run("who", {}); who.ok()) {
    for (const auto& name : who_user_names(who->out)) {
      auto id = context.tools->run("id", {"-u", name});
      if (!id.ok()) continue;
      auto uid = read_uid_text(id->out);
      if (!uid) continue;
      if (gui_domain_exists(context, *uid)) uids.push_back(*uid);
    }
  }
  if (auto owner = read_uid_text(console_owner(*context.console_owner, "-n"))) {
    // Owner 0 is added without asking launchctl; another owner needs a graphical domain.
    if (*owner == 0 || gui_domain_exists(context, *owner)) uids.push_back(*owner);
  }
  if (uids.empty()) uids.push_back(0);
  // unique drops only neighbouring repeats, so the sort must come first: 502, 501, 502, 0 becomes
  // 0, 501, 502. The fixed order also lets callers compare two results directly.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

std::string user_channel_path(const UpdaterContext& context, uint32_t uid) {
  return context.paths->tmp_path(context.app_name + "-" + std::to_string(uid)) + "/ipc";
}

bool all_users_idle(const UpdaterContext& context) {
  boost::asio::io_context runtime;
  zyk::ServiceContext service{runtime};
  service.peer_credentials = context.peer_credentials;
  std::optional<bool> answer;
  // An exception leaves the optional empty, which the final value_or turns into false. run blocks
  // until the coroutine has finished, so the locals it refers to outlive it.
  boost::asio::co_spawn(runtime, zyk_common::detail::as_optional(all_users_idle_async(context, service)),
                        [&answer](std::exception_ptr, std::optional<bool> r) {
                          if (r) answer = *r;
                        });
  runtime.run();
  return answer.value_or(false);
}

}  // namespace libpallorin::updater
