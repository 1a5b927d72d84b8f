# Helpers of the scripts that drive the game in windows on a virtual X display (sourced).
# They expect $program to be the game's program and $pid its process, once started.

# Ends the test as failed, and the game with it.
fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; exit 1; }

# A folder for a game to run in (--dir): the data files the program was built beside, and,
# when SETTINGS is given, a Korvastel.ini of its [SYSTEM] lines (printf %b: 'SCALE=1\r\n').
#   game_folder DIR [SETTINGS]
game_folder() {
    local dir=$1 data
    data=$(dirname "$program")
    mkdir -p "$dir" || fail "cannot make the game folder $dir"
    cp "$data/img.dat" "$data/front1.map" "$data/DefMusic.dxw" "$dir/" || fail "no game data beside $program"
    if [ "$#" -ge 2 ]; then
        printf '[SYSTEM]\r\n%b' "$2" >"$dir/Korvastel.ini" || fail "cannot write the settings in $dir"
    fi
}

# Tries a check until it holds; gives up only after far longer than it ever takes, so
# that a slow, busy machine is waited for and only a fault fails.
patience=${KV_PATIENCE_SECONDS:-120}
eventually() {
    local until=$((SECONDS + patience))
    until "$@"; do
        [ "$SECONDS" -ge "$until" ] && return 1
        sleep 0.05
    done
}

# The first visible window of the game whose name matches, other than the one to skip,
# in $found. A window takes no input before it has been drawn, so what is typed or
# clicked as soon as it is found waits for it, in its order.
found=""
find_window() {
    local pattern=$1 skip=${2:-}
    found=""
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        [ "$w" = "$skip" ] && continue
        if xdotool getwindowname "$w" 2>/dev/null | grep -q "$pattern"; then found=$w; return 0; fi
    done
    return 1
}

# Whether the game has ended.
ended() { ! kill -0 "$pid" 2>/dev/null; }
