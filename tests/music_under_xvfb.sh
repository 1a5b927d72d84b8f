#!/bin/bash
# What a game in a window sends to the sound card, recorded by SDL's disk audio driver:
# silence in a game without effects unless the music is asked for, by MUSIC=1 in the
# settings or by --music. The seed is fixed, so that no item can turn up under the
# parked unit and sound its pick-up.
# Usage: music_under_xvfb.sh PROGRAM WORKDIR   (run inside xvfb-run)
set -u
unset SDL_VIDEODRIVER
program=$1
work=$2
source "$(dirname "$0")/support/xvfb_helpers.sh"
rm -rf "$work"

# run NAME SETTINGS MUSIC(yes|no) ARGS...
run() {
    local name=$1 settings=$2 music=$3
    shift 3
    local dir=$work/$name
    game_folder "$dir" "SCALE=1\r\n$settings"
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$dir/sound.raw" \
        "$program" --start --solo --window --seed 1 --ticks 100 --dir "$dir" "$@" >"$dir/out.txt" 2>&1 &
    pid=$!
    eventually find_window '' || fail "$name: no game window appeared: $(cat "$dir/out.txt")"
    xdotool windowfocus --sync "$found" 2>/dev/null
    eventually ended || fail "$name: the run did not end"
    wait "$pid"
    local status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "$name: the run ended with $status: $(cat "$dir/out.txt")"
    [ -s "$dir/sound.raw" ] || fail "$name: nothing was recorded"
    local sounding
    sounding=$(tr -d '\000' <"$dir/sound.raw" | head -c 1000 | wc -c)
    if [ "$music" = yes ]; then
        [ "$sounding" -gt 0 ] || fail "$name: no music was played"
    else
        [ "$sounding" -eq 0 ] || fail "$name: something played though no music was asked for"
    fi
}

run silent '' no
run setting 'MUSIC=1\r\n' yes
run option '' yes --music
run switched_off 'MUSIC=0\r\n' no
echo "PASS"
