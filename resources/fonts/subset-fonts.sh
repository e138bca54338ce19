#!/usr/bin/env bash
# Regenerates the two embedded faces from Debian's fonts-inter (OFL-1.1), keeping only the
# characters the editor draws. Needs fonts-inter and python3-fonttools; the results are
# checked in, so a normal build needs neither.
set -euo pipefail
cd "$(dirname "$0")"
chars="U+0020-007E,U+00A0-00FF,U+2009,U+2013,U+2014,U+2018,U+2019,U+201C,U+201D,U+2022,U+2026,U+2190-2193,U+2212"
subset() { /usr/bin/python3 -m fontTools.subset "/usr/share/fonts/opentype/inter/$1.otf" \
    --unicodes="$chars" --layout-features='kern,liga,tnum' --no-hinting --output-file="$2.otf"; }
subset InterDisplay-SemiBold KestrimonDisplay   # display face: headings, buttons, captions
subset Inter-Regular KestrimonText              # text face: body text, menus, values
