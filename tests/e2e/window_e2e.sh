#!/usr/bin/env bash
# Starts the launcher on the X display given by xvfb-run and checks, as a player would see it:
# the settings template on first start, the 900 × 560 borderless window, the title-bar drag,
# the close control (exit status 0), and the fatal report when no window can be created.
set -euo pipefail

launcher=$1
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

failures=0
passes=0
check() {  # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $name" >&2
        failures=$((failures + 1))
    fi
}

# A clean environment: only the data root and what the toolkit needs.
run_launcher() {
    env -u SYNC_URL -u RELEASES_HOST -u ZARVO_SERVER_URL -u ZARVO_AUTH_URL -u ZARVO_DATABASE \
        -u ZARVO_CLIENT_DIR -u GAME_EXECUTABLE -u QT_QPA_PLATFORM \
        APPDATA="$work/appdata" SYNC_URL=http://127.0.0.1:1 RELEASES_HOST=http://127.0.0.1:1 \
        ASAN_OPTIONS=detect_leaks=0 "$@"
}

window_geometry() {  # prints "X Y W H" of the window
    xdotool getwindowgeometry --shell "$window" | awk -F= '
        /^X=/ {x=$2} /^Y=/ {y=$2} /^WIDTH=/ {w=$2} /^HEIGHT=/ {h=$2} END {print x, y, w, h}'
}

# First start: the launcher writes its settings template and opens its window.
run_launcher "$launcher" 2>"$work/stderr" &
pid=$!
# The shown window: Qt also makes a hidden 1 x 1 one of the same name.
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Zarvo Launcher$' | head -n 1)
check "window appears" test -n "$window"
check "settings template written" grep -qx '# Zarvo launcher configuration.' "$work/appdata/zarvo/session.toml"
check "template has 36 lines" test "$(wc -l <"$work/appdata/zarvo/session.toml")" -eq 36

sleep 1
read -r x y w h < <(window_geometry)
check "window is 900 x 560" test "$w x $h" = "900 x 560"

# Drag the title bar by (+60, +40): the window follows the pointer.
xdotool mousemove $((x + 150)) $((y + 12)) mousedown 1
for step in 1 2 3 4; do
    xdotool mousemove $((x + 150 + step * 15)) $((y + 12 + step * 10))
    sleep 0.1
done
xdotool mouseup 1
# A loaded machine (the sanitizer build) may take a moment to apply the last move.
for _ in $(seq 50); do
    read -r x2 y2 _ _ < <(window_geometry)
    [ "$((x2 - x)),$((y2 - y))" = "60,40" ] && break
    sleep 0.1
done
check "drag moves the window by the pointer's movement" test "$((x2 - x)),$((y2 - y))" = "60,40"

# The close control ends the launcher at once with status 0.
xdotool mousemove $((x2 + 900 - 22)) $((y2 + 16)) click 1
status=0
timeout 20 tail --pid="$pid" -f /dev/null || true
wait "$pid" || status=$?
check "close exits with status 0" test "$status" -eq 0
check "nothing on standard error mentions a failure" bash -c "! grep -qi fatal '$work/stderr'"

# Closed by the system (Alt+F4, the taskbar) while the update worker waits on a server that never
# answers: the process ends at once with status 0 and no sanitizer report.
python3 -B -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); sys.stdout.close()
c = s.accept(); time.sleep(60)' >"$work/port" &
silent=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
env -u SYNC_URL -u RELEASES_HOST SYNC_URL="http://127.0.0.1:$(cat "$work/port")" \
    APPDATA="$work/appdata" ASAN_OPTIONS=detect_leaks=0 "$launcher" 2>"$work/stderr" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Zarvo Launcher$' | head -n 1)
sleep 1
python3 -B "$(dirname "$0")/wm_close.py" "$window"
status=0
timeout 20 tail --pid="$pid" -f /dev/null || true
wait "$pid" || status=$?
kill "$silent" 2>/dev/null || true
check "a system close exits with status 0 while the worker waits" test "$status" -eq 0
check "a system close leaves no sanitizer report" bash -c "! grep -qE 'Sanitizer|runtime error' '$work/stderr'"

# The updater's notification call: ends at once with status 0, before any settings are written.
rm -rf "$work/appdata"
status=0
run_launcher "$launcher" --DRAVIKAPP-UPDATED 1.2.3 2>"$work/stderr" >/dev/null || status=$?
check "notification call exits with status 0" test "$status" -eq 0
check "notification call writes no settings" test ! -e "$work/appdata/zarvo/session.toml"

# No usable windowing back end: a fatal report and a non-zero status.
status=0
run_launcher "$launcher" -platform no-such-platform 2>"$work/stderr" >/dev/null || status=$?
check "fatal without a window system" test "$status" -ne 0
check "fatal report on standard error" grep -q '^zarvo-launcher: fatal: ' "$work/stderr"

echo "$passes passed, $failures failed"
test "$failures" -eq 0
