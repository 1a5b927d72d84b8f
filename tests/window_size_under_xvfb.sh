#!/bin/bash
# The game's window on a desktop of 1280 x 720 without a window manager: a scale the
# desktop cannot hold, from the command line or the settings, is cut to the largest that
# fits and the player is told; full screen covers the whole screen.
# Usage: window_size_under_xvfb.sh PROGRAM WORKDIR   (inside xvfb-run -s "-screen 0 1280x720x24")
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"

xdpyinfo | grep -q 'dimensions: *1280x720 pixels' || fail "the test needs a screen of 1280 x 720: $(xdpyinfo | grep dimensions)"

geometry_is() { find_window '' && xdotool getwindowgeometry "$found" 2>/dev/null | grep -q "Geometry: $1\$"; }
position_is() { xdotool getwindowgeometry "$found" 2>/dev/null | grep -q "Position: $1 "; }

# run NAME SETTINGS EXPECTED-GEOMETRY CUT(yes|no) ARGS...
run() {
    local name=$1 settings=$2 expected=$3 cut=$4
    shift 4
    local dir=$work/$name
    game_folder "$dir" "$settings"
    "$program" --start --solo --ticks 200 --dir "$dir" "$@" >"$dir/out.txt" 2>&1 &
    pid=$!
    eventually geometry_is "$expected" ||
        fail "$name: the window is not $expected: $(xdotool getwindowgeometry "$found" 2>&1)"
    if [ "$expected" = 1280x720 ]; then
        position_is 0,0 || fail "$name: the full-screen window is not at the corner: $(xdotool getwindowgeometry "$found")"
    fi
    eventually ended || fail "$name: the run did not end"
    wait "$pid"
    local status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "$name: the run ended with $status: $(cat "$dir/out.txt")"
    if [ "$cut" = yes ]; then
        grep -q 'does not fit the desktop; it opens at scale 1 (640 x 480)' "$dir/out.txt" ||
            fail "$name: the player was not told of the cut: $(cat "$dir/out.txt")"
    else
        ! grep -q 'does not fit' "$dir/out.txt" || fail "$name: told of a cut that was not made: $(cat "$dir/out.txt")"
    fi
}

run scale_option '' 640x480 yes --scale 3 --window
run scale_setting 'SCALE=2\r\n' 640x480 yes --window
run scale_that_fits 'SCALE=1\r\n' 640x480 no --window
run full_screen '' 1280x720 no --scale 1 --fullscreen
echo "PASS"
