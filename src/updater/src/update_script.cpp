/*
 * Holds the shell script that replaces the installed application bundle with a new one, and fills
 * in the values it needs. fill_update_script takes paths, names, user ids and timings, checks each
 * against a narrow character set, puts it in place of its double-brace mark and returns the
 * finished text, or an error at the first value that does not fit. The checks matter because the
 * marks stand in shell assignments, nearly all without quotes, where a space or a dollar sign
 * would change what the shell runs.
 */
#include <updater/update_script.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace libpallorin::updater {
namespace {

// The transaction. Every stop and start is verified through the job's
// registration, its process and the socket the process serves, because a
// launch-control request may report success without effect. Any exit
// before the commit runs rollback_transaction.
constexpr std::string_view kScript = R"__(#!/bin/bash
PATH=/usr/bin:/bin:/usr/sbin:/sbin
umask 022

AGENT_PLIST={{AGENT_PLIST}}
USER_LIST="{{USER_LIST}}"
AGENT_LABEL={{AGENT_LABEL}}
APP={{APP}}
DAEMON_LABEL={{DAEMON_LABEL}}
DAEMON_PLIST={{DAEMON_PLIST}}
STAGING={{STAGING}}
INSTALLED={{INSTALLED}}
DAEMON_PLIST_BAK={{DAEMON_PLIST_BAK}}
AGENT_PLIST_BAK={{AGENT_PLIST_BAK}}
COPIED_BUNDLE={{COPIED_BUNDLE}}
OWNER_GROUP={{OWNER_GROUP}}
TMP_ROOT={{TMP_ROOT}}
FAILURE_MARKER={{FAILURE_MARKER}}
LAUNCHCTL={{LAUNCHCTL}}
DITTO={{DITTO}}
XATTR={{XATTR}}
OPEN={{OPEN}}
PASSES={{PASSES}}
HOLD={{HOLD}}
STEP={{STEP}}
WRITE_PLISTS_POLLS={{WRITE_PLISTS_POLLS}}
WRITE_PLISTS_POLL={{WRITE_PLISTS_POLL}}
TERM_WAIT={{TERM_WAIT}}

LOG="$STAGING/pallorin_root_update.log"
WRITE_PLISTS_LOG="$STAGING/write-plists.log"
SERVICE_SOCKET="$TMP_ROOT/$APP-service/ipc_service"

rollback_done=0
bundle_swapped=0
restore_failed=0
gui_uids=""
stopping_agent_pids=""
agent_pids=""
stopping_loginwindow_asid=""
stopping_daemon_pid=""
daemon_pid=""
staged_bundle=""

log_line() { printf '[root-update] %s\n' "$1" >> "$LOG" 2>/dev/null; }
fail() { log_line "$1"; exit 1; }

is_number() { case "$1" in '' | *[!0-9]*) return 1 ;; *) return 0 ;; esac; }

# Alive and not a zombie.
pid_alive() {
  is_number "$1" || return 1
  local st
  st=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  case "$st" in '' | Z*) return 1 ;; *) return 0 ;; esac
}

# Up to PASSES passes: when the condition holds, hold and check once more;
# otherwise run the kill step (if any) and wait a step.
wait_rule() {
  local cond="$1" recheck="$2" kill_step="${3:-}" pass=0
  while [ "$pass" -lt "$PASSES" ]; do
    pass=$((pass + 1))
    if "$cond"; then
      sleep "$HOLD"
      if "$recheck"; then return 0; fi
    fi
    if [ -n "$kill_step" ]; then "$kill_step"; fi
    sleep "$STEP"
  done
  return 1
}

job_print() { "$LAUNCHCTL" print "$1" 2>/dev/null; }

