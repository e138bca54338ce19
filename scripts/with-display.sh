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
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$dir/display" > "$dir/log" 2>&1 &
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
"$@"
