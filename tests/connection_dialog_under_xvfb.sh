#!/bin/bash
# The connection dialog in a real window on a virtual X display, driven by real keys:
# Enter creates a session the game then plays in; Escape cancels, the five-line message
# comes up and, once it is acknowledged, the program ends.
# Usage: connection_dialog_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
rm -rf "$work" && mkdir -p "$work"
data=$(dirname "$program")
cp "$data/img.dat" "$data/front1.map" "$data/DefMusic.dxw" "$work/"

fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; exit 1; }

# The first visible window of the program whose name matches; waits for it.
await_window() {
    local pattern=$1 window=""
    for _ in $(seq 150); do
        for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
            if xdotool getwindowname "$w" 2>/dev/null | grep -q "$pattern"; then window=$w; break; fi
        done
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window '$pattern' appeared: $(cat "$work/out.txt")"
    xdotool windowfocus --sync "$window" 2>/dev/null
    echo "$window"
}

await_end() {
    for _ in $(seq 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end"
    wait "$pid"
}

port=$((20000 + RANDOM % 20000))

# Create: the dialog opens on creating a session with the given name; Enter is OK.
"$program" --start --name Dialog --port "$port" --unit 3 --dir "$work" --ticks 100000 \
    --trace "$work/trace.jsonl" >"$work/out.txt" 2>&1 &
pid=$!
dialog=$(await_window '接続') || exit 1
sleep 0.3
xdotool key --clearmodifiers Return
for _ in $(seq 200); do
    tail -n 1 "$work/trace.jsonl" 2>/dev/null | grep -q '"Host":true' && break
    sleep 0.05
done
tail -n 1 "$work/trace.jsonl" | grep -q '"Host":true' || fail "the created session is not hosted here"
grep -q 'Dialog さんがログインしました。' "$work/netplay.log" || fail "no login line"
# The game window has the focus back (its caption is the plain title again).
game=$(await_window '^Korvastel$') || exit 1
xdotool key Escape
await_end
status=$?
[ "$status" -eq 0 ] || fail "the game ended with $status: $(cat "$work/out.txt")"

# Cancel: Escape in the dialog; the message box is acknowledged with Return.
rm -f "$work/netplay.log"
"$program" --start --name Dialog --port "$port" --dir "$work" >"$work/out.txt" 2>&1 &
pid=$!
dialog=$(await_window '接続') || exit 1
sleep 0.3
xdotool key --clearmodifiers Escape
box=""
for _ in $(seq 100); do
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        [ "$w" != "$dialog" ] && box=$w
    done
    [ -n "$box" ] && break
    sleep 0.1
done
[ -n "$box" ] || fail "no message box after cancelling"
xdotool windowfocus --sync "$box" 2>/dev/null
sleep 0.3
xdotool key --clearmodifiers Return
await_end
status=$?
[ "$status" -ne 0 ] || fail "a cancelled connection ended the program as a success"
# Play had begun before the session opened (its first log line is written); nobody logged in.
grep -q 'さんがログインしました' "$work/netplay.log" 2>/dev/null && fail "a player logged in after cancelling"
[ -e "$work/ERRORS.LOG" ] && grep -q cancelled "$work/ERRORS.LOG" && fail "the cancel was logged as an error"
echo "PASS"