# The value of the first "<name> = <value>" line (white space around
# allowed), when it is all digits.
print_number() {
  local value
  value=$(sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*\\(.*\\)\$/\\1/p" | head -n 1 | sed 's/[[:space:]]*$//')
  is_number "$value" || return 1
  printf '%s\n' "$value"
}
print_running() { grep -q '^[[:space:]]*state = running[[:space:]]*$'; }

has_word() { case " $1 " in *[[:space:]]"$2"[[:space:]]*) return 0 ;; *) return 1 ;; esac; }
proc_args() { ps -o args= -p "$1" 2>/dev/null; }
proc_uid() { ps -o uid= -p "$1" 2>/dev/null | tr -d '[:space:]'; }
user_app_pids() { pgrep -u "$1" -x "$APP" 2>/dev/null; }
is_agent_args() {
  case "$1" in *"$INSTALLED/Contents/MacOS/$APP"*) has_word "$1" --server ;; *) return 1 ;; esac
}
is_bundle_args() { case "$1" in *"$INSTALLED/"*) return 0 ;; *) return 1 ;; esac; }
is_gui_args() {
  is_bundle_args "$1" && ! has_word "$1" --server && ! has_word "$1" --service && ! has_word "$1" --update
}

bootstrap_agent() {
  local u="$1"
  if [ "$u" != 0 ]; then
    "$LAUNCHCTL" bootstrap "gui/$u" "$AGENT_PLIST" >/dev/null 2>&1 ||
      "$LAUNCHCTL" bootstrap "user/$u" "$AGENT_PLIST" >/dev/null 2>&1 ||
      "$LAUNCHCTL" load -w "$AGENT_PLIST" >/dev/null 2>&1
  else
    "$LAUNCHCTL" load -w -S LoginWindow "$AGENT_PLIST" >/dev/null 2>&1 ||
      "$LAUNCHCTL" load -w "$AGENT_PLIST" >/dev/null 2>&1
  fi
}

bootstrap_agents() {
  local u
  for u in $USER_LIST; do bootstrap_agent "$u" || return 1; done
  return 0
}

loginwindow_asid() { job_print user/0 | print_number asid; }

bootout_agents() {
  local u
  for u in $USER_LIST; do
    if [ "$u" != 0 ]; then
      "$LAUNCHCTL" bootout "gui/$u/$AGENT_LABEL" >/dev/null 2>&1
      "$LAUNCHCTL" bootout "user/$u/$AGENT_LABEL" >/dev/null 2>&1
    else
      "$LAUNCHCTL" unload -w -S LoginWindow "$AGENT_PLIST" >/dev/null 2>&1
      stopping_loginwindow_asid=$(loginwindow_asid) || stopping_loginwindow_asid=""
      if [ -n "$stopping_loginwindow_asid" ]; then
        "$LAUNCHCTL" bootout "login/$stopping_loginwindow_asid/$AGENT_LABEL" >/dev/null 2>&1
      fi
      "$LAUNCHCTL" bootout "user/0/$AGENT_LABEL" >/dev/null 2>&1
      "$LAUNCHCTL" bootout "system/$AGENT_LABEL" >/dev/null 2>&1
      "$LAUNCHCTL" unload -w "$AGENT_PLIST" >/dev/null 2>&1
    fi
  done
  return 0
}

agent_process_matches() {
  [ "$(proc_uid "$2")" = "$1" ] && is_agent_args "$(proc_args "$2")"
}

find_agent_pid() {
  local pid
  for pid in $(user_app_pids "$1"); do
    if agent_process_matches "$1" "$pid"; then
      printf '%s\n' "$pid"
      return 0
    fi
  done
  return 1
}

launchd_agent_pid() {
  local out
  out=$(job_print "gui/$1/$AGENT_LABEL") || out=$(job_print "user/$1/$AGENT_LABEL") || return 1
  printf '%s\n' "$out" | print_running || return 1
  printf '%s\n' "$out" | print_number pid
}

agent_pid_for_uid() {
  if [ "$1" = 0 ]; then find_agent_pid 0; else launchd_agent_pid "$1"; fi
}

