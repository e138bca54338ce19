#!/usr/bin/env bash
# Runs a command on an X display.
#
#   with-display.sh CMD...            on a display of the pool this runs under (below), else
#                                     on the display in DISPLAY when it answers, else on a
#                                     private Xvfb living as long as CMD.
#   with-display.sh --pool N CMD...   starts N private displays, runs CMD with DISPLAY set to
#                                     the first, and lets every with-display.sh started under
#                                     CMD take a display of the N that no other holds.
#
# Each display is an Xvfb (Mesa's llvmpipe OpenGL) with a small window manager. Xvfb picks a
# free display number itself (-displayfd), so parallel runs on one machine never collide.
# Without a window manager, JUCE windows die with BadAtom on the bare server.
#
# Why a pool: test processes sharing one display disturb each other through the window
# manager. A window of one test mapping restacks the frames of the others, and JUCE closes a
# desktop callout when the frame of the window it blocks is reconfigured; focus moves too. A
# private display per test costs a server start each (the editor tests took 183 s instead of
# 71 s on 8 cores); a pool as large as the test run's parallelism costs N starts in all.
set -uo pipefail

# Mesa keeps the shaders it compiles (llvmpipe compiles each through LLVM) in an on-disk cache.
# The tests point HOME and XDG_CACHE_HOME at fresh empty folders, where Mesa finds no cache
# folder and so caches nothing: every editor opening compiled every shader again. The runs share
# the invoking user's cache instead, as any OpenGL application on that desktop would.
if [ -z "${MESA_SHADER_CACHE_DIR:-}" ]; then
    export MESA_SHADER_CACHE_DIR="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/mesa_shader_cache"
fi
mkdir -p "$MESA_SHADER_CACHE_DIR" 2> /dev/null

# Takes a free display of the pool: its lock stays held by the command (the descriptor is
# inherited through exec) and is released when the command and its children have ended.
run_on_pool_display() {
    local pool="$1"
    shift
    local displays=()
    mapfile -t displays < "$pool/displays"
    local count=${#displays[@]}
    local lock
    for ((k = 0; k < count; ++k)); do
        exec {lock}> "$pool/lock.${displays[$k]}"
        if flock -n "$lock"; then
            export DISPLAY=":${displays[$k]}"
            exec "$@"
        fi
        exec {lock}>&-
    done
    # More commands than displays (ctest ran with more jobs than the pool has): wait for one.
    local k=$(($$ % count))
    exec {lock}> "$pool/lock.${displays[$k]}"
    flock "$lock"
    export DISPLAY=":${displays[$k]}"
    exec "$@"
}

if [ -n "${KESTRIMON_DISPLAY_POOL:-}" ] && [ -s "$KESTRIMON_DISPLAY_POOL/displays" ] && [ "${1:-}" != "--pool" ]; then
    run_on_pool_display "$KESTRIMON_DISPLAY_POOL" "$@"
fi

pool_size=0
if [ "${1:-}" = "--pool" ]; then
    pool_size="${2:?--pool needs a number of displays}"
    shift 2
elif [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
    exec "$@"
fi

dir="$(mktemp -d)"
cleanup() {
    # The servers of a pool were started by subshells: their ids are in $dir/pids.
    if [ -s "$dir/pids" ]; then
        kill $(cat "$dir/pids") 2> /dev/null
        for pid in $(cat "$dir/pids"); do
            for _ in $(seq 100); do
                kill -0 "$pid" 2> /dev/null || break
                sleep 0.05
            done
            kill -9 "$pid" 2> /dev/null
        done
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

# Starts one Xvfb and its window manager; appends the display number to $dir/displays.
start_display() {
    local n="$1"
    # Two servers starting at once on one machine can both try the same free number, and the
    # one that loses it can exit instead of trying the next: start it again.
    local attempt
    for attempt in 1 2 3 4 5; do
        Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3> "$dir/display.$n" > "$dir/log.$n" 2>&1 &
        local xvfb=$!
        echo "$xvfb" >> "$dir/pids"

        # Xvfb writes its display number once it accepts clients; the loop is only a hang guard.
        for _ in $(seq 600); do
            [ -s "$dir/display.$n" ] && break
            kill -0 "$xvfb" 2> /dev/null || break
            sleep 0.1
        done
        [ -s "$dir/display.$n" ] && break
        grep -q "server already running" "$dir/log.$n" || break
    done
    if [ ! -s "$dir/display.$n" ]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/log.$n" >&2
        return 1
    fi

    local display
    display=":$(head -n 1 "$dir/display.$n")"
    DISPLAY="$display" matchbox-window-manager -use_titlebar no > "$dir/wm.$n.log" 2>&1 &
    local wm=$!
    echo "$wm" >> "$dir/pids"
    # The window manager is ready once it owns the screen's selection "WM_S0".
    for _ in $(seq 600); do
        DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
        kill -0 "$wm" 2> /dev/null || break
        sleep 0.1
    done
    # JUCE looks some window-manager atoms up "if they exist" and sends a property with atom
    # None (BadAtom) when no client has interned them; interning them here (kept by -noreset
    # even if the manager has gone) closes that race.
    DISPLAY="$display" xprop -root -f _KESTRIMON_ATOMS 32a -set _KESTRIMON_ATOMS "WM_PROTOCOLS,WM_TAKE_FOCUS,WM_DELETE_WINDOW,\
_NET_WM_PING,WM_CHANGE_STATE,WM_STATE,_NET_WM_WINDOW_TYPE,_NET_WM_STATE,_NET_WM_STATE_HIDDEN,\
_NET_WM_STATE_FULLSCREEN,_NET_FRAME_EXTENTS,_NET_WORKAREA,_MOTIF_WM_HINTS,_NET_WM_ALLOWED_ACTIONS,\
_NET_WM_ACTION_RESIZE,_NET_WM_ACTION_FULLSCREEN,_NET_WM_ACTION_MINIMIZE,_NET_WM_ACTION_CLOSE,\
_NET_WM_STATE_SKIP_TASKBAR,_NET_WM_STATE_ABOVE,_NET_WM_WINDOW_TYPE_COMBO,_NET_WM_WINDOW_TYPE_NORMAL" 2> /dev/null
    echo "${display#:}" >> "$dir/displays"
}

export LIBGL_ALWAYS_SOFTWARE=1
if [ "$pool_size" -gt 0 ]; then
    for ((n = 0; n < pool_size; ++n)); do
        start_display "$n" &
    done
    wait
    # Each start appended its number; a display that failed to start is simply not in the pool.
    if [ ! -s "$dir/displays" ]; then
        exit 1
    fi
    export KESTRIMON_DISPLAY_POOL="$dir"
    export DISPLAY=":$(head -n 1 "$dir/displays")"
else
    start_display 0 || exit 1
    export DISPLAY=":$(head -n 1 "$dir/displays")"
fi
"$@"
