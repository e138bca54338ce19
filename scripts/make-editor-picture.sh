#!/usr/bin/env bash
# Makes docs/editor.png, the README's picture of the editor, from the build: the whole editor
# at its default size in the dark theme with ECO off, read back from the gallery tool's own
# window after eight frames. Needs a display: the one in DISPLAY, else a private Xvfb
# (scripts/with-display.sh). Builds the gallery tool first (BUILD_DIR, JOBS as for build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
TARGETS="kestrimon-gallery" ./scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The editor reads the interface settings and the sample folders below HOME: an empty one
# shows the defaults, whatever this user chose. Mesa's shader cache stays the user's.
export MESA_SHADER_CACHE_DIR="${MESA_SHADER_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/mesa_shader_cache}"
HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share" \
    ./scripts/with-display.sh "$build_dir/tools/gallery/kestrimon-gallery" --panel editor \
    --theme dark --eco off --frames 8 --png "$work/editor.png"
mkdir -p docs
cp "$work/editor.png" docs/editor.png
echo "Wrote docs/editor.png"