capture_stopping_agent_pids() {
  local u pid
  stopping_agent_pids=""
  for u in $USER_LIST; do
    for pid in $(user_app_pids "$u"); do
      if agent_process_matches "$u" "$pid"; then stopping_agent_pids="$stopping_agent_pids $pid"; fi
    done
  done
  return 0
}

terminate_agent_processes() {
  local u pid
  for u in $USER_LIST; do
    for pid in $(user_app_pids "$u"); do
      if agent_process_matches "$u" "$pid"; then kill -9 "$pid" 2>/dev/null; fi
    done
  done
  return 0
}

terminate_user_bundle_processes() {
  local u pid
  for u in $USER_LIST; do
    for pid in $(user_app_pids "$u"); do
      if is_bundle_args "$(proc_args "$pid")"; then kill -9 "$pid" 2>/dev/null; fi
    done
  done
  return 0
}

user_bundle_processes_absent() {
  local u pid
  for u in $USER_LIST; do
    for pid in $(user_app_pids "$u"); do
      if pid_alive "$pid" && is_bundle_args "$(proc_args "$pid")"; then return 1; fi
    done
  done
  return 0
}

stop_user_bundle_processes() {
  terminate_user_bundle_processes
  wait_rule user_bundle_processes_absent user_bundle_processes_absent terminate_user_bundle_processes
}

agent_jobs_absent() {
  local u
  for u in $USER_LIST; do
    if [ "$u" != 0 ]; then
      job_print "gui/$u/$AGENT_LABEL" >/dev/null && return 1
      job_print "user/$u/$AGENT_LABEL" >/dev/null && return 1
    else
      job_print "system/$AGENT_LABEL" >/dev/null && return 1
      job_print "user/0/$AGENT_LABEL" >/dev/null && return 1
      if [ -n "$stopping_loginwindow_asid" ]; then
        job_print "login/$stopping_loginwindow_asid/$AGENT_LABEL" >/dev/null && return 1
      fi
    fi
    find_agent_pid "$u" >/dev/null && return 1
  done
  return 0
}

captured_agent_pids_gone() {
  local pid
  for pid in $stopping_agent_pids; do pid_alive "$pid" && return 1; done
  return 0
}

agents_stopped() { captured_agent_pids_gone && agent_jobs_absent; }

stop_agents() {
  bootout_agents
  terminate_agent_processes
  wait_rule agents_stopped agents_stopped terminate_agent_processes
}

capture_agent_snapshot() {
  local u pid
  agent_pids=""
  for u in $USER_LIST; do
    pid=$(agent_pid_for_uid "$u") || return 1
    is_number "$pid" || return 1
    [ -S "$TMP_ROOT/$APP-$u/ipc" ] || return 1
    pid_alive "$pid" || return 1
    agent_process_matches "$u" "$pid" || return 1
    agent_pids="$agent_pids $u:$pid"
  done
  return 0
}

agent_snapshot_stable() {
  local pair u pid now
  [ -n "$agent_pids" ] || return 1
  for pair in $agent_pids; do
    u="${pair%%:*}"
    pid="${pair#*:}"
    now=$(agent_pid_for_uid "$u") || return 1
    [ "$now" = "$pid" ] || return 1
    [ -S "$TMP_ROOT/$APP-$u/ipc" ] || return 1
    pid_alive "$pid" || return 1
    agent_process_matches "$u" "$pid" || return 1
  done
  return 0
}

agent_ready() { wait_rule capture_agent_snapshot agent_snapshot_stable; }

daemon_job_pid() {
  local out
  out=$(job_print "system/$DAEMON_LABEL") || return 1
  printf '%s\n' "$out" | print_running || return 1
  printf '%s\n' "$out" | print_number pid
}

daemon_snapshot_stable() {
  local pid
  pid=$(daemon_job_pid) || return 1
  [ "$pid" = "$daemon_pid" ] && [ -S "$SERVICE_SOCKET" ] && pid_alive "$pid"
}

