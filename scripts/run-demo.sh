#!/usr/bin/env bash
# Installs what is needed, builds Kestrimon.vst3 and the render tool in Release (nothing else:
# no tests, no benchmarks), installs the plug-in into ~/.vst3 and renders a demo through the
# installed plug-in into demo/kestrimon-demo.wav: the render tool's eight-second piano phrase
# with the vector point travelling its Figure 8 path and Evolve on, then seven seconds of
# tail, whose last three fade out (Evolve keeps sounding after the input stops).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
TARGETS="Kestrimon_VST3 kestrimon-render" ./scripts/build.sh -DKESTRIMON_WARNINGS_AS_ERRORS=OFF
build_dir="${BUILD_DIR:-build}"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Kestrimon.vst3"
cp -r "$build_dir/Kestrimon_artefacts/Release/VST3/Kestrimon.vst3" "$HOME/.vst3/"
mkdir -p demo
"$build_dir/kestrimon-render" --plugin "$HOME/.vst3/Kestrimon.vst3" \
    --signal phrase --seconds 8 --tail 7 --fade-out 3 --rate 48000 --block 256 \
    --set mix=0.45 --set decay=4 --set mode=1 --set shape=1 --set rate=0.2 --set depth=0.8 \
    --set evolve=1 \
    --out demo/kestrimon-demo.wav
echo "Installed $HOME/.vst3/Kestrimon.vst3 and rendered demo/kestrimon-demo.wav"
