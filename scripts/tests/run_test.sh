#!/usr/bin/env bash
# scripts/run over fake tools: what it builds, what it says when the daemon
# cannot start or no window shows, and the pictures of the windows it prints.
# run_test.sh <source root>
set -uo pipefail
src="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$tmp/root/scripts" "$tmp/build/ipc-bundle" "$tmp/build/bin" "$tmp/path"
cp "$src/scripts/run" "$tmp/root/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tmp/root/scripts/deps"
printf '#!/bin/sh\necho "$TARGETS" >"%s/targets"\n' "$tmp" >"$tmp/root/scripts/build"
printf '#!/bin/sh\necho 0\n' >"$tmp/path/id"
# xvfb-run's options, then the program.
cat >"$tmp/path/xvfb-run" <<'FAKE'
#!/bin/bash
while [ "${1:-}" = -a ] || [ "${1:-}" = -s ]; do
  [ "$1" = -s ] && shift
  shift
done
exec "$@"
FAKE
chmod +x "$tmp/path/"*

run() {  # run <daemon body> <Tessaly body> [args...]
  printf '#!/bin/bash\n%s\n' "$1" >"$tmp/build/ipc-bundle/service"
  printf '#!/bin/bash\n%s\n' "$2" >"$tmp/build/bin/Tessaly"
  chmod +x "$tmp/build/ipc-bundle/service" "$tmp/build/bin/Tessaly"
  shift 2
  rm -f "$tmp/targets"
  env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tmp/path:$PATH" BUILD_DIR="$tmp/build" \
    timeout 60 bash "$tmp/root/scripts/run" "$@" >"$tmp/out" 2>"$tmp/err"
}

# A daemon that exits at once (another one holds its socket); Tessaly shows
# its session window only.
run 'echo "Address already in use" >&2; exit 1' \
  'f="$TESSALY_SCREENSHOT_DIR/window-1.png"; echo png >"$f"; echo "$f"; [ "$1" = --connect ] || exit 3' \
  --connect 123456789
[ "$(cat "$tmp/targets" 2>/dev/null)" = "shipped bridge_probe" ] ||
  fail "built '$(cat "$tmp/targets" 2>/dev/null)', not only what it runs"
grep -qx "scripts/run: the service daemon did not start (see its log)" "$tmp/err" ||
  fail "no word of the daemon that did not start: $(cat "$tmp/err")"
grep -qx "$tmp/build/screenshots/window-1.png" "$tmp/out" || fail "no path of the window's picture: $(cat "$tmp/out")"
grep -q "no window" "$tmp/err" && fail "a window showed, yet: $(cat "$tmp/err")"

# A daemon that serves; Tessaly ends before any window shows.
run 'echo $$ >'"$tmp"'/daemon.pid; exec sleep 30' 'exit 0'
grep -q "daemon did not start" "$tmp/err" && fail "a serving daemon reported as not started"
grep -qx "scripts/run: no window of Tessaly showed" "$tmp/err" || fail "no word of the missing window: $(cat "$tmp/err")"
pid="$(cat "$tmp/daemon.pid" 2>/dev/null)"
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  fail "the daemon outlived scripts/run"
  kill "$pid"
fi

[ "$failures" -eq 0 ] && echo "scripts/run: all cases passed"
exit "$failures"