daemon_ready_once() {
  local pid
  pid=$(daemon_job_pid) || return 1
  [ -S "$SERVICE_SOCKET" ] || return 1
  pid_alive "$pid" || return 1
  daemon_pid="$pid"
}

daemon_ready() { wait_rule daemon_ready_once daemon_snapshot_stable; }

capture_stopping_daemon_pid() {
  stopping_daemon_pid=$(job_print "system/$DAEMON_LABEL" | print_number pid) || stopping_daemon_pid=""
  return 0
}

daemon_stopped() {
  if [ -n "$stopping_daemon_pid" ] && pid_alive "$stopping_daemon_pid"; then return 1; fi
  ! job_print "system/$DAEMON_LABEL" >/dev/null
}

# A daemon that was killed leaves its socket file behind. It goes once the
# daemon is gone, so that the next readiness check finds only a socket that
# the started daemon made itself, not the file of the one before it.
stop_daemon() {
  capture_stopping_daemon_pid
  "$LAUNCHCTL" bootout "system/$DAEMON_LABEL" >/dev/null 2>&1 ||
    "$LAUNCHCTL" unload -w "$DAEMON_PLIST" >/dev/null 2>&1
  wait_rule daemon_stopped daemon_stopped || return 1
  rm -f "$SERVICE_SOCKET"
}

load_daemon() {
  "$LAUNCHCTL" load -w "$DAEMON_PLIST" >/dev/null 2>&1 ||
    "$LAUNCHCTL" bootstrap system "$DAEMON_PLIST" >/dev/null 2>&1
}

write_new_plists() {
  local pid polls=0 status
  "$INSTALLED/Contents/MacOS/service" --write-plists > "$WRITE_PLISTS_LOG" 2>&1 < /dev/null &
  pid=$!
  while [ "$polls" -lt "$WRITE_PLISTS_POLLS" ]; do
    if ! pid_alive "$pid"; then
      wait "$pid"
      status=$?
      return "$status"
    fi
    sleep "$WRITE_PLISTS_POLL"
    polls=$((polls + 1))
  done
  kill -TERM "$pid" 2>/dev/null
  sleep "$TERM_WAIT"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 124
}

restore_old_bundle() {
  [ "$bundle_swapped" = 1 ] || return 0
  if [ ! -d "$INSTALLED.bak" ] || [ -L "$INSTALLED.bak" ]; then
    log_line "CRITICAL: valid application backup is unavailable"
    return 1
  fi
  if [ -e "$INSTALLED" ] || [ -L "$INSTALLED" ]; then
    if [ -e "$INSTALLED.failed-update" ] || [ -L "$INSTALLED.failed-update" ] ||
      ! mv "$INSTALLED" "$INSTALLED.failed-update" 2>/dev/null; then
      log_line "CRITICAL: could not vacate failed bundle safely"
      return 1
    fi
  fi
  if ! mv "$INSTALLED.bak" "$INSTALLED" 2>/dev/null; then
    log_line "CRITICAL: failed to restore application bundle"
    if [ ! -e "$INSTALLED" ] && [ ! -L "$INSTALLED" ]; then
      mv "$INSTALLED.failed-update" "$INSTALLED" 2>/dev/null
    fi
    return 1
  fi
  rm -rf "$INSTALLED.failed-update" 2>/dev/null
  bundle_swapped=0
  return 0
}

