#!/bin/bash
# The connection dialog in a real window on a virtual X display, driven by real keys:
# Enter creates a session the game then plays in; Escape cancels, the five-line message
# comes up and, once it is acknowledged, the program ends.
# Usage: connection_dialog_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"
game_folder "$work"

# Waits for a window (see find_window) and gives it the focus.
await_window() {
    eventually find_window "$@" || fail "no window '$1' appeared: $(cat "$work/out.txt")"
    xdotool windowfocus --sync "$found" 2>/dev/null
}

await_end() {
    eventually ended || fail "the program did not end"
    wait "$pid"
}

port=$((20000 + RANDOM % 20000))

# Create: the dialog opens on creating a session with the given name; Enter is OK.
"$program" --start --name Dialog --port "$port" --unit 3 --dir "$work" \
    --trace "$work/trace.jsonl" >"$work/out.txt" 2>&1 &
pid=$!
await_window '接続'
xdotool key --clearmodifiers Return
hosted() { tail -n 1 "$work/trace.jsonl" 2>/dev/null | grep -q '"Host":true'; }
eventually hosted || fail "the created session is not hosted here"
grep -q 'Dialog さんがログインしました。' "$work/netplay.log" || fail "no login line"
# The game window takes the focus from the closed dialog: the focus moved between the
# game's own windows, so the caption stays the session's.
await_window '^TCP/IP ： Korvastel$'
game=$found
# Once the game has run a tick after taking the focus, the caption it shows stays.
xdotool windowfocus --sync "$game"
last_tick() { tail -n 1 "$work/trace.jsonl" 2>/dev/null | sed -n 's/^{"Tick":\([0-9]*\),.*/\1/p'; }
focused_at=$(last_tick)
ticked_since() { [ "$(last_tick)" -gt "$((focused_at + 1))" ]; }
eventually ticked_since || fail "the game stopped after taking the focus"
caption=$(xdotool getwindowname "$game")
[ "$caption" = "TCP/IP ： Korvastel" ] || fail "the session's caption became '$caption'"
xdotool key Escape
await_end
status=$?
[ "$status" -eq 0 ] || fail "the game ended with $status: $(cat "$work/out.txt")"

# Cancel: Escape in the dialog; the message box is acknowledged with Return.
rm -f "$work/netplay.log"
"$program" --start --name Dialog --port "$port" --dir "$work" >"$work/out.txt" 2>&1 &
pid=$!
await_window '接続'
dialog=$found
xdotool key --clearmodifiers Escape
await_window '' "$dialog"
xdotool key --clearmodifiers Return
await_end
status=$?
[ "$status" -ne 0 ] || fail "a cancelled connection ended the program as a success"
# Play had begun before the session opened (its first log line is written); nobody logged in.
grep -q 'さんがログインしました' "$work/netplay.log" 2>/dev/null && fail "a player logged in after cancelling"
[ -e "$work/ERRORS.LOG" ] && grep -q cancelled "$work/ERRORS.LOG" && fail "the cancel was logged as an error"
echo "PASS"
