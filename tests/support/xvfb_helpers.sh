# Helpers of the scripts that drive the game in windows on a virtual X display (sourced).
# They expect $pid to be the game's process.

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