rollback_transaction() {
  [ "$rollback_done" = 1 ] && return 0
  rollback_done=1
  restore_failed=0
  stop_daemon || restore_failed=1
  capture_stopping_agent_pids
  stop_agents || restore_failed=1
  restore_old_bundle || restore_failed=1
  cp "$DAEMON_PLIST_BAK" "$DAEMON_PLIST" 2>/dev/null || restore_failed=1
  cp "$AGENT_PLIST_BAK" "$AGENT_PLIST" 2>/dev/null || restore_failed=1
  touch "$FAILURE_MARKER" 2>/dev/null || restore_failed=1
  load_daemon || restore_failed=1
  daemon_ready || restore_failed=1
  bootstrap_agents || restore_failed=1
  agent_ready || restore_failed=1
  if [ "$restore_failed" = 0 ]; then
    { daemon_snapshot_stable && agent_snapshot_stable; } || restore_failed=1
  fi
  if [ "$restore_failed" = 1 ]; then
    log_line "CRITICAL: rollback restoration failed"
  else
    log_line "Rollback daemon and agents verified healthy"
  fi
}

rollback_done=0
bundle_swapped=0
trap rollback_transaction EXIT

for u in $USER_LIST; do
  for pid in $(user_app_pids "$u"); do
    if is_gui_args "$(proc_args "$pid")"; then
      case " $gui_uids " in *" $u "*) ;; *) gui_uids="$gui_uids $u" ;; esac
      break
    fi
  done
done

capture_agent_snapshot || fail "old LaunchAgent readiness check failed before shutdown"
capture_stopping_agent_pids
stop_daemon || fail "daemon did not stop before bundle swap"
stop_agents || fail "old LaunchAgent did not stop before bundle swap"
stop_user_bundle_processes || fail "Pallorin GUI process did not stop before bundle swap"

staged_bundle="$STAGING/staged.app"
if [ -e "$staged_bundle" ] || [ -L "$staged_bundle" ]; then
  fail "staged bundle path already exists, aborting"
fi
if ! "$DITTO" "$COPIED_BUNDLE" "$staged_bundle" >/dev/null 2>&1; then
  rm -rf "$staged_bundle"
  fail "ditto failed, aborting update"
fi
if [ ! -d "$staged_bundle/Contents/MacOS" ] || [ ! -f "$staged_bundle/Contents/MacOS/$APP" ] ||
  [ ! -f "$staged_bundle/Contents/MacOS/service" ] || [ ! -f "$staged_bundle/Contents/Info.plist" ]; then
  rm -rf "$staged_bundle"
  fail "staged bundle validation failed, aborting"
fi
if ! mv "$INSTALLED" "$INSTALLED.bak" 2>/dev/null; then
  rm -rf "$staged_bundle"
  fail "backup mv failed, aborting"
fi
bundle_swapped=1
mv "$staged_bundle" "$INSTALLED" 2>/dev/null || fail "replacement mv failed, restoring backup"
{ chown -R "root:$OWNER_GROUP" "$INSTALLED" && chmod -R go-w "$INSTALLED"; } 2>/dev/null ||
  fail "chown failed, restoring backup"
"$XATTR" -r -d com.apple.quarantine "$INSTALLED" >/dev/null 2>&1
for hardened in "$INSTALLED" "$INSTALLED/Contents" "$INSTALLED/Contents/MacOS" \
  "$INSTALLED/Contents/MacOS/service" "$INSTALLED/Contents/MacOS/$APP"; do
  { chown "root:$OWNER_GROUP" "$hardened" && chmod 755 "$hardened"; } 2>/dev/null ||
    fail "hardening failed, restoring backup"
done
if ! write_new_plists; then
  log_line "CRITICAL: new binary failed to write plists"
  cat "$WRITE_PLISTS_LOG" >> "$LOG" 2>/dev/null
  exit 1
fi
log_line "Plist definitions written by new binary"
load_daemon || fail "CRITICAL: daemon reload failed, restoring backup"
daemon_ready || fail "CRITICAL: daemon failed readiness check, restoring"
{ bootstrap_agents && agent_ready; } || fail "CRITICAL: agent bootstrap failed, rolling back"
{ daemon_snapshot_stable && agent_snapshot_stable; } ||
  fail "CRITICAL: daemon or agent stopped before commit, restoring"

