#!/usr/bin/env bash
# Configures and builds the project in Release into ${BUILD_DIR:-build}: every target, or only
# those TARGETS names (space-separated). Arguments are passed to the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
targets=()
for target in ${TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
