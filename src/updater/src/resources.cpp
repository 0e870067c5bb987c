// The texts compiled into the service: the two launch-definition templates
// and the three administrator scripts. The words "pallorin"/"Pallorin" and
// "com.vedrane.pallorin" in the templates are placeholders that
// fill_plist_template replaces; the scripts are carried as written.

#include <array>
#include <optional>
#include <string_view>

#include <updater/launch_definitions.hpp>

namespace libpallorin::updater {
namespace {

// With app name Tessaly the label becomes com.vedrane.Tessaly_service, the base name of the file
// that daemon_plist_path builds, so a change to one needs the same change in the other. The
// bundle-identifier step matches the all-lower-case com.vedrane.pallorin; the label has a capital
// P, so that step passes it by. The log paths hold the bare lower-case word and receive the app
// name. KeepAlive has launchd start the program again whenever it exits, and ThrottleInterval
// keeps those starts at least one second apart.
constexpr std::string_view kDaemonPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>com.vedrane.Pallorin_service</string>
    <key>AssociatedBundleIdentifiers</key>
    <string>com.vedrane.pallorin</string>
    <key>KeepAlive</key>
    <true/>
    <key>ThrottleInterval</key>
    <integer>1</integer>
    <key>ProgramArguments</key>
    <array>
        <string>/bin/sh</string>
        <string>-c</string>
        <string>/Applications/Pallorin.app/Contents/MacOS/service</string>
    </array>
    <key>RunAtLoad</key>
    <true/>
    <key>WorkingDirectory</key>
    <string>/Applications/Pallorin.app/Contents/MacOS/</string>
    <key>StandardErrorPath</key>
    <string>/var/log/pallorin_service.err</string>
    <key>StandardOutPath</key>
    <string>/var/log/pallorin_service.out</string>
</dict>
</plist>
)";

// The label has to match the base name from agent_plist_path, here com.vedrane.Tessaly_server for
// app name Tessaly. LimitLoadToSessionType lets launchd load the agent both at the login window
// and in a logged-in graphical session. SuccessfulExit set to false means a restart follows a
// failing exit, while an exit with status zero ends the job, unlike the daemon's unconditional
// KeepAlive. The program is run directly with --server as its own argument, not through a shell.
constexpr std::string_view kAgentPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>com.vedrane.Pallorin_server</string>
    <key>AssociatedBundleIdentifiers</key>
    <string>com.vedrane.pallorin</string>
    <key>LimitLoadToSessionType</key>
    <array>
        <string>LoginWindow</string>
        <string>Aqua</string>
    </array>
    <key>KeepAlive</key>
    <dict>
        <key>SuccessfulExit</key>
        <false/>
        <key>AfterInitialDemand</key>
        <false/>
    </dict>
    <key>ThrottleInterval</key>
    <integer>1</integer>
    <key>RunAtLoad</key>
    <true/>
    <key>ProgramArguments</key>
    <array>
        <string>/Applications/Pallorin.app/Contents/MacOS/Pallorin</string>
        <string>--server</string>
    </array>
    <key>WorkingDirectory</key>
    <string>/Applications/Pallorin.app/Contents/MacOS/</string>
    <key>ProcessType</key>
    <string>Interactive</string>
</dict>
</plist>
)";

// Takes the two filled definitions as text, plus a user name whose two settings files are copied
// to root's preferences. "quoted form of" turns each definition into one shell word, so its quotes
// and line breaks survive the echo. The parts are joined by semicolons, so a failed copy does not
// keep the daemon from being loaded, and the last launchctl command decides the exit status. The
// old job is taken out before the new one goes in, and "|| true" covers the case where none was
// loaded. The agent's file is written here but not loaded.
constexpr std::string_view kInstallScript = R"(on run {daemon_file, agent_file, user}

  set sh1 to "echo " & quoted form of daemon_file & " > /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist && chown root:wheel /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist;"

  set sh2 to "echo " & quoted form of agent_file & " > /Library/LaunchAgents/com.vedrane.Pallorin_server.plist && chown root:wheel /Library/LaunchAgents/com.vedrane.Pallorin_server.plist;"

  set sh3 to "cp -rf /Users/" & user & "/Library/Preferences/com.vedrane.Pallorin/Pallorin.toml /var/root/Library/Preferences/com.vedrane.Pallorin/;"

  set sh4 to "cp -rf /Users/" & user & "/Library/Preferences/com.vedrane.Pallorin/Pallorin2.toml /var/root/Library/Preferences/com.vedrane.Pallorin/;"

  set sh5 to "launchctl bootout system/com.vedrane.Pallorin_service 2>/dev/null || launchctl unload -w /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist 2>/dev/null || true; launchctl bootstrap system /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist 2>/dev/null || launchctl load -w /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist;"

  set sh to sh1 & sh2 & sh3 & sh4 & sh5

  do shell script sh with prompt "Pallorin wants to install daemon and agent" with administrator privileges