rollback_done=1
bundle_swapped=0
rm -rf "$INSTALLED.bak" 2>/dev/null || log_line "WARNING: committed update but could not remove backup"
for u in $gui_uids; do
  "$LAUNCHCTL" asuser "$u" "$OPEN" -a "$INSTALLED" >/dev/null 2>&1
done
log_line "Done!"
rm -rf "$STAGING"
exit 0
)__";

// These characters have no special meaning to the shell in the script's assignments; spaces,
// quotes, dollar signs and line breaks are left out. With a space let through, STAGING=/a b would
// run b as a command and leave STAGING unset afterwards. The ranges are written out, so the answer
// does not depend on the locale and bytes above 127 are refused.
bool path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-';
}

// The empty test is needed because std::all_of is true for an empty range. Callers also rely on
// it: is_path reads front() only after this has returned true.
bool all_of(std::string_view text, bool (*ok)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), ok);
}

// Demands an absolute path, so that the script does not depend on the folder it is started in and
// no path can begin with a hyphen, which mv, cp or rm would read as an option.
bool is_path(std::string_view text) { return all_of(text, path_char) && text.front() == '/'; }
// Leaves out the slash because the script builds paths such as $INSTALLED/Contents/MacOS/$APP and
// job targets such as system/$DAEMON_LABEL, where a slash would add a level.
bool is_name(std::string_view text) {
  return all_of(text, [](char c) { return path_char(c) && c != '/'; });
}
// Accepts ids separated by single spaces, such as 501 502. An empty list has to be refused here:
// the script's loops would run zero times, capture_agent_snapshot would succeed with no pids, and
// agent_snapshot_stable would later fail on that empty record, so the update would stop the
// daemon, swap the bundle and then roll back.
bool is_user_list(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' ||
      text.find("  ") != std::string_view::npos) {
    return false;
  }
  // With outer and doubled spaces ruled out above, a remaining space can only stand between two
  // runs of digits.
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ' '; });
}
// Digits and dots, so 2 and 0.5 pass while 2s and -1 do not. These values go to sleep. In
// wait_rule a pass sleeps STEP, plus HOLD when its first check succeeded, so 3 passes with HOLD 2
// and STEP 1 sleep at most 9 seconds. HOLD separates the two checks: a daemon first seen as pid
// 400 and then, restarted, as pid 412 fails daemon_snapshot_stable.
bool is_seconds(std::string_view text) {
  return all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Works in place from left to right. from must not be empty, since an empty text is found at every
// position and the loop would not end. Neither view may point into text, whose buffer can move
// when it grows.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text, so that a replacement containing from is not searched
    // again; putting aa for a would otherwise never finish.
    at += to.size();
  }
}

}  // namespace

// Gives the script with its marks unfilled. Its order matters to whoever edits it: the new bundle
// is copied to the staging folder and checked for its main files before the installed one is moved
// to .bak, and bundle_swapped is set right after that move. A failure before the move therefore
// leaves the installed bundle in place, while a later one makes restore_old_bundle bring the
// backup back.
const std::string& update_script_template() {
  // Built once, on the first call, even when threads race for it, and kept until the program ends,
  // so the returned reference stays valid.
  static const std::string text(kScript);
  return text;
}

