#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking need. Idempotent:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
    juce-modules-source cmake g++ make ninja-build ccache pkg-config patch
    libgtest-dev libbenchmark-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libfftw3-dev libzita-convolver-dev
    zam-plugins                                       # ZamVerb (LV2): the peer reverb the CPU comparison hosts
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev  # video takes: MP4, libx264, AAC
    ffmpeg                                            # ffprobe and ffmpeg check the recorded takes
    libxxhash-dev                                     # header only: content digests of prepared products
    binutils libasound2 libfontconfig1 libfreetype6   # nm and the prebuilt conformance checkers
    clang libclang-rt-14-dev
    xvfb libgl1-mesa-dri libx11-dev libx11-xcb-dev libxtst-dev mesa-utils x11-utils imagemagick matchbox-window-manager
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
