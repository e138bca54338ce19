#!/usr/bin/env bash
# Runs a command on an X display: the one in DISPLAY when it answers, else a private Xvfb
# (Mesa's llvmpipe OpenGL) with a small window manager, living as long as the command. Xvfb
# picks a free display number itself (-displayfd), so parallel runs on one machine never
# collide. Without a window manager, JUCE windows die with BadAtom on the bare server.
set -uo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
    exec "$@"
fi

dir="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3> "$dir/display" > "$dir/log" 2>&1 &
xvfb=$!
wm=""
trap 'kill $wm "$xvfb" 2> /dev/null; wait $wm "$xvfb" 2> /dev/null; rm -rf "$dir"' EXIT

# Xvfb writes its display number once it accepts clients; the loop is only a hang guard.
for _ in $(seq 600); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb" 2> /dev/null || break
    sleep 0.1
done
if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi

export DISPLAY=":$(head -n 1 "$dir/display")"
export LIBGL_ALWAYS_SOFTWARE=1
matchbox-window-manager -use_titlebar no > "$dir/wm.log" 2>&1 &
wm=$!
# The window manager is ready once it owns the screen's selection "WM_S0".
for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id" && break
    kill -0 "$wm" 2> /dev/null || break
    sleep 0.1
done
# JUCE looks some window-manager atoms up "if they exist" and sends a property with atom None
# (BadAtom) when no client has interned them; interning them here (kept by -noreset even if the
# manager has gone) closes that race.
xprop -root -f _KESTRIMON_ATOMS 32a -set _KESTRIMON_ATOMS "WM_PROTOCOLS,WM_TAKE_FOCUS,WM_DELETE_WINDOW,\
_NET_WM_PING,WM_CHANGE_STATE,WM_STATE,_NET_WM_WINDOW_TYPE,_NET_WM_STATE,_NET_WM_STATE_HIDDEN,\
_NET_WM_STATE_FULLSCREEN,_NET_FRAME_EXTENTS,_NET_WORKAREA,_MOTIF_WM_HINTS,_NET_WM_ALLOWED_ACTIONS,\
_NET_WM_ACTION_RESIZE,_NET_WM_ACTION_FULLSCREEN,_NET_WM_ACTION_MINIMIZE,_NET_WM_ACTION_CLOSE,\
_NET_WM_STATE_SKIP_TASKBAR,_NET_WM_STATE_ABOVE,_NET_WM_WINDOW_TYPE_COMBO,_NET_WM_WINDOW_TYPE_NORMAL" 2> /dev/null
"$@"