// Returns the finished script, or InvalidInput for the first value that fails its check. The
// script has no set -e, so a step added to the template needs its own fail call to stop the
// update. fail exits, and the EXIT trap runs rollback_transaction, which sets rollback_done first
// so that it does its work only once. The commit sets rollback_done too; after it, a backup that
// cannot be removed is logged and nothing is undone.
zyk::Result<std::string> fill_update_script(const UpdateScriptParams& p) {
  // Users is apart from Name because it may hold spaces, and its mark is the one that stands in
  // quotes in the template. Count is apart from Seconds because the shell compares it with -lt,
  // which needs whole numbers and would fail on 0.5.
  enum class Kind { Path, Name, Users, Seconds, Count };
  // placeholder can be a view because it points at string literals; text owns its characters
  // because the counts come from std::to_string temporaries.
  struct Value {
    std::string_view placeholder;
    std::string text;
    Kind kind;
  };
  // Has one row for each mark; the order only decides which error is reported first. Some values
  // name things that must exist before the script runs: it logs into STAGING, copies the new
  // bundle from COPIED_BUNDLE, and in a rollback restores the two plist backups, which it does not
  // make itself. TMP_ROOT and APP must match where the processes put their sockets,
  // TMP_ROOT/APP-501/ipc for user 501, or the readiness checks fail.
  const std::vector<Value> values = {
      {"AGENT_PLIST", p.agent_plist, Kind::Path},
      {"USER_LIST", p.user_list, Kind::Users},
      {"AGENT_LABEL", p.agent_label, Kind::Name},
      {"APP", p.app_name, Kind::Name},
      {"DAEMON_LABEL", p.daemon_label, Kind::Name},
      {"DAEMON_PLIST", p.daemon_plist, Kind::Path},
      {"STAGING", p.staging_folder, Kind::Path},
      {"INSTALLED", p.installed_bundle, Kind::Path},
      {"DAEMON_PLIST_BAK", p.daemon_plist_backup, Kind::Path},
      {"AGENT_PLIST_BAK", p.agent_plist_backup, Kind::Path},
      {"COPIED_BUNDLE", p.copied_bundle, Kind::Path},
      {"OWNER_GROUP", p.owner_group, Kind::Name},
      {"TMP_ROOT", p.tmp_root, Kind::Path},
      {"FAILURE_MARKER", p.failure_marker, Kind::Path},
      {"LAUNCHCTL", p.launchctl, Kind::Path},
      {"DITTO", p.ditto, Kind::Path},
      {"XATTR", p.xattr, Kind::Path},
      {"OPEN", p.open, Kind::Path},
      {"PASSES", std::to_string(p.passes), Kind::Count},
      {"HOLD", p.hold_seconds, Kind::Seconds},
      {"STEP", p.step_seconds, Kind::Seconds},
      {"WRITE_PLISTS_POLLS", std::to_string(p.write_plists_polls), Kind::Count},
      {"WRITE_PLISTS_POLL", p.write_plists_poll_seconds, Kind::Seconds},
      {"TERM_WAIT", p.term_wait_seconds, Kind::Seconds},
  };
  std::string text(kScript);
  for (const auto& v : values) {
    // Starts as refused, so a Kind without a case below would be turned down rather than inserted
    // unchecked.
    bool ok = false;
    switch (v.kind) {
      case Kind::Path:
        ok = is_path(v.text);
        break;
      case Kind::Name:
        ok = is_name(v.text);
        break;
      case Kind::Users:
        ok = is_user_list(v.text);
        break;
      case Kind::Seconds:
        ok = is_seconds(v.text);
        break;
      case Kind::Count:
        // std::to_string gives digits with at most a leading minus, so only the sign and zero need
        // a test. With 0 passes wait_rule would fail without checking its condition once; with 0
        // polls write_new_plists would go straight to killing the service and return 124.
        ok = v.text.front() != '-' && v.text != "0";
        break;
    }
    if (!ok) {
      return zyk::make_error(
          zyk::ErrorKind::InvalidInput,
          "update script value " + std::string(v.placeholder) + " holds unsafe characters");
    }
    // The closing braces are part of the searched text, so filling DAEMON_PLIST leaves
    // DAEMON_PLIST_BAK alone. No accepted value can contain a brace, so an inserted value cannot
    // form a new mark for a later row.
    replace_every(text, "{{" + std::string(v.placeholder) + "}}", v.text);
  }
  // No mark is left as long as the table and the template agree. A new mark without a row would
  // reach the shell as literal text, braces included.
  return text;
}

}  // namespace libpallorin::updater
