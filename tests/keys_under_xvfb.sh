#!/bin/bash
# The real window on a virtual X display, played with real key events: xdotool types
# into the focused game window, and the trace must show the game reacting to them.
# Usage: keys_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
# The real X display of xvfb-run, whatever driver the caller chose for other tests.
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"
# The settings choose the window's size when the command line does not.
game_folder "$work" 'SCALE=1\r\n'

# Plays until Escape ends it.
"$program" --start --solo --unit 0 --name Xvfb --dir "$work" --trace "$work/trace.jsonl" \
    >"$work/out.txt" 2>&1 &
pid=$!

eventually find_window '' || fail "no game window appeared: $(cat "$work/out.txt")"
window=$found
# Without a window manager nobody gives the window the focus: take it, and keep it,
# since the game's timer only runs while its window is active.
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
xdotool getwindowgeometry "$window" | grep -q 'Geometry: 640x480' ||
    fail "the window is not at the settings' scale: $(xdotool getwindowgeometry "$window")"

# Waits until the trace's last line matches a pattern.
last_line_has() { tail -n 1 "$work/trace.jsonl" 2>/dev/null | grep -q "$1"; }
await() { eventually last_line_has "$1" || fail "the trace never showed $1; last line: $(tail -c 400 "$work/trace.jsonl")"; }

await '"Scene":9,'
xdotool keydown space
await '"ControlFlags":16,'
xdotool keyup space
await '"ControlFlags":0,'
xdotool key m
await '"MapMode":true'
xdotool key m
await '"MapMode":false'
xdotool key Escape

eventually ended || fail "Escape did not end the game"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with $status: $(cat "$work/out.txt")"
grep -q 'ネットプレイ終了' "$work/netplay.log" || fail "play did not end in the log"
echo "PASS"