end run
)";

// The daemon is unloaded while its file still exists, because launchctl unload finds the job
// through that path. Semicolons let both removals run even if the unload fails. The agent's file
// is removed without unloading a running agent.
constexpr std::string_view kUninstallScript =
    R"(set sh to "launchctl unload -w /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist; /bin/rm /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist; /bin/rm /Library/LaunchAgents/com.vedrane.Pallorin_server.plist"

do shell script sh with prompt "Pallorin wants to unload daemon" with administrator privileges
)";

// The bundle is made root-owned and not writable by group or others: a
// user-owned bundle would let that user replace the root daemon's
// executable.
constexpr std::string_view kUpdateScript = R"(on run {daemon_file, agent_file, user, cur_pid, source_dir}

  set unload_service to "launchctl unload -w /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist || true;"

  set kill_others to "pgrep -x 'Pallorin' | grep -v " & cur_pid & " | xargs kill -9 || true;"

  set copy_files to "(rm -rf /Applications/Pallorin.app && ditto " & quoted form of source_dir & " /Applications/Pallorin.app && chown -R root:wheel /Applications/Pallorin.app && chmod -R go-w /Applications/Pallorin.app && (xattr -r -d com.apple.quarantine /Applications/Pallorin.app || true)) || exit 1;"

  set sh1 to "echo " & quoted form of daemon_file & " > /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist && chown root:wheel /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist;"

  set sh2 to "echo " & quoted form of agent_file & " > /Library/LaunchAgents/com.vedrane.Pallorin_server.plist && chown root:wheel /Library/LaunchAgents/com.vedrane.Pallorin_server.plist;"

  set load_service to "launchctl load -w /Library/LaunchDaemons/com.vedrane.Pallorin_service.plist;"

  set agent_label_cmd to "agent_label=$(basename /Library/LaunchAgents/com.vedrane.Pallorin_server.plist .plist);"

  set load_agent to "if [ -n \"$uid\" ]; then launchctl bootstrap gui/$uid /Library/LaunchAgents/com.vedrane.Pallorin_server.plist 2>/dev/null || launchctl bootstrap user/$uid /Library/LaunchAgents/com.vedrane.Pallorin_server.plist 2>/dev/null || launchctl load -w /Library/LaunchAgents/com.vedrane.Pallorin_server.plist || true; launchctl kickstart -k gui/$uid/$agent_label 2>/dev/null || launchctl kickstart -k user/$uid/$agent_label 2>/dev/null || true; else launchctl load -w /Library/LaunchAgents/com.vedrane.Pallorin_server.plist || true; fi;"

  set unload_agent to "if [ -n \"$uid\" ]; then launchctl bootout gui/$uid /Library/LaunchAgents/com.vedrane.Pallorin_server.plist 2>/dev/null || launchctl bootout user/$uid /Library/LaunchAgents/com.vedrane.Pallorin_server.plist 2>/dev/null || launchctl unload -w /Library/LaunchAgents/com.vedrane.Pallorin_server.plist || true; else launchctl unload -w /Library/LaunchAgents/com.vedrane.Pallorin_server.plist || true; fi;"

  set check_source to "test -d " & quoted form of source_dir & " || exit 1;"

  set resolve_uid to "uid=$(id -u " & quoted form of user & " 2>/dev/null || true);"

  set sh to "set -e;" & check_source & resolve_uid & unload_agent & unload_service & kill_others & copy_files & sh1 & sh2 & load_service & agent_label_cmd & load_agent

  do shell script sh with prompt "Pallorin wants to update itself" with administrator privileges
end run
)";

// Both views refer to string literals with static storage, so a Resource owns nothing and may be
// copied freely.
struct Resource {
  std::string_view name;
  std::string_view text;
};

// The lookup is linear, so the order of the rows carries no meaning. The count has to match the
// rows: a smaller one does not compile, and a larger one adds entries with an empty name that a
// lookup of an empty name would find.
constexpr std::array<Resource, 5> kResources{{
    {"agent.plist", kAgentPlist},
    {"daemon.plist", kDaemonPlist},
    {"install.scpt", kInstallScript},
    {"uninstall.scpt", kUninstallScript},
    {"update.scpt", kUpdateScript},
}};

}  // namespace

// Matches the whole name exactly, so "Agent.plist" finds nothing. The returned view stays valid
// for the life of the process, and callers that want to edit the text make their own copy, as
// fill_plist_template does.
std::optional<std::string_view> embedded_resource(std::string_view name) {
  for (const auto& r : kResources) {
    if (r.name == name) return r.text;
  }
  return std::nullopt;
}

}  // namespace libpallorin::updater
